/*
 * Runs walkSweep over small configurations with a visitor that copies each case it is handed, then
 * compares the copies with expected values. Where random draws matter, a test seeds std::srand
 * with the sweep's seed and repeats the generator calls in the order the sweep must make them, so
 * a draw that is added, dropped or moved shows up as different goals or capacities. Some tests
 * also compare the next std::rand value after the sweep with the one after the replay. That
 * generator is global state, so the sweep's next value has to be taken before reseeding.
 */
#include "sweep/sweep_walker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "sweep/sweep_network.h"
#include "instance/file_network.h"
#include "instance/topology.h"
#include "tests/support/sweep_fixtures.h"

namespace {

// What is kept of a case after caseReady returns. The cells are row-major copies, with the pair
// (i, j) at i * n + j, so they can be compared after the sweep is over.
struct RecordedCase {
  SweepPoint point;
  std::vector<Goal> goals;
  std::shared_ptr<std::uint32_t*> bufferSizes;  // kept alive, so identity tells matrices apart
  std::vector<std::uint32_t> bufferCells;
  std::vector<double> capacityCells;
};

struct SkippedNetwork {
  std::uint32_t nodeCount;
  double density;
};

// Records what the sweep reports and can end it early. The tests read the public vectors once
// walkSweep has returned.
class Recorder final : public SweepVisitor {
 public:
  // With 3 the sweep is told to stop at its third case. The default -1 counts down away from zero,
  // so the sweep runs to its end.
  explicit Recorder(long casesBeforeStop = -1) : casesBeforeStop_(casesBeforeStop) {}

  void networkSkipped(std::uint32_t nodeCount, double density) override {
    skipped.push_back({nodeCount, density});
    densities.push_back(density);
  }

  bool caseReady(CaseWork work) override {
    const std::uint32_t n = work.record.point.nodeCount;
    // Widened before multiplying, so the product is not computed in 32 bits. The copies below rely
    // on the rows lying one after another behind row 0.
    const std::size_t cells = static_cast<std::size_t>(n) * n;
    cases.push_back({work.record.point, work.goals, work.bufferSizes,
                     {work.bufferSizes.get()[0], work.bufferSizes.get()[0] + cells},
                     {work.capacity.get()[0], work.capacity.get()[0] + cells}});
    // All cases of one density pass carry the same value, so only a change adds an entry. With
    // several node counts and a single density, the later passes would go unnoticed.
    if (densities.empty() || densities.back() != work.record.point.density) {
      densities.push_back(work.record.point.density);
    }
    // The case is already recorded when the count reaches zero, so a limit of 3 leaves three
    // cases, not two.
    return --casesBeforeStop_ != 0;
  }

  std::vector<RecordedCase> cases;
  std::vector<SkippedNetwork> skipped;
  std::vector<double> densities;  // one per (N, d) pass of a single N

 private:
  long casesBeforeStop_;
};

// The stream's default six significant digits hide the accumulated rounding: 0.30000000000000004
// prints as 0.3, and a value just below 1 prints as 1.
std::string printed(const std::vector<double>& values) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  for (double value : values) out << value << ' ';
  return out.str();
}

TEST(WalkSweep, DensitySumsAccumulateRounding) {
  ExperimentConfig config = singlePassConfig();
  config.Dense = {0.1, 1.0, 0.1};
  Recorder recorder;
  walkSweep(config, 42, recorder);

  // A fatal check, because the lines below index up to the tenth entry.
  ASSERT_EQ(recorder.densities.size(), 10u);
  EXPECT_EQ(recorder.densities[2], 0.30000000000000004);  // 0.1 + 0.1 + 0.1, not 0.3
  EXPECT_LT(recorder.densities[9], 1.0);                  // just below 1, so it still passes
  EXPECT_EQ(printed(recorder.densities), "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1 ");
}

TEST(WalkSweep, GoalSizeSumsAccumulateRounding) {
  ExperimentConfig config = singlePassConfig();
  config.Goals_size = {0.1, 0.3, 0.1};
  Recorder recorder;
  walkSweep(config, 42, recorder);

  // The third sum, 0.30000000000000004, lies above 0.3 and ends the loop.
  std::vector<double> sizes;
  for (const RecordedCase& recorded : recorder.cases) sizes.push_back(recorded.point.goalSize);
  EXPECT_EQ(sizes, (std::vector<double>{0.1, 0.2}));
}

