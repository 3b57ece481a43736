/*
 * Routes goals over a network by repeated search and loading. A light-load probe prices each link,
 * a search turns those prices into ways, and admission loads the ways and lowers transfer ratios
 * until no link is listed as overloaded. The stages share the optimizer's work matrices: the
 * search overwrites link losses and metrics with way values, and a settled loading writes link
 * values back for the next search. The mode has to be light load for the probe and queueing for
 * the loading, so the order of the stages matters.
 */
#include "tests/optimizer/literal_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "queueing/buffer_size.h"

namespace literal {

namespace {

// Stands in for infinity but stays finite, so sums and differences built on it do not turn into
// inf or NaN by themselves.
constexpr double kUnusable = 1e20;

// Widens before multiplying: 70000 nodes give 4.9e9 cells, which would wrap in 32 bits.
std::size_t cellCount(std::uint32_t nodeCount) {
  return static_cast<std::size_t>(nodeCount) * nodeCount;
}

void printLinkLine(std::ostream& out, double load, double linkCapacity, std::int32_t linkBuffer) {
  out << load << '\t' << linkCapacity << '\t' << linkBuffer << std::endl;
}

// These accessors return references into the optimizer, so assigning through them changes its run
// state.
std::vector<double>& ratios(RoutingOptimizer& o) { return RoutingOptimizerPeer::transferRatio(o); }
std::vector<WaySet>& waysOf(RoutingOptimizer& o) { return RoutingOptimizerPeer::ways(o); }
double& wayWeightOf(RoutingOptimizer& o) { return RoutingOptimizerPeer::wayWeight(o); }
double& goalFunctionOf(RoutingOptimizer& o) { return RoutingOptimizerPeer::goalFunction(o); }

// Hops are directed: 0 -> 1 -> 2 holds (0, 1) but not (1, 0). Starting at 1 makes empty and
// one-node ways return false.
bool hasHop(const Way& way, std::uint32_t from, std::uint32_t to) {
  for (std::size_t k = 1; k < way.nodes.size(); ++k) {
    if (way.nodes[k - 1] == from && way.nodes[k] == to) return true;
  }
  return false;
}

}  // namespace

// Gives loss and delay of one link at the given load, by the formulas of the current mode. A
// negative load leaves both outputs as the caller set them, so callers must initialise them.
void evaluateLink(RoutingOptimizer& o, double load, double linkCapacity, std::int32_t linkBuffer,
                  double& lossOut, double& delayOut, std::ostream& out) {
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
  if (o.mode() == LinkMode::lightLoad) {
    // From 98% utilisation on, the light-load formulas count the link as losing everything. A
    // probe of load 1 on capacity 1 therefore gets loss 1, just like a pair with no capacity.
    if (rho >= 0.98) {
      lossOut = 1;
      delayOut = o.delayModel().delay(rho, load, o.packetBits(), linkBuffer);
    } else {
      // Tiny but still growing with utilisation, so lightly used links stay distinguishable: rho
      // 0.01 with buffer 10 gives 0.001^1.5 * 1e-30, about 3.2e-35.
      lossOut = std::pow(rho / K, 1.5) * 1e-30;
      delayOut = (rho * 1e-30) / K;
    }
  } else {
    // Within epsilon of full load the models are not asked at rho itself: the loss comes from the
    // buffer size alone and the delay is taken just below saturation, at 1 - epsilon.
    if (o.epsilon() > std::fabs(rho - 1)) {
      lossOut = 1.0 / static_cast<double>(offsetBufferSize(linkBuffer, 1));
      delayOut = o.delayModel().delay(1 - o.epsilon(), load, o.packetBits(), linkBuffer);
    } else {
      lossOut = o.lossModel().probability(rho, linkBuffer);
      delayOut = rho == 0 ? 0 : o.delayModel().delay(rho, load, o.packetBits(), linkBuffer);
    }
  }
  // A NaN loss fails this comparison and passes through unchanged; loadFlows later lists such a
  // link as overloaded.
  if (lossOut < 0) {
    printLinkLine(out, load, linkCapacity, linkBuffer);
    out << "E4" << std::endl;
    lossOut = 0;
  }
}

// Estimates what 0.001 of extra load costs while the traffic already carried still gets through.
// Since the extra load raises the loss, the old traffic has to be offered at a higher rate, which
// the loop finds by fixed-point iteration.
void marginalLink(RoutingOptimizer& o, double load, double linkCapacity, std::int32_t linkBuffer,
                  double& marginalLoss, double& marginalDelay, std::ostream& out) {
  if (linkCapacity == 0) {
    marginalLoss = kUnusable;
    marginalDelay = kUnusable;
    return;
  }
  double baseLoss = 0;
  double baseDelay = 0;
  evaluateLink(o, load, linkCapacity, linkBuffer, baseLoss, baseDelay, out);
  if (load < 0) {  // E7 is printed, and nothing is written to work from
    marginalLoss = kUnusable;
    marginalDelay = kUnusable;
    return;
  }
  const double lost = baseLoss * load;
  const double carried = load - lost;

  double offered = load;
  double trialLoad = load;
  double trialLoss = 0;
  double trialDelay = 0;
  for (int evaluation = 0; evaluation < 1000; ++evaluation) {
    trialLoad = offered;
    evaluateLink(o, trialLoad + 0.001, linkCapacity, linkBuffer, trialLoss, trialDelay, out);
    // Equals carried - trialLoad * (1 - trialLoss). With load 10, base loss 0.1 and trial loss
    // 0.1005, carried is 9 and the shortfall 0.005, so the next trial offers 10.005.
    const double shortfall = (carried - trialLoad) + trialLoss * trialLoad;
    // Tested before the 0.7 limit, so a link that loses everything both before and after the step
    // has shortfall 0 and ends with marginal loss 1, not the unusable value.
    if (shortfall < 1e-8) break;
    if (trialLoss > 0.7) {
      marginalLoss = kUnusable;
      marginalDelay = kUnusable;
      return;
    }
    offered = trialLoad + shortfall;
  }
  // Added loss of the old traffic per unit of extra load, plus the loss of the extra load itself.
  // If the loop ran out of evaluations, the last trial is used as it stands.
  marginalLoss = (trialLoss * trialLoad - lost) / 0.001 + trialLoss;
  marginalDelay = (trialDelay - baseDelay) / 0.001;
  // Only reported; the negative value is still returned.
  if (marginalDelay < 0) {
    out << "Error time_z: " << marginalDelay << std::endl;
    printLinkLine(out, load, linkCapacity, linkBuffer);
  }
}

// Prices each link at load 1 in whatever mode is set. It also overwrites way values left by an
// earlier search, which is why iterate calls it again after optimize has searched.
void initMetrics(RoutingOptimizer& o, std::ostream& out) {
  WorkMatrices& m = work(o);
  for (std::uint32_t i = 0; i < m.nodeCount; ++i) {
    for (std::uint32_t j = 0; j < m.nodeCount; ++j) {
      const std::int32_t linkBuffer = static_cast<std::int32_t>(o.bufferSize()[i][j]);
      double loss = 0;
      double delay = 0;
      evaluateLink(o, 1.0, o.capacity()[i][j], linkBuffer, loss, delay, out);
      m.lossMatrix[i][j] = loss;
      double marginalLoss = 0;
      double marginalDelay = 0;
      marginalLink(o, 1.0, o.capacity()[i][j], linkBuffer, marginalLoss, marginalDelay, out);
      m.metricMatrix[i][j] = shiftedSigmoid(marginalLoss) * (1 - o.delayWeight()) +
                             shiftedSigmoid(marginalDelay) * o.delayWeight();
    }
  }
}

// Floyd-Warshall search in place: on return the matrices hold loss and metric of the best way for
// each pair, and nextHop its first hop. Diagonal cells are searched too, so a node can get a cycle
// back to itself.
void shortestWays(std::uint32_t nodeCount, DoubleMatrix lossMatrix, DoubleMatrix metricMatrix,
                  UIntMatrix nextHop, std::ostream& out) {
  const std::uint32_t n = nodeCount;
  DoubleMatrix L = lossMatrix;
  DoubleMatrix M = metricMatrix;
  UIntMatrix H = nextHop;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) H[i][j] = j;
  }
  for (std::uint32_t k = 0; k < n; ++k) {
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        // Metrics are scaled up for the losses on the way. With metrics 0.1 and 0.2 and losses 0.1
        // and 0.2 for the two parts, this is 0.2 / 0.72 + 0.1 / 0.8, about 0.403. A part with loss
        // 1 divides by zero, and the resulting inf or NaN never wins the comparison below.
        const double candidate =
            M[k][j] / ((1 - L[i][k]) * (1 - L[k][j])) + M[i][k] / (1 - L[k][j]);
        if (M[i][j] > candidate) {
          // Loss of two parts in series: 0.1 and 0.2 combine to 0.28.
          L[i][j] = (L[i][k] + L[k][j]) - L[i][k] * L[k][j];
          M[i][j] = candidate;
          // Copies the first hop towards k, not k itself, as k may lie several hops away.
          H[i][j] = H[i][k];
          if (L[i][j] > 0.9 || std::fabs(candidate) > 100.0) {
            out << "ErrorFloyd!" << std::endl;
            out << M[i][j] << '\t' << candidate << '\t' << M[i][k] << '\t' << M[k][j] << '\t'
                << L[i][k] << '\t' << L[k][j] << std::endl;
          }
        }
      }
    }
  }
}

