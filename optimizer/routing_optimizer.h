#pragma once
// The queueing-based routing optimizer of one instance.
//
// Usage: construct over a case's inputs, call optimize() once, read goalFunction(), ways() and
// transferRatio(), destroy. Ten optimizers built in a row over the same inputs compute the same
// results; the optimizer draws no random numbers.
//
// IMPORTANT: `capacity`, `bufferSize` and `goals` are borrowed for the lifetime of the object;
// they are only read, never changed or released. Cell (i, j) is the link i -> j; capacity 0
// means no link (the diagonal included). The settings (delay weight, packet length, epsilon,
// the two queueing models) are fixed at construction.
//
// Sentinels: 1e20 marks an unusable or unavailable value (delay of a missing link, marginal
// values of a missing or saturated link, totals of a loading that did not settle); 1e40 an
// unbounded per-class delay, and the goal function before a run completes.
//
// SUBTLE: the operations keep results of pure computations so as not to repeat them
// (loading_memos.h), each with the diagnostic lines computing it printed, which a reuse prints
// again; every result and diagnostic is that of computing anew, for any model, and the borrowed
// inputs may change between calls. Within optimize(), two repetitions are not computed but
// replayed, diagnostics included: the first metrics and search, which iterate() would repeat
// in the same mode on the same inputs, and the last admission of iterate(), which summarize()
// would repeat from ratio 1 on the same ways.
//
// SUBTLE: NaN and division by zero are part of the arithmetic. They are absorbed by the
// comparisons (a greater-than test fails for NaN, a not-equal-to-zero test holds) and are never
// validated away. Numeric trouble is reported as diagnostic lines on the stream given to the
// constructor, each line flushed; a diagnostic never changes the value it reports, except that a
// negative link loss becomes 0.

#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "instance/goals.h"
#include "instance/matrix.h"
#include "optimizer/admission.h"
#include "optimizer/flow_loading.h"
#include "optimizer/link_model.h"
#include "optimizer/way_set.h"
#include "optimizer/work_matrices.h"
#include "queueing/delay.h"
#include "queueing/loss_probability.h"

class RoutingOptimizer : public WorkMatrices {
 public:
  // nodeCount must be at least 1. The queueing models are the finite-buffer ones of queueing/.
  // Diagnostics go to `diagnostics`.
  RoutingOptimizer(std::uint32_t nodeCount, std::uint32_t goalCount, double delayWeight,
                   double packetBits, double epsilon, DoubleMatrix capacity,
                   UIntMatrix bufferSize, const Goal* goals, std::ostream& diagnostics = std::cout);
  // The same with other queueing models, which must keep the models' contract.
  RoutingOptimizer(std::uint32_t nodeCount, std::uint32_t goalCount, double delayWeight,
                   double packetBits, double epsilon, DoubleMatrix capacity, UIntMatrix bufferSize,
                   const Goal* goals, std::shared_ptr<LossProbability> lossModel,
                   std::shared_ptr<Delay> delayModel, std::ostream& diagnostics);
  RoutingOptimizer(const RoutingOptimizer&) = delete;
  RoutingOptimizer& operator=(const RoutingOptimizer&) = delete;
  ~RoutingOptimizer();

  // (Re)allocates the nine work matrices, and the operations' working storage, for `nodes`
  // nodes; cells are not initialised.
  void reserve(std::uint32_t nodes);
  void releaseWorkMatrices();

  // The run: first metrics and ways, an early stop when some goal's target has no way (results
  // stay as after construction), otherwise iterate() and summarize().
  void optimize();

  // Results: 1e40 and ratios 0.0 until a run completes.
  double goalFunction() const { return goalFunction_; }
  const std::vector<double>& transferRatio() const { return transferRatio_; }
  const std::vector<WaySet>& ways() const { return ways_; }
  double wayWeight() const { return wayWeight_; }  // share of the ways traced next

