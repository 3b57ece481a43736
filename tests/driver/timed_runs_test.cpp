#include "driver/timed_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "driver/classic_text.h"
#include "driver/sweep_walker.h"
#include "optimizer/routing_optimizer.h"

namespace {

// Three nodes, links 0 -> 1 and 1 -> 2, buffers of 10 on both.
struct ChainInstance {
  explicit ChainInstance(double firstLinkCapacity, std::vector<Goal> chainGoals)
      : capacity(allocDoubleMatrix(3, 3)), bufferSizes(allocUIntMatrix(3, 3)),
        goals(std::move(chainGoals)) {
    std::fill_n(capacity.get()[0], 9, 0.0);
    std::fill_n(bufferSizes.get()[0], 9, 0u);
    capacity.get()[0][1] = firstLinkCapacity;
    capacity.get()[1][2] = 100.0;
    bufferSizes.get()[0][1] = 10;
    bufferSizes.get()[1][2] = 10;
  }

  CaseInputs inputs() const {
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
  const TimedRunsResult result = runTimedCase(instance.inputs(), console);

  RoutingOptimizer reference(3, 2, 0.0, 8000.0, 1e-8, instance.capacity.get(),
                             instance.bufferSizes.get(), instance.goals.data(), console);
  reference.optimize();
  const double firstRatio = reference.transferRatio[0];
  const double secondRatio = reference.transferRatio[1];
  ASSERT_NE(firstRatio, secondRatio);
  EXPECT_EQ(result.transferRatio, (10.0 * firstRatio + 1.0 * secondRatio) / 11.0);
  EXPECT_EQ(result.goalFunction, reference.goalFunction);
  EXPECT_EQ(result.wayCount, reference.ways[0].ways.size() + reference.ways[1].ways.size());
  EXPECT_GE(result.meanMilliseconds, 0.0);

  EXPECT_EQ(console.str(), classicText("Transfer ratio: ", result.transferRatio, " ", result.wayCount,
                                "\nOverall optimization time: ", result.meanMilliseconds, "\n"));
  EXPECT_EQ(result.rowTail, classicText(";", result.goalFunction, ";", result.transferRatio, ";",
                                 result.wayCount, ";", result.meanMilliseconds));
  // The inputs are only borrowed: unchanged after the ten runs.
  EXPECT_EQ(instance.capacity.get()[0][1], 2.0);
  EXPECT_EQ(instance.goals[0].size, 10.0);
}

TEST(RunTimedCase, TargetWithoutWayLeavesTheInitialResults) {
  // Node 1 has no link back to node 0, so the run stops before iterating.
  const ChainInstance instance(10.0, {{0, 1, 0, 5.0}, {1, 0, 0, 5.0}});
  std::ostringstream console;
  console.imbue(std::locale::classic());
  const TimedRunsResult result = runTimedCase(instance.inputs(), console);

  EXPECT_EQ(result.rowTail.rfind(";1e+40;0;0;", 0), 0u) << result.rowTail;
  EXPECT_EQ(console.str(), classicText("Transfer ratio: 0 0\nOverall optimization time: ",
                                result.meanMilliseconds, "\n"));
}

}  // namespace
