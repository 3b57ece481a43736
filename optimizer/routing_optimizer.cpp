#include "optimizer/routing_optimizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <typeinfo>

#include "optimizer/way_search.h"
#include "queueing/buffer_size.h"
#include "queueing/delay_queueing_for_all_buffers.h"
#include "queueing/loss_probability_queueing.h"

double shiftedSigmoid(double x) { return 1 / (std::exp(-(x - 4)) + 1); }

namespace {

constexpr double kUnusable = 1e20;
constexpr double kProbeLoad = 1.0;  // the load at which initMetrics judges every link

std::size_t cellCount(std::uint32_t nodeCount) {
  return static_cast<std::size_t>(nodeCount) * nodeCount;
}

// The link line of the E7 and E4 diagnostics and of "Error time_z: ".
void printLinkLine(std::ostream& out, double load, double linkCapacity, std::int32_t linkBuffer) {
  out << load << '\t' << linkCapacity << '\t' << linkBuffer << std::endl;
}

bool isPositiveZero(double x) { return std::bit_cast<std::uint64_t>(x) == 0; }

// The overload test of one class of a link. A NaN loss fails every comparison but is listed;
// a cell without a link is never listed for its own link loss.
bool linkOverloaded(double classLossValue, double classLoadValue, double linkLossValue,
                    double linkCapacity) {
  return (classLossValue > 0.5 && classLoadValue != 0) || std::isnan(classLossValue) ||
         (linkLossValue > 0.5 && linkCapacity != 0) || std::isnan(linkLossValue);
}

}  // namespace

RoutingOptimizer::RoutingOptimizer(std::uint32_t nodes, std::uint32_t goalCount,
                                   double delayWeightArg, double packetBitsArg, double epsilonArg,
                                   DoubleMatrix capacityArg, UIntMatrix bufferSizeArg,
                                   const Goal* goalsArg, std::ostream& diagnostics)
    : diagnostics_(&diagnostics) {
  wayWeight = 1.0;
  wayWeightGrowth = 1.005;
  mode = 0;
  goalFunction = 1e40;
  lossModel = std::make_shared<LossProbabilityQueueing>();
  delayModel = std::make_shared<DelayQueueingForAllBuffers>();
  reserve(nodes);
  ways.assign(goalCount, WaySet{});
  transferRatio.assign(goalCount, 0.0);
  delayWeight = delayWeightArg;
  packetBits = packetBitsArg;
  epsilon = epsilonArg;
  capacity = capacityArg;
  bufferSize = bufferSizeArg;
  goals = goalsArg;
}

RoutingOptimizer::~RoutingOptimizer() { releaseWorkMatrices(); }

void RoutingOptimizer::reserve(std::uint32_t nodes) {
  releaseWorkMatrices();
  lossMatrix = allocDoubleMatrix(nodes, nodes);
  metricMatrix = allocDoubleMatrix(nodes, nodes);
  nextHop = allocUIntMatrix(nodes, nodes);
  linkLoss = allocDoubleMatrix(nodes, nodes);
  linkLoad = allocDoubleMatrix(nodes, nodes);
  linkDelay = allocDoubleMatrix(nodes, nodes);
  classLoss = allocClassTensor(nodes, nodes);
  classLoad = allocClassTensor(nodes, nodes);
  classDelay = allocClassTensor(nodes, nodes);
  classCount = 1;
  nodeCount = nodes;
  // The working storage of the operations is sized here too, so that a run allocates nothing
  // of matrix size. With one class a loading lists every link at most once.
  const std::size_t cells = cellCount(nodes);
  metrics_.resize(cells);
  silentlyEvaluated_.assign(cells, 0);
  wayMarks_.resize(cells);
  goalMarks_.resize(cells);
  listings_.assign(cells, 0);
  searchRows_.assign(nodes, 0.0);
  activeCells_.clear();
  activeCells_.reserve(cells);
  activeLinks_.clear();
  activeLinks_.reserve(cells);  // reserved, not written: only the active links' pages are used
  overloadedLinks_.clear();
  overloadedLinks_.reserve(cells);
}

void RoutingOptimizer::releaseWorkMatrices() {
  releaseMatrix(lossMatrix);
  releaseMatrix(metricMatrix);
  releaseMatrix(nextHop);
  releaseMatrix(linkLoss);
  releaseMatrix(linkLoad);
  releaseMatrix(linkDelay);
  releaseClassTensor(classLoss);
  releaseClassTensor(classLoad);
  releaseClassTensor(classDelay);
  lossMatrix = metricMatrix = linkLoss = linkLoad = linkDelay = nullptr;
  nextHop = nullptr;
  classLoss = classLoad = classDelay = nullptr;
  nodeCount = 0;
  classCount = 0;
  metrics_.release();
  silentlyEvaluated_ = {};
  wayMarks_.release();
  goalMarks_.release();
  listings_ = {};
  searchRows_ = {};
  activeCells_ = {};
  activeLinks_ = {};
  overloadedLinks_ = {};
}

