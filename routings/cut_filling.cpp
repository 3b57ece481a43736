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
// How many of the most loaded cuts of one node or two, each way, start a search for a set.
constexpr std::size_t kSetStarts = 8;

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

  // The `count` most loaded sets of one node or two, by their cuts out of the set (`out`) or
  // into it.
  std::vector<std::vector<std::uint32_t>> heaviest(bool out, std::size_t count) const {
    const auto& loads = out ? outLoad_ : inLoad_;
    std::vector<std::pair<double, std::size_t>> keyed;
    for (std::uint32_t a = 0; a < n_; ++a) {
      for (std::uint32_t b = a; b < n_; ++b) {
        if (loads[cell(a, b)] > 0) keyed.push_back({-loads[cell(a, b)], cell(a, b)});
      }
    }
    count = std::min(count, keyed.size());
    std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(count),
                      keyed.end());
    std::vector<std::vector<std::uint32_t>> sets;
    for (std::size_t i = 0; i < count; ++i) {
      const auto a = static_cast<std::uint32_t>(keyed[i].second / n_);
      const auto b = static_cast<std::uint32_t>(keyed[i].second % n_);
      sets.push_back(a == b ? std::vector<std::uint32_t>{a} : std::vector<std::uint32_t>{a, b});
    }
    return sets;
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

// A capacity that may hold links of infinite capacity, kept apart so that no sum turns NaN.
struct Room {
  double finite = 0;
  int infinite = 0;
  void add(double capacity, int sign) {
    if (std::isfinite(capacity)) finite += sign * capacity;
    else infinite += sign;
  }
};

// The length 1 on the links out of a set S and into a set T apart from it, 0 elsewhere: a goal
// out of S or into T crosses such a link at least once, so the demand of those goals over the
// capacity of those links bounds u from below. T empty (S empty) is the cut out of S (into T);
// with both, the links from S to T count once in the capacity and serve the goals from S to T
// once. A local search moves the node between S, T and the rest that raises the bound most,
// each move's change read from the node's own goals and links, until none does.
class CutSearch {
 public:
  CutSearch(const Network& network, const Goal* goals, const std::vector<double>& demands)
      : n_(network.nodeCount()), goals_(n_), links_(n_) {
    for (std::uint32_t g = 0; g < demands.size(); ++g) {
      if (!carries(goals[g], demands[g])) continue;
      const auto a = static_cast<std::uint32_t>(goals[g].source);
      const auto b = static_cast<std::uint32_t>(goals[g].target);
      goals_[a].push_back({b, demands[g], true});
      goals_[b].push_back({a, demands[g], false});
    }
    for (const Link& link : network.links()) {
      links_[link.from].push_back({link.to, link.capacity, true});
      links_[link.to].push_back({link.from, link.capacity, false});
    }
  }

  // The bound of the best pair of sets the search reaches from `out` as S and `in` as T.
  double search(const std::vector<std::uint32_t>& out, const std::vector<std::uint32_t>& in) {
    side_.assign(n_, kRest);
    for (std::uint32_t v : out) side_[v] = kOut;
    for (std::uint32_t v : in) side_[v] = kIn;
    sumAfresh(demand_, room_);
    for (std::uint32_t step = 0; step < 4 * n_; ++step) {
      double best = load(demand_, room_);
      std::uint32_t node = n_;
      int side = kRest;
      for (std::uint32_t v = 0; v < n_; ++v) {
        for (int to : {kRest, kOut, kIn}) {
          if (to == side_[v]) continue;
          double demand = demand_;
          Room room = room_;
          change(v, to, demand, room);
          const double moved = load(demand, room);
          if (moved > best * (1 + 1e-12)) best = moved, node = v, side = to;
        }
      }
      if (node == n_) break;
      change(node, side, demand_, room_);
      side_[node] = static_cast<char>(side);
    }
    double demand = 0;
    Room room;
    sumAfresh(demand, room);
    const double found = load(demand, room);
    if (found > best_) best_ = found, bestSide_ = side_;
    return found;
  }

  // The largest bound the searches found.
  double best() const { return best_; }
  // Whether a link is one of the best bound's.
  bool counts(const Link& link) const {
    return best_ > 0 && length(bestSide_[link.from], bestSide_[link.to]);
  }
  // The best bound where a goal from `source` to `target` crosses its links, else 0.
  double crossedBy(std::uint32_t source, std::uint32_t target) const {
    return best_ > 0 && length(bestSide_[source], bestSide_[target]) ? best_ : 0.0;
  }

 private:
  static constexpr int kRest = 0, kOut = 1, kIn = 2;
  struct Share {
    std::uint32_t other;
    double amount;
    bool from;  // the goal or link leaves this node
  };

