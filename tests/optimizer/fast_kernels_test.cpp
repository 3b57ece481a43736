// The optimizer's fast kernels against their literal versions (literal_kernels.h), bit for bit
// and diagnostics included: the way search on random and hostile matrices with every scan
// width, loadings repeated while inputs change (what the fast loading keeps from one call to the
// next), the metric's shortcut for the commonest marginal values, and whole runs, also with
// models of other types.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/link_model.h"
#include "optimizer/routing_optimizer.h"
#include "optimizer/way_search.h"
#include "queueing/delay_queueing_for_all_buffers.h"
#include "queueing/loss_probability_queueing.h"
#include "tests/optimizer/comparison.h"
#include "tests/optimizer/literal_kernels.h"
#include "tests/optimizer/test_instance.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double negativeNaN() { return -kNaN; }
double payloadNaN() { return std::bit_cast<double>(std::uint64_t{0x7ff8000000000123}); }

template <typename T, std::size_t N>
T pick(std::mt19937& draw, const T (&choices)[N]) {
  return choices[draw() % N];
}

double uniform(std::mt19937& draw, double low, double high) {
  return low + (high - low) * (static_cast<double>(draw()) / 4294967296.0);
}

// ---------------------------------------------------------------------------------------------
// Way search

// Halves as links and ways have them (exact 0 and 1 losses, the light-load metric, metrics that
// tie, pairs without a link at loss 1 and metric 1) and, when hostile, values no run makes.
void fillHalves(std::mt19937& draw, std::uint32_t n, bool hostile, DoubleMatrix loss,
                DoubleMatrix metric) {
  const double metrics[] = {0.0, 1.0 / (std::exp(4.0) + 1), 0.25, 0.5, 0.1, 0.03, 1.0};
  const double losses[] = {0.0, 0.0, 1e-33, 0.5, 0.9, 0.95, 1.0};
  const double hostiles[] = {kNaN, negativeNaN(), kInf, -kInf, -0.5, -0.0, 1e300, 1e-310, 2.0};
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const unsigned kind = draw() % 6;
      if (kind == 0) {
        loss[i][j] = 1.0;
        metric[i][j] = 1.0;
      } else if (kind == 1) {
        loss[i][j] = pick(draw, losses);
        metric[i][j] = pick(draw, metrics);
      } else {
        loss[i][j] = uniform(draw, 0.0, 0.3);
        metric[i][j] = uniform(draw, 0.0, 0.6);
      }
      if (hostile && draw() % 10 == 0) loss[i][j] = pick(draw, hostiles);
      if (hostile && draw() % 10 == 0) metric[i][j] = pick(draw, hostiles);
    }
  }
}

struct SearchMatrices {
  explicit SearchMatrices(std::uint32_t n)
      : loss(allocDoubleMatrix(n, n)),
        metric(allocDoubleMatrix(n, n)),
        nextHop(allocUIntMatrix(n, n)) {}
  SearchMatrices(const SearchMatrices&) = delete;
  SearchMatrices& operator=(const SearchMatrices&) = delete;
  ~SearchMatrices() {
    releaseMatrix(loss);
    releaseMatrix(metric);
    releaseMatrix(nextHop);
  }
  void copyFrom(const SearchMatrices& other, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        loss[i][j] = other.loss[i][j];
        metric[i][j] = other.metric[i][j];
      }
    }
  }
  DoubleMatrix loss;
  DoubleMatrix metric;
  UIntMatrix nextHop;
};