// Loads the admitted traffic onto the links and repeats until losses stop rising. Returns 0 when
// settled. It returns -1 with a filled list on overload, leaving both sums untouched, or -1 with
// an empty list and unusable sums when five cycles are not enough.
std::int32_t loadFlows(RoutingOptimizer& o, LinkList& overloadedLinks, double& lostTraffic,
                       double& delaySum, std::ostream& out) {
  WorkMatrices& m = work(o);
  const std::uint32_t n = m.nodeCount;
  const std::size_t cells = cellCount(n);
  const std::size_t classCells = cells * m.classCount;

  // Epsilon applies only while each ratio is exactly 1; a single reduced goal relaxes the limit to
  // 1e-4.
  double threshold = o.epsilon();
  for (double ratio : ratios(o)) {
    if (!(ratio == 1)) {
      threshold = 1e-4;
      break;
    }
  }

  overloadedLinks.clear();
  // Filling from the first cell relies on each matrix being one contiguous block. Zero losses make
  // the first cycle load the ways as if nothing were lost.
  std::fill_n(m.linkLoss[0], cells, 0.0);
  std::fill_n(m.linkDelay[0], cells, 0.0);
  std::fill_n(m.classLoss[0][0], classCells, 0.0);

  bool settled = false;
  for (int cycle = 0; cycle < 5 && !settled; ++cycle) {
    std::fill_n(m.linkLoad[0], cells, 0.0);
    std::fill_n(m.classLoad[0][0], classCells, 0.0);

    for (std::size_t g = 0; g < waysOf(o).size(); ++g) {
      const std::int32_t trafficClass = o.goals()[g].trafficClass;
      double shareSum = 0;
      for (const Way& way : waysOf(o)[g].ways) shareSum += way.share;
      for (const Way& way : waysOf(o)[g].ways) {
        // Skipping zero shares also avoids 0 / 0 when all shares of the goal are 0.
        if (way.share == 0 || way.nodes.size() < 2) continue;
        double hopLoad = ratios(o)[g] * o.goals()[g].size * way.share / shareSum;
        // Walks from target to source, because the load is fixed at the receiving end and each
        // earlier hop must carry more. Size 10, ratio 0.5 and share 1 of 2 deliver 2.5; a last hop
        // losing 0.2 is offered 3.125, and one before it losing 0.1 about 3.47. The class losses
        // are those of the previous cycle.
        for (std::size_t k = way.nodes.size() - 1; k >= 1; --k) {
          const std::uint32_t from = way.nodes[k - 1];
          const std::uint32_t to = way.nodes[k];
          hopLoad = hopLoad / (1 - m.classLoss[from][to][trafficClass]);
          m.classLoad[from][to][trafficClass] = m.classLoad[from][to][trafficClass] + hopLoad;
        }
      }
    }

    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        for (std::uint32_t c = 0; c < m.classCount; ++c) m.linkLoad[i][j] += m.classLoad[i][j][c];
        const std::int32_t linkBuffer = static_cast<std::int32_t>(o.bufferSize()[i][j]);
        o.lossModel().classProbabilities(m.classLoad[i][j], m.classCount, o.capacity()[i][j],
                                         linkBuffer, m.classLoss[i][j]);
        o.delayModel().classDelays(m.classLoad[i][j], m.classCount, o.capacity()[i][j], linkBuffer,
                                   m.classDelay[i][j]);
      }
    }

    double largestIncrease = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        const std::int32_t linkBuffer = static_cast<std::int32_t>(o.bufferSize()[i][j]);
        // Starts from the previous loss because evaluateLink writes nothing for a negative load;
        // the increase is then 0.
        double loss = m.linkLoss[i][j];
        evaluateLink(o, m.linkLoad[i][j], o.capacity()[i][j], linkBuffer, loss, m.linkDelay[i][j],
                     out);
        const double increase = loss - m.linkLoss[i][j];
        m.linkLoss[i][j] = loss;
        if (increase > largestIncrease) largestIncrease = increase;
        for (std::uint32_t c = 0; c < m.classCount; ++c) {
          const double classLossValue = m.classLoss[i][j][c];
          const bool overloaded =
              (classLossValue > 0.5 && m.classLoad[i][j][c] != 0) || std::isnan(classLossValue) ||
              (m.linkLoss[i][j] > 0.5 && o.capacity()[i][j] != 0) || std::isnan(m.linkLoss[i][j]);
          // Runs once per class, so a link can be listed several times, and admitFlows takes a
          // step for each entry.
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
      const double lostHere = m.linkLoss[i][j] * m.linkLoad[i][j];
      lost += lostHere;
      // Pairs without a link carry the unusable delay of 1e20, which would swamp the sum.
      if (o.capacity()[i][j] != 0) {
        delays += m.linkDelay[i][j];
        if (std::isnan(m.linkDelay[i][j])) {
          out << m.linkDelay[i][j] << '\t' << m.linkLoad[i][j] << '\t' << m.linkLoss[i][j] << '\t'
              << o.capacity()[i][j] << '\t' << static_cast<std::int32_t>(o.bufferSize()[i][j])
              << std::endl;
          out << "E2" << std::endl;
        }
      }
      if (!std::isfinite(lostHere)) {
        out << i << '\t' << j << '\t' << m.linkDelay[i][j] << '\t' << m.linkLoad[i][j] << '\t'
            << m.linkLoss[i][j] << '\t' << o.capacity()[i][j] << '\t'
            << static_cast<std::int32_t>(o.bufferSize()[i][j]) << std::endl;
        out << "E1" << std::endl;
      }
    }
  }

  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::int32_t linkBuffer = static_cast<std::int32_t>(o.bufferSize()[i][j]);
      double marginalLoss = 0;
      double marginalDelay = 0;
      marginalLink(o, m.linkLoad[i][j], o.capacity()[i][j], linkBuffer, marginalLoss, marginalDelay,
                   out);
      // Reached only after a settled loading. Replaces the way values of the last search with link
      // values at the present load, the input of the next search.
      m.lossMatrix[i][j] = m.linkLoss[i][j];
      m.metricMatrix[i][j] = (1 - o.delayWeight()) * shiftedSigmoid(marginalLoss) +
                             o.delayWeight() * shiftedSigmoid(marginalDelay);
      if (o.capacity()[i][j] != 0 &&
          (!std::isfinite(m.metricMatrix[i][j]) || m.lossMatrix[i][j] > 0.9)) {
        out << marginalDelay << '\t' << m.linkDelay[i][j] << '\t' << m.linkLoad[i][j] << '\t'
            << m.linkLoss[i][j] << '\t' << o.capacity()[i][j] << '\t' << linkBuffer << std::endl;
        for (std::uint32_t c = 0; c < m.classCount; ++c) out << m.classLoss[i][j][c] << '\t';
        out << std::endl;
        out << "E3" << std::endl;
      }
    }
  }

  lostTraffic = lost;
  delaySum = delays;
  return 0;
}

