#include "sweep/timed_runs.h"

#include <algorithm>
#include <array>
#include <vector>

#include "sweep/platform.h"

OptimizerSettings optimizerSettings(const ExperimentConfig&) { return OptimizerSettings{}; }

RoutingOptimizer caseOptimizer(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                               std::ostream& diagnostics) {
  return RoutingOptimizer(inputs, settings, diagnostics);
}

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
  result.milliseconds = elapsedMilliseconds() - start;
  return result;
}

double fastestRun(std::span<const double> milliseconds) {
  return *std::min_element(milliseconds.begin(), milliseconds.end());
}

double medianRun(std::span<const double> milliseconds) {
  std::vector<double> sorted(milliseconds.begin(), milliseconds.end());
  std::sort(sorted.begin(), sorted.end());
  const std::size_t middle = sorted.size() / 2;
  if (sorted.size() % 2 == 1) return sorted[middle];
  return (sorted[middle - 1] + sorted[middle]) / 2.0;
}

void closeTimedCase(const TimedRun& tenth, std::span<const double> runMilliseconds,
                    double meanMilliseconds, std::ostream& console, CaseRecord& record) {
  console << "Overall optimization time: " << meanMilliseconds << std::endl;
  record.goalFunction = tenth.goalFunction;
  record.transferRatio = tenth.transferRatio;
  record.ways = tenth.ways;
  record.timeMean = meanMilliseconds;
  record.timeMin = fastestRun(runMilliseconds);
  record.timeMedian = medianRun(runMilliseconds);
}

void runTimedCase(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                  std::ostream& console, CaseRecord& record) {
  const double start = elapsedMilliseconds();
  TimedRun tenth;
  std::array<double, runsPerCase> runMilliseconds{};
  for (int run = 1; run <= runsPerCase; ++run) {
    tenth = runOptimizerOnce(inputs, settings, run, console);
    runMilliseconds[run - 1] = tenth.milliseconds;
  }
  const double end = elapsedMilliseconds();
  closeTimedCase(tenth, runMilliseconds, (end - start) / static_cast<double>(runsPerCase),
                 console, record);
}
