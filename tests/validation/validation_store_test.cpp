// The validator's record of each validation in the run's store: its outcome and end, added to
// the validations table of an earlier version.

#include "validation/validation_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "tests/support/scratch_directory.h"
#include "tests/support/store_query.h"

namespace {

namespace fs = std::filesystem;

// Builds a store whose validations table lacks outcome, end and message, then starts three
// validations through the present code and ends two of them. This covers both the added columns
// and each state a row can be left in.
TEST(ValidationStore, ValidationsGetAnOutcomeAndAnEnd) {
  ScratchDirectory scratch{"validation_store_test"};
  const fs::path file = scratch.path() / storeFileName;
  {
    // The inner scope closes this store before the table is made over a separate connection.
    ResultsStore store = *ResultsStore::open(file);
    RunRecord run;
    run.version = "1.0.0";
    run.host = "node17";
    run.seed = 42;
    EXPECT_TRUE(store.beginRun(run));
  }
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
  // The INSERT names no columns, so its nine values must match the nine columns above in number
  // and order.
  ASSERT_EQ(sqlite3_exec(database,
                         "CREATE TABLE validations (validation_id INTEGER PRIMARY KEY, "
                         "started_utc TEXT NOT NULL, version TEXT NOT NULL, host TEXT NOT NULL, "
                         "arguments TEXT NOT NULL, run_seed INTEGER NOT NULL, seed INTEGER NOT "
                         "NULL, fresh_lengths INTEGER NOT NULL, propagation_delay REAL NOT NULL);"
                         "INSERT INTO validations VALUES (1, '2026-12-01T00:00:00Z', '1.0.0', "
                         "'node1', '--case 1', 42, 1, 0, 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(database);

  ResultsStore store = *ResultsStore::open(file, ResultsStore::Opening::readExisting);
  ValidationRecord record;
  record.runSeed = 42;
  // Row 1 is taken by the earlier validation, so these get ids of their own. All three are open at
  // once, which shows that an end is recorded by id and not for the latest row.
  const std::int64_t finished = *beginValidation(store, record);
  const std::int64_t failed = *beginValidation(store, record);
  // Never ended, like a validation whose process was killed.
  const std::int64_t cutOff = *beginValidation(store, record);
  EXPECT_TRUE(endValidation(store, finished, RunOutcome::finished));
  EXPECT_TRUE(endValidation(store, failed, RunOutcome::failed, "exit status 1"));
  const auto outcome = [&file](std::int64_t id) {
    // The coalesce calls keep a NULL visible as text; without them one NULL would make the whole
    // joined string NULL.
    return selectText(file, "SELECT coalesce(outcome, 'NULL') || ' ' || (ended_utc IS NOT NULL) "
                            "|| ' ' || coalesce(message, 'NULL') FROM validations WHERE "
                            "validation_id = " + std::to_string(id));
  };
  // The earlier row stays NULL and is not given 'running', so it cannot be mistaken for a
  // validation that was cut off.
  EXPECT_EQ(outcome(1), "NULL 0 NULL");
  EXPECT_EQ(outcome(finished), "finished 1 NULL");
  EXPECT_EQ(outcome(failed), "failed 1 exit status 1");
  EXPECT_EQ(outcome(cutOff), "running 0 NULL");
}

}  // namespace
