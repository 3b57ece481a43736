#pragma once
// The ten timed optimizer runs of one case and the last four fields of its results row.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "instance/goals.h"
#include "instance/matrix.h"
#include "optimizer/optimizer_settings.h"
#include "optimizer/routing_optimizer.h"

// What the runs of one case borrow; the caller keeps ownership and every cell unchanged.
struct CaseInputs {
  std::uint32_t nodeCount;    // at least 1
  std::uint32_t goalCount;
  DoubleMatrix capacity;      // the case's scaled capacities
  UIntMatrix bufferSizes;
  const Goal* goals;          // goalCount goals, sizes set
};

inline constexpr int runsPerCase = 10;

// The optimizer of one case with the case's settings (checked by settingsError), its
// diagnostics on `diagnostics`; not yet optimized.
RoutingOptimizer caseOptimizer(const CaseInputs& inputs, const OptimizerSettings& settings,
                               std::ostream& diagnostics);

// The row's transfer ratio: the sum of size * ratio over the sum of sizes, both from 0.0 in goal
// order. Call after optimize().
double weightedTransferRatio(const RoutingOptimizer& optimizer);

// The row's way count: the ways of all goals together. Call after optimize().
std::uint32_t countWays(const RoutingOptimizer& optimizer);

// One run of a case; the results are those of the tenth run, the one reported.
struct TimedRun {
  double milliseconds = 0;      // elapsed time of this run
  double goalFunction = 0;      // tenth run only
  double transferRatio = 0;     // tenth run only: size-weighted mean of the goals' ratios
  std::uint32_t wayCount = 0;   // tenth run only: ways of all goals together
  std::string resultFields;     // tenth run only: ";" goal function ";" ratio ";" ways
};

struct TimedRunsResult {
  double goalFunction;
  double transferRatio;        // size-weighted mean of the goals' transfer ratios
  std::uint32_t wayCount;      // ways of all goals together
  double meanMilliseconds;     // mean elapsed time of one run
  std::string rowTail;         // ";" goal function ";" ratio ";" ways ";" time, no line end
  std::array<double, runsPerCase> runMilliseconds;  // each run's own elapsed time, in order
};

// Run `run` (1 to runsPerCase) of a case: constructs, runs and destroys a RoutingOptimizer over
// `inputs`, its diagnostics on `console`, which should use the classic locale. The tenth run
// also writes the "Transfer ratio: " line and makes its row fields within its elapsed time.
// Runs of one case over the same inputs may go on at the same time.
TimedRun runOptimizerOnce(const CaseInputs& inputs, const OptimizerSettings& settings, int run,
                          std::ostream& console);

// Writes the "Overall optimization time: " line and returns the row tail: the tenth run's
// fields and the mean time.
std::string closeTimedCase(const std::string& resultFields, double meanMilliseconds,
                           std::ostream& console);

// The ten runs in a row, then closeTimedCase. The timed interval covers the ten runs together
// with the tenth run's console line and row fields.
TimedRunsResult runTimedCase(const CaseInputs& inputs, const OptimizerSettings& settings,
                             std::ostream& console);
