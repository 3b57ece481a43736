/*
 * Assigns ways to traffic goals on a network of finite-buffer links and scores the result by lost
 * traffic and delay. optimize() prices lightly loaded links, finds shortest ways and stops early
 * if a goal has none; otherwise iterate() repeats routing, loading and admission until the score
 * settles, and summarize() stores the final score. The steps communicate through shared matrices:
 * shortestWays() overwrites lossMatrix and metricMatrix with values for whole ways, and a
 * successful loadFlows() refills them with link values for the next round. Ways accumulate over
 * the rounds, so a goal's traffic is split by the shares its ways have gathered. mode_ selects the
 * link formulas, so it must be set before links are priced.
 */
#include "tests/optimizer/reference_optimizer.h"

#include <cmath>
#include <cstddef>

namespace reference {

namespace {

// K + offset in 32-bit two's complement, as the models form K + 1 and K - 1.
std::int32_t bufferPlus(std::int32_t bufferSize, std::int64_t offset) {
  // The sum is formed in 64 bits because signed 32-bit overflow is undefined; narrowing through
  // unsigned then wraps it. For example, 2147483647 + 1 becomes -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(
      static_cast<std::int64_t>(bufferSize) + offset));
}

// An empty range counts as all zero, and so does negative zero. A NaN load makes the answer false,
// so the callers go on to their formulas and the NaN reaches the results.
bool allLoadsZero(const double* loads, std::uint32_t classCount) {
  for (std::uint32_t i = 0; i < classCount; ++i) {
    if (loads[i] != 0) return false;  // NaN is not equal to 0
  }
  return true;
}

}  // namespace

// Closed form (1 - rho) * rho^K / (1 - rho^(K+1)). With rho = 0.5 and K = 2 this is 0.5 * 0.25 /
// 0.875, about 0.143. At rho = 1 it is 0/0 and gives NaN, so a caller that can meet that value has
// to handle it first.
double lossProbability(double utilisation, std::int32_t bufferSize) {
  const double rho = utilisation;
  const double c = std::pow(rho, static_cast<double>(bufferSize));
  return ((1 - rho) * c) / (1 - c * rho);
}

void classLossProbabilities(const double* loads, std::uint32_t classCount, double capacity,
                            std::int32_t bufferSize, double* results) {
  const std::uint32_t n = classCount;
  if (n == 0) return;
  // This test must precede the capacity test: an idle link without capacity then reports loss 0,
  // not 1, and is not taken for an overloaded one.
  if (allLoadsZero(loads, n)) {
    for (std::uint32_t i = 0; i < n; ++i) results[i] = 0;
    return;
  }
  if (capacity == 0) {
    for (std::uint32_t i = 0; i < n; ++i) results[i] = 1;
    return;
  }
  double total = 0;
  for (std::uint32_t i = 0; i < n; ++i) total = total + loads[i];
  // Only a total strictly above capacity ends here. At exactly full load rho is 1, P and G become
  // 0/0, and the resulting NaN is what loadFlows() recognises with isnan.
  if (total > capacity) {
    for (std::uint32_t i = 0; i < n; ++i) results[i] = 1;
    return;
  }
  const double K = static_cast<double>(bufferSize);
  const std::int32_t kMinusOne = bufferPlus(bufferSize, -1);
  const double rho = total / capacity;
  const double P = lossProbability(rho, bufferSize);
  const double G = ((std::pow(rho, K) - 1) * rho) / (std::pow(rho, K + 1.0) - 1);
  // The first class depends only on its own load and on G. If it is the only class, the product
  // reduces to the loss of the whole link: for rho = 0.5 and K = 2, 1/3 * 3/7 = 1/7, the same as
  // lossProbability(0.5, 2).
  results[0] = lossProbability(loads[0] / capacity, kMinusOne) * G;
  for (std::uint32_t j = 1; j < n; ++j) {
    // A class without load must be skipped, because its result is a loss rate divided by its own
    // utilisation x.
    if (loads[j] == 0) {
      results[j] = 0;
      continue;
    }
    const double x = loads[j] / capacity;
    double A = 0;
    for (std::uint32_t i = 0; i < j; ++i) A = A + loads[i] / capacity;
    // For the last class no later load is added, so the tiny start value keeps the division by B
    // in V from being 0/0.
    double B = 1e-12;
    for (std::uint32_t i = j + 1; i < n; ++i) B = B + loads[i] / capacity;
    const double Q = P * rho;
    // Q is the loss rate of all classes together. U takes away the part of the classes before j, V
    // the part of the classes up to and including j, so U - V is the loss rate of class j alone.
    // Dividing and multiplying by the same factor looks redundant but can change the last bits,
    // and the results are compared bit for bit, so it must not be simplified.
    const double U = ((Q - (lossProbability(A, kMinusOne) * G) * A) / (B + x)) * (B + x);
    const double V = ((Q - (lossProbability(A + x, kMinusOne) * G) * (A + x)) / B) * B;
    double r = (U - V) / x;
    // U and V can be nearly equal, and rounding may then leave a small negative difference. NaN
    // fails this comparison and is passed on.
    if (r < 0) r = 0;
    results[j] = r;
  }
}

