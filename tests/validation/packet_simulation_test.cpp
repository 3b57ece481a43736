// The simulated network against the queueing formulas it must reproduce where the model's
// assumptions hold, and against the model where they do not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "queueing/loss_probability_queueing.h"
#include "queueing/finite_queue_time.h"
#include "validation/case_simulation.h"
#include "validation/packet_simulation.h"
#include "validation/prediction.h"

namespace {

constexpr double packetBits = 8000.0;
constexpr double capacity = 10.0;  // Mbit/s: 1250 packets per second
constexpr double serviceRate = capacity * 1e6 / packetBits;

// `packets` in the pilot's first round and in the estimate, or more within `maxPackets`. The
// tests scale one draw of the random streams (seed 7, as the case at position 1) to their rates,
// so that they pass or fail together: one stream that strays by two standard deviations fails
// them all.
SimulatedCase simulate(const SimulationPlan& plan, const std::vector<double>& utilisations,
                       std::uint64_t packets, bool freshLengths, double propagationDelay = 0,
                       std::uint64_t maxPackets = 0) {
  ReplicationSettings settings;
  settings.firstPackets = packets;
  settings.maxPackets = std::max(packets, maxPackets);
  settings.lossPrecision = 0.2;
  settings.replications = 10;
  settings.seed = 7;
  settings.freshLengths = freshLengths;
  settings.propagationDelay = propagationDelay;
  return *simulateCase(plan, packetBits, utilisations, settings, 1, simulateReplication);
}

struct OneLinkCase {
  double utilisation;
  std::uint32_t bufferSize;
};

class OneLinkTest : public testing::TestWithParam<OneLinkCase> {};

TEST_P(OneLinkTest, LossAndDelayMatchTheFiniteQueue) {
  const OneLinkCase c = GetParam();
  SimulationPlan plan;
  plan.nodeCount = 2;
  plan.links = {{0, 1, capacity, c.bufferSize}};
  plan.goals = {{0, {{{0}, c.utilisation * serviceRate}}}};
  // A loss of 5e-4 takes about 800000 packets for 0.2 of its value.
  const SimulatedCase simulated = simulate(plan, {c.utilisation}, 200000, false, 0, 1200000);
  EXPECT_TRUE(simulated.precise);

  const double loss = LossProbabilityQueueing().probability(c.utilisation, c.bufferSize);
  const double delay = finiteQueueTime(c.utilisation, c.bufferSize, serviceRate);
  EXPECT_NEAR(simulated.loss.share.mean, loss, simulated.loss.share.halfWidth);
  EXPECT_NEAR(simulated.delay.mean, delay, simulated.delay.halfWidth);
  EXPECT_NEAR(simulated.links[0].utilisation.mean, c.utilisation,
              simulated.links[0].utilisation.halfWidth);
  EXPECT_GE(simulated.packets, 200000u);
}

INSTANTIATE_TEST_SUITE_P(UtilisationAndBuffer, OneLinkTest,
                         testing::Values(OneLinkCase{0.5, 1}, OneLinkCase{0.9, 1},
                                         OneLinkCase{1.2, 1}, OneLinkCase{0.5, 10},
                                         OneLinkCase{0.9, 10}, OneLinkCase{1.2, 10}));

// A fast link that loses almost nothing feeds a slow one near saturation, so the slow link's
// arrivals are nearly Poisson and the model holds for it once lengths are drawn afresh. With the
// lengths kept, the long packets leave the fast link close behind one another and the slow link
// loses markedly more than the model says.
class TandemTest : public testing::Test {
 protected:
  void SetUp() override {
    plan_.nodeCount = 3;
    plan_.links = {{0, 1, 14.0, 20}, {1, 2, capacity, 10}};
    plan_.goals = {{0, {{{0, 1}, 0.9 * serviceRate}}}};
    const LossProbabilityQueueing model;
    const double firstUtilisation = 0.9 * capacity / 14.0;
    firstLoss_ = model.probability(firstUtilisation, 20);
    secondUtilisation_ = 0.9 * (1 - firstLoss_);
    secondLoss_ = model.probability(secondUtilisation_, 10);
    utilisations_ = {firstUtilisation, secondUtilisation_};
  }

