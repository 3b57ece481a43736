#include "routings/path_decomposition.h"
#include "routings/routing_algorithms.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One end of a link as the search and the split read it: the node at the other end, the link's
// number and its weight, in one row per node so that a step reads contiguous memory.
struct Hop {
  std::uint32_t node;
  std::uint32_t link;
  double weight;
};

struct HopRows {
  std::vector<std::uint32_t> start;  // the row of node v: hops[start[v] .. start[v + 1])
  std::vector<Hop> hops;
};

// A weight's leading bits: over positive doubles the bit patterns order as the values, so the
// weight with the other bits cleared is a lower bound that orders as the weights do.
constexpr unsigned kOrderBits = 16;
constexpr std::uint64_t kOrderMask = ~((std::uint64_t{1} << (64 - kOrderBits)) - 1);
double weightFloor(double weight) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(weight) & kOrderMask);
}

// The links ordered by one byte of their weights' leading bits, the order of equal bytes kept.
void orderByByte(const std::vector<double>& weights, unsigned shift,
                 std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& scratch) {
  std::uint32_t count[257] = {};
  const auto byteOf = [&](std::uint32_t link) {
    return (std::bit_cast<std::uint64_t>(weights[link]) >> shift) & 0xff;
  };
  for (std::uint32_t link : order) ++count[byteOf(link) + 1];
  for (unsigned b = 0; b < 256; ++b) count[b + 1] += count[b];
  for (std::uint32_t link : order) scratch[count[byteOf(link)]++] = link;
  order.swap(scratch);
}

// Per node, its in-links by increasing weightFloor (a comparison sort of the rows costs more
// than the searches save: its branches go either way), so that a search can stop reading a row
// at the first hop too long to matter. Digit by digit, the node's byte last.
struct RowOrder {
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> scratch;
  std::vector<std::uint32_t> next;  // each node's next place in its row

  void inRows(const Network& network, const std::vector<double>& weights, HopRows& rows) {
    const auto& links = network.links();
    order.resize(links.size());
    scratch.resize(links.size());
    for (std::uint32_t link = 0; link < links.size(); ++link) order[link] = link;
    for (unsigned shift = 64 - kOrderBits; shift < 64; shift += 8) {
      orderByByte(weights, shift, order, scratch);
    }
    rows.start.resize(network.nodeCount() + 1);
    rows.start[0] = 0;
    for (std::uint32_t node = 0; node < network.nodeCount(); ++node) {
      rows.start[node + 1] =
          rows.start[node] + static_cast<std::uint32_t>(network.in(node).size());
    }
    rows.hops.resize(links.size());
    next.assign(rows.start.begin(), rows.start.end() - 1);
    for (std::uint32_t link : order) {
      rows.hops[next[links[link].to]++] = {links[link].from, link, weights[link]};
    }
  }
};

// The reached, unsettled nodes by (distance, node) in a tournament tree over the nodes: each
// inner entry holds the least of its two halves, the left (lower nodes) winning a tie, so the
// root is the least (distance, node). A change walks the fixed path from the node's leaf to the
// root and picks each winner without a branch: which side wins goes either way, and a guessed
// branch cost most of the time of a heap's pop. Distances are compared as their bit patterns,
// which order as the values over the distances a search makes (+0, positive, +inf for none).
class NodeTree {
 public:
  struct Entry {
    double distance;
    std::uint32_t node;
  };

  void prepare(std::uint32_t nodeCount) {
    leaves_ = std::bit_ceil(std::max<std::uint32_t>(nodeCount, 2));
    keys_.resize(2 * std::size_t{leaves_});
    nodes_.resize(2 * std::size_t{leaves_});
  }

  bool empty() const { return keys_[1] == kNone; }
  void clear() { std::fill(keys_.begin(), keys_.end(), kNone); }

  // Puts `node` at `distance`, whether it was in the tree or not.
  void lower(std::uint32_t node, double distance) {
    set(node, std::bit_cast<std::uint64_t>(distance));
  }

  Entry pop() {
    const Entry least{std::bit_cast<double>(keys_[1]), nodes_[1]};
    set(least.node, kNone);
    return least;
  }

 private:
  static constexpr std::uint64_t kNone = 0x7ff0000000000000;  // +inf: not in the tree

