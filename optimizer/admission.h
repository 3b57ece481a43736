#pragma once
// Admission control: from full admission, lowers the transfer ratio of every goal with a way
// through an overloaded link by one step (never below 0) and loads again, until a loading lists no
// overloaded link.
//
// A goal is lowered once per listing of a link that one of its ways uses, and the lowerings of
// one goal are the same step repeated, so their order does not matter: one walk over each goal's
// hops counts them, instead of one search of every goal per listed link.
//
// When a pass lowers no ratio, every goal through the listed links is already at ratio 0 and
// the next loading would repeat this one forever: the links are overloaded without admitted
// traffic (an empty buffer loses everything). "Admission stopped: ..." is printed and the
// admission ends with both totals kUnusable, as for a loading that did not settle.

#include <cstdint>
#include <ostream>
#include <vector>

#include "optimizer/cell_marks.h"
#include "optimizer/flow_loading.h"
#include "optimizer/work_matrices.h"

class Admission {
 public:
  // Working storage for `nodes` nodes; with one class a loading lists every link at most once.
  void resize(std::uint32_t nodes);
  void release();

  // Sets every ratio of `transferRatio` (the vector `in` reads) to 1 and admits, lowering by
  // `step`; writes the totals of the last loading.
  void admit(FlowLoading& loading, const LoadingInputs& in, double step,
             std::vector<double>& transferRatio, WorkMatrices& m, std::ostream& out,
             double& lostTraffic, double& delaySum);

 private:
  // Lowers the ratios of the goals through the listed links; returns whether one changed.
  bool lowerRatios(const LoadingInputs& in, double step, std::vector<double>& transferRatio,
                   std::uint32_t nodeCount);

  CellMarks listedCells_;                // links of the last loading's list
  CellMarks goalCells_;                  // listed links already counted for one goal
  std::vector<std::uint32_t> listings_;  // how often each listed link is listed
  LinkList overloadedLinks_;
};
