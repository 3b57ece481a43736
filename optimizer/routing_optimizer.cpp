#include "optimizer/routing_optimizer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "queueing/buffer_size.h"
#include "queueing/delay_queueing_for_all_buffers.h"
#include "queueing/loss_probability_queueing.h"

double shiftedSigmoid(double x) { return 1 / (std::exp(-(x - 4)) + 1); }

namespace {

constexpr double kUnusable = 1e20;

std::size_t cellCount(std::uint32_t nodeCount) {
  return static_cast<std::size_t>(nodeCount) * nodeCount;
}

// The link line of the E7 and E4 diagnostics and of "Error time_z: ".
void printLinkLine(std::ostream& out, double load, double linkCapacity, std::int32_t linkBuffer) {
  out << load << '\t' << linkCapacity << '\t' << linkBuffer << std::endl;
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
}

void RoutingOptimizer::evaluateLink(double load, double linkCapacity, std::int32_t linkBuffer,
                                    double& lossOut, double& delayOut) {
  std::ostream& out = *diagnostics_;
  if (load < 0) {
    out << "E7" << std::endl;
    printLinkLine(out, load, linkCapacity, linkBuffer);
    return;
  }
  if (linkCapacity == 0) {
    lossOut = 1;
    delayOut = kUnusable;
    return;
  }
  const double rho = load / linkCapacity;
  const double K = static_cast<double>(linkBuffer);
  if (mode == 0) {
    if (rho >= 0.98) {
      lossOut = 1;
      delayOut = delayModel->delay(rho, load, packetBits, linkBuffer);
    } else {  // a NaN utilisation lands here too
      lossOut = std::pow(rho / K, 1.5) * 1e-30;
      delayOut = (rho * 1e-30) / K;
    }
  } else {
    if (epsilon > std::fabs(rho - 1)) {
      // Inside the saturation window the loss formula is 0/0; its limit 1/(K+1) stands in, and
      // the delay is taken just below saturation whichever side of 1 the utilisation lies.
      lossOut = 1.0 / static_cast<double>(offsetBufferSize(linkBuffer, 1));
      delayOut = delayModel->delay(1 - epsilon, load, packetBits, linkBuffer);
    } else {
      lossOut = lossModel->probability(rho, linkBuffer);
      delayOut = rho == 0 ? 0 : delayModel->delay(rho, load, packetBits, linkBuffer);
    }
  }
  if (lossOut < 0) {
    printLinkLine(out, load, linkCapacity, linkBuffer);
    out << "E4" << std::endl;
    lossOut = 0;
  }
}

void RoutingOptimizer::marginalLink(double load, double linkCapacity, std::int32_t linkBuffer,
                                    double& marginalLoss, double& marginalDelay) {
  // A missing link, and a negative load (whose evaluation writes nothing to work from), are
  // unusable.
  if (linkCapacity == 0 || load < 0) {
    marginalLoss = kUnusable;
    marginalDelay = kUnusable;
    return;
  }
  double baseLoss = 0;
  double baseDelay = 0;
  evaluateLink(load, linkCapacity, linkBuffer, baseLoss, baseDelay);
  const double lost = baseLoss * load;
  const double carried = load - lost;

  // Look for the offered load whose carried part at (load + 0.001) equals the carried part now.
  double offered = load;
  double trialLoad = load;
  double trialLoss = 0;
  double trialDelay = 0;
  for (int evaluation = 0; evaluation < 1000; ++evaluation) {
    trialLoad = offered;
    evaluateLink(trialLoad + 0.001, linkCapacity, linkBuffer, trialLoss, trialDelay);
    const double shortfall = (carried - trialLoad) + trialLoss * trialLoad;
    if (shortfall < 1e-8) break;  // converged (or overshot) before the cut-off is looked at
    if (trialLoss > 0.7) {
      marginalLoss = kUnusable;
      marginalDelay = kUnusable;
      return;
    }
    offered = trialLoad + shortfall;
  }
  marginalLoss = (trialLoss * trialLoad - lost) / 0.001 + trialLoss;
  marginalDelay = (trialDelay - baseDelay) / 0.001;
  if (marginalDelay < 0) {
    *diagnostics_ << "Error time_z: " << marginalDelay << std::endl;
    printLinkLine(*diagnostics_, load, linkCapacity, linkBuffer);
  }
}

void RoutingOptimizer::initMetrics() {
  for (std::uint32_t i = 0; i < nodeCount; ++i) {
    for (std::uint32_t j = 0; j < nodeCount; ++j) {
      const std::int32_t linkBuffer = static_cast<std::int32_t>(bufferSize[i][j]);
      double loss = 0;
      double delay = 0;
      evaluateLink(1.0, capacity[i][j], linkBuffer, loss, delay);
      lossMatrix[i][j] = loss;
      double marginalLoss = 0;
      double marginalDelay = 0;
      marginalLink(1.0, capacity[i][j], linkBuffer, marginalLoss, marginalDelay);
      metricMatrix[i][j] = shiftedSigmoid(marginalLoss) * (1 - delayWeight) +
                           shiftedSigmoid(marginalDelay) * delayWeight;
    }
  }
}

void RoutingOptimizer::shortestWays() {
  const std::uint32_t n = nodeCount;
  DoubleMatrix L = lossMatrix;
  DoubleMatrix M = metricMatrix;
  UIntMatrix H = nextHop;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) H[i][j] = j;
  }
  // In place: an update is seen by every later triple of the same search, and that order of
  // updates is part of the result.
  for (std::uint32_t k = 0; k < n; ++k) {
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        const double candidate =
            M[k][j] / ((1 - L[i][k]) * (1 - L[k][j])) + M[i][k] / (1 - L[k][j]);
        if (M[i][j] > candidate) {  // strict: a tie keeps the earlier entry, NaN never replaces
          L[i][j] = (L[i][k] + L[k][j]) - L[i][k] * L[k][j];
          M[i][j] = candidate;
          H[i][j] = H[i][k];
          if (L[i][j] > 0.9 || std::fabs(candidate) > 100.0) {
            std::ostream& out = *diagnostics_;
            out << "ErrorFloyd!" << std::endl;
            out << M[i][j] << '\t' << candidate << '\t' << M[i][k] << '\t' << M[k][j] << '\t'
                << L[i][k] << '\t' << L[k][j] << std::endl;
          }
        }
      }
    }
  }
}

