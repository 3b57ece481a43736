#pragma once
// The ten timed optimizer runs of one case and the last four fields of its results row.

#include <cstdint>
#include <ostream>
#include <string>

#include "instance/goals.h"
#include "instance/matrix.h"

// What the runs of one case borrow; the caller keeps ownership and every cell unchanged.
struct CaseInputs {
  std::uint32_t nodeCount;    // at least 1
  std::uint32_t goalCount;
  DoubleMatrix capacity;      // the case's scaled capacities
  UIntMatrix bufferSizes;
  const Goal* goals;          // goalCount goals, sizes set
};

struct TimedRunsResult {
  double goalFunction;
  double transferRatio;        // size-weighted mean of the goals' transfer ratios
  std::uint32_t wayCount;      // ways of all goals together
  double meanMilliseconds;     // mean elapsed time of one run
  std::string rowTail;         // ";" goal function ";" ratio ";" ways ";" time, no line end
};

// Constructs, runs and destroys a RoutingOptimizer ten times over `inputs` and reports the
// results of the tenth run: the "Transfer ratio: " and "Overall optimization time: " lines go to
// `console`, as do the optimizer's diagnostics, so `console` should use the classic locale.
// The timed interval covers the ten runs together with the tenth run's console line and row
// fields.
TimedRunsResult runTimedCase(const CaseInputs& inputs, std::ostream& console);
