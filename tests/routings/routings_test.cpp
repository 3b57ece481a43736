// The routings on networks whose answers are known, and the judge against the optimizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "optimizer/routing_optimizer.h"
#include "queueing/finite_queue_time.h"
#include "routings/cut_filling.h"
#include "routings/judge.h"
#include "routings/network.h"
#include "routings/path_decomposition.h"
#include "routings/routing_algorithms.h"
#include "routings/routings.h"
#include "tests/optimizer/test_instance.h"

namespace {

using Links = std::vector<std::tuple<std::uint32_t, std::uint32_t, double>>;

std::vector<double> cells(std::uint32_t n, const Links& links) {
  std::vector<double> capacity(static_cast<std::size_t>(n) * n, 0.0);
  for (const auto& [from, to, c] : links) capacity[static_cast<std::size_t>(from) * n + to] = c;
  return capacity;
}

Goal goal(std::int32_t source, std::int32_t target, double size) {
  return Goal{source, target, 0, size};
}

OptimizerInputs inputsOf(const TestInstance& instance) {
  return {instance.nodeCount, instance.goalCount(), instance.capacity, instance.bufferSize,
          instance.goals.data()};
}

RoutingResult judged(RoutingName name, const TestInstance& instance) {
  std::ostringstream diagnostics;
  return routeAndJudge(name, inputsOf(instance), OptimizerSettings{}, diagnostics);
}

// The node lists of a goal's ways, with their shares of the goal.
std::map<std::vector<std::uint32_t>, double> waysOf(const Network& network, const Goal& g,
                                                    const std::vector<PathFlow>& ways) {
  double total = 0;
  for (const PathFlow& way : ways) total += way.flow;
  std::map<std::vector<std::uint32_t>, double> shares;
  for (const PathFlow& way : ways) {
    shares[network.nodesOf(static_cast<std::uint32_t>(g.source), way.links)] += way.flow / total;
  }
  return shares;
}

std::vector<double> linkFlows(const Network& network, const Routing& routing) {
  std::vector<double> flow(network.links().size(), 0.0);
  for (const auto& goalWays : routing.ways) {
    for (const PathFlow& way : goalWays) {
      for (std::uint32_t link : way.links) flow[link] += way.flow;
    }
  }
  return flow;
}

double totalDelay(const Network& network, const std::vector<double>& flow) {
  double sum = 0;
  for (std::size_t l = 0; l < flow.size(); ++l) {
    sum += flow[l] / (network.links()[l].capacity - flow[l]);
  }
  return sum;
}

// A max_flow routing's lambda lies within `tolerance` below the link program's `exact` one and
// not above it, and its ways carry every goal whole with every link within capacity / lambda.
void expectConcurrentFlow(const Network& network, const Goal* goals, std::uint32_t count,
                          const Routing& routing, double exact, double tolerance) {
  EXPECT_GE(routing.lambda, (1 - tolerance) * exact * (1 - 1e-9));
  EXPECT_LE(routing.lambda, exact * (1 + 1e-9));
  const std::vector<double> flow = linkFlows(network, routing);
  for (std::size_t l = 0; l < flow.size(); ++l) {
    EXPECT_LE(flow[l] * routing.lambda, network.links()[l].capacity * (1 + 1e-9));
  }
  const std::vector<double> demands = goalDemands(goals, count);
  for (std::uint32_t g = 0; g < count; ++g) {
    if (goals[g].source == goals[g].target) continue;
    double carried = 0;
    for (const PathFlow& way : routing.ways[g]) carried += way.flow;
    EXPECT_NEAR(carried, demands[g], 1e-9 * demands[g]);
  }
}

// min_delay: on the first-derivative lengths of its own flows, every way that carries a visible
// part of its goal is as short as the goal's shortest way, and the whole is within its gap.
void expectLeastDelay(const Network& network, const Goal* goals, std::uint32_t count,
                      const Routing& minDelay) {
  const std::vector<double> demands = goalDemands(goals, count);
  EXPECT_LE(minDelay.gap, kDelayGap);
  const std::vector<double> delayFlow = linkFlows(network, minDelay);
  std::vector<double> lengths(delayFlow.size());
  for (std::size_t l = 0; l < lengths.size(); ++l) {
    const double c = network.links()[l].capacity;
    ASSERT_LT(delayFlow[l], c);
    lengths[l] = c / ((c - delayFlow[l]) * (c - delayFlow[l]));
  }
  ShortestPaths search(network);
  double used = 0;
  double shortest = 0;
  for (std::uint32_t g = 0; g < count; ++g) {
    if (goals[g].source == goals[g].target) continue;
    const double least =
        search.from(static_cast<std::uint32_t>(goals[g].source), lengths, network.nodeCount())
            .distance[static_cast<std::uint32_t>(goals[g].target)];
    for (const PathFlow& way : minDelay.ways[g]) {
      double length = 0;
      for (std::uint32_t link : way.links) length += lengths[link];
      // Each goal's gap is at most kDelayGap: a way of 1 % of the goal, 100 times that longer.
      if (way.flow > 0.01 * demands[g] * minDelay.share) {
        EXPECT_LE(length, least * (1 + 100 * kDelayGap));
      }
      used += way.flow * length;
    }
    shortest += demands[g] * minDelay.share * least;
  }
  EXPECT_LE((used - shortest) / used, kDelayGap * (1 + 1e-6));
}

// Two disjoint two-hop ways 0-1-3 and 0-2-3 of equal capacity.
TEST(Routings, EqualDisjointWaysAreSplitEvenlyButHopsTakesOne) {
  const TestInstance instance(4, cells(4, {{0, 1, 100}, {1, 3, 100}, {0, 2, 100}, {2, 3, 100}}),
                              100, {goal(0, 3, 20)});
  const Network network(4, instance.capacity);
  const Goal* goals = instance.goals.data();

  const auto hops = waysOf(network, goals[0], routeFewestHops(network, goals, 1).ways[0]);
  const std::map<std::vector<std::uint32_t>, double> lowerFirst{{{0, 1, 3}, 1.0}};
  EXPECT_EQ(hops, lowerFirst);  // the tie goes to the lower next node

  for (const Routing& split : {routeEqualCost(network, goals, 1), routeMinDelay(network, goals, 1)}) {
    const auto shares = waysOf(network, goals[0], split.ways[0]);
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_NEAR(shares.at({0, 1, 3}), 0.5, 1e-6);
    EXPECT_NEAR(shares.at({0, 2, 3}), 0.5, 1e-6);
  }

  EXPECT_EQ(judged(RoutingName::hops, instance).ways, 1u);
  const RoutingResult ecmp = judged(RoutingName::ecmp, instance);
  EXPECT_EQ(ecmp.ways, 2u);
  EXPECT_EQ(ecmp.transferRatio, 1.0);
  EXPECT_NEAR(ecmp.maxUtilisation, 0.1, 1e-6);
}

// At every node of 0 -> {1, 2} -> 3 -> {4, 5} -> 6 the traffic splits in two; the direct link
// weighs 5, each way of four hops 4.
TEST(Routings, EqualCostSplitsAtEveryNode) {
  const TestInstance instance(
      7,
      cells(7, {{0, 1, 50}, {0, 2, 50}, {1, 3, 50}, {2, 3, 50}, {3, 4, 50}, {3, 5, 50}, {4, 6, 50},
                {5, 6, 50}, {0, 6, 10}}),
      100, {goal(0, 6, 8)});
  const Network network(7, instance.capacity);
  const Routing ecmp = routeEqualCost(network, instance.goals.data(), 1);
  const std::vector<double> flow = linkFlows(network, ecmp);
  for (std::size_t l = 0; l < flow.size(); ++l) {
    const Link& link = network.links()[l];
    EXPECT_EQ(flow[l], link.from == 0 && link.to == 6 ? 0.0 : 4.0)
        << link.from << " -> " << link.to;
  }
  // Those flows come apart into two ways of four hops, not the four ways a packet may take.
  EXPECT_EQ(ecmp.ways[0].size(), 2u);
}

// A thin direct link 0 -> 2 beside a wide two-hop way 0 -> 1 -> 2.
TEST(Routings, ThinDirectLinkBesideAWideWay) {
  const TestInstance instance(3, cells(3, {{0, 2, 10}, {0, 1, 30}, {1, 2, 30}}), 1000,
                              {goal(0, 2, 25)});
  const Network network(3, instance.capacity);
  const Goal* goals = instance.goals.data();
  const auto ecmp = waysOf(network, goals[0], routeEqualCost(network, goals, 1).ways[0]);
  const std::map<std::vector<std::uint32_t>, double> wide{{{0, 1, 2}, 1.0}};
  EXPECT_EQ(ecmp, wide);
  const auto hops = waysOf(network, goals[0], routeFewestHops(network, goals, 1).ways[0]);
  const std::map<std::vector<std::uint32_t>, double> direct{{{0, 2}, 1.0}};
  EXPECT_EQ(hops, direct);

  // At 25 on the wide way its length 2 * 30 / 5^2 exceeds the empty thin link's 1 / 10.
  const Routing minDelay = routeMinDelay(network, goals, 1);
  EXPECT_EQ(minDelay.ways[0].size(), 2u);
  EXPECT_LT(totalDelay(network, linkFlows(network, minDelay)),
            totalDelay(network, linkFlows(network, routeEqualCost(network, goals, 1))));

  const RoutingResult least = judged(RoutingName::minDelay, instance);
  for (RoutingName other : {RoutingName::hops, RoutingName::ecmp, RoutingName::maxFlow}) {
    const RoutingResult result = judged(other, instance);
    EXPECT_LT(least.meanDelay, result.meanDelay) << routingLabel(other);
  }
  EXPECT_EQ(least.transferRatio, 1.0);
  EXPECT_GT(least.meanDelay, 0);
}

// ecmp written plainly, one search per goal stopped at its source and every buffer cleared
// for each goal: the routing must give its ways bit for bit.
std::vector<std::vector<PathFlow>> plainEqualCost(const Network& network, const Goal* goals,
                                                  std::uint32_t count) {
  const auto& links = network.links();
  const std::vector<double> weights = linkWeights(links);
  const std::vector<double> demands = goalDemands(goals, count);
  std::vector<std::vector<PathFlow>> ways(count);
  ShortestPaths search(network);
  for (std::uint32_t g = 0; g < count; ++g) {
    const auto source = static_cast<std::uint32_t>(goals[g].source);
    const auto target = static_cast<std::uint32_t>(goals[g].target);
    if (source == target) continue;
    const ShortestTree& tree = search.to(target, weights, source);
    if (!std::isfinite(tree.distance[source])) continue;
    const std::vector<double>& distance = tree.distance;
    std::vector<double> flow(links.size(), 0.0);
    std::vector<double> carried(network.nodeCount(), 0.0);
    carried[source] = 1.0;
    for (auto it = tree.settled.rbegin(); it != tree.settled.rend(); ++it) {
      const std::uint32_t node = *it;
      if (carried[node] == 0 || node == target) continue;
      std::vector<std::uint32_t> hops;
      for (std::uint32_t link : network.out(node)) {
        const double beyond = distance[links[link].to];
        if (beyond < distance[node] &&
            weights[link] + beyond <= distance[node] + kEqualCost * distance[node]) {
          hops.push_back(link);
        }
      }
      if (hops.empty()) hops.push_back(tree.viaLink[node]);
      const double part = carried[node] / static_cast<double>(hops.size());
      for (std::uint32_t link : hops) {
        flow[link] += part;
        carried[links[link].to] += part;
      }
    }
    ways[g] = decomposeFlow(network, source, target, flow, 1e-12);
    for (PathFlow& way : ways[g]) way.flow *= demands[g];
  }
  return ways;
}

// Random cases, some with every capacity equal so that many ways tie, some with infinite
// capacities (the adversarial ones), some with goals sharing targets.
TEST(Routings, EqualCostGivesThePlainRoutingsWaysBitForBit) {
  std::uint32_t splitGoals = 0;
  for (unsigned i = 0; i < 240; ++i) {
    InstanceParams params = stressParams(i, i % 3 == 1);
    if (i % 3 == 0) {
      params.nodeCount = 4 + i % 40;
      params.density = 0.1 + 0.1 * (i % 9);
      params.goalCount = 5 + i % 60;
      params.capacityMin = params.capacityMax = i % 2 == 0 ? 50.0 : params.capacityMax;
    }
    const TestInstance instance(params);
    if (instance.goals.empty()) continue;
    SCOPED_TRACE(describe(params));
    const Network network(instance.nodeCount, instance.capacity);
    const Goal* goals = instance.goals.data();
    const std::uint32_t count = instance.goalCount();
    const Routing fast = routeEqualCost(network, goals, count);
    const std::vector<std::vector<PathFlow>> plain = plainEqualCost(network, goals, count);
    ASSERT_EQ(fast.ways.size(), plain.size());
    for (std::uint32_t g = 0; g < count; ++g) {
      ASSERT_EQ(fast.ways[g].size(), plain[g].size()) << "goal " << g;
      splitGoals += plain[g].size() > 1 ? 1 : 0;
      for (std::size_t w = 0; w < plain[g].size(); ++w) {
        EXPECT_EQ(fast.ways[g][w].links, plain[g][w].links);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast.ways[g][w].flow),
                  std::bit_cast<std::uint64_t>(plain[g][w].flow));
      }
    }
  }
  EXPECT_GT(splitGoals, 100u);  // the cases do split goals over several ways
}