  void set(std::uint32_t node, std::uint64_t key) {
    std::uint64_t* const keys = keys_.data();
    std::uint32_t* const nodes = nodes_.data();
    std::size_t at = leaves_ + node;
    keys[at] = key;
    nodes[at] = node;
    while (at > 1) {
      const std::uint64_t otherKey = keys[at ^ 1];
      const std::uint32_t otherNode = nodes[at ^ 1];
      // The other half wins if it is less, or equal and on the left (no key is near the top of
      // the range, so key + 1 does not wrap). Either way is as likely, which the compiler takes
      // as a cue to select without a branch.
      const bool other = __builtin_expect_with_probability(otherKey < key + (at & 1), 1, 0.5);
      key = other ? otherKey : key;
      node = other ? otherNode : node;
      at >>= 1;
      keys[at] = key;
      nodes[at] = node;
    }
  }

  std::uint32_t leaves_ = 0;
  std::vector<std::uint64_t> keys_;  // entry 1 is the root, entries leaves_ + v the leaves
  std::vector<std::uint32_t> nodes_;
};

// Distances to one target by Dijkstra's search over the in-links: equal distances settle the
// lower node first, and a node keeps the link by which it was first reached at its distance.
// Every node of a shortest way from a source is closer to the target than the source, so the
// search ends once every source of the target is settled; a node farther than that is neither
// settled nor read, so once every source is reached, a hop longer than the farthest source's
// distance so far leads nowhere that matters, and with it the rest of its row.
class TargetSearch {
 public:
  static constexpr std::uint32_t kUnsettled = std::numeric_limits<std::uint32_t>::max();

  // Searches over the rows `in` of a network of `nodeCount` nodes from now on.
  void prepare(const HopRows& in, std::uint32_t nodeCount) {
    in_ = &in;
    tree_.prepare(nodeCount);
    distance.resize(nodeCount);
    viaLink.resize(nodeCount);
    settledAt_.resize(nodeCount);
  }

  // `sources`: the nodes whose distance is needed, each marked in `wanted` (cleared here).
  void run(std::uint32_t target, const std::vector<std::uint32_t>& sources,
           std::vector<char>& wanted) {
    std::fill(distance.begin(), distance.end(), kInfinity);
    std::fill(viaLink.begin(), viaLink.end(), kNoLink);
    std::fill(settledAt_.begin(), settledAt_.end(), kUnsettled);
    settled.clear();
    tree_.clear();
    std::size_t waiting = sources.size();
    unreached_ = sources.size();
    bound_ = kInfinity;
    distance[target] = 0;
    tree_.lower(target, 0.0);
    while (!tree_.empty() && waiting > 0) {
      const auto [reached, node] = tree_.pop();
      settledAt_[node] = static_cast<std::uint32_t>(settled.size());
      settled.push_back(node);
      if (wanted[node]) {
        wanted[node] = 0;
        --waiting;
      }
      relax(node, reached, sources, wanted);
    }
    for (std::uint32_t source : sources) wanted[source] = 0;
  }

  // The place of `node` in the settled order, or kUnsettled.
  std::uint32_t settledAt(std::uint32_t node) const { return settledAt_[node]; }

  std::vector<double> distance;        // final for the settled nodes, +inf if unreached
  std::vector<std::uint32_t> viaLink;  // the first link of a shortest way to the target
  std::vector<std::uint32_t> settled;  // nearest first

 private:
  // The in-links of `node`, settled at `reached`, up to the bound. Any bound no nearer than the
  // farthest source's final distance leaves the settled nodes as they are, so it is tightened
  // as soon as a source comes closer, within the row.
  void relax(std::uint32_t node, double reached, const std::vector<std::uint32_t>& sources,
             const std::vector<char>& wanted) {
    // Locals, which the tree's calls cannot be taken to change: the buffers are laid out for
    // the whole search.
    const Hop* const last = in_->hops.data() + in_->start[node + 1];
    double* const distances = distance.data();
    std::uint32_t* const vias = viaLink.data();
    const char* const wantedNodes = wanted.data();
    double bound = bound_;
    for (const Hop* hop = in_->hops.data() + in_->start[node]; hop != last; ++hop) {
      if (reached + weightFloor(hop->weight) > bound) break;
      const double candidate = reached + hop->weight;
      if (candidate < distances[hop->node]) {
        const bool present = distances[hop->node] != kInfinity;
        // A settled node is no farther than `reached`: only a reached one is in the tree.
        tree_.lower(hop->node, candidate);
        distances[hop->node] = candidate;
        vias[hop->node] = hop->link;
        if (wantedNodes[hop->node]) {
          unreached_ -= present ? 0 : 1;
          if (unreached_ == 0) {
            bound = 0;
            for (std::uint32_t source : sources) bound = std::max(bound, distances[source]);
          }
        }
      }
    }
    bound_ = bound;
  }

