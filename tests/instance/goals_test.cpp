// Reachability marks (collectReachable) and goal drawing (generateGoals).

#include "instance/goals.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "instance/matrix.h"
#include "instance/random_fraction.h"
#include "instance/topology.h"
#include "tests/instance/rand_probe.h"

namespace {

using Rows = std::vector<std::vector<std::uint32_t>>;

// A directed link of a test network. The default capacity lets a case write {0, 1} when only the
// existence of the link matters; zero would mean no link.
struct Link {
  std::uint32_t from;
  std::uint32_t to;
  double capacity = 10.0;
};

// Every cell is set to 0 before the links are written, so the network does not depend on what the
// allocation holds. Diagonal entries are accepted, which the self-link cases use. The caller owns
// the matrix and must pass it to releaseMatrix.
DoubleMatrix makeNetwork(std::uint32_t n, const std::vector<Link>& links) {
  DoubleMatrix capacity = allocDoubleMatrix(n, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) capacity[i][j] = 0.0;
  }
  for (const Link& link : links) capacity[link.from][link.to] = link.capacity;
  return capacity;
}

DoubleMatrix makeCompleteNetwork(std::uint32_t n) {
  std::vector<Link> links;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (i != j) links.push_back({i, j});
    }
  }
  return makeNetwork(n, links);
}

// The marks exactly as generateGoals computes them: a fresh zeroed matrix, then
// collectReachable for s = 0 .. N-1 with one shared expandedNodes. Also returns each call's list.
struct Marks {
  std::vector<std::vector<bool>> cell;
  Rows rows;   // marked columns of each row, increasing
  Rows found;  // what collectReachable(s) returned
};

// The calls must run for s = 0, 1, 2 and so on with the same reach and expandedNodes, because a
// later call builds on what earlier ones expanded. That is why rows and found are kept apart: with
// two nodes linked both ways, call 0 returns {1}, call 1 returns an empty list, and yet row 1 ends
// up marked with 1.
Marks computeMarks(std::uint32_t n, DoubleMatrix capacity) {
  ReachMarks reach(n);
  ExpandedNodes expandedNodes(n);
  Marks marks;
  for (std::uint32_t s = 0; s < n; ++s) {
    marks.found.push_back(collectReachable(n, capacity, reach, s, expandedNodes));
  }
  marks.cell.assign(n, std::vector<bool>(n, false));
  marks.rows.assign(n, {});
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (reach.marked(i, j)) {
        marks.cell[i][j] = true;
        marks.rows[i].push_back(j);
      }
    }
  }
  return marks;
}

struct ReachCase {
  std::string name;
  std::uint32_t nodeCount;
  std::vector<Link> links;
  Rows expectedRows;
  Rows expectedFound;
};

// NaN compares unequal to 0, so a cell holding it still counts as a link.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CollectReachable, MarksOfTheExampleGraphs) {
  // Each entry gives the name, node count, links, expected marked columns per row and expected
  // list per call. The marks are not plain reachability: with 1->0 and 0->2, row 1 holds 2 but not
  // its direct neighbour 0, and in the cycle no row holds 0, although every node can reach it.
  const std::vector<ReachCase> cases = {
      // Small graphs whose marks show the rules: chains, cycles, and neighbours already expanded.
      {"chain 0->1->2", 3, {{0, 1}, {1, 2}}, {{1, 2}, {2}, {}}, {{1, 2}, {2}, {}}},
      {"two nodes both ways", 2, {{0, 1}, {1, 0}}, {{1}, {1}}, {{1}, {}}},
      {"1->0 and 0->2", 3, {{1, 0}, {0, 2}}, {{2}, {2}, {}}, {{2}, {}, {}}},
      {"0->1, 1->3, 2->1", 4, {{0, 1}, {1, 3}, {2, 1}}, {{1, 3}, {3}, {3}, {}},
       {{1, 3}, {3}, {}, {}}},
      {"cycle 0->1->2->0", 3, {{0, 1}, {1, 2}, {2, 0}}, {{1, 2}, {2}, {1, 2}}, {{1, 2}, {2}, {}}},
      // Derived from "a link exists where the cell is not 0 and u != v".
      {"chain with negative and NaN capacities", 3, {{0, 1, -5.0}, {1, 2, kNaN}},
       {{1, 2}, {2}, {}}, {{1, 2}, {2}, {}}},
      {"diagonal cells are no links", 2, {{0, 0, 5.0}, {0, 1}, {1, 1, 3.0}}, {{1}, {}}, {{1}, {}}},
  };
  for (const ReachCase& c : cases) {
    SCOPED_TRACE(c.name);
    DoubleMatrix capacity = makeNetwork(c.nodeCount, c.links);
    const Marks marks = computeMarks(c.nodeCount, capacity);
    EXPECT_EQ(marks.rows, c.expectedRows);
    EXPECT_EQ(marks.found, c.expectedFound);
    releaseMatrix(capacity);
  }
}