// Node 0's out-links (15 and 5) are the only way out for goal 0 -> 3 of size 40: lambda is 1/2,
// and goal 1 -> 3 with room to spare does not change it.
TEST(Routings, ACutFixesLambda) {
  const TestInstance instance(
      4, cells(4, {{0, 1, 15}, {1, 3, 100}, {0, 2, 5}, {2, 3, 100}}), 10,
      {goal(0, 3, 40), goal(1, 3, 10)});
  const Network network(4, instance.capacity);
  const Goal* goals = instance.goals.data();
  EXPECT_NEAR(maxConcurrentFlowByLinks(network, goals, 2), 0.5, 1e-9);
  const Routing maxFlow = routeMaxConcurrentFlow(network, goals, 2);
  EXPECT_NEAR(maxFlow.lambda, 0.5, 1e-9);
  EXPECT_EQ(maxFlow.share, maxFlow.lambda);

  const RoutingResult judgedMax = judged(RoutingName::maxFlow, instance);
  EXPECT_EQ(judgedMax.routedShare, maxFlow.lambda);
  // Both cut links at utilisation 1 lose what a finite buffer loses there: the admission lowers
  // the admitted share below lambda.
  EXPECT_LT(judgedMax.transferRatio, 0.5 * 40 / 50 + 10.0 / 50);

  const RoutingResult judgedDelay = judged(RoutingName::minDelay, instance);
  EXPECT_NEAR(judgedDelay.routedShare, 0.99 * 0.5, 1e-9);
  EXPECT_NE(judgedDelay.note.find("do not all fit"), std::string::npos) << judgedDelay.note;
  EXPECT_LT(judgedDelay.maxUtilisation, 1.0);
  const std::vector<double> flow = linkFlows(network, routeMinDelay(network, goals, 2));
  EXPECT_NEAR(flow[network.out(0)[0]] + flow[network.out(0)[1]], 0.99 * 0.5 * 40, 1e-9);
}