std::ostream& RoutingOptimizer::diagnostic() {
  ++diagnosticsPrinted_;
  return *diagnostics_;
}

bool RoutingOptimizer::usesOwnModels() const {
  // Both types are final, so the dynamic type tells exactly the model the constructor makes.
  if (lossModel == nullptr || delayModel == nullptr) return false;
  const LossProbability& loss = *lossModel;
  const Delay& delay = *delayModel;
  return typeid(loss) == typeid(LossProbabilityQueueing) &&
         typeid(delay) == typeid(DelayQueueingForAllBuffers);
}

LinkSettings RoutingOptimizer::linkSettings() const {
  return LinkSettings{mode, epsilon, packetBits, delayWeight};
}

double RoutingOptimizer::modelLoss(double utilisation, std::int32_t linkBuffer) {
  if (ownModels_) return queueingLoss(utilisation, linkBuffer, powers_);
  return lossModel->probability(utilisation, linkBuffer);
}

double RoutingOptimizer::modelDelay(double utilisation, double load, std::int32_t linkBuffer) {
  if (ownModels_) return queueingDelay(utilisation, load, packetBits, linkBuffer, powers_);
  return delayModel->delay(utilisation, load, packetBits, linkBuffer);
}

RoutingOptimizer::LinkReport RoutingOptimizer::evaluateSilently(double load, double linkCapacity,
                                                                std::int32_t linkBuffer,
                                                                double& lossOut, double& delayOut) {
  if (load < 0) return LinkReport::negativeLoad;  // neither output is written
  if (linkCapacity == 0) {
    lossOut = 1;
    delayOut = kUnusable;
    return LinkReport::none;
  }
  const double rho = load / linkCapacity;
  const double K = static_cast<double>(linkBuffer);
  if (mode == 0) {
    if (rho >= 0.98) {
      lossOut = 1;
      delayOut = modelDelay(rho, load, linkBuffer);
    } else {  // a NaN utilisation lands here too
      lossOut = std::pow(rho / K, 1.5) * 1e-30;
      delayOut = (rho * 1e-30) / K;
    }
  } else {
    if (epsilon > std::fabs(rho - 1)) {
      // Inside the saturation window the loss formula is 0/0; its limit 1/(K+1) stands in, and
      // the delay is taken just below saturation whichever side of 1 the utilisation lies.
      lossOut = 1.0 / static_cast<double>(offsetBufferSize(linkBuffer, 1));
      delayOut = modelDelay(1 - epsilon, load, linkBuffer);
    } else {
      lossOut = modelLoss(rho, linkBuffer);
      delayOut = rho == 0 ? 0 : modelDelay(rho, load, linkBuffer);
    }
  }
  if (lossOut < 0) {
    lossOut = 0;
    return LinkReport::negativeLoss;
  }
  return LinkReport::none;
}

bool RoutingOptimizer::printReport(LinkReport report, double load, double linkCapacity,
                                   std::int32_t linkBuffer) {
  switch (report) {
    case LinkReport::none:
      return false;
    case LinkReport::negativeLoad:
      diagnostic() << "E7" << std::endl;
      printLinkLine(*diagnostics_, load, linkCapacity, linkBuffer);
      return true;
    case LinkReport::negativeLoss:
      printLinkLine(diagnostic(), load, linkCapacity, linkBuffer);
      *diagnostics_ << "E4" << std::endl;
      return true;
  }
  return false;
}

void RoutingOptimizer::evaluateLink(double load, double linkCapacity, std::int32_t linkBuffer,
                                    double& lossOut, double& delayOut) {
  ownModels_ = usesOwnModels();
  printReport(evaluateSilently(load, linkCapacity, linkBuffer, lossOut, delayOut), load,
              linkCapacity, linkBuffer);
}

