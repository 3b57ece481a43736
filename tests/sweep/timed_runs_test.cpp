/*
 * Checks the repeated, timed optimization of a case, first on a three-node chain and then on the
 * cases of a small sweep. Measured times differ from run to run, so the tests compare the
 * optimizer's figures exactly, while times are checked against each other or recomputed from the
 * recorded runs. The last test runs the parts of a timedCaseJob separately, joins them and expects
 * the same record and console text as runCase gives, apart from the times.
 */
#include "sweep/timed_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "results/case_columns.h"
#include "sweep/classic_text.h"
#include "driver/sweep_run.h"
#include "sweep/sweep_walker.h"
#include "optimizer/routing_optimizer.h"
#include "tests/support/program_output.h"

namespace {

// Three nodes, links 0 -> 1 and 1 -> 2, buffers of 10 on both.
struct ChainInstance {
  explicit ChainInstance(double firstLinkCapacity, std::vector<Goal> chainGoals)
      : capacity(allocDoubleMatrix(3, 3)), bufferSizes(allocUIntMatrix(3, 3)),
        goals(std::move(chainGoals)) {
    // Each matrix is filled through its first row as one block of nine cells. Pairs that are not
    // set afterwards stay at 0, which means no link.
    std::fill_n(capacity.get()[0], 9, 0.0);
    std::fill_n(bufferSizes.get()[0], 9, 0u);
    capacity.get()[0][1] = firstLinkCapacity;
    capacity.get()[1][2] = 100.0;
    bufferSizes.get()[0][1] = 10;
    bufferSizes.get()[1][2] = 10;
  }

  // Lends pointers into this object, so the instance has to outlive whatever uses the result, and
  // its goals must not be resized meanwhile.
  OptimizerInputs inputs() const {
    return {3, static_cast<std::uint32_t>(goals.size()), capacity.get(), bufferSizes.get(),
            goals.data()};
  }