// The cuts' bound: the source cut of ACutFixesLambda's network, a target cut, the pair {0, 1}
// whose only links out go to 2, and cuts with a link of infinite capacity, which bound nothing
// (there the pairs {0, 2} and {1, 3} bound, each crossed by 10 over 102); a goal from a node to
// itself crosses no cut.
TEST(CutFilling, TheMostLoadedCutOfOneOrTwoNodesBoundsTheUtilisation) {
  const double unbounded = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Links links;
    std::vector<Goal> goals;
    double bound;
  };
  const std::vector<Case> cases{
      {"source cut", {{0, 1, 15}, {1, 3, 100}, {0, 2, 5}, {2, 3, 100}},
       {goal(0, 3, 40), goal(1, 3, 10)}, 2.0},
      {"target cut", {{0, 1, 100}, {0, 2, 100}, {1, 3, 3}, {2, 3, 2}}, {goal(0, 3, 10)}, 2.0},
      {"pair cut", {{0, 1, 100}, {1, 0, 100}, {0, 2, 1}, {1, 2, 1}, {2, 3, 100}},
       {goal(0, 3, 1), goal(1, 3, 1)}, 1.0},
      {"unbounded target cut", {{0, 1, 100}, {0, 2, 100}, {1, 3, unbounded}, {2, 3, 2}},
       {goal(0, 3, 10), goal(3, 3, 50)}, 10.0 / 102},
      {"no cut bounds", {{0, 1, unbounded}, {1, 3, unbounded}}, {goal(0, 3, 10)}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestInstance instance(4, cells(4, c.links), 10, c.goals);
    const Network network(4, instance.capacity);
    const std::vector<double> demands = goalDemands(instance.goals.data(), instance.goalCount());
    EXPECT_DOUBLE_EQ(CutFilling(network, instance.goals.data(), demands).bound(), c.bound);
  }
}

