#include "optimizer/flow_loading.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

namespace {

std::int32_t bufferOf(UIntMatrix bufferSize, std::uint32_t i, std::uint32_t j) {
  return static_cast<std::int32_t>(bufferSize[i][j]);
}

bool isPositiveZero(double x) { return std::bit_cast<std::uint64_t>(x) == 0; }

// The overload test of one class of a link. A NaN loss fails every comparison but is listed;
// a cell without a link is never listed for its own link loss.
bool linkOverloaded(double classLossValue, double classLoadValue, double linkLossValue,
                    double linkCapacity) {
  return (classLossValue > kOverloadLoss && classLoadValue != 0) || std::isnan(classLossValue) ||
         (linkLossValue > kOverloadLoss && linkCapacity != 0) || std::isnan(linkLossValue);
}

void reportDelayNotANumber(std::ostream& out, const LoadingInputs& in, const WorkMatrices& m,
                           std::uint32_t i, std::uint32_t j) {
  out << m.linkDelay[i][j] << '\t' << m.linkLoad[i][j] << '\t' << m.linkLoss[i][j] << '\t'
      << in.capacity[i][j] << '\t' << bufferOf(in.bufferSize, i, j) << std::endl;
  out << "E2" << std::endl;
}

void reportLostTrafficNotFinite(std::ostream& out, const LoadingInputs& in, const WorkMatrices& m,
                                std::uint32_t i, std::uint32_t j) {
  out << i << '\t' << j << '\t' << m.linkDelay[i][j] << '\t' << m.linkLoad[i][j] << '\t'
      << m.linkLoss[i][j] << '\t' << in.capacity[i][j] << '\t' << bufferOf(in.bufferSize, i, j)
      << std::endl;
  out << "E1" << std::endl;
}

void reportMetricTrouble(std::ostream& out, const LoadingInputs& in, const WorkMatrices& m,
                         std::uint32_t i, std::uint32_t j, double marginalDelay) {
  out << marginalDelay << '\t' << m.linkDelay[i][j] << '\t' << m.linkLoad[i][j] << '\t'
      << m.linkLoss[i][j] << '\t' << in.capacity[i][j] << '\t' << bufferOf(in.bufferSize, i, j)
      << std::endl;
  for (std::uint32_t c = 0; c < m.classCount; ++c) out << m.classLoss[i][j][c] << '\t';
  out << std::endl;
  out << "E3" << std::endl;
}

}  // namespace

void FlowLoading::resize(std::uint32_t nodes) {
  const std::size_t cells = static_cast<std::size_t>(nodes) * nodes;
  wayCells_.resize(cells);
  activeCells_.clear();
  activeCells_.reserve(cells);
  reports_.assign(cells, LinkReport::none);
  activeLinks_.reset(0);
  metrics_.resize(cells);
}

void FlowLoading::release() {
  wayCells_.release();
  activeCells_ = {};
  reports_ = {};
  activeLinks_.release();
  metrics_.release();
}

std::int32_t FlowLoading::load(const LoadingInputs& in, WorkMatrices& m, std::ostream& out,
                               LinkList& overloadedLinks, double& lostTraffic, double& delaySum,
                               bool sameWays) {
  const double threshold = settlingThreshold(in);
  overloadedLinks.clear();
  if (sameWays) {
    restartActiveCells(m);
  } else {
    prepareCells(in, m);
  }
  bool settled = false;
  for (std::uint32_t cycle = 0; cycle < in.cycleLimit && !settled; ++cycle) {
    for (std::uint32_t cell : activeCells_) m.classLoad[0][0][cell] = 0;
    spreadGoals(in, m);
    const double largestIncrease = evaluateActiveLinks(in, m, out, cycle, overloadedLinks);
    const CycleEnd end = endOfCycle(overloadedLinks, largestIncrease, threshold,
                                    cycle + 1 == in.cycleLimit, lostTraffic, delaySum);
    if (end == CycleEnd::failed) return -1;
    settled = end == CycleEnd::settled;
  }
  addTotals(in, m, out, lostTraffic, delaySum);
  if (in.rewriteMetrics) updateMetrics(in, m, out);
  return 0;
}

double FlowLoading::settlingThreshold(const LoadingInputs& in) {
  // Admission tightens the settling threshold as soon as one goal is not fully admitted.
  for (double ratio : in.transferRatio) {
    if (!(ratio == 1)) return kAdmittedSettlingThreshold;  // a NaN ratio is not 1
  }
  return in.linkModel.epsilon();
}

