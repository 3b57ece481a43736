#pragma once
// Baseline routings of a case, each judged by the optimizer's own queueing model.
//
// Usage, once per case and routing:
//   RoutingResult r = routeAndJudge(RoutingName::ecmp, inputs, settings, diagnostics);
// The inputs are borrowed and only read; nothing is printed but the optimizer's loading
// diagnostics, which go to `diagnostics`.

#include <ostream>

#include "optimizer/optimizer_settings.h"
#include "routings/judge.h"
#include "routings/routing_names.h"
#include "routings/routing_result.h"

// The inputs are those of the case's timed runs: the capacities as scaled for the case (0: no
// link), a buffer size per link and the goals with their sizes set.
RoutingResult routeAndJudge(RoutingName routing, const OptimizerInputs& inputs,
                            const OptimizerSettings& settings, std::ostream& diagnostics);

// As routeAndJudge, with the judge's loading kept: the goals as loaded, the ways and every
// link's load, loss and delay, from which the result's figures were read.
JudgedRouting routeAndLoad(RoutingName routing, const OptimizerInputs& inputs,
                           const OptimizerSettings& settings, std::ostream& diagnostics);
