// The composed way search on small hand-set networks, and tracing and merging ways.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <tuple>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

#include "tests/optimizer/optimizer_fixture.h"

namespace {

// Runs the way search and the way sets of each optimizer type on networks of 3 to 8 nodes whose
// hop values are written by hand. The search tests build an optimizer, overwrite its loss and
// metric matrices through setHops, call shortestWays, then read back the way values, the next hops
// and the reported text. The way set tests skip the search: a HopTable supplies losses and next
// hops directly, so that traceWay can also be given tables with cycles. In both, a loss of exactly
// 1.0 marks a pair without a way.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <typename Optimizer>
using WaySearchTest = OptimizerTest<Optimizer>;
TYPED_TEST_SUITE(WaySearchTest, Implementations, ImplementationName);

// Sets every pair to "no link" (loss 1, metric 1), then the given hops.
template <typename Optimizer>
void setHops(Optimizer& optimizer,
             const std::vector<std::tuple<std::uint32_t, std::uint32_t, double, double>>& hops) {
  // The diagonal is reset too. nextHop is left alone, so after a second setHops it still holds the
  // previous search's hops until shortestWays runs.
  for (std::uint32_t i = 0; i < work(optimizer).nodeCount; ++i) {
    for (std::uint32_t j = 0; j < work(optimizer).nodeCount; ++j) {
      work(optimizer).lossMatrix[i][j] = 1.0;
      work(optimizer).metricMatrix[i][j] = 1.0;
    }
  }
  for (const auto& [from, to, loss, metric] : hops) {
    work(optimizer).lossMatrix[from][to] = loss;
    work(optimizer).metricMatrix[from][to] = metric;
  }
}

// The way set type of a rendering.
template <typename Optimizer>
using SetOf = std::remove_cvref_t<decltype(std::declval<Optimizer&>().ways()[0])>;

// With every capacity 0 the constructor leaves all buffers at 0 as well, so the buffer argument 1
// reaches no cell. The instance mainly fixes the node count; the hops come from setHops.
TestInstance unlinked(std::uint32_t n) {
  return TestInstance(n, std::vector<double>(static_cast<std::size_t>(n) * n, 0.0), 1, {});
}

TYPED_TEST(WaySearchTest, ThreeNodeChain) {
  struct Case {
    double hopLoss;
    double hopMetric;
    double wayLoss;
    double wayMetric;
    std::uint32_t nextHop;
    std::vector<std::uint32_t> traced;  // empty: no way
  };
  // Losses compose as 1 - (1 - a)(1 - b): two hops of 0.5 give 1 - 0.25 = 0.75. A hop's metric is
  // divided by the share that survives from that hop to the target, so the first hop counts 0.1 /
  // 0.25 = 0.4 and the second 0.1 / 0.5 = 0.2, together 0.6.
  const Case cases[] = {
      {0.0, 0.25, 0.0, 0.5, 1, {0, 1, 2}},
      // 0.1 / (0.5 * 0.5) + 0.1 / 0.5
      {0.5, 0.1, 0.75, 0.6, 1, {0, 1, 2}},
      // The candidate 1.0 ties with the entry of the pair without a link, which stays.
      {0.0, 0.5, 1.0, 1.0, 2, {}},
  };
  const TestInstance instance = unlinked(3);
  for (const Case& c : cases) {
    TypeParam& optimizer = this->build(instance);
    setHops(optimizer, {{0, 1, c.hopLoss, c.hopMetric}, {1, 2, c.hopLoss, c.hopMetric}});
    optimizer.shortestWays();
    // The expected losses 0, 0.75 and 1 are exact in binary, so they are compared exactly; metrics
    // built from 0.1 carry rounding and get the 4 ulp tolerance.
    EXPECT_EQ(work(optimizer).lossMatrix[0][2], c.wayLoss) << c.hopMetric;
    EXPECT_DOUBLE_EQ(work(optimizer).metricMatrix[0][2], c.wayMetric) << c.hopMetric;
    EXPECT_EQ(work(optimizer).nextHop[0][2], c.nextHop) << c.hopMetric;
    // Pairs never improved keep the direct hop.
    EXPECT_EQ(work(optimizer).nextHop[2][0], 0u);
    EXPECT_EQ(work(optimizer).nextHop[1][0], 0u);
    EXPECT_EQ(work(optimizer).lossMatrix[2][0], 1.0);
    EXPECT_EQ(this->text(), "");

    SetOf<TypeParam> set;
    std::ostringstream traceText;
    set.traceWay(0, 2, 1.0, work(optimizer).lossMatrix, work(optimizer).nextHop, 3, traceText);
    // A missing way still adds one entry, with an empty node list, so the size is 1 in the tie
    // case too.
    ASSERT_EQ(set.ways.size(), 1u);
    EXPECT_EQ(set.ways[0].nodes, c.traced) << c.hopMetric;
    EXPECT_EQ(traceText.str(), c.traced.empty() ? "Way not found!!! BEGIN: 0 END: 2\n" : "");
  }
}

TYPED_TEST(WaySearchTest, LargeWayLossesAndMetricsAreReported) {
  struct Case {
    double firstHopLoss;
    double hopMetric;
    double directMetric;  // metric of a direct link 0 -> 2 (1.0: no link)
    const char* text;
  };
  // The report gives the way metric twice, then the two hop metrics and the two hop losses, in the
  // stream's default six digits. In the second row the way loss is 0.91 and the metric 0.01 / 0.09
  // + 0.01 = 0.121111.
  const Case cases[] = {
      // Way loss exactly 0.9: silent.
      {0.9, 0.01, 1.0, ""},
      // 0.01 / (0.09 * 1) + 0.01 / 1
      {0.91, 0.01, 1.0, "ErrorFloyd!\n0.121111\t0.121111\t0.01\t0.01\t0.91\t0\n"},
      // A way metric of 120 replaces a direct metric of 150 and is reported.
      {0.0, 60.0, 150.0, "ErrorFloyd!\n120\t120\t60\t60\t0\t0\n"},
  };
  const TestInstance instance = unlinked(3);
  for (const Case& c : cases) {
    TypeParam& optimizer = this->build(instance);
    // Each row compares the whole text, so a report from the row before must not remain.
    this->clearText();
    setHops(optimizer, {{0, 1, c.firstHopLoss, c.hopMetric},
                        {1, 2, 0.0, c.hopMetric},
                        {0, 2, c.directMetric == 1.0 ? 1.0 : 0.0, c.directMetric}});
    optimizer.shortestWays();
    // The way over node 1 has to win in the silent row as well; otherwise an empty text would
    // prove nothing about the 0.9 limit.
    EXPECT_EQ(work(optimizer).nextHop[0][2], 1u) << c.firstHopLoss;
    EXPECT_EQ(this->text(), c.text) << c.firstHopLoss;
  }
}

TYPED_TEST(WaySearchTest, NextHopsAreRebuiltOnEveryCall) {
  const TestInstance instance = unlinked(3);
  TypeParam& optimizer = this->build(instance);
  setHops(optimizer, {{0, 1, 0.0, 0.25}, {1, 2, 0.0, 0.25}});
  optimizer.shortestWays();
  ASSERT_EQ(work(optimizer).nextHop[0][2], 1u);
  // This removes both hops of the old way and leaves a direct link 0 -> 2. A next hop kept from
  // the first call would still send 0 -> 2 over node 1.
  setHops(optimizer, {{0, 2, 0.0, 0.25}});
  optimizer.shortestWays();
  EXPECT_EQ(work(optimizer).nextHop[0][2], 2u);
  EXPECT_EQ(work(optimizer).nextHop[0][1], 1u);
}

// Tracing and merging are WaySet operations; both renderings have their own.
template <typename Optimizer>
using WaySetTest = OptimizerTest<Optimizer>;
TYPED_TEST_SUITE(WaySetTest, Implementations, ImplementationName);

// An 8-node table in which every next hop of target t is t itself.
struct HopTable {
  // The matrices are n by n, allocated here and released in the destructor. The loss 0.5 stands
  // for any value other than 1.0, so every pair starts out traceable in one direct hop; tests then
  // change single cells.
  explicit HopTable(std::uint32_t n) : n(n) {
    loss = allocDoubleMatrix(n, n);
    next = allocUIntMatrix(n, n);
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        loss[i][j] = 0.5;
        next[i][j] = j;
      }
    }
  }
  ~HopTable() {
    releaseMatrix(loss);
    releaseMatrix(next);
  }
  std::uint32_t n;
  DoubleMatrix loss;
  UIntMatrix next;
};

