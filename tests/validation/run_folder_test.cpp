// A finished run's folder read back: rows that belong to another configuration are refused, the
// chosen cases are the ones asked for, and each optimized case equals its row, with the per-way
// loads that the adapter reproduces adding up to the optimizer's link loads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "results/results_file.h"
#include "routings/routings.h"
#include "sweep/sweep_walker.h"
#include "tests/optimizer/test_instance.h"
#include "tests/support/program_output.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/store_query.h"
#include "validation/case_simulation.h"
#include "validation/prediction.h"
#include "validation/run_folder.h"
#include "validation/validator.h"

namespace {

namespace fs = std::filesystem;

// 32 cases of 6 and 10 nodes, buffers of 5 and 50 packets.
const char* const smallGrid =
    "Nodes 6 10 4\nDense 0.5 0.9 0.4\nGoals_num 3 6 3\nBuffer 5 50 10\nGoals_size 5 15 10\n"
    "New_rand 0\n";

// One run of netsweep in a folder of its own, shared by the tests.
class RunFolderTest : public testing::Test {
 protected:
  // Runs the sweep program once for the whole suite, because each test needs a finished 32-case
  // run and none changes it. Tests that need altered files write them into folder_ instead.
  static void SetUpTestSuite() {
    run_ = new ScratchDirectory("run_folder_test");
    run_->write("config.txt", smallGrid);
    // The program works on the folder it is started in, hence the cd. Standard input comes from
    // /dev/null so that it cannot wait for a key, and its output is discarded to keep the test log
    // readable. The single quotes keep paths with spaces whole.
    const std::string command = "cd '" + run_->path().string() + "' && '" NETSWEEP_PROGRAM
                                "' </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // The folder lives behind a static pointer, which no destructor cleans up, so it is deleted here
  // after the last test of the suite. Resetting the pointer leaves no dangling value.
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }

  // A copy of the run's folder with `change` applied to its files.
  void copyRun(const std::string& config, const std::string& results) {
    // Only these two files are written. The store test_db.sqlite stays behind, and the refusal of
    // New_rand 1 depends on its absence.
    folder_.write("config.txt", config);
    folder_.write("test_db.txt", results);
  }
  static std::string runConfig() { return run_->read("config.txt"); }
  static std::string runResults() { return run_->read("test_db.txt"); }

  // Gives the refusal's message, or an empty string when the folder is accepted, so an accepted
  // mutation shows up as a mismatch with the expected text. An exception of another type passes
  // through and fails the test.
  std::string refusal() {
    try {
      readRunFolder(folder_.path(), warnings_);
    } catch (const RunFolderRefusal& refused) {
      return refused.what();
    }
    return "";
  }