// The quotient is 0/0 at utilisation 0 and at utilisation 1, so the queueing branch of
// evaluateLink() treats both separately. perBit scales the load by packet size: with 8000 bits per
// packet the factor is 125.
double linkDelay(double utilisation, double load, double packetBits, std::int32_t bufferSize) {
  const double rho = utilisation;
  const double K = static_cast<double>(bufferSize);
  const double R = std::pow(rho, K);
  const double kPlusOne = static_cast<double>(bufferPlus(bufferSize, 1));
  const double numerator = (1 - (kPlusOne - K * rho) * R) * (rho * rho);
  const double perBit = 1e6 / packetBits;
  const double denominator = (((1 - R * rho) * (1 - rho)) * load) * perBit;
  return numerator / denominator;
}

// Uses the same guards in the same order as the class losses, with 1e40 as the delay of an
// unusable or overfull link. The loop then works on running sums: s is the utilisation of classes
// 0 to j and t that of the classes before j, so the class order affects each result.
void classDelays(const double* loads, std::uint32_t classCount, double capacity,
                 std::int32_t bufferSize, double* results) {
  const std::uint32_t n = classCount;
  if (n == 0) return;
  if (allLoadsZero(loads, n)) {
    for (std::uint32_t i = 0; i < n; ++i) results[i] = 0;
    return;
  }
  if (capacity == 0) {
    for (std::uint32_t i = 0; i < n; ++i) results[i] = 1e40;
    return;
  }
  double total = 0;
  for (std::uint32_t i = 0; i < n; ++i) total = total + loads[i];
  if (total > capacity) {
    for (std::uint32_t i = 0; i < n; ++i) results[i] = 1e40;
    return;
  }
  const double C = capacity;
  const double K = static_cast<double>(bufferSize);
  const double k1 = static_cast<double>(bufferPlus(bufferSize, -1));
  const double rho = total / C;
  const double R = std::pow(rho, K);
  const double W = 1 - R * rho;
  const double L = ((1 - R) / W) * rho;
  const double H = (1 - rho) / W;
  double sPrev = 0;
  double uPrev = 0;
  double vPrev = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    double t;
    double o;
    double f;
    // With no load before this class t would be 0, and s / t below would divide by zero. 1e-7
    // stands in for it, and o and f are the matching powers t^(K-1) and t^K. Otherwise the powers
    // of the previous pass are reused.
    if (sPrev == 0) {
      t = 1e-7;
      o = std::pow(1e-7, K - 1.0);
      f = o * 1e-7;
    } else {
      t = sPrev;
      o = uPrev;
      f = vPrev;
    }
    const double s = sPrev + loads[j] / C;
    const double u = std::pow(s, K - 1.0);
    const double v = u * s;
    const double E0 = ((1 / (1 - f)) * L) * ((1 - s) / (1 - v));
    const double D = ((1 - v) / (1 - s) - (f - v) / (t - s)) * E0 + H;
    const double E = E0 / ((D * C) * (1 - t));
    const double T1 = (((1 - H / D) * K) * (f + 1)) / (((1 - f) * C) * (1 - t));
    const double T2 = ((1 - u) / (1 - s) + ((o - u) * t) / (t - s)) * (K * E);
    const double T3 = ((1 - (K - (K - 1.0) * s) * u) / ((1 - s) * (1 - s))) * E;
    const double T4 = (((K - k1 * (s / t)) * (o - u)) / ((1 - s / t) * (1 - s / t))) * E;
    results[j] = ((T1 - T2) + T3) + T4;
    sPrev = s;
    uPrev = u;
    vPrev = v;
  }
}

