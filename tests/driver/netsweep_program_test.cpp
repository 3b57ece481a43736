// Runs the built program in a temporary working directory and checks its console text, its
// results file and its exit status.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/named_cases.h"
#include "sweep/classic_text.h"
#include "driver/command_line.h"
#include "results/program_version.h"
#include "results/results_store.h"
#include "tests/support/program_output.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/store_query.h"
#include "tests/support/sweep_fixtures.h"
#include "tests/support/stored_rows.h"

namespace {

using namedCases::PrintTo;

namespace fs = std::filesystem;

// The last line before the blocks of cases. It is at index 7, after the seven settings lines, and
// moves to index 8 when the console also has a Topology line, so a test must take the index that
// fits its configuration.
const char* const affinityMessage =
    "Перед запуском вычислений в диспетчере задач задайте сходство программы и вычислительного "
    "ядра";
// Follows the reasons when a configuration or Topology file is refused with status 2. Refusals
// over the pair of test_db.txt and test_db.sqlite end in a different line that names both files;
// the tests for those declare it locally as `refused`.
const char* const refusedTail =
    "netsweep: configuration refused; nothing was run and test_db.txt was not touched\n";

// What a test changes about one start of the program. The defaults set no limits, so a test names
// just the field it needs, as in run({.fileSizeLimit = 250}).
struct RunOptions {
  // Wins over `console` when both are set, since run() looks at it first.
  bool consoleToNull = false;
  const char* console = nullptr;  // where standard output goes instead of console.out
  // In bytes, and for each file the program writes, not for their sum. The console counts too when
  // it goes to a file, which is why the tests with a limit set consoleToNull.
  rlim_t fileSizeLimit = RLIM_INFINITY;
  rlim_t addressSpaceLimit = RLIM_INFINITY;
};

// A double as the default stream format writes it: reading it back and writing it again gives
// the same text.
bool isDefaultFormatDouble(const std::string& field) {
  // Static, so the expression is compiled once although five fields of each row are checked. It
  // takes 0.5, 1e-05 and inf, and turns down forms a stream does not write, such as .5, 1. or 1E5.
  static const std::regex shape(R"(-?(inf|nan|[0-9]+(\.[0-9]+)?(e[+-][0-9]{2,3})?))");
  if (!std::regex_match(field, shape)) return false;
  std::istringstream in(field);
  // The classic locale here and on the output stream keeps the decimal point a point and leaves
  // digits ungrouped, whatever the global locale is.
  in.imbue(std::locale::classic());
  double value;
  // Stream extraction does not read inf or nan, so these are compared as text. A field such as
  // -nan has the right shape but is turned down here.
  if (!(in >> value)) return field == "inf" || field == "nan" || field == "-inf";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  // The round trip finds digits that the default six significant ones would not give: 0.10 comes
  // back as 0.1, and 0.1234567 as 0.123457, so both fail.
  return out.str() == field;
}

// Digits alone, with no sign and at least one of them, so an empty field fails. The size of the
// number is not checked.
bool isUnsigned(const std::string& field) {
  return std::regex_match(field, std::regex("[0-9]+"));
}

// Gives each test a scratch directory that is the program's working directory. A test writes
// config.txt there, calls run(), and compares the exit status, the two output streams and the
// files left behind. Runs within one test share the directory, so results of the first are still
// there for the second unless removeResults() is called.
class ProgramTest : public testing::Test {
 protected:
  // `name` inside the test's directory.
  void writeFile(const std::string& name, const std::string& content) const {
    // This member and readFile below hide the free functions of the same names inside the tests. A
    // path outside the scratch directory therefore needs ::readFile or ::writeFile, as in the
    // golden test.
    scratch_.write(name, content);
  }
  std::string readFile(const std::string& name) const { return scratch_.read(name); }
  const fs::path& directory() const { return scratch_.path(); }
  // For a test that starts afresh in the same folder: no earlier results to keep aside.
  void removeResults() const {
    // Removing a file that is not there is no error, so this also works before the first run.
    // Without it, the next fresh run would set the earlier rows aside and say so, and a test that
    // compares the errors text exactly would fail.
    fs::remove(directory() / "test_db.txt");
    fs::remove(directory() / "test_db.sqlite");
  }

  // Standard input is /dev/null, so the program must not wait for a key.
  ProgramRun run(const RunOptions& options = {}) const {
    // consoleToNull comes first and gives an empty path, then a named target such as /dev/full,
    // and otherwise console.out in the test's directory.
    const fs::path consoleFile = options.consoleToNull       ? fs::path()
                                 : options.console != nullptr ? fs::path(options.console)
                                                              : directory() / "console.out";
    // No arguments are passed, so the program works in its current directory, and its messages
    // name test_db.txt without a folder.
    return runProgram({.program = NETSWEEP_PROGRAM,
                       .directory = directory(),
                       .consoleFile = consoleFile,
                       .errorsFile = directory() / "errors.out",
                       .fileSizeLimit = options.fileSizeLimit,
                       .addressSpaceLimit = options.addressSpaceLimit});
  }

 private:
  // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
  ScratchDirectory scratch_{"netsweep_program_test"};
};

// The lines of a case block whose places are fixed: the first one and the last two. Diagnostics
// printed between them vary in number and are dropped.
struct CaseBlock {
  std::string caseLine;
  std::string ratioLine;
  std::string timeLine;
};

// The console after the settings and the message: blocks that each begin with an empty line,
// either a skipped network or a case with its diagnostics and result lines.
void parseConsoleBlocks(const std::vector<std::string>& lines, std::vector<std::string>& skips,
                        std::vector<CaseBlock>& cases) {
  // Indexes 0 to 7 are the seven settings lines and the message. A console with a Topology line
  // has its first block later, so this parser does not fit it.
  std::size_t line = 8;
  while (line < lines.size()) {
    // A failed ASSERT leaves just this function, which must return void for it. The caller goes on
    // with the blocks gathered so far, and its comparisons of their number then fail as well.
    ASSERT_EQ(lines[line], "") << "line " << line;
    // The search starts behind the block's own empty line; otherwise it would stop there and find
    // a block without content. blockEnd ends up one past the last line of the block.
    std::size_t blockEnd = line + 1;
    while (blockEnd < lines.size() && !lines[blockEnd].empty()) ++blockEnd;
    // Two empty lines in a row, or an empty line at the very end, give a block of length 1 and
    // fail here.
    ASSERT_GE(blockEnd - line, 2u) << "line " << line;
    // The length includes the empty line, so 2 means a single line of text, which is how a skipped
    // network is told apart from a case.
    if (blockEnd - line == 2) {
      skips.push_back(lines[line + 1]);
    } else {
      // A case has at least its case, ratio and time lines. A block with two lines of text is
      // neither kind and fails.
      ASSERT_GE(blockEnd - line, 4u) << "line " << line;
      cases.push_back({lines[line + 1], lines[blockEnd - 2], lines[blockEnd - 1]});
    }
    // This is the empty line that opens the next block, or lines.size(), which ends the loop.
    line = blockEnd;
  }
}

// The grid has two values on each of five levels, which makes 32 points. The 16 points with a
// single node have no links and are skipped, so 16 cases remain, and the console and the results
// file must tell the same about them.
TEST_F(ProgramTest, SmallGridConsoleAndResultsAgreeAndRepeat) {
  writeFile("config.txt", std::string("# small fixed-seed grid\n") + smallGrid);
  const ProgramRun first = run();
  const std::string firstResults = readFile("test_db.txt");
  ASSERT_EQ(first.exitCode, 0) << first.errors;
  // The whole text is compared, so a warning about this configuration would fail the test too.
  EXPECT_EQ(withoutElapsed(first.errors), finishedLine(16, directory()));

  const std::vector<std::string> lines = splitLines(first.console);
  ASSERT_GE(lines.size(), 8u) << first.console;
  const std::vector<std::string> settings(lines.begin(), lines.begin() + 7);
  EXPECT_EQ(settings, (std::vector<std::string>{
                          "Capacity: (min: 10, max: 100)",
                          "Capacity increase: 4",
                          "Nodes: (beg: 1, end: 6, step: 5)",
                          "Dense: (beg: 0.5, end: 1, step: 0.5)",
                          "Buffer: (beg: 10, end: 100, step: 10)",
                          "Goals_num: (beg: 2, end: 4, step: 2)",
                          "Goals_size: (beg: 5, end: 10, step: 5)",
                      }));
  EXPECT_EQ(lines[7], affinityMessage);
  // The comparison above takes its text from a literal in this source, so it cannot tell if both
  // sides were in another encoding. The escaped bytes tie the output to UTF-8.
  EXPECT_EQ(lines[7].substr(0, 4), "\xD0\x9F\xD0\xB5");  // UTF-8 of its first two letters

  std::vector<std::string> skips;
  std::vector<CaseBlock> cases;
  parseConsoleBlocks(lines, skips, cases);
  // One notice stands for a network, not for a case: the single-node network is met once per
  // density, and each notice covers the eight points of goals, buffer and size below it.
  EXPECT_EQ(skips, (std::vector<std::string>{
                       "Num nodes: 1 Dense: 0.5 skipped: a network of fewer than 2 nodes has no "
                       "links, so no goal can be drawn",
                       "Num nodes: 1 Dense: 1 skipped: a network of fewer than 2 nodes has no "
                       "links, so no goal can be drawn",
                   }));

  ASSERT_FALSE(firstResults.empty());
  // A final newline shows that the last row was written to its end.
  EXPECT_EQ(firstResults.back(), '\n');
  const std::vector<std::string> rows = splitLines(firstResults);
  ASSERT_EQ(rows.front(), resultsHeaderLine);
  // One row per case block, less the header line.
  ASSERT_EQ(rows.size() - 1, cases.size());

  // Sweep order: N, d, G, B, S from the outermost loop in.
  std::vector<std::string> expectedPoints;
  // The loops follow the sweep's order, but a row puts the buffer before the goals, so the text is
  // not in loop order. The first points are 6;0.5;10;2;5, then 6;0.5;10;2;10, then 6;0.5;100;2;5.
  for (const char* density : {"0.5", "1"}) {
    for (const char* goals : {"2", "4"}) {
      for (const char* buffer : {"10", "100"}) {
        for (const char* size : {"5", "10"}) {
          expectedPoints.push_back(std::string("6;") + density + ";" + buffer + ";" + goals + ";" +
                                   size);
        }
      }
    }
  }
  ASSERT_EQ(cases.size(), expectedPoints.size());
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(rows[c + 1]);
    const std::vector<std::string> f = splitFields(rows[c + 1]);
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f[0] + ";" + f[1] + ";" + f[2] + ";" + f[3] + ";" + f[4], expectedPoints[c]);
    // Comparing the console with the row's own text, not with parsed numbers, also catches a
    // difference in how the two are formatted.
    EXPECT_EQ(cases[c].caseLine, "Num nodes: " + f[0] + " Dense: " + f[1] + " Buffer: " + f[2] +
                                     " Num goals: " + f[3] + " Goals size: " + f[4]);
    EXPECT_EQ(cases[c].ratioLine, "Transfer ratio: " + f[6] + " " + f[7]);
    EXPECT_EQ(cases[c].timeLine, "Overall optimization time: " + f[8]);
    for (std::size_t i : {0, 2, 3, 7}) EXPECT_TRUE(isUnsigned(f[i])) << "field " << i;
    for (std::size_t i : {1, 4, 5, 6, 8}) EXPECT_TRUE(isDefaultFormatDouble(f[i])) << "field " << i;
  }

  // The first results are left in place, so this run sets them aside and says so. Its errors text
  // is therefore not compared, just the rows and the console.
  const ProgramRun second = run();
  ASSERT_EQ(second.exitCode, 0);
  EXPECT_EQ(withoutTimes(readFile("test_db.txt")), withoutTimes(firstResults));
  EXPECT_EQ(withoutTimes(second.console), withoutTimes(first.console));
}

