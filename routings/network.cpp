#include "routings/network.h"

#include <algorithm>
#include <functional>
#include <limits>

Network::Network(std::uint32_t nodeCount, DoubleMatrix capacity)
    : nodeCount_(nodeCount), out_(nodeCount), in_(nodeCount) {
  // No branch per cell: in a dense random network whether a cell is a link is a coin toss, which
  // a branch would guess wrong half the time. Each row's far nodes are written in turn and the
  // next write moves on only past a link; the lists are then filled from them.
  std::vector<std::uint32_t> far(nodeCount + 1);
  std::vector<std::uint32_t> inCount(nodeCount, 0);
  for (std::uint32_t i = 0; i < nodeCount; ++i) {
    const double* row = capacity[i];
    std::uint32_t count = 0;
    for (std::uint32_t j = 0; j < nodeCount; ++j) {
      far[count] = j;
      count += static_cast<std::uint32_t>(row[j] > 0) & static_cast<std::uint32_t>(i != j);
    }
    out_[i].reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t j = far[k];
      out_[i].push_back(static_cast<std::uint32_t>(links_.size()));
      links_.push_back({i, j, row[j]});
      ++inCount[j];
    }
  }
  for (std::uint32_t j = 0; j < nodeCount; ++j) in_[j].reserve(inCount[j]);
  for (std::uint32_t link = 0; link < links_.size(); ++link) in_[links_[link].to].push_back(link);
}

std::uint32_t Network::linkBetween(std::uint32_t from, std::uint32_t to) const {
  // Out-links are in increasing order of their far node.
  const std::vector<std::uint32_t>& row = out_[from];
  const auto found =
      std::lower_bound(row.begin(), row.end(), to, [&](std::uint32_t link, std::uint32_t node) {
        return links_[link].to < node;
      });
  return found != row.end() && links_[*found].to == to ? *found : kNoLink;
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

const ShortestTree& ShortestPaths::to(std::uint32_t target, const std::vector<double>& lengths,
                                      std::uint32_t stopAt) {
  return search(target, lengths, stopAt, false);
}

const ShortestTree& ShortestPaths::search(std::uint32_t start, const std::vector<double>& lengths,
                                          std::uint32_t stopAt, bool forward) {
  const std::uint32_t n = network_.nodeCount();
  tree_.distance.assign(n, std::numeric_limits<double>::infinity());
  tree_.viaLink.assign(n, kNoLink);
  tree_.settled.clear();
  std::vector<char> settled(n, 0);
  heap_.clear();
  tree_.distance[start] = 0;
  heap_.push_back({0.0, start});
  // A min-heap on (distance, node): equal distances settle the lower node first.
  const auto later = std::greater<std::pair<double, std::uint32_t>>();
  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const auto [distance, node] = heap_.back();
    heap_.pop_back();
    if (settled[node] || distance > tree_.distance[node]) continue;
    settled[node] = 1;
    tree_.settled.push_back(node);
    if (node == stopAt) break;
    const auto& adjacent = forward ? network_.out(node) : network_.in(node);
    for (std::uint32_t link : adjacent) {
      const std::uint32_t next = forward ? network_.links()[link].to : network_.links()[link].from;
      const double candidate = distance + lengths[link];
      if (candidate < tree_.distance[next]) {
        tree_.distance[next] = candidate;
        tree_.viaLink[next] = link;
        heap_.push_back({candidate, next});
        std::push_heap(heap_.begin(), heap_.end(), later);
      }
    }
  }
  return tree_;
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
  std::vector<std::uint32_t> stack;
  stack.reserve(network.nodeCount());  // a node is stacked once: one allocation, not a dozen
  stack.push_back(source);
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
