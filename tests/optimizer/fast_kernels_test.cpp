// The optimizer's fast kernels against their literal versions (literal_kernels.h), bit for bit
// and diagnostics included: the way search on random and hostile matrices with every scan
// width, loadings repeated while inputs and settings change (what the fast loading keeps from
// one call to the next), the keys of the power and sigmoid memos, and whole runs, also with
// models of other types, which must be asked exactly as the literal run asks them.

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

#include "optimizer/routing_optimizer.h"
#include "optimizer/way_search.h"
#include "optimizer/work_cache.h"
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
                              ScanWidth::avx2};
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
// Memos

TEST(WorkCacheTest, PowerMemoHandsBackExactlyWhatStdPowGives) {
  // Bases and exponents that compare equal without being the same bits must not share an
  // entry: pow(-0, -1) is -inf, pow(+0, -1) is +inf, and NaN payloads pass through. More
  // distinct pairs than slots make the memo forget and compute again.
  const std::pair<double, double> requests[] = {
      {0.0, -1.0},         {-0.0, -1.0}, {0.0, -1.0},   {-0.0, 3.0},         {0.0, 3.0},
      {0.5, 10.0},         {0.5, 11.0},  {0.5, 10.0},   {1e-7, 999.0},       {kNaN, 2.0},
      {payloadNaN(), 2.0}, {kNaN, 2.0},  {2.0, kNaN},   {2.0, payloadNaN()}, {1.0, kNaN},
      {0.25, 1.5},         {0.3, 1.5},   {0.35, 1.5},   {0.4, 1.5},          {0.25, 1.5},
      {1e-7, 999.0},       {-2.0, 0.5},  {-kInf, -3.0}, {kInf, -3.0},        {0.5, 10.0}};
  PowerMemo memo;
  for (const auto& [base, exponent] : requests) {
    EXPECT_TRUE(sameBits(memo(base, exponent), std::pow(base, exponent)))
        << "pow(" << base << ", " << exponent << ")";
  }
}

TEST(WorkCacheTest, SigmoidMemoHandsBackExactlyWhatShiftedSigmoidGives) {
  const double arguments[] = {1e-30, 2e-30, 0.0,  -0.0, 1e20, 1e20,  kNaN, payloadNaN(),
                              4.0,   -kInf, kInf, 0.3,  0.3,  1e-30, 1e300};
  SigmoidMemo memo;
  for (double x : arguments) {
    EXPECT_TRUE(sameBits(memo(x), shiftedSigmoid(x))) << "shiftedSigmoid(" << x << ")";
  }
}

// ---------------------------------------------------------------------------------------------
// Loading and admission

// Two optimizers over one borrowed instance: `fast` runs its own operations, `twin` the
// literal kernels. Both print into their own text.
struct Twins {
  Twins(const TestInstance& instance, const InstanceParams& params)
      : fast(instance.nodeCount, instance.goalCount(), params.delayWeight, params.packetBits,
             params.epsilon, instance.capacity, instance.bufferSize, instance.goals.data(),
             fastText),
        twin(instance.nodeCount, instance.goalCount(), params.delayWeight, params.packetBits,
             params.epsilon, instance.capacity, instance.bufferSize, instance.goals.data(),
             twinText) {}

  // Results, ways, the search matrices (unless there are no goals, and so no search) and the
  // text printed since the last call; the loading matrices too once a loading wrote them.
  std::string difference(bool loaded) {
    std::string d = resultDifference(fast, twin);
    if (d.empty() && !twin.ways.empty()) d = searchMatrixDifference(fast, twin);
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
  t.both([](RoutingOptimizer& o) { o.mode = 0; });
  t.fast.initMetrics();
  literal::initMetrics(t.twin, t.twinText);
  t.fast.shortestWays();
  literal::shortestWays(t.twin.nodeCount, t.twin.lossMatrix, t.twin.metricMatrix, t.twin.nextHop,
                        t.twinText);
}

void traceWays(Twins& t, const TestInstance& instance, std::mt19937& draw) {
  searchFirstWays(t);
  const std::uint32_t n = instance.nodeCount;
  for (std::size_t g = 0; g < instance.goals.size(); ++g) {
    const auto source = static_cast<std::uint32_t>(instance.goals[g].source);
    const auto target = static_cast<std::uint32_t>(instance.goals[g].target);
    t.fast.ways[g].traceWay(source, target, 1.0, t.fast.lossMatrix, t.fast.nextHop, n, t.fastText);
    t.twin.ways[g].traceWay(source, target, 1.0, t.twin.lossMatrix, t.twin.nextHop, n, t.twinText);
    if (draw() % 2 == 0) {
      Way walk;
      walk.share = uniform(draw, 0.0, 2.0);
      walk.nodes.push_back(source);
      for (unsigned hop = 0; hop < 1 + draw() % 6; ++hop) walk.nodes.push_back(draw() % n);
      t.fast.ways[g].addWay(walk);
      t.twin.ways[g].addWay(walk);
    }
  }
  t.both([](RoutingOptimizer& o) { o.mode = 1; });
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

TEST(FastLoadingTest, RepeatedLoadingsMatchTheLiteralOnesAsInputsAndSettingsChange) {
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
      for (std::size_t g = 0; g < o.transferRatio.size(); ++g) {
        o.transferRatio[g] = ratios[(g + index) % 5];
      }
    });
    ASSERT_EQ(loadingDifference(t), "") << where << ", mixed ratios";
    ASSERT_EQ(admissionDifference(t), "") << where << ", second admission";

