// The timed runs with the literal reference optimizer (tests/optimizer/reference_optimizer.cpp)
// in place of the optimizer, for netsweep_literal: the same program, the same rows (the Time
// column aside), but every run computes as the algorithm is written, operation by operation.
// bench/e2e_speedup.sh measures the program against it.
//
// These definitions are linked ahead of the driver's library, so the library's own timed runs
// are not linked in; a function of driver/timed_runs.h that the program calls and that is not
// defined here makes the link fail with a duplicate definition instead of running fast code.

#include <array>
#include <cstddef>
#include <ostream>
#include <string>

#include "driver/classic_text.h"
#include "driver/platform.h"
#include "driver/timed_runs.h"
#include "tests/optimizer/reference_optimizer.h"

namespace {

double weightedRatio(const ReferenceOptimizer& optimizer) {
  double weightedSum = 0.0;
  double sizeSum = 0.0;
  for (std::size_t goal = 0; goal < optimizer.ways().size(); ++goal) {
    weightedSum += optimizer.goals[goal].size * optimizer.transferRatio()[goal];
    sizeSum += optimizer.goals[goal].size;
  }
  return weightedSum / sizeSum;
}

std::uint32_t wayCount(const ReferenceOptimizer& optimizer) {
  std::uint32_t count = 0;
  for (const ReferenceWaySet& goalWays : optimizer.ways()) {
    count += static_cast<std::uint32_t>(goalWays.ways.size());
  }
  return count;
}

}  // namespace

// The literal optimizer runs the default limits and models; the settings give the rest.
TimedRun runOptimizerOnce(const CaseInputs& inputs, const OptimizerSettings& settings, int run,
                          std::ostream& console) {
  TimedRun result;
  const double start = elapsedMilliseconds();
  {
    ReferenceOptimizer optimizer(inputs.nodeCount, inputs.goalCount, settings.delayWeight,
                                 settings.packetBits, settings.epsilon, inputs.capacity,
                                 inputs.bufferSizes, inputs.goals, console);
    optimizer.optimize();
    if (run == runsPerCase) {
      result.goalFunction = optimizer.goalFunction();
      result.transferRatio = weightedRatio(optimizer);
      result.wayCount = wayCount(optimizer);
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
  const double mean = (end - start) / static_cast<double>(runsPerCase);
  std::string rowTail = closeTimedCase(tenth.resultFields, mean, console);
  return {tenth.goalFunction, tenth.transferRatio, tenth.wayCount, mean, std::move(rowTail),
          runMilliseconds};
}
