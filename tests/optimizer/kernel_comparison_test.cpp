// The optimizer's kernels one by one against the literal reference, on inputs far outside
// what a run produces: every output and every diagnostics line must agree bit for bit.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/routing_optimizer.h"
#include "tests/optimizer/comparison.h"
#include "tests/optimizer/optimizer_fixture.h"
#include "tests/optimizer/reference_optimizer.h"
#include "tests/optimizer/test_instance.h"

namespace {

// Runs the optimizer and a reference implementation side by side on identical inputs and demands
// equal outputs, matrices and printed text. Pair builds both from one instance and gives each its
// own stream. The comparison helpers return an empty string on agreement, so the tests chain them
// and report the first difference found. The link kernels are swept over a fixed grid, while
// search, tracing, loading and admission work on matrices and ways drawn from seeded generators
// and written alike into both sides. Loading runs before admission, which is handed the totals
// that loading produced.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both renderings over the same borrowed instance, each printing into its own text.
struct Pair {
  // Static because the constructor calls it in its initialiser list, before the members exist.
  // Fields not set here stay as default construction leaves them.
  static OptimizerSettings settings(double delayWeight, double packetBits, double epsilon) {
    OptimizerSettings s;
    s.delayWeight = delayWeight;
    s.packetBits = packetBits;
    s.epsilon = epsilon;
    return s;
  }

  // The instance is borrowed, goals even as a raw pointer into its vector, so it must outlive the
  // Pair and must not be changed meanwhile.
  Pair(const TestInstance& instance, double delayWeight, double packetBits, double epsilon)
      : optimizer(inputsOf(instance), settings(delayWeight, packetBits, epsilon), optimizerText),
        reference(instance.nodeCount, instance.goalCount(), delayWeight, packetBits, epsilon,
                  instance.capacity, instance.bufferSize, instance.goals.data(), referenceText) {}

  void setMode(LinkMode mode) {
    optimizer.setMode(mode);
    reference.setMode(mode);
  }
  // Compares and clears the texts printed since the last call.
  std::string textDifferenceAndClear() {
    // The difference is taken before either text is emptied. Clearing both sides together keeps a
    // later comparison from seeing lines that were already checked.
    std::string d = textDifference(optimizerText.str(), referenceText.str());
    optimizerText.str("");
    referenceText.str("");
    return d;
  }

