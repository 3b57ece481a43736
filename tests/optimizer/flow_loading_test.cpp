// Loading goals onto their ways with loss compensation, settling, overload reports, the
// loading diagnostics, and admission control.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "queueing/loss_probability_queueing.h"
#include "tests/optimizer/optimizer_fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double classLossAt(double load, double capacity, std::int32_t buffer) {
  double loss = 0;
  LossProbabilityQueueing().classProbabilities(&load, 1, capacity, buffer, &loss);
  return loss;
}

template <typename Optimizer>
using FlowLoadingTest = OptimizerTest<Optimizer>;
TYPED_TEST_SUITE(FlowLoadingTest, Implementations, ImplementationName);

// Chain 0 -> 1 -> 2 with a goal from 0 to 2.
TestInstance chain(double firstCapacity, double secondCapacity, std::uint32_t buffer,
                   double size) {
  return TestInstance(3, linkCapacities(3, {{0, 1, firstCapacity}, {1, 2, secondCapacity}}),
                      buffer, {Goal{0, 2, 0, size}});
}

TYPED_TEST(FlowLoadingTest, SpreadsAGoalOverItsWaysByShare) {
  struct Case {
    const char* name;
    GoalWays ways;
    double ratio;
    double hopLoad;  // on both hops
  };
  const Case cases[] = {
      {"one way", {{{0, 1, 2}, 1.0}}, 1.0, 1.0},
      {"a way without nodes still counts", {{{0, 1, 2}, 1.0}, {{}, 1.0}}, 1.0, 0.5},
      {"a one-node way still counts", {{{0, 1, 2}, 1.0}, {{0}, 3.0}}, 1.0, 0.25},
      {"share 0 loads nothing", {{{0, 1, 2}, 0.0}}, 1.0, 0.0},
      {"admitted part only", {{{0, 1, 2}, 2.0}}, 0.5, 0.5},
  };
  // Light loads: losses of about 1e-20, too small for the compensation to change a load.
  const TestInstance instance = chain(100, 100, 10, 1.0);
  for (const Case& c : cases) {
    TypeParam& optimizer = this->build(instance);
    optimizer.setMode(LinkMode::queueing);
    this->setWays(optimizer, {c.ways}, {c.ratio});
    LinkList overloaded;
    double lost = -1;
    double delays = -1;
    ASSERT_EQ(optimizer.loadFlows(overloaded, lost, delays), 0) << c.name;
    EXPECT_EQ(work(optimizer).classLoad[0][1][0], c.hopLoad) << c.name;
    EXPECT_EQ(work(optimizer).classLoad[1][2][0], c.hopLoad) << c.name;
    EXPECT_EQ(work(optimizer).linkLoad[0][1], c.hopLoad) << c.name;
    EXPECT_FALSE(std::isnan(lost)) << c.name;
  }
  EXPECT_EQ(this->text(), "");
}

TYPED_TEST(FlowLoadingTest, CompensatesBackwardsFromTheTarget) {
  // Cycle 0 runs uncompensated and never settles (cells without a link go to loss 1); with
  // losses of a few percent, cycle 1 rises by less than epsilon 0.01 and settles, so the loads
  // left are cycle 1's, compensated with cycle 0's class losses.
  const TestInstance instance = chain(20, 10, 5, 5.0);
  TypeParam& optimizer = this->build(instance, 0.01);
  optimizer.setMode(LinkMode::queueing);
  this->setWays(optimizer, {{{{0, 1, 2}, 1.0}}}, {1.0});
  LinkList overloaded;
  double lost = 0;
  double delays = 0;
  ASSERT_EQ(optimizer.loadFlows(overloaded, lost, delays), 0);
  const double a = classLossAt(5.0, 20, 5);  // first hop, cycle 0
  const double b = classLossAt(5.0, 10, 5);  // second hop, cycle 0
  ASSERT_GT(b, 1e-3);  // large enough for the compensation to show
  const double secondHop = 5.0 / (1 - b);
  EXPECT_EQ(work(optimizer).classLoad[1][2][0], secondHop);
  EXPECT_EQ(work(optimizer).classLoad[0][1][0], secondHop / (1 - a));
}