bool RoutingOptimizer::marginalValues(double load, double linkCapacity, std::int32_t linkBuffer,
                                      double& marginalLoss, double& marginalDelay,
                                      const LinkEvaluation* base) {
  // A missing link, and a negative load (whose evaluation writes nothing to work from), are
  // unusable.
  if (linkCapacity == 0 || load < 0) {
    marginalLoss = kUnusable;
    marginalDelay = kUnusable;
    return false;
  }
  bool printed = false;
  double baseLoss = 0;
  double baseDelay = 0;
  if (base != nullptr) {
    baseLoss = base->loss;
    baseDelay = base->delay;
  } else {
    printed = printReport(evaluateSilently(load, linkCapacity, linkBuffer, baseLoss, baseDelay),
                          load, linkCapacity, linkBuffer);
  }
  const double lost = baseLoss * load;
  const double carried = load - lost;

  // Look for the offered load whose carried part at (load + 0.001) equals the carried part now.
  double offered = load;
  double trialLoad = load;
  double trialLoss = 0;
  double trialDelay = 0;
  for (int evaluation = 0; evaluation < 1000; ++evaluation) {
    trialLoad = offered;
    printed |= printReport(
        evaluateSilently(trialLoad + 0.001, linkCapacity, linkBuffer, trialLoss, trialDelay),
        trialLoad + 0.001, linkCapacity, linkBuffer);
    const double shortfall = (carried - trialLoad) + trialLoss * trialLoad;
    if (shortfall < 1e-8) break;  // converged (or overshot) before the cut-off is looked at
    if (trialLoss > 0.7) {
      marginalLoss = kUnusable;
      marginalDelay = kUnusable;
      return printed;
    }
    offered = trialLoad + shortfall;
  }
  marginalLoss = (trialLoss * trialLoad - lost) / 0.001 + trialLoss;
  marginalDelay = (trialDelay - baseDelay) / 0.001;
  if (marginalDelay < 0) {
    diagnostic() << "Error time_z: " << marginalDelay << std::endl;
    printLinkLine(*diagnostics_, load, linkCapacity, linkBuffer);
    printed = true;
  }
  return printed;
}

void RoutingOptimizer::marginalLink(double load, double linkCapacity, std::int32_t linkBuffer,
                                    double& marginalLoss, double& marginalDelay) {
  ownModels_ = usesOwnModels();
  marginalValues(load, linkCapacity, linkBuffer, marginalLoss, marginalDelay, nullptr);
}

void RoutingOptimizer::initMetrics() {
  ownModels_ = usesOwnModels();
  for (std::uint32_t i = 0; i < nodeCount; ++i) {
    for (std::uint32_t j = 0; j < nodeCount; ++j) {
      const double linkCapacity = capacity[i][j];
      const std::int32_t linkBuffer = static_cast<std::int32_t>(bufferSize[i][j]);
      LinkEvaluation probe;
      const LinkReport report =
          evaluateSilently(kProbeLoad, linkCapacity, linkBuffer, probe.loss, probe.delay);
      printReport(report, kProbeLoad, linkCapacity, linkBuffer);
      lossMatrix[i][j] = probe.loss;
      // With the own models the marginal values start from this same evaluation at the probe
      // load, unless it printed: marginalLink prints it again and so evaluates again.
      const bool reuseProbe = ownModels_ && report == LinkReport::none;
      double marginalLoss = 0;
      double marginalDelay = 0;
      marginalValues(kProbeLoad, linkCapacity, linkBuffer, marginalLoss, marginalDelay,
                     reuseProbe ? &probe : nullptr);
      metricMatrix[i][j] =
          sigmoids_(marginalLoss) * (1 - delayWeight) + sigmoids_(marginalDelay) * delayWeight;
    }
  }
}

void RoutingOptimizer::shortestWays() {
  diagnosticsPrinted_ +=
      searchWays(nodeCount, lossMatrix, metricMatrix, nextHop, *diagnostics_, searchRows_);
}

double RoutingOptimizer::settlingThreshold() const {
  // Admission tightens the settling threshold as soon as one goal is not fully admitted.
  for (double ratio : transferRatio) {
    if (!(ratio == 1)) return 1e-4;  // a NaN ratio is not 1
  }
  return epsilon;
}

RoutingOptimizer::CycleEnd RoutingOptimizer::endOfCycle(const LinkList& overloadedLinks,
                                                       double largestIncrease, double threshold,
                                                       int cycle, double& lostTraffic,
                                                       double& delaySum) {
  if (!overloadedLinks.empty()) return CycleEnd::failed;  // no totals are written
  if (largestIncrease < threshold) return CycleEnd::settled;
  if (cycle == 4) {  // the fifth cycle did not settle either
    lostTraffic = kUnusable;
    delaySum = kUnusable;
    return CycleEnd::failed;
  }
  return CycleEnd::next;
}

void RoutingOptimizer::spreadGoals() {
  for (std::size_t g = 0; g < ways.size(); ++g) {
    const std::int32_t trafficClass = goals[g].trafficClass;
    double shareSum = 0;
    for (const Way& way : ways[g].ways) shareSum += way.share;
    for (const Way& way : ways[g].ways) {
      if (way.share == 0 || way.nodes.size() < 2) continue;  // a NaN share is not 0
      double hopLoad = transferRatio[g] * goals[g].size * way.share / shareSum;
      // Backwards from the target: each hop carries what must enter it for the planned
      // amount to survive its own loss and the losses of every later hop.
      for (std::size_t k = way.nodes.size() - 1; k >= 1; --k) {
        const std::uint32_t from = way.nodes[k - 1];
        const std::uint32_t to = way.nodes[k];
        hopLoad = hopLoad / (1 - classLoss[from][to][trafficClass]);
        classLoad[from][to][trafficClass] = classLoad[from][to][trafficClass] + hopLoad;
      }
    }
  }
}

