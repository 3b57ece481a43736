// Whole runs of optimize() on small networks whose outcome can be worked out by hand, the
// early stop, and repeated runs over the same inputs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/optimizer/comparison.h"
#include "tests/optimizer/optimizer_fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The goal function of a run that loses (next to) nothing: 1 / (1 + e^4).
const double kLosslessScore = 1 / (std::exp(4.0) + 1);

template <typename Optimizer>
using OptimizationRunTest = OptimizerTest<Optimizer>;
TYPED_TEST_SUITE(OptimizationRunTest, Implementations, ImplementationName);

TYPED_TEST(OptimizationRunTest, NewOptimizerHoldsNoResults) {
  const TestInstance instance(2, {0, 10, 0, 0}, 10, {Goal{0, 1, 0, 1.0}, Goal{0, 1, 0, 1.0}});
  TypeParam& optimizer = this->build(instance);
  EXPECT_EQ(optimizer.goalFunction(), 1e40);
  EXPECT_EQ(optimizer.transferRatio(), (std::vector<double>{0.0, 0.0}));
  ASSERT_EQ(optimizer.ways().size(), 2u);
  EXPECT_TRUE(optimizer.ways()[0].ways.empty());
  EXPECT_EQ(optimizer.wayWeight(), 1.0);
  EXPECT_EQ(optimizer.mode(), LinkMode::lightLoad);

  const TestInstance noGoals(2, {0, 10, 0, 0}, 10, {});
  TypeParam& idle = this->build(noGoals);
  idle.optimize();
  EXPECT_EQ(idle.goalFunction(), 1e40);
  EXPECT_TRUE(idle.ways().empty());
  EXPECT_TRUE(idle.transferRatio().empty());
}

TYPED_TEST(OptimizationRunTest, UnreachableTargetStopsTheRunBeforeAnyWay) {
  // Node 1 has no outgoing link; the first goal alone would run.
  const TestInstance instance(3, linkCapacities(3, {{0, 1, 50}, {2, 0, 50}}), 10,
                              {Goal{0, 1, 0, 5.0}, Goal{1, 2, 0, 5.0}});
  TypeParam& optimizer = this->build(instance);
  optimizer.optimize();
  EXPECT_EQ(optimizer.goalFunction(), 1e40);
  EXPECT_EQ(optimizer.transferRatio(), (std::vector<double>{0.0, 0.0}));
  for (const auto& set : optimizer.ways()) EXPECT_TRUE(set.ways.empty());
  EXPECT_EQ(optimizer.wayWeight(), 1.0);
  EXPECT_EQ(this->text(), "");  // no "Way not found": nothing was traced
}

