#include "routings/cut_filling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// A link's length is 1 plus this share of its room over the room it has left: of equal hops
// the emptier way, and a nearly full link only where no other way is short.
constexpr double kFillWeight = 0.1;
// A link or a goal within this share of its room or demand is full or whole: the rest is the
// rounding of the earlier subtractions.
constexpr double kFull = 1e-12;

bool carries(const Goal& goal, double demand) { return demand > 0 && goal.source != goal.target; }

// Per node, the demand out of it and into it, and its out- and in-links' capacity.
struct NodeCuts {
  std::vector<double> out, in, outCapacity, inCapacity;

  NodeCuts(const Network& network, const Goal* goals, const std::vector<double>& demands)
      : out(network.nodeCount(), 0.0), in(out), outCapacity(out), inCapacity(out) {
    for (std::uint32_t g = 0; g < demands.size(); ++g) {
      if (!carries(goals[g], demands[g])) continue;
      out[static_cast<std::uint32_t>(goals[g].source)] += demands[g];
      in[static_cast<std::uint32_t>(goals[g].target)] += demands[g];
    }
    for (const Link& link : network.links()) {
      outCapacity[link.from] += link.capacity;
      inCapacity[link.to] += link.capacity;
    }
  }

  static double load(double demand, double capacity) {
    return std::isfinite(capacity) && capacity > 0 ? demand / capacity : 0.0;
  }
  double outLoad(std::uint32_t node) const { return load(out[node], outCapacity[node]); }
  double inLoad(std::uint32_t node) const { return load(in[node], inCapacity[node]); }
};

// The goals with demand, those at the most loaded cut first (stable: equal ones by number).
std::vector<std::uint32_t> fillingOrder(const Network& network, const Goal* goals,
                                        const std::vector<double>& demands) {
  const NodeCuts cuts(network, goals, demands);
  std::vector<std::pair<double, std::uint32_t>> keyed;
  for (std::uint32_t g = 0; g < demands.size(); ++g) {
    if (!carries(goals[g], demands[g])) continue;
    const double load = std::max(cuts.outLoad(static_cast<std::uint32_t>(goals[g].source)),
                                 cuts.inLoad(static_cast<std::uint32_t>(goals[g].target)));
    keyed.push_back({-load, g});
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::uint32_t> order;
  for (const auto& [key, g] : keyed) order.push_back(g);
  return order;
}

}  // namespace

double nodeCutUtilisation(const Network& network, const Goal* goals,
                          const std::vector<double>& demands) {
  const NodeCuts cuts(network, goals, demands);
  double bound = 0;
  for (std::uint32_t node = 0; node < network.nodeCount(); ++node) {
    bound = std::max({bound, cuts.outLoad(node), cuts.inLoad(node)});
  }
  return bound;
}

bool fillWithinUtilisation(const Network& network, const Goal* goals,
                           const std::vector<double>& demands, double utilisation,
                           std::vector<std::vector<PathFlow>>& ways) {
  const auto& links = network.links();
  std::vector<double> room(links.size());
  std::vector<double> length(links.size());
  for (std::size_t l = 0; l < links.size(); ++l) {
    room[l] = links[l].capacity * utilisation;
    length[l] = std::isfinite(room[l]) ? 1 + kFillWeight : 0.0;
  }
  ways.assign(demands.size(), {});
  ShortestPaths search(network);
  for (std::uint32_t g : fillingOrder(network, goals, demands)) {
    const auto source = static_cast<std::uint32_t>(goals[g].source);
    const auto target = static_cast<std::uint32_t>(goals[g].target);
    double left = demands[g];
    while (left > kFull * demands[g]) {
      // A full link is infinitely long: no way takes it.
      if (!std::isfinite(search.from(source, length, target).distance[target])) return false;
      LinkPath path = search.pathTo(target);
      double flow = left;
      for (std::uint32_t link : path) flow = std::min(flow, room[link]);
      for (std::uint32_t link : path) {
        if (!std::isfinite(room[link])) continue;
        const double full = links[link].capacity * utilisation;
        room[link] -= flow;
        length[link] = room[link] <= kFull * full ? std::numeric_limits<double>::infinity()
                                                  : 1 + kFillWeight * full / room[link];
      }
      ways[g].push_back({std::move(path), flow});
      left -= flow;
    }
  }
  return true;
}