// Maps any cost to the range 0 to 1, so loss and delay can be mixed by weight. An input of 4 gives
// 0.5, 0 gives about 0.018, and the 1e20 used for unusable links gives 1 instead of swamping the
// sum.
double shiftedSigmoid(double x) { return 1 / (std::exp(-(x - 4)) + 1); }

}  // namespace reference

using reference::shiftedSigmoid;

namespace {

void printNoWay(std::ostream& out, std::uint32_t source, std::uint32_t target) {
  out << "Way not found!!! " << "BEGIN: " << source << " END: " << target << std::endl;
}

void printLink(std::ostream& out, double load, double linkCapacity, std::int32_t linkBuffer) {
  out << load << '\t' << linkCapacity << '\t' << linkBuffer << std::endl;
}

// Entries above 2147483647 turn negative, for example 4294967294 becomes -2, and the link formulas
// then work with that negative size.
std::int32_t signedBuffer(std::uint32_t entry) { return static_cast<std::int32_t>(entry); }

}  // namespace

// Follows nextHop from the source and adds the walk to the set. A failed trace is added too, as a
// way without nodes and with share 1.0: it carries nothing over links, yet its share counts in the
// split made by loadFlows().
void ReferenceWaySet::traceWay(std::uint32_t source, std::uint32_t target, double share,
                               DoubleMatrix lossMatrix, UIntMatrix nextHop,
                               std::uint32_t nodeCount, std::ostream& diagnostics) {
  ReferenceWay way;
  way.nodes.reserve(5);
  way.share = 1.0;
  // Exact comparison is intended: evaluateLink() assigns exactly 1 to a link without capacity, and
  // shortestWays() leaves that value in place when it finds no detour.
  if (lossMatrix[source][target] == 1.0) {
    printNoWay(diagnostics, source, target);
  } else {
    way.share = share;
    way.nodes.push_back(source);
    while (way.nodes.back() != target) {
      if (way.nodes.size() >= nodeCount) {
        // The walk holds every node once or has come round: it cannot end at the target.
        printNoWay(diagnostics, source, target);
        way.nodes.clear();
        way.share = 1.0;
        break;
      }
      way.nodes.push_back(nextHop[way.nodes.back()][target]);
    }
  }
  addWay(way);
}

// Keeps each node sequence once. Finding the same way again raises its share, so shares 1 and
// 1.005 become one way with 2.005, while a new sequence is appended. Ways without nodes match each
// other and merge as well.
void ReferenceWaySet::addWay(const ReferenceWay& way) {
  for (ReferenceWay& stored : ways) {
    if (stored.nodes.size() != way.nodes.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < way.nodes.size(); ++k) {
      if (stored.nodes[k] != way.nodes[k]) {
        same = false;
        break;
      }
    }
    if (same) {
      stored.share = stored.share + way.share;
      return;
    }
  }
  ways.push_back(way);
}

