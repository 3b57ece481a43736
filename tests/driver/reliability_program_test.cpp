// The built program under what an unattended run meets: kills at any moment, a disk that fills
// up, and configuration files that are broken or hostile. Whatever happens, test_db.txt holds
// only complete rows, a failure ends with a non-zero status and a message, and nothing crashes
// or hangs.

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "results/case_results.h"
#include "tests/support/named_cases.h"
#include "tests/support/program_output.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/sweep_fixtures.h"
#include "tests/support/store_query.h"
#include "tests/support/stored_rows.h"

namespace {

using namedCases::PrintTo;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 300 cases, long enough that kills at random moments land all over the sweep.
const char* const killGrid =
    "Nodes 4 12 2\nDense 0.5 1 0.5\nGoals_num 2 6 2\nBuffer 10 100 10\nGoals_size 5 25 5\n"
    "New_rand 0\n";
constexpr std::size_t killGridCases = 300;

std::size_t countLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::size_t fieldCount(const std::string& row) {
  return static_cast<std::size_t>(std::count(row.begin(), row.end(), ';')) + 1;
}

struct BoundedRun {
  int exitCode;  // -signal when a signal ended it
  bool hung;     // still running at the deadline, then killed
  std::string errors;
};

class ReliabilityTest : public testing::Test {
 protected:
  const fs::path& directory() const { return scratch_.path(); }

  // Starts the program in `workingDirectory` with standard input /dev/null, so it does not wait
  // for a key, the console to /dev/null and standard error to a file.
  pid_t start(const fs::path& workingDirectory) const {
    return startProgram({.program = NETSWEEP_PROGRAM,
                         .directory = workingDirectory,
                         .errorsFile = directory() / "errors.out"});
  }

  // Waits for the program until `deadline`, then kills it and calls it hung.
  BoundedRun finish(pid_t child, Clock::time_point deadline) const {
    int status = 0;
    bool hung = false;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        hung = true;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {exitCodeOf(status), hung, scratch_.read("errors.out")};
  }

  BoundedRun run(const fs::path& workingDirectory, std::chrono::seconds limit) const {
    return finish(start(workingDirectory), Clock::now() + limit);
  }

 private:
  ScratchDirectory scratch_{"netsweep_reliability"};
};

// What a run has left in test_db.txt must be the header and a prefix of the rows of a whole
// run, each complete.
void expectCompleteRowsOf(const std::string& left, const std::vector<std::string>& whole) {
  if (left.empty()) return;  // killed after creating the file, before its header
  ASSERT_EQ(left.back(), '\n') << "a line without its line end: "
                               << left.substr(left.rfind('\n') + 1);
  const std::vector<std::string> lines = splitLines(left);
  ASSERT_EQ(lines.front(), resultsHeaderLine);
  ASSERT_LE(lines.size(), whole.size());
  for (std::size_t row = 1; row < lines.size(); ++row) {
    ASSERT_EQ(fieldCount(lines[row]), 9u) << "row " << row << ": " << lines[row];
    ASSERT_EQ(withoutTimes(lines[row]), withoutTimes(whole[row])) << "row " << row;
  }
}

TEST_F(ReliabilityTest, KillsAtRandomMomentsLeaveOnlyCompleteRows) {
  const fs::path wholeRun = directory() / "whole";
  fs::create_directory(wholeRun);
  writeFile(wholeRun / "config.txt", killGrid);
  const BoundedRun whole = run(wholeRun, std::chrono::seconds(300));
  ASSERT_EQ(whole.exitCode, 0) << whole.errors;
  const std::vector<std::string> wholeRows = splitLines(readFile(wholeRun / "test_db.txt"));
  ASSERT_EQ(wholeRows.size(), killGridCases + 1);

  // A fixed seed: the same moments on every run of the test, whatever the machine's speed. A
  // moment is a number of rows to wait for, then up to half a millisecond more, so that the
  // kill falls anywhere within a case; a quarter of the kills wait for no row and fall before
  // the results file is complete. Half the runs optimize on worker threads.
  std::mt19937 moments(20240601);
  std::uniform_int_distribution<std::size_t> rowsToWaitFor(1, killGridCases - 1);
  std::uniform_int_distribution<long> extraMicroseconds(0, 500);
  std::uniform_int_distribution<long> earlyMicroseconds(0, 5000);
  constexpr int killCount = 24;
  int killedMidSweep = 0;
  int killedWithinABatch = 0;  // while a batch's rows were written
  for (int attempt = 0; attempt < killCount; ++attempt) {
    SCOPED_TRACE("kill " + std::to_string(attempt));
    const fs::path killed = directory() / ("killed" + std::to_string(attempt));
    fs::create_directory(killed);
    writeFile(killed / "config.txt",
              std::string(killGrid) + (attempt % 2 == 0 ? "Threads 1\n" : "Threads 4\n"));
    const bool early = attempt % 4 == 3;
    const std::size_t awaitedRows = rowsToWaitFor(moments);
    const long extra = early ? earlyMicroseconds(moments) : extraMicroseconds(moments);
    const pid_t child = start(killed);
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!early && Clock::now() < deadline &&
           countLines(readFile(killed / "test_db.txt")) < awaitedRows + 1) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(extra));
    kill(child, SIGKILL);  // a child that has ended stays a zombie until finish reaps it
    const BoundedRun killedRun = finish(child, Clock::now() + std::chrono::seconds(60));
    ASSERT_FALSE(killedRun.hung);