void admitFlows(RoutingOptimizer& o, double& lostTraffic, double& delaySum, std::ostream& out) {
  std::fill(ratios(o).begin(), ratios(o).end(), 1.0);
  LinkList overloadedLinks;
  // The return code is not needed: an empty list ends the loop both for a settled loading and for
  // one that ran out of cycles, which has already set the sums to unusable.
  loadFlows(o, overloadedLinks, lostTraffic, delaySum, out);
  while (!overloadedLinks.empty()) {
    bool lowered = false;
    for (const auto& [from, to] : overloadedLinks) {
      for (std::size_t g = 0; g < waysOf(o).size(); ++g) {
        for (const Way& way : waysOf(o)[g].ways) {
          if (way.nodes.size() < 2 || !hasHop(way, from, to)) continue;
          const double before = ratios(o)[g];
          ratios(o)[g] = ratios(o)[g] - 0.05;
          if (ratios(o)[g] < 0) ratios(o)[g] = 0;
          lowered = lowered || ratios(o)[g] != before;
          // One step per goal and list entry, even if several of its ways use the link.
          break;
        }
      }
    }
    if (!lowered) {
      out << "Admission stopped: " << overloadedLinks.size()
          << " overloaded links carry no admitted traffic" << std::endl;
      lostTraffic = kUnusable;
      delaySum = kUnusable;
      return;
    }
    loadFlows(o, overloadedLinks, lostTraffic, delaySum, out);
  }
}

