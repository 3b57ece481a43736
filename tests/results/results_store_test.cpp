/*
 * Checks the SQLite store of runs and cases: what is written comes back exactly, foreign files are
 * refused, a store is cut to match the text rows, a killed run's store stays readable, and the
 * stores of shards and replications join into one. The tests open a store in a mode that sets what
 * may be created or changed, begin a run, add cases under the run's id, and end it or leave it
 * open. Raw SQLite calls and forked children that exit abruptly make the files that the store's
 * own methods would not leave behind.
 */
#include "results/results_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "results/shard_merge.h"
#include "tests/support/reasons.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/store_query.h"

namespace {

namespace fs = std::filesystem;

// The baseline that tests copy and change. Dense has 17 significant digits, enough to tell two
// neighbouring doubles apart. Shard, Threads and Resume are in it although configDifference lets
// them differ within one sweep.
ConfigRecord someConfig() {
  return {{"Capacity", "10 100"},  {"Dense", "0.10000000000000001 1 0.10000000000000001"},
          {"New_rand", "0"},       {"Shard", "0 1"},
          {"Threads", "1"},        {"Resume", "0"}};
}

// The recorded config says Shard `0 1` whatever shard is asked for; a merge places a run by
// shardIndex and shardCount. `threads` and `workerThreads` get different values, so that one
// stored in place of the other would show.
RunRecord someRun(std::int64_t seed, std::uint32_t shardIndex = 0, std::uint32_t shardCount = 1) {
  RunRecord run;
  run.version = "1.0.0";
  run.host = "node17";
  run.configText = "Nodes 10 20 10\n";
  run.seed = seed;
  run.threads = 0;
  run.workerThreads = 6;
  run.shardIndex = shardIndex;
  run.shardCount = shardCount;
  run.config = someConfig();
  return run;
}

CaseRecord someCase(std::int64_t runId, std::uint64_t position, std::int64_t seed) {
  CaseRecord c;
  c.runId = runId;
  c.position = position;
  c.point.nodeCount = 10;
  // In doubles this sum is 0.30000000000000004 and not 0.3, so it needs all 17 digits.
  c.point.density = 0.1 + 0.2;
  c.point.bufferSize = 100;
  c.point.goalCount = 20;
  c.point.goalSize = 5;
  c.capacityScale = 1.04;
  c.capacityMin = 10;
  c.capacityMax = 100;
  c.capIncrease = 4;
  c.seed = seed;
  c.goalFunction = 0.017986209962091559;
  c.transferRatio = 0.94;
  c.ways = 14;
  c.timeMean = 0.316199;
  c.timeMin = 0.25;
  c.timeMedian = 0.3;
  return c;
}

// Comparing the patterns is stricter than `==`, which takes 0.0 and -0.0 for equal.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Changes a file behind the store's back. It returns void because ASSERT_EQ returns from the
// function it stands in; a failure here ends this helper and marks the test, but the caller goes
// on.
void executeRaw(const fs::path& file, const std::string& sql) {
  sqlite3* database = nullptr;
  sqlite3_open(file.c_str(), &database);
  ASSERT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(database);
  sqlite3_close(database);
}

std::string storeError(const fs::path& file, ResultsStore::Opening opening) {
  return reasonOf(ResultsStore::open(file, opening));
}

class ResultsStoreTest : public ::testing::Test {
 protected:
  // Has to stay ahead of `file`, whose initializer uses it: members are initialized in the order
  // of declaration.
  ScratchDirectory scratch{"results_store_test"};
  fs::path file = scratch.path() / storeFileName;
};

TEST_F(ResultsStoreTest, KeepsRunsAndCasesBitForBit) {
  const double denormal = std::numeric_limits<double>::denorm_min();
  std::vector<CaseRecord> written;
  {
    // Lives in a block of its own, so that it is closed before the file is opened again and the
    // checks see what is on disk.
    ResultsStore store = *ResultsStore::open(file);
    const std::int64_t first = *store.beginRun(someRun(42));
    CaseRecord exact = someCase(first, 0, 42);
    // These values suffer from any narrowing or rounding: 1e40 is beyond the range of a float, the
    // smallest denormal would become 0, and the successor of 0.25 differs from it in the last bit
    // alone.
    exact.goalFunction = 1e40;
    exact.transferRatio = denormal;
    exact.timeMin = std::nextafter(0.25, 1.0);
    exact.timeMedian = std::numeric_limits<double>::infinity();
    CaseRecord saturated = someCase(first, 1, 42);
    saturated.goalFunction = 1.0;
    saturated.transferRatio = std::numeric_limits<double>::quiet_NaN();  // 0/0 goal sizes
    written = {exact, saturated};
    for (const CaseRecord& c : written) EXPECT_TRUE(store.addCase(c));
    EXPECT_TRUE(store.endRun(first, RunOutcome::failed, "out of memory"));

    RunRecord resumed = someRun(42);
    // Without a text, the run has to come back with no value rather than with an empty string.
    resumed.configText.reset();
    resumed.resumedRun = first;
    const std::int64_t second = *store.beginRun(resumed);
    EXPECT_EQ(second, 2);
    // Unlike endRun, this sets the outcome `interrupted` and no end time, since nobody knows when
    // a killed run stopped.
    EXPECT_TRUE(store.markCutOff(second, "killed"));
  }

  const ResultsStore store = *ResultsStore::open(file, ResultsStore::Opening::readExisting);
  const std::vector<CaseRecord> read = *store.cases();
  ASSERT_EQ(read.size(), written.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].position, written[i].position);
    EXPECT_EQ(read[i].runId, written[i].runId);
    EXPECT_EQ(read[i].point.nodeCount, written[i].point.nodeCount);
    EXPECT_EQ(read[i].point.bufferSize, written[i].point.bufferSize);
    EXPECT_EQ(read[i].point.goalCount, written[i].point.goalCount);
    EXPECT_EQ(read[i].ways, written[i].ways);
    EXPECT_EQ(read[i].seed, written[i].seed);
    // transferRatio is not in this list because one of the two cases has a NaN there, which is
    // checked by itself below.
    for (auto field : {&CaseRecord::capacityScale,
                       &CaseRecord::capacityMin, &CaseRecord::capacityMax,
                       &CaseRecord::capIncrease, &CaseRecord::goalFunction,
                       &CaseRecord::timeMean, &CaseRecord::timeMin, &CaseRecord::timeMedian}) {
      EXPECT_EQ(bits(read[i].*field), bits(written[i].*field));
    }
  }
  EXPECT_EQ(bits(read[0].transferRatio), bits(denormal));
  // SQLite stores a NaN as NULL, so its bits are lost and only the fact that it is a NaN can be
  // asked for.
  EXPECT_TRUE(std::isnan(read[1].transferRatio));
  // Packs two flags into one number: 10 is stopped early but not saturated, 1 is the reverse. The
  // test sets neither flag, so they follow from the values: goalFunction is 1e40 in case 0 and
  // exactly 1.0 in case 1.
  EXPECT_EQ(selectInteger(file, "SELECT stopped_early * 10 + saturated FROM cases "
                                "WHERE position = 0"), 10);
  EXPECT_EQ(selectInteger(file, "SELECT stopped_early * 10 + saturated FROM cases "
                                "WHERE position = 1"), 1);

  const std::vector<RunRecord> runs = *store.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].outcome, "failed");
  EXPECT_EQ(runs[0].message, "out of memory");
  EXPECT_TRUE(runs[0].endedUtc.has_value());
  EXPECT_EQ(runs[0].configText, "Nodes 10 20 10\n");
  EXPECT_EQ(runs[0].config, someConfig());
  // The time is the clock's, so only its form is checked: as long as the sample and with a `Z` at
  // the end.
  EXPECT_EQ(runs[0].startedUtc.size(), std::string("2026-12-22T07:40:00Z").size());
  EXPECT_EQ(runs[0].startedUtc.back(), 'Z');
  EXPECT_EQ(runs[0].workerThreads, 6u);
  EXPECT_EQ(runs[0].host, "node17");
  EXPECT_FALSE(runs[0].resumedRun.has_value());
  EXPECT_EQ(runs[1].outcome, "interrupted");
  EXPECT_FALSE(runs[1].endedUtc.has_value());
  EXPECT_EQ(runs[1].resumedRun, 1);
  EXPECT_FALSE(runs[1].configText.has_value());
  EXPECT_EQ((*store.lastRun())->runId, 2);
  EXPECT_EQ(selectInteger(file, "PRAGMA user_version"), 1);
}

