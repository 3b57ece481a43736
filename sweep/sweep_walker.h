#pragma once
// The five loops of the sweep over its levels (sweep_levels.h), outermost first, and the instance
// building at their levels. Each case is handed over as one self-contained unit of work, in
// sweep order, separate from running it.
//
// Draws happen only here, on the calling thread and in sweep order: a network per (N, d) pass
// (also when no goal can be drawn on it, so the random sequence does not depend on that) and a
// goal set per G pass.

#include <cstdint>
#include <memory>
#include <vector>

#include "sweep/case_record.h"
#include "sweep/experiment_config.h"
#include "sweep/sweep_levels.h"
#include "sweep/timed_runs.h"
#include "instance/goals.h"
#include "instance/matrix.h"

struct MatrixRelease {
  void operator()(DoubleMatrix matrix) const { releaseMatrix(matrix); }
  void operator()(UIntMatrix matrix) const { releaseMatrix(matrix); }
};
using OwnedDoubleMatrix = std::unique_ptr<double*, MatrixRelease>;
using OwnedUIntMatrix = std::unique_ptr<std::uint32_t*, MatrixRelease>;

// The two numbers, derived once from the configuration, that tie the capacities of a case to its
// offered traffic G * S.
struct CapacityScaling {
  double goalsBase;     // Goals_num.beg * Goals_size.beg
  double increaseRate;  // Cap_increase / ((Goals_num.end * Goals_size.end) / goalsBase)
};
CapacityScaling deriveCapacityScaling(const ExperimentConfig& config);
// G * S / goalsBase * increaseRate + 1, left to right.
double capacityScale(const CapacityScaling& scaling, std::uint32_t goalCount, double goalSize);

// Everything the ten runs of one case need, and the case's record as far as the walk knows it
// (which case, drawn from which seed, scaled by which factor). The buffer sizes are shared with
// the other cases of the same B pass; the goals (a copy of the G pass's set, every size set to S)
// and the scaled capacities belong to the case alone.
struct CaseWork {
  CaseRecord record;
  OptimizerSettings settings;  // the optimizer's, as the configuration gives them
  std::shared_ptr<std::uint32_t*> bufferSizes;
  std::vector<Goal> goals;
  OwnedDoubleMatrix capacity;

  OptimizerInputs inputs() const;
};

class SweepVisitor {
 public:
  SweepVisitor() = default;
  SweepVisitor(const SweepVisitor&) = delete;
  SweepVisitor& operator=(const SweepVisitor&) = delete;
  virtual ~SweepVisitor() = default;

  // The network of this (N, d) pass has no link (always so below 2 nodes), so no goal can be
  // drawn; its goal counts are skipped.
  virtual void networkSkipped(std::uint32_t nodeCount, double density) = 0;
  // The next case in sweep order. Returning false stops the sweep.
  virtual bool caseReady(CaseWork work) = 0;
};

// Walks the sweep of a configuration that checkConfig accepted (with others a loop may never
// end). Returns false when the visitor stopped it.
//
// With a network file (config.network, see sweep_network.h) each (N, d) pass takes the file's
// network, drawing only the capacities the file does not give, instead of drawing one; under
// Demands 1 the goals are the file's demands, their sizes scaled to add up to G * S.
//
// The walk restarts the random source at `seed` (random_source.h), so the same seed gives the same
// instances in every walk: the run's, a resume's check, a merge's and the validator's.
bool walkSweep(const ExperimentConfig& config, std::uint32_t seed, SweepVisitor& visitor);

// The points of the cases that have a row, in sweep order: those of networks without links are
// left out, unlike in the grid of sweep_levels.h. Draws every instance of `seed` as the run
// does, but optimizes none; at most `limit` cases.
std::vector<SweepPoint> casesWithRows(const ExperimentConfig& config, std::uint32_t seed,
                                      std::uint64_t limit);