TEST(CollectReachable, CompleteNetworkMarksNodesOneToNMinusOneInEveryRow) {
  for (std::uint32_t n = 2; n <= 9; ++n) {
    SCOPED_TRACE("N=" + std::to_string(n));
    DoubleMatrix capacity = makeCompleteNetwork(n);
    const Marks marks = computeMarks(n, capacity);
    std::vector<std::uint32_t> oneToLast;
    for (std::uint32_t t = 1; t < n; ++t) oneToLast.push_back(t);
    // Column 0 is marked in no row, while rows from 1 on also mark their own node. Goals drawn
    // from these marks can therefore have equal source and target.
    for (std::uint32_t s = 0; s < n; ++s) EXPECT_EQ(marks.rows[s], oneToLast) << "row " << s;
    releaseMatrix(capacity);
  }
}

// A literal transcription of the goal drawing over randomFraction(), given the marks.
struct ReferenceGoals {
  std::vector<Goal> goals;
  long fractions = 0;       // all fractions drawn
  long classFractions = 0;  // of which one per goal for the class
};

// Draws each goal in three steps: a source, redrawn until its row has a mark; a target, redrawn
// until it is marked in that row; and one fraction for the class. At least one row must hold a
// mark when g is above 0, or the first loop would never end.
ReferenceGoals referenceDraw(std::uint32_t n, std::uint32_t g, const Marks& marks) {
  ReferenceGoals ref;
  for (std::uint32_t k = 0; k < g; ++k) {
    Goal goal{};
    std::uint32_t r;
    do {
      const double x = randomFraction() * static_cast<double>(n);
      ++ref.fractions;
      // A fraction is below 1, so truncation gives an index below n: with n = 3, a fraction of 0.5
      // gives 1.5 and node 1.
      r = static_cast<std::uint32_t>(x);
    } while (marks.rows[r].empty());
    goal.source = static_cast<std::int32_t>(r);
    std::uint32_t t;
    do {
      t = static_cast<std::uint32_t>(randomFraction() * static_cast<double>(n));
      ++ref.fractions;
    } while (!marks.cell[r][t]);
    goal.target = static_cast<std::int32_t>(t);
    // Truncating a fraction below 1 gives 0 each time. The draw still has to happen, since leaving
    // it out would shift the fractions of the goals that follow.
    goal.trafficClass = static_cast<std::int32_t>(randomFraction());
    ++ref.fractions;
    ++ref.classFractions;
    ref.goals.push_back(goal);
  }
  return ref;
}

// The matrix is a plain pointer that copies share and no destructor frees, so the test using
// drawNetworks releases each one at its end.
struct Network {
  std::string name;
  std::uint32_t nodeCount;
  DoubleMatrix capacity;
};

