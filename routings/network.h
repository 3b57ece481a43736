#pragma once
// The links of a case as lists, for the routings' searches: the capacity matrix holds every node
// pair, but a search only needs the pairs that are links.

#include <cstdint>
#include <span>
#include <vector>

#include "instance/matrix.h"

struct Link {
  std::uint32_t from;
  std::uint32_t to;
  double capacity;  // above 0; may be +inf
};

inline constexpr std::uint32_t kNoLink = 0xffffffffu;

// A way as the links it takes, source link first.
using LinkPath = std::vector<std::uint32_t>;

struct PathFlow {
  LinkPath links;
  double flow = 0;
};

// The storage of a thread's last network is kept for its next one (a worker builds one per
// case), so that the cases reuse it instead of allocating, and faulting in, lists of their own.
class Network {
 public:
  // Every cell (i, j), i != j, whose capacity is above 0 is a link (NaN and negative ones are
  // not). Links are numbered row by row, so that a lower number means a lower (from, to).
  Network(std::uint32_t nodeCount, DoubleMatrix capacity);
  Network(const Network&) = default;
  Network& operator=(const Network&) = default;
  ~Network();

  std::uint32_t nodeCount() const { return nodeCount_; }
  const std::vector<Link>& links() const { return links_; }
  // Links out of `node`, and into it, by increasing number.
  std::span<const std::uint32_t> out(std::uint32_t node) const {
    return {linkNumbers_.data() + outStart_[node], linkNumbers_.data() + outStart_[node + 1]};
  }
  std::span<const std::uint32_t> in(std::uint32_t node) const {
    return {inLinks_.data() + inStart_[node], inLinks_.data() + inStart_[node + 1]};
  }

  // The link from `from` to `to`, or kNoLink where none joins them.
  std::uint32_t linkBetween(std::uint32_t from, std::uint32_t to) const;

  // The node list of `path` from `source` (just the source for an empty path).
  std::vector<std::uint32_t> nodesOf(std::uint32_t source, const LinkPath& path) const;

 private:
  std::uint32_t nodeCount_;
  std::vector<Link> links_;
  // A node's out-links are numbered in a row: those of node v are linkNumbers_[outStart_[v] ..
  // outStart_[v + 1]), where linkNumbers_[l] = l (for at least every link).
  std::vector<std::uint32_t> linkNumbers_;
  std::vector<std::uint32_t> outStart_;
  std::vector<std::uint32_t> inStart_;   // and its in-links: inLinks_[inStart_[v] ..]
  std::vector<std::uint32_t> inLinks_;
};

// Shortest distances from `source` under non-negative link `lengths`, and the link by which each
// node is first reached at its distance (ties keep the earlier one). Unreached nodes are +inf.
// With `stopAt` below nodeCount the search ends once that node is settled.
struct ShortestTree {
  std::vector<double> distance;
  std::vector<std::uint32_t> viaLink;  // kNoLink for the source and unreached nodes
  std::vector<std::uint32_t> settled;  // the nodes whose distance is final, nearest first
};

class ShortestPaths {
 public:
  explicit ShortestPaths(const Network& network);
  // Forward from `source`; `stopAt` = nodeCount for a full tree.
  const ShortestTree& from(std::uint32_t source, const std::vector<double>& lengths,
                           std::uint32_t stopAt);
  // Backward: the distance of every node to `target`, viaLink the first link of a shortest way;
  // with `stopAt` below nodeCount only the nodes up to that one are final.
  const ShortestTree& to(std::uint32_t target, const std::vector<double>& lengths);
  const ShortestTree& to(std::uint32_t target, const std::vector<double>& lengths,
                         std::uint32_t stopAt);
  // The links of the tree's way from its source to `node`, source link first (from() only).
  LinkPath pathTo(std::uint32_t node) const;
  const ShortestTree& tree() const { return tree_; }

 private:
  const ShortestTree& search(std::uint32_t start, const std::vector<double>& lengths,
                             std::uint32_t stopAt, bool forward);
  const Network& network_;
  ShortestTree tree_;
  std::vector<std::pair<double, std::uint32_t>> heap_;
};

// Whether `target` can be reached from `source` over links (a node reaches itself).
bool reachableFrom(const Network& network, std::uint32_t source, std::uint32_t target);
// Whether every node can be reached from every other (false for no nodes): two searches over
// the links, fewer than one per goal on a network whose goals are many.
bool stronglyConnected(const Network& network);