  SimulationPlan plan_;
  double firstLoss_ = 0;
  double secondUtilisation_ = 0;
  double secondLoss_ = 0;
  std::vector<double> utilisations_;
};

TEST_F(TandemTest, FreshLengthsAgreeWithTheModel) {
  const SimulatedCase simulated = simulate(plan_, utilisations_, 200000, true);
  EXPECT_NEAR(simulated.links[0].loss.share.mean, firstLoss_, simulated.links[0].loss.share.halfWidth);
  EXPECT_NEAR(simulated.links[1].utilisation.mean, secondUtilisation_,
              simulated.links[1].utilisation.halfWidth);
  EXPECT_NEAR(simulated.links[1].loss.share.mean, secondLoss_, simulated.links[1].loss.share.halfWidth);
  EXPECT_NEAR(simulated.loss.share.mean, 1 - (1 - firstLoss_) * (1 - secondLoss_),
              simulated.loss.share.halfWidth);
  const double delay = finiteQueueTime(utilisations_[0], 20, 14.0 * 1e6 / packetBits) +
                       finiteQueueTime(secondUtilisation_, 10, serviceRate);
  EXPECT_NEAR(simulated.delay.mean, delay, simulated.delay.halfWidth);
}

TEST_F(TandemTest, PropagationDelayAddsToEveryHopAndChangesNoLoss) {
  const SimulatedCase simulated = simulate(plan_, utilisations_, 100000, true, 0.002);
  const double delay = finiteQueueTime(utilisations_[0], 20, 14.0 * 1e6 / packetBits) +
                       finiteQueueTime(secondUtilisation_, 10, serviceRate) + 2 * 0.002;
  EXPECT_NEAR(simulated.delay.mean, delay, simulated.delay.halfWidth);
  EXPECT_NEAR(simulated.links[1].delay.mean,
              finiteQueueTime(secondUtilisation_, 10, serviceRate) + 0.002,
              simulated.links[1].delay.halfWidth);
  EXPECT_NEAR(simulated.links[1].loss.share.mean, secondLoss_, simulated.links[1].loss.share.halfWidth);
}

TEST_F(TandemTest, KeptLengthsShowTheDifference) {
  const SimulatedCase simulated = simulate(plan_, utilisations_, 200000, false);
  // The fast link sees the packets as they are drawn: still the model.
  EXPECT_NEAR(simulated.links[0].loss.share.mean, firstLoss_, simulated.links[0].loss.share.halfWidth);
  const Estimate& second = simulated.links[1].loss.share;
  EXPECT_GT(second.mean - secondLoss_, 3 * second.halfWidth)
      << "simulated " << second.mean << " +- " << second.halfWidth << ", model " << secondLoss_;
}

TEST(WaySplitTest, PacketsFollowTheWaysInProportionToTheirRates) {
  // One goal from node 0 to node 3 over two disjoint ways of two hops each.
  SimulationPlan plan;
  plan.nodeCount = 4;
  plan.links = {{0, 1, capacity, 10}, {1, 3, capacity, 10}, {0, 2, capacity, 10},
                {2, 3, capacity, 10}};
  const double rate = 0.8 * serviceRate;
  plan.goals = {{0, {{{0, 1}, 0.3 * rate}, {{2, 3}, 0.7 * rate}}}};
  const SimulatedCase simulated = simulate(plan, {0.24, 0.24, 0.56, 0.56}, 100000, true);

  ASSERT_EQ(simulated.wayShares.size(), 1u);
  ASSERT_EQ(simulated.wayShares[0].size(), 2u);
  EXPECT_NEAR(simulated.wayShares[0][0].mean, 0.3, simulated.wayShares[0][0].halfWidth);
  EXPECT_NEAR(simulated.wayShares[0][1].mean, 0.7, simulated.wayShares[0][1].halfWidth);
  EXPECT_LT(simulated.wayShares[0][0].halfWidth, 0.01);
  for (std::size_t l = 0; l < plan.links.size(); ++l) {
    const double expected = (l < 2 ? 0.3 : 0.7) * 0.8;
    EXPECT_NEAR(simulated.links[l].utilisation.mean, expected,
                simulated.links[l].utilisation.halfWidth)
        << "link " << l;
  }
}

}  // namespace