  // The streams must stay declared above the two optimizers: members are initialised in
  // declaration order, and both constructors receive a stream.
  std::ostringstream optimizerText;
  std::ostringstream referenceText;
  RoutingOptimizer optimizer;
  ReferenceOptimizer reference;
};

// One link from node 0 to node 1 with capacity 10. The grid tests pass load, capacity and buffer
// explicitly, so this instance only satisfies the constructors.
TestInstance twoNodeInstance() {
  return TestInstance(2, {0, 10, 0, 0}, 10, {Goal{0, 1, 0, 1.0}});
}

// Loads 5 and 15 on capacity 10 lie exactly epsilon 0.5 away from utilisation 1.
const double kLoads[] = {-1.0, -0.0, 0.0,  1e-300, 0.001,  0.5,  1.0,  5.0,  9.8,  9.99999999,
                         10.0, 10.00000001, 10.001, 15.0, 30.0, 1e20, kInf, kNaN, -kInf};
// Combined with the loads, these reach the edges of the quotient load / capacity: 0 / 0 is not a
// number, 1e20 / 1e-300 overflows to infinity, 1e-300 / 1e-300 is exactly 1, and 1 / 1.02 is about
// 0.9804.
const double kCapacities[] = {0.0, 1.0, 1.02, 10.0, 100.0, 1e-3, -10.0, kNaN, kInf, 1e-300};
// At 2147483647 the value K + 1 no longer fits 32 bits. The last entry is the smallest 32-bit
// value, written as a subtraction because 2147483648 does not fit an int.
const std::int32_t kBuffers[] = {0, 1, 2, 10, 100, 1000, 2147483647, -1, -2147483647 - 1};

TEST(KernelComparisonTest, LinkEvaluationMatchesOverAGridOfLinks) {
  const TestInstance instance = twoNodeInstance();
  for (const double epsilon : {1e-8, 1e-2, 0.5}) {
    for (const double packetBits : {8000.0, 0.0}) {
      // Epsilon and packet size are fixed at construction, so each combination needs a new Pair;
      // the mode can be switched on an existing one.
      Pair pair(instance, 0.0, packetBits, epsilon);
      for (const LinkMode mode : {LinkMode::lightLoad, LinkMode::queueing}) {
        pair.setMode(mode);
        for (const double load : kLoads) {
          for (const double capacity : kCapacities) {
            for (const std::int32_t buffer : kBuffers) {
              // Outputs start from a marker, so that an output left unwritten is seen too.
              double loss[2] = {777.0, 777.0};
              double delay[2] = {777.0, 777.0};
              pair.optimizer.evaluateLink(load, capacity, buffer, loss[0], delay[0]);
              pair.reference.evaluateLink(load, capacity, buffer, loss[1], delay[1]);
              // Index 0 holds the optimizer's outputs and index 1 the reference's. The texts are
              // compared for every grid point, so a wrong diagnostics line is tied to the link
              // that printed it.
              std::string d = valueDifference("loss", loss[0], loss[1]);
              if (d.empty()) d = valueDifference("delay", delay[0], delay[1]);
              if (d.empty()) d = pair.textDifferenceAndClear();
              ASSERT_EQ(d, "") << "mode " << static_cast<int>(mode) << " load " << load
                               << " capacity " << capacity << " K " << buffer << " epsilon "
                               << epsilon << " packetBits " << packetBits;
            }
          }
        }
      }
    }
  }
}

// A marginal value is built from several link evaluations, so the text comparison also covers the
// number and order of the diagnostics printed by those inner evaluations.
TEST(KernelComparisonTest, MarginalValuesMatchOverAGridOfLinks) {
  const TestInstance instance = twoNodeInstance();
  for (const double epsilon : {1e-8, 1e-2}) {
    Pair pair(instance, 0.0, 8000.0, epsilon);
    for (const LinkMode mode : {LinkMode::lightLoad, LinkMode::queueing}) {
      pair.setMode(mode);
      for (const double load : kLoads) {
        for (const double capacity : kCapacities) {
          for (const std::int32_t buffer : kBuffers) {
            double loss[2] = {777.0, 777.0};
            double delay[2] = {777.0, 777.0};
            pair.optimizer.marginalLink(load, capacity, buffer, loss[0], delay[0]);
            pair.reference.marginalLink(load, capacity, buffer, loss[1], delay[1]);
            std::string d = valueDifference("marginalLoss", loss[0], loss[1]);
            if (d.empty()) d = valueDifference("marginalDelay", delay[0], delay[1]);
            if (d.empty()) d = pair.textDifferenceAndClear();
            ASSERT_EQ(d, "") << "mode " << static_cast<int>(mode) << " load " << load
                             << " capacity " << capacity << " K " << buffer << " epsilon "
                             << epsilon;
          }
        }
      }
    }
  }
}

TEST(KernelComparisonTest, InitialMetricsMatchOnAdversarialNetworks) {
  for (unsigned index = 0; index < 60; ++index) {
    const InstanceParams params = stressParams(index, true);
    const TestInstance instance(params);
    Pair pair(instance, params.delayWeight, params.packetBits, params.epsilon);
    // No mode is set first: both sides compute the first metrics in the mode they were constructed
    // with.
    pair.optimizer.initMetrics();
    pair.reference.initMetrics();
    const std::uint32_t n = instance.nodeCount;
    // The optimizer's matrices are reached through work(), the reference's directly as members.
    // Losses are compared before metrics, so a cell wrong in both is reported as a loss
    // difference.
    std::string d = matrixDifference("lossMatrix", n, work(pair.optimizer).lossMatrix,
                                     pair.reference.lossMatrix);
    if (d.empty()) {
      d = matrixDifference("metricMatrix", n, work(pair.optimizer).metricMatrix,
                           pair.reference.metricMatrix);
    }
    if (d.empty()) d = pair.textDifferenceAndClear();
    ASSERT_EQ(d, "") << "instance " << index << " (" << describe(params) << ")";
  }
}

// Loss and metric pools with the values a search meets only when something went wrong
// upstream, and a few repeated values so that ties are frequent.
double drawLoss(std::mt19937& draw) {
  // About a third of the draws come from this pool, where 0.0 and 1.0 appear twice and are
  // therefore twice as likely. The modulus below must equal the number of entries. The other draws
  // give 0.000 to 0.999 in steps of 0.001.
  const double unusual[] = {0.0, 1.0, 0.5, 0.9, 0.91, kNaN, -0.1, 1.5, kInf, -kInf, 0.0, 1.0};
  if (draw() % 3 == 0) return unusual[draw() % 12];
  return static_cast<double>(draw() % 1000) / 1000.0;
}

double drawMetric(std::mt19937& draw) {
  // Ordinary metrics run from 0.01 to 1.00 in hundredths, since 1 + draw() % 100 covers 1 to 100.
  // So coarse a grid makes equal sums over different ways likely, which exercises the
  // tie-breaking.
  const double unusual[] = {0.0, 1.0, 0.25, 0.5, 0.1, -1.0, -100.0, 150.0, 1e300, kNaN, kInf,
                            -kInf, 0.25, 0.5};
  if (draw() % 3 == 0) return unusual[draw() % 14];
  return static_cast<double>(1 + draw() % 100) / 100.0;
}

TEST(KernelComparisonTest, WaySearchAndTracingMatchOnRandomMatrices) {
  // The seed is fixed and numbers are reduced with % rather than a standard distribution, whose
  // algorithm may differ between libraries, so a failing trial number can be reproduced.
  std::mt19937 draw(2024);
  for (unsigned trial = 0; trial < 300; ++trial) {
    const std::uint32_t n = 1 + draw() % 12;
    // All capacities are zero and there are no goals, because the search and the tracing work on
    // the loss and metric matrices filled in below.
    const TestInstance instance(n, std::vector<double>(static_cast<std::size_t>(n) * n, 0.0), 1,
                                {});
    Pair pair(instance, 0.0, 8000.0, 1e-8);
    // A third of the trials use clean hop values (links in [0, 1), no link 1.0 / 1.0).
    const bool clean = trial % 3 == 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        double loss = drawLoss(draw);
        double metric = drawMetric(draw);
        // The diagonal and about half of the other pairs become absent links. For i == j the
        // condition short-circuits and consumes no random number, so reordering it would change
        // all later trials.
        if (clean && (i == j || draw() % 2 == 0)) {
          loss = 1.0;
          metric = 1.0;
        } else if (clean) {
          loss = static_cast<double>(draw() % 100) / 100.0;
          metric = static_cast<double>(1 + draw() % 50) / 100.0;
        }
        // One chained assignment stores the same value on both sides, so any later difference
        // comes from the kernels and not from the input.
        work(pair.optimizer).lossMatrix[i][j] = pair.reference.lossMatrix[i][j] = loss;
        work(pair.optimizer).metricMatrix[i][j] = pair.reference.metricMatrix[i][j] = metric;
      }
    }
    // The test sets no next hops itself; the tracing below follows those the search leaves behind,
    // so the search has to run and agree first.
    pair.optimizer.shortestWays();
    pair.reference.shortestWays();
    std::string d = searchMatrixDifference(pair.optimizer, pair.reference);
    if (d.empty()) d = pair.textDifferenceAndClear();
    ASSERT_EQ(d, "") << "trial " << trial << ", " << n << " nodes";