// The whole program on the tiny sweep committed in tests/driver/golden: its console and results
// file, times masked, must equal the committed ones line for line, so that any change of output
// shows as a diff; on worker threads as well. After a change of output that is meant, run this
// test with NETSWEEP_UPDATE_GOLDEN=1 to write the new expected files, and review their diff.
TEST_F(ProgramTest, GoldenSweepGivesTheCommittedConsoleAndResults) {
  const fs::path golden = fs::path(NETSWEEP_SOURCE_DIR) / "tests" / "driver" / "golden";
  // The global readFile, since the member reads from the scratch directory.
  const std::string config = ::readFile(golden / "config.txt");
  ASSERT_FALSE(config.empty()) << "no " << (golden / "config.txt");
  // Being set is enough: an empty value or 0 also turns the update on.
  const bool update = std::getenv("NETSWEEP_UPDATE_GOLDEN") != nullptr;
  // Both settings are held against the same files, so the order and content of rows and console
  // may not depend on the number of worker threads.
  for (const char* threads : {"", "Threads 3\n"}) {
    SCOPED_TRACE(*threads == '\0' ? "one thread" : threads);
    removeResults();
    // The Threads line is simply appended, so the committed config.txt must end in a newline for
    // it to be a line of its own.
    writeFile("config.txt", config + threads);
    const ProgramRun result = run();
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // The warnings and the closing line, with the elapsed time and this test's folder masked.
    std::string errors = withoutElapsed(result.errors);
    // Replaces the folder's name wherever it occurs. The loop ends because the replacement does
    // not contain the directory's path.
    for (std::size_t at; (at = errors.find(directory().string())) != std::string::npos;) {
      errors.replace(at, directory().string().size(), "<folder>");
    }
    const std::string console = withoutTimes(result.console);
    const std::string results = withoutTimes(readFile("test_db.txt"));
    // The update writes from the pass on one thread. The pass with three threads is then still
    // compared with the files just written, so an update cannot hide a difference between the two.
    if (update && *threads == '\0') {
      ::writeFile(golden / "console.txt", console);
      ::writeFile(golden / "test_db.txt", results);
      ::writeFile(golden / "errors.txt", errors);
    }
    EXPECT_EQ(errors, ::readFile(golden / "errors.txt"));
    EXPECT_EQ(console, ::readFile(golden / "console.txt"));
    EXPECT_EQ(results, ::readFile(golden / "test_db.txt"));
  }
}

// The seed a clock-seeded run prints replays it; without Seed the rows are those of seed 42.
TEST_F(ProgramTest, PrintedClockSeedReplaysTheRun) {
  const std::string fixedGrid = smallGrid;
  // Cuts the grid from its last New_rand on, so each part of the test can append its own seed
  // lines without an earlier key in their way.
  const std::string grid = fixedGrid.substr(0, fixedGrid.rfind("New_rand"));
  writeFile("config.txt", grid + "New_rand 1\n");
  const ProgramRun clockRun = run();
  ASSERT_EQ(clockRun.exitCode, 0) << clockRun.errors;
  // The seed differs from run to run, so it is masked before the comparison. Its real value is
  // taken from the unmasked text below.
  EXPECT_EQ(withoutElapsed(withClockSeedMasked(clockRun.errors)),
            clockSeedLine + finishedLine(16, directory()));
  std::smatch seed;
  ASSERT_TRUE(std::regex_search(clockRun.errors, seed, std::regex("^Seed: ([0-9]+) ")));
  // Kept in memory, because the results files are removed before the next run.
  const std::string clockRows = withoutTimes(readFile("test_db.txt"));

  removeResults();
  writeFile("config.txt", grid + "Seed 7\n");
  // The grid has no New_rand line here, so the seed still comes from the clock and Seed 7 must be
  // reported as without effect.
  const ProgramRun seedWithoutEffect = run();
  ASSERT_EQ(seedWithoutEffect.exitCode, 0) << seedWithoutEffect.errors;
  EXPECT_EQ(withoutElapsed(withClockSeedMasked(seedWithoutEffect.errors)),
            std::string(clockSeedLine) +
                "config.txt: Seed 7 is not used: New_rand 1 takes the seed from the clock; add "
                "New_rand 0 to draw from Seed 7\n" + finishedLine(16, directory()));

  // Runs the grid with the given seed lines from an empty start and returns the rows without their
  // times. It uses EXPECT because an ASSERT cannot stand in a function that returns a value.
  const auto rowsOf = [&](const std::string& seedLines) {
    removeResults();
    writeFile("config.txt", grid + seedLines);
    const ProgramRun fixed = run();
    EXPECT_EQ(fixed.exitCode, 0) << fixed.errors;
    EXPECT_EQ(withoutElapsed(fixed.errors), finishedLine(16, directory())) << seedLines;
    return withoutTimes(readFile("test_db.txt"));
  };
  // The printed seed, given back as a fixed one, must draw the same networks and goals as the run
  // from the clock.
  EXPECT_EQ(rowsOf("Seed " + seed[1].str() + "\nNew_rand 0\n"), clockRows);
  const std::string rowsOf42 = rowsOf("New_rand 0\n");
  EXPECT_EQ(rowsOf("New_rand 0\nSeed 42\n"), rowsOf42);
  // Shows that Seed reaches the rows. Without this, the equalities above would also hold for a
  // program that ignored the key.
  EXPECT_NE(rowsOf("New_rand 0\nSeed 43\n"), rowsOf42);
}