// Allocates the working matrices but only stores the pointers to capacity, buffer sizes and goals.
// The caller must keep those, and the diagnostics stream, alive as long as this object, and goals
// must hold goalCount entries.
ReferenceOptimizer::ReferenceOptimizer(std::uint32_t nodes, std::uint32_t goalCount,
                                       double delayWeightArg, double packetBitsArg,
                                       double epsilonArg, DoubleMatrix capacityArg,
                                       UIntMatrix bufferSizeArg, const Goal* goalsArg,
                                       std::ostream& diagnostics)
    : out_(diagnostics) {
  wayWeight_ = 1.0;
  wayWeightGrowth = 1.005;
  mode_ = 0;
  goalFunction_ = 1e40;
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
  ways_ = std::vector<ReferenceWaySet>(goalCount);
  transferRatio_ = std::vector<double>(goalCount, 0.0);
  delayWeight = delayWeightArg;
  packetBits = packetBitsArg;
  epsilon = epsilonArg;
  capacity = capacityArg;
  bufferSize = bufferSizeArg;
  goals = goalsArg;
}

// Releases just the matrices allocated in the constructor. capacity, bufferSize and goals belong
// to the caller.
ReferenceOptimizer::~ReferenceOptimizer() {
  releaseMatrix(lossMatrix);
  releaseMatrix(metricMatrix);
  releaseMatrix(nextHop);
  releaseMatrix(linkLoss);
  releaseMatrix(linkLoad);
  releaseMatrix(linkDelay);
  releaseClassTensor(classLoss);
  releaseClassTensor(classLoad);
  releaseClassTensor(classDelay);
}

// Gives loss and delay of one link under the current mode_. For a negative load neither output is
// written, so callers must initialise both.
void ReferenceOptimizer::evaluateLink(double load, double linkCapacity, std::int32_t linkBuffer,
                                      double& lossOut, double& delayOut) {
  const double C = linkCapacity;
  const std::int32_t K = linkBuffer;
  if (load < 0) {
    out_ << "E7" << std::endl;
    printLink(out_, load, C, K);
    return;
  }
  if (C == 0) {
    lossOut = 1;
    delayOut = 1e20;
    return;
  }
  const double rho = load / C;
  // In this mode loss and delay are tiny values that still rank links by utilisation per buffer
  // place. Load 1 on capacity 10 with buffer 5 gives a loss of 0.02^1.5 * 1e-30, about 2.8e-33.
  // From utilisation 0.98 on, the loss is 1 and the link counts as unusable.
  if (mode_ == 0) {
    if (rho >= 0.98) {
      lossOut = 1;
      delayOut = reference::linkDelay(rho, load, packetBits, K);
    } else {
      lossOut = std::pow(rho / static_cast<double>(K), 1.5) * 1e-30;
      delayOut = (rho * 1e-30) / static_cast<double>(K);
    }
  } else {
    // Close to full load the formulas approach 0/0. The loss is replaced by its limit 1 / (K + 1),
    // which is 0.2 for K = 4, and the delay is taken at utilisation 1 - epsilon.
    if (epsilon > std::fabs(rho - 1)) {
      lossOut = 1 / static_cast<double>(reference::bufferPlus(K, 1));
      delayOut = reference::linkDelay(1 - epsilon, load, packetBits, K);
    } else {
      lossOut = reference::lossProbability(rho, K);
      if (rho == 0) {
        delayOut = 0;
      } else {
        delayOut = reference::linkDelay(rho, load, packetBits, K);
      }
    }
  }
  // A negative buffer size can lead here: K = -2 at utilisation 0.5 gives 0.5 * 4 / (1 - 2) = -2.
  // NaN is not caught and goes on to the caller.
  if (lossOut < 0) {
    printLink(out_, load, C, K);
    out_ << "E4" << std::endl;
    lossOut = 0;
  }
}