    const std::string left = readFile(killed / "test_db.txt");
    expectCompleteRowsOf(left, wholeRows);
    const std::size_t rowsLeft = left.empty() ? 0 : splitLines(left).size() - 1;
    if (killedRun.exitCode == -SIGKILL && rowsLeft > 0 && rowsLeft < killGridCases) {
      ++killedMidSweep;
    }
    // A batch is committed before its rows are written: the store holds every row's case, and
    // at most a batch more (a kill while its rows were written).
    if (rowsLeft > 0) {
      const std::vector<std::string> stored = splitLines(storedRows(killed / "test_db.sqlite"));
      ASSERT_GE(stored.size(), rowsLeft + 1);
      ASSERT_LE(stored.size(), rowsLeft + 1 + CaseBatching{}.cases);
      EXPECT_EQ(std::vector<std::string>(stored.begin(), stored.begin() + rowsLeft + 1),
                splitLines(left));
      if (stored.size() > rowsLeft + 2) ++killedWithinABatch;
    }
    // Resuming makes both whole and alike.
    writeFile(killed / "config.txt", std::string(killGrid) + "Resume 1\nThreads 2\n");
    const BoundedRun resumed = run(killed, std::chrono::seconds(300));
    ASSERT_EQ(resumed.exitCode, 0) << resumed.errors;
    const std::string resumedRows = readFile(killed / "test_db.txt");
    EXPECT_EQ(withoutTimes(resumedRows), withoutTimes(readFile(wholeRun / "test_db.txt")));
    EXPECT_EQ(storedRows(killed / "test_db.sqlite"), resumedRows);
    fs::remove_all(killed);
  }
  // The kills that waited for rows met a sweep under way, or the test says nothing.
  EXPECT_GE(killedMidSweep, killCount / 2);
  // Rows come in bursts of a batch: some kills fall within one (4 to 8 of the 24 here).
  EXPECT_GE(killedWithinABatch, 1);
}

