#pragma once
// The ten timed optimizer runs of one case and the last four fields of its results row.

#include <cstdint>
#include <ostream>
#include <span>

#include "instance/goals.h"
#include "instance/matrix.h"
#include "optimizer/optimizer_settings.h"
#include "sweep/experiment_config.h"
#include "optimizer/routing_optimizer.h"
#include "sweep/case_record.h"

inline constexpr int runsPerCase = 10;

// The settings of a case's runs as `config` gives them: the design's delay weight 0, packets of
// 8000 bits and epsilon 1e-8 with the finite-buffer models, which no key changes yet.
OptimizerSettings optimizerSettings(const ExperimentConfig& config);

// The optimizer of one case with the case's settings (checked by settingsError), its
// diagnostics on `diagnostics`; not yet optimized.
RoutingOptimizer caseOptimizer(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                               std::ostream& diagnostics);

// The row's transfer ratio: the sum of size * ratio over the sum of sizes, both from 0.0 in goal
// order. Call after optimize().
double weightedTransferRatio(const RoutingOptimizer& optimizer);

// The row's way count: the ways of all goals together. Call after optimize().
std::uint32_t countWays(const RoutingOptimizer& optimizer);

// One run of a case: its elapsed time and, for the tenth, what it found.
struct TimedRun {
  double milliseconds = 0;
  double goalFunction = 0;    // tenth run only
  double transferRatio = 0;   // tenth run only: size-weighted mean of the goals' ratios
  std::uint32_t ways = 0;     // tenth run only: ways of all goals together
};

// Run `run` (1 to runsPerCase) of a case: constructs, runs and destroys a RoutingOptimizer over
// `inputs` with `settings`, its diagnostics on `console`, which should use the classic locale. The tenth run
// also writes the "Transfer ratio: " line within its elapsed time. Runs of one case over the
// same inputs may go on at the same time.
TimedRun runOptimizerOnce(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                          int run, std::ostream& console);

// The fastest of `milliseconds`, and their median (for an even count the mean of the two in the
// middle: of ten runs, the fifth and sixth fastest). At least one value.
double fastestRun(std::span<const double> milliseconds);
double medianRun(std::span<const double> milliseconds);

// Writes the "Overall optimization time: " line and completes `record` with the tenth run's
// figures and the times of the runs, whose mean is `meanMilliseconds`.
void closeTimedCase(const TimedRun& tenth, std::span<const double> runMilliseconds,
                    double meanMilliseconds, std::ostream& console, CaseRecord& record);

// The ten runs in a row, then closeTimedCase. The mean divides the interval that covers the ten
// runs together with the tenth run's console line.
void runTimedCase(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                  std::ostream& console, CaseRecord& record);