// A small network of the cut tables and its goals, and what a case builds of it.
struct SmallNetwork {
  const char* name;
  std::uint32_t nodes;
  Links links;
  std::vector<Goal> goals;
};

struct BuiltNetwork {
  explicit BuiltNetwork(const SmallNetwork& small)
      : instance(small.nodes, cells(small.nodes, small.links), 10, small.goals),
        network(small.nodes, instance.capacity),
        demands(goalDemands(instance.goals.data(), instance.goalCount())) {}
  const Goal* goals() const { return instance.goals.data(); }
  std::uint32_t count() const { return instance.goalCount(); }

  const TestInstance instance;
  const Network network;
  const std::vector<double> demands;
};

// 0 -> {1, 2} -> 3 -> 4 -> {5, 6} -> 7: goal 0 -> 7 of size 1 meets node cuts of 20 at its source
// and target (bound 0.05), but the inner link 3 -> 4 of capacity 1 fixes lambda at 1.
Links innerCutLinks() {
  return {{0, 1, 10}, {0, 2, 10}, {1, 3, 10}, {2, 3, 10}, {3, 4, 1},
          {4, 5, 10}, {4, 6, 10}, {5, 7, 10}, {6, 7, 10}};
}

// Filled at the bound, every goal is whole and every link within its room; a little below the
// bound, or below an inner cut, no filling fits. In the "first goal in the way" case goal 0 -> 2
// goes first (both cross the cut into 2, loaded 1) and takes 0 -> 1 -> 2, the only way of goal
// 1 -> 2: only a second filling with that goal first fits both.
TEST(CutFilling, FillsEveryGoalWithinTheRoomOrReportsThatItCannot) {
  struct Case {
    SmallNetwork small;
    double fits;       // a utilisation the filling fits at
    double tooLittle;  // one it cannot fit at
  };
  const std::vector<Case> cases{
      {{"source cut", 4, {{0, 1, 15}, {1, 3, 100}, {0, 2, 5}, {2, 3, 100}},
        {goal(0, 3, 40), goal(1, 3, 10)}}, 2.0, 2.0 * (1 - 1e-6)},
      {{"inner cut", 8, innerCutLinks(), {goal(0, 7, 1)}}, 1.0, 0.05},
      {{"first goal in the way", 4, {{0, 1, 1}, {1, 2, 1}, {0, 3, 1}, {3, 2, 1}},
        {goal(0, 2, 1), goal(1, 2, 1)}}, 1.0, 1 - 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.small.name);
    const BuiltNetwork built(c.small);
    std::vector<std::vector<PathFlow>> ways;
    EXPECT_FALSE(CutFilling(built.network, built.goals(), built.demands).fill(c.tooLittle, ways));
    ASSERT_TRUE(CutFilling(built.network, built.goals(), built.demands).fill(c.fits, ways));
    Routing routing;
    routing.ways = ways;
    routing.lambda = 1 / c.fits;
    expectConcurrentFlow(built.network, built.goals(), built.count(), routing, routing.lambda,
                         0.0);
  }
}