TEST_F(ResultsStoreTest, ClearingStartsTheRunIdsAgain) {
  ResultsStore store = *ResultsStore::open(file);
  EXPECT_TRUE(store.addCase(someCase(*store.beginRun(someRun(42)), 0, 42)));
  EXPECT_TRUE(store.clear());
  EXPECT_TRUE(store.cases()->empty());
  // The call itself succeeds; it is the optional inside that is empty when there is no run.
  EXPECT_FALSE(store.lastRun()->has_value());
  // Were the old numbering kept after clear, this would be 2.
  EXPECT_EQ(*store.beginRun(someRun(42)), 1);
}

TEST_F(ResultsStoreTest, RefusesFilesThatAreNoStoreOfThisVersion) {
  const std::string name = file.string();
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture and get the path as an
    // argument.
    void (*make)(const fs::path& file);
    ResultsStore::Opening opening;
    std::string message;
  };
  // The messages show three stages of the check: whether SQLite can read the file at all, whether
  // user_version is 1, and whether the tables have their columns. A database made by another
  // program has SQLite's default user_version of 0.
  const Case cases[] = {
      {"a text file", [](const fs::path& f) { writeFile(f, "Nodes;Dense;Buffer\n10;0.1;10\n"); },
       ResultsStore::Opening::createIfMissing,
       name + ": is not a results store: it is no SQLite database"},
      {"another database",
       [](const fs::path& f) { executeRaw(f, "CREATE TABLE people (name TEXT)"); },
       ResultsStore::Opening::createIfMissing,
       name + ": is not a results store of schema version 1: its user_version is 0"},
      {"a newer store",
       [](const fs::path& f) {
         // The unnamed store is created and closed within this statement, so the raw connection
         // has the file to itself.
         static_cast<void>(ResultsStore::open(f));
         executeRaw(f, "PRAGMA user_version = 2");
       },
       ResultsStore::Opening::createIfMissing,
       name + ": is not a results store of schema version 1: its user_version is 2"},
      {"a store without a column",
       [](const fs::path& f) {
         static_cast<void>(ResultsStore::open(f));
         executeRaw(f, "ALTER TABLE cases DROP COLUMN time_median");
       },
       ResultsStore::Opening::createIfMissing,
       name + ": cannot find the table cases of schema version 1 (no such column: time_median)"},
      {"no file to read", [](const fs::path&) {}, ResultsStore::Opening::readExisting,
       name + ": does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a file, which is all that the last one needs, as its `make` does
    // nothing.
    fs::remove(file);
    c.make(file);
    EXPECT_EQ(storeError(file, c.opening), c.message);
  }

  // A kill while the tables were created leaves an empty file: a store without runs.
  writeFile(file, "");
  // An empty file is a valid SQLite database with user_version 0. The foreign database above has
  // that version too and is refused, so the version alone does not decide.
  const ResultsStore cutOff = *ResultsStore::open(file, ResultsStore::Opening::readExisting);
  EXPECT_TRUE(cutOff.runs()->empty());
  EXPECT_TRUE(cutOff.cases()->empty());
}