// Ctrl-C, kill, a closed terminal and a batch system's cancel once left the run recorded as
// 'running': a signal stops the sweep between two cases, which records the run as interrupted,
// and the program then ends by the signal as it would have without stopping first. (A second
// signal ends it at once; two sent together may arrive as one, so that is not tested here.)
TEST_F(ReliabilityTest, StopSignalsRecordTheRunAsInterrupted) {
  const fs::path wholeRun = directory() / "whole";
  fs::create_directory(wholeRun);
  writeFile(wholeRun / "config.txt", killGrid);
  ASSERT_EQ(run(wholeRun, std::chrono::seconds(300)).exitCode, 0);
  const std::string whole = readFile(wholeRun / "test_db.txt");

  struct Case {
    int signal;
    const char* name;
    const char* threads;
  };
  const Case cases[] = {
      {SIGINT, "SIGINT", "Threads 1\n"},
      {SIGTERM, "SIGTERM", "Threads 4\n"},
      {SIGHUP, "SIGHUP", "Threads 1\n"},
      // routings_db.txt, closed beside test_db.txt, keeps the routings of the same cases.
      {SIGINT, "SIGINT", "Threads 2\nRoutings hops\n"},
  };
  for (const Case& c : cases) {
    const bool routed = std::string_view(c.threads).find("Routings") != std::string_view::npos;
    SCOPED_TRACE(std::string(c.name) + " " + c.threads);
    const fs::path stopped = directory() / "stopped";
    BoundedRun result{};
    std::string left;
    std::size_t rows = 0;
    // Rows come a batch at a time, so on a busy machine the sweep may end between the rows
    // waited for and the signal; such an attempt stops nothing and is made again.
    for (int attempt = 0; attempt < 5 && (attempt == 0 || rows == killGridCases); ++attempt) {
      fs::remove_all(stopped);
      fs::create_directory(stopped);
      writeFile(stopped / "config.txt", std::string(killGrid) + c.threads);
      const pid_t child = start(stopped);
      const auto deadline = Clock::now() + std::chrono::seconds(120);
      while (Clock::now() < deadline && countLines(readFile(stopped / "test_db.txt")) < 21) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      kill(child, c.signal);
      result = finish(child, Clock::now() + std::chrono::seconds(60));
      ASSERT_FALSE(result.hung);
      left = readFile(stopped / "test_db.txt");
      rows = splitLines(left).size() - 1;
    }
    EXPECT_EQ(result.exitCode, -c.signal);
    ASSERT_GE(rows, 20u);
    ASSERT_LT(rows, killGridCases) << "the sweep ended before the signal";
    expectCompleteRowsOf(left, splitLines(whole));
    const std::string notice = std::string("\nnetsweep: ") + c.name +
                               ": stopping once the work under way ends; send it again to stop "
                               "at once\n";
    EXPECT_EQ(result.errors, notice + "netsweep: stopped by " + c.name +
                                 "; test_db.txt keeps its header and the " +
                                 std::to_string(rows) +
                                 (routed ? " complete rows, routings_db.txt and test_db.sqlite"
                                         : " complete rows, test_db.sqlite") +
                                 " the same cases; Resume 1 goes on from there\n");
    EXPECT_EQ(storedRows(stopped / "test_db.sqlite"), left);
    if (routed) {
      EXPECT_EQ(countLines(readFile(stopped / "routings_db.txt")), 1 + 2 * rows);
    }
    const fs::path store = stopped / "test_db.sqlite";
    EXPECT_EQ(selectText(store, "SELECT outcome || ' ' || message FROM runs"),
              std::string("interrupted stopped by ") + c.name);
    EXPECT_EQ(selectInteger(store, "SELECT count(*) FROM runs WHERE ended_utc IS NOT NULL"), 1);

    writeFile(stopped / "config.txt",
              std::string(killGrid) + (routed ? "Routings hops\n" : "") + "Resume 1\n");
    const BoundedRun resumed = run(stopped, std::chrono::seconds(300));
    ASSERT_EQ(resumed.exitCode, 0) << resumed.errors;
    EXPECT_EQ(withoutTimes(readFile(stopped / "test_db.txt")), withoutTimes(whole));
    EXPECT_EQ(storedRows(stopped / "test_db.sqlite"), readFile(stopped / "test_db.txt"));
    fs::remove_all(stopped);
  }
}

std::size_t finishedCases(const std::string& console) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = console.find("Overall optimization time", at)) != std::string::npos;
       ++at) {
    ++count;
  }
  return count;
}

struct StopSignalCase {
  const char* name;
  int signal;
  const char* threads;
};

class StopSignalTest : public ReliabilityTest,
                       public testing::WithParamInterface<StopSignalCase> {};

