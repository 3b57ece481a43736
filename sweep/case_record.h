#pragma once
// One case of the sweep, from the walk that draws its instance to the results that keep it: the
// one record behind its row of test_db.txt and its row of the store's cases. The walker fills in
// which case it is, the timed runs what they found; results/case_columns.h lists its columns.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sweep/sweep_levels.h"

// The label of the optimizer's own row among the routings of a case.
inline constexpr std::string_view queueingRoutingLabel = "queueing";

// One routing of one case judged by the optimizer's queueing model: a row of routings_db.txt and
// of the store's routing_cases (results/routing_columns.h lists the columns).
struct RoutingRow {
  std::string_view routing;   // "queueing" (the optimizer itself), "hops", "ecmp", ...
  double goalFunction = 0;    // the optimizer's goal function of the routing's final loading
  double transferRatio = 0;   // size-weighted admitted share
  double lostShare = 0;       // of the packets the sources send
  double meanDelay = 0;       // ms, of a delivered packet
  double maxUtilisation = 0;  // the largest offered load over capacity of a link
  std::uint32_t ways = 0;     // of all goals together
  double milliseconds = 0;    // computing the routing; for queueing the case's Time
  std::string note;           // what the routing had to say, or empty
};

struct CaseRecord {
  // Which case: its place in the sweep and the instance it was drawn as.
  std::int64_t runId = 0;       // the store's run that optimized it; 0 until the store names it
  std::uint64_t position = 0;   // 0-based, among the cases with a row of the whole sweep
  SweepPoint point{};
  double capacityScale = 0;     // the factor the drawn capacities were scaled by
  double capacityMin = 0;       // Capacity, the range of the drawn capacities
  double capacityMax = 0;
  double capIncrease = 0;       // Cap_increase
  std::int64_t seed = 0;        // the seed of the walk that drew the instance

  // What the tenth run found.
  double goalFunction = 0;      // 1e40 when the run stopped before iterating
  double transferRatio = 0;     // size-weighted mean of the goals' transfer ratios
  std::uint32_t ways = 0;       // ways of all goals together

  // Elapsed time of one run, in milliseconds.
  double timeMean = 0;          // the mean of the ten
  double timeMin = 0;           // the fastest
  double timeMedian = 0;        // the median (of ten: the mean of the fifth and sixth fastest)

  // With Routings other than none: the optimizer's row, then one per routing in the key's
  // order, and the diagnostics their loadings printed. Empty otherwise.
  std::vector<RoutingRow> routings;
  std::string routingDiagnostics;
};