std::int32_t RoutingOptimizer::loadFlows(LinkList& overloadedLinks, double& lostTraffic,
                                         double& delaySum) {
  const std::uint32_t n = nodeCount;
  const std::size_t cells = cellCount(n);
  const std::size_t classCells = cells * classCount;
  std::ostream& out = *diagnostics_;

  // Admission tightens the settling threshold as soon as one goal is not fully admitted.
  double threshold = epsilon;
  for (double ratio : transferRatio) {
    if (!(ratio == 1)) {
      threshold = 1e-4;
      break;
    }
  }

  overloadedLinks.clear();
  // Cleared once per call, not per cycle: one cycle's class losses are the next cycle's
  // compensation, so cycle 0 runs uncompensated.
  std::fill_n(linkLoss[0], cells, 0.0);
  std::fill_n(linkDelay[0], cells, 0.0);
  std::fill_n(classLoss[0][0], classCells, 0.0);

  bool settled = false;
  for (int cycle = 0; cycle < 5 && !settled; ++cycle) {
    std::fill_n(linkLoad[0], cells, 0.0);
    std::fill_n(classLoad[0][0], classCells, 0.0);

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
        // A negative load writes no loss: the link then keeps the loss it had.
        double loss = linkLoss[i][j];
        evaluateLink(linkLoad[i][j], capacity[i][j], linkBuffer, loss, linkDelay[i][j]);
        const double increase = loss - linkLoss[i][j];
        linkLoss[i][j] = loss;
        if (increase > largestIncrease) largestIncrease = increase;
        for (std::uint32_t c = 0; c < classCount; ++c) {
          const double classLossValue = classLoss[i][j][c];
          const bool overloaded =
              (classLossValue > 0.5 && classLoad[i][j][c] != 0) || std::isnan(classLossValue) ||
              (linkLoss[i][j] > 0.5 && capacity[i][j] != 0) || std::isnan(linkLoss[i][j]);
          if (overloaded) overloadedLinks.emplace_back(i, j);
        }
      }
    }

    if (!overloadedLinks.empty()) return -1;
    if (largestIncrease < threshold) {
      settled = true;
    } else if (cycle == 4) {
      lostTraffic = kUnusable;
      delaySum = kUnusable;
      return -1;
    }
  }

  double lost = 0;
  double delays = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const double lostHere = linkLoss[i][j] * linkLoad[i][j];
      lost += lostHere;
      if (capacity[i][j] != 0) {
        delays += linkDelay[i][j];
        if (std::isnan(linkDelay[i][j])) {
          out << linkDelay[i][j] << '\t' << linkLoad[i][j] << '\t' << linkLoss[i][j] << '\t'
              << capacity[i][j] << '\t' << static_cast<std::int32_t>(bufferSize[i][j])
              << std::endl;
          out << "E2" << std::endl;
        }
      }
      if (!std::isfinite(lostHere)) {
        out << i << '\t' << j << '\t' << linkDelay[i][j] << '\t' << linkLoad[i][j] << '\t'
            << linkLoss[i][j] << '\t' << capacity[i][j] << '\t'
            << static_cast<std::int32_t>(bufferSize[i][j]) << std::endl;
        out << "E1" << std::endl;
      }
    }
  }

  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::int32_t linkBuffer = static_cast<std::int32_t>(bufferSize[i][j]);
      double marginalLoss = 0;
      double marginalDelay = 0;
      marginalLink(linkLoad[i][j], capacity[i][j], linkBuffer, marginalLoss, marginalDelay);
      lossMatrix[i][j] = linkLoss[i][j];
      metricMatrix[i][j] = (1 - delayWeight) * shiftedSigmoid(marginalLoss) +
                           delayWeight * shiftedSigmoid(marginalDelay);
      if (capacity[i][j] != 0 && (!std::isfinite(metricMatrix[i][j]) || lossMatrix[i][j] > 0.9)) {
        out << marginalDelay << '\t' << linkDelay[i][j] << '\t' << linkLoad[i][j] << '\t'
            << linkLoss[i][j] << '\t' << capacity[i][j] << '\t' << linkBuffer << std::endl;
        for (std::uint32_t c = 0; c < classCount; ++c) out << classLoss[i][j][c] << '\t';
        out << std::endl;
        out << "E3" << std::endl;
      }
    }
  }

  lostTraffic = lost;
  delaySum = delays;
  return 0;
}

