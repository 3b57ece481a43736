#pragma once
// One case of the sweep, from the walk that draws its instance to the results that keep it: the
// one record behind its row of test_db.txt and its row of the store's cases. The walker fills in
// which case it is, the timed runs what they found; results/case_columns.h lists its columns.

#include <cstdint>

#include "sweep/sweep_levels.h"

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
};
