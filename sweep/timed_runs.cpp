/*
 * Times the runs of one case and condenses them into its record: runTimedCase collects the
 * figures, and closeTimedCase prints the mean and fills in the rest.
 */
#include "sweep/timed_runs.h"

#include <algorithm>
#include <array>
#include <vector>

#include "sweep/platform.h"

OptimizerSettings optimizerSettings(const ExperimentConfig&) { return OptimizerSettings{}; }

double fastestRun(std::span<const double> milliseconds) {
  return *std::min_element(milliseconds.begin(), milliseconds.end());
}

double medianRun(std::span<const double> milliseconds) {
  // The span is read-only, so the sort needs a copy.
  std::vector<double> sorted(milliseconds.begin(), milliseconds.end());
  std::sort(sorted.begin(), sorted.end());
  // Ten values give middle = 5, so the mean is of indexes 4 and 5.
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
    // Each pass overwrites the result, so after the loop it holds the last run's figures. Runs
    // count from 1, array slots from 0.
    tenth = runOptimizerOnce(inputs, settings, run, console);
    runMilliseconds[run - 1] = tenth.milliseconds;
  }
  // Read before closeTimedCase, which keeps its own printing and sorting out of the mean.
  const double end = elapsedMilliseconds();
  closeTimedCase(tenth, runMilliseconds, (end - start) / static_cast<double>(runsPerCase),
                 console, record);
}