// A signal that ends the run commits the cases of the batch that waits for its age first: every
// case that had finished has its row and its case, and the program ends by the signal.
TEST_P(StopSignalTest, CommitsTheFinishedCasesAndEndsByTheSignal) {
  const StopSignalCase& stop = GetParam();
  writeFile(directory() / "config.txt", std::string(killGrid) + stop.threads);
  const fs::path console = directory() / "console.out";
  const pid_t child = startProgram({.program = NETSWEEP_PROGRAM,
                                    .directory = directory(),
                                    .consoleFile = console,
                                    .errorsFile = directory() / "errors.out"});
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  // Cases take about a millisecond each: the batch that holds the last of them is not yet due
  // when the signal comes.
  std::size_t finished = 0;
  while (Clock::now() < deadline && (finished = finishedCases(readFile(console))) < 40) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(child, stop.signal);
  const BoundedRun stopped = finish(child, Clock::now() + std::chrono::seconds(60));
  ASSERT_FALSE(stopped.hung);
  EXPECT_EQ(stopped.exitCode, -stop.signal) << stopped.errors;
  const std::string rows = readFile(directory() / "test_db.txt");
  // The case whose line was the last read may have been between its line and its row.
  EXPECT_GE(splitLines(rows).size(), finished) << "the finished cases' batch was lost";
  EXPECT_EQ(storedRows(directory() / "test_db.sqlite"), rows);

  // Resume goes on from there to the whole sweep.
  writeFile(directory() / "config.txt", std::string(killGrid) + "Resume 1\n");
  ASSERT_EQ(run(directory(), std::chrono::seconds(300)).exitCode, 0);
  EXPECT_EQ(splitLines(readFile(directory() / "test_db.txt")).size(), killGridCases + 1);
  EXPECT_EQ(storedRows(directory() / "test_db.sqlite"), readFile(directory() / "test_db.txt"));
}

const StopSignalCase stopSignalCases[] = {
    {"InterruptOnOneThread", SIGINT, "Threads 1\n"},
    {"TerminateOnWorkers", SIGTERM, "Threads 4\n"},
    {"HangUpOnWorkers", SIGHUP, "Threads 3\n"},
};

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, testing::ValuesIn(stopSignalCases),
                         namedCases::caseName);

// A disk that fills up during the sweep: the row that no longer fits is taken back.
TEST_F(ReliabilityTest, FullDiskMidSweepStopsWithCompleteRows) {
  const fs::path wholeRun = directory() / "whole";
  fs::create_directory(wholeRun);
  writeFile(wholeRun / "config.txt", killGrid);
  ASSERT_EQ(run(wholeRun, std::chrono::seconds(300)).exitCode, 0);
  const std::vector<std::string> wholeRows = splitLines(readFile(wholeRun / "test_db.txt"));

  const fs::path disk = directory() / "disk";
  fs::create_directory(disk);
  // Three pages: room for config.txt, the folder's lock file and about a hundred rows.
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=12k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "); the file size limit test covers a write that fails mid-sweep";
  }
  writeFile(disk / "config.txt", killGrid);
  // The store lies off the small disk, so that the results file is the one that fills it.
  const fs::path store = directory() / "store.sqlite";
  fs::create_symlink(store, disk / "test_db.sqlite");
  const BoundedRun result = run(disk, std::chrono::seconds(300));
  const std::string left = readFile(disk / "test_db.txt");
  umount2(disk.c_str(), MNT_DETACH);

  EXPECT_EQ(result.exitCode, 1);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      result.errors, match,
      std::regex("netsweep: cannot write to test_db.txt \\(No space left on device\\); the sweep "
                 "stopped, the file keeps its header and the ([0-9]+) complete rows before\n")))
      << result.errors;
  expectCompleteRowsOf(left, wholeRows);
  EXPECT_EQ(splitLines(left).size() - 1, std::stoul(match[1]));
  EXPECT_GT(std::stoul(match[1]), 10u);
  // The case of the row that did not fit was taken back from the store too.
  EXPECT_EQ(storedRows(store), left);
}

struct HostileCase {
  const char* name;
  std::function<void(const fs::path& config)> make;  // creates config.txt
  int expectedExit;
  std::string expectedErrors;
  int expectedRows;  // -1: test_db.txt untouched
};

void text(const fs::path& config, const std::string& content) { writeFile(config, content); }