    // Every pair traced twice into one set per source, as two iterations would.
    std::vector<WaySet> optimizerWays(n);
    std::vector<ReferenceWaySet> referenceWays(n);
    // The second round meets the ways stored by the first, so finding an existing way again is
    // covered as well as adding a new one. Pairs with s == t are traced too.
    for (const double share : {1.0, 1.005}) {
      for (std::uint32_t s = 0; s < n; ++s) {
        for (std::uint32_t t = 0; t < n; ++t) {
          optimizerWays[s].traceWay(s, t, share, work(pair.optimizer).lossMatrix,
                                    work(pair.optimizer).nextHop, n, pair.optimizerText);
          referenceWays[s].traceWay(s, t, share, pair.reference.lossMatrix,
                                    pair.reference.nextHop, n, pair.referenceText);
        }
      }
    }
    d = waysDifference(optimizerWays, referenceWays);
    // The search text was cleared above, so this covers exactly the lines from the 2 * n * n
    // traces.
    if (d.empty()) d = pair.textDifferenceAndClear();
    ASSERT_EQ(d, "") << "trial " << trial << ", " << n << " nodes, tracing";
  }
}

// Node lists of 0 to 5 random nodes (hops without links, repeated nodes and cycles included)
// with shares that are 0, tiny, ordinary or not a number.
GoalWays drawWays(std::mt19937& draw, std::uint32_t n) {
  // The share 1.0 fills two of the seven places. Node numbers are reduced modulo n, which must not
  // be 0, so they remain valid matrix indices even where the hop has no link.
  const double shares[] = {1.0, 1.0, 2.5, 0.0, 1e-300, kNaN, 1.005};
  GoalWays ways;
  // Zero to three ways per goal, so a goal may have nothing to load.
  const unsigned count = draw() % 4;
  for (unsigned w = 0; w < count; ++w) {
    std::vector<std::uint32_t> nodes(draw() % 6);
    for (std::uint32_t& node : nodes) node = draw() % n;
    ways.emplace_back(nodes, shares[draw() % 7]);
  }
  return ways;
}