void FlowLoading::restartActiveCells(WorkMatrices& m) {
  for (std::uint32_t cell : activeCells_) {
    m.classLoad[0][0][cell] = 0;
    m.linkLoad[0][cell] = 0;
    m.classLoss[0][0][cell] = 0;
    m.classDelay[0][0][cell] = 0;
    m.linkLoss[0][cell] = 0;
    m.linkDelay[0][cell] = 0;
  }
}

FlowLoading::IdleState FlowLoading::idleState(const LinkModel& linkModel, double linkCapacity,
                                              std::int32_t linkBuffer) {
  IdleState state;
  linkModel.evaluate(0.0, linkCapacity, linkBuffer, state.value);
  if (state.value.report != LinkReport::none) return state;  // reported in every cycle
  // Listed: the overload test with class loss 0 and class load 0. A finite loss makes the lost
  // traffic loss * 0 = 0 and, after cycle 0, an increase of 0; a delay of +0 leaves the delay
  // sum as it is (neither sum can be -0, so adding +0 changes no bit).
  const double loss = state.value.loss;
  const bool listed = (loss > kOverloadLoss && linkCapacity != 0) || std::isnan(loss);
  state.idle =
      std::isfinite(loss) && !listed && (linkCapacity == 0 || isPositiveZero(state.value.delay));
  return state;
}

void FlowLoading::prepareCells(const LoadingInputs& in, WorkMatrices& m) {
  const std::uint32_t n = m.nodeCount;
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  // The spreading loads the hops of the ways it visits and nothing else.
  wayCells_.next();
  for (const WaySet& set : in.ways) {
    for (const Way& way : set.ways) {
      if (way.share == 0 || way.nodes.size() < 2) continue;
      for (std::size_t k = 1; k < way.nodes.size(); ++k) {
        wayCells_.mark(static_cast<std::size_t>(way.nodes[k - 1]) * n + way.nodes[k]);
      }
    }
  }
  // The loading clears link loss, delay and class loss once per call; the loads are 0 at every
  // cycle start.
  std::fill_n(m.classLoad[0][0], cells, 0.0);
  std::fill_n(m.linkLoad[0], cells, 0.0);
  std::fill_n(m.classLoss[0][0], cells, 0.0);
  std::fill_n(m.classDelay[0][0], cells, 0.0);
  std::fill(reports_.begin(), reports_.end(), LinkReport::none);  // sortCells sets link loss, delay
  sortCells(in, m);
  activeLinks_.reset(activeCells_.size());
}

void FlowLoading::sortCells(const LoadingInputs& in, WorkMatrices& m) {
  const std::uint32_t n = m.nodeCount;
  activeCells_.clear();
  // The usual cell is idle and either no link or a link of the buffer size evaluated last; it
  // takes that state's values without a branch on its kind: in a random network whether a cell
  // is a link is a coin toss, which a branch would guess wrong half the time. Every other cell
  // takes the rare way. Which states the idle cells took is kept in a register and their
  // largest loss increase found once at the end.
  SortState sort;
  sort.take(0, idleState(in.linkModel, 0.0, 0));
  double* const linkLosses = m.linkLoss[0];
  double* const linkDelays = m.linkDelay[0];
  unsigned used = 0;  // bit k: an idle cell took state k
  for (std::uint32_t i = 0; i < n; ++i) {
    const double* const capacityRow = in.capacity[i];
    const std::uint32_t* const bufferRow = in.bufferSize[i];
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::size_t cell = static_cast<std::size_t>(i) * n + j;
      const double linkCapacity = capacityRow[j];
      const std::int32_t linkBuffer = static_cast<std::int32_t>(bufferRow[j]);
      const unsigned kind = linkCapacity > 0;  // utilisation +0: the buffer size decides
      const bool usual = sort.idle[kind] &
                         ((kind & (linkBuffer == sort.buffer)) | (linkCapacity == 0)) &
                         !wayCells_.marked(cell);
      if (usual) {
        linkLosses[cell] = sort.loss[kind];
        linkDelays[cell] = sort.delay[kind];
        used |= 1u << kind;
        continue;
      }
      used = sortRareCell(in.linkModel, cell, linkCapacity, linkBuffer, sort, used, m);
    }
  }
  for (unsigned k = 0; k < 2; ++k) {
    if ((used >> k) & 1u) sort.addIncrease(sort.loss[k]);
  }
  idleIncrease_ = sort.increase;
}