TEST(ConfigDifference, NamesTheFirstKeyAndBothValues) {
  const ConfigRecord recorded = someConfig();
  struct Case {
    const char* what;
    ConfigRecord now;
    std::string message;
  };
  // Copies the recorded config, then overwrites the given keys or adds those that are not there.
  auto with = [&](std::initializer_list<std::pair<const std::string, std::string>> changes) {
    ConfigRecord now = recorded;
    for (const auto& [key, value] : changes) now[key] = value;
    return now;
  };
  ConfigRecord withoutDense = recorded;
  withoutDense.erase("Dense");
  // For two changes Capacity is reported although New_rand comes first in the list, so the order
  // of the changes does not matter. The two Dense values would both print as 0.1 with six digits.
  // A key missing on one side is no difference if the other side holds its default, such as Seed
  // 42 or Routings none.
  const Case cases[] = {
      {"equal", recorded, ""},
      {"how it runs only", with({{"Threads", "8"}, {"Resume", "1"}, {"Shard", "1 2"}}), ""},
      {"a value", with({{"Capacity", "20 100"}}),
       "test_db.sqlite was made with Capacity 10 100; config.txt now says Capacity 20 100"},
      {"bits beyond six digits", with({{"Dense", "0.10000000000000002 1 0.10000000000000001"}}),
       "test_db.sqlite was made with Dense 0.10000000000000001 1 0.10000000000000001; "
       "config.txt now says Dense 0.10000000000000002 1 0.10000000000000001"},
      {"the first of two", with({{"New_rand", "1"}, {"Capacity", "20 100"}}),
       "test_db.sqlite was made with Capacity 10 100; config.txt now says Capacity 20 100"},
      {"a key added since", with({{"Seed", "7"}}),
       "test_db.sqlite was made with no Seed; config.txt now says Seed 7"},
      // A run made before a key existed ran as its default says.
      {"a key added since, at its default", with({{"Seed", "42"}}), ""},
      {"no routings before the key", with({{"Routings", "none"}}), ""},
      {"routings since the key", with({{"Routings", "hops"}}),
       "test_db.sqlite was made with no Routings; config.txt now says Routings hops"},

      {"a key gone", withoutDense,
       "test_db.sqlite was made with Dense 0.10000000000000001 1 0.10000000000000001; config.txt "
       "now says no Dense"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each record is followed by the words that introduce it in the message; `no` and the key
    // stand in for a missing value.
    EXPECT_EQ(configDifference(recorded, "test_db.sqlite was made with", c.now,
                               "config.txt now says", JoinedRuns::ofOneSweep),
              c.message);
  }
  // An earlier version recorded no Topology as ''.
  ConfigRecord earlier = recorded;
  earlier["Topology"] = "";
  EXPECT_EQ(configDifference(earlier, "a", with({{"Topology", "none"}}), "b",
                             JoinedRuns::ofOneSweep),
            "");
  // The empty value matches `none` alone. Against a real topology it is a difference, and it is
  // printed as it is, which leaves the blank before the semicolon.
  EXPECT_EQ(configDifference(earlier, "a", with({{"Topology", "net.txt sha256 00"}}), "b",
                             JoinedRuns::ofOneSweep),
            "a Topology ; b Topology net.txt sha256 00");
}

TEST_F(ResultsStoreTest, ReconcilesWithTheTextRowsAfterAKill) {
  struct Case {
    const char* what;
    std::uint32_t shardIndex, shardCount;
    std::vector<std::uint64_t> stored;  // positions
    std::uint64_t textRows;
    // The number of cases that both sides have: the smaller of the stored cases and the text rows.
    std::uint64_t kept;
  };
  // Shard 1 of 3 owns the positions 1, 4, 7 and so on. With two text rows its cases 1 and 4 stay
  // and 7 goes. With two cases against three rows the store loses nothing, and the result of 2
  // tells the caller how many rows have a stored case.
  const Case cases[] = {
      {"store ahead by one case", 0, 1, {0, 1, 2, 3}, 3, 3},
      {"text ahead by one row", 0, 1, {0, 1}, 3, 2},
      {"both alike", 0, 1, {0, 1}, 2, 2},
      {"a shard, store ahead", 1, 3, {1, 4, 7}, 2, 2},
      {"nothing in the text", 0, 1, {0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    ResultsStore store = *ResultsStore::open(file);
    const std::int64_t run = *store.beginRun(someRun(42, c.shardIndex, c.shardCount));
    for (std::uint64_t position : c.stored) EXPECT_TRUE(store.addCase(someCase(run, position, 42)));
    // Is given only a count of rows, as the position of each is fixed by the shard: row k of shard
    // i of n has position i + k * n.
    EXPECT_EQ(*store.reconcile(c.textRows, c.shardIndex, c.shardCount), c.kept);
    std::vector<std::uint64_t> left;
    for (const CaseRecord& stored : *store.cases()) left.push_back(stored.position);
    // What stays is the beginning of the stored cases, in their order.
    EXPECT_EQ(left, std::vector<std::uint64_t>(c.stored.begin(), c.stored.begin() + c.kept));
  }
}

// A run killed in the middle of a transaction leaves a journal. Reading only, the store shows
// the committed cases and leaves both files as they were; opened for writing, it rolls back.
TEST_F(ResultsStoreTest, ReadsPastTheJournalOfAKilledRunWithoutTouchingIt) {
  {
    ResultsStore store = *ResultsStore::open(file);
    const std::int64_t run = *store.beginRun(someRun(42));
    for (std::uint64_t position = 0; position < 40; ++position) {
      EXPECT_TRUE(store.addCase(someCase(run, position, 42)));
    }
  }
  // The store is closed by now, which matters because an SQLite connection must not be carried
  // across a fork.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* database = nullptr;
    sqlite3_open(file.c_str(), &database);
    // A one-page cache spills the changed pages into the file before the commit.
    sqlite3_exec(database, "PRAGMA cache_size = 1; BEGIN IMMEDIATE; DELETE FROM cases",
                 nullptr, nullptr, nullptr);
    // Leaves with neither a commit nor sqlite3_close, so SQLite gets no chance to roll back and
    // remove the journal.
    _exit(9);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const fs::path journal = file.string() + "-journal";
  // Without a journal the checks below would prove nothing about reading past one.
  ASSERT_TRUE(fs::exists(journal));
  const std::string storeBytes = readFile(file);
  const std::string journalBytes = readFile(journal);

  // The child's DELETE has reached pages of the file, so 40 cases can be seen only with the
  // journal's original pages put back. The byte comparisons show that this was done outside both
  // files.
  EXPECT_EQ(ResultsStore::open(file, ResultsStore::Opening::readOnly)->cases()->size(), 40u);
  EXPECT_EQ(readFile(file), storeBytes);
  EXPECT_EQ(readFile(journal), journalBytes);
  // This opening may write, so SQLite rolls the transaction back in the file itself and then
  // removes the journal.
  EXPECT_EQ(ResultsStore::open(file, ResultsStore::Opening::readExisting)->cases()->size(), 40u);
  EXPECT_FALSE(fs::exists(journal));
}

// The header's write version: 2 for a store in write-ahead mode, 1 for the rollback journal.
int writeVersion(const fs::path& store) { return readFile(store).at(18); }

// A run's store commits through the write-ahead log where the file system has one, and is one
// file in rollback mode again once the run has ended, its cases all there.
TEST_F(ResultsStoreTest, ARunWritesAheadAndEndsAsOneFile) {
  const fs::path log = file.string() + "-wal";
  {
    ResultsStore store = *ResultsStore::open(file, ResultsStore::Opening::forRun);
    // The mode is chosen from the file system below the folder, so the expected value has to be
    // asked for in the same way.
    ASSERT_EQ(store.journal(), journalForFolder(scratch.path()));
    if (store.journal() != ResultsStore::Journal::writeAhead) {
      GTEST_SKIP() << "the temporary folder is on a network file system";
    }
    const std::int64_t run = *store.beginRun(someRun(42));
    std::vector<CaseRecord> batch;
    for (std::uint64_t position = 0; position < 30; ++position) {
      batch.push_back(someCase(run, position, 42));
    }
    EXPECT_TRUE(store.addCases(batch));
    // The log and the changed header are there only while the run is open, so both are checked
    // before endRun.
    EXPECT_TRUE(fs::exists(log));
    EXPECT_EQ(writeVersion(file), 2);
    // Ending the run also takes the log into the store and switches back to the rollback journal,
    // before the store object is gone.
    EXPECT_TRUE(store.endRun(run, RunOutcome::finished));
    EXPECT_EQ(store.journal(), ResultsStore::Journal::rollback);
  }
  EXPECT_FALSE(fs::exists(log));
  // SQLite keeps this shared index beside the log in write-ahead mode; left behind, the store
  // would not be one file.
  EXPECT_FALSE(fs::exists(file.string() + "-shm"));
  EXPECT_EQ(writeVersion(file), 1);
  const ResultsStore reading = *ResultsStore::open(file, ResultsStore::Opening::readExisting);
  EXPECT_EQ(reading.cases()->size(), 30u);
  EXPECT_EQ((*reading.lastRun())->outcome, "finished");
}

// A run killed while it wrote ahead leaves its log beside the store, holding every committed
// case. Reading only, the store shows them from a copy and leaves the files as they were (a
// dry run beside a run under way, too); opened for writing, the log is taken in and the store is
// one file again.
TEST_F(ResultsStoreTest, ReadsTheWriteAheadLogOfAKilledRunWithoutTouchingIt) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened after the fork, so the connection belongs to the child alone.
    ResultsStore store = *ResultsStore::open(file, ResultsStore::Opening::forRun);
    const std::int64_t run = *store.beginRun(someRun(42));
    for (std::uint64_t position = 0; position < 40; position += 10) {
      std::vector<CaseRecord> batch;
      for (std::uint64_t at = position; at < position + 10; ++at) {
        batch.push_back(someCase(run, at, 42));
      }
      // A failure in the child is only printed and does not reach the parent's result; the parent
      // notices missing cases by its count of 40.
      EXPECT_TRUE(store.addCases(batch));
    }
    // Skips the store's destructor. An orderly close of the last connection would have SQLite take
    // the log in and delete it.
    _exit(9);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells a child that got to its last line from one that crashed on the way.
  ASSERT_EQ(WEXITSTATUS(status), 9);
  const fs::path log = file.string() + "-wal";
  ASSERT_TRUE(fs::exists(log));
  const std::string storeBytes = readFile(file);
  const std::string logBytes = readFile(log);

  EXPECT_EQ(ResultsStore::open(file, ResultsStore::Opening::readOnly)->cases()->size(), 40u);
  EXPECT_EQ(readFile(file), storeBytes);
  EXPECT_EQ(readFile(log), logBytes);
  {
    // While a run writes ahead into it.
    ResultsStore writing = *ResultsStore::open(file, ResultsStore::Opening::forRun);
    const std::int64_t run = *writing.beginRun(someRun(42));
    EXPECT_TRUE(writing.addCase(someCase(run, 40, 42)));
    // Read after the commit and while the writer is still open, so any later change would come
    // from the reader.
    const std::string liveStore = readFile(file);
    const std::string liveLog = readFile(log);
    EXPECT_EQ(ResultsStore::open(file, ResultsStore::Opening::readOnly)->cases()->size(), 41u);
    EXPECT_EQ(readFile(file), liveStore);
    EXPECT_EQ(readFile(log), liveLog);
    // Cuts off the case at position 40 again, so that the last opening finds 40 cases. They were
    // written by two runs, but reconcile goes by position.
    EXPECT_TRUE(writing.reconcile(40, 0, 1));
  }
  // Neither run was ended with endRun, so no orderly end has turned the store back into one file;
  // after this opening it is one.
  EXPECT_EQ(ResultsStore::open(file, ResultsStore::Opening::readExisting)->cases()->size(), 40u);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(writeVersion(file), 1);
}

TEST(JournalTest, NetworkFileSystemsKeepTheRollbackJournal) {
  struct Case {
    const char* name;
    // The file system's magic number, as statfs reports it in f_type.
    long type;
    ResultsStore::Journal journal;
  };
  // Write-ahead mode needs memory shared between the processes that use the store, which a network
  // file system does not offer across hosts. CIFS is there twice because its number does not fit a
  // signed 32-bit field: read from one it becomes -11317950, and both forms have to be recognised.
  const Case cases[] = {
      {"ext4", 0xEF53, ResultsStore::Journal::writeAhead},
      {"tmpfs", 0x01021994, ResultsStore::Journal::writeAhead},
      {"xfs", 0x58465342, ResultsStore::Journal::writeAhead},
      {"overlay", 0x794C7630, ResultsStore::Journal::writeAhead},
      {"NFS", 0x6969, ResultsStore::Journal::rollback},
      {"Lustre", 0x0BD00BD0, ResultsStore::Journal::rollback},
      {"CIFS, as a signed f_type", static_cast<long>(static_cast<std::int32_t>(0xFF534D42)),
       ResultsStore::Journal::rollback},
      {"CIFS", 0xFF534D42, ResultsStore::Journal::rollback},
      {"FUSE", 0x65735546, ResultsStore::Journal::rollback},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(journalFor(c.type), c.journal) << c.name;
  }
  // A folder whose file system cannot be asked gets the rollback journal, the mode that does not
  // depend on shared memory.
  EXPECT_EQ(journalForFolder("/no/such/folder"), ResultsStore::Journal::rollback);
}

TEST_F(ResultsStoreTest, ReconcileRefusesCasesThatAreNotTheShardsFirst) {
  ResultsStore store = *ResultsStore::open(file);
  const std::int64_t run = *store.beginRun(someRun(42));
  EXPECT_TRUE(store.addCase(someCase(run, 0, 42)));
  EXPECT_TRUE(store.addCase(someCase(run, 2, 42)));
  // Two cases against two rows would agree by count, so the positions have to be compared as well.
  // The message counts cases from 1 but positions from 0: the second case should be at position 1
  // and is at 2.
  EXPECT_EQ(reasonOf(store.reconcile(2, 0, 1)),
            file.string() + ": its case 2 has the position 2, but case 2 of shard 0 of 1 has "
                            "the position 1, so its cases are not the rows of test_db.txt");
  // The refusal comes before anything is deleted.
  EXPECT_EQ(store.cases()->size(), 2u);
}

// A store validated by a version that kept no outcome gets the columns with its next validation;
// its earlier validations keep NULL there, which says that their outcome is unknown.
// Folders with one store each, as runs leave them.
class MergeStoresTest : public ::testing::Test {
 protected:
  // A store in `folder` with one run per entry of `outcomes` (the later ones resuming the first)
  // holding the cases at `positions`, the last run's after the others'.
  fs::path makeStore(const std::string& folder, RunRecord run, std::vector<std::uint64_t> positions,
                     std::vector<std::string> outcomes = {"finished"}) {
    const fs::path directory = scratch.path() / folder;
    fs::create_directories(directory);
    ResultsStore store = *ResultsStore::open(directory / storeFileName);
    std::int64_t first = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      // Later runs point to the first run, not to the one just before them.
      if (i > 0) run.resumedRun = first;
      const std::int64_t id = *store.beginRun(run);
      if (i == 0) first = id;
      // Shares the positions out in order, with integer division: three positions over two runs
      // give the first run the range 0 to 1 and the second 1 to 3, so {0, 2, 4} is split into {0}
      // and {2, 4}.
      const std::size_t from = positions.size() * i / outcomes.size();
      const std::size_t to = positions.size() * (i + 1) / outcomes.size();
      for (std::size_t p = from; p < to; ++p) {
        EXPECT_TRUE(store.addCase(someCase(id, positions[p], run.seed)));
      }
      // For an outcome such as `running` neither call is made, and the run stays as beginRun
      // recorded it, like that of a killed program.
      if (outcomes[i] == "finished") {
        EXPECT_TRUE(store.endRun(id, RunOutcome::finished));
      }
      if (outcomes[i] == "failed") {
        EXPECT_TRUE(store.endRun(id, RunOutcome::failed, "disk full"));
      }
    }
    // Gives the folder and not the store file, as mergeStores takes folders. The store is closed
    // on return.
    return directory;
  }

  ScratchDirectory scratch{"merge_stores_test"};
  fs::path output = scratch.path() / "joined.sqlite";
};

TEST_F(MergeStoresTest, JoinsShardsAndReplications) {
  const fs::path shard0 = makeStore("s0", someRun(42, 0, 2), {0, 2, 4}, {"running", "finished"});
  const fs::path shard1 = makeStore("s1", someRun(42, 1, 2), {1, 3});
  // Another seed makes this a replication of the sweep, not a further shard. Its New_rand differs
  // from that of the shards, which the merge accepts between replications.
  RunRecord clockSeeded = someRun(1766390400);
  clockSeeded.config["New_rand"] = "1";
  const fs::path replication = makeStore("r", clockSeeded, {0, 1, 2, 3, 4});

  ASSERT_EQ(reasonOf(mergeStores(output, {shard0, shard1, replication})), "");
  const ResultsStore joined = *ResultsStore::open(output, ResultsStore::Opening::readExisting);
  const std::vector<RunRecord> runs = *joined.runs();
  ASSERT_EQ(runs.size(), 4u);
  // Run ids are given anew in the order of the folders: s0 gets 1 and 2, s1 gets 3 and r gets 4.
  // The link to the resumed run has to follow the new ids.
  EXPECT_EQ(runs[1].resumedRun, 1);  // shard 0 was resumed once
  EXPECT_EQ(runs[2].shardIndex, 1u);
  EXPECT_EQ(runs[3].seed, 1766390400);
  EXPECT_EQ(runs[3].config, clockSeeded.config);

  std::vector<std::string> caseKeys;
  for (const CaseRecord& c : *joined.cases()) {
    caseKeys.push_back(std::to_string(c.seed) + ":" + std::to_string(c.position) + "@" +
                       std::to_string(c.runId));
  }
  // Each key is seed:position@run. The cases come by seed and then by position, so those of the
  // two shards interleave: position 1 comes from run 3, between positions of runs 1 and 2.
  EXPECT_EQ(caseKeys, (std::vector<std::string>{"42:0@1", "42:1@3", "42:2@2", "42:3@3", "42:4@2",
                                                "1766390400:0@4", "1766390400:1@4",
                                                "1766390400:2@4", "1766390400:3@4",
                                                "1766390400:4@4"}));
}

TEST_F(MergeStoresTest, RefusesWhatIsNoWholeSweep) {
  // Most of the folders below differ from s0 and s1 in one respect, so that a refusal can be
  // traced to it.
  const fs::path shard0 = makeStore("s0", someRun(42, 0, 2), {0, 2});
  const fs::path shard1 = makeStore("s1", someRun(42, 1, 2), {1, 3});
  const fs::path whole = makeStore("whole", someRun(42), {0, 1, 2, 3});
  RunRecord otherCapacity = someRun(42, 1, 2);
  otherCapacity.config["Capacity"] = "20 100";
  const fs::path changed = makeStore("changed", otherCapacity, {1, 3});
  RunRecord otherSeed = someRun(7);
  otherSeed.config["Capacity"] = "20 100";
  const fs::path changedReplication = makeStore("changedReplication", otherSeed, {0, 1});
  const fs::path cutOff = makeStore("cutOff", someRun(42, 1, 2), {1}, {"running"});
  const fs::path failed = makeStore("failed", someRun(42, 1, 2), {1}, {"failed"});
  RunRecord threeShards = someRun(42, 1, 3);
  const fs::path ofThree = makeStore("ofThree", threeShards, {1});
  // Together with s0 this gives the positions 0, 2 and 3: three cases where the highest position
  // calls for four.
  const fs::path gap = makeStore("gap", someRun(42, 1, 2), {3});
  const fs::path empty = scratch.path() / "empty";
  fs::create_directories(empty);
  // Creates a store with its tables but no run, and closes it at once.
  static_cast<void>(ResultsStore::open(empty / storeFileName));
  RunRecord otherVersion = someRun(42, 1, 2);
  otherVersion.version = "1.1.0";
  const fs::path newer = makeStore("newer", otherVersion, {1, 3});
  const fs::path damaged = makeStore("damaged", someRun(42, 1, 2), {1, 3});
  damageCasesPage(damaged / storeFileName);

  const auto store = [](const fs::path& folder) { return (folder / storeFileName).string(); };
  struct Case {
    const char* what;
    std::vector<fs::path> folders;
    std::string message;
  };
  // A whole run is shard 0 of 1, so it clashes with shard 0 of 2 of the same seed; the doubled
  // shard is reported there rather than the differing counts. A replication may have its own seed
  // but not its own Capacity.
  const Case cases[] = {
      {"another configuration", {shard0, changed},
       store(shard0) + " was made with Capacity 10 100; " + store(changed) +
           " was made with Capacity 20 100"},
      {"a replication of another configuration", {whole, changedReplication},
       store(whole) + " was made with Capacity 10 100; " + store(changedReplication) +
           " was made with Capacity 20 100"},
      {"a shard twice", {shard0, shard1, shard1},
       store(shard1) + " and " + store(shard1) +
           " both hold shard 1 of the run with seed 42: their cases would be there twice"},
      {"one seed twice", {whole, shard0},
       store(whole) + " and " + store(shard0) +
           " both hold shard 0 of the run with seed 42: their cases would be there twice"},
      {"a missing shard", {shard0}, "no store holds shard 1 of 2 of the run with seed 42"},
      {"shard counts that differ", {shard0, ofThree},
       store(shard0) + " holds shard 0 of 2 of the run with seed 42, but " + store(ofThree) +
           " shard 1 of 3"},
      {"a shard cut off", {shard0, cutOff},
       store(cutOff) + ": shard 1 of 2 of the run with seed 42 is not complete: its last run is "
                       "'running'"},
      {"a shard that failed", {shard0, failed},
       store(failed) + ": shard 1 of 2 of the run with seed 42 is not complete: its last run is "
                       "'failed' (disk full)"},
      {"a case missing", {shard0, gap},
       "the run with seed 42 has 3 cases up to position 3, so some are missing"},
      {"a store without runs", {empty}, store(empty) + ": holds no run"},
      {"another program version", {shard0, newer},
       store(newer) + " was made by netsweep 1.1.0, " + store(shard0) +
           " by netsweep 1.0.0, whose results may differ: run them with one version"},
      {"a folder without a store", {shard0, scratch.path()},
       store(scratch.path()) + ": does not exist, so its runs cannot be joined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reasonOf(mergeStores(output, c.folders)), c.message);
    // A refused merge must leave no output. This also keeps the cases apart, since a file left by
    // one would make the next fail for a different reason.
    EXPECT_FALSE(fs::exists(output));
  }
  // Once such a store was joined, values changed unnoticed.
  const std::string damage = reasonOf(mergeStores(output, {shard0, damaged}));
  // SQLite words its finding itself, so that part is left open as any text between the quotes. The
  // dots of the path are escaped, or they would match any character.
  EXPECT_TRUE(std::regex_match(
      damage, std::regex(std::regex_replace(store(damaged), std::regex("[.]"), "\\.") +
                         ": is damaged: SQLite's integrity check finds \"[^\"]+\"; its runs cannot "
                         "be joined: restore it from a copy")))
      << damage;
  EXPECT_FALSE(fs::exists(output));
  // Exactly the 12 folders made above, from s0 to damaged; one more entry would be a leftover of a
  // merge.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 12)
      << "a temporary file was left behind";

  // The two shards join well by themselves, so the output file is the only reason to refuse. Being
  // empty does not help it, though open would take it for a store without runs.
  writeFile(output, "");
  EXPECT_EQ(reasonOf(mergeStores(output, {shard0, shard1})),
            output.string() + ": exists already; the merge writes a new store");
}

}  // namespace