TEST_F(ProgramTest, ValueThatDoesNotParseIsWarnedAboutAndKeptAsRead) {
  writeFile("test_db.txt", "rows of an earlier run\n");
  // Reading stops at the second number: beg is 2, end becomes 0, and the step stays 10 because the
  // 3 is not reached. New_rand stands first so that no key is left behind the stop, which would
  // give the other refusal, that of StopBeforeAKey.
  writeFile("config.txt", "New_rand 0\nNodes 2 a 3\n");
  const ProgramRun result = run();
  // The node level is kept as read, so it makes no pass: a sweep without a case is refused.
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.errors,
            std::string("config.txt: reading stopped at \"a\", which is no valid value for "
                        "Nodes.end (a whole number from 0 to 4294967295); Nodes is now (beg: 2, "
                        "end: 0, step: 10) and the rest of the file is ignored\n"
                        "config.txt: Nodes (beg: 2, end: 0, step: 10): beg lies above end, so "
                        "this level takes no value and the sweep has no case at all\n") +
                refusedTail);
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(readFile("test_db.txt"), "rows of an earlier run\n");
}

// A fresh run never destroys results: the rows of the run before are kept beside the new ones.
TEST_F(ProgramTest, FreshRunKeepsTheEarlierRowsBesideItsOwn) {
  writeFile("config.txt", smallGrid);
  ASSERT_EQ(run({.consoleToNull = true}).exitCode, 0);
  const std::string earlierRows = readFile("test_db.txt");
  const std::string earlierStore = readFile("test_db.sqlite");

  const ProgramRun again = run({.consoleToNull = true});
  ASSERT_EQ(again.exitCode, 0) << again.errors;
  std::smatch kept;
  // A search, not a full match, since the finishing line follows. The two captures are the names
  // without their extensions.
  ASSERT_TRUE(std::regex_search(
      again.errors, kept,
      std::regex("^netsweep: test_db.txt held 16 rows of an earlier run; kept as "
                 "(test_db.previous-[0-9]{8}T[0-9]{6}Z).txt and test_db.sqlite as "
                 "(test_db.previous-[0-9]{8}T[0-9]{6}Z).sqlite\n")))
      << again.errors;
  // Rows and store must share one time stamp, so that they can be found again as a pair.
  EXPECT_EQ(kept[1], kept[2]);
  // Compared with their times, byte for byte: the old results are moved aside, not written anew.
  EXPECT_EQ(readFile(kept[1].str() + ".txt"), earlierRows);
  EXPECT_EQ(readFile(kept[2].str() + ".sqlite"), earlierStore);
  EXPECT_EQ(withoutTimes(readFile("test_db.txt")), withoutTimes(earlierRows));
}

// A run killed while its store wrote ahead leaves the log that holds its cases: the fresh run
// that sets the store aside takes the log in first (a new store would delete it), so the kept
// store shows every case of the kept rows.
TEST_F(ProgramTest, FreshRunAfterAKillKeepsTheEarlierStoresLog) {
  writeFile("config.txt", smallGrid);
  ASSERT_EQ(run({.consoleToNull = true}).exitCode, 0);
  const std::string earlierRows = readFile("test_db.txt");
  // Read before the store is removed, so that the child can put the same cases into a new one.
  const std::vector<CaseRecord> earlierCases =
      *ResultsStore::open(directory() / "test_db.sqlite", ResultsStore::Opening::readExisting)
           ->cases();
  fs::remove(directory() / "test_db.sqlite");
  // A separate process is needed because the store must be left open. On a normal close by its
  // last connection, SQLite takes the write-ahead log into the database and deletes it, and there
  // would be nothing to test.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // the killed run: its cases committed, the log not yet taken in
    ResultsStore store =
        *ResultsStore::open(directory() / "test_db.sqlite", ResultsStore::Opening::forRun);
    const std::int64_t runId = *store.beginRun(RunRecord{});
    std::vector<CaseRecord> cases = earlierCases;
    // The copied cases still carry the run id of the removed store; they must belong to the run
    // just begun in this one.
    for (CaseRecord& c : cases) c.runId = runId;
    EXPECT_TRUE(store.addCases(cases));
    // Ends without destructors, so the store is not closed and its log stays on disk, as after a
    // kill.
    _exit(9);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The precondition of the test: without a log left behind, the checks below would pass without
  // showing anything.
  ASSERT_TRUE(fs::exists(directory() / "test_db.sqlite-wal"));

  const ProgramRun again = run({.consoleToNull = true});
  ASSERT_EQ(again.exitCode, 0) << again.errors;
  std::smatch kept;
  ASSERT_TRUE(std::regex_search(again.errors, kept,
                                std::regex("kept as (test_db.previous-[0-9]{8}T[0-9]{6}Z).txt")))
      << again.errors;
  // The earlier rows match with their times, so the kept store holds the cases that were in the
  // log alone.
  EXPECT_EQ(storedRows(directory() / (kept[1].str() + ".sqlite")), earlierRows);
  EXPECT_EQ(storedRows(directory() / "test_db.sqlite"), readFile("test_db.txt"));
  // Neither store may leave a log beside it: one under the old name could be taken for part of the
  // new store.
  EXPECT_FALSE(fs::exists(directory() / "test_db.sqlite-wal"));
  EXPECT_FALSE(fs::exists(directory() / (kept[1].str() + ".sqlite-wal")));
}

// One run per folder: while another process holds the folder's lock, a run touches nothing.
TEST_F(ProgramTest, SecondRunInTheSameFolderStopsAtOnce) {
  writeFile("config.txt", smallGrid);
  writeFile("test_db.txt", "rows of the run that holds the folder\n");
  const int lock = open((directory() / ".netsweep.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(lock, 0);
  // LOCK_NB makes a lock that is already held a failure of the test instead of a hang. The lock
  // lasts as long as this descriptor is open.
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  // The program quotes this text, without its newline, as the holder in its refusal.
  const std::string holder = "process 4242 on node17\n";
  ASSERT_EQ(write(lock, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));

  const ProgramRun second = run();
  // Closed after the run has ended, since closing releases the lock and would let the program
  // start its sweep.
  close(lock);
  // Status 1, as the configuration itself is in order; status 2 is for what the configuration or
  // the results files make impossible.
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.errors,
            "netsweep: . is in use by process 4242 on node17 (it holds ./.netsweep.lock); "
            "nothing was run and test_db.txt was not touched\n");
  EXPECT_EQ(second.console, "");
  EXPECT_EQ(readFile("test_db.txt"), "rows of the run that holds the folder\n");
  EXPECT_FALSE(fs::exists(directory() / "test_db.sqlite"));
}

struct RefusalCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  const char* config;
  const char* expectedErrors;  // without the closing line
};

// Each entry has one faulty level and leaves the others at their defaults. Most describe a loop
// that would not end. The buffer is multiplied by its step, so a step of 1 keeps it at 10; 0.1 +
// 1e-20 rounds back to 0.1; and a step of -1 reads as 4294967295, so 10 plus it is past the 32-bit
// range.
const RefusalCase refusalCases[] = {
    {"NodesStepZero", "Nodes 10 100 0",
     "config.txt: Nodes (beg: 10, end: 100, step: 0): a step of 0 never passes end: the sweep "
     "would never end\n"},
    {"BufferNeverGrows", "Buffer 10 1000 1",
     "config.txt: Buffer (beg: 10, end: 1000, step: 1): a step of 1 leaves the buffer size "
     "unchanged: the sweep would never end\n"},
    {"DenseStepTooSmall", "Dense 0.1 1 1e-20",
     "config.txt: Dense (beg: 0.1, end: 1, step: 1e-20): the step is too small to change the "
     "value 0.1 (value + step == value): the sweep would never end\n"},
    {"GoalsSizeBegZero", "Goals_size 0 50 5",
     "config.txt: Goals_size (beg: 0, end: 50, step: 5): beg must be positive, since the "
     "capacity scale divides by Goals_num.beg * Goals_size.beg\n"},
    {"NegativeStepWrapsAround", "Goals_num 10 100 -1",
     "config.txt: Goals_num.step is -1, but a whole number cannot be negative: it reads as "
     "4294967295\n"
     "config.txt: Goals_num (beg: 10, end: 100, step: 4294967295): after 10 the next value would "
     "be 4294967305, past 4294967295, the largest 32-bit value: the sweep would wrap around\n"},
    {"UnparsedStepBecomesZero", "Goals_num 10 100 ten",
     "config.txt: reading stopped at \"ten\", which is no valid value for Goals_num.step (a "
     "whole number from 0 to 4294967295); Goals_num is now (beg: 10, end: 100, step: 0) and the "
     "rest of the file is ignored\n"
     "config.txt: Goals_num (beg: 10, end: 100, step: 0): a step of 0 never passes end: the "
     "sweep would never end\n"},
    // Run on every core and seeded from the clock, as the reading stopped before New_rand 0.
    {"StopBeforeAKey", "Threads four\nNew_rand 0\n",
     "config.txt: reading stopped at \"four\", which is no valid value for Threads.value (a "
     "whole number from 0 to 4294967295); Threads is now 0, and the rest of the file, which "
     "holds the key New_rand, would be ignored\n"},
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in testing::Test a second
// time, beside the one ProgramTest already has.
class RefusalTest : public ProgramTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, NamesTheKeyAndLeavesTheResultsUntouched) {
  writeFile("config.txt", GetParam().config);
  // Stands for earlier results: a refused run must neither change nor set aside this file.
  writeFile("test_db.txt", "old results\n");
  const ProgramRun result = run();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.errors, std::string(GetParam().expectedErrors) + refusedTail);
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(readFile("test_db.txt"), "old results\n");
}

