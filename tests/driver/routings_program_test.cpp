// The Routings key through the built programs: routings_db.txt and the store's routing_cases
// beside the optimizer's rows, kept alike by worker threads, a resume and a shard merge.

#include <sqlite3.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "results/routing_columns.h"
#include "results/results_store.h"
#include "sweep/classic_text.h"
#include "tests/support/program_output.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/store_query.h"
#include "tests/support/stored_rows.h"
#include "tests/support/sweep_fixtures.h"

namespace {

namespace fs = std::filesystem;

// The thirteen column names stand in the order of the SELECT in storedRoutingRows, so a column
// added here needs its place there, in that function's loop bound and in its list of integer
// columns.
constexpr const char* routingsHeaderLine =
    "Nodes;Dense;Buffer;Goals;Goals_size;Routing;Goal_func;Transfer_ratio;Lost_share;Mean_delay;"
    "Max_utilisation;Ways;Time";

// The store's routing rows in case and routing order, each written as routings_db.txt writes
// it, NULL as a NaN is printed.
std::string storedRoutingRows(const fs::path& store) {
  // Nothing here checks a return code. If the store cannot be opened or has no routing_cases,
  // `select` stays null, the loop is skipped and the header alone comes back, which then differs
  // from a routings_db.txt that has rows. Finalize and close both accept a null pointer.
  sqlite3* database = nullptr;
  sqlite3_open_v2(store.c_str(), &database, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* select = nullptr;
  // USING (run_id, position) gives each routing row the grid values of its own case. Rowid then
  // orders the rows within a case by insertion, so the result also shows that they were stored in
  // the file's order. The sort does not look at run_id, so two runs in one store would come out
  // interleaved by position.
  sqlite3_prepare_v2(database,
                     "SELECT c.nodes, c.dense, c.buffer, c.goals, c.goals_size, r.routing, "
                     "r.goal_function, r.transfer_ratio, r.lost_share, r.mean_delay, "
                     "r.max_utilisation, r.ways, r.time FROM routing_cases r JOIN cases c "
                     "USING (run_id, position) ORDER BY r.position, r.rowid",
                     -1, &select, nullptr);
  std::string rows = std::string(routingsHeaderLine) + "\n";
  while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
    for (int column = 0; column < 13; ++column) {
      if (column > 0) rows += ';';
      // The type is that of the value in this row, not of the column, and must be asked for before
      // a column function converts the value. SQLite stores a bound NaN as NULL, so both sides
      // agree on "nan".
      const int type = sqlite3_column_type(select, column);
      if (type == SQLITE_NULL) {
        rows += "nan";
      } else if (type == SQLITE_TEXT) {
        // SQLite hands out unsigned chars that stay valid only until the next step or finalize;
        // appending copies them in time.
        rows += reinterpret_cast<const char*>(sqlite3_column_text(select, column));
      } else if (column == 0 || column == 2 || column == 3 || column == 11) {  // INTEGER columns
        rows += classicText(sqlite3_column_int64(select, column));
      } else {
        // Dense, goals_size, the measures and the time are read as doubles even where the value is
        // whole, so the text depends on classicText alone and not on how SQLite stored the number.
        rows += classicText(sqlite3_column_double(select, column));
      }
    }
    rows += '\n';
  }
  sqlite3_finalize(select);
  sqlite3_close(database);
  return rows;
}

// Each test gets a fresh fixture and with it its own scratch directory, so names such as "whole"
// can be used again from test to test.
class RoutingsTest : public testing::Test {
 protected:
  // Creating a directory that exists already is no error and leaves its files alone. The resume
  // test relies on this: it fills "cut" first and then lets runSweep use it.
  fs::path place(const std::string& name) const {
    fs::create_directories(root() / name);
    return root() / name;
  }
  ProgramRun run(const fs::path& directory, const char* program = NETSWEEP_PROGRAM,
                 const std::vector<std::string>& arguments = {}) const {
    // Console and error output go beside the run's directory, under its name, so they do not mix
    // with the files the program writes there. A second run in the same directory uses the same
    // two paths.
    return runProgram({.program = program,
                       .directory = directory,
                       .arguments = arguments,
                       .consoleFile = root() / (directory.filename().string() + ".console"),
                       .errorsFile = root() / (directory.filename().string() + ".errors")});
  }
  // Runs `config` in a new directory `name`, which it returns.
  fs::path runSweep(const std::string& name, const std::string& config,
                    ProgramRun* result = nullptr) const {
    const fs::path directory = place(name);
    writeFile(directory / "config.txt", config);
    const ProgramRun finished = run(directory);
    // EXPECT and not ASSERT, because a fatal GoogleTest assertion can only be used in a function
    // that returns void. The caller goes on after a failed run.
    EXPECT_EQ(finished.exitCode, 0) << name << ": " << finished.errors;
    if (result != nullptr) *result = finished;
    return directory;
  }
  const fs::path& root() const { return scratch_.path(); }

