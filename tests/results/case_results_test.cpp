#include "results/case_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "results/case_columns.h"
#include "results/results_store.h"
#include "tests/support/reasons.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

CaseRecord caseAt(std::uint64_t position) {
  CaseRecord c;
  c.position = position;
  c.point = {10, 0.5, 100, 20, 5.0 + static_cast<double>(position)};
  c.capacityScale = 1.5;
  c.seed = 42;
  c.goalFunction = 0.25;
  c.transferRatio = 0.75;
  c.ways = 3;
  c.timeMean = 1;
  c.timeMin = 1;
  c.timeMedian = 1;
  return c;
}

class CaseResultsTest : public testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(*startStoreRun(scratch_.path() / storeFileName, RunRecord{}, false, 0,
                                  std::nullopt));
    ASSERT_TRUE(text_.create());
  }

  std::size_t storedCases() const { return store_->store.cases()->size(); }
  std::size_t textRows() const {
    const std::string text = readFile(textFile_);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) - 1;
  }

  ScratchDirectory scratch_{"netsweep_case_results"};
  fs::path textFile_ = scratch_.path() / resultsFileName;
  ResultsWriter text_{textFile_.string()};
  std::optional<StoreRun> store_;
};

// Rows wait for their batch's commit, which the count, the age or the end brings about; at no
// moment does the text file hold a row whose case the store lacks.
TEST_F(CaseResultsTest, RowsFollowTheirBatchIntoTheStore) {
  CaseResults results(*store_, text_, {0, 1}, 0, {.age = 1h, .cases = 3});
  for (std::uint64_t position = 0; position < 7; ++position) {
    ASSERT_TRUE(results.write(caseAt(position)));
    const std::size_t committed = (position + 1) / 3 * 3;
    EXPECT_EQ(textRows(), committed) << "after case " << position;
    EXPECT_EQ(storedCases(), committed) << "after case " << position;
    EXPECT_EQ(results.rowsInFile(), committed);
  }
  EXPECT_TRUE(results.commitDue());  // an hour has not passed
  EXPECT_EQ(textRows(), 6u);
  EXPECT_TRUE(results.commit());
  EXPECT_EQ(textRows(), 7u);
  EXPECT_EQ(storedCases(), 7u);
  EXPECT_EQ((*store_->store.cases())[6].point.goalSize, 11.0);
  EXPECT_EQ((*store_->store.cases())[6].runId, store_->runId);
}

TEST_F(CaseResultsTest, AnOldBatchIsCommittedByTheClockOrTheNextCase) {
  CaseResults results(*store_, text_, {0, 1}, 0, {.age = 300ms, .cases = 1000});
  ASSERT_TRUE(results.write(caseAt(0)));
  EXPECT_TRUE(results.commitDue());
  EXPECT_EQ(textRows(), 0u) << "committed before it was due";
  std::this_thread::sleep_for(350ms);
  EXPECT_TRUE(results.commitDue());
  EXPECT_EQ(textRows(), 1u);
  EXPECT_EQ(storedCases(), 1u);

  ASSERT_TRUE(results.write(caseAt(1)));
  std::this_thread::sleep_for(350ms);
  ASSERT_TRUE(results.write(caseAt(2)));  // the batch it joins is due
  EXPECT_EQ(textRows(), 3u);
  EXPECT_EQ(storedCases(), 3u);
}

// A batch the store refuses is in neither file, and the error names its first case; nothing is
// written after it.
TEST_F(CaseResultsTest, ARefusedBatchIsInNeitherFile) {
  CaseResults results(*store_, text_, {0, 1}, 0, {.age = 1h, .cases = 2});
  ASSERT_TRUE(results.write(caseAt(0)));
  ASSERT_TRUE(results.write(caseAt(1)));
  ASSERT_TRUE(results.write(caseAt(2)));
  EXPECT_FALSE(results.write(caseAt(1)));  // the position is taken: the store refuses the batch
  EXPECT_EQ(results.failedWrite(), CaseResults::FailedWrite::store);
  EXPECT_NE(reasonOf(results.written()).find("cannot record the case at position 2"),
            std::string::npos)
      << reasonOf(results.written());
  EXPECT_EQ(textRows(), 2u);
  EXPECT_EQ(storedCases(), 2u);
  EXPECT_FALSE(results.write(caseAt(3)));
  EXPECT_FALSE(results.commit());
  EXPECT_EQ(storedCases(), 2u);
}

