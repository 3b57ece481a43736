/*
 * Peels one goal's flow into ways by repeated walks from the source, with the caller's `flow` as
 * the shared working state. A walk ends at the target, at a dead end or on closing a cycle; each
 * ending sets at least one link to exactly 0, and only the first adds a way. This is why the loop
 * ends, and why `tolerance` must not be negative: a cleared link would be picked again.
 */
#include "routings/path_decomposition.h"

#include <algorithm>
#include <limits>

std::vector<PathFlow> decomposeFlow(const Network& network, std::uint32_t source,
                                    std::uint32_t target, std::vector<double>& flow,
                                    double tolerance) {
  std::vector<PathFlow> ways;
  // Without this return the walk would stay empty and its least flow infinite, and the loop would
  // add such ways for ever.
  if (source == target) return ways;
  const auto& links = network.links();
  std::vector<std::int64_t> position(network.nodeCount(), -1);  // step of the walk at the node
  LinkPath walk;
  std::vector<std::uint32_t> visited;
  while (true) {
    walk.clear();
    for (std::uint32_t node : visited) position[node] = -1;
    visited.clear();
    std::uint32_t node = source;
    position[node] = 0;
    visited.push_back(node);
    bool restart = false;
    while (node != target) {
      std::uint32_t best = kNoLink;
      for (std::uint32_t link : network.out(node)) {
        if (flow[link] > tolerance && (best == kNoLink || flow[link] > flow[best])) best = link;
      }
      if (best == kNoLink) {
        if (walk.empty()) return ways;  // nothing leaves the source: done
        flow[walk.back()] = 0;          // a dead end
        restart = true;
        break;
      }
      const std::uint32_t next = links[best].to;
      // `position` is also the index in `walk` of the link leaving that node. With nodes 0, 1, 2,
      // 3 walked on flows 5, 3, 2 and a closing link 3 to 1 of flow 4, the cycle starts at
      // walk[1]; its least is 2, leaving 5, 1, 0, 2.
      if (position[next] >= 0) {  // a cycle: from `next` along the walk, then `best`
        const auto first = walk.begin() + position[next];
        double least = flow[best];
        for (auto it = first; it != walk.end(); ++it) least = std::min(least, flow[*it]);
        for (auto it = first; it != walk.end(); ++it) flow[*it] -= least;
        flow[best] -= least;
        restart = true;
        break;
      }
      walk.push_back(best);
      node = next;
      position[node] = static_cast<std::int64_t>(walk.size());
      visited.push_back(node);
    }
    if (restart) continue;
    double least = std::numeric_limits<double>::infinity();
    for (std::uint32_t link : walk) least = std::min(least, flow[link]);
    for (std::uint32_t link : walk) flow[link] -= least;
    ways.push_back({walk, least});
  }
}
