#include "sweep/case_routings.h"

#include <cmath>
#include <sstream>

#include "optimizer/routing_optimizer.h"
#include "routings/judge.h"
#include "routings/network.h"
#include "routings/routings.h"
#include "sweep/platform.h"

namespace {

RoutingRow rowOf(const RoutingResult& result) {
  RoutingRow row;
  row.routing = routingLabel(result.routing);
  row.goalFunction = result.goalFunction;
  row.transferRatio = result.transferRatio;
  row.lostShare = result.lostShare;
  row.meanDelay = result.meanDelay;
  row.maxUtilisation = result.maxUtilisation;
  row.ways = result.ways;
  row.milliseconds = result.milliseconds;
  row.note = result.note;
  return row;
}

// The optimizer's row. The optimizer draws nothing, so one more run over the same inputs ends in
// the tenth run's final loading, and the judge's summary of its ways loads them the same way
// again; their diagnostics are the tenth run's, which the console has, so they are dropped.
RoutingRow queueingRow(const CaseWork& work, const CaseRecord& record) {
  RoutingRow row;
  row.routing = queueingRoutingLabel;
  row.goalFunction = record.goalFunction;
  row.transferRatio = record.transferRatio;
  row.ways = record.ways;
  row.milliseconds = record.timeMean;
  if (record.goalFunction == 1e40) return row;  // stopped before loading, as an unrouted routing
  std::ostream dropped(nullptr);
  const OptimizerInputs inputs = work.inputs();
  // Built here, not by caseOptimizer: a program that links another optimizer in place of the
  // timed runs' (bench/'s literal reading) still judges the optimizer's own ways.
  RoutingOptimizer optimizer(inputs, work.settings, dropped);
  optimizer.optimize();
  const Network network(inputs.nodeCount, inputs.capacity);
  // Its ways as they are, hops between nodes without a link included: the judge loads them as
  // the optimizer did.
  const RoutingResult judged =
      judgeWays(inputs, work.settings, network, optimizer.ways(), dropped);
  row.note = judged.note;
  row.lostShare = judged.lostShare;
  row.meanDelay = judged.meanDelay;
  row.maxUtilisation = judged.maxUtilisation;
  // Bit for bit unless the loading were not a function of the ways alone.
  const bool same = judged.goalFunction == record.goalFunction ||
                    (std::isnan(judged.goalFunction) && std::isnan(record.goalFunction));
  if (!same) row.note = "the judged loading's goal function differs from the optimizer's";
  return row;
}

}  // namespace

std::vector<double> routeCase(const CaseWork& work, std::span<const RoutingName> names,
                              CaseRecord& record) {
  std::vector<double> wallMilliseconds;
  if (names.empty()) return wallMilliseconds;
  record.routings.clear();
  double start = elapsedMilliseconds();
  record.routings.push_back(queueingRow(work, record));
  std::ostringstream diagnostics;
  diagnostics.imbue(std::locale::classic());
  const OptimizerInputs inputs = work.inputs();
  for (RoutingName name : names) {
    const double now = elapsedMilliseconds();
    wallMilliseconds.push_back(now - start);
    start = now;
    record.routings.push_back(rowOf(routeAndJudge(name, inputs, work.settings, diagnostics)));
  }
  wallMilliseconds.push_back(elapsedMilliseconds() - start);
  record.routingDiagnostics = diagnostics.str();
  return wallMilliseconds;
}