TEST(KernelComparisonTest, LoadingAndAdmissionMatchOnRandomWays) {
  std::mt19937 draw(77);
  const double ratios[] = {1.0, 1.0, 1.0, 0.5, 0.95, 0.0, kNaN};
  for (unsigned index = 0; index < 150; ++index) {
    const InstanceParams params = stressParams(index, index % 2 == 1);
    const TestInstance instance(params);
    // Skipped before anything is drawn, so such an instance does not shift the random sequence.
    if (instance.goals.empty()) continue;
    Pair pair(instance, params.delayWeight, params.packetBits, params.epsilon);
    // Every fifth instance uses light load. As 5 is odd, both settings of the stressParams flag
    // meet both modes: index 0 and index 5 are both light load but differ in the flag.
    pair.setMode(index % 5 == 0 ? LinkMode::lightLoad : LinkMode::queueing);
    std::vector<GoalWays> ways;
    std::vector<double> ratioList;
    for (std::size_t g = 0; g < instance.goals.size(); ++g) {
      ways.push_back(drawWays(draw, instance.nodeCount));
      ratioList.push_back(ratios[draw() % 7]);
    }
    // Ways and ratios are parallel lists with one entry per goal, and both sides get the same
    // ones.
    installWays(pair.optimizer, ways, ratioList);
    installWays(pair.reference, ways, ratioList);
    // The metric matrices are rewritten only by a settled loading; start both alike.
    for (std::uint32_t i = 0; i < instance.nodeCount; ++i) {
      for (std::uint32_t j = 0; j < instance.nodeCount; ++j) {
        work(pair.optimizer).lossMatrix[i][j] = pair.reference.lossMatrix[i][j] = 0.125;
        work(pair.optimizer).metricMatrix[i][j] = pair.reference.metricMatrix[i][j] = 0.375;
        // Each next hop starts as the destination itself. Together with the constants above, this
        // shows whether both sides overwrite or leave the same cells.
        work(pair.optimizer).nextHop[i][j] = pair.reference.nextHop[i][j] = j;
      }
    }
    const std::string where = "instance " + std::to_string(index) + " (" + describe(params) + ")";

    // The lists start with a made-up link, so the comparison also shows whether both sides treat
    // earlier contents alike.
    LinkList optimizerLinks{{9, 9}};
    ReferenceLinkList referenceLinks{{9, 9}};
    double totals[2][2] = {{777.0, 777.0}, {777.0, 777.0}};
    const std::int32_t status[2] = {
        pair.optimizer.loadFlows(optimizerLinks, totals[0][0], totals[0][1]),
        pair.reference.loadFlows(referenceLinks, totals[1][0], totals[1][1])};
    // Status and link list are checked first; admission below then runs whatever status was
    // returned.
    ASSERT_EQ(status[0], status[1]) << where;
    ASSERT_EQ(optimizerLinks, referenceLinks) << where;
    std::string d = valueDifference("lostTraffic", totals[0][0], totals[1][0]);
    if (d.empty()) d = valueDifference("delaySum", totals[0][1], totals[1][1]);
    if (d.empty()) d = loadingMatrixDifference(pair.optimizer, pair.reference);
    if (d.empty()) d = searchMatrixDifference(pair.optimizer, pair.reference);
    if (d.empty()) d = pair.textDifferenceAndClear();
    ASSERT_EQ(d, "") << where << ", loading";

    // Admission receives each side's own totals from loading, already shown equal, and they are
    // compared again afterwards together with the results and matrices.
    pair.optimizer.admitFlows(totals[0][0], totals[0][1]);
    pair.reference.admitFlows(totals[1][0], totals[1][1]);
    d = resultDifference(pair.optimizer, pair.reference);
    if (d.empty()) d = valueDifference("lostTraffic", totals[0][0], totals[1][0]);
    if (d.empty()) d = valueDifference("delaySum", totals[0][1], totals[1][1]);
    if (d.empty()) d = loadingMatrixDifference(pair.optimizer, pair.reference);
    if (d.empty()) d = searchMatrixDifference(pair.optimizer, pair.reference);
    if (d.empty()) d = pair.textDifferenceAndClear();
    ASSERT_EQ(d, "") << where << ", admission";
  }
}

}  // namespace
