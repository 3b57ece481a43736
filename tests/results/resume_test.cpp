/*
 * Checks how planResume reads the results file of an earlier run and decides how much of it a new
 * run may keep. Rows joined after the header form small files in memory; each is planned against a
 * configuration, and the outcome is either a count of kept rows and bytes or the exact refusal
 * text. A table covers cut-off, foreign and sharded files for one fixed sweep, and a separate test
 * shows that the seed also decides which rows belong.
 */
#include "results/resume.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "results/results_file.h"
#include "tests/support/named_cases.h"
#include "tests/support/reasons.h"
#include "sweep/sweep_walker.h"

namespace {

using namedCases::PrintTo;

// The line end is part of the constant, so header.size() counts it. These strings are built at run
// time in order of definition, so they must stay above resumeCases, which joins them.
const std::string header = resultsHeader() + "\n";
// The four cases of the configuration below, in sweep order, as finished rows.
const std::string row0 = "4;1;10;2;5;0.01;1;2;0.1\n";
const std::string row1 = "4;1;10;2;10;0.02;1;2;0.1\n";
const std::string row2 = "4;1;100;2;5;0.03;1;2;0.1\n";
const std::string row3 = "4;1;100;2;10;0.04;1;2;0.1\n";

// A single node first: its network is skipped and has no row, so it takes no position.
ExperimentConfig fourCases(ShardSelection shard = {0, 1}) {
  // Each triple is first value, last value and step. Nodes gives 1 and 4, Goals_size gives 5 and
  // 10, and Buffer steps by a factor: 10, then 100. The 4-node network thus has 2 * 2 = 4 cases,
  // with the goal size changing fastest, as in row0 to row3.
  ExperimentConfig config;
  config.Nodes = {1, 4, 3};
  config.Dense = {1, 1, 1};
  config.Goals_num = {2, 2, 1};
  config.Buffer = {10, 100, 10};
  config.Goals_size = {5, 10, 5};
  config.New_rand = false;
  config.Resume = true;
  // A shard is an index from 0 and a count: {1, 2} takes every second case from the second on,
  // here row1 and row3, while {0, 1} is the whole sweep.
  config.Shard = shard;
  return config;
}

struct ResumeCase {
  const char* name;
  ShardSelection shard;
  std::string file;
  std::uint64_t keptRows;
  std::size_t keptBytes;  // length of the kept beginning of `file`
  std::string refusal;    // empty when the file can be resumed
};

const ResumeCase resumeCases[] = {
    {"EmptyFile", {0, 1}, "", 0, 0, ""},
    {"HeaderCutOff", {0, 1}, "Nodes;Dense;Buf", 0, 0, ""},
    {"HeaderOnly", {0, 1}, header, 0, header.size(), ""},
    {"CompleteRows", {0, 1}, header + row0 + row1, 2, (header + row0 + row1).size(), ""},
    {"LastRowWithoutLineEnd", {0, 1}, header + row0 + "4;1;10;2;10;0.02;1;2;0.1", 1,
     (header + row0).size(), ""},
    {"LastRowCutAfterAField", {0, 1}, header + row0 + row1 + "4;1;100;2;5\n", 2,
     (header + row0 + row1).size(), ""},
    {"EveryCaseDone", {0, 1}, header + row0 + row1 + row2 + row3, 4,
     (header + row0 + row1 + row2 + row3).size(), ""},
    {"OwnShardRows", {1, 2}, header + row1 + row3, 2, (header + row1 + row3).size(), ""},
    {"ForeignHeader", {0, 1}, "Nodes;Dense\n" + row0, 0, 0,
     "test_db.txt: cannot resume: the first line \"Nodes;Dense\" is not the results header "
     "\"Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;Overall_num_ways;Time\""},
    {"ForeignCutOffHeader", {0, 1}, "Nodes;Goals", 0, 0,
     "test_db.txt: cannot resume: the first line \"Nodes;Goals\" is not the results header "
     "\"Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;Overall_num_ways;Time\""},
    {"ForeignRow", {0, 1}, header + row0 + row2, 0, 0,
     "test_db.txt: cannot resume: line 3 is the case \"4;1;100;2;5\", but case 2 of this "
     "configuration is \"4;1;10;2;10\""},
    {"SameCaseWrittenOtherwise", {0, 1}, header + "4;1.0;10;2;5;0.01;1;2;0.1\n", 0, 0,
     "test_db.txt: cannot resume: line 2 is the case \"4;1.0;10;2;5\", but case 1 of this "
     "configuration is \"4;1;10;2;5\""},
    {"MoreRowsThanCases", {0, 1}, header + row0 + row1 + row2 + row3 + row3, 0, 0,
     "test_db.txt: cannot resume: it holds 5 finished rows, but this configuration has only 4 "
     "cases"},
    {"IncompleteRowBeforeTheLast", {0, 1}, header + "4;1;10\n" + row1, 0, 0,
     "test_db.txt: cannot resume: line 2 has 3 of the 9 fields, yet is not the last line"},
    {"RowsOfAnotherShard", {1, 2}, header + row0, 0, 0,
     "test_db.txt: cannot resume: line 2 is the case \"4;1;10;2;5\", but case 1 of shard 1 of 2 "
     "of this configuration is \"4;1;10;2;10\""},
    {"MoreRowsThanTheShardHas", {1, 2}, header + row1 + row3 + row3, 0, 0,
     "test_db.txt: cannot resume: it holds 3 finished rows, but shard 1 of 2 of this "
     "configuration has only 2 cases"},
};

class PlanResumeTest : public testing::TestWithParam<ResumeCase> {};

TEST_P(PlanResumeTest, KeepsTheRowsOfThisSweepOnly) {
  const ResumeCase& tested = GetParam();
  std::istringstream file(tested.file);
  const Checked<ResumePlan> plan = planResume(file, "test_db.txt", fourCases(tested.shard));
  EXPECT_EQ(reasonOf(plan), tested.refusal);
  // A refusal carries no plan to read, so the zeros in the refused entries are not compared.
  if (!tested.refusal.empty()) return;
  EXPECT_EQ(plan->keptRows, tested.keptRows);
  EXPECT_EQ(plan->keptBytes, tested.keptBytes);
}

INSTANTIATE_TEST_SUITE_P(Files, PlanResumeTest, testing::ValuesIn(resumeCases),
                         namedCases::caseName);

// Whether a small network has a link depends on the seed, and with it which cases the sweep has:
// the kept rows are checked against the instances of the run's own Seed.
TEST(PlanResume, DrawsTheInstancesOfSeed) {
  ExperimentConfig config = fourCases();
  config.Nodes = {2, 6, 4};
  config.Dense = {0.3, 0.3, 0.1};
  config.Seed = 1;
  // The premise: under seed 1 the 2-node network has no link, under 42 it has.
  ExperimentConfig seed42 = config;
  seed42.Seed = 42;
  // The last argument limits the list to one case, so each list holds just the first case of its
  // sweep. A first case with 6 nodes shows that the 2-node network gave none.
  const std::vector<SweepPoint> ofSeed1 = casesWithRows(config, config.Seed, 1);
  const std::vector<SweepPoint> ofSeed42 = casesWithRows(seed42, seed42.Seed, 1);
  ASSERT_EQ(ofSeed1.size(), 1u);
  ASSERT_EQ(ofSeed42.size(), 1u);
  ASSERT_EQ(ofSeed1[0].nodeCount, 6u);
  ASSERT_EQ(ofSeed42[0].nodeCount, 2u);

  const std::string rowOfSeed1 = "6;0.3;10;2;5;0.01;1;2;0.1\n";
  std::istringstream file(header + rowOfSeed1);
  const Checked<ResumePlan> plan = planResume(file, "test_db.txt", config);
  EXPECT_EQ(reasonOf(plan), "");
  EXPECT_EQ(plan->keptRows, 1u);

  config.Seed = 42;
  // The first stream has already been read, so the same text needs a new one. Only the seed
  // differs between the two calls.
  std::istringstream sameFile(header + rowOfSeed1);
  EXPECT_EQ(reasonOf(planResume(sameFile, "test_db.txt", config)),
            "test_db.txt: cannot resume: line 2 is the case \"6;0.3;10;2;5\", but case 1 of this "
            "configuration is \"2;0.3;10;2;5\"");
}

}  // namespace
