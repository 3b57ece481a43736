/*
 * Runs the optimizer repeatedly on one case and turns the outcome into console text and the tail
 * of a results row. runTimedCase calls runOptimizerOnce for runs 1 to runsPerCase, each with a
 * newly built optimizer; the last run supplies the result fields, and closeTimedCase appends the
 * mean time to them.
 */
#include "driver/timed_runs.h"

#include "driver/classic_text.h"
#include "driver/platform.h"

// The optimizer is given the case's own pointers, so the inputs must stay alive while it is in
// use.
RoutingOptimizer caseOptimizer(const CaseInputs& inputs, const OptimizerSettings& settings,
                               std::ostream& diagnostics) {
  const OptimizerInputs borrowed{inputs.nodeCount, inputs.goalCount, inputs.capacity,
                                 inputs.bufferSizes, inputs.goals};
  return RoutingOptimizer(borrowed, settings, diagnostics);
}

// Large goals count for more: sizes 1 and 3 with ratios 0.5 and 0.9 give (0.5 + 2.7) / 4 = 0.8.
// The sizes must not add up to 0.
double weightedTransferRatio(const RoutingOptimizer& optimizer) {
  double weightedSum = 0.0;
  double sizeSum = 0.0;
  for (std::size_t goal = 0; goal < optimizer.ways().size(); ++goal) {
    weightedSum += optimizer.goals()[goal].size * optimizer.transferRatio()[goal];
    sizeSum += optimizer.goals()[goal].size;
  }
  return weightedSum / sizeSum;
}

std::uint32_t countWays(const RoutingOptimizer& optimizer) {
  std::uint32_t count = 0;
  for (const WaySet& goalWays : optimizer.ways()) {
    count += static_cast<std::uint32_t>(goalWays.ways.size());
  }
  return count;
}

TimedRun runOptimizerOnce(const CaseInputs& inputs, const OptimizerSettings& settings, int run,
                          std::ostream& console) {
  TimedRun result;
  const double start = elapsedMilliseconds();
  {
    // The inner block destroys the optimizer before the clock is read again, so a run's time
    // covers building, optimizing and tearing down.
    RoutingOptimizer optimizer = caseOptimizer(inputs, settings, console);
    optimizer.optimize();
    // Earlier runs return just their time; their result fields keep their defaults.
    if (run == runsPerCase) {
      result.goalFunction = optimizer.goalFunction();
      result.transferRatio = weightedTransferRatio(optimizer);
      result.wayCount = countWays(optimizer);
      console << "Transfer ratio: " << result.transferRatio << " " << result.wayCount
              << std::endl;
      result.resultFields = classicText(";", result.goalFunction, ";", result.transferRatio, ";",
                                        result.wayCount);
    }
  }
  result.milliseconds = elapsedMilliseconds() - start;
  return result;
}

std::string closeTimedCase(const std::string& resultFields, double meanMilliseconds,
                           std::ostream& console) {
  console << "Overall optimization time: " << meanMilliseconds << std::endl;
  return resultFields + classicText(";", meanMilliseconds);
}

TimedRunsResult runTimedCase(const CaseInputs& inputs, const OptimizerSettings& settings,
                             std::ostream& console) {
  const double start = elapsedMilliseconds();
  TimedRun tenth;
  std::array<double, runsPerCase> runMilliseconds{};
  for (int run = 1; run <= runsPerCase; ++run) {
    tenth = runOptimizerOnce(inputs, settings, run, console);
    runMilliseconds[run - 1] = tenth.milliseconds;
  }
  const double end = elapsedMilliseconds();

  // Taken over the whole loop, so it includes the little work between runs that the separate
  // runMilliseconds leave out.
  const double mean = (end - start) / static_cast<double>(runsPerCase);
  std::string rowTail = closeTimedCase(tenth.resultFields, mean, console);
  return {tenth.goalFunction, tenth.transferRatio, tenth.wayCount, mean, std::move(rowTail),
          runMilliseconds};
}