namespace {

bool hasHop(const Way& way, std::uint32_t from, std::uint32_t to) {
  for (std::size_t k = 1; k < way.nodes.size(); ++k) {
    if (way.nodes[k - 1] == from && way.nodes[k] == to) return true;
  }
  return false;
}

}  // namespace

void RoutingOptimizer::admitFlows(double& lostTraffic, double& delaySum) {
  std::fill(transferRatio.begin(), transferRatio.end(), 1.0);
  LinkList overloadedLinks;
  loadFlows(overloadedLinks, lostTraffic, delaySum);
  while (!overloadedLinks.empty()) {
    bool lowered = false;
    for (const auto& [from, to] : overloadedLinks) {
      for (std::size_t g = 0; g < ways.size(); ++g) {
        for (const Way& way : ways[g].ways) {
          if (way.nodes.size() < 2 || !hasHop(way, from, to)) continue;
          const double before = transferRatio[g];
          transferRatio[g] = transferRatio[g] - 0.05;
          if (transferRatio[g] < 0) transferRatio[g] = 0;
          lowered = lowered || transferRatio[g] != before;
          break;  // a goal is lowered at most once per listed link
        }
      }
    }
    if (!lowered) {
      // Every goal through the listed links is already at ratio 0, so the next loading would
      // repeat this one forever: the links are overloaded without admitted traffic (an empty
      // buffer loses everything). The loading counts as not settled.
      *diagnostics_ << "Admission stopped: " << overloadedLinks.size()
                    << " overloaded links carry no admitted traffic" << std::endl;
      lostTraffic = kUnusable;
      delaySum = kUnusable;
      return;
    }
    loadFlows(overloadedLinks, lostTraffic, delaySum);
  }
}

void RoutingOptimizer::iterate() {
  initMetrics();  // still in the light-load mode, as optimize() left it
  mode = 1;
  double previousScore = 1;
  int iterations = 0;
  while (true) {
    shortestWays();
    for (std::size_t g = 0; g < ways.size(); ++g) {
      ways[g].traceWay(static_cast<std::uint32_t>(goals[g].source),
                       static_cast<std::uint32_t>(goals[g].target), wayWeight, lossMatrix, nextHop,
                       nodeCount, *diagnostics_);
    }
    double lostTraffic = 0;
    double delaySum = 0;
    admitFlows(lostTraffic, delaySum);
    const double score =
        (1 - delayWeight) * shiftedSigmoid(lostTraffic) + delayWeight * shiftedSigmoid(delaySum);
    if (epsilon >= std::fabs(previousScore - score)) break;  // a NaN difference goes on
    wayWeight = wayWeight * wayWeightGrowth;
    previousScore = score;
    ++iterations;
    if (iterations == 50) break;
  }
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
  initMetrics();
  shortestWays();
  for (std::size_t g = 0; g < ways.size(); ++g) {
    const std::uint32_t source = static_cast<std::uint32_t>(goals[g].source);
    const std::uint32_t target = static_cast<std::uint32_t>(goals[g].target);
    if (lossMatrix[source][target] == 1.0) return;  // a NaN loss does not stop the run
  }
  iterate();
  summarize();
}