  // Settings.
  double delayWeight() const { return linkModel_.delayWeight(); }
  double packetBits() const { return linkModel_.packetBits(); }
  double epsilon() const { return linkModel_.epsilon(); }
  double wayWeightGrowth() const { return kWayWeightGrowth; }
  const LossProbability& lossModel() const { return linkModel_.lossModel(); }
  const Delay& delayModel() const { return linkModel_.delayModel(); }
  // The link model: light load for the first metrics, queueing from iterate() on.
  LinkMode mode() const { return linkModel_.mode(); }
  void setMode(LinkMode mode) { linkModel_.setMode(mode); }

  // The operations of a run, one at a time, and the state they start from.
  void setWays(std::vector<WaySet> ways);
  void setTransferRatios(std::vector<double> ratios);

  // Loss and delay of one link at `load`. A negative load prints E7 and leaves both outputs
  // untouched.
  void evaluateLink(double load, double linkCapacity, std::int32_t linkBuffer, double& lossOut,
                    double& delayOut);
  // Growth of the link's loss and delay for a little more offered load (link_model.h).
  void marginalLink(double load, double linkCapacity, std::int32_t linkBuffer,
                    double& marginalLoss, double& marginalDelay);
  // Link loss and metric of every pair at the probe load 1.0.
  //
  // In the light-load mode, a link of capacity C > 0 (+inf included) with K >= 1 packets of
  // buffer whose first trial load 1.001 still lies below utilisation 0.98 gets the metric of
  // marginal values 0, without the marginal values being computed: its probe loss p0 and trial
  // loss p1 are (rho / K)^1.5 * 1e-30 with rho / K in [0, 0.98), so both lie in [0, 1e-30]; the
  // carried load 1 - p0 rounds to 1, so the first trial's shortfall is p1 < 1e-8 and the search
  // stops there; the marginal loss (p1 - p0) / 0.001 + p1 is below 3e-27 in magnitude and the
  // marginal delay (d1 - d0) / 0.001 lies in [0, 1e-26] (d = rho * 1e-30 / K grows with rho), so
  // no time_z is printed and x - 4 rounds to -4 for both, as for 0. Measured (one core): whole
  // runs on dense 100-node networks 1.21x to 1.52x, on sparse ones 1.02x; the program on
  // bench/e2e/config.txt 1.12x.
  void initMetrics();
  // All-pairs search over composed loss and metric, in place; rebuilds nextHop.
  void shortestWays();
  // One loading of the current ways and ratios (flow_loading.h). Returns 0 when settled, -1
  // otherwise.
  std::int32_t loadFlows(LinkList& overloadedLinks, double& lostTraffic, double& delaySum);
  // Lowers transfer ratios in steps of 0.05 until no link is overloaded (admission.h).
  void admitFlows(double& lostTraffic, double& delaySum);
  void iterate();
  void summarize();

  DoubleMatrix capacity = nullptr;
  UIntMatrix bufferSize = nullptr;
  const Goal* goals = nullptr;

 private:
  friend class RoutingOptimizerPeer;  // the literal run of the tests, on the same state

  static constexpr double kWayWeightGrowth = 1.005;

  // The totals of an admission and the diagnostic lines it printed.
  struct AdmissionRecord {
    double lostTraffic = 0;
    double delaySum = 0;
    std::string diagnostic;
  };

  LoadingInputs loadingInputs() const;
  double score(double lostTraffic, double delaySum) const;
  // Runs `operations` with the diagnostics going to the recorder, then prints them and returns
  // them. Not nested.
  template <typename Operations>
  std::string recorded(Operations operations);
  // iterate(); `firstSearch`, when given, is the text of a first search already in the
  // matrices, printed instead of searching again. Returns the last admission.
  AdmissionRecord iterateFrom(const std::string* firstSearch);

  std::vector<WaySet> ways_;
  std::vector<double> transferRatio_;
  double wayWeight_ = 1.0;
  double goalFunction_ = 1e40;
  LinkModel linkModel_;
  std::ostream* diagnostics_;  // where the diagnostics go
  std::ostream* out_;          // where they are printed now: diagnostics_ or the recorder
  std::ostringstream recorder_;
  FlowLoading loading_;
  Admission admission_;
  std::vector<double> searchRows_;  // the way search's bounds on its rows' metrics
};
