#pragma once
// The queueing-based routing optimizer of one instance.
//
// Usage: construct over a case's inputs, call optimize() once, read goalFunction, ways and
// transferRatio, destroy. Ten optimizers built in a row over the same inputs compute the same
// results; the optimizer draws no random numbers.
//
// IMPORTANT: `capacity`, `bufferSize` and `goals` are borrowed for the lifetime of the object;
// they are only read, never changed or released. Cell (i, j) is the link i -> j; capacity 0
// means no link (the diagonal included).
//
// Sentinels: 1e20 marks an unusable or unavailable value (delay of a missing link, marginal
// values of a missing or saturated link, totals of a loading that did not settle); 1e40 an
// unbounded per-class delay, and the goal function before a run completes.
//
// SUBTLE: with the models the constructor makes, results of pure computations are kept between
// operations (work_cache.h): powers, link metrics by (load, capacity, buffer size) under the
// current mode, epsilon, packet length and delay weight, and within one optimize() the first
// search and the last admission, which iterate() and summarize() would repeat. A kept result is
// used only for the very inputs it was computed from, and only if computing it printed nothing,
// so every result and diagnostic is that of computing anew; changing the borrowed inputs or the
// settings between calls is safe. Models of any other type are asked every time, as written.
//
// SUBTLE: NaN and division by zero are part of the arithmetic. They are absorbed by the
// comparisons (a greater-than test fails for NaN, a not-equal-to-zero test holds) and are never
// validated away. Numeric trouble is reported as diagnostic lines on the stream given to the
// constructor, each line flushed; a diagnostic never changes the value it reports, except that a
// negative link loss becomes 0.

#include <cstdint>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "instance/goals.h"
#include "instance/matrix.h"
#include "optimizer/way_set.h"
#include "optimizer/work_cache.h"
#include "queueing/delay.h"
#include "queueing/loss_probability.h"

// 1 / (1 + e^-(x - 4)), evaluated as x - 4, negated, exponentiated, plus 1, reciprocal.
double shiftedSigmoid(double x);

