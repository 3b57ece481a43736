#pragma once
// The baseline routings of one case beside the optimizer, each judged by the optimizer's own
// queueing model (routings/routings.h): the rows the case gets in routings_db.txt. Computed on
// the thread that ran the case, after its timed runs, so that none of it is timed with them.

#include <span>
#include <vector>

#include "routings/routing_names.h"
#include "sweep/case_record.h"
#include "sweep/sweep_walker.h"

// Fills `record.routings`: first the optimizer's row (Goal_func, Transfer_ratio and Time those
// of its test_db.txt row, the rest read off its final loading as the judge reads a routing's),
// then one row per name of `names` in order; the loadings' diagnostics go to
// `record.routingDiagnostics`. `record` holds the case's timed runs already. Nothing with no
// names. Returns each row's wall time in milliseconds, its judging included, in the rows' order:
// what the routings add to the case's time, which the dry run estimates from.
std::vector<double> routeCase(const CaseWork& work, std::span<const RoutingName> names,
                              CaseRecord& record);