TYPED_TEST(FlowLoadingTest, SettlingThresholdDependsOnFullAdmission) {
  // Cycle 0 never settles: every cell without a link (the diagonal included) goes from loss 0
  // to loss 1. One link at 1% utilisation with two packets of buffer then rises by about 2e-8
  // in cycle 1, between epsilon and 1e-4; in cycle 2 it hardly moves. The loads left show
  // which cycle the loading settled in.
  const TestInstance probe(2, {0, 100, 0, 0}, 2, {Goal{0, 1, 0, 1.0}, Goal{0, 1, 0, 1.0}});
  const double cycleOneLoad = 1.0 / (1 - classLossAt(1.0, 100, 2));
  const double cycleTwoLoad = 1.0 / (1 - classLossAt(cycleOneLoad, 100, 2));
  double cycleOneIncrease = 0;
  {
    TypeParam& optimizer = this->build(probe);
    optimizer.setMode(LinkMode::queueing);
    double before = 0;
    double after = 0;
    double delay = 0;
    optimizer.evaluateLink(1.0, 100, 2, before, delay);
    optimizer.evaluateLink(cycleOneLoad, 100, 2, after, delay);
    cycleOneIncrease = after - before;
  }
  ASSERT_GT(cycleOneIncrease, 1e-8);
  ASSERT_LT(cycleOneIncrease, 1e-4);
  struct Case {
    const char* name;
    double secondRatio;
    double epsilon;
    double load;
  };
  const Case cases[] = {
      {"all admitted: epsilon", 1.0, 1e-8, cycleTwoLoad},
      {"one ratio lowered: 1e-4", 0.5, 1e-8, cycleOneLoad},
      {"a NaN ratio is not 1", kNaN, 1e-8, cycleOneLoad},
      {"an increase equal to the threshold does not settle", 1.0, cycleOneIncrease, cycleTwoLoad},
      {"an increase just below it settles", 1.0, std::nextafter(cycleOneIncrease, 1.0),
       cycleOneLoad},
  };
  for (const Case& c : cases) {
    TypeParam& optimizer = this->build(probe, c.epsilon);
    optimizer.setMode(LinkMode::queueing);
    // The second goal carries nothing; only its ratio matters.
    this->setWays(optimizer, {{{{0, 1}, 1.0}}, {}}, {1.0, c.secondRatio});
    LinkList overloaded;
    double lost = 0;
    double delays = 0;
    ASSERT_EQ(optimizer.loadFlows(overloaded, lost, delays), 0) << c.name;
    EXPECT_EQ(work(optimizer).linkLoad[0][1], c.load) << c.name;
  }
}

TYPED_TEST(FlowLoadingTest, ReportsOverloadedLinksInRowOrder) {
  // Loads above capacity on (1,2) and (0,1); the hop 2 -> 0 has no link at all.
  const TestInstance instance(3, linkCapacities(3, {{0, 1, 4}, {1, 2, 4}, {0, 2, 100}}), 10,
                              {Goal{0, 2, 0, 5.0}, Goal{2, 0, 0, 1.0}});
  TypeParam& optimizer = this->build(instance);
  optimizer.setMode(LinkMode::queueing);
  this->setWays(optimizer, {{{{0, 1, 2}, 1.0}}, {{{2, 0}, 1.0}}}, {1.0, 1.0});
  LinkList overloaded{{7, 7}};
  double lost = -3;
  double delays = -3;
  EXPECT_EQ(optimizer.loadFlows(overloaded, lost, delays), -1);
  EXPECT_EQ(overloaded, (LinkList{{0, 1}, {1, 2}, {2, 0}}));
  EXPECT_EQ(lost, -3);  // not written
  EXPECT_EQ(delays, -3);
}