  const HopRows* in_ = nullptr;
  std::vector<std::uint32_t> settledAt_;
  NodeTree tree_;
  std::size_t unreached_ = 0;  // sources not yet reached
  double bound_ = 0;           // the farthest source's distance so far, +inf until all are reached
};

// One unit of a goal spread from its source over the equal-cost next hops of every node it
// reaches; the buffers are kept from goal to goal.
class EvenSplit {
 public:
  // Spreads over `network` under `weights` from now on.
  void prepare(const Network& network, const std::vector<double>& weights) {
    network_ = &network;
    weights_ = &weights;
    flow_.assign(network.links().size(), 0.0);
    carried_.assign(network.nodeCount(), 0.0);
    pending_.assign(network.nodeCount() / 64 + 1, 0);
    usedLinks_.clear();
    usedNodes_.clear();
  }

  // Spreads the unit by the search's distances to the target; the next spread clears what this
  // one set.
  void spread(std::uint32_t source, std::uint32_t target, const TargetSearch& search) {
    for (std::uint32_t link : usedLinks_) flow_[link] = 0;
    for (std::uint32_t node : usedNodes_) carried_[node] = 0;
    usedLinks_.clear();
    usedNodes_.clear();
    split_ = false;
    // Farthest from the target first: every equal-cost next hop is strictly closer, so a node's
    // inflow is complete before it is split. The nodes that carry something are marked by their
    // places in the settled order and taken highest first; most settled nodes carry nothing,
    // and a test of each would go either way.
    carried_[source] = 1.0;
    usedNodes_.push_back(source);
    mark(search.settledAt(source));
    for (std::size_t word = search.settledAt(source) / 64 + 1; word-- > 0;) {
      while (pending_[word] != 0) {
        const unsigned bit = 63 - static_cast<unsigned>(std::countl_zero(pending_[word]));
        pending_[word] &= ~(std::uint64_t{1} << bit);
        const std::uint32_t node = search.settled[word * 64 + bit];
        if (node != target) splitAt(node, search);
      }
    }
  }

  // The spread unit's ways. Where no node split it, its links, taken in order from the source,
  // are its one way at flow 1, which is what taking the flows apart would find.
  std::vector<PathFlow> ways(std::uint32_t source, std::uint32_t target) {
    if (split_) return decomposeFlow(*network_, source, target, flow_, 1e-12);
    std::vector<PathFlow> one(1);
    one.front().links = usedLinks_;
    one.front().flow = 1.0;
    return one;
  }

 private:
  // The links out of `node` to a closer node whose ways are within kEqualCost of its shortest,
  // or, if none is, the first link of its shortest way.
  void nextHops(std::uint32_t node, const TargetSearch& search) {
    const std::vector<double>& distance = search.distance;
    const auto& links = network_->links();
    const std::vector<double>& weights = *weights_;
    nextHops_.clear();
    for (std::uint32_t link : network_->out(node)) {
      const double beyond = distance[links[link].to];
      if (beyond < distance[node] &&
          weights[link] + beyond <= distance[node] + kEqualCost * distance[node]) {
        nextHops_.push_back(link);
      }
    }
    if (nextHops_.empty()) nextHops_.push_back(search.viaLink[node]);
  }

  // Splits what `node` carries over its next hops, marking each (all closer than it).
  void splitAt(std::uint32_t node, const TargetSearch& search) {
    nextHops(node, search);
    split_ = split_ || nextHops_.size() > 1;
    const double part = carried_[node] / static_cast<double>(nextHops_.size());
    for (std::uint32_t link : nextHops_) {
      const std::uint32_t next = network_->links()[link].to;
      if (flow_[link] == 0) usedLinks_.push_back(link);
      if (carried_[next] == 0) usedNodes_.push_back(next);
      flow_[link] += part;
      carried_[next] += part;
      if (carried_[next] != 0) mark(search.settledAt(next));
    }
  }
  void mark(std::uint32_t place) { pending_[place / 64] |= std::uint64_t{1} << (place % 64); }

  const Network* network_ = nullptr;
  const std::vector<double>* weights_ = nullptr;
  // By place in the settled order, the nodes that carry something and are not split yet; a
  // spread takes every one, leaving none.
  std::vector<std::uint64_t> pending_;
  std::vector<double> flow_;
  std::vector<double> carried_;
  std::vector<std::uint32_t> usedLinks_;  // the links and nodes the last spread set, in order
  std::vector<std::uint32_t> usedNodes_;
  std::vector<std::uint32_t> nextHops_;
  bool split_ = false;  // whether a node of the last spread had several next hops
};

