#include "routings/judge.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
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

// What the judge reads the figures with, kept for the thread's next judged routing (a worker
// judges one case after another), so that it reuses the storage instead of allocating it anew.
struct JudgeScratch {
  std::vector<PlannedWay> planned;  // the ways' link lists keep their storage too
  std::vector<double> compensated;
  CompensationBuffers compensation;
};

thread_local JudgeScratch judgeScratch;

// The loading's ways as links, in its order, each with what it plans to deliver: its goal's
// admitted size spread over the goal's ways by their shares. Ways without a link carry nothing.
// A way may cross a hop between two nodes that no link joins (the optimizer's ways can): the
// loading loads it as any hop, and a loaded one loses everything and is overloaded, so the
// admission lowers the goal until the way carries nothing, and then it sends and delivers
// nothing. `unlinkedLoad` tells of such a way that still plans traffic.
void plannedWays(const OptimizerInputs& inputs, const Network& network,
                 const std::vector<Goal>& admitted, const JudgedLoading& loading,
                 std::vector<PlannedWay>& planned, bool& unlinkedLoad) {
  std::size_t count = 0;
  unlinkedLoad = false;
  for (std::uint32_t g = 0; g < inputs.goalCount; ++g) {
    double shareSum = 0;
    for (const Way& way : loading.ways[g].ways) shareSum += way.share;
    for (const Way& way : loading.ways[g].ways) {
      if (way.share == 0 || way.nodes.size() < 2) continue;
      if (count == planned.size()) planned.emplace_back();
      PlannedWay& copy = planned[count];
      copy.planned = loading.transferRatio[g] * admitted[g].size * way.share / shareSum;
      copy.links.clear();
      bool linked = true;
      for (std::size_t k = 1; k < way.nodes.size(); ++k) {
        copy.links.push_back(network.linkBetween(way.nodes[k - 1], way.nodes[k]));
        linked = linked && copy.links.back() != kNoLink;
      }
      if (!linked) {
        unlinkedLoad = unlinkedLoad || copy.planned > 0;
        continue;
      }
      ++count;
    }
  }
  planned.resize(count);
}

// The mean time a packet spends in the queue of `link` at the final loading's load.
double queueDelay(const Network& network, const JudgedLoading& loading, double packetsPerUnit,
                  std::uint32_t link) {
  const double capacity = network.links()[link].capacity;
  return finiteQueueTime(loading.linkLoad[link] / capacity,
                         static_cast<double>(loading.bufferSize[link]),
                         capacity * packetsPerUnit);
}

// The lost share of what the sources send and the mean delay of a delivered packet. A way's
// sources send its planned amount grossed up by the compensated losses of its hops; the final
// losses decide what of it arrives. Only the queues of the ways' links are read.
void readDelivery(const std::vector<PlannedWay>& planned, const std::vector<double>& compensated,
                  const Network& network, const JudgedLoading& loading, double packetBits,
                  RoutingResult& result) {
  const std::vector<double>& finalLosses = loading.classLoss;
  const double packetsPerUnit = 1e6 / packetBits;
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
      delay += queueDelay(network, loading, packetsPerUnit, link);
    }
    offered += sent;
    delivered += sent * surviving;
    delayed += sent * surviving * delay;
  }
  result.lostShare = offered > 0 ? 1 - delivered / offered : 0;
  result.meanDelay = delivered > 0 ? 1000 * delayed / delivered : 0;
}

// Loads `ways` over the goals `judged.goals` and reads the result's figures off the loading.
void loadAndRead(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                 const Network& network, double share, std::vector<WaySet> ways,
                 std::ostream& diagnostics, JudgedRouting& judged) {
  RoutingResult& result = judged.result;
  const std::vector<Goal>& admitted = judged.goals;
  judged.loading =
      judgeLoading(inputs, network, admitted.data(), settings, std::move(ways), diagnostics);
  const JudgedLoading& loading = judged.loading;
  result.goalFunction = loading.goalFunction;
  readAdmission(inputs, share, loading, result);
  const auto& links = network.links();
  for (std::size_t l = 0; l < links.size(); ++l) {
    result.maxUtilisation = std::max(result.maxUtilisation, loading.linkLoad[l] / links[l].capacity);
  }

  JudgeScratch& scratch = judgeScratch;
  bool unlinkedLoad = false;
  plannedWays(inputs, network, admitted, loading, scratch.planned, unlinkedLoad);
  if (unlinkedLoad) {
    result.lostShare = result.meanDelay = std::numeric_limits<double>::quiet_NaN();
    result.note = "a way carries traffic over a hop that no link joins";
    return;
  }
  scratch.compensated.assign(loading.classLoss.begin(), loading.classLoss.end());
  compensateLosses(scratch.planned, loading.linkLoad, scratch.compensated, scratch.compensation);
  readDelivery(scratch.planned, scratch.compensated, network, loading, settings.packetBits,
               result);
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
  result.lambdaTolerance = routing.lambdaTolerance;
  result.iterations = routing.iterations;

  // The routing admits its share of every goal; the judge's admission starts from there.
  judged.goals.assign(inputs.goals, inputs.goals + inputs.goalCount);
  for (Goal& goal : judged.goals) goal.size *= routing.share;
  std::vector<WaySet> ways = waySetsOf(network, judged.goals, routing);
  loadAndRead(inputs, settings, network, routing.share, std::move(ways), diagnostics, judged);
  return judged;
}

RoutingResult judgeWays(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                        const Network& network, std::vector<WaySet> ways,
                        std::ostream& diagnostics) {
  JudgedRouting judged;
  judged.result.routed = true;
  judged.result.routedShare = 1;
  judged.goals.assign(inputs.goals, inputs.goals + inputs.goalCount);
  loadAndRead(inputs, settings, network, 1.0, std::move(ways), diagnostics, judged);
  return judged.result;
}
