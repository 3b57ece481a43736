#pragma once
// The queueing-based routing optimizer of one instance.
//
// Usage: construct over a case's inputs and settings, call optimize() once, read goalFunction(),
// ways() and transferRatio() (and the final loading through the matrix accessors), destroy. Ten
// optimizers built in a row over the same inputs compute the same results; the optimizer draws
// no random numbers.
//
// IMPORTANT: the inputs (capacity, bufferSize, goals) are borrowed for the lifetime of the
// object; they are only read, never changed or released. The settings (delay weight, packet
// length, epsilon, limits, the two queueing models) are fixed at construction. The sentinels
// and limits are those of optimizer/limits.h.
//
// SUBTLE: the operations keep results of pure computations so as not to repeat them
// (loading_memos.h), each with the diagnostic lines computing it printed, which a reuse prints
// again; every result and diagnostic is that of computing anew, for any model, and the borrowed
// inputs may change between calls. Within optimize(), two repetitions are not computed but
// replayed, diagnostics included: the first metrics and search, which iterate() would repeat
// in the same mode on the same inputs, and the last admission of iterate(), which summarize()
// would repeat from ratio 1 on the same ways. Nothing is kept from one optimizer to the next.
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
#include "optimizer/limits.h"
#include "optimizer/link_model.h"
#include "optimizer/optimizer_settings.h"
#include "optimizer/optimizer_workspace.h"
#include "optimizer/way_set.h"
#include "optimizer/work_matrices.h"
#include "queueing/delay.h"
#include "queueing/loss_probability.h"

// The two queueing models of an optimizer, given instead of chosen by name.
struct OptimizerModels {
  std::shared_ptr<LossProbability> loss;
  std::shared_ptr<Delay> delay;
};

class RoutingOptimizer {
 public:
  // inputs.nodeCount must be at least 1 and `settings` must pass settingsError(); the models
  // are those it names. Diagnostics go to `diagnostics`.
  RoutingOptimizer(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                   std::ostream& diagnostics = std::cout);
  // The same with other queueing models, which must keep the models' contract; the settings'
  // model names are not looked at.
  RoutingOptimizer(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                   OptimizerModels models, std::ostream& diagnostics);
  RoutingOptimizer(const RoutingOptimizer&) = delete;
  RoutingOptimizer& operator=(const RoutingOptimizer&) = delete;
  ~RoutingOptimizer();

  // Lays out the nine work matrices, and the operations' working storage, for `nodes` nodes,
  // in the workspace lent to this optimizer (optimizer_workspace.h); cells are not initialised.
  void reserve(std::uint32_t nodes);
  // Gives the workspace's storage back.
  void releaseWorkMatrices();

  // The run: first metrics and ways, an early stop when some goal's target has no way (results
  // stay as after construction), otherwise iterate() and summarize().
  void optimize();

  // Results: kNoGoalFunction and ratios 0.0 until a run completes.
  double goalFunction() const { return goalFunction_; }
  const std::vector<double>& transferRatio() const { return transferRatio_; }
  const std::vector<WaySet>& ways() const { return ways_; }
  // The ways handed over, for a reader done with the optimizer; ways() is empty after.
  std::vector<WaySet> takeWays() { return std::move(ways_); }
  double wayWeight() const { return wayWeight_; }  // share of the ways traced next

  // Settings.
  const OptimizerSettings& settings() const { return settings_; }
  double delayWeight() const { return linkModel_.delayWeight(); }
  double packetBits() const { return linkModel_.packetBits(); }
  double epsilon() const { return linkModel_.epsilon(); }
  double wayWeightGrowth() const { return kWayWeightGrowth; }
  const LossProbability& lossModel() const { return linkModel_.lossModel(); }
  const Delay& delayModel() const { return linkModel_.delayModel(); }
  // The link model: light load for the first metrics, queueing from iterate() on.
  LinkMode mode() const { return linkModel_.mode(); }
  void setMode(LinkMode mode) { linkModel_.setMode(mode); }
  // false: the loadings from now on judge given ways and no way search follows them, so they
  // leave lossMatrix and metricMatrix and print nothing about the metrics (flow_loading.h); the
  // goal function, ratios and link values are those of a full loading.
  void setMetricRewrite(bool rewrite) { rewriteMetrics_ = rewrite; }

  // The borrowed inputs.
  ConstDoubleMatrix capacity() const { return capacity_; }
  ConstUIntMatrix bufferSize() const { return bufferSize_; }
  const Goal* goals() const { return goals_; }

  // The work matrices, N x N for nodeCount(): after optimize() the way search's loss and metric
  // (or the last settled loading's) and the last loading's link and class values.
  std::uint32_t nodeCount() const { return m_.nodeCount; }
  std::uint32_t classCount() const { return m_.classCount; }
  ConstDoubleMatrix lossMatrix() const { return m_.lossMatrix; }
  ConstDoubleMatrix metricMatrix() const { return m_.metricMatrix; }
  ConstUIntMatrix nextHop() const { return m_.nextHop; }
  ConstDoubleMatrix linkLoss() const { return m_.linkLoss; }
  ConstDoubleMatrix linkLoad() const { return m_.linkLoad; }
  ConstDoubleMatrix linkDelay() const { return m_.linkDelay; }
  ConstClassTensor classLoss() const { return m_.classLoss; }
  ConstClassTensor classLoad() const { return m_.classLoad; }
  ConstClassTensor classDelay() const { return m_.classDelay; }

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
  // Link loss and metric of every pair at the probe load. In the light-load mode a link whose
  // first trial load still lies well below saturation gets the metric of marginal values 0
  // without computing them: they are below 1e-26 in magnitude, so x - 4 rounds to -4 for both,
  // and they print nothing (routing_optimizer.cpp gives the bounds).
  void initMetrics();
  // All-pairs search over composed loss and metric, in place; rebuilds nextHop.
  void shortestWays();
  // One loading of the current ways and ratios (flow_loading.h). Returns 0 when settled, -1
  // otherwise.
  std::int32_t loadFlows(LinkList& overloadedLinks, double& lostTraffic, double& delaySum);
  // Lowers transfer ratios by the admission step until no link is overloaded (admission.h).
  void admitFlows(double& lostTraffic, double& delaySum);
  void iterate();
  void summarize();

 private:
  friend class RoutingOptimizerPeer;  // the literal run of the tests, on the same state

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

  OptimizerSettings settings_;
  DoubleMatrix capacity_;
  UIntMatrix bufferSize_;
  const Goal* goals_;
  WorkspaceLease lease_;  // the storage below, lent for this optimizer's lifetime
  WorkMatrices& m_;
  std::vector<WaySet> ways_;
  std::vector<double> transferRatio_;
  double wayWeight_ = 1.0;
  double goalFunction_ = kNoGoalFunction;
  bool rewriteMetrics_ = true;
  LinkModel linkModel_;
  std::ostream* diagnostics_;  // where the diagnostics go
  std::ostream* out_;          // where they are printed now: diagnostics_ or the recorder
  std::ostringstream recorder_;
  FlowLoading& loading_;
  Admission& admission_;
  std::vector<double>& searchRows_;  // the way search's bounds on its rows' metrics
};