void iterate(RoutingOptimizer& o, std::ostream& out) {
  WorkMatrices& m = work(o);
  initMetrics(o, out);
  // Must follow initMetrics, which is meant to see the light-load formulas set by optimize; the
  // loadings below need the queueing models.
  o.setMode(LinkMode::queueing);
  // A first score of 1, as when admission gives up, already counts as converged and ends the loop
  // after one round.
  double previousScore = 1;
  int iterations = 0;
  while (true) {
    shortestWays(m.nodeCount, m.lossMatrix, m.metricMatrix, m.nextHop, out);
    for (std::size_t g = 0; g < waysOf(o).size(); ++g) {
      waysOf(o)[g].traceWay(static_cast<std::uint32_t>(o.goals()[g].source),
                            static_cast<std::uint32_t>(o.goals()[g].target), wayWeightOf(o),
                            m.lossMatrix, m.nextHop, m.nodeCount, out);
    }
    double lostTraffic = 0;
    double delaySum = 0;
    admitFlows(o, lostTraffic, delaySum, out);
    const double score = (1 - o.delayWeight()) * shiftedSigmoid(lostTraffic) +
                         o.delayWeight() * shiftedSigmoid(delaySum);
    if (o.epsilon() >= std::fabs(previousScore - score)) break;
    // Later ways get a growing weight: with growth 1.005, a way found in the first two rounds
    // collects 1 + 1.005. The round that converges breaks out before this line.
    wayWeightOf(o) = wayWeightOf(o) * o.wayWeightGrowth();
    previousScore = score;
    ++iterations;
    if (iterations == 50) break;
  }
}

