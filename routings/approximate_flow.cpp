// The maximum concurrent flow within a stated share eps of the largest lambda, by multiplicative
// length updates (Garg and Koenemann 1998, with Fleischer's one shortest-way tree per source):
// goals take turns sending their demand along the shortest ways under lengths l_e, and every
// link's length grows by the factor 1 + eps f / C_e for each flow f it takes on, so that loaded
// links repel the next ways. After every phase (each goal once) two figures bracket lambda:
//   below: the flows sent so far, scaled down to fit the capacities: phases / max_e (F_e / C_e)
//          with every demand sent `phases` times, F_e the link's flow;
//   above: any lengths bound lambda* by sum_e l_e C_e / sum_g d_g dist_l(g) (the dual program).
// The phases end once below >= (1 - eps) above, so the result is certified, not a guess.
//
// Lengths only matter by their ratios: they are rescaled whenever they grow large.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "routings/routing_algorithms.h"

namespace {

// A bound on the phases, far beyond what the bracket needs on the networks of a sweep.
constexpr std::uint32_t kPhases = 20000;

class LengthUpdates {
 public:
  LengthUpdates(const Network& network, const Goal* goals, const std::vector<double>& demands,
                double eps)
      : network_(network), goals_(goals), demands_(demands), eps_(eps),
        length_(network.links().size()), flow_(network.links().size(), 0.0),
        ways_(demands.size()), search_(network) {
    const auto& links = network.links();
    for (std::size_t l = 0; l < links.size(); ++l) {
      length_[l] = std::isfinite(links[l].capacity) ? 1 / links[l].capacity : 0.0;
    }
    for (std::uint32_t g = 0; g < demands.size(); ++g) {
      if (demands[g] > 0 && goals[g].source != goals[g].target) order_.push_back(g);
    }
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return goals[a].source < goals[b].source;
    });
  }

  // One phase: every goal sends its demand, in steps of at most its way's narrowest capacity.
  void phase() {
    std::int32_t treeSource = -1;
    for (std::uint32_t g : order_) {
      const auto target = static_cast<std::uint32_t>(goals_[g].target);
      if (goals_[g].source != treeSource) {
        treeSource = goals_[g].source;
        search_.from(static_cast<std::uint32_t>(treeSource), length_, network_.nodeCount());
      }
      double left = demands_[g];
      while (left > 0) {
        const LinkPath path = search_.pathTo(target);
        double step = left;
        for (std::uint32_t link : path) step = std::min(step, network_.links()[link].capacity);
        send(g, path, step);
        left = step == left ? 0 : left - step;
        if (left > 0) search_.from(static_cast<std::uint32_t>(treeSource), length_, network_.nodeCount());
      }
    }
  }

  // The dual program's bound on lambda under the current lengths.
  double bound() {
    const auto& links = network_.links();
    double weighted = 0;
    for (std::size_t l = 0; l < links.size(); ++l) {
      if (std::isfinite(links[l].capacity)) weighted += length_[l] * links[l].capacity;
    }
    double sent = 0;
    std::int32_t treeSource = -1;
    for (std::uint32_t g : order_) {
      if (goals_[g].source != treeSource) {
        treeSource = goals_[g].source;
        search_.from(static_cast<std::uint32_t>(treeSource), length_, network_.nodeCount());
      }
      sent += demands_[g] * search_.tree().distance[static_cast<std::uint32_t>(goals_[g].target)];
    }
    return sent > 0 ? weighted / sent : std::numeric_limits<double>::infinity();
  }

  // The largest utilisation of the flows sent so far.
  double utilisation() const {
    double largest = 0;
    const auto& links = network_.links();
    for (std::size_t l = 0; l < links.size(); ++l) {
      largest = std::max(largest, flow_[l] / links[l].capacity);
    }
    return largest;
  }

  // Per goal its ways, scaled to carry its demand once (`phases` sends of it were made).
  std::vector<std::vector<PathFlow>> ways(std::uint32_t phases) const {
    std::vector<std::vector<PathFlow>> result(ways_.size());
    for (std::uint32_t g = 0; g < ways_.size(); ++g) {
      for (const auto& [path, flow] : ways_[g]) result[g].push_back({path, flow / phases});
    }
    return result;
  }

 private:
  void send(std::uint32_t g, const LinkPath& path, double amount) {
    const auto& links = network_.links();
    bool large = false;
    for (std::uint32_t link : path) {
      flow_[link] += amount;
      if (!std::isfinite(links[link].capacity)) continue;
      length_[link] *= 1 + eps_ * amount / links[link].capacity;
      large = large || length_[link] > 1e100;
    }
    ways_[g][path] += amount;
    if (large) {
      for (double& length : length_) length *= 1e-100;
    }
  }

  const Network& network_;
  const Goal* goals_;
  const std::vector<double>& demands_;
  double eps_;
  std::vector<double> length_;
  std::vector<double> flow_;
  std::vector<std::map<LinkPath, double>> ways_;
  std::vector<std::uint32_t> order_;
  ShortestPaths search_;
};

}  // namespace

Routing approximateMaxConcurrentFlow(const Network& network, const Goal* goals,
                                     std::uint32_t goalCount, double eps) {
  Routing routing = routeFewestHops(network, goals, goalCount);  // goals without demand
  std::vector<double> demands = goalDemands(goals, goalCount);
  // The phases needed grow with lambda: the demands are first scaled by what one phase of them
  // shows to fit, so that lambda of the scaled ones is at least 1 and seldom much more.
  double scale = 1;
  {
    LengthUpdates trial(network, goals, demands, eps);
    trial.phase();
    const double fits = 1 / trial.utilisation();
    if (std::isfinite(fits) && fits > 0) scale = fits;
  }
  for (double& demand : demands) demand *= scale;
  LengthUpdates updates(network, goals, demands, eps);
  double above = std::numeric_limits<double>::infinity();
  double below = 0;
  std::uint32_t phases = 0;
  while (phases < kPhases) {
    above = std::min(above, updates.bound());
    updates.phase();
    ++phases;
    below = phases / updates.utilisation();
    if (below >= (1 - eps) * above) break;
  }
  routing.iterations = phases;
  routing.lambdaTolerance = eps;
  routing.lambda = below * scale;
  routing.share = std::min(1.0, routing.lambda);
  routing.gap = std::max(0.0, 1 - below / above);
  std::vector<std::vector<PathFlow>> ways = updates.ways(phases);
  for (std::uint32_t g = 0; g < goalCount; ++g) {
    if (ways[g].empty()) continue;
    for (PathFlow& way : ways[g]) way.flow /= scale;
    routing.ways[g] = std::move(ways[g]);
  }
  std::ostringstream note;
  note << "lambda by length updates, within " << eps << " of the largest";
  if (!(below >= (1 - eps) * above)) note << " not reached (gap " << routing.gap << ")";
  routing.note = note.str();
  return routing;
}