 private:
  ScratchDirectory scratch_{"netsweep_routings_test"};
};

// The first `lines` lines of `text`.
std::string firstLines(const std::string& text, std::size_t lines) {
  // `end` is always one past the last newline found: for "a\nb\nc\n" and 2 lines it goes 0, 2, 4
  // and the result is "a\nb\n". The text must hold at least `lines` newlines, since npos + 1 wraps
  // round to 0 and the search would start again at the top.
  std::size_t end = 0;
  for (std::size_t line = 0; line < lines; ++line) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

// Two names give three rows a case, because the optimizer's own row, "queueing", comes before the
// named routings. The factor 3 in the tests below is this count.
const std::string withRoutings = std::string(smallGrid) + "Routings hops,ecmp\n";

TEST_F(RoutingsTest, EveryCaseHasTheOptimizersRowThenTheRoutingsInTheStoreAndTheFile) {
  ProgramRun plain;
  ProgramRun routed;
  const fs::path without = runSweep("without", smallGrid, &plain);
  const fs::path with = runSweep("with", withRoutings, &routed);
  // The optimizer's own files and console are those of a run without routings.
  EXPECT_EQ(withoutTimes(readFile(with / "test_db.txt")),
            withoutTimes(readFile(without / "test_db.txt")));
  EXPECT_EQ(withoutTimes(routed.console), withoutTimes(plain.console));
  EXPECT_FALSE(fs::exists(without / "routings_db.txt"));
  // Without the key the table itself is absent, not merely empty, which is why the query asks
  // sqlite_master.
  EXPECT_EQ(selectInteger(without / "test_db.sqlite",
                          "SELECT count(*) FROM sqlite_master WHERE name = 'routing_cases'"),
            0);

  const std::vector<std::string> cases = splitLines(readFile(with / "test_db.txt"));
  const std::vector<std::string> routings = splitLines(readFile(with / "routings_db.txt"));
  ASSERT_EQ(routings.front(), routingsHeaderLine);
  ASSERT_EQ(cases.size(), 17u);
  ASSERT_EQ(routings.size() - 1, (cases.size() - 1) * 3);
  const char* const order[] = {"queueing", "hops", "ecmp"};
  for (std::size_t kase = 1; kase < cases.size(); ++kase) {
    const std::vector<std::string> result = splitFields(cases[kase]);
    for (std::size_t at = 0; at < 3; ++at) {
      const std::vector<std::string> row = splitFields(routings[(kase - 1) * 3 + at + 1]);
      SCOPED_TRACE(routings[(kase - 1) * 3 + at + 1]);
      ASSERT_EQ(row.size(), 13u);
      // The first five fields, Nodes to Goals_size, identify the case and must be the same text in
      // both files.
      EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 5),
                std::vector<std::string>(result.begin(), result.begin() + 5));
      EXPECT_EQ(row[5], order[at]);
      if (at == 0) {  // Goal_func, Transfer_ratio, Ways and Time of the optimizer's row
        EXPECT_EQ(row[6], result[5]);
        EXPECT_EQ(row[7], result[6]);
        EXPECT_EQ(row[11], result[7]);
        EXPECT_EQ(row[12], result[8]);
      }
    }
  }
  // Times are compared too: file and store come from the same run, so they must agree to the last
  // character.
  EXPECT_EQ(storedRoutingRows(with / "test_db.sqlite"), readFile(with / "routings_db.txt"));
}

