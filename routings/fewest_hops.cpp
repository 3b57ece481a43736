#include "routings/routing_algorithms.h"

#include <cmath>
#include <limits>

std::vector<double> goalDemands(const Goal* goals, std::uint32_t goalCount) {
  std::vector<double> demands(goalCount, 0.0);
  for (std::uint32_t g = 0; g < goalCount; ++g) {
    const double size = goals[g].size;
    if (std::isfinite(size) && size > 0) demands[g] = size;
  }
  return demands;
}

namespace {

constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();

// Hops to `target` from every node nearer to it than `source`, and from `source` (kUnreached
// for the others). The search stops once it reaches the source: every node of a fewest-hop way
// from there is nearer, and its hops are final by then.
void hopsTo(const Network& network, std::uint32_t source, std::uint32_t target,
            std::vector<std::uint32_t>& hops, std::vector<std::uint32_t>& queue) {
  hops.assign(network.nodeCount(), kUnreached);
  queue.assign(1, target);
  hops[target] = 0;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t node = queue[head];
    for (std::uint32_t link : network.in(node)) {
      const std::uint32_t previous = network.links()[link].from;
      if (hops[previous] != kUnreached) continue;
      hops[previous] = hops[node] + 1;
      if (previous == source) return;
      queue.push_back(previous);
    }
  }
}

}  // namespace

Routing routeFewestHops(const Network& network, const Goal* goals, std::uint32_t goalCount) {
  Routing routing;
  routing.ways.resize(goalCount);
  const std::vector<double> demands = goalDemands(goals, goalCount);
  std::vector<std::uint32_t> hops;
  std::vector<std::uint32_t> queue;
  for (std::uint32_t g = 0; g < goalCount; ++g) {
    const auto source = static_cast<std::uint32_t>(goals[g].source);
    const auto target = static_cast<std::uint32_t>(goals[g].target);
    if (source == target) continue;
    hopsTo(network, source, target, hops, queue);
    if (hops[source] == kUnreached) continue;
    PathFlow way;
    way.flow = demands[g];
    for (std::uint32_t node = source; node != target;) {
      // Out-links are in increasing order of their far node: the first that gets closer wins.
      for (std::uint32_t link : network.out(node)) {
        const std::uint32_t next = network.links()[link].to;
        if (hops[next] + 1 == hops[node]) {
          way.links.push_back(link);
          node = next;
          break;
        }
      }
    }
    routing.ways[g].push_back(std::move(way));
  }
  return routing;
}