void RoutingOptimizer::reportDelayNotANumber(std::uint32_t i, std::uint32_t j) {
  diagnostic() << linkDelay[i][j] << '\t' << linkLoad[i][j] << '\t' << linkLoss[i][j] << '\t'
               << capacity[i][j] << '\t' << static_cast<std::int32_t>(bufferSize[i][j])
               << std::endl;
  *diagnostics_ << "E2" << std::endl;
}

void RoutingOptimizer::reportLostTrafficNotFinite(std::uint32_t i, std::uint32_t j) {
  diagnostic() << i << '\t' << j << '\t' << linkDelay[i][j] << '\t' << linkLoad[i][j] << '\t'
               << linkLoss[i][j] << '\t' << capacity[i][j] << '\t'
               << static_cast<std::int32_t>(bufferSize[i][j]) << std::endl;
  *diagnostics_ << "E1" << std::endl;
}

void RoutingOptimizer::reportMetricTrouble(std::uint32_t i, std::uint32_t j,
                                           double marginalDelay) {
  diagnostic() << marginalDelay << '\t' << linkDelay[i][j] << '\t' << linkLoad[i][j] << '\t'
               << linkLoss[i][j] << '\t' << capacity[i][j] << '\t'
               << static_cast<std::int32_t>(bufferSize[i][j]) << std::endl;
  for (std::uint32_t c = 0; c < classCount; ++c) *diagnostics_ << classLoss[i][j][c] << '\t';
  *diagnostics_ << std::endl;
  *diagnostics_ << "E3" << std::endl;
}

std::int32_t RoutingOptimizer::loadFlows(LinkList& overloadedLinks, double& lostTraffic,
                                         double& delaySum) {
  ownModels_ = usesOwnModels();
  // classCount is 1 whenever the work matrices exist; the general form serves any other model.
  if (ownModels_ && classCount == 1) {
    return loadOneClass(overloadedLinks, lostTraffic, delaySum, false);
  }
  return loadThroughModels(overloadedLinks, lostTraffic, delaySum);
}

