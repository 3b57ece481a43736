#include "routings/path_decomposition.h"
#include "routings/routing_algorithms.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Link weights reference / capacity, reference the largest finite capacity.
std::vector<double> linkWeights(const std::vector<Link>& links) {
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
  return weights;
}

// One unit of a goal spread from its source over the equal-cost next hops of every node it
// reaches; the buffers are kept from goal to goal.
class EvenSplit {
 public:
  EvenSplit(const Network& network, const std::vector<double>& weights)
      : network_(network), weights_(weights), flow_(network.links().size(), 0.0),
        carried_(network.nodeCount(), 0.0) {}

  // The unit's flow on every link, `tree` holding the distance to `target` of every node up to
  // `source` in its settled order; the caller may take it apart, as the next goal starts it
  // afresh.
  std::vector<double>& spread(std::uint32_t source, std::uint32_t target,
                              const ShortestTree& tree) {
    const auto& links = network_.links();
    // Farthest from the target first: every equal-cost next hop is strictly closer, so a node's
    // inflow is complete before it is split. Nodes settled after the source are no closer than
    // it and carry nothing.
    std::fill(flow_.begin(), flow_.end(), 0.0);
    std::fill(carried_.begin(), carried_.end(), 0.0);
    carried_[source] = 1.0;
    for (auto it = tree.settled.rbegin(); it != tree.settled.rend(); ++it) {
      const std::uint32_t node = *it;
      if (carried_[node] == 0 || node == target) continue;
      const std::vector<std::uint32_t>& hops = nextHops(node, tree);
      const double part = carried_[node] / static_cast<double>(hops.size());
      for (std::uint32_t link : hops) {
        flow_[link] += part;
        carried_[links[link].to] += part;
      }
    }
    return flow_;
  }

 private:
  // The links out of `node` to a closer node whose ways are within kEqualCost of its shortest,
  // or, if none is, the first link of its shortest way.
  const std::vector<std::uint32_t>& nextHops(std::uint32_t node, const ShortestTree& tree) {
    const auto& links = network_.links();
    const std::vector<double>& distance = tree.distance;
    nextHops_.clear();
    for (std::uint32_t link : network_.out(node)) {
      const double beyond = distance[links[link].to];
      if (beyond < distance[node] &&
          weights_[link] + beyond <= distance[node] + kEqualCost * distance[node]) {
        nextHops_.push_back(link);
      }
    }
    if (nextHops_.empty()) nextHops_.push_back(tree.viaLink[node]);
    return nextHops_;
  }

  const Network& network_;
  const std::vector<double>& weights_;
  std::vector<double> flow_;
  std::vector<double> carried_;
  std::vector<std::uint32_t> nextHops_;
};

}  // namespace

Routing routeEqualCost(const Network& network, const Goal* goals, std::uint32_t goalCount) {
  Routing routing;
  routing.ways.resize(goalCount);
  const std::vector<double> weights = linkWeights(network.links());
  const std::vector<double> demands = goalDemands(goals, goalCount);
  ShortestPaths search(network);
  EvenSplit split(network, weights);
  for (std::uint32_t g = 0; g < goalCount; ++g) {
    const auto source = static_cast<std::uint32_t>(goals[g].source);
    const auto target = static_cast<std::uint32_t>(goals[g].target);
    if (source == target) continue;
    // Every node of a shortest way from the source is closer to the target: the search may stop
    // at the source.
    const ShortestTree& tree = search.to(target, weights, source);
    if (!std::isfinite(tree.distance[source])) continue;
    std::vector<PathFlow> ways =
        decomposeFlow(network, source, target, split.spread(source, target, tree), 1e-12);
    for (PathFlow& way : ways) way.flow *= demands[g];
    routing.ways[g] = std::move(ways);
  }
  return routing;
}
