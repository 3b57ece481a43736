#include "driver/timed_runs.h"

#include <locale>
#include <sstream>

#include "driver/platform.h"
#include "optimizer/routing_optimizer.h"

namespace {

constexpr int runsPerCase = 10;
constexpr double delayWeight = 0.0;
constexpr double packetBits = 8000.0;
constexpr double epsilon = 1e-8;

// Sum of size * ratio over the sum of sizes, both from 0.0 in goal order.
double weightedTransferRatio(const RoutingOptimizer& optimizer) {
  double weightedSum = 0.0;
  double sizeSum = 0.0;
  for (std::size_t goal = 0; goal < optimizer.ways.size(); ++goal) {
    weightedSum += optimizer.goals[goal].size * optimizer.transferRatio[goal];
    sizeSum += optimizer.goals[goal].size;
  }
  return weightedSum / sizeSum;
}

std::uint32_t countWays(const RoutingOptimizer& optimizer) {
  std::uint32_t count = 0;
  for (const WaySet& goalWays : optimizer.ways) {
    count += static_cast<std::uint32_t>(goalWays.ways.size());
  }
  return count;
}

}  // namespace

TimedRunsResult runTimedCase(const CaseInputs& inputs, std::ostream& console) {
  TimedRunsResult result{};
  std::ostringstream rowTail;
  rowTail.imbue(std::locale::classic());

  const double start = elapsedMilliseconds();
  for (int run = 1; run <= runsPerCase; ++run) {
    RoutingOptimizer optimizer(inputs.nodeCount, inputs.goalCount, delayWeight, packetBits,
                               epsilon, inputs.capacity, inputs.bufferSizes, inputs.goals,
                               console);
    optimizer.optimize();
    if (run == runsPerCase) {
      result.goalFunction = optimizer.goalFunction;
      result.transferRatio = weightedTransferRatio(optimizer);
      result.wayCount = countWays(optimizer);
      console << "Transfer ratio: " << result.transferRatio << " " << result.wayCount
              << std::endl;
      rowTail << ";" << result.goalFunction << ";" << result.transferRatio << ";"
              << result.wayCount;
    }
  }
  const double end = elapsedMilliseconds();

  result.meanMilliseconds = (end - start) / static_cast<double>(runsPerCase);
  console << "Overall optimization time: " << result.meanMilliseconds << std::endl;
  rowTail << ";" << result.meanMilliseconds;
  result.rowTail = rowTail.str();
  return result;
}
