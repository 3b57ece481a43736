#pragma once
// The routings themselves: each one's ways and flows per goal, before they are judged.
//
// Demands: a goal's demand is its size where that is a finite number above 0, and 0 otherwise
// (such a goal still gets its fewest-hop way, which its zero size leaves unloaded). A goal from a
// node to itself needs no link and gets no way.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "instance/goals.h"
#include "routings/network.h"

// A routing of every goal of a case.
struct Routing {
  // Per goal: its ways, each with the flow it carries (max_flow: at the goal's whole demand,
  // every link at most at utilisation 1 / lambda).
  std::vector<std::vector<PathFlow>> ways;
  double share = 1;  // the common share of every goal's size that is routed (1: all of it)
  // max_flow and the min_delay of goals that do not fit: the maximum concurrent flow lambda
  // (how many times every goal's demand fits at once); NaN where it was not computed.
  double lambda = std::numeric_limits<double>::quiet_NaN();
  // min_delay: the largest relative gap of a goal reached; max_flow: 1 - (its lower bound on the
  // largest utilisation over the utilisation it reached), a bound on lambda's shortfall from the
  // largest lambda; NaN for the other routings.
  double gap = std::numeric_limits<double>::quiet_NaN();
  // max_flow: what its method promises, lambda >= (1 - lambdaTolerance) lambda* (kLambdaGap by
  // the program, kApproximateGap by length updates); NaN for the other routings.
  double lambdaTolerance = std::numeric_limits<double>::quiet_NaN();
  std::uint32_t iterations = 0;  // min_delay's sweeps, max_flow's linear programs or phases
  std::string note;              // what a reader of the results should know, or empty
};

std::vector<double> goalDemands(const Goal* goals, std::uint32_t goalCount);

// Fewest hops; of the fewest-hop ways, the one whose node list is the smallest read from the
// source (at every node the lowest-numbered next node that keeps the way shortest).
Routing routeFewestHops(const Network& network, const Goal* goals, std::uint32_t goalCount);

// ecmp's link weights, reference / capacity with the largest finite capacity as the reference;
// a link of infinite capacity weighs a millionth of the lightest other.
std::vector<double> linkWeights(const std::vector<Link>& links);

// Shortest ways under link weights reference / capacity, reference the largest capacity of the
// network (so the widest link weighs 1; the reference rescales every distance alike and changes
// no way). Next hops whose ways are longer than the shortest by at most kEqualCost of it count as
// equal; every node splits what it carries evenly over its equal-cost next hops.
inline constexpr double kEqualCost = 1e-12;
Routing routeEqualCost(const Network& network, const Goal* goals, std::uint32_t goalCount);

// The maximum concurrent flow by a linear program over ways (GLPK's simplex, new ways priced in by
// shortest ways under the links' dual prices), stopped once a lower bound from those prices shows
// lambda to be within kLambdaGap of the largest: lambda >= (1 - kLambdaGap) lambda*. Where no
// way is left to price in first, lambda is exact (gap 0). The routed share is min(1, lambda).
// Should GLPK fail (it may stop on an internal check of its own), lambda comes from length
// updates within kApproximateGap instead, which `note` says with GLPK's message.
inline constexpr double kLambdaGap = 1e-2;
inline constexpr double kApproximateGap = 5e-2;
Routing routeMaxConcurrentFlow(const Network& network, const Goal* goals,
                               std::uint32_t goalCount);

// The maximum concurrent flow within `eps` of the largest, lambda >= (1 - eps) lambda*, by
// multiplicative length updates (approximate_flow.cpp); gap is the share it certified.
Routing approximateMaxConcurrentFlow(const Network& network, const Goal* goals,
                                     std::uint32_t goalCount, double eps);

// The same linear program written over every goal's flow on every link, solved in one piece; a
// check of the way program on small cases (it has goals x links variables). Returns lambda.
double maxConcurrentFlowByLinks(const Network& network, const Goal* goals,
                                std::uint32_t goalCount);

// Least total mean delay sum f / (C - f) by flow deviation, until every goal's relative gap is at
// most kDelayGap (min_delay.cpp), at most kDelaySweeps sweeps over the goals; where the sweeps
// stall, joint steps over all goals' ways between them (delay_barrier.h).
inline constexpr double kDelayGap = 1e-6;
inline constexpr std::uint32_t kDelaySweeps = 2000;
Routing routeMinDelay(const Network& network, const Goal* goals, std::uint32_t goalCount);
