#include "optimizer/routing_optimizer.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "optimizer/way_search.h"
#include "queueing/delay_queueing_for_all_buffers.h"
#include "queueing/loss_probability_queueing.h"

namespace {

constexpr double kProbeLoad = 1.0;  // the load at which initMetrics judges every link

}  // namespace

RoutingOptimizer::RoutingOptimizer(std::uint32_t nodes, std::uint32_t goalCount, double delayWeight,
                                   double packetBits, double epsilon, DoubleMatrix capacityArg,
                                   UIntMatrix bufferSizeArg, const Goal* goalsArg,
                                   std::ostream& diagnostics)
    : RoutingOptimizer(nodes, goalCount, delayWeight, packetBits, epsilon, capacityArg,
                       bufferSizeArg, goalsArg, std::make_shared<LossProbabilityQueueing>(),
                       std::make_shared<DelayQueueingForAllBuffers>(), diagnostics) {}

RoutingOptimizer::RoutingOptimizer(std::uint32_t nodes, std::uint32_t goalCount, double delayWeight,
                                   double packetBits, double epsilon, DoubleMatrix capacityArg,
                                   UIntMatrix bufferSizeArg, const Goal* goalsArg,
                                   std::shared_ptr<LossProbability> lossModel,
                                   std::shared_ptr<Delay> delayModel, std::ostream& diagnostics)
    : capacity(capacityArg),
      bufferSize(bufferSizeArg),
      goals(goalsArg),
      ways_(goalCount),
      transferRatio_(goalCount, 0.0),
      linkModel_(std::move(lossModel), std::move(delayModel), epsilon, packetBits, delayWeight,
                 diagnostics),
      diagnostics_(&diagnostics),
      out_(&diagnostics) {
  recorder_.flags(diagnostics.flags());
  recorder_.precision(diagnostics.precision());
  recorder_.fill(diagnostics.fill());
  recorder_.imbue(diagnostics.getloc());
  reserve(nodes);
}

RoutingOptimizer::~RoutingOptimizer() { releaseWorkMatrices(); }

void RoutingOptimizer::reserve(std::uint32_t nodes) {
  allocate(nodes);
  loading_.resize(nodes);
  admission_.resize(nodes);
  searchRows_.assign(nodes, 0.0);
}

void RoutingOptimizer::releaseWorkMatrices() {
  release();
  loading_.release();
  admission_.release();
  searchRows_ = {};
}

void RoutingOptimizer::setWays(std::vector<WaySet> ways) { ways_ = std::move(ways); }

void RoutingOptimizer::setTransferRatios(std::vector<double> ratios) {
  transferRatio_ = std::move(ratios);
}

LoadingInputs RoutingOptimizer::loadingInputs() const {
  return LoadingInputs{capacity, bufferSize, goals, ways_, transferRatio_, linkModel_};
}

double RoutingOptimizer::score(double lostTraffic, double delaySum) const {
  const double w = delayWeight();
  return (1 - w) * shiftedSigmoid(lostTraffic) + w * shiftedSigmoid(delaySum);
}

template <typename Operations>
std::string RoutingOptimizer::recorded(Operations operations) {
  recorder_.str("");
  out_ = &recorder_;
  operations();
  out_ = diagnostics_;
  std::string text = recorder_.str();
  printKeptText(*diagnostics_, text);
  return text;
}

void RoutingOptimizer::evaluateLink(double load, double linkCapacity, std::int32_t linkBuffer,
                                    double& lossOut, double& delayOut) {
  LinkEvaluation evaluation{lossOut, delayOut, LinkReport::none};
  linkModel_.evaluate(load, linkCapacity, linkBuffer, evaluation);
  printLinkReport(*out_, evaluation.report, load, linkCapacity, linkBuffer);
  lossOut = evaluation.loss;
  delayOut = evaluation.delay;
}

void RoutingOptimizer::marginalLink(double load, double linkCapacity, std::int32_t linkBuffer,
                                    double& marginalLoss, double& marginalDelay) {
  const MarginalValues marginal = linkModel_.marginal(load, linkCapacity, linkBuffer);
  printKeptText(*out_, marginal.diagnostic);
  marginalLoss = marginal.loss;
  marginalDelay = marginal.delay;
}

