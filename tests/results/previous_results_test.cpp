/*
 * Checks that the files of an earlier run are moved to stamped names before a new run, and can be
 * moved back. The tests of setAside write files into a scratch directory, name the results file
 * and the store, pass a fixed stamp, and then compare file names, contents and the notice. Whether
 * anything moves depends on rows after the header or on a count of stored cases that the caller
 * passes; putBack comes after setAside and undoes it.
 */
#include "results/previous_results.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

const std::string header = "Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;"
                           "Overall_num_ways;Time\n";
// The second row stops after seven of nine fields and has no line end, yet it counts: the notice
// below speaks of 2 rows.
const std::string twoRows = header + "10;0.3;10;10;5;0.018;1;14;0.17\n10;0.3;10;10;15;1;0.94";

struct Kept {
  const char* name;
  std::string results;  // the file before the new run
  // True once a row follows the header line, even a cut one such as `10;0.3`.
  bool setAside;
};

class PreviousResultsCase : public testing::TestWithParam<Kept> {};

TEST_P(PreviousResultsCase, OnlyAFileWithRowsIsSetAside) {
  ScratchDirectory folder("previous_results");
  folder.write("test_db.txt", GetParam().results);
  PreviousResults previous(folder.path(), {"test_db.txt", "test_db.sqlite"});
  // Succeeds also when there is nothing to move.
  ASSERT_TRUE(previous.setAside("20261222T074000Z"));
  const fs::path kept = folder.path() / "test_db.previous-20261222T074000Z.txt";
  EXPECT_EQ(fs::exists(kept), GetParam().setAside);
  EXPECT_EQ(fs::exists(folder.path() / "test_db.txt"), !GetParam().setAside);
  if (GetParam().setAside) {
    EXPECT_EQ(readFile(kept), GetParam().results);
  }
  EXPECT_EQ(previous.notice().empty(), !GetParam().setAside);
}

INSTANTIATE_TEST_SUITE_P(
    ResultsFiles, PreviousResultsCase,
    testing::Values(Kept{"Empty", "", false}, Kept{"CutHeader", "Nodes;Den", false},
                    Kept{"HeaderOnly", header, false}, Kept{"CutRow", header + "10;0.3", true},
                    Kept{"Rows", twoRows, true}),
    [](const testing::TestParamInfo<Kept>& info) { return info.param.name; });

TEST(PreviousResults, TheStoreGoesWithItsFileUnderOneFreeStamp) {
  ScratchDirectory folder("previous_results");
  folder.write("test_db.txt", twoRows);
  folder.write("test_db.sqlite", "store");
  // Only the store's name is taken under this stamp, but both files get `-2`, so the pair still
  // shares one stamp.
  folder.write("test_db.previous-20261222T074000Z.sqlite", "an older store");
  PreviousResults previous(folder.path(), {"test_db.txt", "test_db.sqlite"});
  ASSERT_TRUE(previous.setAside("20261222T074000Z"));
  EXPECT_EQ(folder.read("test_db.previous-20261222T074000Z-2.txt"), twoRows);
  EXPECT_EQ(folder.read("test_db.previous-20261222T074000Z-2.sqlite"), "store");
  EXPECT_EQ(folder.read("test_db.previous-20261222T074000Z.sqlite"), "an older store");
  EXPECT_EQ(previous.notice(),
            "test_db.txt held 2 rows of an earlier run; kept as "
            "test_db.previous-20261222T074000Z-2.txt and test_db.sqlite as "
            "test_db.previous-20261222T074000Z-2.sqlite");

  previous.putBack();
  EXPECT_EQ(folder.read("test_db.txt"), twoRows);
  EXPECT_EQ(folder.read("test_db.sqlite"), "store");
  EXPECT_FALSE(fs::exists(folder.path() / "test_db.previous-20261222T074000Z-2.txt"));
}

// Once a fresh run emptied a store of 1500 cases of another sweep without a word.
TEST(PreviousResults, AStoreOfCasesIsKeptWithoutRowsBesideIt) {
  struct Case {
    const char* what;
    const char* results;  // nullptr: no test_db.txt
    std::string notice;
  };
  // The notice names the store first here, as its cases are the reason for the move; the results
  // file is named only if it exists.
  const Case cases[] = {
      {"no results file", nullptr,
       "test_db.sqlite held 1500 cases of an earlier run, test_db.txt no row; kept as "
       "test_db.previous-20261222T074000Z.sqlite"},
      {"a header alone", "Nodes;Dense",
       "test_db.sqlite held 1500 cases of an earlier run, test_db.txt no row; kept as "
       "test_db.previous-20261222T074000Z.sqlite and test_db.txt as "
       "test_db.previous-20261222T074000Z.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory folder("previous_results");
    if (c.results != nullptr) folder.write("test_db.txt", c.results);
    folder.write("test_db.sqlite", "store");
    PreviousResults previous(folder.path(), {"test_db.txt", "test_db.sqlite"});
    // The 1500 in the notice is this argument, since the file holds only the word `store` and no
    // case could be counted in it.
    ASSERT_TRUE(previous.setAside("20261222T074000Z", 1500));
    EXPECT_EQ(folder.read("test_db.previous-20261222T074000Z.sqlite"), "store");
    EXPECT_FALSE(fs::exists(folder.path() / "test_db.sqlite"));
    EXPECT_EQ(previous.notice(), c.notice);
  }
  ScratchDirectory folder("previous_results");
  folder.write("test_db.sqlite", "a store without cases");
  PreviousResults previous(folder.path(), {"test_db.txt", "test_db.sqlite"});
  ASSERT_TRUE(previous.setAside("20261222T074000Z", 0));
  EXPECT_EQ(folder.read("test_db.sqlite"), "a store without cases");
  EXPECT_EQ(previous.notice(), "");
}

TEST(PreviousResults, StampIsUtcTimeInAFileName) {
  const std::string stamp = utcFileStamp();
  // Eight digits of date, `T`, six of time and `Z` make 16 characters, as in 20261222T074000Z.
  ASSERT_EQ(stamp.size(), 16u) << stamp;
  EXPECT_EQ(stamp[8], 'T');
  EXPECT_EQ(stamp.back(), 'Z');
}

}  // namespace