  // Shared by all tests of the suite and only read by them. The two members below are fresh for
  // each test, so files and warnings of one test do not reach another.
  static ScratchDirectory* run_;
  ScratchDirectory folder_{"run_folder_copy"};
  std::ostringstream warnings_;
};

ScratchDirectory* RunFolderTest::run_ = nullptr;

// Returns the text unchanged when the pattern does not occur. A mutation whose pattern no longer
// fits the grid therefore leaves the run valid, and the test fails because nothing is refused.
std::string replaceFirst(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(RunFolderTest, ReadsTheRowsOfItsOwnSweep) {
  const RunFolder folder = readRunFolder(run_->path(), warnings_);
  EXPECT_EQ(folder.points.size(), 32u);
  EXPECT_EQ(folder.rows.size(), 32u);
  // Positions count from 0, so the last of 32 rows belongs to case 31. Without a shard, row index
  // and position coincide.
  EXPECT_EQ(folder.rowPositions.back(), 31u);
  EXPECT_EQ(warnings_.str(), "");
}

TEST_F(RunFolderTest, RefusesRowsThatDoNotMatchTheConfiguration) {
  const std::vector<std::string> lines = splitLines(runResults());
  std::string withoutLast;
  // Stops one line early, which leaves the header and 31 of the 32 rows, each with its line end,
  // so the row count is the only thing wrong.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) withoutLast += lines[i] + "\n";
  // The messages name the files by full path, so the expected texts are built from the copy's
  // folder and not from the original run's.
  const std::string file = (folder_.path() / "test_db.txt").string();
  const std::string config = (folder_.path() / "config.txt").string();
  struct Mutation {
    std::string config;
    std::string results;
    std::string message;
  };
  const std::vector<Mutation> mutations = {
      {replaceFirst(runConfig(), "Buffer 5 50 10", "Buffer 5 50 9"), runResults(),
       file + ": line 4 is the case \"6;0.5;50;3;5\", but the sweep's case 2 is \"6;0.5;45;3;5\""
              ": the rows belong to another configuration"},
      {runConfig(), withoutLast,
       file + ": 31 rows, but the configuration's sweep has 32 cases: the run is not finished"},
      {runConfig(), runResults() + lines.back() + "\n",
       file + ": 33 rows, but the configuration's sweep has 32 cases: the rows belong to "
              "another configuration"},
      {replaceFirst(runConfig(), "New_rand 0", "New_rand 1"), runResults(),
       config + ": New_rand 1 seeded the run's draws from the clock, and " +
           (folder_.path() / "test_db.sqlite").string() + ", which records that seed, is not "
           "there, so the run's cases cannot be drawn again; validate a run with New_rand 0, or "
           "put \"Seed S\" and \"New_rand 0\" into config.txt with the seed S that the run "
           "printed"},
      {runConfig(), runResults().substr(0, runResults().size() - 3),
       file + ": line 33 has no line end or not 9 fields, as an interrupted run leaves it; "
              "finish the run first (Resume 1)"},
      {runConfig(), "Nodes;Dense\n",
       file + ": the first line \"Nodes;Dense\" is not the results header \"" +
           "Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;Overall_num_ways;Time"
           "\""},
  };
  // Each round overwrites both files of the same folder, so no mutation inherits anything from the
  // one before.
  for (const Mutation& mutation : mutations) {
    copyRun(mutation.config, mutation.results);
    EXPECT_EQ(refusal(), mutation.message);
  }
}

// The cases are drawn again from the run's own seed: the configuration's Seed, or the one that a
// New_rand 1 run took from the clock and recorded in its store.
TEST(RunFolderSeedTest, DrawsTheCasesAgainFromTheRunsSeed) {
  // Both runs keep the store that the program wrote beside the configuration. The second one needs
  // it, since its seed appears nowhere in config.txt.
  for (const char* seeding : {"New_rand 0\nSeed 7\n", "New_rand 1\n"}) {
    ScratchDirectory run("run_folder_seed");
    run.write("config.txt", replaceFirst(smallGrid, "New_rand 0\n", seeding));
    const std::string command = "cd '" + run.path().string() + "' && '" NETSWEEP_PROGRAM
                                "' </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << seeding;
    std::ostringstream warnings;
    const RunFolder folder = readRunFolder(run.path(), warnings);
    EXPECT_EQ(folder.rows.size(), 32u) << seeding;
    // This is the real check of the seed. The chosen cases are optimized again and compared with
    // their rows, so cases drawn from another seed would give other results and be refused. The
    // positions are the first, the last and one between.
    EXPECT_NO_THROW(optimizeChosenCases(folder, {0, 17, 31})) << seeding;
  }
}

TEST_F(RunFolderTest, RefusesACaseWhoseResultsDifferFromItsRow) {
  std::vector<std::string> lines = splitLines(runResults());
  // Line 4 is case 2; its way count is the field before the time.
  std::string& row = lines[3];
  // Finds the field from the right: the last semicolon starts the time, and the one before it
  // starts the way count. A row ending in ";12;0.004" gives "12", which is then replaced by "13".
  // The result is still a well-formed row of the right case.
  const std::size_t timeStart = row.rfind(';');
  const std::size_t waysStart = row.rfind(';', timeStart - 1) + 1;
  const std::string ways = row.substr(waysStart, timeStart - waysStart);
  row.replace(waysStart, timeStart - waysStart, std::to_string(std::stoi(ways) + 1));
  std::string results;
  for (const std::string& line : lines) results += line + "\n";
  copyRun(runConfig(), results);

  // Reading the folder succeeds, because it does not compute results. The altered count comes to
  // light only when case 2 itself is optimized again, so choosing cases 0 and 1 passes and
  // choosing 0 and 2 does not.
  const RunFolder folder = readRunFolder(folder_.path(), warnings_);
  EXPECT_NO_THROW(optimizeChosenCases(folder, {0, 1}));
  try {
    optimizeChosenCases(folder, {0, 2});
    ADD_FAILURE() << "case 2 was accepted";
  } catch (const RunFolderRefusal& refused) {
    const std::string message = refused.what();
    EXPECT_NE(message.find(": line 4 has the results \""), std::string::npos) << message;
    EXPECT_NE(message.find("\": the rows belong to another configuration or program"),
              std::string::npos)
        << message;
  }
}

TEST_F(RunFolderTest, OptimizedCasesEqualTheirRowsAndCarryTheLoadingsTraffic) {
  const RunFolder folder = readRunFolder(run_->path(), warnings_);
  std::vector<std::uint64_t> every;
  for (std::uint64_t position = 0; position < 32; ++position) every.push_back(position);
  const std::vector<ValidationCase> cases = optimizeChosenCases(folder, every);
  ASSERT_EQ(cases.size(), 32u);
  std::size_t routedWithLoss = 0;
  for (const ValidationCase& validated : cases) {
    const OptimizedCase& optimized = validated.optimized;
    // Compares the fields that identify a case, so that a case is not matched with the row of a
    // neighbour.
    EXPECT_EQ(caseFields(validated.point), caseFieldsOf(folder.rows[validated.position]));
    // A case without a routing has no loading whose sums could be compared.
    if (!optimized.routed) continue;
    // The per-way hop loads make up each link's load, as the loading added them.
    std::vector<double> loads(optimized.links.size(), 0.0);
    for (const OptimizedGoal& goal : optimized.goals) {
      for (const OptimizedWay& way : goal.ways) {
        // Stops the test on a mismatch, since the loop below uses one index for both vectors.
        ASSERT_EQ(way.links.size(), way.hopLoads.size());
        EXPECT_EQ(optimized.links[way.links.front()].from, goal.source);
        EXPECT_EQ(optimized.links[way.links.back()].to, goal.target);
        for (std::size_t k = 0; k < way.links.size(); ++k) loads[way.links[k]] += way.hopLoads[k];
        // The first hop carries at least the planned rate, because traffic lost further along has
        // to be sent on top of it.
        EXPECT_GE(way.hopLoads.front(), way.planned);
      }
    }
    for (std::size_t l = 0; l < loads.size(); ++l) {
      // The tolerance is relative and allows for rounding alone. For a link with load 0 it is 0
      // too, so a link the optimizer left unused must get exactly nothing from the ways.
      EXPECT_NEAR(loads[l], optimized.links[l].load, 1e-12 * optimized.links[l].load)
          << "case " << validated.position << " link " << optimized.links[l].from << "->"
          << optimized.links[l].to;
      if (optimized.links[l].loss > 1e-6 && optimized.links[l].load > 0) ++routedWithLoss;
    }
  }
  // Without losses the hop loads would equal the planned rates, and the sums above would hold even
  // if compensation were ignored.
  EXPECT_GT(routedWithLoss, 0u) << "no case compensates for losses: the fixture shows nothing";
}

// What routeAndJudge reports for every case of the folder's sweep, in sweep order: the figures
// the sweep's routings give the baseline.
std::vector<RoutingResult> judgedCases(const RunFolder& folder, RoutingName routing) {
  // The sweep walker hands each case to this visitor, which routes and judges it on the spot and
  // appends the result. The order of the calls makes the index in results the case's sweep
  // position, on which the callers rely.
  class Judging final : public SweepVisitor {
   public:
    explicit Judging(RoutingName routing) : routing_(routing) {}
    void networkSkipped(std::uint32_t, double) override {}
    bool caseReady(CaseWork work) override {
      // Diagnostics of the routing go into a stream that is thrown away with the case.
      std::ostringstream dropped;
      results.push_back(routeAndJudge(routing_, work.inputs(), work.settings, dropped));
      return true;
    }
    std::vector<RoutingResult> results;

   private:
    RoutingName routing_;
  };
  Judging judging(routing);
  walkSweep(folder.config, folder.config.Seed, judging);
  // results is a member, so a plain return would copy the vector. The move is sound because
  // judging ends here.
  return std::move(judging.results);
}

// A baseline's case is the judge's loading of its ways: the validator predicts the lost share
// and the delay that the judge reports, and the ways' hop loads make up its link loads.
void expectTheJudgesLoading(const OptimizedCase& routed, const RoutingResult& expected) {
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with its next
  // case.
  ASSERT_EQ(routed.routed, expected.routed);
  if (!routed.routed) return;
  EXPECT_EQ(routed.wayCount, expected.ways);
  // The propagation delay is 0 because the judge's delay covers queues and transmission only. The
  // prediction is in seconds and the judge's figure in milliseconds, hence the factor 1e3 below.
  const PredictedCase predicted = predictCase(routed, 0);
  EXPECT_EQ(predicted.lostShare, expected.lostShare);  // bit for bit
  EXPECT_NEAR(predicted.queueDelay * 1e3, expected.meanDelay, 1e-12 * expected.meanDelay);
  std::vector<double> loads(routed.links.size(), 0.0);
  for (const OptimizedGoal& goal : routed.goals) {
    for (const OptimizedWay& way : goal.ways) {
      for (std::size_t k = 0; k < way.links.size(); ++k) loads[way.links[k]] += way.hopLoads[k];
    }
  }
  for (std::size_t l = 0; l < loads.size(); ++l) {
    EXPECT_NEAR(loads[l], routed.links[l].load, 1e-12 * routed.links[l].load) << "link " << l;
  }
}

TEST_F(RunFolderTest, ABaselinesCaseIsTheJudgesLoading) {
  const RunFolder folder = readRunFolder(run_->path(), warnings_);
  std::vector<std::uint64_t> every(32);
  // Fills in 0 to 31. Every position is chosen, and each case then looks up its judged result by
  // its own position.
  std::iota(every.begin(), every.end(), 0);
  for (RoutingName routing : allRoutings()) {
    SCOPED_TRACE(routingLabel(routing));
    const std::vector<RoutingResult> judged = judgedCases(folder, routing);
    const std::vector<ValidationCase> cases = optimizeChosenCases(folder, every, routing);
    // Guards the lookups by position below, which would run past the end if the walk had produced
    // fewer results than there are cases.
    ASSERT_EQ(cases.size(), judged.size());
    std::size_t lossy = 0;
    for (const ValidationCase& validated : cases) {
      SCOPED_TRACE(validated.position);
      expectTheJudgesLoading(validated.optimized, judged[validated.position]);
      if (judged[validated.position].lostShare > 1e-6) ++lossy;
    }
    // Counted for each routing on its own, so one lossy routing cannot hide that another was
    // compared on cases without loss.
    EXPECT_GT(lossy, 0u) << "no case loses traffic: the fixture shows nothing";
  }
}

// Goals that do not all fit: max_flow routes half of each and min_delay 0.99 of that (node 0's
// out-links, 15 and 5, carry goal 0 -> 3 of size 40), and the links near utilisation 1 lose
// enough that the lost share shows which losses the prediction takes.
TEST(RoutedCaseTest, GoalsThatDoNotFitAreLoadedAtTheRoutedShare) {
  // A 4 by 4 matrix, row by row, from node to node: 0 to 1 has capacity 15, 0 to 2 has 5, and
  // nodes 1 and 2 each reach node 3 with 100. The narrow links both leave node 0, so they alone
  // set the share of goal 0 that fits, 20 of 40.
  const std::vector<double> capacities = {0, 15, 5, 0,  0, 0, 0, 100,
                                          0, 0,  0, 100, 0, 0, 0, 0};
  const TestInstance instance(4, capacities, 10, {Goal{0, 3, 0, 40}, Goal{1, 3, 0, 10}});
  const OptimizerInputs inputs{instance.nodeCount, instance.goalCount(), instance.capacity,
                               instance.bufferSize, instance.goals.data()};
  for (RoutingName routing : {RoutingName::maxFlow, RoutingName::minDelay}) {
    SCOPED_TRACE(routingLabel(routing));
    std::ostringstream diagnostics;
    const RoutingResult expected = routeAndJudge(routing, inputs, OptimizerSettings{}, diagnostics);
    // Makes sure the goals really exceed the capacity. With everything routed, loading the full
    // goals and loading the routed share would be the same, and the comparison would show nothing.
    ASSERT_LT(expected.routedShare, 1);
    const OptimizedCase routed = routedCase(routing, inputs, OptimizerSettings{}, diagnostics);
    expectTheJudgesLoading(routed, expected);
    EXPECT_GT(expected.lostShare, 0);
  }
}

TEST_F(RunFolderTest, AShardsFolderHoldsTheRowsOfItsOwnCases) {
  // Shard 1 of 3 keeps the positions that leave remainder 1 when divided by 3, which are 11 of the
  // 32. Row index and position now differ: row 0 is case 1 and the last row is case 31.
  folder_.write("config.txt", std::string(smallGrid) + "Shard 1 3\n");
  const std::string command = "cd '" + folder_.path().string() + "' && '" NETSWEEP_PROGRAM
                              "' </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const RunFolder folder = readRunFolder(folder_.path(), warnings_);
  EXPECT_EQ(folder.rowPositions,
            (std::vector<std::uint64_t>{1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31}));
  // Cases are named by their position in the whole sweep, not by their row in this shard. Position
  // 31 lies beyond the 11 rows and must still find the last one.
  const std::vector<ValidationCase> cases = optimizeChosenCases(folder, {4, 31});
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(caseFields(cases[1].point), caseFieldsOf(folder.rows.back()));
  try {
    // Case 2 exists in the sweep but belongs to another shard, so the refusal names the missing
    // row rather than a position out of range. The pair {0, 1} is the whole sweep as a single
    // shard.
    chooseCases(folder, {CaseChoice::Kind::one, 2, {0, 1}});
    ADD_FAILURE() << "case 2 was chosen";
  } catch (const RunFolderRefusal& refused) {
    EXPECT_EQ(std::string(refused.what()),
              "--case 2: the case has no row in " + (folder_.path() / "test_db.txt").string() +
                  ", which holds Shard 1 3");
  }
}

TEST_F(RunFolderTest, ChoosesTheCasesAskedFor) {
  const RunFolder folder = readRunFolder(run_->path(), warnings_);
  using Kind = CaseChoice::Kind;
  EXPECT_EQ(chooseCases(folder, {Kind::one, 7, {0, 1}}), std::vector<std::uint64_t>{7});
  EXPECT_EQ(chooseCases(folder, {Kind::every, 0, {0, 1}}).size(), 32u);
  // The same positions as in the shard's own folder, but here the validator selects them from a
  // complete run.
  EXPECT_EQ(chooseCases(folder, {Kind::every, 0, {1, 3}}),
            (std::vector<std::uint64_t>{1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31}));
  // A sample larger than the sweep takes each case once.
  EXPECT_EQ(chooseCases(folder, {Kind::sample, 100, {0, 1}}).size(), 32u);
  // Spread over the sweep, and over the inner levels too: not every sampled case has the same
  // buffer size and goal size.
  const std::vector<std::uint64_t> sample = chooseCases(folder, {Kind::sample, 4, {0, 1}});
  ASSERT_EQ(sample.size(), 4u);
  bool innerLevelsVary = false;
  for (std::uint64_t position : sample) {
    // Buffer and goal size have two values each and change fastest, so the remainder by 4 tells
    // which combination a case has. Four samples at an even step of 8 would all share one
    // remainder.
    innerLevelsVary = innerLevelsVary || position % 4 != sample.front() % 4;
  }
  EXPECT_TRUE(innerLevelsVary);
  EXPECT_TRUE(std::is_sorted(sample.begin(), sample.end()));
  // With positions 0 to 31, a distance of 16 or more puts the first sample in the lower half of
  // the sweep and the last in the upper half.
  EXPECT_GE(sample.back() - sample.front(), 16u);

  try {
    // Position 32 is the first one past the end.
    chooseCases(folder, {Kind::one, 32, {0, 1}});
    ADD_FAILURE() << "case 32 was chosen";
  } catch (const RunFolderRefusal& refused) {
    EXPECT_STREQ(refused.what(), "--case 32: the sweep has 32 cases, at positions 0 to 31");
  }
}

// A stand-in for the simulator: every replication loses one packet in a hundred on the first
// link of each way and takes a millisecond per packet; `failing` makes the case at that sweep
// position fail.
ReplicationCounts fakeReplication(const SimulationPlan& plan, const SimulationSettings& settings,
                                  std::uint64_t failing) {
  // Undoes the numbering of runs, which start at 1 and take one block of replicationsPerCase per
  // case. Run 1 belongs to case 0, and run replicationsPerCase + 1 to case 1.
  if ((settings.run - 1) / replicationsPerCase == failing) throw std::runtime_error("the simulator broke");
  ReplicationCounts counts;
  counts.generated = settings.packets;
  // With 10000 packets this gives 100 drops, 9900 deliveries and a delay sum of 9.9 s, the same in
  // each replication, so the estimates have no spread.
  counts.dropped = settings.packets / 100;
  counts.delivered = counts.generated - counts.dropped;
  counts.delaySum = 1e-3 * static_cast<double>(counts.delivered);
  counts.countedSeconds = 1;
  // Links and ways get entries in the plan's shape, one per link and one per way of each goal, but
  // their counts stay 0. Only the totals of the case carry the loss and the delay.
  counts.links.assign(plan.links.size(), LinkCounts{});
  for (const SimulatedGoal& goal : plan.goals) {
    counts.wayPackets.emplace_back(goal.ways.size(), 0);
  }
  return counts;
}

TEST_F(RunFolderTest, ValidatorWritesRowsInSweepOrderAndKeepsThemWhenACaseFails) {
  const std::string output = (folder_.path() / "out").string();
  std::ostringstream console;
  std::ostringstream errors;
  // Position 1000 lies outside the sweep of 32 cases, so no replication fails.
  const auto runner = [](const SimulationPlan& plan, const SimulationSettings& settings) {
    return fakeReplication(plan, settings, 1000);
  };
  // Three threads may finish the cases in any order, which is what gives the check of the row
  // order below its meaning.
  ASSERT_EQ(runValidator({"--sample", "5", "--packets", "10000", "--threads", "3", "--output",
                          output},
                         run_->path(), console, errors, runner),
            0)
      << errors.str();
  const std::vector<std::string> rows =
      splitLines(readFile(folder_.path() / "out/validation_db.txt"));
  ASSERT_EQ(rows.size(), 6u) << console.str();
  std::vector<std::uint64_t> positions;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // The position is the last field of a row, after its last semicolon. The loop starts at 1 to
    // pass over the header.
    positions.push_back(std::stoull(rows[i].substr(rows[i].rfind(';') + 1)));
    // Lost share 0.01 in every replication: the pilot's first round sizes ten fresh
    // replications of as many packets, whose 100 drops make the interval trustworthy.
    EXPECT_NE(rows[i].find(";0.01;"), std::string::npos) << rows[i];
    EXPECT_NE(rows[i].find(";10000;10;1;1;0;1;"), std::string::npos) << rows[i];
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));