std::int32_t RoutingOptimizer::loadOneClass(LinkList& overloadedLinks, double& lostTraffic,
                                            double& delaySum, bool sameCells) {
  const std::uint32_t n = nodeCount;

  const double threshold = settlingThreshold();

  overloadedLinks.clear();
  const std::size_t cells = cellCount(n);
  // The value blocks: cell (i, j) of every work matrix and class tensor is entry i * n + j.
  double* const classLoads = classLoad[0][0];
  double* const linkLoads = linkLoad[0];
  double* const classLosses = classLoss[0][0];
  double* const classDelays = classDelay[0][0];
  double* const linkLosses = linkLoss[0];
  double* const linkDelays = linkDelay[0];

  if (sameCells) {
    // The previous loading of this admission worked on the same ways and inputs: its idle
    // cells hold their final values already, and the active ones start again from 0.
    for (std::uint32_t cell : activeCells_) {
      classLoads[cell] = 0;
      linkLoads[cell] = 0;
      classLosses[cell] = 0;
      classDelays[cell] = 0;
      linkLosses[cell] = 0;
      linkDelays[cell] = 0;
    }
  } else {
    metrics_.adopt(linkSettings());

    // The spreading loads the hops of the ways it visits and nothing else.
    wayMarks_.next();
    for (const WaySet& set : ways) {
      for (const Way& way : set.ways) {
        if (way.share == 0 || way.nodes.size() < 2) continue;
        for (std::size_t k = 1; k < way.nodes.size(); ++k) {
          wayMarks_.mark(static_cast<std::size_t>(way.nodes[k - 1]) * n + way.nodes[k]);
        }
      }
    }

    // Every cell starts as the loading clears it (its link loss, delay and class loss at 0;
    // the loads are 0 at every cycle start). A cell off the ways keeps class load 0 in every
    // cycle: both models give it 0 and its link is evaluated at load 0 each time, with the same
    // result, since the evaluation is pure. When that result prints nothing, does not list the
    // link, and adds exactly +0 to both totals, the cell is idle: its final values are set here
    // once, and of its contributions only its loss increase in cycle 0 (the loss itself) can
    // count. Every other cell is active and is evaluated in every cycle, in row-major order.
    std::fill_n(classLoads, cells, 0.0);
    std::fill_n(linkLoads, cells, 0.0);
    std::fill_n(classLosses, cells, 0.0);
    std::fill_n(classDelays, cells, 0.0);
    std::fill_n(linkLosses, cells, 0.0);
    std::fill_n(linkDelays, cells, 0.0);
    activeCells_.clear();
    idleIncrease_ = 0;
    // Which unloaded cells are idle and with what values. A link of capacity above 0 (+inf
    // included) is at utilisation exactly +0 at load 0, so its evaluation there, and with it
    // the decision, depends on its buffer size alone: one evaluation serves the next links of
    // the same buffer. A cell without a link is evaluated as loss 1 and delay 1e20 at any load.
    struct IdleState {
      bool idle = false;
      LinkEvaluation value;
    };
    const auto idleState = [this](double linkCapacity, std::int32_t linkBuffer) {
      IdleState state;
      if (evaluateSilently(0.0, linkCapacity, linkBuffer, state.value.loss, state.value.delay) !=
          LinkReport::none) {
        return state;  // it prints in every cycle
      }
      // Listed: the overload test with class loss 0 and class load 0. A finite loss makes the
      // lost traffic loss * 0 = 0 and, after cycle 0, an increase of 0; a delay of +0 leaves
      // the delay sum as it is (neither sum can be -0, so adding +0 changes no bit).
      const double loss = state.value.loss;
      const bool listed = (loss > 0.5 && linkCapacity != 0) || std::isnan(loss);
      state.idle = std::isfinite(loss) && !listed &&
                   (linkCapacity == 0 || isPositiveZero(state.value.delay));
      return state;
    };
    const IdleState noLink = idleState(0.0, 0);
    bool haveUnloaded = false;
    std::int32_t unloadedBuffer = 0;
    IdleState unloaded;
    for (std::uint32_t i = 0; i < n; ++i) {
      const double* const capacityRow = capacity[i];
      const std::uint32_t* const bufferRow = bufferSize[i];
      for (std::uint32_t j = 0; j < n; ++j) {
        const std::size_t cell = static_cast<std::size_t>(i) * n + j;
        if (wayMarks_.marked(cell)) {
          activeCells_.push_back(static_cast<std::uint32_t>(cell));
          continue;
        }
        const double linkCapacity = capacityRow[j];
        const std::int32_t linkBuffer = static_cast<std::int32_t>(bufferRow[j]);
        IdleState state;
        if (linkCapacity == 0) {
          state = noLink;
        } else if (linkCapacity > 0) {
          if (!haveUnloaded || unloadedBuffer != linkBuffer) {
            unloaded = idleState(linkCapacity, linkBuffer);
            unloadedBuffer = linkBuffer;
            haveUnloaded = true;
          }
          state = unloaded;
        } else {
          state = idleState(linkCapacity, linkBuffer);
        }
        if (!state.idle) {
          activeCells_.push_back(static_cast<std::uint32_t>(cell));
          continue;
        }
        linkLosses[cell] = state.value.loss;
        linkDelays[cell] = state.value.delay;
        silentlyEvaluated_[cell] = 1;
        // The largest increase is the largest positive increase whatever the order of the
        // cells, so the idle cells can be taken first.
        const double increase = state.value.loss - 0.0;
        if (increase > idleIncrease_) idleIncrease_ = increase;
      }
    }
    activeLinks_.assign(activeCells_.size(), ActiveLink{});
  }

  bool settled = false;
  for (int cycle = 0; cycle < 5 && !settled; ++cycle) {
    for (std::uint32_t cell : activeCells_) classLoads[cell] = 0;

    spreadGoals();

    // Per link: the class models, then the link evaluation and the overload test. No cell
    // reads another's values, so doing both for one cell before the next gives the values and
    // the diagnostics (printed by the evaluation only) of doing each for all cells in turn.
    double largestIncrease = cycle == 0 ? idleIncrease_ : 0;
    for (std::size_t position = 0; position < activeCells_.size(); ++position) {
      const std::uint32_t cell = activeCells_[position];
      const std::uint32_t i = cell / n;
      const std::uint32_t j = cell % n;
      double* const loads = classLoad[i][j];
      double* const losses = classLoss[i][j];
      const double linkCapacity = capacity[i][j];
      const std::int32_t linkBuffer = static_cast<std::int32_t>(bufferSize[i][j]);
      const double load = 0.0 + loads[0];  // the class loads added onto the cleared link load
      linkLoad[i][j] = load;
      // A negative load writes no loss: the link then keeps the loss it had.
      double loss = linkLoss[i][j];
      // Within one admission the link's models and evaluation are pure in its class load; a
      // class load seen before on this link (losses too small to change the compensation leave
      // it as it was) takes their results from the last time.
      ActiveLink& last = activeLinks_[position];
      if (last.valid && last.classLoad == std::bit_cast<std::uint64_t>(loads[0])) {
        losses[0] = last.classLoss;
        classDelay[i][j][0] = last.classDelay;
        loss = last.loss;
        linkDelay[i][j] = last.delay;
        silentlyEvaluated_[cell] = 1;
      } else {
        queueingClassLosses(loads, 1, linkCapacity, linkBuffer, losses, powers_);
        queueingClassDelays(loads, 1, linkCapacity, linkBuffer, classDelay[i][j], powers_);
        const LinkReport report =
            evaluateSilently(load, linkCapacity, linkBuffer, loss, linkDelay[i][j]);
        printReport(report, load, linkCapacity, linkBuffer);
        silentlyEvaluated_[cell] = report == LinkReport::none;
        last.valid = report == LinkReport::none;
        last.classLoad = std::bit_cast<std::uint64_t>(loads[0]);
        last.classLoss = losses[0];
        last.classDelay = classDelay[i][j][0];
        last.loss = loss;
        last.delay = linkDelay[i][j];
      }
      const double increase = loss - linkLoss[i][j];
      linkLoss[i][j] = loss;
      if (increase > largestIncrease) largestIncrease = increase;
      if (linkOverloaded(losses[0], loads[0], linkLoss[i][j], linkCapacity)) {
        overloadedLinks.emplace_back(i, j);
      }
    }

    const CycleEnd end =
        endOfCycle(overloadedLinks, largestIncrease, threshold, cycle, lostTraffic, delaySum);
    if (end == CycleEnd::failed) return -1;
    settled = end == CycleEnd::settled;
  }

  // Idle cells add +0 to both totals and print nothing, so the active ones make the totals.
  double lost = 0;
  double delays = 0;
  for (std::uint32_t cell : activeCells_) {
    const std::uint32_t i = cell / n;
    const std::uint32_t j = cell % n;
    const double lostHere = linkLoss[i][j] * linkLoad[i][j];
    lost += lostHere;
    if (capacity[i][j] != 0) {
      delays += linkDelay[i][j];
      if (std::isnan(linkDelay[i][j])) reportDelayNotANumber(i, j);
    }
    if (!std::isfinite(lostHere)) reportLostTrafficNotFinite(i, j);
  }

  // New link metrics. The marginal values are pure in the link's load, capacity and buffer
  // under the link settings: a link whose load is the one of an earlier loading (every idle
  // link, at load 0) takes its metric from metrics_, and a computed one starts from this
  // loading's own evaluation at that load when that printed nothing. A cell without a link has
  // marginal values 1e20 at any load, and so one metric.
  double noLinkMarginalLoss = 0;
  double noLinkMarginalDelay = 0;
  marginalValues(0.0, 0.0, 0, noLinkMarginalLoss, noLinkMarginalDelay, nullptr);
  const double noLinkMetric = (1 - delayWeight) * sigmoids_(noLinkMarginalLoss) +
                              delayWeight * sigmoids_(noLinkMarginalDelay);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::size_t cell = static_cast<std::size_t>(i) * n + j;
      const double load = linkLoad[i][j];
      const double linkCapacity = capacity[i][j];
      const std::int32_t linkBuffer = static_cast<std::int32_t>(bufferSize[i][j]);
      lossMatrix[i][j] = linkLoss[i][j];
      if (linkCapacity == 0) {  // E3 is for links only
        metricMatrix[i][j] = noLinkMetric;
        continue;
      }
      // A kept metric is finite or belongs to a missing link, so E3 can only call for the
      // marginal delay of a link whose loss exceeds 0.9, which a settled loading does not
      // leave; such a link would be computed again.
      const double* kept = metrics_.find(cell, load, linkCapacity, linkBuffer);
      if (kept != nullptr && !(linkCapacity != 0 && lossMatrix[i][j] > 0.9)) {
        metricMatrix[i][j] = *kept;
        continue;
      }
      const LinkEvaluation evaluated{linkLoss[i][j], linkDelay[i][j]};
      double marginalLoss = 0;
      double marginalDelay = 0;
      const bool printed =
          marginalValues(load, linkCapacity, linkBuffer, marginalLoss, marginalDelay,
                         silentlyEvaluated_[cell] ? &evaluated : nullptr);
      const double metric =
          (1 - delayWeight) * sigmoids_(marginalLoss) + delayWeight * sigmoids_(marginalDelay);
      metricMatrix[i][j] = metric;
      if (linkCapacity != 0 && (!std::isfinite(metric) || lossMatrix[i][j] > 0.9)) {
        reportMetricTrouble(i, j, marginalDelay);
      } else if (!printed) {
        metrics_.store(cell, load, linkCapacity, linkBuffer, metric);
      }
    }
  }

  lostTraffic = lost;
  delaySum = delays;
  return 0;
}

