#include "routings/judge.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "optimizer/way_loads.h"
#include "queueing/finite_queue_time.h"
#include "routings/optimizer_adapter.h"

namespace {

// The routing's ways as the optimizer's WaySets, over the goals as admitted; a goal from a node
// to itself gets the one-node way the optimizer traces for it.
std::vector<WaySet> waySetsOf(const Network& network, const std::vector<Goal>& admitted,
                              const Routing& routing) {
  std::vector<WaySet> ways(admitted.size());
  for (std::uint32_t g = 0; g < admitted.size(); ++g) {
    const auto source = static_cast<std::uint32_t>(admitted[g].source);
    if (admitted[g].target == admitted[g].source) {
      ways[g].addWay(Way{{source}, 1.0});
      continue;
    }
    for (const PathFlow& path : routing.ways[g]) {
      if (path.flow > 0) ways[g].addWay(Way{network.nodesOf(source, path.links), path.flow});
    }
  }
  return ways;
}

// The size-weighted admitted share (the routing's share times the loading's admission of each
// goal, over the goals' whole sizes) and the number of ways the loading kept.
void readAdmission(const OptimizerInputs& inputs, double share, const JudgedLoading& loading,
                   RoutingResult& result) {
  double weighted = 0;
  double sizes = 0;
  for (std::uint32_t g = 0; g < inputs.goalCount; ++g) {
    weighted += inputs.goals[g].size * share * loading.transferRatio[g];
    sizes += inputs.goals[g].size;
    result.ways += static_cast<std::uint32_t>(loading.ways[g].ways.size());
  }
  result.transferRatio = weighted / sizes;
}

// The loading's ways as links, in its order, each with what it plans to deliver: its goal's
// admitted size spread over the goal's ways by their shares. Ways without a link carry nothing.
std::vector<PlannedWay> plannedWays(const OptimizerInputs& inputs, const Network& network,
                                    const std::vector<Goal>& admitted,
                                    const JudgedLoading& loading) {
  const auto& links = network.links();
  std::vector<std::int64_t> linkOf(static_cast<std::size_t>(inputs.nodeCount) * inputs.nodeCount,
                                   -1);
  for (std::size_t l = 0; l < links.size(); ++l) {
    linkOf[static_cast<std::size_t>(links[l].from) * inputs.nodeCount + links[l].to] =
        static_cast<std::int64_t>(l);
  }
  std::vector<PlannedWay> planned;
  for (std::uint32_t g = 0; g < inputs.goalCount; ++g) {
    double shareSum = 0;
    for (const Way& way : loading.ways[g].ways) shareSum += way.share;
    for (const Way& way : loading.ways[g].ways) {
      if (way.share == 0 || way.nodes.size() < 2) continue;
      PlannedWay copy;
      copy.planned = loading.transferRatio[g] * admitted[g].size * way.share / shareSum;
      for (std::size_t k = 1; k < way.nodes.size(); ++k) {
        copy.links.push_back(static_cast<std::uint32_t>(
            linkOf[static_cast<std::size_t>(way.nodes[k - 1]) * inputs.nodeCount +
                   way.nodes[k]]));
      }
      planned.push_back(std::move(copy));
    }
  }
  return planned;
}

// Per link, the mean time a packet spends in its queue at the final loading's load.
std::vector<double> queueDelays(const Network& network, const JudgedLoading& loading,
                                double packetBits) {
  const auto& links = network.links();
  std::vector<double> queueDelay(links.size());
  const double packetsPerUnit = 1e6 / packetBits;
  for (std::size_t l = 0; l < links.size(); ++l) {
    queueDelay[l] = finiteQueueTime(loading.linkLoad[l] / links[l].capacity,
                                    static_cast<double>(loading.bufferSize[l]),
                                    links[l].capacity * packetsPerUnit);
  }
  return queueDelay;
}

// The lost share of what the sources send and the mean delay of a delivered packet. A way's
// sources send its planned amount grossed up by the compensated losses of its hops; the final
// losses decide what of it arrives.
void readDelivery(const std::vector<PlannedWay>& planned, const std::vector<double>& compensated,
                  const std::vector<double>& finalLosses, const std::vector<double>& queueDelay,
                  RoutingResult& result) {
  double offered = 0;
  double delivered = 0;
  double delayed = 0;
  for (const PlannedWay& way : planned) {
    double sent = way.planned;
    for (std::size_t k = way.links.size(); k-- > 0;) sent = sent / (1 - compensated[way.links[k]]);
    double surviving = 1;
    double delay = 0;
    for (std::uint32_t link : way.links) {
      surviving *= 1 - finalLosses[link];
      delay += queueDelay[link];
    }
    offered += sent;
    delivered += sent * surviving;
    delayed += sent * surviving * delay;
  }
  result.lostShare = offered > 0 ? 1 - delivered / offered : 0;
  result.meanDelay = delivered > 0 ? 1000 * delayed / delivered : 0;
}

}  // namespace

RoutingResult judgeRouting(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                           const Network& network, const Routing& routing,
                           std::ostream& diagnostics) {
  return judgeRoutingLoading(inputs, settings, network, routing, diagnostics).result;
}

JudgedRouting judgeRoutingLoading(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                                  const Network& network, const Routing& routing,
                                  std::ostream& diagnostics) {
  JudgedRouting judged;
  RoutingResult& result = judged.result;
  result.routed = true;
  result.routedShare = routing.share;
  result.lambda = routing.lambda;
  result.gap = routing.gap;
  result.iterations = routing.iterations;

  // The routing admits its share of every goal; the judge's admission starts from there.
  std::vector<Goal>& admitted = judged.goals;
  admitted.assign(inputs.goals, inputs.goals + inputs.goalCount);
  for (Goal& goal : admitted) goal.size *= routing.share;
  judged.loading = judgeLoading(inputs, admitted.data(), settings,
                                waySetsOf(network, admitted, routing), diagnostics);
  const JudgedLoading& loading = judged.loading;
  result.goalFunction = loading.goalFunction;
  readAdmission(inputs, routing.share, loading, result);
  const auto& links = network.links();
  for (std::size_t l = 0; l < links.size(); ++l) {
    result.maxUtilisation = std::max(result.maxUtilisation, loading.linkLoad[l] / links[l].capacity);
  }

  const std::vector<PlannedWay> planned = plannedWays(inputs, network, admitted, loading);
  const std::vector<double> compensated =
      compensatedLosses(planned, loading.linkLoad, loading.classLoss);
  readDelivery(planned, compensated, loading.classLoss,
               queueDelays(network, loading, settings.packetBits), result);
  return judged;
}
