#pragma once
// Random traffic goals between node pairs that the reachability marks show to be connected.

#include <cstdint>
#include <vector>

#include "instance/matrix.h"

struct Goal {
  std::int32_t source;
  std::int32_t target;        // may equal source when the source lies on a directed cycle
  std::int32_t trafficClass;  // always 0, the only class
  double size;                // offered traffic; set by the driver before each use, not here
};

// Expands node s: marks in row s of reachMatrix the nodes it reaches and returns the nodes
// newly marked by this call and its recursive calls, in order of discovery.
//
// SUBTLE: a neighbour already in expandedNodes (shared by every search of one generateGoals
// call) is not searched again; only the marks its row holds at that moment are copied, and the
// neighbour itself is not marked. The marks are therefore sound but, by design, incomplete.
std::vector<std::uint32_t> collectReachable(std::uint32_t nodeCount, DoubleMatrix capacity,
                                            UIntMatrix reachMatrix, std::uint32_t s,
                                            std::vector<std::uint32_t>& expandedNodes);

// Returns a new array of goalCount goals (release with delete[]), with source, target and
// trafficClass set, drawn goal by goal: source attempts, target attempts, one class fraction.
//
// When goalCount > 0 and no node has an outgoing link no source can ever be drawn: the function
// then returns nullptr after computing the marks and before drawing anything, so the random
// sequence is left where it was. With goalCount 0 it always returns an (empty) array.
Goal* generateGoals(std::uint32_t nodeCount, std::uint32_t goalCount, DoubleMatrix capacity);
