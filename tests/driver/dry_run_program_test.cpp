// netsweep --dry-run through the built program, in a folder reached with -C: it tells the level
// values and the number of cases that a run then writes, refuses what a run refuses with the same
// messages and exit status, and leaves the folder as it found it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/sweep_fixtures.h"

namespace {

namespace fs = std::filesystem;

// What a folder holds: every file below it with its bytes and when it was last written.
using FolderState = std::map<std::string, std::pair<std::string, fs::file_time_type>>;

FolderState stateOf(const fs::path& folder) {
  FolderState state;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    state[fs::relative(entry.path(), folder).string()] = {
        entry.is_regular_file() ? readFile(entry.path()) : std::string("(not a file)"),
        entry.last_write_time()};
  }
  return state;
}

std::size_t rowCount(const std::string& results) {
  std::size_t lines = 0;
  for (char c : results) lines += c == '\n' ? 1 : 0;
  return lines == 0 ? 0 : lines - 1;  // less the header
}

// The number in `text` that `pattern` captures, -1 when it does not match.
long long capturedNumber(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return -1;
  return std::stoll(match[1]);
}

class DryRun : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(folder()); }

  fs::path folder() const { return scratch_.path() / "run"; }
  void write(const std::string& name, const std::string& content) const {
    writeFile(folder() / name, content);
  }
  std::string read(const std::string& name) const { return readFile(folder() / name); }

  // Started beside the folder, so that its console and errors files are not in it.
  ProgramRun netsweep(std::vector<std::string> arguments) const {
    return runProgram({.program = NETSWEEP_PROGRAM,
                       .directory = scratch_.path(),
                       .arguments = std::move(arguments),
                       .consoleFile = scratch_.path() / "console.out",
                       .errorsFile = scratch_.path() / "errors.out"});
  }
  ProgramRun dryRun() const { return netsweep({"--dry-run", "-C", "run"}); }
  ProgramRun realRun() const { return netsweep({"-C", "run"}); }

  // A dry run that must leave the folder as it is.
  ProgramRun dryRunTouchingNothing() const {
    const FolderState before = stateOf(folder());
    ProgramRun run = dryRun();
    EXPECT_EQ(stateOf(folder()), before) << run.console << run.errors;
    return run;
  }

 private:
  ScratchDirectory scratch_{"netsweep_dry_run"};
};