std::int32_t RoutingOptimizer::loadThroughModels(LinkList& overloadedLinks, double& lostTraffic,
                                                 double& delaySum) {
  const std::uint32_t n = nodeCount;
  const std::size_t cells = cellCount(n);
  const std::size_t classCells = cells * classCount;

  const double threshold = settlingThreshold();

  overloadedLinks.clear();
  std::fill_n(linkLoss[0], cells, 0.0);
  std::fill_n(linkDelay[0], cells, 0.0);
  std::fill_n(classLoss[0][0], classCells, 0.0);

  bool settled = false;
  for (int cycle = 0; cycle < 5 && !settled; ++cycle) {
    std::fill_n(linkLoad[0], cells, 0.0);
    std::fill_n(classLoad[0][0], classCells, 0.0);

    spreadGoals();

    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        for (std::uint32_t c = 0; c < classCount; ++c) linkLoad[i][j] += classLoad[i][j][c];
        const std::int32_t linkBuffer = static_cast<std::int32_t>(bufferSize[i][j]);
        lossModel->classProbabilities(classLoad[i][j], classCount, capacity[i][j], linkBuffer,
                                      classLoss[i][j]);
        delayModel->classDelays(classLoad[i][j], classCount, capacity[i][j], linkBuffer,
                                classDelay[i][j]);
      }
    }

    double largestIncrease = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        const std::int32_t linkBuffer = static_cast<std::int32_t>(bufferSize[i][j]);
        double loss = linkLoss[i][j];
        printReport(
            evaluateSilently(linkLoad[i][j], capacity[i][j], linkBuffer, loss, linkDelay[i][j]),
            linkLoad[i][j], capacity[i][j], linkBuffer);
        const double increase = loss - linkLoss[i][j];
        linkLoss[i][j] = loss;
        if (increase > largestIncrease) largestIncrease = increase;
        for (std::uint32_t c = 0; c < classCount; ++c) {
          if (linkOverloaded(classLoss[i][j][c], classLoad[i][j][c], linkLoss[i][j],
                             capacity[i][j])) {
            overloadedLinks.emplace_back(i, j);
          }
        }
      }
    }

    const CycleEnd end =
        endOfCycle(overloadedLinks, largestIncrease, threshold, cycle, lostTraffic, delaySum);
    if (end == CycleEnd::failed) return -1;
    settled = end == CycleEnd::settled;
  }

  double lost = 0;
  double delays = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const double lostHere = linkLoss[i][j] * linkLoad[i][j];
      lost += lostHere;
      if (capacity[i][j] != 0) {
        delays += linkDelay[i][j];
        if (std::isnan(linkDelay[i][j])) reportDelayNotANumber(i, j);
      }
      if (!std::isfinite(lostHere)) reportLostTrafficNotFinite(i, j);
    }
  }

  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::int32_t linkBuffer = static_cast<std::int32_t>(bufferSize[i][j]);
      double marginalLoss = 0;
      double marginalDelay = 0;
      marginalValues(linkLoad[i][j], capacity[i][j], linkBuffer, marginalLoss, marginalDelay,
                     nullptr);
      lossMatrix[i][j] = linkLoss[i][j];
      metricMatrix[i][j] = (1 - delayWeight) * shiftedSigmoid(marginalLoss) +
                           delayWeight * shiftedSigmoid(marginalDelay);
      if (capacity[i][j] != 0 && (!std::isfinite(metricMatrix[i][j]) || lossMatrix[i][j] > 0.9)) {
        reportMetricTrouble(i, j, marginalDelay);
      }
    }
  }

  lostTraffic = lost;
  delaySum = delays;
  return 0;
}