// Rows must come out in case order whichever worker finishes first. Only the times may differ
// between the two runs.
TEST_F(RoutingsTest, WorkerThreadsGiveTheRowsOfOneThread) {
  const fs::path one = runSweep("one", withRoutings + "Threads 1\n");
  const fs::path four = runSweep("four", withRoutings + "Threads 4\n");
  const std::string rows = readFile(one / "routings_db.txt");
  // The header and 16 * 3 rows; without this check two equally short files would pass the
  // comparison.
  ASSERT_EQ(splitLines(rows).size(), 49u);
  EXPECT_EQ(withoutTimes(readFile(four / "routings_db.txt")), withoutTimes(rows));
  EXPECT_EQ(storedRoutingRows(four / "test_db.sqlite"), readFile(four / "routings_db.txt"));
}

TEST_F(RoutingsTest, MergedShardsGiveTheRowsOfTheWholeRun) {
  const std::string sparse = std::string(sparseGrid) + "Routings min_delay,hops\n";
  const fs::path whole = runSweep("whole", sparse);
  // The merge takes the results file to write first and the shard folders after it, so
  // arguments[1] to arguments[3] are shards 0 to 2.
  std::vector<std::string> arguments{(root() / "merged" / "test_db.txt").string()};
  for (int shard = 0; shard < 3; ++shard) {
    arguments.push_back(
        runSweep("shard-" + std::to_string(shard),
                 sparse + "Shard " + std::to_string(shard) + " 3\n").string());
  }
  fs::create_directories(root() / "merged");
  // What a merge cut off while it wrote the routings leaves: cleared like its other files.
  writeFile(root() / "merged" / "routings_db.txt.partial-Ab12Cd", "Nodes;Dense");
  const ProgramRun merge = run(root() / "merged", NETSWEEP_MERGE_PROGRAM, arguments);
  ASSERT_EQ(merge.exitCode, 0) << merge.errors;
  // The whole error output is compared, so the notice about the removed file must be the only
  // thing the merge reports.
  EXPECT_EQ(merge.errors, "netsweep-merge: removed " +
                              (root() / "merged" / "routings_db.txt.partial-Ab12Cd").string() +
                              ", left by a merge that was cut off\n");
  EXPECT_FALSE(fs::exists(root() / "merged" / "routings_db.txt.partial-Ab12Cd"));
  const std::string merged = readFile(root() / "merged" / "routings_db.txt");
  EXPECT_EQ(withoutTimes(merged), withoutTimes(readFile(whole / "routings_db.txt")));
  EXPECT_EQ(storedRoutingRows(root() / "merged" / "test_db.sqlite"), merged);
  // Cut off after the routings were published, before the results file: both are named.
  fs::rename(root() / "merged" / "test_db.txt", root() / "merged.txt");
  const ProgramRun cutOff = run(root() / "merged", NETSWEEP_MERGE_PROGRAM, arguments);
  EXPECT_EQ(cutOff.exitCode, 2);
  EXPECT_NE(cutOff.errors.find("as a merge cut off between the two leaves it; remove " +
                               (root() / "merged" / "test_db.sqlite").string() + " and " +
                               (root() / "merged" / "routings_db.txt").string() +
                               " and merge again"),
            std::string::npos)
      << cutOff.errors;

  // A shard whose routings lag behind its rows is refused, and nothing is written.
  const fs::path lagging = fs::path(arguments[2]) / "routings_db.txt";
  // Four lines are the header and the three rows of one case (queueing, min_delay, hops), so shard
  // 1 keeps more results than routings. The cut falls on a case boundary: no row is damaged, only
  // missing.
  writeFile(lagging, firstLines(readFile(lagging), 4));
  // A new output folder, since "merged" still holds the store and the routings that made the
  // previous merge refuse.
  fs::create_directories(root() / "again");
  arguments[0] = (root() / "again" / "test_db.txt").string();
  const ProgramRun refused = run(root() / "again", NETSWEEP_MERGE_PROGRAM, arguments);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.errors.find(lagging.string() + ": has the complete rows of 1 cases"),
            std::string::npos)
      << refused.errors;
  for (const char* file : {"test_db.txt", "test_db.sqlite", "routings_db.txt"}) {
    EXPECT_FALSE(fs::exists(root() / "again" / file)) << file;
  }
}