TEST(WalkSweep, BufferSizesMultiplyByTheStep) {
  ExperimentConfig config = singlePassConfig();
  // The third number is a factor here, not an increment: 5, 15, 45 and 135 pass, and the next
  // product, 405, lies above 400.
  config.Buffer = {5, 400, 3};
  Recorder recorder;
  walkSweep(config, 42, recorder);

  std::vector<std::uint32_t> buffers;
  for (const RecordedCase& recorded : recorder.cases) buffers.push_back(recorded.point.bufferSize);
  EXPECT_EQ(buffers, (std::vector<std::uint32_t>{5, 15, 45, 135}));
}

TEST(WalkSweep, VisitorStopsTheSweep) {
  ExperimentConfig config = singlePassConfig();
  // Ten sizes would give ten cases, so the three that are recorded show that the visitor ended the
  // sweep.
  config.Goals_size = {1, 10, 1};
  Recorder recorder(3);
  EXPECT_FALSE(walkSweep(config, 42, recorder));
  EXPECT_EQ(recorder.cases.size(), 3u);
}

// The order of the draws and which level makes which input decide every result: a network per
// (N, d) pass, a goal set per G pass, the buffer sizes per B pass and the scaled capacities and
// goal sizes per case.
TEST(WalkSweep, BuildsEachLevelsInputsInDrawOrder) {
  ExperimentConfig config;
  config.Nodes = {4, 5, 1};
  config.Dense = {0.5, 1.0, 0.5};
  config.Goals_num = {2, 3, 1};
  config.Buffer = {2, 4, 2};
  config.Goals_size = {1, 2, 1};
  config.Capacity = {10, 20};
  Recorder recorder;
  ASSERT_TRUE(walkSweep(config, 7, recorder));
  ASSERT_TRUE(recorder.skipped.empty());
  // Each of the five ranges has two values. The check is fatal because the loops below advance
  // through the cases without testing for the end.
  ASSERT_EQ(recorder.cases.size(), 2u * 2 * 2 * 2 * 2);

  const CapacityScaling scaling = deriveCapacityScaling(config);
  // Replays the sweep's draws with the same seed: one network per density and one goal set per G,
  // with no draw in the B and S loops. Moving either generator call to another level would shift
  // every later draw.
  std::srand(7);
  std::size_t next = 0;
  for (std::uint32_t n : {4u, 5u}) {
    for (double d : {0.5, 1.0}) {
      const OwnedDoubleMatrix network(generateTopology(n, d, 10, 20));
      for (std::uint32_t g : {2u, 3u}) {
        const std::unique_ptr<Goal[]> goals(generateGoals(n, g, network.get()));
        for (std::uint32_t b : {2u, 4u}) {
          // Looks at the coming case without advancing. Both S cases of this B pass must hold this
          // very matrix, which the check below tests by comparing pointers, not contents.
          const auto bufferSizesOfThisPass = recorder.cases[next].bufferSizes;
          for (double s : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << "N " << n << " d " << d << " G " << g << " B " << b
                                            << " S " << s);
            const RecordedCase& recorded = recorder.cases[next++];
            EXPECT_EQ(recorded.bufferSizes, bufferSizesOfThisPass);
            ASSERT_EQ(recorded.goals.size(), g);
            for (std::uint32_t k = 0; k < g; ++k) {
              EXPECT_EQ(recorded.goals[k].source, goals[k].source);
              EXPECT_EQ(recorded.goals[k].target, goals[k].target);
              EXPECT_EQ(recorded.goals[k].trafficClass, 0);
              // The draw decides the end points, while the size is the S of the pass.
              EXPECT_EQ(recorded.goals[k].size, s);
            }
            // Scaled from the drawn network again for each case, so a sweep that scaled its own
            // previous result would fail at the second size.
            const OwnedDoubleMatrix scaled(
                scaleCapacities(n, network.get(), capacityScale(scaling, g, s)));
            for (std::uint32_t i = 0; i < n; ++i) {
              for (std::uint32_t j = 0; j < n; ++j) {
                // The diagonal and pairs without capacity are no links and must get a buffer of 0,
                // whatever B is.
                const bool link = i != j && network.get()[i][j] > 0;
                EXPECT_EQ(recorded.bufferCells[i * n + j], link ? b : 0u);
                EXPECT_EQ(recorded.capacityCells[i * n + j], scaled.get()[i][j]);
              }
            }
          }
        }
      }
    }
  }
}