// Configurations that end quickly, one way or the other.
const HostileCase hostileCases[] = {
    // A small grid behind a long comment: running the default grid in its place would spend
    // hours on a sweep the file does not describe.
    {"LargerThanAConfigurationFile",
     [](const fs::path& c) {
       text(c, "# " + std::string(1024 * 1024, '=') + "\n" + std::string(smallGrid));
     },
     2,
     "config.txt: is larger than 1048576 bytes, too large for a configuration file; it is not "
     "read\n"
     "netsweep: configuration refused; nothing was run and test_db.txt was not touched\n",
     -1},
    {"NegativeBeg",
     [](const fs::path& c) { text(c, std::string(smallGrid) + "Goals_num -2 4 2\n"); }, 2,
     "config.txt: Goals_num.beg is -2, but a whole number cannot be negative: it reads as "
     "4294967294\n"
     "config.txt: Goals_num (beg: 4294967294, end: 4, step: 2): beg lies above end, so this "
     "level takes no value and the sweep has no case at all\n"
     "netsweep: configuration refused; nothing was run and test_db.txt was not touched\n",
     -1},
    {"NegativeStepOfAWholeNumber",
     [](const fs::path& c) { text(c, std::string(smallGrid) + "Goals_num 2 4 -2\n"); }, 2,
     "config.txt: Goals_num.step is -2, but a whole number cannot be negative: it reads as "
     "4294967294\n"
     "config.txt: Goals_num (beg: 2, end: 4, step: 4294967294): after 2 the next value would be "
     "4294967296, past 4294967295, the largest 32-bit value: the sweep would wrap around\n"
     "netsweep: configuration refused; nothing was run and test_db.txt was not touched\n",
     -1},
    {"HugeWholeNumber",
     [](const fs::path& c) { text(c, std::string(smallGrid) + "Goals_num 2 99999999999 2\n"); },
     2,
     "config.txt: reading stopped at \"99999999999\", which is no valid value for Goals_num.end "
     "(a whole number from 0 to 4294967295); Goals_num is now (beg: 2, end: 4294967295, step: 2) "
     "and the rest of the file is ignored\n"
     "config.txt: Goals_num (beg: 2, end: 4294967295, step: 2): after 4294967294 the next value "
     "would be 4294967296, past 4294967295, the largest 32-bit value: the sweep would wrap "
     "around\n"
     "netsweep: configuration refused; nothing was run and test_db.txt was not touched\n",
     -1},
    {"OverlongNumber",
     [](const fs::path& c) {
       text(c, std::string(smallGrid) + "Goals_size 5 10 " + std::string(400, '9') + "\n");
     },
     0,
     "config.txt: reading stopped at \"" + std::string(40, '9') +
         "...\" (400 bytes), which is no valid value for Goals_size.step (a number); Goals_size "
         "is now (beg: 5, end: 10, step: 1.79769e+308) and the rest of the file is ignored\n",
     8},
    {"NaNLikeValue",
     [](const fs::path& c) { text(c, std::string(smallGrid) + "Cap_increase nan\n"); }, 0,
     "config.txt: reading stopped at \"nan\", which is no valid value for Cap_increase.value (a "
     "number); Cap_increase is now 0 and the rest of the file is ignored\n",
     16},
    {"InfiniteValue",
     [](const fs::path& c) { text(c, std::string(smallGrid) + "Goals_size 5 inf 5\n"); }, 2,
     "config.txt: reading stopped at \"inf\", which is no valid value for Goals_size.end (a "
     "number); Goals_size is now (beg: 5, end: 0, step: 5) and the rest of the file is "
     "ignored\n"
     "config.txt: Goals_size (beg: 5, end: 0, step: 5): beg lies above end, so this level takes "
     "no value and the sweep has no case at all\n"
     "netsweep: configuration refused; nothing was run and test_db.txt was not touched\n",
     -1},
    {"AstronomicallyLongLevel",
     [](const fs::path& c) { text(c, std::string(smallGrid) + "Dense 0.5 1 1e-12\n"); }, 2,
     "config.txt: Dense (beg: 0.5, end: 1, step: 1e-12): it would make about 5e+11 passes, more "
     "than 4294967296, the most a level may make: the step is far too small for the range\n"
     "netsweep: configuration refused; nothing was run and test_db.txt was not touched\n",
     -1},
    // These run as they stand, with a warning; the runs must only not crash.
    {"CapacityMinAboveMaxAndNegative",
     [](const fs::path& c) { text(c, std::string(smallGrid) + "Capacity 100 -10\n"); }, 0,
     "config.txt: Capacity (min: 100, max: -10): min lies above max: the capacities are drawn "
     "between them all the same\n"
     "config.txt: Capacity (min: 100, max: -10): negative capacities make links that carry "
     "nothing, though goals are drawn across them: cases whose goals need such a link stop with "
     "goal function 1e+40\n",
     16},
    {"CapacityFromLowestToHighestDouble",
     [](const fs::path& c) {
       text(c, std::string(smallGrid) + "Capacity -1.7e308 1.7e308\nCap_increase 1e308\n");
     },
     0,
     "config.txt: Capacity (min: -1.7e+308, max: 1.7e+308): negative capacities make links that "
     "carry nothing, though goals are drawn across them: cases whose goals need such a link stop "
     "with goal function 1e+40\n",
     16},
    {"BinaryBytesAmongTheKeys",
     [](const fs::path& c) {
       text(c, std::string(smallGrid) + std::string("\0\xff\xfe\x01 Nodes\0 \x7f\x80\n", 15));
     },
     0,
     "config.txt: ignored \"Nodes\\x00\": it is no key, but close to Nodes (keys must be spelt "
     "exactly, case included); the values after it are ignored too\n",
     16},
    // Once the whole default grid ran in place of the file.
    {"Directory", [](const fs::path& c) { fs::create_directory(c); }, 2,
     "config.txt: is a directory, not a configuration file; only a missing config.txt means the "
     "default grid\n"
     "netsweep: configuration refused; nothing was run and test_db.txt was not touched\n",
     -1},
    // Reading would wait for a writer for ever, or never end.
    {"NamedPipe", [](const fs::path& c) { ASSERT_EQ(mkfifo(c.c_str(), 0644), 0); }, 2,
     "config.txt: is a named pipe, not a configuration file; only a missing config.txt means the "
     "default grid\n"
     "netsweep: configuration refused; nothing was run and test_db.txt was not touched\n",
     -1},
    {"EndlessDevice", [](const fs::path& c) { fs::create_symlink("/dev/zero", c); }, 2,
     "config.txt: is a character device, not a configuration file; only a missing config.txt "
     "means the default grid\n"
     "netsweep: configuration refused; nothing was run and test_db.txt was not touched\n",
     -1},
    {"DanglingLink", [](const fs::path& c) { fs::create_symlink("../moved/config.txt", c); }, 2,
     "config.txt: is a symbolic link to \"../moved/config.txt\", which does not exist; only a "
     "missing config.txt means the default grid\n"
     "netsweep: configuration refused; nothing was run and test_db.txt was not touched\n",
     -1},
    // A UTF-8 mark before the first key once made that key a stray word.
    {"ByteOrderMarkBeforeTheFirstKey",
     [](const fs::path& c) { text(c, "\xef\xbb\xbf" + std::string(smallGrid)); }, 0,
     "", 16},
    // Once the whole range of Goals_num ran without a word.
    {"MisspeltKey",
     [](const fs::path& c) { text(c, std::string(smallGrid) + "Goal_num 2 2 1\n"); }, 0,
     "config.txt: ignored \"Goal_num\": it is no key, but close to Goals_num (keys must be "
     "spelt exactly, case included); the values after it are ignored too\n",
     16},
    {"DenseMissingItsEndByRounding",
     [](const fs::path& c) { text(c, std::string(smallGrid) + "Dense 0.2 0.6 0.2\n"); }, 0,
     "config.txt: Dense (beg: 0.2, end: 0.6, step: 0.2): runs 0.2 and 0.4 but not 0.6: the sums "
     "gather rounding, and the next one is 0.6000000000000001, just above end; to include 0.6, "
     "give an end a little above it, such as 0.7\n",
     16},
};

