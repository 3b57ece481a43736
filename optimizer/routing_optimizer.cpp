#include "optimizer/routing_optimizer.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include <cstdlib>

#include "optimizer/way_search.h"

namespace {

// The models the settings name; they have passed settingsError(), so both names are known.
OptimizerModels namedModels(const OptimizerSettings& settings) {
  ModelChoice<LossProbability> loss = chooseLossModel(settings.lossModel);
  ModelChoice<Delay> delay = chooseDelayModel(settings.delayModel);
  if (!loss || !delay) {
    std::cerr << "RoutingOptimizer: settings not checked: " << (loss ? delay.error : loss.error)
              << std::endl;
    std::abort();
  }
  return {std::move(loss.model), std::move(delay.model)};
}

}  // namespace

RoutingOptimizer::RoutingOptimizer(const OptimizerInputs& inputs,
                                   const OptimizerSettings& settings, std::ostream& diagnostics)
    : RoutingOptimizer(inputs, settings, namedModels(settings), diagnostics) {}

RoutingOptimizer::RoutingOptimizer(const OptimizerInputs& inputs,
                                   const OptimizerSettings& settings, OptimizerModels models,
                                   std::ostream& diagnostics)
    : settings_(settings),
      capacity_(inputs.capacity),
      bufferSize_(inputs.bufferSize),
      goals_(inputs.goals),
      m_(lease_.workspace().matrices),
      ways_(inputs.goalCount),
      transferRatio_(inputs.goalCount, 0.0),
      linkModel_(std::move(models.loss), std::move(models.delay), settings.epsilon,
                 settings.packetBits, settings.delayWeight, diagnostics),
      diagnostics_(&diagnostics),
      out_(&diagnostics),
      loading_(lease_.workspace().loading),
      admission_(lease_.workspace().admission),
      searchRows_(lease_.workspace().searchRows) {
  recorder_.flags(diagnostics.flags());
  recorder_.precision(diagnostics.precision());
  recorder_.fill(diagnostics.fill());
  recorder_.imbue(diagnostics.getloc());
  reserve(inputs.nodeCount);
}

// The workspace keeps its storage for the thread's next optimizer.
RoutingOptimizer::~RoutingOptimizer() = default;

void RoutingOptimizer::reserve(std::uint32_t nodes) { lease_.workspace().prepare(nodes); }

void RoutingOptimizer::releaseWorkMatrices() { lease_.workspace().release(); }

void RoutingOptimizer::setWays(std::vector<WaySet> ways) { ways_ = std::move(ways); }

void RoutingOptimizer::setTransferRatios(std::vector<double> ratios) {
  transferRatio_ = std::move(ratios);
}

LoadingInputs RoutingOptimizer::loadingInputs() const {
  return LoadingInputs{capacity_, bufferSize_, goals_, ways_, transferRatio_, linkModel_,
                       settings_.loadingCycles, rewriteMetrics_};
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
  for (std::uint32_t i = 0; i < m_.nodeCount; ++i) {
    for (std::uint32_t j = 0; j < m_.nodeCount; ++j) {
      const double linkCapacity = capacity_[i][j];
      const std::int32_t linkBuffer = static_cast<std::int32_t>(bufferSize_[i][j]);
      LinkEvaluation probe;
      linkModel_.evaluate(kProbeLoad, linkCapacity, linkBuffer, probe);
      printLinkReport(*out_, probe.report, kProbeLoad, linkCapacity, linkBuffer);
      m_.lossMatrix[i][j] = probe.loss;
      // A link of capacity C > 0 (+inf included) with K >= 1 packets whose first trial load
      // still lies below saturation: its probe and trial losses are (rho / K)^1.5 * 1e-30 with
      // rho / K in [0, 0.98), so in [0, 1e-30]; the carried load 1 - p0 rounds to 1, so the
      // first trial's shortfall is p1 < 1e-8 and the search stops there; the marginal loss
      // (p1 - p0) / 0.001 + p1 is below 3e-27 in magnitude and the marginal delay
      // (d1 - d0) / 0.001 lies in [0, 1e-26] (d = rho * 1e-30 / K grows with rho), so no
      // time_z is printed and x - 4 rounds to -4 for both, as for 0.
      if (lightLoad && linkCapacity > 0 && linkBuffer >= 1 &&
          (kProbeLoad + kMarginalStep) / linkCapacity < kLightLoadSaturation) {
        m_.metricMatrix[i][j] = negligibleMetric;
        continue;
      }
      // The marginal values start from this same evaluation, whose diagnostic they repeat.
      const MarginalValues marginal =
          linkModel_.marginal(kProbeLoad, linkCapacity, linkBuffer, probe);
      printKeptText(*out_, marginal.diagnostic);
      m_.metricMatrix[i][j] = linkModel_.metric(marginal);
    }
  }
}

void RoutingOptimizer::shortestWays() {
  searchWays(m_.nodeCount, m_.lossMatrix, m_.metricMatrix, m_.nextHop, *out_, searchRows_);
}

std::int32_t RoutingOptimizer::loadFlows(LinkList& overloadedLinks, double& lostTraffic,
                                         double& delaySum) {
  return loading_.load(loadingInputs(), m_, *out_, overloadedLinks, lostTraffic, delaySum, false);
}

void RoutingOptimizer::admitFlows(double& lostTraffic, double& delaySum) {
  admission_.admit(loading_, loadingInputs(), settings_.admissionStep, transferRatio_, m_, *out_,
                   lostTraffic, delaySum);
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
  std::uint32_t iterations = 0;
  AdmissionRecord last;
  while (true) {
    if (!searched) shortestWays();
    searched = false;
    for (std::size_t g = 0; g < ways_.size(); ++g) {
      ways_[g].traceWay(static_cast<std::uint32_t>(goals_[g].source),
                        static_cast<std::uint32_t>(goals_[g].target), wayWeight_, m_.lossMatrix,
                        m_.nextHop, m_.nodeCount, *out_);
    }
    last.diagnostic = recorded([&] { admitFlows(last.lostTraffic, last.delaySum); });
    const double current = score(last.lostTraffic, last.delaySum);
    if (epsilon() >= std::fabs(previousScore - current)) break;  // a NaN difference goes on
    wayWeight_ = wayWeight_ * kWayWeightGrowth;
    previousScore = current;
    ++iterations;
    if (iterations >= settings_.iterationLimit) break;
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
  if (m_.nodeCount == 0 || ways_.empty()) return;
  setMode(LinkMode::lightLoad);
  for (WaySet& set : ways_) set.ways.clear();
  const std::string firstSearch = recorded([this] {
    initMetrics();
    shortestWays();
  });
  for (std::size_t g = 0; g < ways_.size(); ++g) {
    const std::uint32_t source = static_cast<std::uint32_t>(goals_[g].source);
    const std::uint32_t target = static_cast<std::uint32_t>(goals_[g].target);
    if (m_.lossMatrix[source][target] == 1.0) return;  // a NaN loss does not stop the run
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