// (from, to) node pairs that a loading found overloaded.
using LinkList = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class RoutingOptimizer {
 public:
  // nodeCount must be at least 1. Diagnostics go to `diagnostics`.
  RoutingOptimizer(std::uint32_t nodeCount, std::uint32_t goalCount, double delayWeight,
                   double packetBits, double epsilon, DoubleMatrix capacity,
                   UIntMatrix bufferSize, const Goal* goals, std::ostream& diagnostics = std::cout);
  RoutingOptimizer(const RoutingOptimizer&) = delete;
  RoutingOptimizer& operator=(const RoutingOptimizer&) = delete;
  ~RoutingOptimizer();

  // (Re)allocates the nine work matrices for `nodes` nodes; cells are not initialised.
  void reserve(std::uint32_t nodes);
  void releaseWorkMatrices();

  // The run: first metrics and ways, an early stop when some goal's target has no way (results
  // stay as after construction), otherwise iterate() and summarize().
  void optimize();

  // Loss and delay of one link at `load`, under `mode`. A negative load prints E7 and leaves
  // both outputs untouched.
  void evaluateLink(double load, double linkCapacity, std::int32_t linkBuffer, double& lossOut,
                    double& delayOut);
  // Growth of the link's loss and delay for a little more offered load. Both are 1e20 for a
  // missing link or when the trial loss exceeds 0.7. A negative load leaves the link's state
  // undefined: both outputs are then 1e20, as for an unusable link.
  void marginalLink(double load, double linkCapacity, std::int32_t linkBuffer,
                    double& marginalLoss, double& marginalDelay);
  // Link loss and metric of every pair at the probe load 1.0.
  void initMetrics();
  // All-pairs search over composed loss and metric, in place; rebuilds nextHop.
  void shortestWays();
  // Spreads the admitted traffic over the ways, settles the link losses and, once settled,
  // rewrites lossMatrix and metricMatrix. Returns 0 when settled, -1 otherwise.
  std::int32_t loadFlows(LinkList& overloadedLinks, double& lostTraffic, double& delaySum);
  // Lowers transfer ratios in steps of 0.05 until no link is overloaded.
  void admitFlows(double& lostTraffic, double& delaySum);
  void iterate();
  void summarize();

  std::uint32_t nodeCount = 0;
  std::uint32_t classCount = 0;
  DoubleMatrix lossMatrix = nullptr;
  DoubleMatrix metricMatrix = nullptr;
  UIntMatrix nextHop = nullptr;
  DoubleMatrix linkLoss = nullptr;
  DoubleMatrix linkLoad = nullptr;
  DoubleMatrix linkDelay = nullptr;
  ClassTensor classLoss = nullptr;
  ClassTensor classLoad = nullptr;
  ClassTensor classDelay = nullptr;
  double wayWeight = 1.0;
  double wayWeightGrowth = 1.005;
  std::vector<WaySet> ways;
  std::int32_t mode = 0;  // 0 light-load link model, 1 queueing model
  std::shared_ptr<LossProbability> lossModel;
  std::shared_ptr<Delay> delayModel;
  double delayWeight = 0.5;   // weight of delay against loss in metric and goal function
  double packetBits = 8000.0;  // packet length passed to the delay model
  double epsilon = 1e-6;       // saturation window, settling and convergence tolerance
  std::vector<double> transferRatio;
  DoubleMatrix capacity = nullptr;
  UIntMatrix bufferSize = nullptr;
  const Goal* goals = nullptr;
  double goalFunction = 1e40;

 private:
  // The diagnostic an evaluation calls for: E7 (negative load) or E4 (negative loss).
  enum class LinkReport : std::uint8_t { none, negativeLoad, negativeLoss };
  struct LinkEvaluation {
    double loss = 0;
    double delay = 0;
  };
  // Every diagnostic line group starts here, so that a stretch of work can tell whether it
  // printed anything.
  std::ostream& diagnostic();
  bool usesOwnModels() const;
  LinkSettings linkSettings() const;
  double modelLoss(double utilisation, std::int32_t linkBuffer);
  double modelDelay(double utilisation, double load, std::int32_t linkBuffer);
  // evaluateLink without printing: returns the diagnostic that evaluateLink prints.
  LinkReport evaluateSilently(double load, double linkCapacity, std::int32_t linkBuffer,
                              double& lossOut, double& delayOut);
  // Prints what `report` calls for; returns whether it printed.
  bool printReport(LinkReport report, double load, double linkCapacity, std::int32_t linkBuffer);
  // marginalLink; `base`, when given, is the silent evaluation at `load` itself. Returns whether
  // it printed.
  bool marginalValues(double load, double linkCapacity, std::int32_t linkBuffer,
                      double& marginalLoss, double& marginalDelay, const LinkEvaluation* base);
  // What both forms of loadFlows share: the settling threshold of the current ratios, the end of
  // a cycle, the spreading of the admitted traffic over the ways (onto the cleared class loads),
  // and the diagnostics E2, E1 and E3 of cell (i, j).
  double settlingThreshold() const;
  // The end of loading cycle `cycle` (0 to 4): failed when it listed overloaded links, or when
  // the fifth cycle did not settle (both totals then 1e20); settled when the largest loss
  // increase is below the threshold; otherwise the next cycle follows.
  enum class CycleEnd { next, settled, failed };
  static CycleEnd endOfCycle(const LinkList& overloadedLinks, double largestIncrease,
                             double threshold, int cycle, double& lostTraffic, double& delaySum);
  void spreadGoals();
  void reportDelayNotANumber(std::uint32_t i, std::uint32_t j);
  void reportLostTrafficNotFinite(std::uint32_t i, std::uint32_t j);
  void reportMetricTrouble(std::uint32_t i, std::uint32_t j, double marginalDelay);
  // loadFlows with the own models and one class. `sameCells`: the previous call of this
  // admission loaded the same ways, and the cells it found idle are still set.
  std::int32_t loadOneClass(LinkList& overloadedLinks, double& lostTraffic, double& delaySum,
                            bool sameCells);
  std::int32_t loadThroughModels(LinkList& overloadedLinks, double& lostTraffic, double& delaySum);
  // iterate(), optionally starting from a first search already in the matrices. Returns whether
  // the last admission printed nothing, with its totals.
  bool iterateFrom(bool searched, double& lastLostTraffic, double& lastDelaySum);

  std::ostream* diagnostics_;
  std::uint64_t diagnosticsPrinted_ = 0;
  // Whether lossModel and delayModel are of the types the constructor makes. Only then are the
  // models' formulas evaluated here with shared powers and their results kept; any other model
  // is asked every time. Set on entry to every operation that evaluates links.
  bool ownModels_ = false;
  PowerMemo powers_;
  SigmoidMemo sigmoids_;
  CellMemo<double> metrics_;  // link metrics of a loading, by load
  // Per cell, whether linkLoss and linkDelay hold the silent evaluation at linkLoad (the
  // loading's last evaluation of the link printed nothing).
  std::vector<std::uint8_t> silentlyEvaluated_;
  CellMarks wayMarks_;   // cells on a loading's ways; between loadings, the listed links
  CellMarks goalMarks_;  // listed links already counted for one goal
  std::vector<std::uint32_t> listings_;  // how often each listed link is listed
  std::vector<double> searchRows_;       // the way search's bounds on its rows' metrics
  // An active link's last silent model results and evaluation, by its class load; valid within
  // one admission (the cells, inputs and settings do not change within it).
  struct ActiveLink {
    std::uint64_t classLoad = 0;
    bool valid = false;
    double classLoss = 0;
    double classDelay = 0;
    double loss = 0;
    double delay = 0;
  };
  std::vector<std::uint32_t> activeCells_;  // cells a loading evaluates in every cycle
  std::vector<ActiveLink> activeLinks_;     // one per active cell
  double idleIncrease_ = 0;                 // the idle cells' largest loss increase in cycle 0
  LinkList overloadedLinks_;
};
