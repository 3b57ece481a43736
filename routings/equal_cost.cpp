#include "routings/path_decomposition.h"
#include "routings/routing_algorithms.h"

#include <algorithm>
#include <cmath>
#include <numeric>

Routing routeEqualCost(const Network& network, const Goal* goals, std::uint32_t goalCount) {
  Routing routing;
  routing.ways.resize(goalCount);
  const auto& links = network.links();
  double reference = 0;
  for (const Link& link : links) {
    if (std::isfinite(link.capacity)) reference = std::max(reference, link.capacity);
  }
  std::vector<double> weights(links.size());
  double lightest = 1;
  for (std::size_t l = 0; l < links.size(); ++l) {
    weights[l] = reference / links[l].capacity;
    if (weights[l] > 0) lightest = std::min(lightest, weights[l]);
  }
  // A link of infinite capacity weighs nothing; it must still shorten a way, or a node could
  // split towards a neighbour no closer to the target.
  for (double& weight : weights) {
    if (!(weight > 0)) weight = lightest * 1e-6;
  }

  const std::vector<double> demands = goalDemands(goals, goalCount);
  ShortestPaths search(network);
  std::vector<double> flow(links.size(), 0.0);
  std::vector<double> carried(network.nodeCount(), 0.0);
  std::vector<std::uint32_t> order(network.nodeCount());
  std::vector<std::uint32_t> nextHops;
  for (std::uint32_t g = 0; g < goalCount; ++g) {
    const auto source = static_cast<std::uint32_t>(goals[g].source);
    const auto target = static_cast<std::uint32_t>(goals[g].target);
    if (source == target) continue;
    const ShortestTree& tree = search.to(target, weights);
    const std::vector<double>& distance = tree.distance;
    if (!std::isfinite(distance[source])) continue;
    // Farthest from the target first: every equal-cost next hop is strictly closer, so a node's
    // inflow is complete before it is split.
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return distance[a] > distance[b] || (distance[a] == distance[b] && a < b);
    });
    std::fill(flow.begin(), flow.end(), 0.0);
    std::fill(carried.begin(), carried.end(), 0.0);
    carried[source] = 1.0;
    for (std::uint32_t node : order) {
      if (carried[node] == 0 || node == target) continue;
      nextHops.clear();
      for (std::uint32_t link : network.out(node)) {
        const double beyond = distance[links[link].to];
        if (beyond < distance[node] &&
            weights[link] + beyond <= distance[node] + kEqualCost * distance[node]) {
          nextHops.push_back(link);
        }
      }
      if (nextHops.empty()) nextHops.push_back(tree.viaLink[node]);  // the first link of its shortest way
      const double part = carried[node] / static_cast<double>(nextHops.size());
      for (std::uint32_t link : nextHops) {
        flow[link] += part;
        carried[links[link].to] += part;
      }
    }
    std::vector<PathFlow> ways = decomposeFlow(network, source, target, flow, 1e-12);
    for (PathFlow& way : ways) way.flow *= demands[g];
    routing.ways[g] = std::move(ways);
  }
  return routing;
}