// Admits the final ways once more from full ratios and stores the score, since iterate keeps its
// own scores local.
void summarize(RoutingOptimizer& o, std::ostream& out) {
  double lostTraffic = 0;
  double delaySum = 0;
  admitFlows(o, lostTraffic, delaySum, out);
  goalFunctionOf(o) = (1 - o.delayWeight()) * shiftedSigmoid(lostTraffic) +
                      o.delayWeight() * shiftedSigmoid(delaySum);
}

// Runs the whole optimization. Each early return leaves the goal function as it was.
void optimize(RoutingOptimizer& o, std::ostream& out) {
  WorkMatrices& m = work(o);
  if (m.nodeCount == 0 || waysOf(o).empty()) return;
  o.setMode(LinkMode::lightLoad);
  for (WaySet& set : waysOf(o)) set.ways.clear();
  initMetrics(o, out);
  shortestWays(m.nodeCount, m.lossMatrix, m.metricMatrix, m.nextHop, out);
  for (std::size_t g = 0; g < waysOf(o).size(); ++g) {
    const std::uint32_t source = static_cast<std::uint32_t>(o.goals()[g].source);
    const std::uint32_t target = static_cast<std::uint32_t>(o.goals()[g].target);
    // Loss of exactly 1 after the search means no usable way, and one such goal stops the run for
    // all of them before anything is traced. A NaN loss is not equal to 1 and lets the run
    // continue.
    if (m.lossMatrix[source][target] == 1.0) return;
  }
  iterate(o, out);
  summarize(o, out);
}

}  // namespace literal