// Estimates by finite difference how much loss and delay grow when the link has to take 0.001 more
// load. The base point is evaluated first, then the offered load is raised until the link still
// delivers what it delivered before.
void ReferenceOptimizer::marginalLink(double load, double linkCapacity, std::int32_t linkBuffer,
                                      double& marginalLoss, double& marginalDelay) {
  const double C = linkCapacity;
  const std::int32_t K = linkBuffer;
  if (C == 0) {
    marginalLoss = 1e20;
    marginalDelay = 1e20;
    return;
  }
  double p0 = 0;
  double d0 = 0;
  evaluateLink(load, C, K, p0, d0);
  if (load < 0) {  // the evaluation printed E7 and wrote nothing to work from
    marginalLoss = 1e20;
    marginalDelay = 1e20;
    return;
  }
  const double e = p0 * load;
  const double c = load - e;
  double f = load;
  double evaluated = f;
  double p = 0;
  double d = 0;
  // Each pass sets f to c + p * f, which tends to c / (1 - p), the offered load that still
  // delivers c. If c is 1 and p stays at 0.5, f runs 1, 1.5, 1.75 and on towards 2. The pass limit
  // ends the search if it does not settle.
  for (int pass = 0; pass < 1000; ++pass) {
    // If the pass limit is reached, f has already moved on, so the load that p was computed for
    // has to be kept separately.
    evaluated = f;
    evaluateLink(f + 0.001, C, K, p, d);
    const double m = (c - f) + p * f;
    if (m < 1e-8) break;
    // Above this loss the search is given up and the link gets the same marginal costs as one
    // without capacity.
    if (p > 0.7) {
      marginalLoss = 1e20;
      marginalDelay = 1e20;
      return;
    }
    f = f + m;
  }
  // Equals (p * (evaluated + 0.001) - e) / 0.001, the extra lost traffic per unit of extra load.
  marginalLoss = (p * evaluated - e) / 0.001 + p;
  marginalDelay = (d - d0) / 0.001;
  // A negative value is only reported; the caller still receives it unchanged.
  if (marginalDelay < 0) {
    out_ << "Error time_z: " << marginalDelay << std::endl;
    printLink(out_, load, C, K);
  }
}

// Prices each link with a probe load of 1.0, using whichever mode_ is set. In the light-load mode
// a positive capacity up to about 1.02 already reaches utilisation 0.98 and gets loss 1.
void ReferenceOptimizer::initMetrics() {
  for (std::uint32_t i = 0; i < nodeCount; ++i) {
    for (std::uint32_t j = 0; j < nodeCount; ++j) {
      double loss = 0;
      double delay = 0;
      evaluateLink(1.0, capacity[i][j], signedBuffer(bufferSize[i][j]), loss, delay);
      lossMatrix[i][j] = loss;
      double mL = 0;
      double mD = 0;
      marginalLink(1.0, capacity[i][j], signedBuffer(bufferSize[i][j]), mL, mD);
      metricMatrix[i][j] =
          shiftedSigmoid(mL) * (1 - delayWeight) + shiftedSigmoid(mD) * delayWeight;
    }
  }
}

// Floyd-Warshall in place: link values go in, way values come out, and nextHop is rebuilt from the
// direct links. The link values are lost, so the matrices must be refilled before links are priced
// afresh.
void ReferenceOptimizer::shortestWays() {
  const std::uint32_t N = nodeCount;
  DoubleMatrix L = lossMatrix;
  DoubleMatrix M = metricMatrix;
  UIntMatrix H = nextHop;
  for (std::uint32_t i = 0; i < N; ++i) {
    for (std::uint32_t j = 0; j < N; ++j) H[i][j] = j;
  }
  for (std::uint32_t k = 0; k < N; ++k) {
    for (std::uint32_t i = 0; i < N; ++i) {
      for (std::uint32_t j = 0; j < N; ++j) {
        // Metrics are scaled up by the losses, so lossy detours cost more: metrics of 0.2 and
        // losses of 0.5 on both parts give 0.2 / 0.25 + 0.2 / 0.5 = 1.2. A part with loss 1
        // divides by zero, and for positive metrics the infinite cost never wins.
        const double c = M[k][j] / ((1 - L[i][k]) * (1 - L[k][j])) + M[i][k] / (1 - L[k][j]);
        // The strict comparison keeps the way found first when costs are equal, so the loop order
        // decides ties.
        if (M[i][j] > c) {
          // Loss of two parts in a row, 1 - (1 - a)(1 - b): 0.1 and 0.2 combine to 0.28.
          L[i][j] = (L[i][k] + L[k][j]) - L[i][k] * L[k][j];
          M[i][j] = c;
          // Only the first step towards k is stored; traceWay() looks up the following steps node
          // by node.
          H[i][j] = H[i][k];
          if (L[i][j] > 0.9 || std::fabs(c) > 100.0) {
            out_ << "ErrorFloyd!" << std::endl;
            out_ << M[i][j] << '\t' << c << '\t' << M[i][k] << '\t' << M[k][j] << '\t' << L[i][k]
                 << '\t' << L[k][j] << std::endl;
          }
        }
      }
    }
  }
}