TYPED_TEST(OptimizationRunTest, LosslessTwoNodeRun) {
  // Two links of capacity 100 and a goal of size 1 loses about 1e-20; a second goal from node 0
  // to itself gets the one-node way over the cycle 0 -> 1 -> 0 and carries nothing. The first
  // iteration scores 1 / (1 + e^4), the second the same again, which ends the iteration.
  const TestInstance instance(2, {0, 100, 100, 0}, 10, {Goal{0, 1, 0, 1.0}, Goal{0, 0, 0, 5.0}});
  TypeParam& optimizer = this->build(instance);
  optimizer.optimize();
  EXPECT_DOUBLE_EQ(optimizer.goalFunction(), kLosslessScore);
  EXPECT_EQ(optimizer.transferRatio(), (std::vector<double>{1.0, 1.0}));
  ASSERT_EQ(optimizer.ways()[0].ways.size(), 1u);
  ASSERT_EQ(optimizer.ways()[1].ways.size(), 1u);
  EXPECT_EQ(optimizer.ways()[0].ways[0].nodes, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(optimizer.ways()[1].ways[0].nodes, (std::vector<std::uint32_t>{0}));
  // Found in both iterations, with way weights 1 and 1.005.
  EXPECT_EQ(optimizer.ways()[0].ways[0].share, 1.0 + 1.005);
  EXPECT_EQ(optimizer.ways()[1].ways[0].share, 1.0 + 1.005);
  EXPECT_EQ(optimizer.wayWeight(), 1.005);
  EXPECT_EQ(optimizer.mode(), LinkMode::queueing);
  EXPECT_EQ(work(optimizer).linkLoad[0][1], 1.0);
  EXPECT_EQ(work(optimizer).linkLoad[1][0], 0.0);
  EXPECT_EQ(this->text(), "");
}

TYPED_TEST(OptimizationRunTest, SaturatedLinkAdmitsATenth) {
  // A goal of 10 on a link of capacity 1.5: every ratio down to 0.15 overloads it, at 0.1 the
  // link carries about 1.0 and loses under 1%.
  const TestInstance instance(2, {0, 1.5, 0, 0}, 10, {Goal{0, 1, 0, 10.0}});
  TypeParam& optimizer = this->build(instance);
  optimizer.optimize();
  EXPECT_NEAR(optimizer.transferRatio()[0], 0.1, 1e-12);
  ASSERT_EQ(optimizer.ways()[0].ways.size(), 1u);
  EXPECT_EQ(optimizer.ways()[0].ways[0].nodes, (std::vector<std::uint32_t>{0, 1}));
  // With delay weight 0 the score is the sigmoid of the lost traffic of the final loading.
  const double lost = work(optimizer).linkLoss[0][1] * work(optimizer).linkLoad[0][1];
  EXPECT_GT(lost, 1e-3);
  EXPECT_LT(lost, 1e-2);
  EXPECT_EQ(optimizer.goalFunction(), 1 / (std::exp(-(lost - 4)) + 1));
  EXPECT_EQ(this->text(), "");
}

TYPED_TEST(OptimizationRunTest, NaNWayLossDoesNotStopTheRun) {
  // A capacity that is not a number gives the link a NaN loss, which is not "no way": the run
  // goes on, the link stays overloaded at ratio 0, and admission gives up in both admissions.
  const TestInstance instance(2, {0, kNaN, 0, 0}, 10, {Goal{0, 1, 0, 1.0}});
  TypeParam& optimizer = this->build(instance);
  optimizer.optimize();
  EXPECT_EQ(optimizer.goalFunction(), 1.0);
  EXPECT_EQ(optimizer.transferRatio(), std::vector<double>{0.0});
  ASSERT_EQ(optimizer.ways()[0].ways.size(), 1u);
  EXPECT_EQ(optimizer.ways()[0].ways[0].nodes, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(this->text(),
            "Admission stopped: 1 overloaded links carry no admitted traffic\n"
            "Admission stopped: 1 overloaded links carry no admitted traffic\n");
}

TYPED_TEST(OptimizationRunTest, TenRunsOverTheSameInputsAgree) {
  InstanceParams params;
  params.seed = 11;
  params.nodeCount = 14;
  params.density = 0.3;
  params.goalCount = 20;
  params.goalSize = 50.0;
  params.capIncrease = 0.5;
  const TestInstance instance(params);
  ASSERT_FALSE(instance.goals.empty());
  std::ostringstream firstText;
  TypeParam first = makeOptimizer<TypeParam>(instance, OptimizerSettings{}, firstText);
  first.optimize();
  ASSERT_NE(first.goalFunction(), 1e40);
  for (int run = 1; run < 10; ++run) {
    std::ostringstream text;
    TypeParam again = makeOptimizer<TypeParam>(instance, OptimizerSettings{}, text);
    again.optimize();
    EXPECT_EQ(resultDifference(again, first), "") << "run " << run;
    EXPECT_EQ(text.str(), firstText.str()) << "run " << run;
  }
  // The borrowed inputs are left as they were.
  const TestInstance fresh(params);
  EXPECT_EQ(matrixDifference("capacity", params.nodeCount, instance.capacity, fresh.capacity), "");
  EXPECT_EQ(matrixDifference("bufferSize", params.nodeCount, instance.bufferSize,
                             fresh.bufferSize),
            "");
}

// Settings other than the driver's, which only the optimizer takes (the reference runs the
// driver's limits).
TEST(OptimizerSettingsTest, IterationLimitIsHonoured) {
  InstanceParams params;  // converges only after several iterations
  params.seed = 36;
  params.nodeCount = 14;
  params.density = 0.3;
  params.goalCount = 20;
  const TestInstance instance(params);
  std::ostringstream text;
  RoutingOptimizer full(inputsOf(instance), OptimizerSettings{}, text);
  full.optimize();
  ASSERT_GT(full.wayWeight(), 1.005);  // the first iteration did not converge

  OptimizerSettings oneIteration;
  oneIteration.iterationLimit = 1;
  RoutingOptimizer limited(inputsOf(instance), oneIteration, text);
  limited.optimize();
  EXPECT_EQ(limited.wayWeight(), 1.005);
  for (const WaySet& set : limited.ways()) EXPECT_EQ(set.ways.size(), 1u);
}

TEST(OptimizerSettingsTest, AdmissionStepIsHonoured) {
  InstanceParams params;  // overloaded: the goals are admitted in part
  params.seed = 11;
  params.nodeCount = 14;
  params.density = 0.3;
  params.goalCount = 20;
  params.goalSize = 50.0;
  params.capIncrease = 0.5;
  const TestInstance instance(params);
  std::ostringstream text;
  RoutingOptimizer full(inputsOf(instance), OptimizerSettings{}, text);
  full.optimize();
  bool offHalves = false;
  for (const double ratio : full.transferRatio()) {
    offHalves = offHalves || (ratio != 0 && ratio != 0.5 && ratio != 1);
  }
  ASSERT_TRUE(offHalves);

  OptimizerSettings halves;
  halves.admissionStep = 0.5;
  RoutingOptimizer coarse(inputsOf(instance), halves, text);
  coarse.optimize();
  for (const double ratio : coarse.transferRatio()) {
    EXPECT_TRUE(ratio == 0 || ratio == 0.5 || ratio == 1) << ratio;
  }
}

TEST(OptimizerSettingsTest, SettingsThatCannotRunAreNamed) {
  struct Case {
    void (*change)(OptimizerSettings&);
    const char* error;  // the start of the message; "" for none
  };
  const Case cases[] = {
      {[](OptimizerSettings&) {}, ""},
      {[](OptimizerSettings& s) { s.iterationLimit = 0; }, "the iteration limit"},
      {[](OptimizerSettings& s) { s.loadingCycles = 0; }, "the loading's cycle limit"},
      {[](OptimizerSettings& s) { s.admissionStep = 0; }, "the admission step"},
      {[](OptimizerSettings& s) { s.admissionStep = kNaN; }, "the admission step"},
      {[](OptimizerSettings& s) { s.lossModel = "fifo"; }, "unknown loss model \"fifo\""},
      {[](OptimizerSettings& s) { s.delayModel = "fifo"; }, "unknown delay model \"fifo\""},
  };
  for (const Case& c : cases) {
    OptimizerSettings settings;
    c.change(settings);
    const std::string error = settingsError(settings);
    if (*c.error == '\0') {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
  }
}

// The thread's workspace goes from one optimizer to the next, through cases of other sizes: each
// run gives what a run in storage of its own gives (the second optimizer alive on a thread gets
// its own), diagnostics included.
TEST(OptimizerWorkspaceTest, RunsInALentWorkspaceMatchRunsInTheirOwn) {
  std::vector<InstanceParams> sequence;
  for (const std::uint32_t nodes : {30u, 9u, 30u, 17u}) {
    InstanceParams params = stressParams(nodes, nodes == 17);
    params.nodeCount = nodes;
    sequence.push_back(params);
  }
  int loaded = 0;
  for (const InstanceParams& params : sequence) {
    const TestInstance instance(params);
    std::ostringstream lentText;
    std::ostringstream ownText;
    RoutingOptimizer lent(inputsOf(instance), settingsOf(params), lentText);
    RoutingOptimizer own(inputsOf(instance), settingsOf(params), ownText);
    ASSERT_TRUE(RoutingOptimizerPeer::sharesThreadWorkspace(lent)) << describe(params);
    ASSERT_FALSE(RoutingOptimizerPeer::sharesThreadWorkspace(own)) << describe(params);
    lent.optimize();
    own.optimize();
    EXPECT_EQ(resultDifference(lent, own), "") << describe(params);
    // A run that stops early loads nothing: its loading matrices hold what they held before.
    if (lent.goalFunction() != kNoGoalFunction) {
      EXPECT_EQ(loadingMatrixDifference(lent, own), "") << describe(params);
      ++loaded;
    }
    EXPECT_EQ(lentText.str(), ownText.str()) << describe(params);
  }
  EXPECT_GE(loaded, 2);  // the sequence holds runs that load, after larger and smaller ones
}

}  // namespace