TEST(WalkSweep, NetworksWithoutLinksAreSkippedAfterTheirDraws) {
  ExperimentConfig config = singlePassConfig();
  config.Nodes = {0, 3, 1};
  config.Dense = {0, 0, 1};  // no links, yet every pair draws its link test
  Recorder recorder;
  ASSERT_TRUE(walkSweep(config, 42, recorder));
  // Taken before the reseeding below, while the generator is still where the sweep left it.
  const int nextDraw = std::rand();

  EXPECT_TRUE(recorder.cases.empty());
  ASSERT_EQ(recorder.skipped.size(), 4u);
  // Node counts 0 to 3 are reported in order, including 0 and 1, for which no pair of nodes
  // exists.
  for (std::uint32_t n = 0; n < 4; ++n) EXPECT_EQ(recorder.skipped[n].nodeCount, n);

  std::srand(42);
  // The matrices are needed only for the draws made in building them, so each is released at once.
  for (std::uint32_t n = 0; n < 4; ++n) releaseMatrix(generateTopology(n, 0, 10, 100));
  EXPECT_EQ(nextDraw, std::rand());
}

TEST(WalkSweep, GoalCountsWithoutPassStillDrawTheNetworks) {
  ExperimentConfig config = singlePassConfig();
  config.Nodes = {3, 4, 1};
  // The start lies above the end, so there is no G pass: no case is made, yet the networks count
  // as drawn, not skipped.
  config.Goals_num = {5, 4, 1};
  Recorder recorder;
  ASSERT_TRUE(walkSweep(config, 42, recorder));
  const int nextDraw = std::rand();
  EXPECT_TRUE(recorder.cases.empty());
  EXPECT_TRUE(recorder.skipped.empty());

  std::srand(42);
  releaseMatrix(generateTopology(3, 1, 10, 100));
  releaseMatrix(generateTopology(4, 1, 10, 100));
  EXPECT_EQ(nextDraw, std::rand());
}

// Seven directed links, three of them without capacity. Node 3 has a link to node 0 but none comes
// back, so the network is not symmetric.
SweepNetwork fourNodeNetwork() {
  SweepNetwork network;
  network.name = "net.txt";
  network.topology.nodeNames = {"a", "b", "c", "d"};
  network.topology.links = {{0, 1, 50.0}, {1, 0, 50.0}, {1, 2, std::nullopt},
                            {2, 1, std::nullopt}, {2, 3, 20.0}, {3, 2, 20.0},
                            {3, 0, std::nullopt}};
  return network;
}

// The file's network takes the place of the drawn one: the Nodes and Dense ranges play no part,
// only the missing capacities are drawn, and goals are drawn on it as on a random network.
TEST(WalkSweep, TopologyFileNetworkReplacesTheDrawnOne) {
  const SweepNetwork network = fourNodeNetwork();
  ExperimentConfig config;
  config.Topology = "net.txt";
  config.Nodes = {99, 200, 7};
  config.Goals_num = {2, 3, 1};
  config.Buffer = {5, 5, 2};
  config.Goals_size = {1, 2, 1};
  config.Capacity = {10, 20};
  // The walk and the scaling both take this adapted configuration, not the one written above with
  // its unrelated Nodes range.
  const ExperimentConfig swept = sweptConfig(config, network);
  Recorder recorder;
  ASSERT_TRUE(walkSweep(swept, 9, recorder));
  const int nextDraw = std::rand();
  ASSERT_EQ(recorder.cases.size(), 4u);

  const CapacityScaling scaling = deriveCapacityScaling(swept);
  std::srand(9);
  const OwnedDoubleMatrix capacities(fileNetworkCapacities(network.topology, 10, 20));
  // A capacity from the file is kept although 50 lies outside the range 10 to 20; the missing one
  // from 3 to 0 is drawn within it.
  EXPECT_EQ(capacities.get()[0][1], 50.0);
  EXPECT_GE(capacities.get()[3][0], 10.0);
  EXPECT_LT(capacities.get()[3][0], 20.0);
  std::size_t next = 0;
  for (std::uint32_t g : {2u, 3u}) {
    const std::unique_ptr<Goal[]> goals(generateGoals(4, g, capacities.get()));
    for (double s : {1.0, 2.0}) {
      SCOPED_TRACE(testing::Message() << "G " << g << " S " << s);
      const RecordedCase& recorded = recorder.cases[next++];
      EXPECT_EQ(recorded.point.nodeCount, 4u);
      // Seven links out of the 4 * 3 = 12 ordered pairs of different nodes.
      EXPECT_EQ(recorded.point.density, 7.0 / 12.0);
      ASSERT_EQ(recorded.goals.size(), g);
      for (std::uint32_t k = 0; k < g; ++k) {
        EXPECT_EQ(recorded.goals[k].source, goals[k].source);
        EXPECT_EQ(recorded.goals[k].target, goals[k].target);
        EXPECT_EQ(recorded.goals[k].size, s);
      }
      const OwnedDoubleMatrix scaled(
          scaleCapacities(4, capacities.get(), capacityScale(scaling, g, s)));
      EXPECT_EQ(recorded.capacityCells,
                std::vector<double>(scaled.get()[0], scaled.get()[0] + 16));
      EXPECT_EQ(recorded.bufferCells[0 * 4 + 1], 5u);
      EXPECT_EQ(recorded.bufferCells[0 * 4 + 2], 0u);
    }
  }
  // Equal next values show that the sweep left the generator where the replay did.
  EXPECT_EQ(nextDraw, std::rand());
}