// Returns 0 once the losses settle, with both totals written and the matrices refilled for the
// next routing. On overload it returns -1 with the links listed and the totals untouched. If the
// losses do not settle it returns -1 with an empty list and both totals 1e20.
std::int32_t ReferenceOptimizer::loadFlows(ReferenceLinkList& overloadedLinks,
                                           double& lostTraffic, double& delaySum) {
  const std::uint32_t N = nodeCount;
  const std::uint32_t C = classCount;

  // As soon as one goal is not admitted in full, the coarser limit 1e-4 decides when the losses
  // have settled.
  double threshold = epsilon;
  for (std::size_t g = 0; g < transferRatio_.size(); ++g) {
    if (transferRatio_[g] != 1) threshold = 1e-4;
  }

  overloadedLinks.clear();
  for (std::uint32_t i = 0; i < N; ++i) {
    for (std::uint32_t j = 0; j < N; ++j) {
      linkLoss[i][j] = 0;
      linkDelay[i][j] = 0;
      for (std::uint32_t k = 0; k < C; ++k) classLoss[i][j][k] = 0;
    }
  }

  // Loads depend on losses and losses on loads, so they are computed in turn, at most five times.
  // The first pass starts from zero loss, and later ones use the class losses of the pass before.
  for (int cycle = 0; cycle <= 4; ++cycle) {
    for (std::uint32_t i = 0; i < N; ++i) {
      for (std::uint32_t j = 0; j < N; ++j) {
        linkLoad[i][j] = 0;
        for (std::uint32_t k = 0; k < C; ++k) classLoad[i][j][k] = 0;
      }
    }

    for (std::size_t g = 0; g < ways_.size(); ++g) {
      // The class is used directly as an index and must be below classCount, since only those
      // cells are cleared and summed.
      const std::int32_t c = goals[g].trafficClass;
      double S = 0;
      for (const ReferenceWay& way : ways_[g].ways) S = S + way.share;
      for (const ReferenceWay& way : ways_[g].ways) {
        // Skipped ways have already been counted in S. With an empty way of share 1 and a real one
        // of share 3, only three quarters of the goal's traffic is placed on links.
        if (!(way.share != 0) || way.nodes.size() < 2) continue;
        double h = transferRatio_[g] * goals[g].size * way.share / S;
        const std::size_t last = way.nodes.size() - 1;
        // Runs from the target back to the source, because the traffic that has to arrive is known
        // and each link must be offered more to make up for its loss. To deliver 8 over two links
        // with loss 0.2, the last is offered 10 and the first 12.5.
        for (std::size_t k = last; k >= 1; --k) {
          const std::uint32_t from = way.nodes[k - 1];
          const std::uint32_t to = way.nodes[k];
          h = h / (1 - classLoss[from][to][c]);
          classLoad[from][to][c] = classLoad[from][to][c] + h;
        }
      }
    }

    for (std::uint32_t i = 0; i < N; ++i) {
      for (std::uint32_t j = 0; j < N; ++j) {
        for (std::uint32_t k = 0; k < C; ++k) linkLoad[i][j] = linkLoad[i][j] + classLoad[i][j][k];
        reference::classLossProbabilities(classLoad[i][j], C, capacity[i][j],
                                          signedBuffer(bufferSize[i][j]), classLoss[i][j]);
        reference::classDelays(classLoad[i][j], C, capacity[i][j], signedBuffer(bufferSize[i][j]),
                               classDelay[i][j]);
      }
    }

    double m = 0;
    for (std::uint32_t i = 0; i < N; ++i) {
      for (std::uint32_t j = 0; j < N; ++j) {
        double l = linkLoss[i][j];  // kept when the evaluation writes nothing (negative load)
        evaluateLink(linkLoad[i][j], capacity[i][j], signedBuffer(bufferSize[i][j]), l,
                     linkDelay[i][j]);
        const double increase = l - linkLoss[i][j];
        linkLoss[i][j] = l;
        // Only rising losses delay settling; a loss that falls between passes does not count as
        // change.
        if (increase > m) m = increase;
        for (std::uint32_t k = 0; k < C; ++k) {
          const bool classOverloaded =
              (classLoss[i][j][k] > 0.5 && classLoad[i][j][k] != 0) || std::isnan(classLoss[i][j][k]);
          const bool linkOverloaded =
              (linkLoss[i][j] > 0.5 && capacity[i][j] != 0) || std::isnan(linkLoss[i][j]);
          // A link is listed once for each class that meets the condition, so an overloaded link
          // with two classes appears twice and admitFlows() lowers its goals twice.
          if (classOverloaded || linkOverloaded) overloadedLinks.push_back({i, j});
        }
      }
    }

    if (!overloadedLinks.empty()) return -1;
    if (m < threshold) break;  // settled
    if (cycle == 4) {
      lostTraffic = 1e20;
      delaySum = 1e20;
      return -1;
    }
  }
  double lost = 0;
  double delays = 0;
  for (std::uint32_t i = 0; i < N; ++i) {
    for (std::uint32_t j = 0; j < N; ++j) {
      const std::int32_t K = signedBuffer(bufferSize[i][j]);
      lost = lost + linkLoss[i][j] * linkLoad[i][j];
      // Links without capacity carry a placeholder delay of 1e20, which would drown the sum.
      if (capacity[i][j] != 0) {
        delays = delays + linkDelay[i][j];
        if (std::isnan(linkDelay[i][j])) {
          out_ << linkDelay[i][j] << '\t' << linkLoad[i][j] << '\t' << linkLoss[i][j] << '\t'
               << capacity[i][j] << '\t' << K << std::endl;
          out_ << "E2" << std::endl;
        }
      }
      if (!std::isfinite(linkLoss[i][j] * linkLoad[i][j])) {
        out_ << i << '\t' << j << '\t' << linkDelay[i][j] << '\t' << linkLoad[i][j] << '\t'
             << linkLoss[i][j] << '\t' << capacity[i][j] << '\t' << K << std::endl;
        out_ << "E1" << std::endl;
      }
    }
  }

  for (std::uint32_t i = 0; i < N; ++i) {
    for (std::uint32_t j = 0; j < N; ++j) {
      const std::int32_t K = signedBuffer(bufferSize[i][j]);
      double mL = 0;
      double mD = 0;
      marginalLink(linkLoad[i][j], capacity[i][j], K, mL, mD);
      // These link values replace the way values left by shortestWays() and are the input of its
      // next call.
      lossMatrix[i][j] = linkLoss[i][j];
      metricMatrix[i][j] =
          (1 - delayWeight) * shiftedSigmoid(mL) + delayWeight * shiftedSigmoid(mD);
      if (capacity[i][j] != 0 && (!std::isfinite(metricMatrix[i][j]) || lossMatrix[i][j] > 0.9)) {
        out_ << mD << '\t' << linkDelay[i][j] << '\t' << linkLoad[i][j] << '\t' << linkLoss[i][j]
             << '\t' << capacity[i][j] << '\t' << K << std::endl;
        for (std::uint32_t k = 0; k < C; ++k) out_ << classLoss[i][j][k] << '\t';
        out_ << std::endl;
        out_ << "E3" << std::endl;
      }
    }
  }

  lostTraffic = lost;
  delaySum = delays;
  return 0;
}

