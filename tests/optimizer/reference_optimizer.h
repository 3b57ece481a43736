#pragma once
// The routing optimizer written out literally, operation by operation, as the kernel that the
// optimizer and every faster rendering of it are checked against. It keeps the optimizer's
// public members and accessors (same names, same matrices, same way layout), so results can be
// compared cell by cell, and prints the same diagnostics to the stream it is given.
//
// Nothing here is tuned: loops run in the order the algorithm states, every sum and product is
// grouped as stated, and the queueing formulas are local functions so that a fault in the
// shared models cannot hide the same fault in the optimizer.
//
// Where the algorithm leaves a choice open, the reference takes the optimizer's:
// - a traced walk that holds nodeCount nodes without being at the target counts as no way;
// - an admission pass that lowers no ratio prints "Admission stopped: ..." and ends the
//   admission with both totals 1e20;
// - marginalLink for a negative load prints the E7 of its first evaluation and gives 1e20 for
//   both outputs, as for an unusable link;
// - a link whose evaluation prints E7 keeps its previous link loss in the loading.

#include <cstdint>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "instance/goals.h"
#include "instance/matrix.h"
#include "optimizer/link_mode.h"

namespace reference {

// Finite-buffer queue formulas; K is the buffer size in packets, K + 1 and K - 1 wrap as
// 32-bit integers.
double lossProbability(double utilisation, std::int32_t bufferSize);
void classLossProbabilities(const double* loads, std::uint32_t classCount, double capacity,
                            std::int32_t bufferSize, double* results);
double linkDelay(double utilisation, double load, double packetBits, std::int32_t bufferSize);
void classDelays(const double* loads, std::uint32_t classCount, double capacity,
                 std::int32_t bufferSize, double* results);
double shiftedSigmoid(double x);

}  // namespace reference

struct ReferenceWay {
  std::vector<std::uint32_t> nodes;
  double share = 1.0;
};

class ReferenceWaySet {
 public:
  void traceWay(std::uint32_t source, std::uint32_t target, double share, DoubleMatrix lossMatrix,
                UIntMatrix nextHop, std::uint32_t nodeCount, std::ostream& diagnostics);
  void addWay(const ReferenceWay& way);

  std::vector<ReferenceWay> ways;
};

using ReferenceLinkList = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class ReferenceOptimizer {
 public:
  ReferenceOptimizer(std::uint32_t nodeCount, std::uint32_t goalCount, double delayWeight,
                     double packetBits, double epsilon, DoubleMatrix capacity,
                     UIntMatrix bufferSize, const Goal* goals, std::ostream& diagnostics);
  ReferenceOptimizer(const ReferenceOptimizer&) = delete;
  ReferenceOptimizer& operator=(const ReferenceOptimizer&) = delete;
  ~ReferenceOptimizer();

  void optimize();
  void evaluateLink(double load, double linkCapacity, std::int32_t linkBuffer, double& lossOut,
                    double& delayOut);
  void marginalLink(double load, double linkCapacity, std::int32_t linkBuffer,
                    double& marginalLoss, double& marginalDelay);
  void initMetrics();
  void shortestWays();
  std::int32_t loadFlows(ReferenceLinkList& overloadedLinks, double& lostTraffic,
                         double& delaySum);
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
  double wayWeightGrowth = 1.005;
  double delayWeight = 0.5;
  double packetBits = 8000.0;
  double epsilon = 1e-6;
  DoubleMatrix capacity = nullptr;
  UIntMatrix bufferSize = nullptr;
  const Goal* goals = nullptr;

  // The results and run state, as the optimizer shows them.
  double goalFunction() const { return goalFunction_; }
  const std::vector<double>& transferRatio() const { return transferRatio_; }
  const std::vector<ReferenceWaySet>& ways() const { return ways_; }
  double wayWeight() const { return wayWeight_; }
  LinkMode mode() const { return mode_ == 0 ? LinkMode::lightLoad : LinkMode::queueing; }
  void setMode(LinkMode mode) { mode_ = mode == LinkMode::lightLoad ? 0 : 1; }
  void setWays(std::vector<ReferenceWaySet> ways) { ways_ = std::move(ways); }
  void setTransferRatios(std::vector<double> ratios) { transferRatio_ = std::move(ratios); }

 private:
  double wayWeight_ = 1.0;
  std::vector<ReferenceWaySet> ways_;
  std::int32_t mode_ = 0;
  std::vector<double> transferRatio_;
  double goalFunction_ = 1e40;
  std::ostream& out_;
};