    // Inputs and settings that the kept results depend on change between loadings: a link on
    // a way and a cell off the ways, a buffer, the tolerance, the delay weight, the mode.
    const Way& way = t.fast.ways[0].ways.back();
    if (way.nodes.size() >= 2) {
      const std::uint32_t from = way.nodes[0];
      const std::uint32_t to = way.nodes[1];
      instance.capacity[from][to] = instance.capacity[from][to] * 0.5 + 0.25;
      instance.bufferSize[from][to] = instance.bufferSize[from][to] == 0 ? 3 : 1;
    }
    instance.capacity[n - 1][0] = 0.75;
    instance.bufferSize[n - 1][0] = 2;
    ASSERT_EQ(admissionDifference(t), "") << where << ", changed links";
    t.both([](RoutingOptimizer& o) { o.epsilon = o.epsilon * 10; });
    ASSERT_EQ(admissionDifference(t), "") << where << ", changed epsilon";
    t.both([](RoutingOptimizer& o) { o.delayWeight = 0.25; });
    ASSERT_EQ(admissionDifference(t), "") << where << ", changed delay weight";
    t.both([](RoutingOptimizer& o) { o.mode = 0; });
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
  InstanceParams params;
  Twins t(instance, params);
  searchFirstWays(t);
  Way way;
  way.nodes = {0, 1, 2};
  t.both([&](RoutingOptimizer& o) {
    o.ways[0].addWay(way);
    o.mode = 1;
  });
  ASSERT_EQ(admissionDifference(t), "");
  std::size_t reports = 0;
  for (std::size_t at = t.allText.find("E4"); at != std::string::npos;
       at = t.allText.find("E4", at + 1)) {
    ++reports;
  }
  EXPECT_GE(reports, 3u) << t.allText;  // two cycles and the metric update at least
  t.both([](RoutingOptimizer& o) { o.epsilon = 2; });
  ASSERT_EQ(admissionDifference(t), "");
  EXPECT_EQ(t.twin.linkDelay[2][0], -kInf);
}

// ---------------------------------------------------------------------------------------------
// Whole runs

// The optimizer's own formulas behind a type the optimizer does not know, counting the calls.
class CountingLoss final : public LossProbability {
 public:
  double probability(double utilisation, std::int32_t bufferSize) const override {
    ++calls;
    return model.probability(utilisation, bufferSize);
  }
  void classProbabilities(const double* loads, std::uint32_t classCount, double capacity,
                          std::int32_t bufferSize, double* results) const override {
    ++calls;
    model.classProbabilities(loads, classCount, capacity, bufferSize, results);
  }
  LossProbabilityQueueing model;
  mutable long calls = 0;
};

class CountingDelay final : public Delay {
 public:
  double delay(double utilisation, double load, double packetBits,
               std::int32_t bufferSize) const override {
    ++calls;
    return model.delay(utilisation, load, packetBits, bufferSize);
  }
  void classDelays(const double* loads, std::uint32_t classCount, double capacity,
                   std::int32_t bufferSize, double* results) const override {
    ++calls;
    model.classDelays(loads, classCount, capacity, bufferSize, results);
  }
  DelayQueueingForAllBuffers model;
  mutable long calls = 0;
};

// A run that went past the early stop has loaded the network.
bool completed(const RoutingOptimizer& optimizer) {
  return !optimizer.ways.empty() && !optimizer.ways[0].ways.empty();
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

TEST(FastRunTest, ModelsOfAnotherTypeAreAskedAsTheLiteralRunAsksThem) {
  for (unsigned index = 0; index < 16; ++index) {
    const InstanceParams params = stressParams(index, index % 2 == 1);
    TestInstance instance(params);
    Twins t(instance, params);
    auto fastLoss = std::make_shared<CountingLoss>();
    auto fastDelay = std::make_shared<CountingDelay>();
    auto twinLoss = std::make_shared<CountingLoss>();
    auto twinDelay = std::make_shared<CountingDelay>();
    t.fast.lossModel = fastLoss;
    t.fast.delayModel = fastDelay;
    t.twin.lossModel = twinLoss;
    t.twin.delayModel = twinDelay;
    t.fast.optimize();
    literal::optimize(t.twin, t.twinText);
    const std::string where = "instance " + std::to_string(index) + ": " + describe(params);
    ASSERT_EQ(t.difference(completed(t.twin)), "") << where;
    EXPECT_EQ(fastLoss->calls, twinLoss->calls) << where;
    EXPECT_EQ(fastDelay->calls, twinDelay->calls) << where;
  }
}

}  // namespace