// Cuts that no set of one node or two makes, each above the bound of those, which the search
// for sets reaches and the filling at it certifies without the program:
// - the inner cut 3 -> 4: the set {0, 1, 2, 3} leaves only over it, demand 1 over capacity 1
//   (the node cuts give 0.05);
// - on the cycle 0 -> 1 -> 2 -> 0 of capacity 1 each goal goes two hops round, so each link
//   carries 2; goal 0 -> 2 leaves {0} and goal 2 -> 1 enters {1} over the one link 0 -> 1:
//   demand 2 over capacity 1, where every cut of one set is crossed by one goal only.
TEST(Routings, TheCutOfSetsOfNodesBindsWhereNoNodesCutDoes) {
  struct Case {
    SmallNetwork small;
    double nodeBound;  // of the cuts of one node or two
    double setBound;   // hand-computed, = the least largest utilisation
  };
  const std::vector<Case> cases{
      {{"inner cut", 8, innerCutLinks(), {goal(0, 7, 1)}}, 0.05, 1.0},
      {{"a set out and a set in", 3, {{0, 1, 1}, {1, 2, 1}, {2, 0, 1}},
        {goal(0, 2, 1), goal(1, 0, 1), goal(2, 1, 1)}}, 1.0, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.small.name);
    const BuiltNetwork built(c.small);
    const Network& network = built.network;
    const Goal* goals = built.goals();
    const std::uint32_t count = built.count();
    CutFilling filling(network, goals, built.demands);
    EXPECT_DOUBLE_EQ(filling.bound(), c.nodeBound);
    ASSERT_TRUE(filling.tighten());
    EXPECT_DOUBLE_EQ(filling.bound(), c.setBound);
    EXPECT_FALSE(filling.tighten());  // the search ends where it ended

    EXPECT_NEAR(maxConcurrentFlowByLinks(network, goals, count), 1 / c.setBound, 1e-9);
    const Routing maxFlow = routeMaxConcurrentFlow(network, goals, count);
    EXPECT_EQ(maxFlow.iterations, 0u);  // certified by the cut
    EXPECT_LE(maxFlow.gap, kLambdaGap);
    EXPECT_GE(maxFlow.lambda * c.setBound, 1 - maxFlow.gap - 1e-12);
    expectConcurrentFlow(network, goals, count, maxFlow, 1 / c.setBound, maxFlow.gap);
  }
}