TEST_F(RoutingsTest, JoinedReplicationsKeepEveryRoutingRowWithItsCase) {
  std::int64_t rows = 0;
  std::vector<std::string> arguments{(root() / "joined.sqlite").string()};
  for (const char* seed : {"1", "2"}) {
    const fs::path folder = runSweep(std::string("seed-") + seed,
                                     withRoutings + "Seed " + seed + "\n");
    rows += static_cast<std::int64_t>(splitLines(readFile(folder / "routings_db.txt")).size() - 1);
    arguments.push_back(folder.string());
  }
  // The option goes in front last, so the order is the option, the joined store, then the two seed
  // folders.
  arguments.insert(arguments.begin(), "--replications");
  const ProgramRun join = run(root(), NETSWEEP_MERGE_PROGRAM, arguments);
  ASSERT_EQ(join.exitCode, 0) << join.errors;
  // Two runs of 16 cases give 96 routing rows. The join would count fewer if a row had lost its
  // case, and more if a row matched cases of both runs.
  EXPECT_EQ(selectInteger(root() / "joined.sqlite",
                          "SELECT count(*) FROM routing_cases JOIN cases USING (run_id, position)"),
            rows);
  // Both seeds must be reached through routing rows, so neither replication's rows may hang on the
  // other's cases.
  EXPECT_EQ(selectInteger(root() / "joined.sqlite",
                          "SELECT count(DISTINCT seed) FROM routing_cases "
                          "JOIN cases USING (run_id, position)"),
            2);
}

TEST_F(RoutingsTest, AResumeCutsTheRoutingsBackToTheKeptCasesAndGoesOn) {
  const fs::path whole = runSweep("whole", withRoutings);
  const std::string results = readFile(whole / "test_db.txt");
  const std::string routings = readFile(whole / "routings_db.txt");
  // As a kill between the two files leaves them: the store and routings_db.txt a case ahead of
  // test_db.txt's 5 rows, and a routing row of the case after that cut off.
  const fs::path cut = place("cut");
  writeFile(cut / "test_db.txt", firstLines(results, 1 + 5));
  const std::string ahead = firstLines(routings, 1 + 6 * 3);
  // Nine characters of the seventh case's first row, without a newline: a row that was never
  // finished.
  writeFile(cut / "routings_db.txt", ahead + routings.substr(ahead.size(), 9));
  fs::copy_file(whole / "test_db.sqlite", cut / "test_db.sqlite");
  // The copied store still holds all 16 cases of the whole run, so it is brought down to the same
  // six as the routings file.
  ASSERT_TRUE(ResultsStore::open(cut / "test_db.sqlite", ResultsStore::Opening::readExisting)
                  ->reconcile(6, 0, 1));
  const fs::path resumed = runSweep("cut", withRoutings + "Resume 1\n");
  EXPECT_EQ(withoutTimes(readFile(resumed / "test_db.txt")), withoutTimes(results));
  const std::string resumedRoutings = readFile(resumed / "routings_db.txt");
  // Equality with the uninterrupted run shows that the sixth case, run again, is there once and
  // that the unfinished row is gone.
  EXPECT_EQ(withoutTimes(resumedRoutings), withoutTimes(routings));
  EXPECT_EQ(storedRoutingRows(resumed / "test_db.sqlite"), resumedRoutings);
}

TEST_F(RoutingsTest, AResumeWithoutTheKeptCasesRoutingsIsRefused) {
  const fs::path whole = runSweep("whole", withRoutings);
  const std::string routings = readFile(whole / "routings_db.txt");
  std::string otherRoutings = routings;
  otherRoutings.replace(otherRoutings.find(";hops;"), 6, ";ecmp;");
  struct Damage {
    const char* name;
    std::string routings;  // what is left of routings_db.txt; empty: no file
    const char* expected;
  };
  const Damage damages[] = {
      {"Missing", "", "routings_db.txt: not found, but test_db.txt keeps 16 rows"},
      {"Behind", firstLines(routings, 1 + 15 * 3),
       "routings_db.txt: has the complete rows of 15 cases, but test_db.txt 16"},
      {"OtherRoutings", otherRoutings,
       "routings_db.txt: line 3 is \"6;0.5;10;2;5;ecmp\", but the test_db.txt case 1 needs "
       "\"6;0.5;10;2;5;hops\" there"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const fs::path folder = place(damage.name);
    for (const char* file : {"test_db.txt", "test_db.sqlite"}) {
      fs::copy_file(whole / file, folder / file);
    }
    if (!damage.routings.empty()) writeFile(folder / "routings_db.txt", damage.routings);
    writeFile(folder / "config.txt", withRoutings + "Resume 1\n");
    const ProgramRun refused = run(folder);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.errors.find(damage.expected), std::string::npos) << refused.errors;
    // A refused resume must leave the kept results exactly as they were.
    EXPECT_EQ(readFile(folder / "test_db.txt"), readFile(whole / "test_db.txt"));
  }
}