unsigned FlowLoading::sortRareCell(const LinkModel& linkModel, std::size_t cell,
                                   double linkCapacity, std::int32_t linkBuffer, SortState& sort,
                                   unsigned used, WorkMatrices& m) {
  IdleState state;
  if (wayCells_.marked(cell)) {
    state.idle = false;
  } else if (linkCapacity > 0) {
    if (!sort.haveLink || sort.buffer != linkBuffer) {
      if ((used >> 1) & 1u) sort.addIncrease(sort.loss[1]);  // before it is replaced
      used &= ~2u;
      sort.take(1, idleState(linkModel, linkCapacity, linkBuffer));
      sort.buffer = linkBuffer;
      sort.haveLink = true;
    }
    state = sort.state[1];
    used |= state.idle ? 2u : 0u;
  } else if (linkCapacity == 0) {
    state = sort.state[0];
    used |= state.idle ? 1u : 0u;
  } else {
    state = idleState(linkModel, linkCapacity, linkBuffer);
    if (state.idle) sort.addIncrease(state.value.loss);
  }
  if (!state.idle) {
    activeCells_.push_back(static_cast<std::uint32_t>(cell));
    state.value.loss = 0;
    state.value.delay = 0;
  }
  m.linkLoss[0][cell] = state.value.loss;
  m.linkDelay[0][cell] = state.value.delay;
  return used;
}

void FlowLoading::spreadGoals(const LoadingInputs& in, WorkMatrices& m) {
  for (std::size_t g = 0; g < in.ways.size(); ++g) {
    const std::int32_t trafficClass = in.goals[g].trafficClass;
    double shareSum = 0;
    for (const Way& way : in.ways[g].ways) shareSum += way.share;
    for (const Way& way : in.ways[g].ways) {
      if (way.share == 0 || way.nodes.size() < 2) continue;  // a NaN share is not 0
      double hopLoad = in.transferRatio[g] * in.goals[g].size * way.share / shareSum;
      // Backwards from the target: each hop carries what must enter it for the planned amount to
      // survive its own loss and the losses of every later hop.
      for (std::size_t k = way.nodes.size() - 1; k >= 1; --k) {
        const std::uint32_t from = way.nodes[k - 1];
        const std::uint32_t to = way.nodes[k];
        hopLoad = hopLoad / (1 - m.classLoss[from][to][trafficClass]);
        m.classLoad[from][to][trafficClass] = m.classLoad[from][to][trafficClass] + hopLoad;
      }
    }
  }
}

double FlowLoading::evaluateActiveLinks(const LoadingInputs& in, WorkMatrices& m, std::ostream& out,
                                        std::uint32_t cycle, LinkList& overloadedLinks) {
  const std::uint32_t n = m.nodeCount;
  double largestIncrease = cycle == 0 ? idleIncrease_ : 0;
  for (std::size_t position = 0; position < activeCells_.size(); ++position) {
    const std::uint32_t cell = activeCells_[position];
    const std::uint32_t i = cell / n;
    const std::uint32_t j = cell % n;
    double* const loads = m.classLoad[i][j];
    double* const losses = m.classLoss[i][j];
    double* const delays = m.classDelay[i][j];
    const double linkCapacity = in.capacity[i][j];
    const std::int32_t linkBuffer = bufferOf(in.bufferSize, i, j);
    const double load = 0.0 + loads[0];  // the class load added onto the cleared link load
    m.linkLoad[i][j] = load;
    // A negative load writes neither loss nor delay: the link keeps the values it had.
    LinkEvaluation evaluation{m.linkLoss[i][j], m.linkDelay[i][j], LinkReport::none};
    if (const ActiveLinkMemo::Entry* kept = activeLinks_.find(position, cycle, loads[0])) {
      // The models and the evaluation are pure in the class load within one admission.
      losses[0] = kept->classLoss;
      delays[0] = kept->classDelay;
      if (kept->evaluation.report == LinkReport::negativeLoad) {
        evaluation.report = LinkReport::negativeLoad;
      } else {
        evaluation = kept->evaluation;
      }
    } else {
      in.linkModel.lossModel().classProbabilities(loads, m.classCount, linkCapacity, linkBuffer,
                                                  losses);
      in.linkModel.delayModel().classDelays(loads, m.classCount, linkCapacity, linkBuffer, delays);
      in.linkModel.evaluate(load, linkCapacity, linkBuffer, evaluation);
      activeLinks_.store(position, cycle, loads[0], losses[0], delays[0], evaluation);
    }
    printLinkReport(out, evaluation.report, load, linkCapacity, linkBuffer);
    reports_[cell] = evaluation.report;
    m.linkDelay[i][j] = evaluation.delay;
    const double increase = evaluation.loss - m.linkLoss[i][j];
    m.linkLoss[i][j] = evaluation.loss;
    if (increase > largestIncrease) largestIncrease = increase;
    if (linkOverloaded(losses[0], loads[0], m.linkLoss[i][j], linkCapacity)) {
      overloadedLinks.emplace_back(i, j);
    }
  }
  return largestIncrease;
}

