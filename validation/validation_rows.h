#pragma once
// The validator's results: one row per case in "validation_db.txt" and one per loaded link in
// "validation_links.txt", ";"-separated with a header line, numbers in the classic locale.
// Intervals are the half widths of 95 % confidence intervals; delays are in milliseconds. A loss
// that no packet showed is 0 with its 95 % upper bound as interval and as Loss_bound, which is 0
// for a loss observed.

#include <cstdint>
#include <string>
#include <vector>

#include "driver/results_store.h"
#include "driver/sweep_walker.h"
#include "validation/optimized_case.h"
#include "validation/prediction.h"
#include "validation/replication_statistics.h"

inline constexpr const char* validationFileName = "validation_db.txt";
inline constexpr const char* validationLinksFileName = "validation_links.txt";

inline constexpr const char* validationHeader =
    "Nodes;Dense;Buffer;Goals;Goals_size;Predicted_loss;Simulated_loss;Loss_interval;"
    "Loss_bound;Predicted_delay;Queue_delay;Simulated_delay;Delay_interval;Packets;"
    "Replications;Loss_precise;Warmed_up;Fresh_lengths;Seed;Case";
inline constexpr const char* validationLinksHeader =
    "Nodes;Dense;Buffer;Goals;Goals_size;From;To;Capacity;Predicted_utilisation;"
    "Simulated_utilisation;Utilisation_interval;Predicted_loss;Simulated_loss;Loss_interval;"
    "Loss_bound;Predicted_delay;Queue_delay;Simulated_delay;Delay_interval;Warmed_up;Case";

// Everything one case's rows hold, kept together so that other stores can take the same data.
struct ValidationRow {
  std::uint64_t position = 0;  // in the sweep
  SweepPoint point{};
  std::vector<OptimizedLink> links;  // the case's links, as the predictions and the simulation
  PredictedCase predicted;
  SimulatedCase simulated;
  bool freshLengths = false;
  std::uint32_t seed = 0;
};

// The case for the results store, its loaded links with it, as validation `validationId`.
StoredValidationCase storedValidationCase(const ValidationRow& row, std::int64_t validationId);
// The text rows are the store's values rounded: `stored` is storedValidationCase(row, ...).
std::string validationCaseRow(const ValidationRow& row, const StoredValidationCase& stored);
// The rows of the links that the loading loads, in the order of the case's links.
std::vector<std::string> validationLinkRows(const ValidationRow& row,
                                            const StoredValidationCase& stored);
