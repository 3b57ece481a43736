#pragma once
// The ways found for one goal and their shares.

#include <cstdint>
#include <ostream>
#include <vector>

#include "instance/matrix.h"

struct Way {
  // Source first, target last; each further node is the next hop toward the target.
  // Empty for a target without a way.
  std::vector<std::uint32_t> nodes;
  double share = 1.0;  // weight of the way within its goal's traffic
};

// A goal's ways in the order each node list was first added; no two hold the same node list.
class WaySet {
 public:
  // Follows nextHop from source to target and adds the way with `share`. A pair whose way loss
  // is exactly 1.0 has no way: "Way not found!!! BEGIN: s END: t" goes to `diagnostics` and a
  // way without nodes (share 1.0) is added. Both matrices are only read.
  //
  // A walk that comes back to a node it has visited, or that grows past nodeCount nodes, cannot
  // reach the target: it is reported and treated like a target without a way.
  void traceWay(std::uint32_t source, std::uint32_t target, double share,
                const double* const* lossMatrix, const std::uint32_t* const* nextHop,
                std::uint32_t nodeCount, std::ostream& diagnostics);

  // Adds `way`'s share to the first stored way with the same node list, or appends a copy.
  void addWay(const Way& way);
  // The same, appending `way` itself.
  void addWay(Way&& way);

  std::vector<Way> ways;
};
