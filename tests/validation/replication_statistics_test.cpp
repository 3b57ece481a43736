// The loss estimate, its interval and the bound of a loss never seen, on synthetic drops whose
// loss is known: bursts of drops as a filling queue makes them, a Poisson number of bursts of
// geometric size. And the case's replications: a pilot that sizes fresh replications, whose
// estimate is neither biased nor too narrow for rare losses, and run numbers that do not meet.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "validation/case_simulation.h"
#include "validation/replication_statistics.h"

namespace {

// Drops in bursts: `events` expected bursts of mean size `burst` (geometric on 1, 2, ...).
std::uint64_t burstyDrops(std::mt19937_64& random, double events, double burst) {
  std::uint64_t drops = 0;
  const std::uint64_t bursts = std::poisson_distribution<std::uint64_t>(events)(random);
  std::geometric_distribution<std::uint64_t> extra(1 / burst);
  for (std::uint64_t b = 0; b < bursts; ++b) drops += 1 + extra(random);
  return drops;
}

// One link of loss `loss` in bursts of `burst`, its near misses twice as frequent; the delay of a
// replication spreads by `delaySpread` per packet around 1 ms.
struct SyntheticLink {
  double loss = 1e-3;
  double burst = 2;
  double delaySpread = 0;

  ReplicationCounts replicate(std::uint64_t packets, std::mt19937_64& random) const {
    const double events = loss * static_cast<double>(packets) / burst;
    ReplicationCounts counts;
    counts.generated = packets;
    counts.dropped = burstyDrops(random, events, burst);
    counts.delivered = packets - counts.dropped;
    const double spread =
        delaySpread / std::sqrt(static_cast<double>(counts.delivered == 0 ? 1 : counts.delivered));
    counts.delaySum = static_cast<double>(counts.delivered) * 1e-3 *
                      (1 + spread * std::normal_distribution<double>()(random));
    counts.countedSeconds = static_cast<double>(packets) / 1000;
    counts.links = {LinkCounts{packets, counts.dropped, counts.delivered, counts.delaySum,
                               burstyDrops(random, 2 * events, burst)}};
    counts.wayPackets = {{packets}};
    return counts;
  }
  // Replications as the validator's runner makes them, each drawn from its own run number.
  ReplicationRunner runner() const {
    return [*this](const SimulationPlan&, const SimulationSettings& settings) {
      std::mt19937_64 random(settings.run * 7919 + settings.seed);
      return replicate(settings.packets, random);
    };
  }
};

SimulatedCase summarize(const SyntheticLink& link, std::uint32_t replications,
                        std::uint64_t packets, std::mt19937_64& random) {
  std::vector<ReplicationCounts> counts;
  for (std::uint32_t r = 0; r < replications; ++r) counts.push_back(link.replicate(packets, random));
  return summarizeReplications(counts, {1000});
}

TEST(DispersionTest, MeasuresHowBurstyCountsAre) {
  EXPECT_DOUBLE_EQ(dispersionIndex({0, 6, 0, 6}), 4);  // variance 12, mean 3
  EXPECT_DOUBLE_EQ(dispersionIndex({5, 5, 5}), 1);     // no spread is no less than Poisson
  EXPECT_DOUBLE_EQ(dispersionIndex({0, 0, 0}), 1);
  EXPECT_DOUBLE_EQ(dropEvents(120, 4), 30);
  EXPECT_NEAR(unobservedLossBound(100000, 1), 2.9957e-5, 1e-9);   // the rule of three
  EXPECT_NEAR(unobservedLossBound(100000, 3), 2 * 2.9957e-5, 1e-9);

  // Bursts of mean size m have the dispersion index 2 m - 1.
  std::mt19937_64 random(3);
  std::vector<std::uint64_t> counts;
  for (int r = 0; r < 20000; ++r) counts.push_back(burstyDrops(random, 4, 3));
  EXPECT_NEAR(dispersionIndex(counts), 5, 0.25);
}

TEST(LossIntervalTest, HoldsOnEnoughDropEventsAndIsNotTrustedOnFew) {
  std::mt19937_64 random(11);
  const SyntheticLink link{1e-4, 3};
  // 10 replications that see 300 bursts in all: the t-interval holds.
  int covered = 0;
  int trusted = 0;
  double sum = 0;
  const int runs = 2000;
  for (int run = 0; run < runs; ++run) {
    const SimulatedCase simulated = summarize(link, 10, 900000, random);
    covered += std::fabs(simulated.loss.share.mean - link.loss) <= simulated.loss.share.halfWidth;
    trusted += simulated.precise;
    sum += simulated.loss.share.mean;
  }
  EXPECT_GE(covered, 0.93 * runs);
  EXPECT_LE(covered, 0.97 * runs);
  EXPECT_GE(trusted, 0.99 * runs);
  EXPECT_NEAR(sum / runs / link.loss, 1, 0.01);

  // Ten bursts, about 30 drops: the interval is too narrow too often, and hardly ever trusted.
  covered = 0;
  trusted = 0;
  for (int run = 0; run < runs; ++run) {
    const SimulatedCase simulated = summarize(link, 10, 30000, random);
    covered += std::fabs(simulated.loss.share.mean - link.loss) <= simulated.loss.share.halfWidth;
    trusted += simulated.precise;
  }
  EXPECT_LT(covered, 0.92 * runs);
  EXPECT_LE(trusted, 0.01 * runs);
}

TEST(LossIntervalTest, ABoundOfALossNeverSeenAllowsForItsBursts) {
  // Two bursts of two drops expected in 100000 packets: 13.5 % of the runs see none, and then
  // the rule of three, 3e-5, lies below the loss of 4e-5.
  std::mt19937_64 random(5);
  const SyntheticLink link{4e-5, 2};
  const int runs = 4000;
  int unseen = 0;
  int boundTooLow = 0;
  for (int run = 0; run < runs; ++run) {
    const SimulatedCase simulated = summarize(link, 10, 10000, random);
    if (simulated.loss.observed()) continue;
    ++unseen;
    EXPECT_FALSE(simulated.precise);
    EXPECT_EQ(simulated.loss.share.mean, 0);
    EXPECT_EQ(simulated.loss.share.halfWidth, simulated.loss.bound);
    boundTooLow += simulated.loss.bound < link.loss;
  }
  EXPECT_GT(unseen, 0.10 * runs);  // what the rule of three would have got wrong
  EXPECT_LE(boundTooLow, 0.05 * runs);
}

TEST(PacketsForPrecisionTest, TakesThePilotsSpreadPerPacket) {
  // A pilot of 10 replications of 1000 packets, mean 0.01, replications spread by 0.002.
  const double t9 = studentQuantile975(9);
  const Estimate pilot{0.01, t9 * 0.002 / std::sqrt(10.0), 10};
  const double perPacket = 0.002 * 0.002 * 1000;
  EXPECT_NEAR(packetsForPrecision(pilot, 1000, 10, 0.1), perPacket * std::pow(t9 / 1e-3, 2),
              1e-6);
  EXPECT_NEAR(packetsForPrecision(pilot, 1000, 10, 0.05), 4 * packetsForPrecision(pilot, 1000, 10, 0.1), 1e-6);
  EXPECT_TRUE(std::isinf(packetsForPrecision({0, 0, 10}, 1000, 10, 0.1)));
  EXPECT_EQ(packetsForPrecision({0.01, 0, 10}, 1000, 10, 0.1), 0);
}

SimulationPlan oneLinkPlan() {
  SimulationPlan plan;
  plan.nodeCount = 2;
  plan.links = {{0, 1, 8, 10}};
  plan.goals = {{0, {{{0}, 500}}}};
  return plan;
}

// The validator's procedure over many cases (positions) of one synthetic link.
struct ProcedureFigures {
  double coverage = 0;
  double bias = 0;
  double precise = 0;
};

ProcedureFigures runProcedure(const SyntheticLink& link, const ReplicationSettings& settings,
                              int cases) {
  const SimulationPlan plan = oneLinkPlan();
  ProcedureFigures figures;
  for (int position = 0; position < cases; ++position) {
    const SimulatedCase simulated =
        *simulateCase(plan, 8000, {0.5}, settings, position, link.runner());
    figures.coverage += std::fabs(simulated.loss.share.mean - link.loss) <=
                        simulated.loss.share.halfWidth;
    figures.bias += simulated.loss.share.mean / link.loss - 1;
    figures.precise += simulated.precise;
  }
  figures.coverage /= cases;
  figures.bias /= cases;
  figures.precise /= cases;
  return figures;
}

TEST(CaseSimulationTest, ARareLossIsEstimatedWithoutBiasAndWithinItsInterval) {
  // Three drops expected per 100000 packets, in bursts of two: the first round sees none in one
  // run of five, and rounds that stop once their interval looks narrow come out low.
  ReplicationSettings settings;
  settings.maxPackets = 1000000000;
  const ProcedureFigures figures = runProcedure({3e-5, 2}, settings, 400);
  EXPECT_GE(figures.coverage, 0.92);
  EXPECT_LE(figures.coverage, 0.98);
  EXPECT_LT(std::fabs(figures.bias), 0.02);
  EXPECT_EQ(figures.precise, 1);
}

TEST(CaseSimulationTest, APilotSizesFreshReplicationsForTheLossAndTheDelay) {
  std::vector<std::uint64_t> runs;
  std::vector<std::uint64_t> lengths;
  const SyntheticLink lossy{0.01, 2, 0};
  const auto recording = [&](const SimulationPlan& plan, const SimulationSettings& settings) {
    runs.push_back(settings.run);
    lengths.push_back(settings.packets);
    return lossy.runner()(plan, settings);
  };
  ReplicationSettings settings;
  settings.firstPackets = 10000;
  const SimulatedCase simulated =
      *simulateCase(oneLinkPlan(), 8000, {0.5}, settings, 3, recording);
  // The pilot saw 100 drops in its one round; the estimate is ten replications of its own.
  ASSERT_EQ(runs.size(), 20u);
  EXPECT_EQ(std::set<std::uint64_t>(runs.begin(), runs.end()).size(), 20u);
  EXPECT_EQ(runs.front(), *runNumber(3, 0));
  EXPECT_EQ(simulated.pilotPackets, 10000u);
  EXPECT_EQ(simulated.loss.share.replications, 10u);
  EXPECT_EQ(simulated.packets, 10 * lengths.back());
  // 10 % of a loss 0.01 in bursts of two (dispersion 3) takes about 3 (t / 0.1)^2 / 0.01
  // packets, 150000; the pilot's spread tells it within a factor of two.
  EXPECT_GT(simulated.packets, 75000u);
  EXPECT_LT(simulated.packets, 300000u);
  EXPECT_TRUE(simulated.precise);

  // A delay that spreads widely takes more packets than its loss.
  const SyntheticLink slow{0.01, 2, 100};
  const SimulatedCase delayed =
      *simulateCase(oneLinkPlan(), 8000, {0.5}, settings, 3, slow.runner());
  EXPECT_GT(delayed.packets, 1000000u);
  EXPECT_LT(delayed.delay.halfWidth / delayed.delay.mean, 0.15);
}

TEST(CaseSimulationTest, ALossBelowWhatTheBudgetResolvesStopsThePilot) {
  // No drop in 100000 packets: even at its bound the loss would show too few drop events in the
  // rest of the default budget, so the pilot's first rounds are all that is run.
  int replications = 0;
  const SyntheticLink quiet{0, 2};
  const auto counting = [&](const SimulationPlan& plan, const SimulationSettings& settings) {
    ++replications;
    return quiet.runner()(plan, settings);
  };
  const SimulatedCase simulated =
      *simulateCase(oneLinkPlan(), 8000, {0.5}, ReplicationSettings{}, 0, counting);
  EXPECT_FALSE(simulated.loss.observed());
  EXPECT_FALSE(simulated.precise);
  EXPECT_GT(simulated.loss.bound, 0);
  EXPECT_EQ(simulated.pilotPackets, 0u);
  EXPECT_LE(simulated.packets, 300000u);
  EXPECT_EQ(simulated.packets, 10000u * static_cast<std::uint64_t>(replications));

  // Its delay spread widely: fresh replications follow for the delay's precision.
  const SyntheticLink slow{0, 2, 100};
  const SimulatedCase delayed =
      *simulateCase(oneLinkPlan(), 8000, {0.5}, ReplicationSettings{}, 0, slow.runner());
  EXPECT_FALSE(delayed.loss.observed());
  EXPECT_GT(delayed.pilotPackets, 0u);
  EXPECT_LT(delayed.delay.halfWidth / delayed.delay.mean, 0.15);
}

TEST(RunNumberTest, KeepsEveryReplicationOfEveryCaseApart) {
  EXPECT_EQ(*runNumber(0, 0), 1u);
  EXPECT_NE(*runNumber(1, 0), *runNumber(0, replicationsPerCase - 1));
  EXPECT_EQ(*runNumber(1, 0), *runNumber(0, replicationsPerCase - 1) + 1);
  EXPECT_FALSE(runNumber(0, replicationsPerCase));
  EXPECT_FALSE(runNumber(casePositions, 0));
  EXPECT_EQ(*runNumber(casePositions - 1, replicationsPerCase - 1), casePositions * replicationsPerCase);
}

}  // namespace