// Starts with all goals fully admitted and lowers the ratios until loadFlows() lists no overloaded
// link. Ratios only fall and stop at 0, and a round without change ends the loop, so it
// terminates.
void ReferenceOptimizer::admitFlows(double& lostTraffic, double& delaySum) {
  for (std::size_t g = 0; g < transferRatio_.size(); ++g) transferRatio_[g] = 1;
  ReferenceLinkList overloadedLinks;
  loadFlows(overloadedLinks, lostTraffic, delaySum);
  while (!overloadedLinks.empty()) {
    // The copy shows after the round whether any ratio was lowered.
    const std::vector<double> before = transferRatio_;
    for (const auto& link : overloadedLinks) {
      const std::uint32_t u = link.first;
      const std::uint32_t v = link.second;
      for (std::size_t g = 0; g < ways_.size(); ++g) {
        bool found = false;
        for (const ReferenceWay& way : ways_[g].ways) {
          if (way.nodes.size() < 2) continue;
          for (std::size_t k = 0; k + 1 < way.nodes.size(); ++k) {
            if (way.nodes[k] == u && way.nodes[k + 1] == v) {
              found = true;
              break;
            }
          }
          if (found) break;
        }
        if (found) {
          // The step applies once per listed link, however many of the goal's ways use it. A goal
          // crossing two listed links drops from 1 to 0.9 in one round.
          transferRatio_[g] = transferRatio_[g] - 0.05;
          if (transferRatio_[g] < 0) transferRatio_[g] = 0;
        }
      }
    }
    if (transferRatio_ == before) {
      // Only links without admitted traffic are listed; loading again would list them again.
      out_ << "Admission stopped: " << overloadedLinks.size()
           << " overloaded links carry no admitted traffic" << std::endl;
      lostTraffic = 1e20;
      delaySum = 1e20;
      return;
    }
    loadFlows(overloadedLinks, lostTraffic, delaySum);
  }
}