TEST(FastWaySearchTest, MatchesTheLiteralSearchWithEveryScanWidth) {
  // Sizes around the vector widths (2, 4 and 8 columns per step) and their tails.
  const std::uint32_t sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 40, 64, 100};
  const ScanWidth widths[] = {ScanWidth::widest, ScanWidth::scalar, ScanWidth::sse2,
                              ScanWidth::avx2, ScanWidth::avx512};
  unsigned printingSearches = 0;
  unsigned hostileSearches = 0;
  for (bool hostile : {false, true}) {
    for (std::uint32_t n : sizes) {
      for (unsigned seed = 1; seed <= (n >= 64 ? 3u : 12u); ++seed) {
        std::mt19937 draw(seed * 1000003u + n * 31u + (hostile ? 7u : 0u));
        SearchMatrices start(n);
        fillHalves(draw, n, hostile, start.loss, start.metric);
        SearchMatrices expected(n);
        expected.copyFrom(start, n);
        std::ostringstream expectedText;
        literal::shortestWays(n, expected.loss, expected.metric, expected.nextHop, expectedText);
        printingSearches += !expectedText.str().empty();
        hostileSearches += hostile;
        for (ScanWidth width : widths) {
          if (!scanAvailable(width)) continue;
          SearchMatrices actual(n);
          actual.copyFrom(start, n);
          std::ostringstream actualText;
          std::vector<double> rowBounds;
          const std::uint64_t printed = searchWays(n, actual.loss, actual.metric, actual.nextHop,
                                                   actualText, rowBounds, width);
          const std::string where = "n " + std::to_string(n) + ", seed " + std::to_string(seed) +
                                    (hostile ? ", hostile" : ", tame") + ", scan width " +
                                    std::to_string(static_cast<int>(width));
          ASSERT_EQ(matrixDifference("loss", n, actual.loss, expected.loss), "") << where;
          ASSERT_EQ(matrixDifference("metric", n, actual.metric, expected.metric), "") << where;
          ASSERT_EQ(matrixDifference("nextHop", n, actual.nextHop, expected.nextHop), "") << where;
          ASSERT_EQ(textDifference(actualText.str(), expectedText.str()), "") << where;
          // Two lines per diagnostic.
          std::size_t lines = 0;
          for (char c : actualText.str()) lines += c == '\n';
          ASSERT_EQ(printed * 2, lines) << where;
        }
      }
    }
  }
  // The hostile values must have reached the diagnostics and the untamed passes.
  EXPECT_GT(printingSearches, hostileSearches / 2);
}

// ---------------------------------------------------------------------------------------------
// Link metric

