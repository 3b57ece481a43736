#pragma once
// One optimizer run of a case, timed: the one place that builds the case's optimizer, so that a
// program can link another optimizer in its place (bench/'s literal reading does).

#include <cstdint>
#include <ostream>

#include "optimizer/optimizer_settings.h"
#include "optimizer/routing_optimizer.h"

inline constexpr int runsPerCase = 10;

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
// `inputs` with `settings`, its diagnostics on `console`, which should use the classic
// locale. The tenth run also writes the "Transfer ratio: " line within its elapsed time. Runs of
// one case over the same inputs may go on at the same time.
TimedRun runOptimizerOnce(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                          int run, std::ostream& console);

