/*
 * Times one optimizer run and condenses its result into the figures of a row. The optimizer lives
 * in an inner block, so its figures are copied out before it is destroyed.
 */
#include "sweep/optimizer_run.h"

#include "sweep/platform.h"

RoutingOptimizer caseOptimizer(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                               std::ostream& diagnostics) {
  return RoutingOptimizer(inputs, settings, diagnostics);
}

double weightedTransferRatio(const RoutingOptimizer& optimizer) {
  double weightedSum = 0.0;
  double sizeSum = 0.0;
  // Goals, ratios and ways share one index, so the first two need at least as many entries as
  // ways().
  for (std::size_t goal = 0; goal < optimizer.ways().size(); ++goal) {
    weightedSum += optimizer.goals()[goal].size * optimizer.transferRatio()[goal];
    sizeSum += optimizer.goals()[goal].size;
  }
  // Sizes 1 and 3 with ratios 0.5 and 0.9 give 3.2 / 4 = 0.8; without goals, 0.0 / 0.0 gives NaN.
  return weightedSum / sizeSum;
}

std::uint32_t countWays(const RoutingOptimizer& optimizer) {
  std::uint32_t count = 0;
  for (const WaySet& goalWays : optimizer.ways()) {
    count += static_cast<std::uint32_t>(goalWays.ways.size());
  }
  return count;
}

TimedRun runOptimizerOnce(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                          int run, std::ostream& console) {
  TimedRun result;
  const double start = elapsedMilliseconds();
  {
    RoutingOptimizer optimizer = caseOptimizer(inputs, settings, console);
    optimizer.optimize();
    if (run == runsPerCase) {
      result.goalFunction = optimizer.goalFunction();
      result.transferRatio = weightedTransferRatio(optimizer);
      result.ways = countWays(optimizer);
      console << "Transfer ratio: " << result.transferRatio << " " << result.ways << std::endl;
    }
  }
  // Read after the block closes, so the optimizer's destruction counts too.
  result.milliseconds = elapsedMilliseconds() - start;
  return result;
}