FlowLoading::CycleEnd FlowLoading::endOfCycle(const LinkList& overloadedLinks,
                                              double largestIncrease, double threshold,
                                              bool lastCycle, double& lostTraffic,
                                              double& delaySum) {
  if (!overloadedLinks.empty()) return CycleEnd::failed;  // no totals are written
  if (largestIncrease < threshold) return CycleEnd::settled;
  if (lastCycle) {  // the last cycle did not settle either
    lostTraffic = kUnusable;
    delaySum = kUnusable;
    return CycleEnd::failed;
  }
  return CycleEnd::next;
}

void FlowLoading::addTotals(const LoadingInputs& in, const WorkMatrices& m, std::ostream& out,
                            double& lostTraffic, double& delaySum) const {
  // Idle cells add +0 to both totals and print nothing, so the active ones make the totals.
  const std::uint32_t n = m.nodeCount;
  double lost = 0;
  double delays = 0;
  for (std::uint32_t cell : activeCells_) {
    const std::uint32_t i = cell / n;
    const std::uint32_t j = cell % n;
    const double lostHere = m.linkLoss[i][j] * m.linkLoad[i][j];
    lost += lostHere;
    if (in.capacity[i][j] != 0) {
      delays += m.linkDelay[i][j];
      if (std::isnan(m.linkDelay[i][j])) reportDelayNotANumber(out, in, m, i, j);
    }
    if (!std::isfinite(lostHere)) reportLostTrafficNotFinite(out, in, m, i, j);
  }
  lostTraffic = lost;
  delaySum = delays;
}

void FlowLoading::updateMetrics(const LoadingInputs& in, WorkMatrices& m, std::ostream& out) {
  const std::uint32_t n = m.nodeCount;
  const LinkModel& linkModel = in.linkModel;
  const LinkMode mode = linkModel.mode();
  // A cell without a link has marginal values kUnusable at any load, silently, and so one
  // metric.
  const double noLinkMetric = linkModel.metric(linkModel.marginal(0.0, 0.0, 0));
  for (std::uint32_t i = 0; i < n; ++i) {
    const double* const capacityRow = in.capacity[i];
    const std::uint32_t* const bufferRow = in.bufferSize[i];
    const double* const loadRow = m.linkLoad[i];
    const double* const lossRow = m.linkLoss[i];
    double* const lossMatrixRow = m.lossMatrix[i];
    double* const metricRow = m.metricMatrix[i];
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::size_t cell = static_cast<std::size_t>(i) * n + j;
      const double load = loadRow[j];
      const double linkCapacity = capacityRow[j];
      const std::int32_t linkBuffer = static_cast<std::int32_t>(bufferRow[j]);
      lossMatrixRow[j] = lossRow[j];
      if (linkCapacity == 0) {  // E3 is for links only
        metricRow[j] = noLinkMetric;
        continue;
      }
      MetricMemo::Kept kept;
      if (metrics_.find(cell, load, linkCapacity, linkBuffer, mode, kept)) {
        printKeptText(out, *kept.diagnostic);
      } else {
        // The loading's own evaluation of the link at this load starts the marginal values.
        const LinkEvaluation atLoad{lossRow[j], m.linkDelay[i][j], reports_[cell]};
        const MarginalValues marginal = linkModel.marginal(load, linkCapacity, linkBuffer, atLoad);
        printKeptText(out, marginal.diagnostic);
        kept.metric = linkModel.metric(marginal);
        metrics_.store(cell, load, linkCapacity, linkBuffer, mode, kept.metric, marginal.delay,
                       marginal.diagnostic);
      }
      metricRow[j] = kept.metric;
      if (!std::isfinite(kept.metric) || lossMatrixRow[j] > kReportedLinkLoss) {
        reportMetricTrouble(out, in, m, i, j, metrics_.marginalDelay(cell));
      }
    }
  }
}
