#pragma once
// One goal's flow on the links, as ways with shares.

#include <cstdint>
#include <vector>

#include "routings/network.h"

// Takes the goal's link flows `flow` (consumed) apart into ways from `source` to `target`:
// from the source, each step follows the out-link that still carries the most flow (the lower
// link number on a tie) until the target, and the way takes the least flow left on its links.
// A walk that comes back to a node has found a cycle, whose least flow is taken off its links
// and dropped; a walk that stops short of the target (flows that do not add up, as a solver's
// rounding leaves them) drops the flow of the link it came by. Every step clears a link, so the
// ways are at most as many as the links. Flows at or below `tolerance` count as none.
std::vector<PathFlow> decomposeFlow(const Network& network, std::uint32_t source,
                                    std::uint32_t target, std::vector<double>& flow,
                                    double tolerance);