INSTANTIATE_TEST_SUITE_P(Configurations, RefusalTest, testing::ValuesIn(refusalCases),
                         namedCases::caseName);

// A ring of four sites with one capacity missing, and a fifth site without links.
const char* const ringNetwork =
    "NODES ( A B C D Lone )\n"
    "LINKS (\n"
    "  L1 ( A B ) 40 0 0 0 ( )\n"
    "  L2 ( B C ) 0 0 0 0 ( 100 1 )\n"
    "  L3 ( C D ) 25 0 0 0 ( )\n"
    "  L4 ( D A ) 30 0 0 0 ( )\n"
    ")\n"
    "DEMANDS (\n"
    "  D1 ( A C ) 1 3 UNLIMITED\n"
    "  D2 ( D B ) 1 1 UNLIMITED\n"
    ")\n";

// The first five fields of every row.
std::vector<std::string> casePoints(const std::string& results) {
  // The header line goes through as well, so the first entry is its five column names and the
  // expected lists begin with them. Each line must have at least five fields, since the indexes
  // are not checked.
  std::vector<std::string> points;
  for (const std::string& row : splitLines(results)) {
    const std::vector<std::string> f = splitFields(row);
    points.push_back(f[0] + ";" + f[1] + ";" + f[2] + ";" + f[3] + ";" + f[4]);
  }
  return points;
}

TEST_F(ProgramTest, TopologyFileIsSweptInPlaceOfNodesAndDense) {
  fs::create_directory(directory() / "nets");
  writeFile("nets/ring.txt", ringNetwork);
  // Nodes and Dense must give way to the file: 5 nodes, and 8 directed links of the 5 x 4 = 20
  // possible ones, a density of 0.4. What is left to sweep is two buffers by two sizes, hence the
  // 4 cases.
  writeFile("config.txt",
            "Topology nets/ring.txt\nNodes 50 60 10\nGoals_num 2 2 1\nBuffer 10 100 10\n"
            "Goals_size 5 10 5\nNew_rand 0\n");
  const ProgramRun first = run();
  ASSERT_EQ(first.exitCode, 0) << first.errors;
  // Each link counts in both directions. L2 has no capacity, which makes 2 of 8; the others give
  // 25, 25, 30, 30, 40 and 40, whose median is 30.
  EXPECT_EQ(withoutElapsed(first.errors),
            "nets/ring.txt: 1 node has no link (Lone): it is kept as a node of the network, but "
            "no random goal starts or ends there\n"
            "nets/ring.txt: 2 of 8 directed links have no capacity in the file: theirs are drawn "
            "in Capacity's range, 10 to 100, while the file's 6 capacities range from 25 to 40 "
            "(Missing_capacity median gives them the file's median, 30; refuse refuses the "
            "file)\n" +
                finishedLine(4, directory()));
  const std::vector<std::string> lines = splitLines(first.console);
  ASSERT_GE(lines.size(), 9u) << first.console;
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 4),
            (std::vector<std::string>{"Nodes: (beg: 5, end: 5, step: 1)",
                                      "Dense: (beg: 0.4, end: 0.4, step: 1)"}));
  // The digest is checked by its shape alone, so an edit of ringNetwork does not need a new one
  // here.
  EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(Topology: nets/ring\.txt \(5 nodes, 8 )"
                                                    R"(directed links, 6 with capacities from )"
                                                    R"(the file; sha256 [0-9a-f]{64}\))")))
      << lines[7];
  EXPECT_EQ(lines[8], affinityMessage);
  const std::string results = readFile("test_db.txt");
  EXPECT_EQ(casePoints(results),
            (std::vector<std::string>{"Nodes;Dense;Buffer;Goals;Goals_size", "5;0.4;10;2;5",
                                      "5;0.4;10;2;10", "5;0.4;100;2;5", "5;0.4;100;2;10"}));
  // The newlines at both ends make this a whole line of the console, not a part of a longer one.
  EXPECT_NE(first.console.find("\nNum nodes: 5 Dense: 0.4 Buffer: 100 Num goals: 2 Goals size: 10\n"),
            std::string::npos);

  removeResults();
  const ProgramRun second = run();
  ASSERT_EQ(second.exitCode, 0);
  EXPECT_EQ(withoutTimes(readFile("test_db.txt")), withoutTimes(results));
  EXPECT_EQ(withoutTimes(second.console), withoutTimes(first.console));
}

TEST_F(ProgramTest, TopologyDemandsAreTheGoalsAndGoalsNumMakesOnePass) {
  writeFile("ring.txt", ringNetwork);
  // Goals_num 10 90 40 would make three passes, of 10, 50 and 90 goals. With the file's 2 demands
  // as goals one pass is left, so the two sizes give two rows.
  writeFile("config.txt",
            "Topology ring.txt\nDemands 1\nGoals_num 10 90 40\nBuffer 10 10 10\n"
            "Goals_size 5 10 5\nNew_rand 0\n");
  const ProgramRun result = run();
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const std::vector<std::string> lines = splitLines(result.console);
  ASSERT_GE(lines.size(), 10u) << result.console;
  EXPECT_EQ(lines[5], "Goals_num: (beg: 2, end: 2, step: 1)");
  EXPECT_EQ(lines[8], "Demands: the file's 2 demands are the goals, scaled to add up to G x S; "
                      "Goals_num makes one pass");
  EXPECT_EQ(casePoints(readFile("test_db.txt")),
            (std::vector<std::string>{"Nodes;Dense;Buffer;Goals;Goals_size", "5;0.4;10;2;5",
                                      "5;0.4;10;2;10"}));
}

TEST_F(ProgramTest, TopologyFileWithoutLinksIsSkippedLikeADrawnOne) {
  // A network without links is no error of the file: the run ends with status 0 and leaves a
  // results file of the header alone, where a malformed file would be refused with status 2.
  writeFile("lonely.txt", "NODES ( A B C )\n");
  writeFile("config.txt", "Topology lonely.txt\nNew_rand 0\n");
  const ProgramRun result = run();
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(withoutElapsed(result.errors),
            "lonely.txt: 3 nodes have no link (A, B, C): they are kept as nodes of the network, "
            "but no random goal starts or ends there\n" +
                finishedLine(0, directory()));
  const std::vector<std::string> lines = splitLines(result.console);
  // Seven settings lines, the Topology line, the message, an empty line and one notice. The levels
  // below the network add no notices of their own.
  ASSERT_EQ(lines.size(), 11u) << result.console;
  EXPECT_EQ(lines[10], "Num nodes: 3 Dense: 0 skipped: the Topology file's network has no links, "
                       "so no goal can be drawn");
  EXPECT_EQ(readFile("test_db.txt"), std::string(resultsHeaderLine) + "\n");
}

TEST_F(ProgramTest, DemandsWithoutTopologyIsSaidAndChangesNoRow) {
  const std::string grid = "Nodes 6 6 1\nDense 0.5 0.5 1\nGoals_num 2 4 2\nBuffer 10 10 10\n"
                           "Goals_size 5 5 5\nNew_rand 0\n";
  writeFile("config.txt", grid);
  const ProgramRun plain = run();
  ASSERT_EQ(plain.exitCode, 0) << plain.errors;
  const std::string plainResults = readFile("test_db.txt");
  removeResults();
  // Topology none counts as naming no file, so Demands has nothing to take its goals from. It must
  // change neither the rows nor the console, only add its warning to the errors.
  writeFile("config.txt", grid + "Demands 1\nTopology none\n");
  const ProgramRun withDemands = run();
  ASSERT_EQ(withDemands.exitCode, 0) << withDemands.errors;
  EXPECT_EQ(withoutElapsed(withDemands.errors),
            "config.txt: Demands 1 takes the goals from the Topology file's demands, but no file "
            "is named: the goals are drawn as without it\n" +
                finishedLine(2, directory()));
  EXPECT_EQ(withoutTimes(readFile("test_db.txt")), withoutTimes(plainResults));
  EXPECT_EQ(withoutTimes(withDemands.console), withoutTimes(plain.console));
}

// One Topology file with the configuration that names it. The two names are separate, so a case
// can name a file other than the one written, as MissingFile does.
struct TopologyRefusalCase {
  const char* name;
  const char* fileName;
  const char* fileContent;  // null: no file
  const char* config;
  const char* expectedErrors;
};

