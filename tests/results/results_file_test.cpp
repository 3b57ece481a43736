// The results file's own rules: which rows belong to a shard's cases, and the writer's cut back
// to the rows that are kept.

#include "results/results_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/named_cases.h"
#include "tests/support/scratch_directory.h"

namespace {

using namedCases::PrintTo;

// Six cases with a row, in sweep order.
const std::vector<SweepPoint> sixCases = {
    {4, 0.5, 10, 2, 5}, {4, 0.5, 10, 2, 10}, {4, 0.5, 100, 2, 5},
    {4, 1, 10, 2, 5},   {4, 1, 10, 2, 10},   {4, 1, 100, 2, 5},
};

// Rows are matched by their first five fields, so a row cut down to them still counts as its case;
// the shard is given as index and count.
struct RowsCase {
  const char* name;
  ShardSelection shard;
  std::vector<std::string> rows;
  // Follows from the sweep and the shard, not from the rows: shard 2 of 3 owns positions 2 and 5
  // of the six, so 2.
  std::uint64_t ownCases;
  // Index into `rows`, counted from 0; empty when the compared rows all fit.
  std::optional<std::uint64_t> foreignRow;
  const char* foundCase;
  const char* expectedCase;
};

// In FirstForeignRowOnly, row 1 is case 3 of the sweep where case 1 is due; row 2 is foreign too
// but not reported. Shard 1 of 3 owns cases 1 and 4, so its first row must be `4;0.5;10;2;10`, and
// a third row has no case to be compared with.
const RowsCase rowsCases[] = {
    {"NoRows", {0, 1}, {}, 6, std::nullopt, "", ""},
    {"WholeRowsOfTheSweep", {0, 1}, {"4;0.5;10;2;5;0.1;1;2;0.5", "4;0.5;10;2;10;0.1;1;2;0.5"}, 6,
     std::nullopt, "", ""},
    {"CaseFieldsAlone", {0, 1}, {"4;0.5;10;2;5", "4;0.5;10;2;10", "4;0.5;100;2;5"}, 6,
     std::nullopt, "", ""},
    {"ShardTakesEveryThirdCase", {2, 3}, {"4;0.5;100;2;5", "4;1;100;2;5"}, 2, std::nullopt, "",
     ""},
    {"FirstForeignRowOnly", {0, 1}, {"4;0.5;10;2;5", "4;1;10;2;5", "4;9;9;9;9"}, 6, 1,
     "4;1;10;2;5", "4;0.5;10;2;10"},
    {"RowOfAnotherShard", {1, 3}, {"4;0.5;10;2;5"}, 2, 0, "4;0.5;10;2;5", "4;0.5;10;2;10"},
    {"RowsBeyondTheShardsCasesAreNotCompared", {1, 3},
     {"4;0.5;10;2;10", "4;1;10;2;10", "not a case"}, 2, std::nullopt, "", ""},
};

class CheckRowsAgainstSweepTest : public testing::TestWithParam<RowsCase> {};

TEST_P(CheckRowsAgainstSweepTest, FindsTheShardsCasesAndTheFirstForeignRow) {
  const RowsCase& tested = GetParam();
  const RowsAgainstSweep check = checkRowsAgainstSweep(tested.rows, sixCases, tested.shard);
  EXPECT_EQ(check.ownCases, tested.ownCases);
  EXPECT_EQ(check.foreignRow, tested.foreignRow);
  EXPECT_EQ(check.foundCase, tested.foundCase);
  EXPECT_EQ(check.expectedCase, tested.expectedCase);
}

INSTANTIATE_TEST_SUITE_P(Rows, CheckRowsAgainstSweepTest, testing::ValuesIn(rowsCases),
                         namedCases::caseName);

TEST(HeaderMismatch, QuotesTheLineAndTheHeader) {
  EXPECT_EQ(headerMismatch("Nodes;Goals"),
            "the first line \"Nodes;Goals\" is not the results header "
            "\"Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;Overall_num_ways;Time\"");
}

TEST(ResultsWriter, ResumeCutsBackToTheKeptRowsAndAppends) {
  const ScratchDirectory scratch("netsweep_results_file");
  // Its length is the offset for resume and takes in the final line end, so the next row starts on
  // a line of its own.
  const std::string kept = resultsHeader() + "\n4;0.5;10;2;5;0.1;1;2;0.5\n";
  scratch.write("test_db.txt", kept + "4;0.5;10;2;10;0.1");
  ResultsWriter writer((scratch.path() / "test_db.txt").string());
  ASSERT_TRUE(writer.resume(kept.size()));
  ASSERT_TRUE(writer.writeLine("4;0.5;10;2;10;0.2;1;2;0.5"));
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(scratch.read("test_db.txt"), kept + "4;0.5;10;2;10;0.2;1;2;0.5\n");

  // Nothing kept, not even the header: the file starts anew.
  ResultsWriter fresh((scratch.path() / "test_db.txt").string());
  // Offset 0 drops the rows and the header, and resume itself writes the header again, as no
  // writeLine follows.
  ASSERT_TRUE(fresh.resume(0));
  ASSERT_TRUE(fresh.close());
  EXPECT_EQ(scratch.read("test_db.txt"), resultsHeader() + "\n");
}

}  // namespace
