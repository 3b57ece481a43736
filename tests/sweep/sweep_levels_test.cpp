// The levels' values listed before the sweep, against the walker that runs the same loops with
// the draws.

#include "sweep/sweep_levels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "sweep/sweep_walker.h"
#include "tests/support/sweep_fixtures.h"

namespace {

bool samePoint(const SweepPoint& a, const SweepPoint& b) {
  return a.nodeCount == b.nodeCount && a.density == b.density && a.bufferSize == b.bufferSize &&
         a.goalCount == b.goalCount && a.goalSize == b.goalSize;
}

// What the walker itself visits, with the draws.
class PointRecorder final : public SweepVisitor {
 public:
  void networkSkipped(std::uint32_t nodeCount, double density) override {
    skipped.push_back({nodeCount, density, 0, 0, 0});
  }
  bool caseReady(CaseWork work) override {
    visited.push_back(work.record.point);
    return true;
  }
  std::vector<SweepPoint> visited;
  std::vector<SweepPoint> skipped;  // node count and density only
};

TEST(SweepGrid, HoldsTheWalkersCasesInItsOrder) {
  const ExperimentConfig config = roundingConfig();
  const SweepGrid grid = listSweep(config);
  // 0.1 + 0.1 + 0.1 lies above 0.3: two goal sizes, not three.
  EXPECT_EQ(grid.goalSizes, (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(grid.bufferSizes, (std::vector<std::uint32_t>{5, 15, 45, 135}));
  EXPECT_EQ(grid.caseCount(), 3u * 4 * 2 * 4 * 2);
  EXPECT_EQ(grid.casesPerNetwork(), 2u * 4 * 2);

  PointRecorder walker;
  ASSERT_TRUE(walkSweep(config, 42, walker));
  // The single node's passes, and any sparse network that drew no link.
  ASSERT_GE(walker.skipped.size(), grid.densities.size());

  // The walker's cases are the grid's without the skipped passes.
  std::vector<SweepPoint> expected;
  for (std::uint64_t index = 0; index < grid.caseCount(); ++index) {
    const SweepPoint point = grid.pointAt(index);
    bool skipped = false;
    for (const SweepPoint& pass : walker.skipped) {
      skipped = skipped || (pass.nodeCount == point.nodeCount && pass.density == point.density);
    }
    if (!skipped) expected.push_back(point);
  }
  ASSERT_EQ(walker.visited.size(), expected.size());
  for (std::size_t c = 0; c < expected.size(); ++c) {
    EXPECT_TRUE(samePoint(walker.visited[c], expected[c])) << "case " << c;
  }
}

// The cases of networks without links have no row: the walk that lists the rows' cases leaves
// them out, where the grid holds them.
TEST(CasesWithRows, AreTheWalkersCasesFromTheFixedSeed) {
  const ExperimentConfig config = roundingConfig();
  PointRecorder walker;
  ASSERT_TRUE(walkSweep(config, config.Seed, walker));

  std::srand(7);  // the listing restarts the source at its seed
  const std::vector<SweepPoint> cases = casesWithRows(config, config.Seed, 1000);
  ASSERT_EQ(cases.size(), walker.visited.size());
  ASSERT_LT(cases.size(), listSweep(config).caseCount());
  for (std::size_t c = 0; c < cases.size(); ++c) {
    EXPECT_TRUE(samePoint(cases[c], walker.visited[c])) << "case " << c;
  }
  EXPECT_EQ(casesWithRows(config, config.Seed, 5).size(), 5u);
  EXPECT_TRUE(casesWithRows(config, config.Seed, 0).empty());
}

TEST(SweepGrid, PositionIsTheIndexInTheMixedRadixOfTheLevels) {
  const SweepGrid grid = listSweep(roundingConfig());  // 3 x 4 x 2 x 4 x 2
  const SweepGrid::Position last = grid.positionOf(grid.caseCount() - 1);
  EXPECT_EQ(last.nodeCount, 2u);
  EXPECT_EQ(last.density, 3u);
  EXPECT_EQ(last.goalCount, 1u);
  EXPECT_EQ(last.bufferSize, 3u);
  EXPECT_EQ(last.goalSize, 1u);
  // The 2nd density of the 3rd node count, 1st goal count, 4th buffer size, 2nd goal size.
  const SweepGrid::Position at = grid.positionOf(((2 * 4 + 1) * 2 + 0) * 4 * 2 + 3 * 2 + 1);
  EXPECT_EQ(at.nodeCount, 2u);
  EXPECT_EQ(at.density, 1u);
  EXPECT_EQ(at.goalCount, 0u);
  EXPECT_EQ(at.bufferSize, 3u);
  EXPECT_EQ(at.goalSize, 1u);
  EXPECT_TRUE(samePoint(grid.pointAt(((2 * 4 + 1) * 2 + 0) * 4 * 2 + 3 * 2 + 1),
                        {5, 0.4, 135, 2, 0.2}));
}

// A sweep accepted with billions of goal counts is not listed value by value: that would take
// the memory the sweep needs.
TEST(SweepGrid, ALevelBeyondTheLimitIsNotListed) {
  ExperimentConfig config;
  config.Goals_num = {1, 4000000000u, 1};
  const SweepGrid grid = listSweep(config, 25);
  EXPECT_FALSE(grid.complete);
  EXPECT_EQ(grid.goalCounts.size(), 25u);
  EXPECT_EQ(grid.goalCounts.back(), 25u);
  EXPECT_TRUE(grid.bufferSizes.empty());

  const SweepGrid defaults = listSweep(ExperimentConfig{}, 10);
  EXPECT_TRUE(defaults.complete);
  EXPECT_EQ(defaults.caseCount(), 30000u);
}

// A level inside one that makes no pass is never reached, and its loop need not end.
TEST(SweepGrid, LevelsInsideAnEmptyLevelStayEmpty) {
  ExperimentConfig config;
  config.Goals_num = {20, 10, 1};
  config.Buffer = {10, 1000, 1};    // would never end
  config.Goals_size = {1, 10, 0};   // nor this
  const SweepGrid grid = listSweep(config);
  EXPECT_EQ(grid.nodeCounts.size(), 10u);
  EXPECT_EQ(grid.densities.size(), 10u);
  EXPECT_TRUE(grid.goalCounts.empty());
  EXPECT_TRUE(grid.bufferSizes.empty());
  EXPECT_TRUE(grid.goalSizes.empty());
  EXPECT_EQ(grid.caseCount(), 0u);
}

TEST(SweepLevel, NaNEndsALevelAfterItsFirstPass) {
  bool complete = true;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(SweepLevel<double>({0.5, 1, nan}, LevelStep::added).values(10, complete),
            (std::vector<double>{0.5}));
  EXPECT_TRUE(SweepLevel<double>({nan, 1, 0.1}, LevelStep::added).values(10, complete).empty());
  EXPECT_TRUE(complete);
}

TEST(ShardCaseCount, CountsThePositionsThatFallToTheShard) {
  struct Count {
    ShardSelection shard;
    std::uint64_t positions;
    std::uint64_t expected;
  };
  const Count counts[] = {
      {{0, 1}, 0, 0}, {{0, 1}, 7, 7}, {{0, 3}, 1, 1}, {{1, 3}, 1, 0}, {{2, 3}, 2, 0},
      {{2, 3}, 3, 1}, {{1, 3}, 7, 2}, {{0, 3}, 7, 3}, {{3, 4}, 48, 12}, {{5, 8}, 5, 0},
  };
  for (const Count& count : counts) {
    EXPECT_EQ(shardCaseCount(count.shard, count.positions), count.expected)
        << "shard " << count.shard.index << " of " << count.shard.count << ", "
        << count.positions << " positions";
  }
}

}  // namespace
