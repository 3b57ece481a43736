// One run of a case with the literal reference optimizer (tests/optimizer/reference_optimizer.cpp)
// in place of the optimizer, for netsweep_literal: the same program, the same rows (the Time
// column aside), but every run computes as the algorithm is written, operation by operation.
// bench/e2e_speedup.sh measures the program against it.
//
// These definitions are linked ahead of the sweep's library, so its own one-run object
// (sweep/optimizer_run.cpp) is not linked in; a function of sweep/optimizer_run.h that the
// program calls and that is not defined here makes the link fail with a duplicate definition
// instead of running fast code.

#include <cstddef>
#include <ostream>

#include "sweep/optimizer_run.h"
#include "sweep/platform.h"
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
TimedRun runOptimizerOnce(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                          int run, std::ostream& console) {
  TimedRun result;
  const double start = elapsedMilliseconds();
  {
    ReferenceOptimizer optimizer(inputs.nodeCount, inputs.goalCount, settings.delayWeight,
                                 settings.packetBits, settings.epsilon, inputs.capacity,
                                 inputs.bufferSize, inputs.goals, console);
    optimizer.optimize();
    if (run == runsPerCase) {
      result.goalFunction = optimizer.goalFunction();
      result.transferRatio = weightedRatio(optimizer);
      result.ways = wayCount(optimizer);
      console << "Transfer ratio: " << result.transferRatio << " " << result.ways << std::endl;
    }
  }
  result.milliseconds = elapsedMilliseconds() - start;
  return result;
}