std::vector<Network> drawNetworks() {
  std::vector<Network> networks;
  networks.push_back({"chain", 3, makeNetwork(3, {{0, 1}, {1, 2}})});
  networks.push_back({"two nodes both ways", 2, makeNetwork(2, {{0, 1}, {1, 0}})});
  networks.push_back({"1->0 and 0->2", 3, makeNetwork(3, {{1, 0}, {0, 2}})});
  networks.push_back({"cycle", 3, makeNetwork(3, {{0, 1}, {1, 2}, {2, 0}})});
  networks.push_back({"complete 6", 6, makeCompleteNetwork(6)});
  // generateTopology draws from rand(), so the seed keeps this network the same from run to run.
  std::srand(123);
  networks.push_back({"random 12 at 0.2", 12, generateTopology(12, 0.2, 10.0, 100.0)});
  return networks;
}

TEST(GenerateGoals, FollowsTheLiteralDrawOrderAndConsumesOneClassFractionPerGoal) {
  constexpr std::uint32_t goalCount = 60;
  const std::vector<Network> networks = drawNetworks();
  for (const Network& net : networks) {
    SCOPED_TRACE(net.name);
    const Marks marks = computeMarks(net.nodeCount, net.capacity);

    std::srand(2468);
    Goal* goals = generateGoals(net.nodeCount, goalCount, net.capacity);
    ASSERT_NE(goals, nullptr);
    // The value following the call shows where the generator stands. The reference draw from the
    // same seed must leave it at the same place, so a surplus or missing draw after the last goal
    // is noticed too.
    const int nextAfterGenerated = std::rand();

    std::srand(2468);
    const ReferenceGoals ref = referenceDraw(net.nodeCount, goalCount, marks);
    EXPECT_EQ(std::rand(), nextAfterGenerated) << "generator state differs";
    for (std::uint32_t k = 0; k < goalCount; ++k) {
      EXPECT_EQ(goals[k].source, ref.goals[k].source) << "goal " << k;
      EXPECT_EQ(goals[k].target, ref.goals[k].target) << "goal " << k;
      EXPECT_EQ(goals[k].trafficClass, 0) << "goal " << k;
      EXPECT_TRUE(marks.cell[goals[k].source][goals[k].target]) << "goal " << k;
    }
    delete[] goals;

    // Every goal consumes one fraction for the class after its target, although the class is 0.
    const long calls = rand_probe::randCallsConsumed(
        2468, [&] { delete[] generateGoals(net.nodeCount, goalCount, net.capacity); },
        20 * ref.fractions + 1000);
    EXPECT_EQ(calls, 20 * ref.fractions);
    EXPECT_EQ(ref.classFractions, static_cast<long>(goalCount));
    // Without the class fractions, the sources and targets account for 20 * (fractions - 60)
    // values. The remainder must be 20 * 60 = 1200.
    EXPECT_EQ(calls - 20 * (ref.fractions - ref.classFractions), 20L * goalCount);
  }
  for (const Network& net : networks) releaseMatrix(net.capacity);
}

// Draws many goals and returns the (source, target) pairs seen.
std::set<std::pair<int, int>> drawPairs(std::uint32_t n, DoubleMatrix capacity, unsigned seed) {
  // The results are compared as whole sets, so a possible pair that never turns up fails a test
  // just as a forbidden one does. 400 goals leave ample room: the largest expected set, the
  // complete network of four nodes, has 4 * 3 = 12 pairs.
  constexpr std::uint32_t goalCount = 400;
  std::srand(seed);
  Goal* goals = generateGoals(n, goalCount, capacity);
  std::set<std::pair<int, int>> pairs;
  for (std::uint32_t k = 0; k < goalCount; ++k) pairs.insert({goals[k].source, goals[k].target});
  delete[] goals;
  return pairs;
}

