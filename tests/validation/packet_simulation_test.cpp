// The simulated network against the queueing formulas it must reproduce where the model's
// assumptions hold, and against the model where they do not.

#include <gtest/gtest.h>

#include <cmath>

#include "queueing/loss_probability_queueing.h"
#include "validation/case_simulation.h"
#include "validation/packet_simulation.h"
#include "validation/prediction.h"

namespace {

constexpr double packetBits = 8000.0;
constexpr double capacity = 10.0;  // Mbit/s: 1250 packets per second
constexpr double serviceRate = capacity * 1e6 / packetBits;

SimulatedCase simulate(const SimulationPlan& plan, const std::vector<double>& utilisations,
                       std::uint64_t packets, bool freshLengths) {
  ReplicationSettings settings;
  settings.firstPackets = packets;
  settings.maxPackets = packets;
  settings.replications = 10;
  settings.seed = 7;
  settings.freshLengths = freshLengths;
  return simulateCase(plan, packetBits, utilisations, settings, 0, simulateReplication);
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
  const SimulatedCase simulated = simulate(plan, {c.utilisation}, 200000, false);

  const double loss = LossProbabilityQueueing().probability(c.utilisation, c.bufferSize);
  const double delay = finiteQueueDelay(c.utilisation, c.bufferSize, serviceRate);
  EXPECT_NEAR(simulated.lostShare.mean, loss, simulated.lostShare.halfWidth);
  EXPECT_NEAR(simulated.delay.mean, delay, simulated.delay.halfWidth);
  EXPECT_NEAR(simulated.links[0].utilisation.mean, c.utilisation,
              simulated.links[0].utilisation.halfWidth);
  EXPECT_EQ(simulated.packets, 200000u);
}

INSTANTIATE_TEST_SUITE_P(UtilisationAndBuffer, OneLinkTest,
                         testing::Values(OneLinkCase{0.5, 1}, OneLinkCase{0.9, 1},
                                         OneLinkCase{1.2, 1}, OneLinkCase{0.5, 10},
                                         OneLinkCase{0.9, 10}, OneLinkCase{1.2, 10}));

}  // namespace