  // The third sampled case fails: the two before it stay written, none after it is.
  const std::uint64_t failing = positions[2];
  const auto failingRunner = [failing](const SimulationPlan& plan,
                                       const SimulationSettings& settings) {
    return fakeReplication(plan, settings, failing);
  };
  std::ostringstream failedConsole;
  std::ostringstream failedErrors;
  // The same arguments and output folder as before, except for one thread, so the same five cases
  // are chosen and the file is written anew.
  EXPECT_EQ(runValidator({"--sample", "5", "--packets", "10000", "--threads", "1", "--output",
                          output},
                         run_->path(), failedConsole, failedErrors, failingRunner),
            1);
  EXPECT_NE(failedErrors.str().find("netsweep-validate: case " + std::to_string(failing) +
                                    ": the simulation failed (exit status 1); the cases after "
                                    "it are not written"),
            std::string::npos)
      << failedErrors.str();
  const std::vector<std::string> kept =
      splitLines(readFile(folder_.path() / "out/validation_db.txt"));
  // The header and the rows of the first two cases, equal to those of the complete run. This also
  // shows that rows depend neither on the number of threads nor on the time taken.
  EXPECT_EQ(kept, std::vector<std::string>(rows.begin(), rows.begin() + 3));
}

// --routing simulates the baseline into the same files; the store records which routing, and a
// store that saw none keeps its tables as they were. An unknown name is refused with the names.
TEST_F(RunFolderTest, ValidatorSimulatesABaselineAndRecordsItsRouting) {
  // The validator records its runs in the store of the folder it reads, so it works on a copy here
  // and the suite's shared run stays as it was.
  for (const char* file : {"config.txt", "test_db.txt", "test_db.sqlite"}) {
    fs::copy_file(run_->path() / file, folder_.path() / file);
  }
  const RunFolder folder = readRunFolder(folder_.path(), warnings_);
  const std::vector<RoutingResult> judged = judgedCases(folder, RoutingName::hops);
  // The case where hops loses most of those where the optimizer predicts another loss.
  std::vector<std::uint64_t> every(32);
  std::iota(every.begin(), every.end(), 0);
  const std::vector<ValidationCase> optimized = optimizeChosenCases(folder, every);
  // One past the last index stands for no case found yet. The assertion after the loop must come
  // before judged[chosen] is used.
  std::size_t chosen = judged.size();
  for (std::size_t p = 0; p < judged.size(); ++p) {
    // Cases where both predictions agree are passed over. With them, a store that kept the
    // optimizer's prediction under the baseline's name would still pass the comparison below.
    if (!optimized[p].optimized.routed ||
        predictCase(optimized[p].optimized, 0).lostShare == judged[p].lostShare) {
      continue;
    }
    if (chosen == judged.size() || judged[p].lostShare > judged[chosen].lostShare) chosen = p;
  }
  ASSERT_LT(chosen, judged.size());
  const RoutingResult* const lossiest = &judged[chosen];
  ASSERT_GT(lossiest->lostShare, 0);
  const std::string position = std::to_string(chosen);
  const auto runner = [](const SimulationPlan& plan, const SimulationSettings& settings) {
    return fakeReplication(plan, settings, 1000);
  };
  // Returns what was written to the error stream, with the exit status in front when it is not 0.
  // An empty string thus means success without any complaint.
  const auto validate = [&](std::vector<std::string> arguments, std::string& console) {
    std::ostringstream out;
    std::ostringstream errors;
    const int status = runValidator(arguments, folder_.path(), out, errors, runner);
    console = out.str();
    return status == 0 ? errors.str() : "exit status " + std::to_string(status) + ": " + errors.str();
  };
  const fs::path store = folder_.path() / "test_db.sqlite";
  const std::string hasRouting =
      "SELECT count(*) FROM pragma_table_info('validations') WHERE name = 'routing'";
  std::string console;
  EXPECT_EQ(validate({"--case", position, "--packets", "10000", "--output",
                      (folder_.path() / "optimizer").string()},
                     console),
            "");
  // After a run of the optimizer's own ways the table has no routing column, so the column cannot
  // be taken for granted when reading a store.
  EXPECT_EQ(selectInteger(store, hasRouting), 0);

  EXPECT_EQ(validate({"--case", position, "--packets", "10000", "--routing", "hops", "--output",
                      (folder_.path() / "hops").string()},
                     console),
            "");
  EXPECT_EQ(console.substr(0, console.find('\n')),
            "Routing hops, judged by the optimizer's final loading: its ways are simulated in "
            "place of the optimizer's");
  EXPECT_EQ(splitLines(readFile(folder_.path() / "hops/validation_db.txt")).size(), 2u);
  // Reads the two newest validations, the newest first. The older one was recorded before the
  // column existed and holds NULL, which group_concat would leave out, so it is turned into a
  // word.
  EXPECT_EQ(selectText(store, "SELECT group_concat(routing, ' ') FROM (SELECT ifnull(routing, "
                              "'NULL') AS routing FROM validations ORDER BY validation_id DESC "
                              "LIMIT 2)"),
            "hops NULL");
  // The store keeps the prediction at full precision: the judge's lost share, bit for bit.
  const std::string last = " FROM validation_cases WHERE validation_id = (SELECT "
                           "max(validation_id) FROM validations)";
  // Seventeen significant digits bring a double back unchanged from text, so exact equality can be
  // asked for. The highest validation_id picks the hops run, which was recorded last.
  EXPECT_EQ(std::stod(*selectText(store, "SELECT printf('%.17g', predicted_loss)" + last)),
            lossiest->lostShare);
  // The stored delay is compared without a factor, so it is in milliseconds like the judge's. A
  // relative tolerance is left for rounding on the way there.
  EXPECT_NEAR(std::stod(*selectText(store, "SELECT printf('%.17g', queue_delay)" + last)),
              lossiest->meanDelay, 1e-12 * lossiest->meanDelay);

  // The option is refused while the command line is read, with status 2, whereas a simulation that
  // fails gives 1.
  EXPECT_EQ(validate({"--routing", "fastest"}, console),
            "exit status 2: netsweep-validate: --routing: \"fastest\" is no routing; the names "
            "are hops, ecmp, min_delay, max_flow\n");
}

}  // namespace