TYPED_TEST(FlowLoadingTest, LossesThatKeepGrowingGiveUpAfterFiveCycles) {
  // One packet of buffer near saturation: every cycle's compensation raises the loss by more
  // than epsilon, without reaching an overload.
  const TestInstance instance(2, {0, 10, 0, 0}, 1, {Goal{0, 1, 0, 4.0}});
  TypeParam& optimizer = this->build(instance);
  optimizer.setMode(LinkMode::queueing);
  this->setWays(optimizer, {{{{0, 1}, 1.0}}}, {1.0});
  work(optimizer).lossMatrix[0][1] = 0.125;
  LinkList overloaded{{7, 7}};
  double lost = 0;
  double delays = 0;
  EXPECT_EQ(optimizer.loadFlows(overloaded, lost, delays), -1);
  EXPECT_TRUE(overloaded.empty());
  EXPECT_EQ(lost, 1e20);
  EXPECT_EQ(delays, 1e20);
  EXPECT_EQ(work(optimizer).lossMatrix[0][1], 0.125);  // metrics are rewritten only when settled
}

TYPED_TEST(FlowLoadingTest, LinkWithNegativeLoadKeepsItsLoss) {
  // Goal sizes of both signs: in cycle 0 link 0 -> 1 carries 0.5 - 0.3 = 0.2; the negative
  // class loss of link 1 -> 2 (load -0.5) then shrinks the compensated positive part below
  // the negative one, so in cycle 1 link 0 -> 1 has a negative load. Its evaluation prints E7
  // and writes nothing, and the link keeps the loss of cycle 0. The metric update finds nothing
  // to work from either: E7 once more, and the metric of an unusable link.
  const TestInstance instance(3, linkCapacities(3, {{0, 1, 10}, {1, 2, 1}}), 1,
                              {Goal{0, 2, 0, 0.5}, Goal{1, 2, 0, -1.0}, Goal{0, 1, 0, -0.3}});
  TypeParam& optimizer = this->build(instance);
  optimizer.setMode(LinkMode::queueing);
  this->setWays(optimizer, {{{{0, 1, 2}, 1.0}}, {{{1, 2}, 1.0}}, {{{0, 1}, 1.0}}},
                {1.0, 1.0, 1.0});
  double lossInCycleZero = 0;
  double delay = 0;
  optimizer.evaluateLink(0.5 - 0.3, 10, 1, lossInCycleZero, delay);
  ASSERT_GT(lossInCycleZero, 1e-8);
  this->clearText();
  LinkList overloaded;
  double lost = 0;
  double delays = 0;
  ASSERT_EQ(optimizer.loadFlows(overloaded, lost, delays), 0);
  ASSERT_LT(work(optimizer).linkLoad[0][1], 0);
  EXPECT_EQ(work(optimizer).linkLoss[0][1], lossInCycleZero);
  EXPECT_EQ(work(optimizer).lossMatrix[0][1], lossInCycleZero);
  EXPECT_EQ(work(optimizer).metricMatrix[0][1], 1 / (std::exp(-(1e20 - 4)) + 1));
  // Link 1 -> 2 has a negative load in every cycle. The last cycle reports both links, and the
  // metric update reports both again.
  std::ostringstream links;
  links << "E7\n"
        << work(optimizer).linkLoad[0][1] << "\t10\t1\n"
        << "E7\n"
        << work(optimizer).linkLoad[1][2] << "\t1\t1\n";
  const std::string tail = links.str() + links.str();
  const std::string text = this->text();
  ASSERT_GE(text.size(), tail.size()) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

TYPED_TEST(FlowLoadingTest, NaNDelaysAndMetricsAreReported) {
  // A packet length that is not a number makes every delay of a loaded link NaN.
  const TestInstance instance(2, {0, 100, 0, 0}, 10, {Goal{0, 1, 0, 1.0}});
  TypeParam& optimizer = this->build(instance, 1e-8, 0.0, kNaN);
  optimizer.setMode(LinkMode::queueing);
  this->setWays(optimizer, {{{{0, 1}, 1.0}}}, {1.0});
  LinkList overloaded;
  double lost = 0;
  double delays = 0;
  ASSERT_EQ(optimizer.loadFlows(overloaded, lost, delays), 0);
  EXPECT_TRUE(std::isnan(delays));
  EXPECT_TRUE(std::isnan(work(optimizer).metricMatrix[0][1]));  // NaN even with delay weight 0
  double marginalLoss = 0;
  double marginalDelay = 0;
  optimizer.marginalLink(1.0, 100, 10, marginalLoss, marginalDelay);
  std::ostringstream expected;
  const auto& m = work(optimizer);
  expected << m.linkDelay[0][1] << "\t1\t" << m.linkLoss[0][1] << "\t100\t10\n"
           << "E2\n"
           << marginalDelay << '\t' << m.linkDelay[0][1] << "\t1\t" << m.linkLoss[0][1]
           << "\t100\t10\n"
           << m.classLoss[0][1][0] << "\t\n"
           << "E3\n";
  EXPECT_EQ(this->text(), expected.str());
}

template <typename Optimizer>
using AdmissionTest = OptimizerTest<Optimizer>;
TYPED_TEST_SUITE(AdmissionTest, Implementations, ImplementationName);

double lowered(int times) {
  double ratio = 1.0;
  for (int k = 0; k < times; ++k) ratio = ratio - 0.05;
  return ratio;
}

TYPED_TEST(AdmissionTest, LowersEachGoalOncePerListedLink) {
  // Chain 0 -> 1 -> 2 -> 3 of capacity 9 with a long buffer; a side link 0 -> 4 -> 1.
  const TestInstance instance(
      5, linkCapacities(5, {{0, 1, 9}, {1, 2, 9}, {2, 3, 9}, {0, 4, 1000}, {4, 1, 1000}}), 1000,
      {Goal{0, 3, 0, 10.0}, Goal{0, 1, 0, 1.0}, Goal{4, 1, 0, 1.0}, Goal{0, 0, 0, 1.0},
       Goal{0, 2, 0, 0.1}});
  TypeParam& optimizer = this->build(instance);
  optimizer.setMode(LinkMode::queueing);
  this->setWays(optimizer,
                {// Through all three links, which its 10 overload: once each, 0.15 in one pass.
                 {{{0, 1, 2, 3}, 1.0}},
                 // Its only way through (0,1) has share 0: still lowered.
                 {{{0, 1}, 0.0}, {{0, 4, 1}, 1.0}},
                 // No listed link.
                 {{{4, 1}, 1.0}},
                 // Ways of fewer than two nodes are passed over.
                 {{{}, 1.0}, {{0}, 1.0}},
                 // Both ways cross (1,2), one also (0,1): 0.05 for each listed link, not per way.
                 {{{0, 1, 2}, 1.0}, {{0, 4, 1, 2}, 1.0}}},
                {0.0, 0.0, 0.0, 0.0, 0.0});
  double lost = -1;
  double delays = -1;
  optimizer.admitFlows(lost, delays);
  // One pass relieves the chain: 8.5 plus a little on (0,1) and (1,2), below capacity 9.
  const std::vector<double> expected{lowered(3), lowered(1), 1.0, 1.0, lowered(2)};
  EXPECT_EQ(optimizer.transferRatio(), expected);
  EXPECT_FALSE(std::isnan(lost));
  EXPECT_LT(lost, 1e-10);
  EXPECT_EQ(this->text(), "");

  // Each call starts again from full admission and ends alike.
  double lostAgain = -1;
  double delaysAgain = -1;
  optimizer.admitFlows(lostAgain, delaysAgain);
  EXPECT_EQ(optimizer.transferRatio(), expected);
  EXPECT_EQ(lostAgain, lost);
  EXPECT_EQ(delaysAgain, delays);
}

TYPED_TEST(AdmissionTest, HopWithoutLinkTakesTheRatioToZero) {
  const TestInstance instance(3, linkCapacities(3, {{0, 1, 100}}), 10,
                              {Goal{0, 2, 0, 1.0}, Goal{0, 1, 0, 1.0}});
  TypeParam& optimizer = this->build(instance);
  optimizer.setMode(LinkMode::queueing);
  this->setWays(optimizer, {{{{0, 2}, 1.0}}, {{{0, 1}, 1.0}}}, {1.0, 1.0});
  double lost = -1;
  double delays = -1;
  optimizer.admitFlows(lost, delays);
  EXPECT_EQ(std::signbit(optimizer.transferRatio()[0]), false);
  EXPECT_EQ(optimizer.transferRatio()[0], 0.0);
  EXPECT_EQ(optimizer.transferRatio()[1], 1.0);
  EXPECT_LT(lost, 1e-10);  // the last loading settled
  EXPECT_EQ(this->text(), "");
}

TYPED_TEST(AdmissionTest, StopsWhenOnlyUnloadedLinksAreOverloaded) {
  // An empty buffer loses everything even without load; no goal can relieve the link.
  const TestInstance instance(3, linkCapacities(3, {{0, 1, 100}, {1, 2, 100}}), 0,
                              {Goal{0, 1, 0, 1.0}});
  TypeParam& optimizer = this->build(instance);
  optimizer.setMode(LinkMode::queueing);
  this->setWays(optimizer, {{{{}, 1.0}}}, {0.5});
  double lost = -1;
  double delays = -1;
  optimizer.admitFlows(lost, delays);
  EXPECT_EQ(this->text(), "Admission stopped: 2 overloaded links carry no admitted traffic\n");
  EXPECT_EQ(lost, 1e20);
  EXPECT_EQ(delays, 1e20);
  EXPECT_EQ(optimizer.transferRatio(), std::vector<double>{1.0});
}

// A loading that no way search follows may leave the metrics: the same goal function, ratios and
// link values as a full loading's, bit for bit, while the loss and metric matrices keep what they
// held and nothing is printed about them.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(FlowLoadingMetrics, ALoadingWithoutTheMetricRewriteLoadsTheSame) {
  std::uint32_t settled = 0;
  for (unsigned index = 0; index < 12; ++index) {
    const InstanceParams params = stressParams(index, index % 3 == 2);
    const TestInstance instance(params);
    SCOPED_TRACE(describe(params));
    const OptimizerInputs inputs{instance.nodeCount, instance.goalCount(), instance.capacity,
                                 instance.bufferSize, instance.goals.data()};
    std::ostringstream dropped;
    RoutingOptimizer run(inputs, OptimizerSettings{}, dropped);
    run.optimize();
    if (run.goalFunction() == 1e40) continue;  // stopped before it had ways
    const std::uint32_t n = instance.nodeCount;
    std::ostringstream fullText;
    std::ostringstream leftText;
    RoutingOptimizer full(inputs, OptimizerSettings{}, fullText);
    RoutingOptimizer left(inputs, OptimizerSettings{}, leftText);
    std::vector<double> before;
    for (RoutingOptimizer* optimizer : {&full, &left}) {
      optimizer->initMetrics();
      before.assign(optimizer->lossMatrix()[0], optimizer->lossMatrix()[0] + n * n);
      before.insert(before.end(), optimizer->metricMatrix()[0],
                    optimizer->metricMatrix()[0] + n * n);
      optimizer->setMode(LinkMode::queueing);
      optimizer->setWays(run.ways());
      optimizer->setMetricRewrite(optimizer == &full);
      leftText.str("");
      optimizer->summarize();
    }
    EXPECT_EQ(bits(left.goalFunction()), bits(full.goalFunction()));
    EXPECT_EQ(left.transferRatio(), full.transferRatio());
    bool rewritten = false;
    for (std::uint32_t cell = 0; cell < n * n; ++cell) {
      EXPECT_EQ(bits(left.linkLoad()[0][cell]), bits(full.linkLoad()[0][cell]));
      EXPECT_EQ(bits(left.linkLoss()[0][cell]), bits(full.linkLoss()[0][cell]));
      EXPECT_EQ(bits(left.classLoss()[0][0][cell]), bits(full.classLoss()[0][0][cell]));
      EXPECT_EQ(bits(left.lossMatrix()[0][cell]), bits(before[cell]));
      EXPECT_EQ(bits(left.metricMatrix()[0][cell]), bits(before[n * n + cell]));
      rewritten = rewritten || bits(full.metricMatrix()[0][cell]) != bits(before[n * n + cell]);
    }
    EXPECT_EQ(leftText.str().find("E3"), std::string::npos);
    if (full.goalFunction() == 1) continue;  // not settled: neither rewrote them
    EXPECT_TRUE(rewritten);
    ++settled;
  }
  EXPECT_GE(settled, 3u);
}

}  // namespace
