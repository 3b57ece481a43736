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
// How often a filling starts again with the goal that found no room first: on random cases of
// 30 to 100 nodes this fills some 10 % more of them (the rest go to the program).
constexpr int kRestarts = 3;

bool carries(const Goal& goal, double demand) { return demand > 0 && goal.source != goal.target; }

// The capacity of a node's out-links (or in-links) but the one to (from) a given node, as the
// sum of those before it and those after it in the list: no difference of large sums can make
// a cut seem narrower than it is.
class LinksBut {
 public:
  LinksBut(const Network& network, bool out) : network_(network), out_(out) {
    const auto& links = network.links();
    for (std::uint32_t node = 0; node < network.nodeCount(); ++node) {
      const auto& list = out ? network.out(node) : network.in(node);
      std::vector<double> before{0.0};
      for (std::uint32_t link : list) before.push_back(before.back() + links[link].capacity);
      std::vector<double> after(list.size() + 1, 0.0);
      for (std::size_t i = list.size(); i-- > 0;) {
        after[i] = after[i + 1] + links[list[i]].capacity;
      }
      before_.push_back(std::move(before));
      after_.push_back(std::move(after));
    }
  }

  double of(std::uint32_t node, std::uint32_t other) const {
    const auto& list = out_ ? network_.out(node) : network_.in(node);
    const std::uint32_t link =
        out_ ? network_.linkBetween(node, other) : network_.linkBetween(other, node);
    if (link == kNoLink) return after_[node][0];
    // Both lists are in increasing order of link number.
    const auto at = static_cast<std::size_t>(std::lower_bound(list.begin(), list.end(), link) -
                                             list.begin());
    return before_[node][at] + after_[node][at + 1];
  }

 private:
  const Network& network_;
  bool out_;
  std::vector<std::vector<double>> before_;
  std::vector<std::vector<double>> after_;
};

// The load of every cut of one node or two: the demand out of the set over the capacity of the
// links out of it, and likewise into it. A cut with a link of infinite capacity has load 0.
class Cuts {
 public:
  Cuts(const Network& network, const Goal* goals, const std::vector<double>& demands)
      : n_(network.nodeCount()), outLoad_(n_ * n_, 0.0), inLoad_(n_ * n_, 0.0) {
    std::vector<double> between(n_ * n_, 0.0);  // the demand from one node to another
    std::vector<double> out(n_, 0.0), in(n_, 0.0);
    for (std::uint32_t g = 0; g < demands.size(); ++g) {
      if (!carries(goals[g], demands[g])) continue;
      const auto source = static_cast<std::uint32_t>(goals[g].source);
      const auto target = static_cast<std::uint32_t>(goals[g].target);
      between[cell(source, target)] += demands[g];
      out[source] += demands[g];
      in[target] += demands[g];
    }
    const LinksBut outBut(network, true), inBut(network, false);
    for (std::uint32_t a = 0; a < n_; ++a) {
      outLoad_[cell(a, a)] = load(out[a], outBut.of(a, a));
      inLoad_[cell(a, a)] = load(in[a], inBut.of(a, a));
      for (std::uint32_t b = a + 1; b < n_; ++b) {
        const double inside = between[cell(a, b)] + between[cell(b, a)];
        outLoad_[cell(a, b)] = outLoad_[cell(b, a)] =
            load(out[a] + out[b] - inside, outBut.of(a, b) + outBut.of(b, a));
        inLoad_[cell(a, b)] = inLoad_[cell(b, a)] =
            load(in[a] + in[b] - inside, inBut.of(a, b) + inBut.of(b, a));
      }
    }
  }

  // The most loaded cut: every routing loads some link of it at least this much.
  double bound() const {
    return std::max(*std::max_element(outLoad_.begin(), outLoad_.end()),
                    *std::max_element(inLoad_.begin(), inLoad_.end()));
  }

  // The most loaded cut that a goal from `source` to `target` crosses.
  double crossedBy(std::uint32_t source, std::uint32_t target) const {
    double most = 0;
    for (std::uint32_t x = 0; x < n_; ++x) {
      if (x != target) most = std::max(most, outLoad_[cell(source, x)]);
      if (x != source) most = std::max(most, inLoad_[cell(target, x)]);
    }
    return most;
  }

 private:
  std::size_t cell(std::uint32_t a, std::uint32_t b) const {
    return static_cast<std::size_t>(a) * n_ + b;
  }

  static double load(double demand, double capacity) {
    return std::isfinite(capacity) && capacity > 0 ? std::max(0.0, demand) / capacity : 0.0;
  }

  std::uint32_t n_;
  std::vector<double> outLoad_;
  std::vector<double> inLoad_;
};

// The goals with demand, those across the most loaded cut first (stable: equal ones by number).
std::vector<std::uint32_t> fillingOrder(const Cuts& cuts, const Goal* goals,
                                        const std::vector<double>& demands) {
  std::vector<std::pair<double, std::uint32_t>> keyed;
  for (std::uint32_t g = 0; g < demands.size(); ++g) {
    if (!carries(goals[g], demands[g])) continue;
    const double load = cuts.crossedBy(static_cast<std::uint32_t>(goals[g].source),
                                       static_cast<std::uint32_t>(goals[g].target));
    keyed.push_back({-load, g});
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::uint32_t> order;
  for (const auto& [key, g] : keyed) order.push_back(g);
  return order;
}

}  // namespace

CutFilling::CutFilling(const Network& network, const Goal* goals,
                       const std::vector<double>& demands)
    : network_(network), goals_(goals), demands_(demands) {
  const Cuts cuts(network, goals, demands);
  bound_ = cuts.bound();
  order_ = fillingOrder(cuts, goals, demands);
}

bool CutFilling::fill(double utilisation, std::vector<std::vector<PathFlow>>& ways) {
  for (int attempt = 0; attempt <= kRestarts; ++attempt) {
    if (fillOnce(utilisation, ways)) return true;
  }
  return false;
}

bool CutFilling::fillOnce(double utilisation, std::vector<std::vector<PathFlow>>& ways) {
  const auto& links = network_.links();
  std::vector<double> room(links.size());
  std::vector<double> length(links.size());
  for (std::size_t l = 0; l < links.size(); ++l) {
    room[l] = links[l].capacity * utilisation;
    length[l] = std::isfinite(room[l]) ? 1 + kFillWeight : 0.0;
  }
  ways.assign(demands_.size(), {});
  ShortestPaths search(network_);
  for (auto it = order_.begin(); it != order_.end(); ++it) {
    const std::uint32_t g = *it;
    const auto source = static_cast<std::uint32_t>(goals_[g].source);
    const auto target = static_cast<std::uint32_t>(goals_[g].target);
    double left = demands_[g];
    while (left > kFull * demands_[g]) {
      // A full link is infinitely long: no way takes it.
      if (!std::isfinite(search.from(source, length, target).distance[target])) {
        std::rotate(order_.begin(), it, it + 1);
        return false;
      }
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