// What the program notes about a file comes before the reason it refuses it: in
// MissingCapacityRefused the line on the node without links stands first. Errors of form name the
// line where they were found.
const TopologyRefusalCase topologyRefusalCases[] = {
    {"MalformedNativeFile", "net.txt", "NODES ( A B )\nLINKS (\n  L1 ( A X ) 1 0 0 0 ( )\n)\n",
     "Topology net.txt\n", "net.txt:3: link L1 names the node X, which is not in NODES\n"},
    {"MalformedGraphml", "net.graphml",
     "<graphml>\n<graph edgedefault=\"undirected\">\n<node id=\"1\">\n</graph>\n</graphml>\n",
     "Topology net.graphml\n", "net.graphml:4: </graph> closes <node> of line 3\n"},
    {"MissingFile", "other.txt", "NODES ( A )", "Topology nets/missing.txt\n",
     "nets/missing.txt: cannot be opened (No such file or directory)\n"},
    {"MissingCapacityRefused", "ring.txt", ringNetwork, "Topology ring.txt\nMissing_capacity refuse\n",
     "ring.txt: 1 node has no link (Lone): it is kept as a node of the network, but no random "
     "goal starts or ends there\n"
     "ring.txt: 2 of 8 directed links have no capacity in the file, and Missing_capacity refuse "
     "refuses such a file (drawn draws theirs in Capacity's range, median gives them the median "
     "of the file's capacities)\n"},
    {"DemandsOfAGraphml", "net.graphml",
     "<graphml><graph edgedefault=\"directed\"><node id=\"a\"/></graph></graphml>",
     "Topology net.graphml\nDemands 1\n",
     "net.graphml: Demands 1 takes the goals from the file's demands, but it has none (only the "
     "native format has a DEMANDS section)\n"},
};

class TopologyRefusalTest : public ProgramTest,
                            public testing::WithParamInterface<TopologyRefusalCase> {};

TEST_P(TopologyRefusalTest, NamesTheFileAndLineAndLeavesTheResultsUntouched) {
  const TopologyRefusalCase& c = GetParam();
  if (c.fileContent != nullptr) writeFile(c.fileName, c.fileContent);
  writeFile("config.txt", std::string(c.config) + "New_rand 0\n");
  writeFile("test_db.txt", "old results\n");
  const ProgramRun result = run();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.errors, std::string(c.expectedErrors) + refusedTail);
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(readFile("test_db.txt"), "old results\n");
}

INSTANTIATE_TEST_SUITE_P(Files, TopologyRefusalTest, testing::ValuesIn(topologyRefusalCases),
                         [](const testing::TestParamInfo<TopologyRefusalCase>& info) {
                           // The case's name, in place of its index, ends the test's name, so it
                           // must be unique and hold just letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST_F(ProgramTest, NodeCountBeyondPhysicalMemoryIsRefused) {
  // 65535 nodes stay below 2^32 node pairs but need about 464 GiB.
  writeFile("config.txt", "Nodes 65535 65535 1");
  const ProgramRun result = run();
  EXPECT_EQ(result.exitCode, 2);
  // rfind from position 0 is a test for a prefix. The text goes on with the memory of the machine,
  // which differs, so it is left open. 65535 x 65535 pairs of 116 bytes make 498201002100 bytes,
  // or 475121 whole MiB.
  EXPECT_EQ(result.errors.rfind("config.txt: Nodes (beg: 65535, end: 65535, step: 1): 65535 nodes "
                                "need about 475121 MiB for the matrices of one case (116 bytes for "
                                "each of the 4294836225 node pairs), more than the ",
                                0),
            0u)
      << result.errors;
  EXPECT_FALSE(fs::exists(directory() / "test_db.txt"));
}

TEST_F(ProgramTest, ResultsFileThatCannotBeCreated) {
  writeFile("config.txt", smallGrid);
  // A directory of that name cannot be opened for writing by any user, while a file without write
  // permission would still open for root.
  fs::create_directory(directory() / "test_db.txt");
  const ProgramRun result = run();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "netsweep: cannot create test_db.txt (Is a directory); the sweep was not started\n");
  // The settings may have been printed by then, but no case may have started.
  EXPECT_EQ(result.console.find("Num nodes"), std::string::npos);
}

TEST_F(ProgramTest, ResultsFileOnAFullDevice) {
  writeFile("config.txt", smallGrid);
  // /dev/full can be opened but fails when it is written to, so this tests the writing of the
  // file's beginning, where the directory above tests its opening.
  fs::create_symlink("/dev/full", directory() / "test_db.txt");
  const ProgramRun result = run();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "netsweep: cannot create test_db.txt (No space left on device); the sweep was not "
            "started\n");
}

TEST_F(ProgramTest, StoreThatCannotBeCreated) {
  writeFile("config.txt", smallGrid);
  // Room for a results row, not for the store's tables.
  const ProgramRun result = run({.consoleToNull = true, .fileSizeLimit = 250});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "netsweep: test_db.sqlite: cannot create the store's tables (disk I/O error); the "
            "sweep was not started\n");
  // The store failed, so no results file may be left that has no store beside it.
  EXPECT_FALSE(fs::exists(directory() / "test_db.txt"));
}

// Six-node cases that finish quickly, more than fit into the first pages of a store.
const char* const manySmallCases =
    "Nodes 6 6 1\nDense 0.5 1 0.5\nGoals_num 2 20 2\nBuffer 10 1000 10\nGoals_size 5 50 5\n"
    "New_rand 0\n";

TEST_F(ProgramTest, StoreWriteFailureMidSweepKeepsTheSameCasesInBoth) {
  // One node count, 2 densities, 10 goal counts, 3 buffers and 10 sizes make 600 cases, enough for
  // the limit to be reached in the middle of the sweep.
  writeFile("config.txt", manySmallCases);
  // The store's tables fit, and the results file would, but the cases outgrow the store's
  // write-ahead log: a batch of them fits, the next does not.
  const ProgramRun result = run({.consoleToNull = true, .fileSizeLimit = 98304});
  EXPECT_EQ(result.exitCode, 1);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      result.errors, match,
      std::regex("netsweep: test_db.sqlite: cannot record the case at position ([0-9]+) \\(disk "
                 "I/O error\\); the sweep stopped, test_db.txt keeps its header and the ([0-9]+) "
                 "complete rows before, test_db.sqlite the same cases\n")))
      << result.errors;
  // Positions count from 0, so the first case that could not be recorded has the number of the
  // complete rows before it: after positions 0 to 99 the failure is at 100, with 100 rows.
  EXPECT_EQ(match[1], match[2]);
  const std::string results = readFile("test_db.txt");
  EXPECT_EQ(splitLines(results).size() - 1, std::stoul(match[2]));
  EXPECT_GT(std::stoul(match[2]), 16u);
  // The two files must agree after the failure as well: a case missing from the store may not have
  // a row in the text.
  EXPECT_EQ(storedRows(directory() / "test_db.sqlite"), results);
  const std::optional<RunRecord> last =
      *ResultsStore::open(directory() / "test_db.sqlite", ResultsStore::Opening::readExisting)
           ->lastRun();
  // The failed run still has its outcome in the store, so a later reader can tell it from one that
  // was killed.
  EXPECT_EQ(last->outcome, "failed");
}

TEST_F(ProgramTest, StoreHoldsEveryRowWithTheRunsRecord) {
  // The second pass runs beside the results of the first, which are set aside, so its store again
  // begins empty and holds a single run.
  for (const std::string threads : {"Threads 1\n", "Threads 3\n"}) {
    SCOPED_TRACE(threads);
    const std::string config = std::string(smallGrid) + threads;
    writeFile("config.txt", config);
    ASSERT_EQ(run({.consoleToNull = true}).exitCode, 0);
    const std::string results = readFile("test_db.txt");
    EXPECT_EQ(storedRows(directory() / "test_db.sqlite"), results);

    const ResultsStore store =
        *ResultsStore::open(directory() / "test_db.sqlite", ResultsStore::Opening::readExisting);
    const std::vector<RunRecord> runs = *store.runs();
    ASSERT_EQ(runs.size(), 1u) << "a fresh run empties the store";
    EXPECT_EQ(runs[0].outcome, "finished");
    EXPECT_EQ(runs[0].seed, 42);
    // The text of config.txt is kept as it was written, while the `config` entries below hold the
    // values by key.
    EXPECT_EQ(runs[0].configText, config);
    EXPECT_EQ(runs[0].version, programVersion());
    EXPECT_EQ(runs[0].workerThreads, threads == "Threads 1\n" ? 1u : 3u);
    EXPECT_EQ(runs[0].config.at("Goals_size"), "5 10 5");
    EXPECT_EQ(runs[0].config.at("Topology"), "none");
    std::uint64_t position = 0;
    for (const CaseRecord& c : *store.cases()) {
      // Consecutive positions from 0 show that the cases are stored in the sweep's order, also
      // when three threads finish them out of order.
      EXPECT_EQ(c.position, position++);
      EXPECT_LE(c.timeMin, c.timeMedian);
      // For example, 2 goals of size 5 give 1 + 4 x 10 / 40 = 2, and 4 goals of size 10 give 1 + 4
      // x 40 / 40 = 5. The 10.0 makes this a division of doubles.
      EXPECT_EQ(c.capacityScale, 1.0 + 4.0 * (c.point.goalCount * c.point.goalSize) / (4 * 10.0));
    }
  }
}

