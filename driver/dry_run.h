#pragma once
// netsweep --dry-run: what a sweep would do, told before anything runs. Every key's value, the
// values each level takes, the number of cases (this shard's, less the rows a resumed file keeps)
// and an estimate of the time, from the progress line's cost model at a rate timed here on small
// cases. Nothing is written but the report.

#include <cstdint>
#include <ostream>
#include <vector>

#include "sweep/experiment_config.h"

// The time of one optimizer run per unit of caseWeight, as timed on a few cases.
struct CostRate {
  struct Size {
    std::uint32_t nodeCount;
    std::uint32_t goalCount;
    double density;
  };
  double millisecondsPerWeight = 0;  // 0 when no case could be timed
  std::vector<Size> cases;           // the cases timed
  std::uint64_t runs = 0;            // the optimizer runs timed, of all of them
  double milliseconds = 0;           // their time together
  // With Routings other than none, each row of routings_db.txt (the optimizer's first, then the
  // routings in the key's order): its time per case, computed and judged, as
  // coefficient * L^linksExponent * G^goalsExponent for L links (density * N (N - 1)) and G
  // goals. Their cost grows with the network faster than the optimizer's weight, max_flow's by
  // far the most: the growth is the one measured for each routing, the coefficient timed here on
  // cases from the sweep's smallest size upwards.
  struct RoutingCost {
    double coefficient = 0;
    double linksExponent = 0;
    double goalsExponent = 0;
  };
  std::vector<RoutingCost> routingCosts;  // empty without routings or a case to time
  std::vector<Size> routingCases;         // the cases whose routings were timed, in order
  double routingMilliseconds = 0;         // their time together, drawing the cases included
};

// No case with more nodes or goals is timed, nor drawn for it: on thousands of nodes one run, and
// drawing the goals, may take minutes.
inline constexpr std::uint32_t calibrationNodeLimit = 120;
inline constexpr std::uint32_t calibrationGoalLimit = 240;

// Times single optimizer runs, in memory and on this thread, on cases drawn as the sweep draws
// them: its first case within the limits above, and cases of its largest node and goal counts
// cut down to them, at up to four of its densities spread over the level, and its first sizes. The runs go round until
// `budgetMilliseconds` have passed, each case at least once; a run that has begun is not cut
// short, but none is heavier than the limits allow. With Routings other than none the routings
// are timed on cases of growing size from the sweep's smallest towards its largest, for another
// such budget: the smallest always, each larger one only while its expected time fits what is
// left of the budget, since max_flow alone may take seconds on the largest.
// Draws from the C library generator: seed it first. `config` must be one that checkConfig
// accepted.
CostRate timeOptimizerRuns(const ExperimentConfig& config, std::uint32_t seed,
                           double budgetMilliseconds);

// The calibration of a dry run, at most about this long.
inline constexpr double calibrationMilliseconds = 300;

// Writes the report of a dry run of `config`, which checkConfig accepted, on `out`, after the
// settings: every key, the levels, the cases of this run (`keptRows` of them kept by a resumed
// file, `resuming` when there is one) and the estimate from `rate`. Lines of at most 80 columns
// but for a value list that cannot be cut.
void writeDryRunReport(std::ostream& out, const ExperimentConfig& config, bool resuming,
                       std::uint64_t keptRows, const CostRate& rate);