class HostileConfigTest : public ReliabilityTest,
                          public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileConfigTest, EndsAsDescribedWithoutCrashOrHang) {
  const HostileCase& hostile = GetParam();
  hostile.make(directory() / "config.txt");
  writeFile(directory() / "test_db.txt", "old results\n");
  const BoundedRun result = run(directory(), std::chrono::seconds(120));
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.exitCode, hostile.expectedExit);
  EXPECT_EQ(withoutElapsed(result.errors),
            hostile.expectedErrors +
                (hostile.expectedExit == 0 ? finishedLine(hostile.expectedRows, directory()) : ""));

  const std::string left = readFile(directory() / "test_db.txt");
  if (hostile.expectedRows < 0) {
    EXPECT_EQ(left, "old results\n");
    return;
  }
  const std::vector<std::string> lines = splitLines(left);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), resultsHeaderLine);
  EXPECT_EQ(lines.size() - 1, static_cast<std::size_t>(hostile.expectedRows));
  for (std::size_t row = 1; row < lines.size(); ++row) EXPECT_EQ(fieldCount(lines[row]), 9u);
  EXPECT_EQ(left.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Configurations, HostileConfigTest, testing::ValuesIn(hostileCases),
                         namedCases::caseName);

struct UnusableFileCase {
  const char* name;
  std::function<void(const fs::path& config)> make;
  const char* expectedWarning;  // "" for none; "@" stands for the run's folder
};