TEST(GenerateGoals, GoalsOfTheExampleGraphs) {
  {
    SCOPED_TRACE("chain: sources 0 and 1, node 2 never a source");
    DoubleMatrix capacity = makeNetwork(3, {{0, 1}, {1, 2}});
    const std::set<std::pair<int, int>> expected = {{0, 1}, {0, 2}, {1, 2}};
    EXPECT_EQ(drawPairs(3, capacity, 1), expected);
    releaseMatrix(capacity);
  }
  {
    SCOPED_TRACE("two nodes both ways: source 1 always has target 1");
    DoubleMatrix capacity = makeNetwork(2, {{0, 1}, {1, 0}});
    const std::set<std::pair<int, int>> expected = {{0, 1}, {1, 1}};
    EXPECT_EQ(drawPairs(2, capacity, 2), expected);
    releaseMatrix(capacity);
  }
  {
    SCOPED_TRACE("1->0 and 0->2: node 1 never gets 0 as target");
    DoubleMatrix capacity = makeNetwork(3, {{1, 0}, {0, 2}});
    const std::set<std::pair<int, int>> expected = {{0, 2}, {1, 2}};
    EXPECT_EQ(drawPairs(3, capacity, 3), expected);
    releaseMatrix(capacity);
  }
  {
    SCOPED_TRACE("complete network: node 0 never a target, others may be their own target");
    DoubleMatrix capacity = makeCompleteNetwork(4);
    std::set<std::pair<int, int>> expected;
    for (int s = 0; s < 4; ++s) {
      for (int t = 1; t < 4; ++t) expected.insert({s, t});
    }
    EXPECT_EQ(drawPairs(4, capacity, 4), expected);
    releaseMatrix(capacity);
  }
}

TEST(GenerateGoals, ZeroGoalsDrawNothing) {
  DoubleMatrix chain = makeNetwork(3, {{0, 1}, {1, 2}});
  DoubleMatrix empty = makeNetwork(3, {});
  // The network without links is included because zero goals must win over the missing links: the
  // result is an empty array here, whereas the same kind of network gives nullptr as soon as one
  // goal is asked for.
  for (DoubleMatrix capacity : {chain, empty}) {
    Goal* goals = nullptr;
    const long calls =
        rand_probe::randCallsConsumed(9, [&] { goals = generateGoals(3, 0, capacity); }, 1000);
    EXPECT_EQ(calls, 0);
    EXPECT_NE(goals, nullptr) << "G = 0 gives an empty array, not nullptr";
    delete[] goals;
  }
  releaseMatrix(chain);
  releaseMatrix(empty);
}

TEST(GenerateGoals, NetworkWithoutLinksGivesNullptrWithoutDrawing) {
  struct Case {
    std::string name;
    std::uint32_t nodeCount;
    std::vector<Link> links;
  };
  const std::vector<Case> cases = {
      {"single node", 1, {}},
      {"four isolated nodes", 4, {}},
      {"only diagonal cells", 3, {{0, 0, 5.0}, {1, 1, 5.0}, {2, 2, 5.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoubleMatrix capacity = makeNetwork(c.nodeCount, c.links);
    for (std::uint32_t goalCount : {1u, 10u}) {
      // The pointer starts out non-null, so the nullptr check below can pass only through the
      // value the call returned.
      Goal sentinel{};
      Goal* goals = &sentinel;  // overwritten by the call
      const long calls = rand_probe::randCallsConsumed(
          10, [&] { goals = generateGoals(c.nodeCount, goalCount, capacity); }, 1000);
      EXPECT_EQ(goals, nullptr);
      EXPECT_EQ(calls, 0) << "nothing may be drawn";
    }
    releaseMatrix(capacity);
  }
}

TEST(GenerateGoals, SameSeedGivesTheSameGoals) {
  std::srand(55);
  DoubleMatrix capacity = generateTopology(15, 0.3, 10.0, 100.0);
  std::srand(56);
  Goal* a = generateGoals(15, 40, capacity);
  // Seeded again, because the first call has moved the generator on.
  std::srand(56);
  Goal* b = generateGoals(15, 40, capacity);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (int k = 0; k < 40; ++k) {
    EXPECT_EQ(a[k].source, b[k].source);
    EXPECT_EQ(a[k].target, b[k].target);
    EXPECT_EQ(a[k].trafficClass, b[k].trafficClass);
  }
  delete[] a;
  delete[] b;
  releaseMatrix(capacity);
}

}  // namespace