// The program's first ways go through every out-link of the source: the one into 2, whose only
// way on leads back through the source, the one into the dead end 5, and the unbounded one into
// 4 (length 0) must give ways that neither loop nor break the program. Lambda is the cut
// {1 -> 3, 4 -> 3}: (10 + 6) / 8.
TEST(Routings, FirstWaysSkipOutLinksThatLeadBackToTheSource) {
  const double unbounded = std::numeric_limits<double>::infinity();
  const TestInstance instance(
      6, cells(6, {{0, 1, 10}, {1, 3, 10}, {0, 2, 5}, {2, 0, unbounded}, {0, 4, unbounded},
                   {4, 3, 6}, {0, 5, 3}}),
      10, {goal(0, 3, 8)});
  const Network network(6, instance.capacity);
  const Goal* goals = instance.goals.data();
  const Routing maxFlow = routeMaxConcurrentFlow(network, goals, 1);
  EXPECT_NEAR(maxConcurrentFlowByLinks(network, goals, 1), 2.0, 1e-9);
  expectConcurrentFlow(network, goals, 1, maxFlow, 2.0, 0.0);
  for (const PathFlow& way : maxFlow.ways[0]) {
    const std::vector<std::uint32_t> nodes = network.nodesOf(0, way.links);
    EXPECT_EQ(std::set<std::uint32_t>(nodes.begin(), nodes.end()).size(), nodes.size());
    EXPECT_EQ(nodes.back(), 3u);
  }
}

// Random cases: min_delay meets its optimality condition, and the way program's lambda is the
// link program's within its gap, with flows that fit lambda times.
TEST(Routings, RandomCasesMeetTheirConditions) {
  std::uint32_t filled = 0;  // cases whose lambda came from a node cut, not the program
  std::uint32_t solved = 0;
  // The cuts of sets certify most of these small cases; seed 27 is left to the program.
  for (unsigned seed = 1; seed <= 30; ++seed) {
    InstanceParams params;
    params.seed = seed;
    params.nodeCount = 6 + seed % 5;
    params.density = 0.3 + 0.05 * (seed % 4);
    params.goalCount = 4 + seed % 5;
    params.goalSize = seed % 2 == 0 ? 5.0 : 40.0;  // odd seeds mostly do not fit
    const TestInstance instance(params);
    if (instance.goals.empty()) continue;
    const Network network(instance.nodeCount, instance.capacity);
    const Goal* goals = instance.goals.data();
    const std::uint32_t count = instance.goalCount();
    SCOPED_TRACE(describe(params));

    const double exact = maxConcurrentFlowByLinks(network, goals, count);
    ASSERT_TRUE(std::isfinite(exact));
    // Within its certified gap of the link program's lambda, and never above it.
    const Routing maxFlow = routeMaxConcurrentFlow(network, goals, count);
    EXPECT_LE(maxFlow.gap, kLambdaGap);
    expectConcurrentFlow(network, goals, count, maxFlow, exact, maxFlow.gap);
    (maxFlow.iterations == 0 ? filled : solved) += 1;
    // The length updates: within their eps, certified by their own gap.
    const Routing approximate = approximateMaxConcurrentFlow(network, goals, count, kApproximateGap);
    EXPECT_LE(approximate.gap, kApproximateGap);
    expectConcurrentFlow(network, goals, count, approximate, exact, kApproximateGap);
    expectLeastDelay(network, goals, count, routeMinDelay(network, goals, count));
  }
  // Both ways to lambda are checked against the link program.
  EXPECT_GT(filled, 0u);
  EXPECT_GT(solved, 0u);
}

// Goals that do not fit on a 100-node network: routed at 0.99 lambda, links near capacity are
// shared by goals of one source, where the goal-by-goal steps alone stalled at a gap of 3e-3
// after their 2000 sweeps. The joint steps reach the gap and the optimality condition.
TEST(Routings, MinDelayReachesItsGapWhereGoalsShareLinksNearCapacity) {
  const TestInstance instance(InstanceParams{
      .seed = 1, .nodeCount = 100, .density = 0.1, .goalCount = 100, .goalSize = 500, .capIncrease = 0});
  const Network network(instance.nodeCount, instance.capacity);
  const Goal* goals = instance.goals.data();
  const Routing minDelay = routeMinDelay(network, goals, instance.goalCount());
  EXPECT_LT(minDelay.share, 1.0);
  EXPECT_LT(minDelay.iterations, kDelaySweeps);
  EXPECT_EQ(minDelay.note.find("relative gap"), std::string::npos) << minDelay.note;
  const std::vector<double> flow = linkFlows(network, minDelay);
  double busiest = 0;
  for (std::size_t l = 0; l < flow.size(); ++l) busiest = std::max(busiest, flow[l] / network.links()[l].capacity);
  EXPECT_GT(busiest, 0.98);
  expectLeastDelay(network, goals, instance.goalCount(), minDelay);
}