// config.txt is missing or holds no configuration: the default grid runs, with a warning unless
// the file is empty; without the file the folder is named, as "-C DIR" or a batch job may have
// started the run in the wrong one. Reading must get past such a file at once; the sweep is stopped
// as soon as its first row shows that it runs.
const UnusableFileCase unusableFileCases[] = {
    {"Missing", [](const fs::path&) {},
     "netsweep: @ has no config.txt, so the default grid of 30000 cases runs\n"},
    {"Empty", [](const fs::path& c) { text(c, ""); }, ""},
    {"BinaryFile",
     [](const fs::path& c) {
       std::string bytes;
       std::mt19937 draw(7);
       for (int i = 0; i < 4096; ++i) bytes += static_cast<char>(draw() % 256);
       std::replace(bytes.begin(), bytes.end(), '#', '+');  // no comment hides a key
       text(c, bytes);
     },
     "config.txt: not one of its words is a key (keys are case-sensitive, such as Nodes or "
     "Goals_num; a binary or UTF-16 file has none); every key keeps its default\n"},
};

class UnusableConfigFileTest : public ReliabilityTest,
                               public testing::WithParamInterface<UnusableFileCase> {};

TEST_P(UnusableConfigFileTest, DefaultGridStartsWithAWarning) {
  GetParam().make(directory() / "config.txt");
  const pid_t child = start(directory());
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (splitLines(readFile(directory() / "test_db.txt")).size() < 2 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  const BoundedRun result = finish(child, Clock::now() + std::chrono::seconds(60));
  const std::vector<std::string> lines = splitLines(readFile(directory() / "test_db.txt"));
  ASSERT_GE(lines.size(), 2u) << "the sweep did not start: " << result.errors;
  // The first case of the default grid; its density depends on whether the first networks
  // drawn have links.
  std::vector<std::string> fields;
  std::istringstream row(lines[1]);
  for (std::string field; std::getline(row, field, ';');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 9u) << lines[1];
  EXPECT_EQ(fields[0] + " " + fields[2] + " " + fields[3] + " " + fields[4], "10 10 10 5");
  // The default grid seeds from the clock, after the configuration is read.
  std::string expectedWarning = GetParam().expectedWarning;
  if (const std::size_t at = expectedWarning.find('@'); at != std::string::npos) {
    expectedWarning.replace(at, 1, fs::canonical(directory()).string());
  }
  EXPECT_EQ(withClockSeedMasked(result.errors), expectedWarning + clockSeedLine);
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableConfigFileTest, testing::ValuesIn(unusableFileCases),
                         namedCases::caseName);

}  // namespace