  static int length(int fromSide, int toSide) {
    return (fromSide == kOut && toSide != kOut) || (toSide == kIn && fromSide != kIn);
  }
  int length(std::uint32_t a, std::uint32_t b) const { return length(side_[a], side_[b]); }

  static double load(double demand, const Room& room) {
    return room.infinite == 0 && room.finite > 0 ? std::max(0.0, demand) / room.finite : 0.0;
  }

  // The demand and room once `v` is on side `to`.
  void change(std::uint32_t v, int to, double& demand, Room& room) const {
    const int at = side_[v];
    for (const Share& s : goals_[v]) {
      const int other = side_[s.other];
      demand += s.amount * (s.from ? length(to, other) - length(at, other)
                                   : length(other, to) - length(other, at));
    }
    for (const Share& s : links_[v]) {
      const int other = side_[s.other];
      room.add(s.amount, s.from ? length(to, other) - length(at, other)
                                : length(other, to) - length(other, at));
    }
  }

  // The demand and room of the sets summed afresh: the moves' differences only choose them.
  void sumAfresh(double& demand, Room& room) const {
    demand = 0;
    room = Room{};
    for (std::uint32_t v = 0; v < n_; ++v) {
      for (const Share& s : goals_[v]) if (s.from) demand += s.amount * length(v, s.other);
      for (const Share& s : links_[v]) if (s.from && length(v, s.other)) room.add(s.amount, 1);
    }
  }

  std::uint32_t n_;
  std::vector<std::vector<Share>> goals_, links_;
  std::vector<char> side_, bestSide_;
  double best_ = 0;
  double demand_ = 0;
  Room room_;
};

// The goals with demand, those across the most loaded cut first (stable: equal ones by number).
std::vector<std::uint32_t> fillingOrder(const std::vector<double>& crossed, const Goal* goals,
                                        const std::vector<double>& demands) {
  std::vector<std::pair<double, std::uint32_t>> keyed;
  for (std::uint32_t g = 0; g < demands.size(); ++g) {
    if (carries(goals[g], demands[g])) keyed.push_back({-crossed[g], g});
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::uint32_t> order;
  for (const auto& [key, g] : keyed) order.push_back(g);
  return order;
}

}  // namespace

CutFilling::CutFilling(const Network& network, const Goal* goals,
                       const std::vector<double>& demands)
    : network_(network), goals_(goals), demands_(demands), crossed_(demands.size(), 0.0) {
  const Cuts cuts(network, goals, demands);
  bound_ = cuts.bound();
  for (std::uint32_t g = 0; g < demands.size(); ++g) {
    if (!carries(goals[g], demands[g])) continue;
    crossed_[g] = cuts.crossedBy(static_cast<std::uint32_t>(goals[g].source),
                                 static_cast<std::uint32_t>(goals[g].target));
  }
  order_ = fillingOrder(crossed_, goals, demands);
  outStarts_ = cuts.heaviest(true, kSetStarts);
  inStarts_ = cuts.heaviest(false, kSetStarts);
}

bool CutFilling::tighten() {
  CutSearch search(network_, goals_, demands_);
  for (const auto& start : outStarts_) search.search(start, {});
  for (const auto& start : inStarts_) search.search({}, start);
  if (!(search.best() > bound_ * (1 + 1e-12))) return false;  // no more than the rounding
  bound_ = search.best();
  const auto& links = network_.links();
  cutLink_.resize(links.size());
  for (std::size_t l = 0; l < links.size(); ++l) cutLink_[l] = search.counts(links[l]);
  for (std::uint32_t g = 0; g < demands_.size(); ++g) {
    if (!carries(goals_[g], demands_[g])) continue;
    crossed_[g] = std::max(crossed_[g],
                           search.crossedBy(static_cast<std::uint32_t>(goals_[g].source),
                                            static_cast<std::uint32_t>(goals_[g].target)));
  }
  order_ = fillingOrder(crossed_, goals_, demands_);
  return true;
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
  std::vector<double> base(links.size());
  for (std::size_t l = 0; l < links.size(); ++l) {
    room[l] = links[l].capacity * utilisation;
    // A link of the binding sets' cut weighs as much as a way across the network, so each goal
    // crosses the cut as seldom as it can and one that need not cross it keeps off it.
    base[l] = cutLink_.empty() || !cutLink_[l] ? 1.0 : 1.0 + network_.nodeCount();
    length[l] = std::isfinite(room[l]) ? base[l] + kFillWeight : 0.0;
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
                                                  : base[link] + kFillWeight * full / room[link];
      }
      ways[g].push_back({std::move(path), flow});
      left -= flow;
    }
  }
  return true;
}