// routings_db.txt alone on a disk that fills up mid-sweep: the failure names it, and the case
// whose routings did not fit is in none of the three files.
TEST_F(RoutingsTest, AFullDiskUnderRoutingsStopsWithTheSameCasesInEveryFile) {
  const fs::path disk = place("disk");
  // One page: room for the header and the rows of some twenty cases.
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
  }
  const fs::path folder = place("run");
  // The link sends only the routings to the small disk; test_db.txt and the store stay in the
  // ordinary folder and have room. Its target does not exist yet and comes into being when the
  // program writes through the link.
  fs::create_symlink(disk / "routings_db.txt", folder / "routings_db.txt");
  writeFile(folder / "config.txt",
            "Nodes 6 6 1\nDense 0.5 1 0.5\nGoals_num 2 20 2\nBuffer 10 1000 10\n"
            "Goals_size 5 50 5\nNew_rand 0\nRoutings hops,ecmp\n");
  const ProgramRun result = run(folder);
  // Read before the unmount, because the contents of a tmpfs go with it. The unmount in turn comes
  // before the assertions, since a failed ASSERT leaves the test at once and would leave the disk
  // mounted.
  const std::string routings = readFile(folder / "routings_db.txt");
  umount2(disk.c_str(), MNT_DETACH);

  // A sweep that fails while running ends with 1; the refused settings and resumes in the other
  // tests end with 2.
  EXPECT_EQ(result.exitCode, 1);
  std::smatch match;
  // regex_match needs the entire error output to fit, so further messages fail the test. How many
  // cases fit is not fixed, so the count is captured and the three files are measured against it.
  ASSERT_TRUE(std::regex_match(
      result.errors, match,
      std::regex("netsweep: cannot write to routings_db.txt \\(No space left on device\\); the "
                 "sweep stopped, test_db.txt keeps its header and the ([0-9]+) complete rows "
                 "before, routings_db.txt and test_db.sqlite the same cases\n")))
      << result.errors;
  const std::string results = readFile(folder / "test_db.txt");
  const std::size_t cases = std::stoul(match[1]);
  // Guards against a failure at the very start, where files with hardly any rows would agree too
  // easily.
  EXPECT_GT(cases, 5u);
  EXPECT_EQ(splitLines(results).size() - 1, cases);
  // Exactly three rows for each kept case: the rows of the case that did not fit must be taken out
  // again, even those that had already reached the file.
  EXPECT_EQ(splitLines(routings).size() - 1, cases * 3);
  EXPECT_EQ(storedRows(folder / "test_db.sqlite"), results);
  EXPECT_EQ(storedRoutingRows(folder / "test_db.sqlite"), routings);
  // The store records the cause alone, without the program name and the account of the kept files
  // that the console error adds.
  EXPECT_EQ(*(*ResultsStore::open(folder / "test_db.sqlite",
                                  ResultsStore::Opening::readExisting)
                   ->lastRun())
                 ->message,
            "cannot write to routings_db.txt (No space left on device)");
}

TEST_F(RoutingsTest, AnUnknownNameIsRefusedWithTheNames) {
  const fs::path folder = place("unknown");
  writeFile(folder / "config.txt", std::string(smallGrid) + "Routings hops,ospf\n");
  const ProgramRun refused = run(folder);
  // One unknown name refuses the whole list, although "hops" before it is valid, and the message
  // quotes just the wrong one.
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.errors.find("config.txt: Routings hops,ospf: \"ospf\" is no routing (the "
                                "names are none, hops, ecmp, min_delay, max_flow"),
            std::string::npos)
      << refused.errors;
  // The refusal comes before any output file is created, so the folder is free for a corrected
  // run.
  EXPECT_FALSE(fs::exists(folder / "test_db.txt"));
  EXPECT_FALSE(fs::exists(folder / "routings_db.txt"));
}

}  // namespace