TEST(LinkMetricTest, HandsBackExactlyWhatTheSigmoidsGive) {
  // The metric takes the sigmoid of 1e20 and of values whose x - 4 rounds to -4 from values
  // computed once; every other argument, and both signs of those, must still give the formula.
  const double arguments[] = {0.0,
                              -0.0,
                              1e-30,
                              -1e-30,
                              4.4e-16,
                              4.5e-16,
                              8.9e-16,
                              -2.3e-16,
                              1e20,
                              -1e20,
                              1e20 * (1 + 1e-15),
                              1e300,
                              kNaN,
                              payloadNaN(),
                              kInf,
                              -kInf,
                              4.0,
                              0.3};
  std::ostringstream format;
  for (const double delayWeight : {0.0, 0.25, 1.0}) {
    LinkModel model(std::make_shared<LossProbabilityQueueing>(),
                    std::make_shared<DelayQueueingForAllBuffers>(), 1e-8, 8000.0, delayWeight,
                    format);
    for (const double loss : arguments) {
      for (const double delay : {0.0, 1e20, 0.3, kNaN}) {
        MarginalValues marginal;
        marginal.loss = loss;
        marginal.delay = delay;
        const double expected =
            shiftedSigmoid(loss) * (1 - delayWeight) + shiftedSigmoid(delay) * delayWeight;
        EXPECT_TRUE(sameBits(model.metric(marginal), expected))
            << "loss " << loss << ", delay " << delay << ", weight " << delayWeight;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Loading and admission

// Two optimizers over one borrowed instance: `fast` runs its own operations, `twin` the
// literal kernels. Both print into their own text.
struct Twins {
  Twins(const TestInstance& instance, const InstanceParams& params)
      : fast(inputsOf(instance), settingsOf(params), fastText),
        twin(inputsOf(instance), settingsOf(params), twinText) {}
  // Each with its own pair of models of type Loss and Delay.
  template <typename Loss, typename Delay>
  Twins(const TestInstance& instance, const InstanceParams& params, Loss*, Delay*)
      : fast(inputsOf(instance), settingsOf(params),
             {std::make_shared<Loss>(), std::make_shared<Delay>()}, fastText),
        twin(inputsOf(instance), settingsOf(params),
             {std::make_shared<Loss>(), std::make_shared<Delay>()}, twinText) {}

  // Results, ways, the search matrices (unless there are no goals, and so no search) and the
  // text printed since the last call; the loading matrices too once a loading wrote them.
  std::string difference(bool loaded) {
    std::string d = resultDifference(fast, twin);
    if (d.empty() && !twin.ways().empty()) d = searchMatrixDifference(fast, twin);
    if (d.empty() && loaded) d = loadingMatrixDifference(fast, twin);
    if (d.empty()) d = textDifference(fastText.str(), twinText.str());
    allText += twinText.str();
    fastText.str("");
    twinText.str("");
    return d;
  }

  template <typename Change>
  void both(Change change) {
    change(fast);
    change(twin);
  }

  std::ostringstream fastText;
  std::ostringstream twinText;
  RoutingOptimizer fast;
  RoutingOptimizer twin;
  std::string allText;  // everything the literal kernels printed
};

// Ways for every goal: the first search's, then random walks along links, so that loadings
// see shared hops, hops without a link and goals with several ways.
// The first metrics and search of a run, in the light-load mode.
void searchFirstWays(Twins& t) {
  t.both([](RoutingOptimizer& o) { o.setMode(LinkMode::lightLoad); });
  t.fast.initMetrics();
  literal::initMetrics(t.twin, t.twinText);
  t.fast.shortestWays();
  WorkMatrices& twin = work(t.twin);
  literal::shortestWays(twin.nodeCount, twin.lossMatrix, twin.metricMatrix, twin.nextHop,
                        t.twinText);
}

void traceWays(Twins& t, const TestInstance& instance, std::mt19937& draw) {
  searchFirstWays(t);
  const std::uint32_t n = instance.nodeCount;
  std::vector<WaySet> fastWays = t.fast.ways();
  std::vector<WaySet> twinWays = t.twin.ways();
  for (std::size_t g = 0; g < instance.goals.size(); ++g) {
    const auto source = static_cast<std::uint32_t>(instance.goals[g].source);
    const auto target = static_cast<std::uint32_t>(instance.goals[g].target);
    fastWays[g].traceWay(source, target, 1.0, t.fast.lossMatrix(), t.fast.nextHop(), n,
                         t.fastText);
    twinWays[g].traceWay(source, target, 1.0, t.twin.lossMatrix(), t.twin.nextHop(), n,
                         t.twinText);
    if (draw() % 2 == 0) {
      Way walk;
      walk.share = uniform(draw, 0.0, 2.0);
      walk.nodes.push_back(source);
      for (unsigned hop = 0; hop < 1 + draw() % 6; ++hop) walk.nodes.push_back(draw() % n);
      fastWays[g].addWay(walk);
      twinWays[g].addWay(walk);
    }
  }
  t.fast.setWays(std::move(fastWays));
  t.twin.setWays(std::move(twinWays));
  t.both([](RoutingOptimizer& o) { o.setMode(LinkMode::queueing); });
}

struct LoadingResult {
  std::int32_t status = 0;
  LinkList listed;
  double lostTraffic = -1;
  double delaySum = -1;
};

std::string loadingDifference(Twins& t) {
  LoadingResult fast;
  LoadingResult twin;
  fast.status = t.fast.loadFlows(fast.listed, fast.lostTraffic, fast.delaySum);
  twin.status =
      literal::loadFlows(t.twin, twin.listed, twin.lostTraffic, twin.delaySum, t.twinText);
  if (fast.status != twin.status) return "status differs";
  if (fast.listed != twin.listed) return "overloaded links differ";
  std::string d = valueDifference("lostTraffic", fast.lostTraffic, twin.lostTraffic);
  if (d.empty()) d = valueDifference("delaySum", fast.delaySum, twin.delaySum);
  if (d.empty()) d = t.difference(true);
  return d;
}

std::string admissionDifference(Twins& t) {
  double fastLost = -1, fastDelay = -1, twinLost = -1, twinDelay = -1;
  t.fast.admitFlows(fastLost, fastDelay);
  literal::admitFlows(t.twin, twinLost, twinDelay, t.twinText);
  std::string d = valueDifference("lostTraffic", fastLost, twinLost);
  if (d.empty()) d = valueDifference("delaySum", fastDelay, twinDelay);
  if (d.empty()) d = t.difference(true);
  return d;
}

TEST(FastLoadingTest, RepeatedLoadingsMatchTheLiteralOnesAsInputsChange) {
  std::string allText;
  for (unsigned index = 0; index < 40; ++index) {
    const InstanceParams params = stressParams(index, index % 2 == 1);
    TestInstance instance(params);
    if (instance.goals.empty()) continue;
    Twins t(instance, params);
    std::mt19937 draw(index + 17u);
    traceWays(t, instance, draw);
    const std::uint32_t n = instance.nodeCount;
    const std::string where = "instance " + std::to_string(index) + ": " + describe(params);
    ASSERT_EQ(t.difference(false), "") << where << ", first search";

    // Full admission, then ratios of every kind, then a second admission on the same ways.
    ASSERT_EQ(loadingDifference(t), "") << where << ", ratios 1";
    ASSERT_EQ(admissionDifference(t), "") << where << ", admission";
    const double ratios[] = {0.0, 0.05, 0.5, 1.0, 0.95};
    t.both([&](RoutingOptimizer& o) {
      std::vector<double> mixed(o.transferRatio().size());
      for (std::size_t g = 0; g < mixed.size(); ++g) mixed[g] = ratios[(g + index) % 5];
      o.setTransferRatios(mixed);
    });
    ASSERT_EQ(loadingDifference(t), "") << where << ", mixed ratios";
    ASSERT_EQ(admissionDifference(t), "") << where << ", second admission";

    // Inputs that the kept results depend on change between loadings: a link on a way and a
    // cell off the ways, a buffer, and the mode.
    const Way& way = t.fast.ways()[0].ways.back();
    if (way.nodes.size() >= 2) {
      const std::uint32_t from = way.nodes[0];
      const std::uint32_t to = way.nodes[1];
      instance.capacity[from][to] = instance.capacity[from][to] * 0.5 + 0.25;
      instance.bufferSize[from][to] = instance.bufferSize[from][to] == 0 ? 3 : 1;
    }
    instance.capacity[n - 1][0] = 0.75;
    instance.bufferSize[n - 1][0] = 2;
    ASSERT_EQ(admissionDifference(t), "") << where << ", changed links";
    t.both([](RoutingOptimizer& o) { o.setMode(LinkMode::lightLoad); });
    ASSERT_EQ(loadingDifference(t), "") << where << ", light-load mode";
    allText += t.allText;
  }
  // The adversarial instances must have reached the loading's diagnostics.
  for (const char* tag : {"\nE3\n", "\nE4\n", "\nE7\n", "Admission stopped"}) {
    EXPECT_NE(allText.find(tag), std::string::npos) << tag;
  }
}

TEST(FastLoadingTest, LinksWhoseEvaluationPrintsArePrintedAtEveryEvaluation) {
  // Buffer 2^32 - 2 is K = -2, whose loss formula gives -1/rho: E4 at every evaluation of link
  // 0 -> 1, which still settles (its class loss is negative, not above 0.5), so the metric
  // update evaluates it once more. A tolerance of 2 puts every utilisation inside the
  // saturation window, where the delay of a link off the ways is not 0 (-inf here) and joins
  // the delay sum.
  const std::vector<double> capacities = {0,  10, 0,   //
                                          0,  0,  10,  //
                                          10, 0,  0};
  TestInstance instance(3, capacities, 10, {Goal{0, 2, 0, 1.0}});
  instance.bufferSize[0][1] = 4294967294u;
  for (const double epsilon : {1e-8, 2.0}) {
    InstanceParams params;
    params.epsilon = epsilon;
    Twins t(instance, params);
    searchFirstWays(t);
    Way way;
    way.nodes = {0, 1, 2};
    t.both([&](RoutingOptimizer& o) {
      std::vector<WaySet> ways = o.ways();
      ways[0].addWay(way);
      o.setWays(std::move(ways));
      o.setMode(LinkMode::queueing);
    });
    // The second admission finds every link at a load it has evaluated before.
    ASSERT_EQ(admissionDifference(t), "") << "epsilon " << epsilon;
    const std::string first = t.allText;
    ASSERT_EQ(admissionDifference(t), "") << "epsilon " << epsilon << ", again";
    EXPECT_EQ(t.allText, first + first);
    if (epsilon == 2.0) {
      EXPECT_EQ(work(t.twin).linkDelay[2][0], -kInf);
      continue;
    }
    std::size_t reports = 0;
    for (std::size_t at = first.find("E4"); at != std::string::npos;
         at = first.find("E4", at + 1)) {
      ++reports;
    }
    EXPECT_GE(reports, 3u) << first;  // two cycles and the metric update at least
  }
}

// ---------------------------------------------------------------------------------------------
// Whole runs

// Models of other types, with other values than the optimizer's own (links lose as if they had
// 80% of their capacity, delays are doubled), within the models' contract.
class TighterLoss final : public LossProbability {
 public:
  double probability(double utilisation, std::int32_t bufferSize) const override {
    return model.probability(utilisation * 1.25, bufferSize);
  }
  void classProbabilities(const double* loads, std::uint32_t classCount, double capacity,
                          std::int32_t bufferSize, double* results) const override {
    model.classProbabilities(loads, classCount, capacity * 0.8, bufferSize, results);
  }
  LossProbabilityQueueing model;
};

class DoubledDelay final : public Delay {
 public:
  double delay(double utilisation, double load, double packetBits,
               std::int32_t bufferSize) const override {
    return 2 * model.delay(utilisation, load, packetBits, bufferSize);
  }
  void classDelays(const double* loads, std::uint32_t classCount, double capacity,
                   std::int32_t bufferSize, double* results) const override {
    model.classDelays(loads, classCount, capacity, bufferSize, results);
    for (std::uint32_t c = 0; c < classCount; ++c) results[c] = 2 * results[c];
  }
  DelayQueueingForAllBuffers model;
};

// A run that went past the early stop has loaded the network.
bool completed(const RoutingOptimizer& optimizer) {
  return !optimizer.ways().empty() && !optimizer.ways()[0].ways.empty();
}

TEST(FastRunTest, OptimizeMatchesTheLiteralRun) {
  std::string allText;
  for (unsigned index = 0; index < 120; ++index) {
    const InstanceParams params = stressParams(index, index % 2 == 1);
    TestInstance instance(params);
    Twins t(instance, params);
    t.fast.optimize();
    literal::optimize(t.twin, t.twinText);
    ASSERT_EQ(t.difference(completed(t.twin)), "")
        << "instance " << index << ": " << describe(params);
    allText += t.allText;
  }
  // Diagnostics in the last admission make the run admit once more.
  for (const char* tag : {"\nE3\n", "\nE4\n", "\nE7\n", "Admission stopped"}) {
    EXPECT_NE(allText.find(tag), std::string::npos) << tag;
  }
}

TEST(FastRunTest, FirstMetricsAndLastAdmissionThatPrintAreRepeatedWithTheirDiagnostics) {
  // Link 0 -> 1 is saturated at the probe load, so its first metric comes from the delay
  // model, and a negative packet length makes that delay fall with the load: "Error time_z: "
  // in the first metrics, which iterate() computes again. Unloaded in the queueing mode, the
  // same link prints it in every settled loading, so the last admission is repeated too.
  const std::vector<double> capacities = {0,  0.9, 0,   //
                                          0,  0,   50,  //
                                          50, 0,   0};
  TestInstance instance(3, capacities, 10, {Goal{1, 0, 0, 5.0}});
  InstanceParams params;
  params.packetBits = -8000.0;
  Twins t(instance, params);
  t.fast.optimize();
  literal::optimize(t.twin, t.twinText);
  const std::string text = t.twinText.str();
  ASSERT_EQ(t.difference(true), "");
  // Twice in the first metrics, then in every metric update of every admission.
  std::size_t reports = 0;
  for (std::size_t at = text.find("Error time_z: "); at != std::string::npos;
       at = text.find("Error time_z: ", at + 1)) {
    ++reports;
  }
  EXPECT_GE(reports, 4u) << text;
}

TEST(FastRunTest, ModelsOfAnotherTypeGiveTheLiteralRunsResults) {
  for (unsigned index = 0; index < 24; ++index) {
    const InstanceParams params = stressParams(index, index % 2 == 1);
    TestInstance instance(params);
    Twins t(instance, params, static_cast<TighterLoss*>(nullptr),
            static_cast<DoubledDelay*>(nullptr));
    t.fast.optimize();
    literal::optimize(t.twin, t.twinText);
    const std::string where = "instance " + std::to_string(index) + ": " + describe(params);
    ASSERT_EQ(t.difference(completed(t.twin)), "") << where;
    // The models in use are the ones given.
    EXPECT_NE(dynamic_cast<const TighterLoss*>(&t.fast.lossModel()), nullptr);
    EXPECT_NE(dynamic_cast<const DoubledDelay*>(&t.fast.delayModel()), nullptr);
  }
}

}  // namespace