// A flow with a split, a rejoin and a cycle on the way comes apart into ways that carry exactly
// the flow from source to target.
TEST(Routings, DecompositionKeepsTheFlowAndDropsCycles) {
  // 0 -> 1 -> 3, 0 -> 2 -> 3, and a cycle 1 -> 2 -> 1 riding on it.
  const TestInstance instance(
      4, cells(4, {{0, 1, 9}, {0, 2, 9}, {1, 3, 9}, {2, 3, 9}, {1, 2, 9}, {2, 1, 9}}), 10, {});
  const Network network(4, instance.capacity);
  std::vector<double> flow(network.links().size(), 0.0);
  const auto link = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t l : network.out(from)) {
      if (network.links()[l].to == to) return l;
    }
    return kNoLink;
  };
  flow[link(0, 1)] = 3;
  flow[link(0, 2)] = 1;
  flow[link(1, 3)] = 2.5;
  flow[link(1, 2)] = 2;  // 1 -> 2 -> 1 carries 1.5 in a circle and 0.5 from 1 to 2
  flow[link(2, 1)] = 1.5;
  flow[link(2, 3)] = 1.5;
  const std::vector<PathFlow> ways = decomposeFlow(network, 0, 3, flow, 1e-12);
  double total = 0;
  for (const PathFlow& way : ways) {
    const auto nodes = network.nodesOf(0, way.links);
    EXPECT_EQ(nodes.back(), 3u);
    EXPECT_EQ(std::set<std::uint32_t>(nodes.begin(), nodes.end()).size(), nodes.size());
    total += way.flow;
  }
  EXPECT_DOUBLE_EQ(total, 4.0);
  for (double left : flow) EXPECT_NEAR(left, 0.0, 1e-12);
}

// The judge loads ways as the optimizer's summary does: the optimizer's own final ways, judged,
// give its goal function and transfer ratio bit for bit.
TEST(Judge, TheOptimizersWaysGiveItsOwnResults) {
  for (unsigned seed : {3u, 8u, 21u}) {
    InstanceParams params;
    params.seed = seed;
    params.nodeCount = 15;
    params.goalCount = 20;
    params.goalSize = seed == 8 ? 45.0 : 15.0;
    params.buffer = seed == 21 ? 5 : 50;
    const TestInstance instance(params);
    ASSERT_FALSE(instance.goals.empty());
    std::ostringstream diagnostics;
    RoutingOptimizer optimizer({instance.nodeCount, instance.goalCount(), instance.capacity,
                                instance.bufferSize, instance.goals.data()},
                               OptimizerSettings{}, diagnostics);
    optimizer.optimize();
    const Network network(instance.nodeCount, instance.capacity);
    Routing routing;
    for (const WaySet& set : optimizer.ways()) {
      std::vector<PathFlow> ways;
      for (const Way& way : set.ways) {
        PathFlow path{{}, way.share};
        for (std::size_t k = 1; k < way.nodes.size(); ++k) {
          for (std::uint32_t l : network.out(way.nodes[k - 1])) {
            if (network.links()[l].to == way.nodes[k]) path.links.push_back(l);
          }
        }
        ways.push_back(path);
      }
      routing.ways.push_back(ways);
    }
    const RoutingResult result =
        judgeRouting(inputsOf(instance), OptimizerSettings{}, network, routing, diagnostics);
    double weighted = 0;
    double sizes = 0;
    for (std::uint32_t g = 0; g < instance.goalCount(); ++g) {
      weighted += instance.goals[g].size * optimizer.transferRatio()[g];
      sizes += instance.goals[g].size;
    }
    SCOPED_TRACE(describe(params));
    EXPECT_EQ(result.goalFunction, optimizer.goalFunction());
    EXPECT_EQ(result.transferRatio, weighted / sizes);
    double largest = 0;
    for (const Link& link : network.links()) {
      largest = std::max(largest, optimizer.linkLoad()[link.from][link.to] / link.capacity);
    }
    EXPECT_EQ(result.maxUtilisation, largest);
    EXPECT_GE(result.lostShare, 0);
    EXPECT_LT(result.lostShare, 1);
  }
}

