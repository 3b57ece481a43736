#pragma once
// The validator's results: one row per case in "validation_db.txt" and one per loaded link in
// "validation_links.txt", ";"-separated with a header line, numbers in the classic locale, and
// the same records in the run's results store (validation_store.h). One table of columns per
// kind of row gives the text header and rows and the store's table. Intervals are the half
// widths of 95 % confidence intervals; delays are in milliseconds. A loss that no packet showed
// is 0 with its 95 % upper bound as interval and as Loss_bound, which is 0 for a loss observed
// (NULL in the store).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "results/columns.h"
#include "sweep/sweep_levels.h"
#include "validation/optimized_case.h"
#include "validation/prediction.h"
#include "validation/replication_statistics.h"

inline constexpr const char* validationFileName = "validation_db.txt";
inline constexpr const char* validationLinksFileName = "validation_links.txt";

// The model's loss and delay against the simulation's, for a case or a link. Delays in
// milliseconds, intervals the half widths of 95 % intervals.
struct LossAndDelay {
  double predictedLoss = 0;
  double simulatedLoss = 0;
  double lossInterval = 0;
  double predictedDelay = 0;
  double queueDelay = 0;      // the finite queue's by Little's law
  double simulatedDelay = 0;
  double delayInterval = 0;
};

// A loaded link of a validated case.
struct ValidatedLink {
  std::uint32_t link = 0;  // the link's index among the case's links
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  double capacity = 0;
  double predictedUtilisation = 0;
  double simulatedUtilisation = 0;
  double utilisationInterval = 0;
  LossAndDelay compared;
  // A loss that no packet showed: the 95 % upper bound, which lossInterval holds too.
  std::optional<double> lossBound;
  bool warmedUp = false;
};

// A validated case with its loaded links: a row of validation_db.txt and of the store.
struct ValidatedCase {
  std::int64_t validationId = 0;  // the store's validation; 0 without a store
  std::uint64_t position = 0;     // in the sweep
  SweepPoint point{};
  LossAndDelay compared;  // of the offered traffic, the delay of a delivered packet
  std::uint64_t packets = 0;
  std::uint32_t replications = 0;
  bool lossPrecise = false;
  bool warmedUp = false;
  std::optional<double> lossBound;  // as ValidatedLink::lossBound
  bool freshLengths = false;  // text only: the store keeps it with the validation
  std::uint32_t seed = 0;     // text only: the simulation's seed, kept with the validation
  std::vector<ValidatedLink> links;
};

// A link row: the link with the case it belongs to.
struct LinkOfCase {
  const ValidatedCase& owner;
  const ValidatedLink& link;
};

std::span<const Column<ValidatedCase>> validationCaseColumns();
std::span<const Column<LinkOfCase>> validationLinkColumns();

// Everything one case's rows hold, as the simulation and the predictions give it.
struct ValidationRow {
  std::uint64_t position = 0;  // in the sweep
  SweepPoint point{};
  std::vector<OptimizedLink> links;  // the case's links, as the predictions and the simulation
  PredictedCase predicted;
  SimulatedCase simulated;
  bool freshLengths = false;
  std::uint32_t seed = 0;
};

// The case's record, its loaded links with it, as validation `validationId`.
ValidatedCase validatedCase(const ValidationRow& row, std::int64_t validationId);

const std::string& validationHeader();
const std::string& validationLinksHeader();
// The text rows of a case and of its loaded links, in the order of the case's links.
std::string validationCaseRow(const ValidatedCase& validated);
std::vector<std::string> validationLinkRows(const ValidatedCase& validated);