// A row that cannot be written takes its batch's cases back out of the store.
TEST_F(CaseResultsTest, AFailedRowTakesItsBatchBackOutOfTheStore) {
  ResultsWriter full("/dev/full");  // never opened: every line fails
  CaseResults results(*store_, full, {0, 1}, 0, {.age = 1h, .cases = 4});
  for (std::uint64_t position = 0; position < 3; ++position) {
    ASSERT_TRUE(results.write(caseAt(position)));
  }
  EXPECT_FALSE(results.commit());
  EXPECT_EQ(results.failedWrite(), CaseResults::FailedWrite::results);
  EXPECT_FALSE(reasonOf(results.written()).empty());
  EXPECT_EQ(storedCases(), 0u);
}

// A case with routings: routings_db.txt's rows, then test_db.txt's row. Whichever of the two
// fails, its case is taken back from the other and from the store, so all three keep the same
// complete cases, and the failure names the file that could not be written.
TEST_F(CaseResultsTest, AFailedWriteOfEitherTextFileKeepsTheSameCasesInAll) {
  CaseRecord routed = caseAt(0);
  RoutingRow row;
  row.routing = "queueing";
  routed.routings = {row};
  row.routing = "hops";
  routed.routings.push_back(row);
  struct Failing {
    const char* name;
    bool routingsFull;  // else test_db.txt is
    CaseResults::FailedWrite expected;
  };
  for (const Failing failing : {Failing{"Routings", true, CaseResults::FailedWrite::routings},
                                Failing{"Results", false, CaseResults::FailedWrite::results}}) {
    SCOPED_TRACE(failing.name);
    StoreRun store = *startStoreRun(scratch_.path() / (std::string(failing.name) + ".sqlite"),
                                    RunRecord{}, false, 0, std::nullopt);
    const fs::path routingsFile = scratch_.path() / "routings_db.txt";
    ResultsWriter routings(failing.routingsFull ? "/dev/full" : routingsFile.string());
    ResultsWriter full("/dev/full");
    ResultsWriter& text = failing.routingsFull ? text_ : full;
    if (!failing.routingsFull) {
      ASSERT_TRUE(routings.create());
    }
    const std::string routingsBefore = failing.routingsFull ? "" : readFile(routingsFile);
    CaseResults results(store, text, {0, 1}, 0, {.age = 1h, .cases = 4});
    results.alsoWriteRoutings(routings);
    for (std::uint64_t position = 0; position < 2; ++position) {
      CaseRecord record = routed;
      record.position = position;
      ASSERT_TRUE(results.write(record));
    }
    EXPECT_FALSE(results.commit());
    EXPECT_EQ(results.failedWrite(), failing.expected);
    EXPECT_FALSE(reasonOf(results.written()).empty());
    EXPECT_TRUE(results.casesAlike());
    EXPECT_EQ(results.rowsInFile(), 0u);
    EXPECT_EQ(store.store.cases()->size(), 0u);
    if (failing.routingsFull) {
      EXPECT_EQ(textRows(), 0u);
    } else {
      EXPECT_EQ(readFile(routingsFile), routingsBefore) << "the case's routings were kept";
    }
  }
}

// The clock commits from its own thread while the sweep's thread writes.
TEST_F(CaseResultsTest, CommitsFromAnotherThreadKeepEveryCaseOnceInOrder) {
  CaseResults results(*store_, text_, {0, 1}, 0, {.age = 0ms, .cases = 1000});
  std::atomic<bool> done = false;
  std::thread clock([&] {
    while (!done) static_cast<void>(results.commitDue());
  });
  for (std::uint64_t position = 0; position < 500; ++position) {
    ASSERT_TRUE(results.write(caseAt(position)));
  }
  done = true;
  clock.join();
  ASSERT_TRUE(results.commit());
  const std::vector<CaseRecord> stored = *store_->store.cases();
  ASSERT_EQ(stored.size(), 500u);
  std::string rows = resultsHeader() + "\n";
  for (std::uint64_t position = 0; position < 500; ++position) {
    EXPECT_EQ(stored[position].position, position);
    rows += resultsRow(stored[position]) + "\n";
  }
  EXPECT_EQ(readFile(textFile_), rows);
}

}  // namespace
