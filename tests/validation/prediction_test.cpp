// The model's predictions for the packets of a case, the estimates over replications, and the
// validator's command line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "optimizer/routing_optimizer.h"
#include "queueing/loss_probability_queueing.h"
#include "queueing/finite_queue_time.h"
#include "routings/judge.h"
#include "tests/optimizer/test_instance.h"
#include "validation/case_simulation.h"
#include "validation/prediction.h"
#include "validation/replication_statistics.h"
#include "validation/validator_options.h"

namespace {

TEST(FiniteQueueDelayTest, MatchesTheQueuesThatAreKnownInClosedForm) {
  const double mu = 1250;
  // No waiting room: every admitted packet is only transmitted.
  EXPECT_DOUBLE_EQ(finiteQueueTime(0.5, 1, mu), 1 / mu);
  EXPECT_DOUBLE_EQ(finiteQueueTime(1.7, 1, mu), 1 / mu);
  // A buffer that never fills: the infinite queue's 1 / (mu - lambda).
  EXPECT_NEAR(finiteQueueTime(0.5, 200, mu), 1 / (mu - 0.5 * mu), 1e-12);
  // Two places: N = (rho + 2 rho^2) / (1 + rho + rho^2), admitted rate lambda (1 - P).
  const double rho = 0.8;
  const double inQueue = (rho + 2 * rho * rho) / (1 + rho + rho * rho);
  const double loss = rho * rho / (1 + rho + rho * rho);
  EXPECT_NEAR(finiteQueueTime(rho, 2, mu), inQueue / (rho * mu * (1 - loss)), 1e-15);
  // Continuous through utilisation 1, where the formulas are 0/0.
  EXPECT_NEAR(finiteQueueTime(1.0, 10, mu), finiteQueueTime(1.0 + 1e-6, 10, mu), 1e-8);
}

TEST(PredictCaseTest, WeighsEachWayByWhatItDelivers) {
  // Two ways from node 0 to node 2: the direct link, and two hops through node 1.
  OptimizedCase optimized;
  optimized.nodeCount = 3;
  optimized.packetBits = 8000;
  const LossProbabilityQueueing model;
  optimized.links = {{0, 2, 10, 5, 6, model.probability(0.6, 5), 0.001},
                     {0, 1, 20, 5, 4, model.probability(0.2, 5), 0.002},
                     {1, 2, 20, 5, 3.9, model.probability(0.195, 5), 0.003}};
  optimized.goals = {{0, 2, 10, 1, {{{0}, 5.9, {6}}, {{1, 2}, 3.8, {4, 3.9}}}}};

  const PredictedCase predicted = predictCase(optimized, 0.5);
  const double direct = 6 * (1 - optimized.links[0].loss);
  const double twoHops = 4 * (1 - optimized.links[1].loss) * (1 - optimized.links[2].loss);
  EXPECT_DOUBLE_EQ(predicted.offered, 10);
  EXPECT_DOUBLE_EQ(predicted.lostShare, 1 - (direct + twoHops) / 10);
  EXPECT_DOUBLE_EQ(predicted.delay,
                   (direct * 0.501 + twoHops * (0.502 + 0.503)) / (direct + twoHops));
  EXPECT_DOUBLE_EQ(predicted.links[0].utilisation, 0.6);
  EXPECT_DOUBLE_EQ(predicted.links[2].queueDelay, finiteQueueTime(0.195, 5, 2500) + 0.5);

  const SimulationPlan plan = planSimulation(optimized);
  ASSERT_EQ(plan.goals.size(), 1u);
  EXPECT_EQ(plan.goals[0].ways[1].links, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_DOUBLE_EQ(plan.goals[0].ways[0].packetRate, 6 * 1e6 / 8000);
  EXPECT_DOUBLE_EQ(plan.goals[0].ways[1].packetRate, 4 * 1e6 / 8000);
}

TEST(UnlinkedLoadTest, RefusesACaseThatLoadsAHopWithoutALink) {
  OptimizedCase optimized;
  optimized.nodeCount = 3;
  optimized.packetBits = 8000;
  optimized.links = {{0, 1, 10, 5, 2, 0, 0}};
  // Goal 1 from node 0 to node 2: its second hop joins nodes 1 and 2, between which no link is.
  optimized.goals = {{0, 1, 2, 1, {{{0}, 2, {2}}}}, {0, 2, 2, 1, {{{0, noLink}, 0, {0, 0}}}}};
  EXPECT_EQ(unlinkedLoad(optimized), std::nullopt);  // it carries nothing
  optimized.goals[1].ways[0].hopLoads = {1.5, 1.5};
  EXPECT_EQ(unlinkedLoad(optimized),
            "a way of goal 1 (node 0 to node 2) carries 1.5 Mbit/s over its hop 2, between two "
            "nodes that no link joins");
}

// The results' queueing row judges the optimizer's final ways. In this case one of them crosses
// a hop between two nodes that no link joins; its goal is admitted at 0, so the way carries
// nothing, and the row reads the figures the validator's copy of the same final state predicts.
TEST(UnlinkedLoadTest, TheOptimizersWaysOverAHopWithoutALinkAreJudgedAsTheValidatorReadsThem) {
  InstanceParams params;
  params.seed = 769;
  params.nodeCount = 8;
  params.density = 0.6;
  params.buffer = 11;
  params.goalCount = 3;
  params.goalSize = 25;
  const TestInstance instance(params);
  const OptimizerInputs inputs{instance.nodeCount, instance.goalCount(), instance.capacity,
                               instance.bufferSize, instance.goals.data()};
  std::ostringstream diagnostics;
  RoutingOptimizer optimizer(inputs, OptimizerSettings{}, diagnostics);
  optimizer.optimize();
  bool unlinked = false;
  for (const WaySet& set : optimizer.ways()) {
    for (const Way& way : set.ways) {
      for (std::size_t k = 1; k < way.nodes.size(); ++k) {
        unlinked = unlinked || !(instance.capacity[way.nodes[k - 1]][way.nodes[k]] > 0);
      }
    }
  }
  ASSERT_TRUE(unlinked) << "the case no longer has such a way";

  const Network network(instance.nodeCount, instance.capacity);
  const RoutingResult judged =
      judgeWays(inputs, OptimizerSettings{}, network, optimizer.ways(), diagnostics);
  const OptimizedCase copied = optimizeCase(inputs, OptimizerSettings{}, diagnostics);
  ASSERT_EQ(unlinkedLoad(copied), std::nullopt);
  const PredictedCase predicted = predictCase(copied, 0);
  EXPECT_EQ(judged.goalFunction, optimizer.goalFunction());
  EXPECT_TRUE(judged.note.empty()) << judged.note;
  ASSERT_TRUE(std::isfinite(judged.lostShare) && std::isfinite(judged.meanDelay));
  EXPECT_GT(judged.meanDelay, 0);
  EXPECT_DOUBLE_EQ(judged.lostShare, predicted.lostShare);
  EXPECT_DOUBLE_EQ(judged.meanDelay, 1000 * predicted.queueDelay);
  double largest = 0;
  for (const PredictedLink& link : predicted.links) largest = std::max(largest, link.utilisation);
  EXPECT_EQ(judged.maxUtilisation, largest);
}

TEST(RelaxationTimeTest, GrowsWithTheSquareOfTheBufferAtSaturation) {
  const double mu = 1000;
  EXPECT_NEAR(relaxationTime(mu, mu, 999) * std::numbers::pi * std::numbers::pi * mu / 1e6, 1,
              1e-3);
  // Far from saturation a large buffer does not matter: 1 / (sqrt(mu) - sqrt(lambda))^2.
  EXPECT_NEAR(relaxationTime(0.25 * mu, mu, 1000), 1 / (0.25 * mu), 1e-6);
}

TEST(EstimateTest, GivesTheStudentInterval) {
  const Estimate three = estimate({1, 2, 3});
  EXPECT_DOUBLE_EQ(three.mean, 2);
  EXPECT_NEAR(three.halfWidth, 4.3027 / std::sqrt(3.0), 1e-9);
  EXPECT_TRUE(std::isinf(estimate({5}).halfWidth));
  EXPECT_NEAR(studentQuantile975(40), 2.0211, 1e-4);
  EXPECT_NEAR(studentQuantile975(100000), 1.96, 1e-4);
}

TEST(EstimateTest, ALossNeverSeenIsBoundedByTheBurstsOfItsNearMisses) {
  ReplicationCounts quiet;
  quiet.generated = 5000;
  quiet.delivered = 5000;
  quiet.delaySum = 5;
  quiet.countedSeconds = 1;
  quiet.links = {{5000, 0, 5000, 5, 0}};
  quiet.wayPackets = {{5000}};
  ReplicationCounts bursty = quiet;
  bursty.links[0].nearMisses = 10;  // near misses 0 and 10: dispersion index 10
  const SimulatedCase simulated = summarizeReplications({quiet, bursty}, {10000});
  EXPECT_FALSE(simulated.loss.observed());
  EXPECT_FALSE(simulated.precise);
  EXPECT_EQ(simulated.loss.share.mean, 0);
  EXPECT_DOUBLE_EQ(simulated.loss.dispersion, 10);
  // Rule of three on the bursts, each (1 + 10) / 2 drops long.
  EXPECT_NEAR(simulated.loss.bound, 2.9957 * 5.5 / 10000, 1e-7);
  EXPECT_DOUBLE_EQ(simulated.loss.share.halfWidth, simulated.loss.bound);
  EXPECT_DOUBLE_EQ(simulated.links[0].loss.bound, simulated.loss.bound);
  // Without near misses either, the drops count as independent.
  EXPECT_NEAR(summarizeReplications({quiet, quiet}, {10000}).loss.bound, 2.9957 / 10000, 1e-8);
  EXPECT_DOUBLE_EQ(simulated.links[0].utilisation.mean, 0.5);
  EXPECT_TRUE(simulated.links[0].warmedUp);
  EXPECT_DOUBLE_EQ(simulated.delay.mean, 1e-3);

  const SimulatedCase copied = *unflattenSimulatedCase(flattenSimulatedCase(simulated));
  EXPECT_EQ(flattenSimulatedCase(copied), flattenSimulatedCase(simulated));
  std::vector<double> cut = flattenSimulatedCase(simulated);
  cut.pop_back();
  EXPECT_FALSE(unflattenSimulatedCase(cut));
}

TEST(ValidatorOptionsTest, ReadsEveryOption) {
  const ValidatorOptions options = *parseValidatorOptions(
      {"--sample", "12", "--shard", "1", "3", "--packets", "5000", "--replications", "4",
       "--seed", "9", "--fresh-lengths", "--propagation-delay", "1e-3", "--threads", "0",
       "--output", "out", "--loss-precision", "0.2", "--delay-precision", "0.05", "--routing",
       "min_delay"});
  EXPECT_EQ(options.choice.kind, CaseChoice::Kind::sample);
  EXPECT_EQ(options.choice.value, 12u);
  EXPECT_EQ(options.choice.shard, (ShardSelection{1, 3}));
  EXPECT_EQ(options.replication.firstPackets, 5000u);
  EXPECT_EQ(options.replication.replications, 4u);
  EXPECT_EQ(options.replication.seed, 9u);
  EXPECT_TRUE(options.replication.freshLengths);
  EXPECT_DOUBLE_EQ(options.replication.propagationDelay, 1e-3);
  EXPECT_DOUBLE_EQ(options.replication.lossPrecision, 0.2);
  EXPECT_DOUBLE_EQ(options.replication.delayPrecision, 0.05);
  EXPECT_EQ(options.threads, 0u);
  EXPECT_EQ(options.output, "out");
  EXPECT_EQ(options.routing, RoutingName::minDelay);
  EXPECT_FALSE(parseValidatorOptions({})->routing);
  // A first round beyond the default budget is a budget of its own.
  EXPECT_EQ(parseValidatorOptions({"--packets", "5000000"})->replication.maxPackets, 5000000u);
}

TEST(ValidatorOptionsTest, TheFirstOfHelpAndVersionAnswers) {
  const ValidatorOptions version = *parseValidatorOptions({"--case", "3", "-V", "--help"});
  EXPECT_TRUE(version.version);
  EXPECT_FALSE(version.help);
  const ValidatorOptions help = *parseValidatorOptions({"-h", "--version"});
  EXPECT_TRUE(help.help);
  EXPECT_FALSE(help.version);
  EXPECT_FALSE(parseValidatorOptions({"--case", "3"})->version);
}

TEST(ValidatorOptionsTest, RefusesWhatCannotRun) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--case", "1", "--sample", "3"}, "--case and --sample exclude each other"},
      {{"--case", "-1"}, "--case: \"-1\" is not a whole number of 0 or more"},
      {{"--sample", "0"}, "--sample: \"0\" is not a whole number of 1 or more"},
      {{"--replications", "1"}, "--replications: \"1\" is not a whole number of 2 or more"},
      {{"--replications", "1048577"},
       "--replications: \"1048577\" is more than 1048576, the most a case's run numbers allow"},
      {{"--seed", "0"}, "--seed: \"0\" is not a whole number of 1 or more"},
      {{"--packets", "1e5"}, "--packets: \"1e5\" is not a whole number of 1 or more"},
      {{"--shard", "2", "2"}, "--shard 2 2: the index must lie below the count"},
      {{"--shard", "1"}, "--shard: a value is missing"},
      {{"--propagation-delay", "-1"}, "--propagation-delay: \"-1\" is not a number of 0 or more"},
      {{"--loss-precision", "0"}, "--loss-precision: \"0\" is not a number above 0"},
      {{"--delay-precision", "x"}, "--delay-precision: \"x\" is not a number of 0 or more"},
      {{"--lengths"}, "--lengths: unknown option; see --help"},
      // The option parser's own forms are held to ours: no value for a flag, no third shard
      // number, each refused in our words.
      {{"--fresh-lengths=1"}, "--fresh-lengths=1: unknown option; see --help"},
      {{"--shard", "0", "2", "3"}, "3: unknown option; see --help"},
      {{"--case", "2", "--case", "3"}, "--case and --sample exclude each other"},
      {{"--version=2"}, "--version=2: unknown option; see --help"},
      // One routing by its name; the sweep's lists and "none" are no routing here.
      {{"--routing", "fastest"},
       "--routing: \"fastest\" is no routing; the names are hops, ecmp, min_delay, max_flow"},
      {{"--routing", "hops,ecmp"},
       "--routing: \"hops,ecmp\" is no routing; the names are hops, ecmp, min_delay, max_flow"},
      {{"--routing"}, "--routing: a value is missing"},
  };
  for (const auto& [arguments, message] : refused) {
    const Checked<ValidatorOptions> parsed = parseValidatorOptions(arguments);
    ASSERT_FALSE(parsed) << message << ": accepted";
    EXPECT_EQ(parsed.refusal().kind, Failure::refused);
    EXPECT_EQ(parsed.refusal().reasons, std::vector<std::string>{message});
  }
}

}  // namespace
