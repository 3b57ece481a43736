#pragma once
// The judge: a routing's ways and flows loaded and scored as the optimizer's final loading is.

#include <ostream>
#include <vector>

#include "instance/goals.h"
#include "routings/network.h"
#include "routings/optimizer_adapter.h"
#include "routings/routing_algorithms.h"
#include "optimizer/optimizer_settings.h"
#include "routings/routing_result.h"

// Loads `routing` with the optimizer's summary (its admission and loss-compensated loading, from
// ratio 1, on goals whose sizes are the routed share of theirs) and reads the result's figures
// off the final loading. Every goal's target must be reachable. Sets every field but routing,
// milliseconds and note.
RoutingResult judgeRouting(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                           const Network& network, const Routing& routing,
                           std::ostream& diagnostics);

// The optimizer's own final ways judged as a routing's, on the case's goals at their whole size:
// the same loading and figures. Such ways may cross a hop between two nodes that no link joins;
// the loading loads it as any hop, and one that is loaded loses everything and is overloaded, so
// the admission lowers its goal until the way carries nothing. A way that carries nothing sends
// and delivers nothing; should one still carry traffic, the lost share and mean delay are NaN
// and `note` says why.
RoutingResult judgeWays(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                        const Network& network, std::vector<WaySet> ways,
                        std::ostream& diagnostics);

// A judged routing with the loading its figures were read from, for what reads the loading
// itself (the validator simulates it).
struct JudgedRouting {
  RoutingResult result;
  std::vector<Goal> goals;  // the case's goals at the routing's share of their sizes, as loaded
  JudgedLoading loading;    // empty when the routing was not loaded (result.routed false)
};

// As judgeRouting, keeping the goals and the loading.
JudgedRouting judgeRoutingLoading(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                                  const Network& network, const Routing& routing,
                                  std::ostream& diagnostics);