// Runs on an edited copy of a store, as a kill would have left it.
void editStore(const fs::path& store, const std::string& sql) {
  // Opening creates a database that does not exist, so the caller must have written the store
  // first.
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &database), SQLITE_OK);
  // sqlite3_exec runs the statements separated by semicolons one after the other, so a caller can
  // pass several in one text.
  EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(database);
  // Closing the last connection also takes in a write-ahead log, so the store is one complete file
  // again that a test can read and compare as bytes.
  sqlite3_close(database);
}

TEST_F(ProgramTest, ResumeAfterAKillBetweenTheTwoWritesKeepsBothAlike) {
  writeFile("config.txt", smallGrid);
  ASSERT_EQ(run({.consoleToNull = true}).exitCode, 0);
  // The files of a finished run, from which each case below makes its own interrupted state
  // without running the sweep again.
  const std::string whole = readFile("test_db.txt");
  const std::string wholeStore = readFile("test_db.sqlite");
  const std::vector<std::string> lines = splitLines(whole);
  const auto firstRows = [&lines](std::size_t rows) {
    std::string text;
    for (std::size_t line = 0; line <= rows; ++line) text += lines[line] + "\n";
    return text;
  };
  struct Case {
    const char* what;
    std::size_t textRows;
    std::size_t storedCases;
    // Whether the text ends in a piece of the next row, without a newline.
    bool rowCutOff;
  };
  // A case is stored before its row is written: the store is never behind.
  const Case cases[] = {
      {"the case committed, its row cut off", 6, 7, true},
      {"the case committed, its row not begun", 6, 7, false},
      {"the row cut off before its case was committed", 6, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With 6 rows and a cut, the file ends in the first five characters of row 7, which are
    // "6;0.5".
    writeFile("test_db.txt",
              firstRows(c.textRows) + (c.rowCutOff ? lines[c.textRows + 1].substr(0, 5) : ""));
    writeFile("test_db.sqlite", wholeStore);
    // Positions count from 0, so removing those from 7 on leaves seven cases. The run goes back to
    // 'running' without an end time, which is what a killed run leaves, since it had no chance to
    // record its outcome.
    editStore(directory() / "test_db.sqlite",
              classicText("DELETE FROM cases WHERE position >= ", c.storedCases,
                          "; UPDATE runs SET outcome = 'running', ended_utc = NULL"));
    writeFile("config.txt", std::string(smallGrid) + "Resume 1\n");
    const ProgramRun resumed = run();
    ASSERT_EQ(resumed.exitCode, 0) << resumed.errors;
    // Six in each of the cases, also where seven are stored: the complete rows of the text decide
    // where the run goes on, and the seventh case is run again.
    EXPECT_NE(resumed.console.find(classicText("Resuming after ", 6, " finished cases")),
              std::string::npos);
    EXPECT_EQ(withoutTimes(readFile("test_db.txt")), withoutTimes(whole));
    // Compared with the times, so the store must hold the new result of the repeated case, not the
    // one from before the kill.
    EXPECT_EQ(storedRows(directory() / "test_db.sqlite"), readFile("test_db.txt"));

    const std::vector<RunRecord> runs =
        *ResultsStore::open(directory() / "test_db.sqlite", ResultsStore::Opening::readExisting)
             ->runs();
    // A resume adds a run of its own instead of going on under the old one. The old run gets its
    // outcome now, and the new one points back to it by its id.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].outcome, "interrupted");
    EXPECT_EQ(runs[0].message, "it ended without recording an outcome (killed); run 2 continued it");
    EXPECT_EQ(runs[1].outcome, "finished");
    EXPECT_EQ(runs[1].resumedRun, 1);
  }
}

// Once a resume cut 159 rows of test_db.txt back to a store behind it without a word, and went
// on in a damaged store to 'finished'.
TEST_F(ProgramTest, ResumeRefusesAPairThatWasChangedFromOutside) {
  writeFile("config.txt", smallGrid);
  ASSERT_EQ(run({.consoleToNull = true}).exitCode, 0);
  const std::string whole = readFile("test_db.txt");
  const std::string wholeStore = readFile("test_db.sqlite");
  const std::vector<std::string> lines = splitLines(whole);
  const auto firstRows = [&lines](std::size_t rows) {
    std::string text;
    for (std::size_t line = 0; line <= rows; ++line) text += lines[line] + "\n";
    return text;
  };
  // Unlike refusedTail, this line speaks of both files, as the refusal comes from comparing them.
  const std::string refused =
      "netsweep: refused; nothing was run and neither test_db.txt nor test_db.sqlite was "
      "touched\n";
  struct Case {
    const char* what;
    std::optional<std::string> results;  // none: no test_db.txt
    std::size_t storedCases;
    bool damaged;
    std::string errors;  // a regular expression
  };
  // A text ahead of its store by a single row is enough for a refusal, because the order of
  // writing cannot lead there. The opposite, a store ahead by one case, is the ordinary trace of a
  // kill and is resumed in the test before this one.
  const Case cases[] = {
      {"no results file", std::nullopt, 16, false,
       "netsweep: test_db.txt: not found, but test_db.sqlite holds 16 cases, which a fresh run "
       "would replace; restore test_db.txt to resume, or start afresh with Resume 0, which keeps "
       "test_db.sqlite aside\n" + refused},
      {"the text ahead by one", firstRows(7), 6, false,
       "netsweep: test_db.txt holds 7 finished rows, but test_db.sqlite only 6 cases; a case is "
       "stored before its row is written, so the two were changed from outside: restore them "
       "together, or start afresh with Resume 0\n" + refused},
      {"the text ahead by ten", firstRows(12), 2, false,
       "netsweep: test_db.txt holds 12 finished rows, but test_db.sqlite only 2 cases; [^\n]*\n" +
           refused},
      {"a damaged store", firstRows(6), 7, true,
       "netsweep: test_db.sqlite: is damaged: SQLite's integrity check finds \"[^\"\n]+\"; it "
       "cannot be resumed: restore it from a copy, or start afresh with Resume 0\n" + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have written the file, and a case without results needs it absent.
    fs::remove(directory() / "test_db.txt");
    if (c.results) writeFile("test_db.txt", *c.results);
    writeFile("test_db.sqlite", wholeStore);
    editStore(directory() / "test_db.sqlite",
              classicText("DELETE FROM cases WHERE position >= ", c.storedCases,
                          "; UPDATE runs SET outcome = 'running', ended_utc = NULL"));
    // Damaged last, since the edit above needs a store that SQLite can still work with.
    if (c.damaged) damageCasesPage(directory() / "test_db.sqlite");
    // Taken after the edits, as this is the state that the refused run must leave.
    const std::string store = readFile("test_db.sqlite");
    writeFile("config.txt", std::string(smallGrid) + "Resume 1\n");
    const ProgramRun result = run();
    EXPECT_EQ(result.exitCode, 2);
    // The expression must match the whole text, so further messages would fail the case.
    EXPECT_TRUE(std::regex_match(result.errors, std::regex(c.errors))) << result.errors;
    EXPECT_EQ(result.console, "");
    EXPECT_EQ(readFile("test_db.sqlite"), store);
    if (c.results) {
      EXPECT_EQ(readFile("test_db.txt"), *c.results);
    } else {
      EXPECT_FALSE(fs::exists(directory() / "test_db.txt"));
    }
  }
}

// A store ahead of its rows by more than the case a kill leaves: once a resume emptied a store
// of 1500 cases beside a results file without rows. With no row to resume after, the run starts
// afresh and keeps the store aside; with rows, the cases past them are run again, as said.
TEST_F(ProgramTest, ResumeSaysWhatBecomesOfAStoreAheadOfItsRows) {
  writeFile("config.txt", smallGrid);
  ASSERT_EQ(run({.consoleToNull = true}).exitCode, 0);
  const std::string whole = readFile("test_db.txt");
  const std::string wholeStore = readFile("test_db.sqlite");
  const std::vector<std::string> lines = splitLines(whole);
  const auto firstRows = [&lines](std::size_t rows) {
    std::string text;
    for (std::size_t line = 0; line <= rows; ++line) text += lines[line] + "\n";
    return text;
  };
  struct Case {
    const char* what;
    std::size_t textRows;
    std::string errors;  // a regular expression, before the finishing line
  };
  // With no row there is nothing to resume after, so the run starts afresh and keeps both files
  // under new names. With five rows it goes on from them, and 16 - 5 = 11 cases run again. Just
  // the first expression has a capture, for the name of the kept store.
  const Case cases[] = {
      {"a header alone", 0,
       "netsweep: test_db.sqlite held 16 cases of an earlier run, test_db.txt no row; kept as "
       "(test_db.previous-[0-9]{8}T[0-9]{6}Z.sqlite) and test_db.txt as "
       "test_db.previous-[0-9]{8}T[0-9]{6}Z.txt\n"},
      {"five rows", 5,
       "netsweep: test_db.sqlite held 16 cases, test_db.txt 5 finished rows; the 11 cases after "
       "them run again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the files kept by the case before, so that each case begins with the same folder.
    for (const fs::directory_entry& entry : fs::directory_iterator(directory())) {
      if (entry.path().filename().string().starts_with("test_db.previous-")) fs::remove(entry);
    }
    writeFile("test_db.txt", firstRows(c.textRows));
    // Here the store is complete and its run marked finished, so the two files differ by far more
    // than one interrupted case.
    writeFile("test_db.sqlite", wholeStore);
    writeFile("config.txt", std::string(smallGrid) + "Resume 1\n");
    const ProgramRun resumed = run({.consoleToNull = true});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.errors;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(resumed.errors, found, std::regex("^" + c.errors)))
        << resumed.errors;
    // An index past the last group of the expression gives a sub-match that did not match, so this
    // is false for the case that keeps nothing aside.
    if (found[1].matched) {
      EXPECT_EQ(readFile(found[1].str()), wholeStore);
    }
    // Both ways must end in the rows of the whole sweep.
    EXPECT_EQ(withoutTimes(readFile("test_db.txt")), withoutTimes(whole));
    EXPECT_EQ(storedRows(directory() / "test_db.sqlite"), readFile("test_db.txt"));
  }
}

// A fresh run beside a store of cases whose rows are gone keeps the store, as it keeps rows.
TEST_F(ProgramTest, FreshRunKeepsAStoreWithoutRowsBesideIt) {
  writeFile("config.txt", smallGrid);
  ASSERT_EQ(run({.consoleToNull = true}).exitCode, 0);
  const std::string earlierStore = readFile("test_db.sqlite");
  // Just the store of the finished run is left. A fresh run would replace it, so its 16 cases
  // count as results worth keeping even without their text.
  fs::remove(directory() / "test_db.txt");

  const ProgramRun fresh = run({.consoleToNull = true});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.errors;
  std::smatch kept;
  ASSERT_TRUE(std::regex_search(
      fresh.errors, kept,
      std::regex("^netsweep: test_db.sqlite held 16 cases of an earlier run, test_db.txt no row; "
                 "kept as (test_db.previous-[0-9]{8}T[0-9]{6}Z.sqlite)\n")))
      << fresh.errors;
  EXPECT_EQ(readFile(kept[1].str()), earlierStore);
  EXPECT_EQ(storedRows(directory() / "test_db.sqlite"), readFile("test_db.txt"));
}

TEST_F(ProgramTest, StoreRefusalsTouchNothing) {
  writeFile("config.txt", smallGrid);
  ASSERT_EQ(run({.consoleToNull = true}).exitCode, 0);
  const std::string results = readFile("test_db.txt");
  const std::string store = readFile("test_db.sqlite");
  const std::string refused =
      "netsweep: refused; nothing was run and neither test_db.txt nor test_db.sqlite was "
      "touched\n";
  struct Case {
    const char* what;
    std::string config;
    // The content of test_db.sqlite before the run; empty means that the file is absent.
    std::string store;
    std::string errors;
  };
  // The first two cases ask to resume. The last has no Resume line and is refused all the same:
  // its test_db.sqlite is really the text of the results, and a fresh run may not set aside or
  // replace a file that is no store.
  const Case cases[] = {
      // The rows show no capacity, so only the store tells that they came from other ones.
      {"another capacity", std::string(smallGrid) + "Capacity 20 200\nResume 1\n", store,
       "netsweep: test_db.sqlite was made with Capacity 10 100; config.txt now says Capacity 20 "
       "200\n" + refused},
      {"no store", std::string(smallGrid) + "Resume 1\n", "",
       "netsweep: test_db.txt holds 16 finished rows, but test_db.sqlite does not exist, so they "
       "would not be kept in both; restore it, or start afresh with Resume 0\n" + refused},
      {"no store of ours", smallGrid, results,
       "netsweep: test_db.sqlite: is not a results store: it is no SQLite database\n" + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("config.txt", c.config);
    // Removed first, so that the case with an empty `store` finds no file from the case before.
    fs::remove(directory() / "test_db.sqlite");
    if (!c.store.empty()) writeFile("test_db.sqlite", c.store);
    const ProgramRun result = run({.consoleToNull = true});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(readFile("test_db.txt"), results);
    // In the case without a store this compares with an empty text, so a store created during the
    // refused run would show.
    EXPECT_EQ(readFile("test_db.sqlite"), c.store);
  }
}

// Once such a run ended with status 0 and its console lost without a word.
TEST_F(ProgramTest, ConsoleOnAFullDeviceIsRefusedBeforeTheSweep) {
  writeFile("config.txt", smallGrid);
  writeFile("test_db.txt", "old results\n");
  // Writes to /dev/full fail with ENOSPC. The failure must come to light with the settings text,
  // before the first case, for the message below to be true.
  const ProgramRun result = run({.console = "/dev/full"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "netsweep: cannot write to standard output (No space left on device); the sweep was "
            "not started and test_db.txt was not touched\n");
  EXPECT_EQ(readFile("test_db.txt"), "old results\n");
}

TEST_F(ProgramTest, ConsoleWriteFailureMidSweepKeepsTheRows) {
  // 64 cases print about 10 kB, more than the pipe holds below: the sweep cannot end before its
  // reader has gone, however fast it runs beside a slow reader.
  writeFile("config.txt",
            "Nodes 1 6 5\nDense 0.5 1 0.5\nGoals_num 2 4 2\nBuffer 10 100 10\n"
            "Goals_size 5 40 5\nNew_rand 0\n");
  // Standard output is a pipe whose reader goes away after the first cases, as `| head` does;
  // SIGPIPE is ignored, so the write fails with EPIPE instead of ending the program.
  int console[2];
  ASSERT_EQ(pipe(console), 0);
  // The call returns the size really set, at least the one asked for. At Linux's usual 64 KiB the
  // pipe would take the whole output, and the program could finish without meeting the missing
  // reader.
  ASSERT_GE(fcntl(console[1], F_SETPIPE_SZ, 4096), 4096);
  const std::string program = NETSWEEP_PROGRAM;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The exit codes 126 and 127 tell a failed change of directory and a failed start from the
    // statuses of the program itself.
    if (chdir(directory().c_str()) != 0) _exit(126);
    // An ignored signal stays ignored across exec, while a handler would not, so the program
    // itself inherits this setting.
    signal(SIGPIPE, SIG_IGN);
    // Standard input is not a terminal, so the program does not wait for a key.
    dup2(open("/dev/null", O_RDONLY), 0);
    dup2(console[1], 1);
    dup2(open("errors.out", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    // The child must not keep a reading end: the pipe would still have a reader after the test
    // closes its own, and the write would block instead of failing.
    close(console[0]);
    close(console[1]);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the test's writing end closed, read returns 0 if the program ends early, instead of
  // waiting without end.
  close(console[1]);
  std::string seen;
  char buffer[256];
  // Eight lines come before the blocks, so at 20 lines the sweep is among its cases.
  while (std::count(seen.begin(), seen.end(), '\n') < 20) {
    const ssize_t got = read(console[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  // This was the last reading end, so the program's next write to the pipe fails with EPIPE.
  close(console[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(exitCodeOf(status), 1);
  const std::string errors = readFile("errors.out");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      errors, match,
      std::regex("netsweep: cannot write to standard output \\(Broken pipe\\); the sweep "
                 "stopped, test_db.txt keeps its header and the ([0-9]+) complete rows\n")))
      << errors;
  const std::vector<std::string> rows = splitLines(readFile("test_db.txt"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), resultsHeaderLine);
  EXPECT_EQ(rows.size() - 1, std::stoul(match[1]));
  // The 64 cases are 2 densities by 2 goal counts by 2 buffers by 8 sizes for the network of 6
  // nodes. Fewer rows show that the sweep broke off and did not just finish.
  EXPECT_LT(rows.size() - 1, 64u);
  // Nine fields in each row show that none was cut off when the sweep stopped.
  for (std::size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(splitFields(rows[r]).size(), 9u);
  EXPECT_EQ(storedRows(directory() / "test_db.sqlite"), readFile("test_db.txt"));
}

TEST_F(ProgramTest, AllocationFailureEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit an address space limit";
#endif
  // 1000 nodes fit physical memory, so the configuration passes its checks, but their matrices
  // (about 116 MB) do not fit the 60 MB of address space the program gets here.
  writeFile("config.txt", "Nodes 1000 1000 1\nDense 0.01 0.01 1\nGoals_num 1 1 1\n"
                          "Buffer 10 10 10\nGoals_size 1 1 1\nNew_rand 0\n");
  // 1000 x 1000 pairs of 116 bytes need 116000000 bytes, against a limit of 62914560 for the whole
  // address space.
  const ProgramRun result = run({.addressSpaceLimit = 60u * 1024 * 1024});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.errors,
            "netsweep: out of memory: an allocation failed (std::bad_alloc); the rows already in "
            "test_db.txt are complete\n");
  // The header is already written when the first case fails, so the file holds it and no row.
  EXPECT_EQ(readFile("test_db.txt"), std::string(resultsHeaderLine) + "\n");
}

// On a terminal the program waits for a single key, without Enter, before it creates the results
// file, and gives the terminal its settings back, also when Ctrl-C ends the wait.
class TerminalTest : public ProgramTest {
 protected:
  // Made by start() and used up by waitForExit(), which waits for the child and closes the
  // terminal, so that must be called once per session.
  struct Session {
    pid_t child;
    int terminal;  // master side; its settings are those the program sees
  };

  // With `background`, the program runs as a background job of the terminal's session, in a
  // process group of its own, as `netsweep > log &` starts it; the session leader then ends with
  // 99 when job control stops the program.
  Session start(bool background = false) const {
    Session session{};
    // forkpty makes the new terminal the child's controlling one and its standard input, output
    // and error. The console text and the error messages thus arrive mixed on the master side, and
    // tests can wait for either.
    session.child = forkpty(&session.terminal, nullptr, nullptr, nullptr);
    if (session.child == 0) {
      if (chdir(directory().c_str()) != 0) _exit(126);
      // Without `background` job is 0, so the session's first process itself becomes the program.
      // Otherwise that process stays as the leader, and a second one becomes the program.
      const pid_t job = background ? fork() : 0;
      if (job == 0) {
        // In a group of its own the program is not in the terminal's foreground. Changing the
        // terminal's settings from there brings SIGTTOU, which stops a process by default.
        if (background) setpgid(0, 0);
        execl(NETSWEEP_PROGRAM, "netsweep", static_cast<char*>(nullptr));
        _exit(127);
      }
      int status = 0;
      // WUNTRACED also reports a job that was stopped. Without it the leader would wait for an end
      // that does not come.
      waitpid(job, &status, WUNTRACED);
      if (WIFSTOPPED(status)) {
        kill(job, SIGKILL);
        _exit(99);
      }
      // Hands on the program's own status; 98 stands for an end by a signal.
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 98);
    }
    return session;
  }

  // Reads what the program writes until `expected` appears, at most a few seconds.
  static std::string readUntil(int terminal, const std::string& expected) {
    std::string seen;
    // Gives up after ten seconds and returns what has come so far, so a test fails with that text
    // in its message instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(expected) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      // Waits at most 100 ms at a time, so that the deadline is looked at even when the program
      // writes nothing.
      pollfd ready{terminal, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      // On Linux, reading the master side fails once no process has the other side open, so the
      // loop also ends when the program does.
      if (got <= 0) break;
      // The search runs over the gathered text, so `expected` is found even if it arrives in two
      // pieces.
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    return seen;
  }

  static bool lineEditingOn(int terminal) {
    // Both flags must be on: ICANON hands input over line by line, and ECHO shows what is typed. A
    // wait for a single key turns line input off. Settings that cannot be read count as off.
    termios settings;
    if (tcgetattr(terminal, &settings) != 0) return false;
    return (settings.c_lflag & ICANON) != 0 && (settings.c_lflag & ECHO) != 0;
  }

  // The settings live in the terminal, not the process: they are read after the program has
  // ended, while the master side is still open.
  static int waitForExit(const Session& session, bool& lineEditingAfterwards) {
    int status = 0;
    waitpid(session.child, &status, 0);
    // Must come before the close below, since the settings are read through the master side.
    lineEditingAfterwards = lineEditingOn(session.terminal);
    close(session.terminal);
    return exitCodeOf(status);
  }
};

TEST_F(TerminalTest, OneKeyStartsTheSweep) {
  writeFile("config.txt", "Nodes 2 2 1\nDense 1 1 1\nGoals_num 1 1 1\nBuffer 10 10 10\n"
                          "Goals_size 1 1 1\nNew_rand 0\n");
  const Session session = start();
  ASSERT_GT(session.child, 0);
  const std::string prompt = readUntil(session.terminal, "Press any key to continue . . .");
  ASSERT_NE(prompt.find("Press any key"), std::string::npos) << prompt;
  // The program is waiting now. With line input still on, a key would not reach it before Enter.
  EXPECT_FALSE(lineEditingOn(session.terminal));
  EXPECT_FALSE(fs::exists(directory() / "test_db.txt"));

  // One byte without a newline: the key alone must be enough.
  ASSERT_EQ(write(session.terminal, "k", 1), 1);
  const std::string rest = readUntil(session.terminal, "Overall optimization time: ");
  EXPECT_NE(rest.find("Num nodes: 2 Dense: 1"), std::string::npos) << rest;
  bool lineEditingAfterwards = false;
  EXPECT_EQ(waitForExit(session, lineEditingAfterwards), 0);
  EXPECT_TRUE(lineEditingAfterwards);
  // The header and the row of the one case that this grid has.
  EXPECT_EQ(splitLines(readFile("test_db.txt")).size(), 2u);
}

// The run records the configuration it read, not what config.txt says by the time it starts.
TEST_F(TerminalTest, RecordsTheConfigurationAsRead) {
  const std::string config = "Nodes 2 2 1\nDense 1 1 1\nGoals_num 1 1 1\nBuffer 10 10 10\n"
                             "Goals_size 1 1 1\nNew_rand 0\n";
  writeFile("config.txt", config);
  const Session session = start();
  ASSERT_GT(session.child, 0);
  readUntil(session.terminal, "Press any key to continue . . .");
  // Changed while the program waits for its key, so it has read the first text and has not yet
  // started the run. Reading the file a second time for the record would store the line with 3
  // nodes.
  writeFile("config.txt", "Nodes 3 3 1\n" + config);
  ASSERT_EQ(write(session.terminal, "k", 1), 1);
  readUntil(session.terminal, "netsweep: finished");
  bool lineEditingAfterwards = false;
  EXPECT_EQ(waitForExit(session, lineEditingAfterwards), 0);
  EXPECT_EQ(selectText(directory() / "test_db.sqlite", "SELECT config_text FROM runs"), config);
}

// Once stopped by job control at once, for changing the terminal's settings, and never started.
TEST_F(TerminalTest, BackgroundJobStartsAtOnce) {
  writeFile("config.txt", "Nodes 2 2 1\nDense 1 1 1\nGoals_num 1 1 1\nBuffer 10 10 10\n"
                          "Goals_size 1 1 1\nNew_rand 0\n");
  const Session session = start(true);
  ASSERT_GT(session.child, 0);
  const std::string seen = readUntil(session.terminal, "netsweep: finished");
  bool lineEditingAfterwards = false;
  // 99 here would mean that job control stopped the program.
  EXPECT_EQ(waitForExit(session, lineEditingAfterwards), 0) << seen;
  EXPECT_EQ(seen.find("Press any key"), std::string::npos) << seen;
  EXPECT_TRUE(lineEditingAfterwards);
  EXPECT_EQ(splitLines(readFile("test_db.txt")).size(), 2u);
}

TEST_F(TerminalTest, InterruptedWaitRestoresTheTerminal) {
  writeFile("config.txt", smallGrid);
  const Session session = start();
  ASSERT_GT(session.child, 0);
  readUntil(session.terminal, "Press any key to continue . . .");
  // The terminal itself turns this byte into SIGINT for its foreground group, so it works as long
  // as the wait leaves the terminal's signal keys on.
  ASSERT_EQ(write(session.terminal, "\x03", 1), 1);  // Ctrl-C
  bool lineEditingAfterwards = false;
  // The program must still end by the signal after it has restored the terminal, so that its
  // parent sees an interruption and not an ordinary exit.
  EXPECT_EQ(waitForExit(session, lineEditingAfterwards), -SIGINT);
  EXPECT_TRUE(lineEditingAfterwards);
  EXPECT_FALSE(fs::exists(directory() / "test_db.txt"));
}

}  // namespace