// The goals between two different nodes by target, in the order of each target's first goal:
// group k is goals[start[k] .. start[k + 1]), in the goals' order.
struct GoalGroups {
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> groupOf;  // of each target node
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> goals;
  std::vector<std::uint32_t> next;  // each group's next place

  void byTarget(const Goal* all, std::uint32_t goalCount, std::uint32_t nodeCount) {
    groupOf.assign(nodeCount, kNone);
    start.assign(1, 0);
    for (std::uint32_t g = 0; g < goalCount; ++g) {
      if (all[g].source == all[g].target) continue;
      std::uint32_t& group = groupOf[static_cast<std::uint32_t>(all[g].target)];
      if (group == kNone) {
        group = static_cast<std::uint32_t>(start.size() - 1);
        start.push_back(0);
      }
      ++start[group + 1];
    }
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    goals.resize(start.back());
    next.assign(start.begin(), start.end() - 1);
    for (std::uint32_t g = 0; g < goalCount; ++g) {
      if (all[g].source == all[g].target) continue;
      goals[next[groupOf[static_cast<std::uint32_t>(all[g].target)]]++] = g;
    }
  }
  std::size_t count() const { return start.size() - 1; }
};

// What the routing of a case works in, kept for the thread's next case (a worker routes one
// case after another), so that the cases reuse it instead of allocating, and faulting in, their
// own. Only memory is reused: every buffer is laid out and set for the case before it is read.
struct EqualCostWork {
  std::vector<double> weights;
  RowOrder rowOrder;
  HopRows rows;
  TargetSearch search;
  EvenSplit split;
  std::vector<char> wanted;
  std::vector<std::uint32_t> sources;
  GoalGroups groups;
};

thread_local EqualCostWork equalCostWork;

}  // namespace

// Into `weights`, laid out for the links.
void fillLinkWeights(const std::vector<Link>& links, std::vector<double>& weights) {
  double reference = 0;
  for (const Link& link : links) {
    if (std::isfinite(link.capacity)) reference = std::max(reference, link.capacity);
  }
  weights.resize(links.size());
  for (std::size_t l = 0; l < links.size(); ++l) weights[l] = reference / links[l].capacity;
  double lightest = 1;
  for (const double weight : weights) {
    if (weight > 0) lightest = std::min(lightest, weight);
  }
  // A link of infinite capacity weighs nothing; it must still shorten a way, or a node could
  // split towards a neighbour no closer to the target.
  for (double& weight : weights) {
    if (!(weight > 0)) weight = lightest * 1e-6;
  }
}

std::vector<double> linkWeights(const std::vector<Link>& links) {
  std::vector<double> weights;
  fillLinkWeights(links, weights);
  return weights;
}

Routing routeEqualCost(const Network& network, const Goal* goals, std::uint32_t goalCount) {
  Routing routing;
  routing.ways.resize(goalCount);
  EqualCostWork& work = equalCostWork;
  fillLinkWeights(network.links(), work.weights);
  const std::vector<double> demands = goalDemands(goals, goalCount);
  work.rowOrder.inRows(network, work.weights, work.rows);
  work.search.prepare(work.rows, network.nodeCount());
  work.split.prepare(network, work.weights);
  work.wanted.assign(network.nodeCount(), 0);
  work.groups.byTarget(goals, goalCount, network.nodeCount());
  // One search serves every goal of its target: a goal's split reads only the nodes settled up
  // to its source, which a search that goes on leaves as they were.
  for (std::size_t k = 0; k < work.groups.count(); ++k) {
    const std::uint32_t* const first = work.groups.goals.data() + work.groups.start[k];
    const std::uint32_t* const last = work.groups.goals.data() + work.groups.start[k + 1];
    const auto target = static_cast<std::uint32_t>(goals[*first].target);
    work.sources.clear();
    for (const std::uint32_t* g = first; g != last; ++g) {
      const auto source = static_cast<std::uint32_t>(goals[*g].source);
      if (!work.wanted[source]) work.sources.push_back(source);
      work.wanted[source] = 1;
    }
    work.search.run(target, work.sources, work.wanted);
    for (const std::uint32_t* g = first; g != last; ++g) {
      const auto source = static_cast<std::uint32_t>(goals[*g].source);
      if (!std::isfinite(work.search.distance[source])) continue;
      work.split.spread(source, target, work.search);
      std::vector<PathFlow> ways = work.split.ways(source, target);
      for (PathFlow& way : ways) way.flow *= demands[*g];
      routing.ways[*g] = std::move(ways);
    }
  }
  return routing;
}