  OwnedDoubleMatrix capacity;
  OwnedUIntMatrix bufferSizes;
  std::vector<Goal> goals;
};

TEST(RunTimedCase, ReportsTheTenthRunWithRatiosWeightedBySize) {
  // The first link is too small for its goal, which is admitted only in part; the second goal
  // passes whole, so an unweighted mean would differ.
  const ChainInstance instance(2.0, {{0, 1, 0, 10.0}, {1, 2, 0, 1.0}});
  std::ostringstream console;
  console.imbue(std::locale::classic());
  CaseRecord result;
  runTimedCase(instance.inputs(), OptimizerSettings{}, console, result);

  // A single optimization of the same inputs supplies the figures to compare with. The exact
  // comparisons below hold only if repeated runs give identical results.
  RoutingOptimizer reference(instance.inputs(), OptimizerSettings{}, console);
  reference.optimize();
  const double firstRatio = reference.transferRatio()[0];
  const double secondRatio = reference.transferRatio()[1];
  // If both ratios were equal, a plain mean would pass as well and the weighting would go
  // untested.
  ASSERT_NE(firstRatio, secondRatio);
  // The weights are the goal sizes 10 and 1, which add up to 11.
  EXPECT_EQ(result.transferRatio, (10.0 * firstRatio + 1.0 * secondRatio) / 11.0);
  EXPECT_EQ(result.goalFunction, reference.goalFunction());
  EXPECT_EQ(result.ways, reference.ways()[0].ways.size() + reference.ways()[1].ways.size());
  // The runs' own times lie within the interval that the mean divides.
  EXPECT_GT(result.timeMin, 0.0);
  EXPECT_LE(result.timeMin, result.timeMedian);
  // The mean times the number of runs is the whole measured interval, which no single run can
  // exceed; the small term allows for rounding.
  EXPECT_LE(result.timeMedian, result.timeMean * runsPerCase + 1e-6);

  EXPECT_EQ(console.str(), classicText("Transfer ratio: ", result.transferRatio, " ", result.ways,
                                "\nOverall optimization time: ", result.timeMean, "\n"));
  // The inputs are only borrowed: unchanged after the ten runs.
  EXPECT_EQ(instance.capacity.get()[0][1], 2.0);
  EXPECT_EQ(instance.goals[0].size, 10.0);
}

TEST(RunTimedCase, TargetWithoutWayLeavesTheInitialResults) {
  // Node 1 has no link back to node 0, so the run stops before iterating.
  const ChainInstance instance(10.0, {{0, 1, 0, 5.0}, {1, 0, 0, 5.0}});
  std::ostringstream console;
  console.imbue(std::locale::classic());
  CaseRecord result;
  runTimedCase(instance.inputs(), OptimizerSettings{}, console, result);

  // These are the values left when no iteration takes place: a goal function of 1e40, a ratio of 0
  // and no ways.
  EXPECT_EQ(result.goalFunction, 1e40);
  EXPECT_EQ(result.transferRatio, 0.0);
  EXPECT_EQ(result.ways, 0u);
  EXPECT_EQ(console.str(), classicText("Transfer ratio: 0 0\nOverall optimization time: ",
                                result.timeMean, "\n"));
}

// Keeps the cases of a sweep.
class CaseKeeper final : public SweepVisitor {
 public:
  void networkSkipped(std::uint32_t, double) override {}
  bool caseReady(CaseWork work) override {
    // The work is handed over by value, so it can be moved into the list and used after the sweep
    // has ended.
    cases.push_back(std::move(work));
    return true;
  }
  std::vector<CaseWork> cases;
};

TEST(TimedCaseJob, PartsRunInAnyOrderJoinIntoTheCaseRunInARow) {
  ExperimentConfig config;
  config.Nodes = {8, 12, 4};
  config.Dense = {0.4, 0.8, 0.4};
  config.Goals_num = {3, 6, 3};
  config.Buffer = {10, 100, 10};
  config.Goals_size = {5, 25, 20};
  CaseKeeper keeper;
  ASSERT_TRUE(walkSweep(config, 42, keeper));
  // Two values in each of five ranges give 32 cases; Buffer multiplies by its step, so 10 to 100
  // by 10 is just 10 and 100.
  ASSERT_EQ(keeper.cases.size(), 32u);

  const ParallelRunner::CaseJob job = timedCaseJob();
  ASSERT_EQ(job.parts, static_cast<unsigned>(runsPerCase));
  for (const CaseWork& work : keeper.cases) {
    std::ostringstream inRow;
    inRow.imbue(std::locale::classic());
    const CaseRecord inARow = runCase(work, inRow);

    // One slot per part, so that results and texts can be put back in part order however the parts
    // were run.
    std::vector<std::string> consoles(job.parts);
    std::vector<TimedRun> results(job.parts);
    // Runs the last part first. The comparison comes before the decrement, so the unsigned counter
    // takes the values parts - 1 down to 0 and the loop ends there.
    for (unsigned part = job.parts; part-- > 0;) {
      std::ostringstream console;
      console.imbue(std::locale::classic());
      results[part] = job.runPart(work, part, console);
      consoles[part] = console.str();
      EXPECT_GE(results[part].milliseconds, 0.0);
    }
    std::ostringstream joined;
    joined.imbue(std::locale::classic());
    // The texts are put together in part order, as a run in a row would print them, before join
    // adds its closing lines.
    for (const std::string& text : consoles) joined << text;
    const CaseRecord finished = job.join(work, results, joined);

    double total = 0;
    std::vector<double> milliseconds;
    // Summed in part order, because the mean is compared exactly and another order could round
    // differently.
    for (const TimedRun& result : results) {
      total += result.milliseconds;
      milliseconds.push_back(result.milliseconds);
    }
    const double mean = total / runsPerCase;
    // The figures at full precision, as the results store takes them.
    EXPECT_EQ(finished.goalFunction, inARow.goalFunction);
    EXPECT_EQ(finished.transferRatio, inARow.transferRatio);
    EXPECT_EQ(finished.ways, inARow.ways);
    EXPECT_EQ(finished.timeMean, mean);
    EXPECT_EQ(finished.timeMin, fastestRun(milliseconds));
    EXPECT_EQ(finished.timeMedian, medianRun(milliseconds));
    // Only the measured times may differ between the two ways of running, so they are removed
    // before the rows are compared.
    EXPECT_EQ(withoutTimes(resultsRow(finished)), withoutTimes(resultsRow(inARow)));
    const std::string timeLine = "Overall optimization time: ";
    EXPECT_EQ(withoutTimes(joined.str()), withoutTimes(inRow.str()));
    // Searching from the end checks that the mean's line is the last thing printed, with nothing
    // after it.
    EXPECT_EQ(joined.str().substr(joined.str().rfind(timeLine)),
              classicText(timeLine, mean, "\n"));
  }
}

}  // namespace