// Under Demands 1 the goals are the file's demands, scaled to add up to G * S with G the number
// of demands, and nothing is drawn when the file gives every capacity.
TEST(WalkSweep, TopologyDemandsAreTheGoals) {
  SweepNetwork network = fourNodeNetwork();
  network.topology.links = {{0, 1, 50.0}, {1, 2, 40.0}, {2, 3, 20.0}, {3, 1, 30.0}};
  network.topology.demands = {{0, 2, 4.0}, {3, 1, 12.0}};
  ExperimentConfig config;
  config.Topology = "net.txt";
  config.Demands = true;
  config.Goals_num = {10, 50, 10};
  config.Buffer = {5, 5, 2};
  config.Goals_size = {5, 10, 5};
  const ExperimentConfig swept = sweptConfig(config, network);
  // The file's two demands replace the configured 10 to 50 goals, leaving a single pass with G =
  // 2.
  EXPECT_EQ(swept.Goals_num, (SweepRange<std::uint32_t>{2, 2, 1}));
  Recorder recorder;
  ASSERT_TRUE(walkSweep(swept, 3, recorder));
  // The next value after the sweep must be the first one that seed 3 gives.
  const int nextDraw = std::rand();
  std::srand(3);
  EXPECT_EQ(nextDraw, std::rand());

  ASSERT_EQ(recorder.cases.size(), 2u);
  // The demands 4 and 12 add up to 16. For S = 5 the total is 2 * 5 = 10, so they become 4 * 10 /
  // 16 = 2.5 and 12 * 10 / 16 = 7.5; S = 10 doubles both.
  const double sizes[2][2] = {{2.5, 7.5}, {5.0, 15.0}};
  // 1 + Cap_increase * S / Goals_size.end: 3 and 5.
  const double scales[2] = {3.0, 5.0};
  for (std::size_t c = 0; c < 2; ++c) {
    const RecordedCase& recorded = recorder.cases[c];
    EXPECT_EQ(recorded.point.goalCount, 2u);
    ASSERT_EQ(recorded.goals.size(), 2u);
    EXPECT_EQ(recorded.goals[0].source, 0);
    EXPECT_EQ(recorded.goals[0].target, 2);
    EXPECT_EQ(recorded.goals[1].source, 3);
    EXPECT_EQ(recorded.goals[1].target, 1);
    EXPECT_EQ(recorded.goals[0].size, sizes[c][0]);
    EXPECT_EQ(recorded.goals[1].size, sizes[c][1]);
    EXPECT_EQ(recorded.capacityCells[0 * 4 + 1], 50.0 * scales[c]);
  }
}

// With the default configuration the expected values follow 1 + 4 * G * S / 5000: 10 * 5 = 50
// gives 1.04, 100 * 50 = 5000 gives 5, and 50 * 10 = 500 gives 1.4.
TEST(CapacityScale, GrowsWithTheOfferedTraffic) {
  const CapacityScaling scaling = deriveCapacityScaling(ExperimentConfig{});
  EXPECT_DOUBLE_EQ(capacityScale(scaling, 10, 5.0), 1.04);
  EXPECT_DOUBLE_EQ(capacityScale(scaling, 100, 50.0), 5.0);
  EXPECT_DOUBLE_EQ(capacityScale(scaling, 50, 10.0), 1.4);
}

}  // namespace