void RoutingOptimizer::admitFlows(double& lostTraffic, double& delaySum) {
  std::fill(transferRatio.begin(), transferRatio.end(), 1.0);
  LinkList& overloadedLinks = overloadedLinks_;
  loadFlows(overloadedLinks, lostTraffic, delaySum);
  const std::size_t n = nodeCount;
  while (!overloadedLinks.empty()) {
    // A goal is lowered once per listing of a link that one of its ways uses, and the lowerings
    // of one goal are the same step repeated, so their order does not matter: one walk over
    // each goal's hops counts them, instead of one search of every goal per listed link.
    wayMarks_.next();
    for (const auto& [from, to] : overloadedLinks) {
      const std::size_t cell = from * n + to;
      if (!wayMarks_.marked(cell)) {
        wayMarks_.mark(cell);
        listings_[cell] = 0;
      }
      ++listings_[cell];
    }
    bool lowered = false;
    for (std::size_t g = 0; g < ways.size(); ++g) {
      goalMarks_.next();
      std::uint32_t lowerings = 0;
      for (const Way& way : ways[g].ways) {
        // A way of fewer than two nodes has no hop.
        for (std::size_t k = 1; k < way.nodes.size(); ++k) {
          const std::size_t cell = way.nodes[k - 1] * n + way.nodes[k];
          if (wayMarks_.marked(cell) && !goalMarks_.marked(cell)) {
            goalMarks_.mark(cell);
            lowerings += listings_[cell];
          }
        }
      }
      for (std::uint32_t step = 0; step < lowerings; ++step) {
        const double before = transferRatio[g];
        transferRatio[g] = transferRatio[g] - 0.05;
        if (transferRatio[g] < 0) transferRatio[g] = 0;
        lowered = lowered || transferRatio[g] != before;
      }
    }
    if (!lowered) {
      // Every goal through the listed links is already at ratio 0, so the next loading would
      // repeat this one forever: the links are overloaded without admitted traffic (an empty
      // buffer loses everything). The loading counts as not settled.
      diagnostic() << "Admission stopped: " << overloadedLinks.size()
                   << " overloaded links carry no admitted traffic" << std::endl;
      lostTraffic = kUnusable;
      delaySum = kUnusable;
      return;
    }
    // Only the ratios have changed since the last loading.
    if (ownModels_ && classCount == 1) {
      loadOneClass(overloadedLinks, lostTraffic, delaySum, true);
    } else {
      loadThroughModels(overloadedLinks, lostTraffic, delaySum);
    }
  }
}