// One link 0 -> 1 of capacity 10 (1250 packets/s of 8000 bits) carrying a goal of 5 through a
// buffer of 1000: the loss is negligible, so the delay is the M/M/1 time 1 / (1250 - 625) s.
TEST(Judge, MeanDelayIsTheQueueTimeOfADeliveredPacket) {
  const TestInstance instance(2, cells(2, {{0, 1, 10}}), 1000, {goal(0, 1, 5)});
  const RoutingResult result = judged(RoutingName::hops, instance);
  EXPECT_NEAR(result.meanDelay, 1000.0 / 625.0, 1e-9);
  EXPECT_NEAR(result.maxUtilisation, 0.5, 1e-12);
  EXPECT_NEAR(result.lostShare, 0.0, 1e-12);
  EXPECT_EQ(result.transferRatio, 1.0);
  EXPECT_EQ(result.ways, 1u);
  // A buffer of one place holds only the packet in transmission, which takes 1 / mu.
  EXPECT_NEAR(finiteQueueTime(0.5, 1, 1250), 1.0 / 1250, 1e-15);
  EXPECT_NEAR(finiteQueueTime(1.0, 4, 1250), (4.0 / 2) / (1250 * (1 - 1.0 / 5)), 1e-15);
}

TEST(Judge, AnUnreachableTargetStopsTheCaseAsTheOptimizerDoes) {
  const TestInstance instance(3, cells(3, {{0, 1, 10}}), 10, {goal(0, 1, 5), goal(1, 2, 5)});
  for (RoutingName name : allRoutings()) {
    const RoutingResult result = judged(name, instance);
    EXPECT_FALSE(result.routed);
    EXPECT_EQ(result.goalFunction, 1e40);
    EXPECT_EQ(result.transferRatio, 0.0);
    EXPECT_EQ(result.ways, 0u);
  }
}

// GLPK stops on an internal check of its simplex on this case ("q != 0"), where it would call
// abort(): max_flow recovers, falls back to length updates and says so, on two threads at once
// (GLPK's environment is per thread), and each thread's solver works again afterwards.
TEST(Routings, AFailingSolverFallsBackToLengthUpdates) {
  const TestInstance failing(stressParams(26, true));
  const TestInstance cut(4, cells(4, {{0, 1, 15}, {1, 3, 100}, {0, 2, 5}, {2, 3, 100}}), 10,
                         {goal(0, 3, 40), goal(1, 3, 10)});
  const Network network(failing.nodeCount, failing.capacity);
  const Goal* goals = failing.goals.data();
  const std::uint32_t count = failing.goalCount();
  std::vector<Routing> routings(2);
  std::vector<RoutingResult> delays(2);
  std::vector<double> afterwards(2);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      routings[t] = routeMaxConcurrentFlow(network, goals, count);
      delays[t] = judged(RoutingName::minDelay, failing);
      const Network small(4, cut.capacity);
      afterwards[t] = routeMaxConcurrentFlow(small, cut.goals.data(), 2).lambda;
    });
  }
  for (std::thread& thread : threads) thread.join();

  const Routing& fallback = routings[0];
  EXPECT_NE(fallback.note.find("the linear program failed (Assertion failed: q != 0)"),
            std::string::npos)
      << fallback.note;
  EXPECT_EQ(fallback.lambdaTolerance, kApproximateGap);
  EXPECT_LE(fallback.gap, kApproximateGap);
  const double exact = maxConcurrentFlowByLinks(network, goals, count);
  ASSERT_TRUE(std::isfinite(exact));
  expectConcurrentFlow(network, goals, count, fallback, exact, kApproximateGap);
  // The same bits on either thread.
  EXPECT_EQ(routings[1].lambda, fallback.lambda);
  EXPECT_EQ(routings[1].note, fallback.note);
  for (std::uint32_t g = 0; g < count; ++g) {
    ASSERT_EQ(routings[1].ways[g].size(), fallback.ways[g].size());
    for (std::size_t w = 0; w < fallback.ways[g].size(); ++w) {
      EXPECT_EQ(routings[1].ways[g][w].links, fallback.ways[g][w].links);
      EXPECT_EQ(routings[1].ways[g][w].flow, fallback.ways[g][w].flow);
    }
  }
  for (std::size_t t = 0; t < 2; ++t) {
    EXPECT_TRUE(delays[t].routed);
    EXPECT_NEAR(afterwards[t], 0.5, 1e-9);
  }
}

}  // namespace
