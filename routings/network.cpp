#include "routings/network.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace {

// The lists a network keeps, handed from one network of a thread to its next.
struct NetworkStorage {
  std::vector<Link> links;
  std::vector<std::uint32_t> linkNumbers;
  std::vector<std::uint32_t> outStart;
  std::vector<std::uint32_t> inStart;
  std::vector<std::uint32_t> inLinks;
  std::vector<std::uint32_t> far;  // the construction's own
};

thread_local NetworkStorage spareStorage;

}  // namespace

Network::Network(std::uint32_t nodeCount, DoubleMatrix capacity) : nodeCount_(nodeCount) {
  links_.swap(spareStorage.links);
  linkNumbers_.swap(spareStorage.linkNumbers);
  outStart_.swap(spareStorage.outStart);
  inStart_.swap(spareStorage.inStart);
  inLinks_.swap(spareStorage.inLinks);
  links_.clear();
  outStart_.assign(nodeCount + 1, 0);
  inStart_.assign(nodeCount + 1, 0);
  // No branch per cell: in a dense random network whether a cell is a link is a coin toss, which
  // a branch would guess wrong half the time. Each row's far nodes are written in turn and the
  // next write moves on only past a link; the links are then listed from them.
  std::vector<std::uint32_t>& far = spareStorage.far;
  far.resize(nodeCount + 1);
  for (std::uint32_t i = 0; i < nodeCount; ++i) {
    const double* row = capacity[i];
    std::uint32_t count = 0;
    for (std::uint32_t j = 0; j < nodeCount; ++j) {
      far[count] = j;
      count += static_cast<std::uint32_t>(row[j] > 0) & static_cast<std::uint32_t>(i != j);
    }
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t j = far[k];
      links_.push_back({i, j, row[j]});
      ++inStart_[j + 1];
    }
    outStart_[i + 1] = static_cast<std::uint32_t>(links_.size());
  }
  for (std::uint32_t j = 0; j < nodeCount; ++j) inStart_[j + 1] += inStart_[j];
  const auto linkCount = static_cast<std::uint32_t>(links_.size());
  // The numbers kept from an earlier network are the same: only new ones are written.
  for (auto link = static_cast<std::uint32_t>(linkNumbers_.size()); link < linkCount; ++link) {
    linkNumbers_.push_back(link);
  }
  inLinks_.resize(linkCount);
  std::vector<std::uint32_t>& next = far;  // each node's next in-list place
  std::copy(inStart_.begin(), inStart_.end() - 1, next.begin());
  for (std::uint32_t link = 0; link < linkCount; ++link) inLinks_[next[links_[link].to]++] = link;
}

Network::~Network() {
  // Whichever storage is the larger is kept for the thread's next network.
  if (links_.capacity() > spareStorage.links.capacity()) {
    links_.swap(spareStorage.links);
    linkNumbers_.swap(spareStorage.linkNumbers);
    outStart_.swap(spareStorage.outStart);
    inStart_.swap(spareStorage.inStart);
    inLinks_.swap(spareStorage.inLinks);
  }
}

std::uint32_t Network::linkBetween(std::uint32_t from, std::uint32_t to) const {
  // Out-links are in increasing order of their far node.
  const auto first = links_.begin() + outStart_[from];
  const auto last = links_.begin() + outStart_[from + 1];
  const auto found = std::lower_bound(
      first, last, to, [](const Link& link, std::uint32_t node) { return link.to < node; });
  return found != last && found->to == to ? static_cast<std::uint32_t>(found - links_.begin())
                                          : kNoLink;
}

std::vector<std::uint32_t> Network::nodesOf(std::uint32_t source, const LinkPath& path) const {
  std::vector<std::uint32_t> nodes;
  nodes.reserve(path.size() + 1);
  nodes.push_back(source);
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

namespace {

// The marks and stack of the reachability checks, kept from check to check: a case checks every
// goal, most of them within a few nodes of the source.
struct ReachScratch {
  std::vector<std::uint32_t> seen;  // stamp of the check that reached the node
  std::uint32_t stamp = 0;
  std::vector<std::uint32_t> stack;
};

thread_local ReachScratch reachScratch;

// A new stamp for the marks of the scratch, laid out for `nodeCount` nodes.
std::uint32_t nextStamp(ReachScratch& scratch, std::uint32_t nodeCount) {
  if (scratch.seen.size() < nodeCount || ++scratch.stamp == 0) {
    scratch.seen.assign(std::max<std::size_t>(scratch.seen.size(), nodeCount), 0);
    scratch.stamp = 1;
  }
  return scratch.stamp;
}

// How many nodes node 0 reaches (forward) or is reached from (backward), itself included; the
// search ends once it has every node, within a few rows of a dense network.
std::uint32_t reachedFromFirst(const Network& network, bool forward) {
  ReachScratch& scratch = reachScratch;
  const std::uint32_t stamp = nextStamp(scratch, network.nodeCount());
  std::vector<std::uint32_t>& stack = scratch.stack;
  stack.assign(1, 0);
  scratch.seen[0] = stamp;
  std::uint32_t reached = 1;
  while (!stack.empty()) {
    const std::uint32_t node = stack.back();
    stack.pop_back();
    for (std::uint32_t link : forward ? network.out(node) : network.in(node)) {
      const std::uint32_t next = forward ? network.links()[link].to : network.links()[link].from;
      if (scratch.seen[next] != stamp) {
        scratch.seen[next] = stamp;
        stack.push_back(next);
        if (++reached == network.nodeCount()) return reached;
      }
    }
  }
  return reached;
}

}  // namespace

bool stronglyConnected(const Network& network) {
  const std::uint32_t n = network.nodeCount();
  return n > 0 && reachedFromFirst(network, true) == n && reachedFromFirst(network, false) == n;
}

bool reachableFrom(const Network& network, std::uint32_t source, std::uint32_t target) {
  if (source == target) return true;
  ReachScratch& scratch = reachScratch;
  const std::uint32_t stamp = nextStamp(scratch, network.nodeCount());
  std::vector<std::uint32_t>& stack = scratch.stack;
  stack.clear();
  stack.push_back(source);
  scratch.seen[source] = stamp;
  while (!stack.empty()) {
    const std::uint32_t node = stack.back();
    stack.pop_back();
    for (std::uint32_t link : network.out(node)) {
      const std::uint32_t next = network.links()[link].to;
      if (next == target) return true;
      if (scratch.seen[next] != stamp) {
        scratch.seen[next] = stamp;
        stack.push_back(next);
      }
    }
  }
  return false;
}