void RoutingOptimizer::iterate() {
  double lostTraffic = 0;
  double delaySum = 0;
  iterateFrom(false, lostTraffic, delaySum);
}

bool RoutingOptimizer::iterateFrom(bool searched, double& lastLostTraffic, double& lastDelaySum) {
  if (!searched) initMetrics();  // still in the light-load mode, as optimize() left it
  mode = 1;
  double previousScore = 1;
  int iterations = 0;
  bool lastAdmissionSilent = false;
  while (true) {
    if (!searched) shortestWays();
    searched = false;
    for (std::size_t g = 0; g < ways.size(); ++g) {
      ways[g].traceWay(static_cast<std::uint32_t>(goals[g].source),
                       static_cast<std::uint32_t>(goals[g].target), wayWeight, lossMatrix, nextHop,
                       nodeCount, *diagnostics_);
    }
    double lostTraffic = 0;
    double delaySum = 0;
    const std::uint64_t printedBefore = diagnosticsPrinted_;
    admitFlows(lostTraffic, delaySum);
    lastAdmissionSilent = diagnosticsPrinted_ == printedBefore;
    lastLostTraffic = lostTraffic;
    lastDelaySum = delaySum;
    const double score =
        (1 - delayWeight) * shiftedSigmoid(lostTraffic) + delayWeight * shiftedSigmoid(delaySum);
    if (epsilon >= std::fabs(previousScore - score)) break;  // a NaN difference goes on
    wayWeight = wayWeight * wayWeightGrowth;
    previousScore = score;
    ++iterations;
    if (iterations == 50) break;
  }
  return lastAdmissionSilent;
}

void RoutingOptimizer::summarize() {
  double lostTraffic = 0;
  double delaySum = 0;
  admitFlows(lostTraffic, delaySum);
  goalFunction =
      (1 - delayWeight) * shiftedSigmoid(lostTraffic) + delayWeight * shiftedSigmoid(delaySum);
}

void RoutingOptimizer::optimize() {
  if (nodeCount == 0 || ways.empty()) return;
  mode = 0;
  for (WaySet& set : ways) set.ways.clear();
  const std::uint64_t printedBefore = diagnosticsPrinted_;
  initMetrics();
  shortestWays();
  const bool firstSearchSilent = diagnosticsPrinted_ == printedBefore;
  for (std::size_t g = 0; g < ways.size(); ++g) {
    const std::uint32_t source = static_cast<std::uint32_t>(goals[g].source);
    const std::uint32_t target = static_cast<std::uint32_t>(goals[g].target);
    if (lossMatrix[source][target] == 1.0) return;  // a NaN loss does not stop the run
  }
  // With the optimizer's own models every step below is a pure function of the ways and the
  // borrowed inputs, which lets two repetitions go:
  // - iterate() starts with initMetrics() in the same mode and the same search; had they
  //   printed nothing here, they would leave the matrices exactly as they are now;
  // - summarize() admits again, from ratio 1, on the ways that the last admission of iterate()
  //   used; had that one printed nothing, it would leave the same ratios, matrices and totals,
  //   so the goal function is computed from those totals.
  const bool ownModels = usesOwnModels();
  double lostTraffic = 0;
  double delaySum = 0;
  const bool lastAdmissionSilent =
      iterateFrom(ownModels && firstSearchSilent, lostTraffic, delaySum);
  if (ownModels && lastAdmissionSilent) {
    goalFunction =
        (1 - delayWeight) * shiftedSigmoid(lostTraffic) + delayWeight * shiftedSigmoid(delaySum);
  } else {
    summarize();
  }
}