// The first prices must be computed before mode_ changes, as they use the light-load formulas; the
// later evaluations use the queueing formulas. Each round adds a way per goal on top of the
// earlier ones.
void ReferenceOptimizer::iterate() {
  initMetrics();
  mode_ = 1;
  double p = 1;
  int n = 0;
  while (true) {
    shortestWays();
    for (std::size_t g = 0; g < ways_.size(); ++g) {
      ways_[g].traceWay(static_cast<std::uint32_t>(goals[g].source),
                        static_cast<std::uint32_t>(goals[g].target), wayWeight_, lossMatrix,
                        nextHop, nodeCount, out_);
    }
    double L = 0;
    double D = 0;
    admitFlows(L, D);
    const double F = (1 - delayWeight) * shiftedSigmoid(L) + delayWeight * shiftedSigmoid(D);
    // Stops when the score changes by no more than epsilon. Since p starts at 1, a first round
    // whose totals are both 1e20 scores 1 and ends the loop at once.
    if (epsilon >= std::fabs(p - F)) break;
    // Ways found later weigh slightly more, so traffic drifts towards the newer routing: the
    // second round adds share 1.005 times that of the first.
    wayWeight_ = wayWeight_ * wayWeightGrowth;
    p = F;
    n = n + 1;
    if (n == 50) break;
  }
}

// Admits and loads the final set of ways again from full ratios, so the ratios, matrices and
// stored score belong together.
void ReferenceOptimizer::summarize() {
  double L = 0;
  double D = 0;
  admitFlows(L, D);
  goalFunction_ = (1 - delayWeight) * shiftedSigmoid(L) + delayWeight * shiftedSigmoid(D);
}

// Clears the ways and returns to the light-load mode, because an earlier run leaves mode_ at 1.
// With no nodes or no goals nothing is touched.
void ReferenceOptimizer::optimize() {
  if (nodeCount == 0 || ways_.empty()) return;
  mode_ = 0;
  for (std::size_t g = 0; g < ways_.size(); ++g) ways_[g].ways.clear();
  initMetrics();
  shortestWays();
  for (std::size_t g = 0; g < ways_.size(); ++g) {
    const std::uint32_t s = static_cast<std::uint32_t>(goals[g].source);
    const std::uint32_t t = static_cast<std::uint32_t>(goals[g].target);
    // One unreachable goal ends the whole run before any way is traced, leaving all way sets empty
    // and goalFunction_ as it was.
    if (lossMatrix[s][t] == 1.0) return;
  }
  // iterate() prices the links again because the reachability check above has overwritten them
  // with way values.
  iterate();
  summarize();
}
