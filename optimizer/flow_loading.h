#pragma once
// The flow loading: spreads the admitted traffic of every goal over its ways, backwards from the
// target with compensation for losses, lets the models and the link evaluation turn each link's
// load into loss and delay, repeats in up to five cycles until the losses settle, and then adds
// up the totals and rewrites the link-level loss and metric matrices. It works on any ways and
// ratios it is given, over work matrices of the inputs' size, so it can judge a routing of
// its own.
//
// IMPORTANT: the results, the list of overloaded links and the diagnostics are those of the
// loading written out cell by cell (every cell evaluated in every cycle, row by row). What is
// not done is work whose result is known:
// - Idle cells. A cell off the ways keeps class load 0 in every cycle. The models give 0 for
//   every class at zero load (their contract) and the evaluation is pure, so such a cell gets
//   the same values in every cycle. When its evaluation at load 0 has no diagnostic (one would
//   belong in every cycle, in row order among the others), does not list the link and adds
//   exactly +0 to both totals, its final values are set once, and of its
//   contributions only its loss increase in cycle 0 (the loss itself) can count: the largest
//   increase is the largest positive increase whatever the order of the cells. A link of
//   capacity above 0 (+inf included) is at utilisation exactly +0 at load 0, so one evaluation
//   serves the next links of the same buffer size. Every other cell is active and is evaluated
//   in every cycle, in row-major order. Within one admission the ways and inputs stay, so the
//   later loadings keep the idle cells as the first one set them.
// - Per link, the models and then the evaluation and the overload test. No cell reads another's
//   values, so doing both for one cell before the next gives the values and the diagnostics
//   (printed by the evaluation only) of doing each for all cells in turn.
// - Repeated computations, taken from loading_memos.h with the diagnostics they printed.

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "instance/goals.h"
#include "instance/matrix.h"
#include "optimizer/cell_marks.h"
#include "optimizer/limits.h"
#include "optimizer/link_model.h"
#include "optimizer/loading_memos.h"
#include "optimizer/way_set.h"
#include "optimizer/work_matrices.h"

// (from, to) node pairs that a loading found overloaded.
using LinkList = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// What a loading reads besides the work matrices, borrowed for the call.
struct LoadingInputs {
  DoubleMatrix capacity;
  UIntMatrix bufferSize;
  const Goal* goals;
  const std::vector<WaySet>& ways;
  const std::vector<double>& transferRatio;
  const LinkModel& linkModel;
  std::uint32_t cycleLimit = kLoadingCycles;  // at least 1
  // false: no way search follows (a judge of given ways), so a settled loading leaves
  // lossMatrix and metricMatrix as they were and prints nothing about the metrics.
  bool rewriteMetrics = true;
};

class FlowLoading {
 public:
  // Working storage for `nodes` nodes, so that a run allocates nothing of matrix size.
  void resize(std::uint32_t nodes);
  void release();

  // Returns 0 when settled (totals written, lossMatrix and metricMatrix rewritten), -1 when a
  // cycle listed overloaded links (nothing else written) or the last cycle did not settle
  // (both totals kUnusable). `sameWays`: the previous call loaded these very ways over the same
  // inputs and mode, and nothing has changed since but the transfer ratios.
  std::int32_t load(const LoadingInputs& in, WorkMatrices& m, std::ostream& out,
                    LinkList& overloadedLinks, double& lostTraffic, double& delaySum,
                    bool sameWays);

 private:
  enum class CycleEnd { next, settled, failed };
  struct IdleState {
    bool idle = false;
    LinkEvaluation value;
  };

  static double settlingThreshold(const LoadingInputs& in);
  // Clears every cell and sorts the cells into idle and active ones.
  void prepareCells(const LoadingInputs& in, WorkMatrices& m);
  // Sets the final values of the idle cells and lists the active ones, off the marked ways; every
  // cell gets its link loss and delay (0 for the active ones).
  void sortCells(const LoadingInputs& in, WorkMatrices& m);
  // Clears the active cells only; the idle ones hold their final values already.
  void restartActiveCells(WorkMatrices& m);
  static IdleState idleState(const LinkModel& linkModel, double linkCapacity,
                             std::int32_t linkBuffer);
  // The two states most cells take as they are sorted: 0 no link, 1 a link of capacity above 0
  // and buffer size `buffer`, once evaluated (until then no cell is usual as a link).
  struct SortState {
    IdleState state[2];
    double loss[2] = {0, 0};
    double delay[2] = {0, 0};
    bool idle[2] = {false, false};
    std::int32_t buffer = 0;
    bool haveLink = false;
    double increase = 0;  // the largest loss increase of the idle states counted so far
    void take(unsigned k, const IdleState& taken) {
      state[k] = taken;
      loss[k] = taken.value.loss;
      delay[k] = taken.value.delay;
      idle[k] = taken.idle;
    }
    void addIncrease(double stateLoss) {
      const double stateIncrease = stateLoss - 0.0;
      if (stateIncrease > increase) increase = stateIncrease;
    }
  };
  // Sorts a cell off the usual (on the ways, of another buffer size or an odd capacity, or of
  // a state that is not idle), evaluating the link state anew where its buffer size changed;
  // `used` as in sortCells, returned updated.
  unsigned sortRareCell(const LinkModel& linkModel, std::size_t cell, double linkCapacity,
                        std::int32_t linkBuffer, SortState& sort, unsigned used,
                        WorkMatrices& m);
  static void spreadGoals(const LoadingInputs& in, WorkMatrices& m);
  // The models, evaluation and overload test of every active link; returns the cycle's
  // largest loss increase.
  double evaluateActiveLinks(const LoadingInputs& in, WorkMatrices& m, std::ostream& out,
                             std::uint32_t cycle, LinkList& overloadedLinks);
  static CycleEnd endOfCycle(const LinkList& overloadedLinks, double largestIncrease,
                             double threshold, bool lastCycle, double& lostTraffic,
                             double& delaySum);
  void addTotals(const LoadingInputs& in, const WorkMatrices& m, std::ostream& out,
                 double& lostTraffic, double& delaySum) const;
  void updateMetrics(const LoadingInputs& in, WorkMatrices& m, std::ostream& out);

  CellMarks wayCells_;                      // cells on the ways of the loading
  std::vector<std::uint32_t> activeCells_;  // cells evaluated in every cycle, row-major
  std::vector<LinkReport> reports_;         // per cell, the report of its last evaluation
  double idleIncrease_ = 0;                 // the idle cells' largest loss increase in cycle 0
  ActiveLinkMemo activeLinks_;
  MetricMemo metrics_;
};