void RoutingOptimizer::initMetrics() {
  const double negligibleMetric = linkModel_.metric(MarginalValues{});  // marginal values 0
  const bool lightLoad = mode() == LinkMode::lightLoad;
  for (std::uint32_t i = 0; i < nodeCount; ++i) {
    for (std::uint32_t j = 0; j < nodeCount; ++j) {
      const double linkCapacity = capacity[i][j];
      const std::int32_t linkBuffer = static_cast<std::int32_t>(bufferSize[i][j]);
      LinkEvaluation probe;
      linkModel_.evaluate(kProbeLoad, linkCapacity, linkBuffer, probe);
      printLinkReport(*out_, probe.report, kProbeLoad, linkCapacity, linkBuffer);
      lossMatrix[i][j] = probe.loss;
      if (lightLoad && linkCapacity > 0 && linkBuffer >= 1 &&
          (kProbeLoad + 0.001) / linkCapacity < 0.98) {
        metricMatrix[i][j] = negligibleMetric;  // marginal values below 1e-26, silently (header)
        continue;
      }
      // The marginal values start from this same evaluation, whose diagnostic they repeat.
      const MarginalValues marginal =
          linkModel_.marginal(kProbeLoad, linkCapacity, linkBuffer, probe);
      printKeptText(*out_, marginal.diagnostic);
      metricMatrix[i][j] = linkModel_.metric(marginal);
    }
  }
}

void RoutingOptimizer::shortestWays() {
  searchWays(nodeCount, lossMatrix, metricMatrix, nextHop, *out_, searchRows_);
}

std::int32_t RoutingOptimizer::loadFlows(LinkList& overloadedLinks, double& lostTraffic,
                                         double& delaySum) {
  return loading_.load(loadingInputs(), *this, *out_, overloadedLinks, lostTraffic, delaySum,
                       false);
}

void RoutingOptimizer::admitFlows(double& lostTraffic, double& delaySum) {
  admission_.admit(loading_, loadingInputs(), transferRatio_, *this, *out_, lostTraffic, delaySum);
}

void RoutingOptimizer::iterate() { iterateFrom(nullptr); }

RoutingOptimizer::AdmissionRecord RoutingOptimizer::iterateFrom(const std::string* firstSearch) {
  bool searched = firstSearch != nullptr;
  if (searched) {
    printKeptText(*out_, *firstSearch);
  } else {
    initMetrics();  // still in the light-load mode, as optimize() left it
  }
  setMode(LinkMode::queueing);
  double previousScore = 1;
  int iterations = 0;
  AdmissionRecord last;
  while (true) {
    if (!searched) shortestWays();
    searched = false;
    for (std::size_t g = 0; g < ways_.size(); ++g) {
      ways_[g].traceWay(static_cast<std::uint32_t>(goals[g].source),
                        static_cast<std::uint32_t>(goals[g].target), wayWeight_, lossMatrix,
                        nextHop, nodeCount, *out_);
    }
    last.diagnostic = recorded([&] { admitFlows(last.lostTraffic, last.delaySum); });
    const double current = score(last.lostTraffic, last.delaySum);
    if (epsilon() >= std::fabs(previousScore - current)) break;  // a NaN difference goes on
    wayWeight_ = wayWeight_ * kWayWeightGrowth;
    previousScore = current;
    ++iterations;
    if (iterations == 50) break;
  }
  return last;
}

void RoutingOptimizer::summarize() {
  double lostTraffic = 0;
  double delaySum = 0;
  admitFlows(lostTraffic, delaySum);
  goalFunction_ = score(lostTraffic, delaySum);
}

void RoutingOptimizer::optimize() {
  if (nodeCount == 0 || ways_.empty()) return;
  setMode(LinkMode::lightLoad);
  for (WaySet& set : ways_) set.ways.clear();
  const std::string firstSearch = recorded([this] {
    initMetrics();
    shortestWays();
  });
  for (std::size_t g = 0; g < ways_.size(); ++g) {
    const std::uint32_t source = static_cast<std::uint32_t>(goals[g].source);
    const std::uint32_t target = static_cast<std::uint32_t>(goals[g].target);
    if (lossMatrix[source][target] == 1.0) return;  // a NaN loss does not stop the run
  }
  // Every step below is a pure function of the ways, the mode and the borrowed inputs, so:
  // - iterate() starts with initMetrics() in the same mode and the same search, which would
  //   leave the matrices exactly as they are now and print the same;
  // - summarize() admits again, from ratio 1, on the ways that the last admission of iterate()
  //   used, which would leave the same ratios, matrices and totals and print the same.
  const AdmissionRecord last = iterateFrom(&firstSearch);
  printKeptText(*out_, last.diagnostic);
  goalFunction_ = score(last.lostTraffic, last.delaySum);
}
