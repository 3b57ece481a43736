/*
 * Runs one baseline routing from the inputs to its judged figures. `routeAndLoad` builds the
 * network, checks that the goals can be reached, computes the routing and hands it to the judge;
 * `routeAndJudge` wraps it for callers that need the figures alone.
 */
#include "routings/routings.h"

#include <chrono>
#include <utility>

#include "routings/judge.h"
#include "routings/network.h"
#include "routings/routing_algorithms.h"

namespace {

Routing compute(RoutingName name, const Network& network, const Goal* goals,
                std::uint32_t goalCount) {
  switch (name) {
    case RoutingName::hops: return routeFewestHops(network, goals, goalCount);
    case RoutingName::ecmp: return routeEqualCost(network, goals, goalCount);
    case RoutingName::minDelay: return routeMinDelay(network, goals, goalCount);
    case RoutingName::maxFlow: return routeMaxConcurrentFlow(network, goals, goalCount);
  }
  return {};
}

}  // namespace

RoutingResult routeAndJudge(RoutingName name, const OptimizerInputs& inputs,
                            const OptimizerSettings& settings, std::ostream& diagnostics) {
  JudgedRouting judged = routeAndLoad(name, inputs, settings, diagnostics);
  // Only the figures are returned, so the loading's per-link vectors can serve this thread's next
  // loading. `result` is a separate member and is unaffected by the move.
  recycleLoading(std::move(judged.loading));
  return std::move(judged.result);
}

JudgedRouting routeAndLoad(RoutingName name, const OptimizerInputs& inputs,
                           const OptimizerSettings& settings, std::ostream& diagnostics) {
  JudgedRouting unrouted;
  unrouted.result.routing = name;
  if (inputs.nodeCount == 0 || inputs.goalCount == 0) {
    unrouted.result.note = "no goals to route";
    return unrouted;
  }
  // The time covers building the network and the reachability check as well as the routing itself;
  // it is taken before the judge starts.
  const auto start = std::chrono::steady_clock::now();
  const Network network(inputs.nodeCount, inputs.capacity);
  // As the optimizer stops on a goal without a way: nothing is routed or loaded. Where every
  // node reaches every other, so does every goal's source its target.
  const bool everyNodeReached = stronglyConnected(network);
  // One unreachable goal refuses the whole case, and the returned result then holds its defaults
  // apart from the name and note. The condition skips the loop entirely when the network is
  // strongly connected.
  for (std::uint32_t g = 0; g < inputs.goalCount && !everyNodeReached; ++g) {
    const Goal& goal = inputs.goals[g];
    if (!reachableFrom(network, static_cast<std::uint32_t>(goal.source),
                       static_cast<std::uint32_t>(goal.target))) {
      unrouted.result.note = "a goal's target cannot be reached";
      return unrouted;
    }
  }
  const Routing routing = compute(name, network, inputs.goals, inputs.goalCount);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;

  JudgedRouting judged = judgeRoutingLoading(inputs, settings, network, routing, diagnostics);
  // The judge is not given the name or the time, so they are filled in afterwards; the note is
  // overwritten with the routing's own, even when that is empty.
  judged.result.routing = name;
  judged.result.milliseconds = took.count();
  judged.result.note = routing.note;
  return judged;
}