TYPED_TEST(WaySetTest, TargetWithoutWayAddsOneEmptyWay) {
  HopTable table(8);
  table.loss[3][7] = 1.0;
  std::ostringstream text;
  SetOf<TypeParam> set;
  set.traceWay(3, 7, 1.005, table.loss, table.next, 8, text);
  EXPECT_EQ(text.str(), "Way not found!!! BEGIN: 3 END: 7\n");
  ASSERT_EQ(set.ways.size(), 1u);
  EXPECT_TRUE(set.ways[0].nodes.empty());
  EXPECT_EQ(set.ways[0].share, 1.0);  // not the way weight
  // The second empty way equals the first and merges with it, adding another 1.0 rather than the
  // weight 1.005.
  set.traceWay(3, 7, 1.005, table.loss, table.next, 8, text);
  ASSERT_EQ(set.ways.size(), 1u);
  EXPECT_EQ(set.ways[0].share, 2.0);
}

TYPED_TEST(WaySetTest, TracesAlongNextHops) {
  HopTable table(8);
  table.next[0][5] = 2;
  table.next[2][5] = 4;
  table.loss[1][1] = kNaN;  // not 1.0: traced
  std::ostringstream text;
  SetOf<TypeParam> set;
  // The walk looks up the column of the target 5 at each node: 0 gives 2, 2 gives 4, and 4 keeps
  // its default 5.
  set.traceWay(0, 5, 1.0, table.loss, table.next, 8, text);
  // When start and target are the same node, the way is that single node and no next hop is added.
  set.traceWay(6, 6, 1.0, table.loss, table.next, 8, text);
  set.traceWay(1, 1, 1.0, table.loss, table.next, 8, text);
  ASSERT_EQ(set.ways.size(), 3u);
  EXPECT_EQ(set.ways[0].nodes, (std::vector<std::uint32_t>{0, 2, 4, 5}));
  EXPECT_EQ(set.ways[1].nodes, (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(set.ways[2].nodes, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(text.str(), "");
}

TYPED_TEST(WaySetTest, WalkThatCannotReachTheTargetCountsAsNoWay) {
  HopTable table(4);
  table.next[0][3] = 1;
  table.next[1][3] = 2;
  table.next[2][3] = 1;  // 0, 1, 2, 1, 2, ... never reaches 3
  std::ostringstream text;
  SetOf<TypeParam> set;
  // The loss of 0 -> 3 is 0.5, so the loss check lets this pair through; the walk itself has to
  // detect the cycle, which the node count 4 makes possible because a way without repeats has at
  // most 4 nodes.
  set.traceWay(0, 3, 1.2, table.loss, table.next, 4, text);
  EXPECT_EQ(text.str(), "Way not found!!! BEGIN: 0 END: 3\n");
  ASSERT_EQ(set.ways.size(), 1u);
  EXPECT_TRUE(set.ways[0].nodes.empty());
  EXPECT_EQ(set.ways[0].share, 1.0);

  // A walk through every node ends in time.
  table.next[2][3] = 3;
  // This way uses all 4 nodes, the longest one allowed, so a limit one node tighter would reject
  // it. The empty way from the first call stays at index 0.
  set.traceWay(0, 3, 1.2, table.loss, table.next, 4, text);
  ASSERT_EQ(set.ways.size(), 2u);
  EXPECT_EQ(set.ways[1].nodes, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TYPED_TEST(WaySetTest, EqualWaysMergeAndOthersKeepTheirOrder) {
  HopTable table(4);
  std::ostringstream text;
  SetOf<TypeParam> set;
  set.traceWay(0, 2, 1.0, table.loss, table.next, 4, text);    // 0, 2
  table.next[0][2] = 1;
  set.traceWay(0, 2, 1.005, table.loss, table.next, 4, text);  // 0, 1, 2
  table.next[0][2] = 2;
  set.traceWay(0, 2, 1.010025, table.loss, table.next, 4, text);  // 0, 2 again
  ASSERT_EQ(set.ways.size(), 2u);
  EXPECT_EQ(set.ways[0].nodes, (std::vector<std::uint32_t>{0, 2}));
  // Equal node lists add their weights into the entry found first, even with a different way
  // traced in between.
  EXPECT_EQ(set.ways[0].share, 1.0 + 1.010025);
  EXPECT_EQ(set.ways[1].nodes, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(set.ways[1].share, 1.005);

  // A way whose node list is a prefix of another's is a different way.
  set.addWay({{0, 1}, 0.5});
  ASSERT_EQ(set.ways.size(), 3u);
  EXPECT_EQ(set.ways[2].share, 0.5);
}

}  // namespace
