#include "routings/network.h"

#include <algorithm>
#include <functional>
#include <limits>

Network::Network(std::uint32_t nodeCount, DoubleMatrix capacity)
    : nodeCount_(nodeCount), out_(nodeCount), in_(nodeCount) {
  for (std::uint32_t i = 0; i < nodeCount; ++i) {
    for (std::uint32_t j = 0; j < nodeCount; ++j) {
      if (i == j || !(capacity[i][j] > 0)) continue;
      const auto number = static_cast<std::uint32_t>(links_.size());
      links_.push_back({i, j, capacity[i][j]});
      out_[i].push_back(number);
      in_[j].push_back(number);
    }
  }
}

std::vector<std::uint32_t> Network::nodesOf(std::uint32_t source, const LinkPath& path) const {
  std::vector<std::uint32_t> nodes{source};
  for (std::uint32_t link : path) nodes.push_back(links_[link].to);
  return nodes;
}

ShortestPaths::ShortestPaths(const Network& network) : network_(network) {}

const ShortestTree& ShortestPaths::from(std::uint32_t source, const std::vector<double>& lengths,
                                        std::uint32_t stopAt) {
  return search(source, lengths, stopAt, true);
}

const ShortestTree& ShortestPaths::to(std::uint32_t target, const std::vector<double>& lengths) {
  return search(target, lengths, network_.nodeCount(), false);
}

const ShortestTree& ShortestPaths::search(std::uint32_t start, const std::vector<double>& lengths,
                                          std::uint32_t stopAt, bool forward) {
  const std::uint32_t n = network_.nodeCount();
  tree_.distance.assign(n, std::numeric_limits<double>::infinity());
  tree_.viaLink.assign(n, kNoLink);
  settled_.assign(n, 0);
  tree_.distance[start] = 0;
  // Both settle nodes in the order of (distance, node) and relax alike, so they give the same
  // tree; on dense networks a scan for the nearest node is cheaper than a heap of the links.
  if (network_.links().size() * 8 > static_cast<std::size_t>(n) * n) {
    searchByScan(stopAt, lengths, forward);
  } else {
    searchByHeap(start, stopAt, lengths, forward);
  }
  return tree_;
}

void ShortestPaths::relax(std::uint32_t node, const std::vector<double>& lengths, bool forward) {
  const auto& adjacent = forward ? network_.out(node) : network_.in(node);
  const double distance = tree_.distance[node];
  for (std::uint32_t link : adjacent) {
    const std::uint32_t next = forward ? network_.links()[link].to : network_.links()[link].from;
    const double candidate = distance + lengths[link];
    if (candidate < tree_.distance[next]) {
      tree_.distance[next] = candidate;
      tree_.viaLink[next] = link;
      if (!scanning_) {
        heap_.push_back({candidate, next});
        std::push_heap(heap_.begin(), heap_.end(), std::greater<std::pair<double, std::uint32_t>>());
      }
    }
  }
}

void ShortestPaths::searchByHeap(std::uint32_t start, std::uint32_t stopAt,
                                 const std::vector<double>& lengths, bool forward) {
  scanning_ = false;
  heap_.clear();
  heap_.push_back({0.0, start});
  // A min-heap on (distance, node): equal distances settle the lower node first.
  const auto later = std::greater<std::pair<double, std::uint32_t>>();
  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const auto [distance, node] = heap_.back();
    heap_.pop_back();
    if (settled_[node] || distance > tree_.distance[node]) continue;
    settled_[node] = 1;
    if (node == stopAt) break;
    relax(node, lengths, forward);
  }
}

void ShortestPaths::searchByScan(std::uint32_t stopAt, const std::vector<double>& lengths,
                                 bool forward) {
  scanning_ = true;
  const std::uint32_t n = network_.nodeCount();
  const double inf = std::numeric_limits<double>::infinity();
  while (true) {
    // The nearest unsettled node, the lower one of equal distances.
    std::uint32_t node = n;
    double nearest = inf;
    for (std::uint32_t v = 0; v < n; ++v) {
      if (!settled_[v] && tree_.distance[v] < nearest) {
        nearest = tree_.distance[v];
        node = v;
      }
    }
    if (node == n) break;
    settled_[node] = 1;
    if (node == stopAt) break;
    relax(node, lengths, forward);
  }
}

LinkPath ShortestPaths::pathTo(std::uint32_t node) const {
  LinkPath path;
  while (tree_.viaLink[node] != kNoLink) {
    path.push_back(tree_.viaLink[node]);
    node = network_.links()[tree_.viaLink[node]].from;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

bool reachableFrom(const Network& network, std::uint32_t source, std::uint32_t target) {
  if (source == target) return true;
  std::vector<char> seen(network.nodeCount(), 0);
  std::vector<std::uint32_t> stack{source};
  seen[source] = 1;
  while (!stack.empty()) {
    const std::uint32_t node = stack.back();
    stack.pop_back();
    for (std::uint32_t link : network.out(node)) {
      const std::uint32_t next = network.links()[link].to;
      if (next == target) return true;
      if (!seen[next]) {
        seen[next] = 1;
        stack.push_back(next);
      }
    }
  }
  return false;
}
