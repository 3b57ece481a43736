// A topology file's network as capacity matrix and goals: file capacities kept, the missing ones
// drawn in row-major order, demands scaled to the case's offered traffic.

#include "instance/file_network.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "instance/random_fraction.h"
#include "tests/instance/rand_probe.h"

namespace {

// Turns small three-node topology files into capacity matrices and goals and compares the results
// cell by cell. The capacity tests build a file with threeNodes, call fileNetworkCapacities, copy
// the matrix out with cells and release it, then repeat the call under randCallsConsumed to count
// the rand() values it takes. cells reads n * n doubles from matrix[0], so it depends on the rows
// lying in one contiguous block, and its copy outlives releaseMatrix.
std::vector<double> cells(DoubleMatrix matrix, std::uint32_t n) {
  return std::vector<double>(matrix[0], matrix[0] + static_cast<std::size_t>(n) * n);
}

TopologyFile threeNodes(std::vector<TopologyLink> links) {
  TopologyFile file;
  file.nodeNames = {"a", "b", "c"};
  file.links = std::move(links);
  return file;
}

TEST(FileNetwork, CapacitiesOfTheFileDrawNothing) {
  const TopologyFile file = threeNodes({{2, 0, 5.0}, {0, 1, 7.5}, {1, 0, 7.5}});
  DoubleMatrix capacity = fileNetworkCapacities(file, 10.0, 100.0);
  // Row-major cells: the link (2, 0) lands at index 2 * 3 + 0 = 6, and pairs without a link stay
  // 0.
  EXPECT_EQ(cells(capacity, 3), (std::vector<double>{0, 7.5, 0, 7.5, 0, 0, 5.0, 0, 0}));
  releaseMatrix(capacity);
  const long calls = rand_probe::randCallsConsumed(
      3, [&] { releaseMatrix(fileNetworkCapacities(file, 10.0, 100.0)); }, 1000);
  EXPECT_EQ(calls, 0);
}

TEST(FileNetwork, MissingCapacitiesAreDrawnInRowMajorOrder) {
  // Listed out of row-major order: (2, 0) before (0, 2) and (1, 2).
  const TopologyFile file = threeNodes({{2, 0, std::nullopt}, {0, 1, 4.0}, {1, 2, std::nullopt},
                                        {0, 2, std::nullopt}});
  // The fractions are taken from the same seed beforehand, so first, second and third are what the
  // call must use for (0, 2), (1, 2) and (2, 0). Each is stretched over the range 10 to 100, hence
  // 90 * fraction + 10.
  std::srand(11);
  const double first = randomFraction();
  const double second = randomFraction();
  const double third = randomFraction();
  std::srand(11);
  DoubleMatrix capacity = fileNetworkCapacities(file, 10.0, 100.0);
  EXPECT_EQ(cells(capacity, 3),
            (std::vector<double>{0, 4.0, 90.0 * first + 10.0, 0, 0, 90.0 * second + 10.0,
                                 90.0 * third + 10.0, 0, 0}));
  releaseMatrix(capacity);
  const long calls = rand_probe::randCallsConsumed(
      11, [&] { releaseMatrix(fileNetworkCapacities(file, 10.0, 100.0)); }, 1000);
  // Three missing capacities take one fraction each, and a fraction costs twenty rand() values;
  // the given 4.0 costs none.
  EXPECT_EQ(calls, 3 * 20);
}

// Missing_capacity median: the missing ones get the one value given, and nothing is drawn.
TEST(FileNetwork, GivenFillTakesThePlaceOfTheDraws) {
  const TopologyFile file = threeNodes({{2, 0, std::nullopt}, {0, 1, 4.0}, {1, 2, std::nullopt}});
  DoubleMatrix capacity = fileNetworkCapacities(file, 10.0, 100.0, 2500.0);
  EXPECT_EQ(cells(capacity, 3), (std::vector<double>{0, 4.0, 0, 0, 0, 2500.0, 2500.0, 0, 0}));
  releaseMatrix(capacity);
  const long calls = rand_probe::randCallsConsumed(
      11, [&] { releaseMatrix(fileNetworkCapacities(file, 10.0, 100.0, 2500.0)); }, 1000);
  EXPECT_EQ(calls, 0);
}

TEST(FileNetwork, DemandsBecomeGoalsWhoseSizesAddUpToTheTotal) {
  TopologyFile file = threeNodes({{0, 1, 1.0}});
  file.demands = {{2, 0, 1.0}, {0, 1, 3.0}, {1, 2, 4.0}};
  const std::vector<Goal> goals = demandGoals(file);
  ASSERT_EQ(goals.size(), 3u);
  EXPECT_EQ(goals[0].source, 2);
  EXPECT_EQ(goals[0].target, 0);
  EXPECT_EQ(goals[2].source, 1);
  EXPECT_EQ(goals[2].target, 2);
  for (const Goal& goal : goals) EXPECT_EQ(goal.trafficClass, 0);
  // The demands sum to 1 + 3 + 4 = 8, so a total of 40 scales each by 5, in the order of the file.
  EXPECT_EQ(demandGoalSizes(file, 40.0), (std::vector<double>{5.0, 15.0, 20.0}));
}

}  // namespace