TEST_F(DryRun, ListsTheLevelsAndTheCasesThatARunWrites) {
  write("config.txt", smallGrid);
  // An earlier run's files, which the dry run must not set aside, lock or change.
  ASSERT_EQ(realRun().exitCode, 0);
  const ProgramRun real = realRun();
  ASSERT_EQ(real.exitCode, 0) << real.errors;
  const std::size_t rows = rowCount(read("test_db.txt"));

  const ProgramRun dry = dryRunTouchingNothing();
  EXPECT_EQ(dry.exitCode, 0) << dry.errors;
  EXPECT_EQ(dry.errors, "");
  // The settings lines of the run, then the dry run's own.
  const std::string settings = real.console.substr(0, real.console.find("Перед"));
  EXPECT_EQ(dry.console.substr(0, settings.size()), settings);
  for (const char* level : {"  Nodes       1, 6 (2 values)\n", "  Dense       0.5, 1 (2 values)\n",
                            "  Goals_num   2, 4 (2 values)\n", "  Buffer      10, 100 (2 values)\n",
                            "  Goals_size  5, 10 (2 values)\n"}) {
    EXPECT_NE(dry.console.find(level), std::string::npos) << level << dry.console;
  }
  // The passes of a single node have no rows, and are not counted.
  EXPECT_EQ(capturedNumber(dry.console, R"(Cases: (\d+) )"), static_cast<long long>(rows));
  EXPECT_EQ(capturedNumber(dry.console, R"(optimizer runs for the (\d+) cases)"),
            static_cast<long long>(rows));
  std::istringstream lines(dry.console);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// The rows of routings_db.txt are counted, and the routings timed into the estimate.
TEST_F(DryRun, CountsTheRoutingRowsThatARunWrites) {
  write("config.txt", std::string(smallGrid) + "Routings hops,ecmp\n");
  ASSERT_EQ(realRun().exitCode, 0);
  const std::size_t rows = rowCount(read("routings_db.txt"));
  ASSERT_GT(rows, 0u);
  const ProgramRun dry = dryRunTouchingNothing();
  EXPECT_EQ(dry.exitCode, 0) << dry.errors;
  EXPECT_EQ(capturedNumber(dry.console, R"(gets 3 rows per case, (\d+) for)"),
            static_cast<long long>(rows));
  EXPECT_EQ(capturedNumber(dry.console, R"(optimizer runs and routings for the (\d+) cases)"),
            static_cast<long long>(rows / 3));
  const std::string words = std::regex_replace(dry.console, std::regex("\\s+"), " ");
  EXPECT_GT(capturedNumber(words, R"(its routings, about [^ ]+ s of it, were timed on (\d+) )"), 0)
      << dry.console;
}

// The cases left to run are those of this shard, less the rows a resumed file keeps: the rows that
// the run after the dry run adds.
TEST_F(DryRun, CountsTheCasesOfAShardAndThoseAResumeLeaves) {
  struct CountCase {
    const char* name;
    std::string config;
    std::size_t rowsKept;  // of a finished run's file, for Resume 1
    const char* line;      // the dry run's line on them
  };
  const CountCase cases[] = {
      {"shard", std::string(smallGrid) + "Shard 1 3\n", 0, "Shard 1 of 3: 5 of them"},
      // A shard's routings_db.txt holds the routings of its own cases only.
      {"routed shard", std::string(smallGrid) + "Shard 1 3\nRoutings hops\n", 0,
       "Routings: routings_db.txt gets 2 rows per case, 10 for the 5 cases of this shard."},
      {"resume", std::string(smallGrid) + "Resume 1\n", 5,
       "Resume 1: test_db.txt holds 5 finished rows of them; 11 cases left to run."},
      {"resumed shard", std::string(smallGrid) + "Shard 0 3\nResume 1\n", 2,
       "Resume 1: test_db.txt holds 2 finished rows of this shard; 4 cases left to run."},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    fs::create_directory(folder());
    write("config.txt", c.config);
    if (c.rowsKept > 0) {
      ASSERT_EQ(realRun().exitCode, 0);
      std::istringstream finished(read("test_db.txt"));
      std::string kept;
      std::string line;
      for (std::size_t at = 0; at <= c.rowsKept && std::getline(finished, line); ++at) {
        kept += line + "\n";
      }
      write("test_db.txt", kept);
    }
    const ProgramRun dry = dryRunTouchingNothing();
    ASSERT_EQ(dry.exitCode, 0) << dry.errors;
    EXPECT_NE(dry.console.find(c.line), std::string::npos) << dry.console;
    const long long toRun =
        capturedNumber(dry.console, R"(optimizer runs (?:and routings )?for the (\d+) case)");

    const ProgramRun real = realRun();
    ASSERT_EQ(real.exitCode, 0) << real.errors;
    EXPECT_EQ(toRun, static_cast<long long>(rowCount(read("test_db.txt")) - c.rowsKept));
  }
}

TEST_F(DryRun, RefusesWhatARunRefusesWithItsMessageAndStatus) {
  struct RefusalCase {
    const char* name;
    std::string config;
    std::string results;  // test_db.txt, none when empty
    std::string store;    // test_db.sqlite, none when empty
    int exitCode;
  };
  const RefusalCase cases[] = {
      {"a step of 0", "Nodes 10 100 0\n", "", "", 2},
      {"no case", "Nodes 20 10 10\n", "", "", 2},
      {"shards from the clock", "Shard 1 3\n", "", "", 2},
      {"another configuration's rows", std::string(smallGrid) + "Resume 1\n",
       std::string(resultsHeaderLine) + "\n9;0.5;10;2;5;0.1;1;2;0.01\n", "", 2},
      {"a store that is none", smallGrid, "", "not a database", 2},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    fs::create_directory(folder());
    write("config.txt", c.config);
    if (!c.results.empty()) write("test_db.txt", c.results);
    if (!c.store.empty()) write("test_db.sqlite", c.store);
    const ProgramRun dry = dryRunTouchingNothing();
    const ProgramRun real = realRun();
    EXPECT_EQ(real.exitCode, c.exitCode) << real.errors;
    EXPECT_EQ(dry.exitCode, real.exitCode);
    EXPECT_EQ(dry.errors, real.errors);
    EXPECT_EQ(dry.console, "");
  }
}

// min_delay takes seconds on the large networks of a sweep whose goals do not all fit (its sweeps
// stall short of their gap): its timing climbs towards them only while the next case's expected
// time fits the budget, so the dry run stays short, and the report tells how far it got. The
// sweep reaches the timing's own limits of 120 nodes and 240 goals, where min_delay takes far
// longer than the budget.
TEST_F(DryRun, TimesTheRoutingsWithinItsBudgetOnALargeSweep) {
  write("config.txt",
        "Nodes 20 120 50\nDense 0.2 0.8 0.3\nGoals_num 10 240 115\nBuffer 10 10 10\n"
        "Goals_size 200 200 200\nNew_rand 0\nRoutings hops,min_delay\n");
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun dry = dryRunTouchingNothing();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(dry.exitCode, 0) << dry.errors;
  // The whole report's timing is budgeted at about 1.2 s; the largest cases alone take far longer.
  EXPECT_LT(seconds, 8) << dry.console;
  const std::string words = std::regex_replace(dry.console, std::regex("\\s+"), " ");
  std::smatch timed;
  ASSERT_TRUE(std::regex_search(
      words, timed,
      std::regex("were timed on ([0-9]+) cases from 20 nodes and 10 goals up to ([0-9]+) and "
                 "([0-9]+) \\(")))
      << dry.console;
  EXPECT_GE(std::stoi(timed[1]), 2);
  EXPECT_LT(std::stoi(timed[2]), 120) << "the largest networks' routings were timed";
  EXPECT_NE(words.find("L^0.97 G^0.84 for min_delay"), std::string::npos) << dry.console;
}

// However large the cases, the timing runs only cases cut down to a size that takes milliseconds.
TEST_F(DryRun, TimesOnlySmallCases) {
  struct SizeCase {
    const char* name;
    std::string config;  // none when empty: the default grid
    const char* cases;
    const char* timed;
  };
  const SizeCase cases[] = {
      {"the default grid", "", "Cases: 30000 (10 x 10 x 10 x 3 x 10);",
       "of 10 nodes and 10 goals at density 0.1 and of 100 nodes and 100 goals at densities "
       "0.1, 0.4, 0.7 and 1 ("},
      {"2000 nodes",
       "Nodes 2000 2000 1\nDense 0.5 0.5 1\nGoals_num 100 300 200\nBuffer 10 10 10\n"
       "Goals_size 5 5 1\nNew_rand 0\nThreads 4\n",
       "Cases: 2 (1 x 1 x 2 x 1 x 1);", "a case drawn as this sweep draws them, of 120 nodes and "
                                         "240 goals at density 0.5 ("},
      // The first case that has a row is one of 2001 nodes, past the networks of 1 node.
      {"2001 nodes after 1",
       "Nodes 1 2001 2000\nDense 0.5 0.5 1\nGoals_num 10 10 10\nBuffer 10 10 10\n"
       "Goals_size 5 5 1\nNew_rand 0\n",
       "Cases: 1 (2 x 1 x 1 x 1 x 1 = 2, less the 1 of networks of fewer than 2 nodes",
       "a case drawn as this sweep draws them, of 120 nodes and 10 goals at density 0.5 ("},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    fs::create_directory(folder());
    if (!c.config.empty()) write("config.txt", c.config);
    const ProgramRun dry = dryRunTouchingNothing();
    ASSERT_EQ(dry.exitCode, 0) << dry.errors;
    // The report is wrapped: compare its words.
    const std::string words = std::regex_replace(dry.console, std::regex("\\s+"), " ");
    EXPECT_NE(words.find(c.cases), std::string::npos) << dry.console;
    EXPECT_NE(words.find(c.timed), std::string::npos) << dry.console;
  }
}

}  // namespace
