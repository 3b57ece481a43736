// Runs the built programs in temporary directories: worker threads, resuming an interrupted
// sweep, and shards joined by netsweep-merge must all give the rows of one uninterrupted
// single-threaded run.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "results/results_store.h"
#include "tests/support/named_cases.h"
#include "tests/support/program_output.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/stored_rows.h"
#include "tests/support/sweep_fixtures.h"

namespace {

using namedCases::PrintTo;

namespace fs = std::filesystem;

// 243 cases of up to 50 nodes: long enough to be killed in the middle.
const char* const longerGrid =
    "Nodes 10 50 20\nDense 0.3 0.9 0.3\nGoals_num 10 40 15\nBuffer 10 1000 10\n"
    "Goals_size 5 25 10\nNew_rand 0\n";

// The sweep is split into this many shards, with indexes 0 to 2. The expected merge messages, the
// "Shard 2 3" lines and the folder list of the ring test spell the number out, so a change here
// has to be carried into them too.
constexpr std::uint32_t shardCount = 3;

// Counts occurrences that may overlap, since the search goes on one character after the last hit,
// not after its end: "aa" is found twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Gives each test a scratch root of its own, in which every sweep or shard gets a named
// subdirectory with its config.txt and test_db.* files. A merge runs in the root itself, so that
// it can name the shard directories by relative paths. Tests prepare files through place(), then
// start programs through runSweep(), runShards() or run().
class ScaleOutTest : public testing::Test {
 protected:
  // An existing directory is no error and keeps its files, so a test may put results or a network
  // file there first and then call runSweep() on the same name.
  fs::path place(const std::string& name) const {
    fs::create_directories(root() / name);
    return root() / name;
  }

  // `program` in `directory` with standard input from /dev/null; its console and errors go to
  // files beside the directory.
  ProgramLaunch launch(const fs::path& directory, const char* program,
                       const std::vector<std::string>& arguments = {}) const {
    // The file names come from the last part of the path, so runs in different subdirectories keep
    // their output apart. For a merge in the root, that part is the root's own name and the two
    // files lie inside the root.
    return {.program = program,
            .directory = directory,
            .arguments = arguments,
            .consoleFile = root() / (directory.filename().string() + ".console"),
            .errorsFile = root() / (directory.filename().string() + ".errors")};
  }
  // Checks nothing itself: the refusal tests expect exit code 2, so every caller judges the
  // result.
  ProgramRun run(const fs::path& directory, const char* program = NETSWEEP_PROGRAM,
                 const std::vector<std::string>& arguments = {}) const {
    return runProgram(launch(directory, program, arguments));
  }

  // Runs `config` plus `extraKeys` in a new directory `name`; returns the results file.
  std::string runSweep(const std::string& name, const std::string& config,
                       const std::string& extraKeys, ProgramRun* result = nullptr) const {
    // Only config.txt is replaced here. A test_db.txt or store already in the directory stays,
    // which is what the tests with Resume 1 build on.
    const fs::path directory = place(name);
    // The extra keys come after the grid, so a key can be given again with another value.
    writeFile(directory / "config.txt", config + extraKeys);
    const ProgramRun finished = run(directory);
    // EXPECT rather than ASSERT, because the fatal form can be used only in functions that return
    // void. After a failure the function still goes on to read the results file.
    EXPECT_EQ(finished.exitCode, 0) << name << ": " << finished.errors;
    if (result != nullptr) *result = finished;
    return readFile(directory / "test_db.txt");
  }

  // Runs every shard of `config` in its own directory shard-<i> under the root; shard i gets
  // `extraKeys(i)` too.
  void runShards(const std::string& config,
                 const std::function<std::string(std::uint32_t)>& extraKeys) const {
    for (std::uint32_t shard = 0; shard < shardCount; ++shard) {
      runSweep("shard-" + std::to_string(shard), config,
               "Shard " + std::to_string(shard) + " " + std::to_string(shardCount) + "\n" +
                   extraKeys(shard));
    }
  }

  const fs::path& root() const { return scratch_.path(); }

 private:
  ScratchDirectory scratch_{"netsweep_scale_out_test"};
};

// One sweep configuration; its name becomes part of the name of the generated test.
struct GridCase {
  const char* name;
  const char* config;
};

const GridCase gridCases[] = {
    {"SparseGrid", sparseGrid},
    {"SmallGrid", smallGrid},
    {"LongerGrid", longerGrid},
};

class ThreadsTest : public ScaleOutTest, public testing::WithParamInterface<GridCase> {};

// Compares rows and console with the times taken out, as those differ between any two runs. Equal
// text also means equal order: eight threads must deliver their cases in the order of one.
TEST_P(ThreadsTest, EightThreadsGiveTheConsoleAndRowsOfOne) {
  ProgramRun single;
  ProgramRun eight;
  const std::string singleRows = runSweep("single", GetParam().config, "Threads 1\n", &single);
  const std::string eightRows = runSweep("eight", GetParam().config, "Threads 8\n", &eight);
  // One line would be the header alone. Without a row to compare, the equalities below would hold
  // and show nothing.
  ASSERT_GT(splitLines(singleRows).size(), 1u);
  EXPECT_EQ(withoutTimes(eightRows), withoutTimes(singleRows));
  EXPECT_EQ(withoutTimes(eight.console), withoutTimes(single.console));
  // The whole error output must be the closing line, so any further message fails the test. The
  // row count leaves out the header.
  EXPECT_EQ(withoutElapsed(eight.errors),
            finishedLine(splitLines(eightRows).size() - 1, root() / "eight"));
}

INSTANTIATE_TEST_SUITE_P(Grids, ThreadsTest, testing::ValuesIn(gridCases),
                         namedCases::caseName);

// Kills a slow single-threaded run once some rows are on disk, resumes it on four threads and
// compares the file with that of a run never stopped. The moment of the kill varies, so all later
// expectations are worked out from the rows found in the file.
TEST_F(ScaleOutTest, ResumeAfterAKillEqualsTheUninterruptedRun) {
  // More cases than a batch holds, so that rows come while cases are still left to run.
  const std::string grid = std::string(longerGrid) + "Goals_size 5 25 5\n";
  const std::string uninterrupted = runSweep("whole", grid, "Threads 4\n");
  // The header is a line too, hence one less.
  const std::size_t caseCount = splitLines(uninterrupted).size() - 1;

  const fs::path directory = place("killed");
  writeFile(directory / "config.txt", grid + "Threads 1\n");
  const ProgramLaunch killedRun = launch(directory, NETSWEEP_PROGRAM);
  const pid_t child = startProgram(killedRun);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Twenty lines are the header and 19 rows, from which the lower bound of 19 kept rows below
  // comes. The deadline ends the wait if the program never gets that far; the child is killed in
  // either case.
  while (splitLines(readFile(directory / "test_db.txt")).size() < 20 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGKILL);
  // The negative signal number shows that the kill ended the run. A run that had finished by
  // itself would report its own exit code and fail here.
  ASSERT_EQ(finishProgram(killedRun, child).exitCode, -SIGKILL);
  const std::string left = readFile(directory / "test_db.txt");
  // Counts line ends, not lines, so that a last row cut off in the middle is not taken for a kept
  // one.
  const std::size_t keptRows = countOf(left, "\n") - 1;  // the header has a line end
  ASSERT_GE(keptRows, 19u);
  ASSERT_LT(keptRows, caseCount) << "the run ended before it was killed";

  // The grid stays the same and only the thread count changes, so the resume must not depend on
  // how many threads the interrupted run had.
  writeFile(directory / "config.txt", grid + "Threads 4\nResume 1\n");
  const ProgramRun resumed = run(directory);
  ASSERT_EQ(resumed.exitCode, 0) << resumed.errors;
  // A kill while a committed batch's rows were being written leaves the store ahead by the rest
  // of the batch, which the resume says it runs again.
  const std::string finished = finishedLine(caseCount - keptRows, directory,
                                            ", after the " + std::to_string(keptRows) +
                                                " rows kept");
  const std::string errors = withoutElapsed(resumed.errors);
  // Guards the subtraction below: the sizes are unsigned, so with a shorter text the difference
  // would wrap around and substr would throw.
  ASSERT_GE(errors.size(), finished.size());
  EXPECT_EQ(errors.substr(errors.size() - finished.size()), finished);
  const std::string before = errors.substr(0, errors.size() - finished.size());
  // Nothing comes before the closing line if store and file agreed at the kill. Otherwise there
  // must be exactly one line, matched from its middle on, since the number of stored cases before
  // it depends on when the kill came.
  if (!before.empty()) {
    EXPECT_NE(before.find(" cases, test_db.txt " + std::to_string(keptRows) +
                          " finished rows; the "),
              std::string::npos)
        << before;
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1) << before;
  }
  EXPECT_EQ(withoutTimes(readFile(directory / "test_db.txt")), withoutTimes(uninterrupted));
  EXPECT_NE(resumed.console.find("\nResuming after " + std::to_string(keptRows) +
                                 " finished cases\n"),
            std::string::npos)
      << resumed.console;
  // The console has one such heading for each case run, so this shows that the kept cases were not
  // computed again.
  EXPECT_EQ(countOf(resumed.console, "\nNum nodes: "), caseCount - keptRows);
}

// One state of test_db.txt after an interruption, together with the number of cases the store
// beside it holds. The two belong together: the count must fit the rows that `damage` leaves.
struct DamageCase {
  const char* name;
  // Cuts the uninterrupted file as an interrupted run may leave it.
  std::function<std::string(const std::string& results)> damage;
  std::uint64_t storedCases;  // that the run left in its store: those of the complete rows, or
                              // one more for the row it was writing
};

// Cuts a copy of a finished run's store back to its first `cases` cases, as a kill leaves it.
void keepStoredCases(const fs::path& store, std::uint64_t cases) {
  EXPECT_TRUE(ResultsStore::open(store)->reconcile(cases, 0, 1));
}

// Returns the text up to and including the given line end: two lines of "a\nb\nc\n" are "a\nb\n".
// The header counts as a line, so 10 lines are the header and 9 rows. The text must have at least
// that many line ends, because npos + 1 is 0 and the search would start over from the beginning.
std::string firstLines(const std::string& results, std::size_t lines) {
  std::size_t end = 0;
  for (std::size_t line = 0; line < lines; ++line) end = results.find('\n', end) + 1;
  return results.substr(0, end);
}

// The first two entries keep nine complete rows and damage the tenth: one leaves it without a line
// end, the other gives it a line end but too few fields. The last keeps a mere beginning of the
// header, so no case is finished.
const DamageCase damageCases[] = {
    {"RowCutInAField",
     [](const std::string& results) {
       const std::string kept = firstLines(results, 10);
       // Seven characters of the tenth row and no line end. The store counts 10 cases, one more
       // than the complete rows, as if the kill came while this row was written.
       return kept + results.substr(kept.size(), 7);
     },
     10},
    {"RowCutAfterAField",
     [](const std::string& results) {
       const std::string kept = firstLines(results, 10);
       // The inner search stops at the row's first semicolon and the outer one at its second, so
       // two fields remain: a row beginning "2;0.5;10;" becomes "2;0.5" with a line end. A line
       // end alone must not make a row count as complete.
       const std::size_t fifthField = results.find(';', results.find(';', kept.size()) + 1);
       return kept + results.substr(kept.size(), fifthField - kept.size()) + "\n";
     },
     9},
    {"HeaderCutOff", [](const std::string&) { return std::string("Nodes;Dense;Buf"); }, 0},
};

class DamagedResultsTest : public ScaleOutTest,
                           public testing::WithParamInterface<DamageCase> {};

// Sets up the interrupted directory from a finished run: the damaged file, a copy of the store and
// then the store cut back. All this must be in place before runSweep() starts the program there
// with Resume 1.
TEST_P(DamagedResultsTest, ResumeDropsTheIncompleteLineAndFinishesTheRun) {
  const std::string uninterrupted = runSweep("whole", sparseGrid, "");
  const fs::path directory = place("damaged");
  writeFile(directory / "test_db.txt", GetParam().damage(uninterrupted));
  // An interrupted run leaves its store too, ahead of the damaged file by a case at most.
  fs::copy_file(root() / "whole" / "test_db.sqlite", directory / "test_db.sqlite");
  keepStoredCases(directory / "test_db.sqlite", GetParam().storedCases);
  const std::string resumed = runSweep("damaged", sparseGrid, "Resume 1\nThreads 3\n");
  EXPECT_EQ(withoutTimes(resumed), withoutTimes(uninterrupted));
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedResultsTest, testing::ValuesIn(damageCases),
                         namedCases::caseName);

// Resume 1 must not fail when there is nothing to go on from. The program says so, runs every case
// and prints no line about resuming on the console.
TEST_F(ScaleOutTest, ResumeWithoutAResultsFileStartsAfresh) {
  ProgramRun resumed;
  const std::string results = runSweep("fresh", sparseGrid, "Resume 1\n", &resumed);
  EXPECT_EQ(withoutElapsed(resumed.errors),
            "test_db.txt: not found, so there is nothing to resume; a fresh run starts\n" +
                finishedLine(splitLines(results).size() - 1, root() / "fresh"));
  EXPECT_EQ(resumed.console.find("Resuming"), std::string::npos);
  EXPECT_EQ(withoutTimes(results), withoutTimes(runSweep("whole", sparseGrid, "")));
}

// A configuration and an existing results file that do not go together, with the complete error
// output expected for them.
struct ResumeRefusalCase {
  const char* name;
  const char* extraKeys;
  std::string results;
  const char* expectedErrors;
};

// Each entry breaks one thing. The row in ForeignRows has all nine fields, so it cannot be dropped
// as incomplete; it is the sweep's second case where the first belongs. In ClockSeed the file is a
// valid header, so the refusal comes from the configuration alone.
const ResumeRefusalCase resumeRefusalCases[] = {
    {"ForeignHeader", "Resume 1\n", "Nodes;Goals;Time\n6;2;0.1\n",
     "test_db.txt: cannot resume: the first line \"Nodes;Goals;Time\" is not the results header "
     "\"Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;Overall_num_ways;Time\"\n"
     "netsweep: resume refused; nothing was run and test_db.txt was not touched\n"},
    {"ForeignRows", "Resume 1\n", std::string(resultsHeaderLine) + "\n2;0.5;10;2;10;0.01;1;2;0.1\n",
     "test_db.txt: cannot resume: line 2 is the case \"2;0.5;10;2;10\", but case 1 of this "
     "configuration is \"2;0.5;10;2;5\"\n"
     "netsweep: resume refused; nothing was run and test_db.txt was not touched\n"},
    {"ClockSeed", "Resume 1\nNew_rand 1\n", std::string(resultsHeaderLine) + "\n",
     "config.txt: Resume 1: resuming must draw the instances of the interrupted run again, which "
     "a seed from the clock (New_rand 1) cannot give: use New_rand 0\n"
     "netsweep: configuration refused; nothing was run and test_db.txt was not touched\n"},
};

class ResumeRefusalTest : public ScaleOutTest,
                          public testing::WithParamInterface<ResumeRefusalCase> {};

// Calls run() instead of runSweep(), which expects success. The empty console shows that no case
// was started, and the file must be the same to the byte, times included.
TEST_P(ResumeRefusalTest, NamesTheMismatchAndLeavesTheFileUntouched) {
  const fs::path directory = place("refused");
  writeFile(directory / "config.txt", std::string(sparseGrid) + GetParam().extraKeys);
  writeFile(directory / "test_db.txt", GetParam().results);
  const ProgramRun result = run(directory);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.errors, GetParam().expectedErrors);
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(readFile(directory / "test_db.txt"), GetParam().results);
}

INSTANTIATE_TEST_SUITE_P(Files, ResumeRefusalTest, testing::ValuesIn(resumeRefusalCases),
                         namedCases::caseName);

// The output file comes first, then the shard directories in the order of their indexes. The names
// are relative to the root, where the merge runs, and appear in its messages as given here.
std::vector<std::string> shardArguments() {
  std::vector<std::string> arguments{"merged.txt"};
  for (std::uint32_t shard = 0; shard < shardCount; ++shard) {
    arguments.push_back("shard-" + std::to_string(shard));
  }
  return arguments;
}

TEST_F(ScaleOutTest, MergedShardsEqualTheWholeRun) {
  const std::string whole = runSweep("whole", sparseGrid, "");
  // One shard on threads, one interrupted in a row and resumed.
  runShards(sparseGrid, [](std::uint32_t shard) {
    return shard == 1 ? std::string("Threads 2\n") : std::string();
  });
  const fs::path resumedShard = root() / "shard-2";
  const std::string shardRows = readFile(resumedShard / "test_db.txt");
  // Takes the line end and the last characters of the last row. Nine fields with eight semicolons
  // are longer than nine bytes, so the row before stays whole, and the store is one case ahead of
  // the file.
  writeFile(resumedShard / "test_db.txt", shardRows.substr(0, shardRows.size() - 9));
  // runSweep() writes config.txt anew, so the Shard line must be given again; without it the
  // directory would no longer hold a shard.
  runSweep("shard-2", sparseGrid, "Shard 2 3\nResume 1\n");

  // Each shard holds the rows at its own positions of the whole run.
  const std::vector<std::string> wholeRows = splitLines(withoutTimes(whole));
  for (std::uint32_t shard = 0; shard < shardCount; ++shard) {
    std::string expected = std::string(resultsHeaderLine) + "\n";
    // Row 0 is the header, so shard 1 has the rows 2, 5, 8 and so on of the whole run. Of 48 cases
    // each shard gets 16.
    for (std::size_t row = 1 + shard; row < wholeRows.size(); row += shardCount) {
      expected += wholeRows[row] + "\n";
    }
    EXPECT_EQ(withoutTimes(readFile(root() / ("shard-" + std::to_string(shard)) / "test_db.txt")),
              withoutTimes(expected))
        << "shard " << shard;
  }

  // A warning about a shard's config.txt comes under the merge's name, as its other lines do.
  std::ofstream(root() / "shard-0/config.txt", std::ios::app) << "Goal_num 2 2 1\n";
  const ProgramRun merge = run(root(), NETSWEEP_MERGE_PROGRAM, shardArguments());
  ASSERT_EQ(merge.exitCode, 0) << merge.errors;
  EXPECT_EQ(merge.console,
            "netsweep-merge: wrote merged.txt with the 48 rows of 3 shards, and merged.sqlite "
            "with their cases\n");
  EXPECT_EQ(merge.errors,
            "netsweep-merge: shard-0/config.txt: ignored \"Goal_num\": it is no key, but close to "
            "Goals_num (keys must be spelt exactly, case included); the values after it are "
            "ignored too\n");
  EXPECT_EQ(withoutTimes(readFile(root() / "merged.txt")), withoutTimes(whole));
  // The joined store holds every case of the joined file, at the same values, in sweep order.
  EXPECT_EQ(storedRows(root() / "merged.sqlite"), readFile(root() / "merged.txt"));
}

// A merge publishes the store, then the results file. Once a merge killed between the two left
// the results file without its store, and temporary files that no retry removed; the merged
// files were 0600 whatever the umask.
TEST_F(ScaleOutTest, MergeCutOffIsNamedAndWhatItLeftIsRemoved) {
  runShards(sparseGrid, [](std::uint32_t) { return std::string(); });
  // Any store will do here: what matters is that merged.sqlite exists while merged.txt does not,
  // the state between the two steps of publishing.
  fs::copy_file(root() / "shard-0/test_db.sqlite", root() / "merged.sqlite");
  for (const char* left : {"merged.txt.partial-Ab12Cd", "merged.sqlite.partial-Xy34Zw",
                           "merged.sqlite.partial-Xy34Zw-journal"}) {
    writeFile(root() / left, "cut off");
  }
  const ProgramRun refused = run(root(), NETSWEEP_MERGE_PROGRAM, shardArguments());
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.errors,
            "netsweep-merge: merged.sqlite: exists already, without merged.txt, as a merge cut "
            "off between the two leaves it; remove merged.sqlite and merge again\n");
  // A refused merge leaves the temporary files alone; they go when a later merge is carried out.
  EXPECT_TRUE(fs::exists(root() / "merged.txt.partial-Ab12Cd"));

  fs::remove(root() / "merged.sqlite");
  // A child process inherits the mask, so it must be set before the start. With 027, files created
  // as 0666 become 0640: read and write for the owner, read for the group, as checked below. It is
  // put back before the next ASSERT, which could leave the test and pass the mask on to later
  // tests.
  const mode_t umaskBefore = umask(027);
  const ProgramRun merge = run(root(), NETSWEEP_MERGE_PROGRAM, shardArguments());
  umask(umaskBefore);
  ASSERT_EQ(merge.exitCode, 0) << merge.errors;
  EXPECT_EQ(merge.errors,
            "netsweep-merge: removed merged.txt.partial-Ab12Cd, left by a merge that was cut off\n"
            "netsweep-merge: removed merged.sqlite.partial-Xy34Zw, left by a merge that was cut "
            "off\n"
            "netsweep-merge: removed merged.sqlite.partial-Xy34Zw-journal, left by a merge that "
            "was cut off\n");
  for (const char* merged : {"merged.txt", "merged.sqlite"}) {
    EXPECT_EQ(fs::status(root() / merged).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << merged;
  }
  // Looks at every name in the root, so the journal file and any temporary file of this merge are
  // covered too.
  for (const fs::directory_entry& entry : fs::directory_iterator(root())) {
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
  }
  EXPECT_EQ(storedRows(root() / "merged.sqlite"), readFile(root() / "merged.txt"));
}

// One way to make a good set of shards unfit for merging. `spoil` runs after all shards have
// finished and may change their files, the argument list or both.
struct MergeRefusalCase {
  const char* name;
  std::function<void(const fs::path& root, std::vector<std::string>& arguments)> spoil;
  const char* expectedErrors;
};

void replaceInFile(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = readFile(file);
  // Replaces the first occurrence. `from` must be in the file: otherwise find gives npos and
  // replace throws std::out_of_range.
  text.replace(text.find(from), from.size(), to);
  writeFile(file, text);
}

// Drops the last `bytes` bytes of a file.
void cutEnd(const fs::path& file, std::uintmax_t bytes) {
  // The file must have at least `bytes` bytes, as the difference is unsigned and would wrap
  // around.
  fs::resize_file(file, fs::file_size(file) - bytes);
}

const MergeRefusalCase mergeRefusalCases[] = {
    {"MissingShard",
     [](const fs::path&, std::vector<std::string>& arguments) { arguments.pop_back(); },
     "netsweep-merge: shard 2 of 3 is missing: no shard directory given has Shard 2 3\n"},
    {"NoSuchDirectory",
     [](const fs::path&, std::vector<std::string>& arguments) { arguments.back() = "shard-9"; },
     "netsweep-merge: shard-9: no such shard directory\n"},
    {"DuplicateIndex",
     [](const fs::path& root, std::vector<std::string>& arguments) {
       // Without options, fs::copy takes the files directly in the directory and no
       // subdirectories. The copy has the same Shard line, hence the repeated index.
       fs::copy(root / "shard-1", root / "shard-1-again");
       arguments.push_back("shard-1-again");
     },
     "netsweep-merge: shard-1-again: shard 1 of 3 is given twice, also as shard-1\n"},
    {"LastRowCutOff",
     [](const fs::path& root, std::vector<std::string>&) {
       cutEnd(root / "shard-2/test_db.txt", 5);
     },
     "netsweep-merge: shard-2/test_db.txt: incomplete: line 17 has no line end or not 9 fields, as "
     "an interrupted run leaves it; resume the shard (Resume 1)\n"},
    {"RowsMissing",
     [](const fs::path& root, std::vector<std::string>&) {
       const fs::path file = root / "shard-2/test_db.txt";
       std::string content = readFile(file);
       content.pop_back();
       // Removes exactly the last row. With its line end popped, rfind finds the end of the row
       // before: for "h\na\nbc\n" the size is then 6 and the position 3, and cutting 3 bytes
       // leaves "h\na\n". What remains is well formed, so the shortage shows only in the row
       // count, 15 of 16.
       cutEnd(file, content.size() - content.rfind('\n'));
     },
     "netsweep-merge: shard-2/test_db.txt: incomplete: 15 of the shard's 16 rows; finish it "
     "(Resume 1)\n"},
    {"ShardOfAnotherConfiguration",
     [](const fs::path& root, std::vector<std::string>&) {
       std::ofstream(root / "shard-1/config.txt", std::ios::app) << "Capacity 10 90\n";
     },
     "netsweep-merge: shard-1/config.txt: Capacity (min: 10, max: 90) differs from (min: 10, max: "
     "100) in shard-0/config.txt: the shard belongs to another configuration\n"},
    {"RowsOfAnotherShard",
     [](const fs::path& root, std::vector<std::string>&) {
       // The rows are complete and as many as expected, but shard 0 begins with the first case of
       // the sweep and shard 1 with the second, which the first row already gives away.
       fs::copy_file(root / "shard-0/test_db.txt", root / "shard-1/test_db.txt",
                     fs::copy_options::overwrite_existing);
     },
     "netsweep-merge: shard-1/test_db.txt: line 2 is the case \"2;0.5;10;2;5\", but the shard's "
     "case 1 is \"2;0.5;10;2;10\": the rows belong to another configuration\n"},
    {"ClockSeed",
     [](const fs::path& root, std::vector<std::string>&) {
       replaceInFile(root / "shard-1/config.txt", "New_rand 0", "New_rand 1");
     },
     "netsweep-merge: shard-1/config.txt: Shard (index: 1, count: 3): every shard must draw the "
     "instances of the whole run, which a seed from the clock (New_rand 1) cannot give: use "
     "New_rand 0\n"
     "netsweep-merge: shard-1/config.txt: New_rand 1 draws other instances on every start, so the "
     "sweep's cases cannot be listed again: shards must use New_rand 0\n"},
    {"OutputExists",
     [](const fs::path& root, std::vector<std::string>&) {
       // The test below compares the file with this same text, so the two must be changed
       // together.
       writeFile(root / "merged.txt", "earlier merge\n");
     },
     "netsweep-merge: merged.txt: exists already; it is not overwritten\n"},
};

class MergeRefusalTest : public ScaleOutTest,
                         public testing::WithParamInterface<MergeRefusalCase> {};

TEST_P(MergeRefusalTest, NamesTheShardAndWritesNothing) {
  runShards(sparseGrid, [](std::uint32_t) { return std::string(); });
  std::vector<std::string> arguments = shardArguments();
  GetParam().spoil(root(), arguments);
  // Must be noted before the merge, after which a file left by `spoil` could not be told from one
  // the merge wrote.
  const bool outputExisted = fs::exists(root() / "merged.txt");
  const ProgramRun merge = run(root(), NETSWEEP_MERGE_PROGRAM, arguments);
  EXPECT_EQ(merge.exitCode, 2);
  EXPECT_EQ(merge.errors, GetParam().expectedErrors);
  EXPECT_EQ(merge.console, "");
  if (outputExisted) {
    EXPECT_EQ(readFile(root() / "merged.txt"), "earlier merge\n");
  } else {
    EXPECT_FALSE(fs::exists(root() / "merged.txt"));
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(root())) {
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, MergeRefusalTest, testing::ValuesIn(mergeRefusalCases),
                         namedCases::caseName);

// A ring of four sites, one link without capacity (drawn), swept over 12 cases; each folder holds
// its own copy of the file.
const char* const ringNetwork =
    "NODES ( A B C D )\n"
    "LINKS (\n"
    "  L1 ( A B ) 40 0 0 0 ( )\n"
    "  L2 ( B C ) 0 0 0 0 ( )\n"
    "  L3 ( C D ) 25 0 0 0 ( )\n"
    "  L4 ( D A ) 30 0 0 0 ( )\n"
    ")\n";
// Two goal counts, the buffers 10 and 100 and three goal sizes make 12 cases, which with the
// header are the 13 lines the test checks.
const char* const ringGrid =
    "Topology ring.txt\nGoals_num 2 4 2\nBuffer 10 100 10\nGoals_size 5 15 5\nNew_rand 0\n";

// Takes one network file through the whole run, a resume, a refused resume and a merge. The file
// must be in each folder before a program starts there, as the configuration names it without a
// directory.
TEST_F(ScaleOutTest, TopologyShardsMergeAndAResumedRunFinishesAsTheWholeRun) {
  for (const char* name : {"whole", "resumed", "shard-0", "shard-1", "shard-2"}) {
    writeFile(place(name) / "ring.txt", ringNetwork);
  }
  const std::string whole = runSweep("whole", ringGrid, "");
  ASSERT_EQ(splitLines(whole).size(), 13u);

  // Cut off as a kill leaves it; the store, one step ahead at most, is cut back to the rows.
  writeFile(root() / "resumed/test_db.txt", firstLines(whole, 6));
  fs::copy_file(root() / "whole/test_db.sqlite", root() / "resumed/test_db.sqlite");
  keepStoredCases(root() / "resumed/test_db.sqlite", 6);
  EXPECT_EQ(withoutTimes(runSweep("resumed", ringGrid, "Resume 1\n")), withoutTimes(whole));
  const std::vector<RunRecord> runs =
      *ResultsStore::open(root() / "resumed/test_db.sqlite", ResultsStore::Opening::readExisting)
           ->runs();
  ASSERT_FALSE(runs.empty());
  // The last record is that of the resumed run, which must name the network file and its digest;
  // 64 is the length of a SHA-256 in hexadecimal.
  EXPECT_EQ(runs.back().topology, "ring.txt");
  EXPECT_EQ(runs.back().topologySha256->size(), 64u);

  // Another capacity keeps the node count and density, so only the file's bytes tell: refused.
  std::string changed = ringNetwork;
  // The first " 40 " is the capacity of L1. The new text has the same length, so the file keeps
  // its size as well.
  changed.replace(changed.find(" 40 "), 4, " 45 ");
  writeFile(root() / "resumed/ring.txt", changed);
  writeFile(root() / "resumed/config.txt", std::string(ringGrid) + "Resume 1\n");
  const std::string before = readFile(root() / "resumed/test_db.txt");
  const ProgramRun refused = run(place("resumed"));
  EXPECT_EQ(refused.exitCode, 2);
  // Matched up to the digest, whose value is not written into the test.
  EXPECT_NE(refused.errors.find("test_db.sqlite was made with Topology ring.txt sha256 "),
            std::string::npos)
      << refused.errors;
  EXPECT_EQ(readFile(root() / "resumed/test_db.txt"), before);

  runShards(ringGrid, [](std::uint32_t) { return std::string(); });
  const ProgramRun merge = run(root(), NETSWEEP_MERGE_PROGRAM, shardArguments());
  ASSERT_EQ(merge.exitCode, 0) << merge.errors;
  EXPECT_EQ(withoutTimes(readFile(root() / "merged.txt")), withoutTimes(whole));
}

TEST_F(ScaleOutTest, MergeRefusesShardsWhoseTopologyFilesDiffer) {
  for (std::uint32_t shard = 0; shard < shardCount; ++shard) {
    writeFile(place("shard-" + std::to_string(shard)) / "ring.txt", ringNetwork);
  }
  runShards(ringGrid, [](std::uint32_t) { return std::string(); });
  // Changed after the shards have run, so each of them finished normally and the difference is
  // found by the merge. A single digit of one capacity is enough.
  replaceInFile(root() / "shard-1/ring.txt", "L3 ( C D ) 25", "L3 ( C D ) 26");
  const ProgramRun merge = run(root(), NETSWEEP_MERGE_PROGRAM, shardArguments());
  EXPECT_EQ(merge.exitCode, 2);
  // The dots in the file names are escaped and the digests matched by their form, 64 hexadecimal
  // digits. regex_match takes the whole text, so a further message would fail the test.
  EXPECT_TRUE(std::regex_match(merge.errors,
                               std::regex("netsweep-merge: shard-1/ring\\.txt: its bytes "
                                          "\\(sha256 [0-9a-f]{64}\\) differ from those of "
                                          "shard-0/ring\\.txt \\(sha256 "
                                          "[0-9a-f]{64}\\): the shards must sweep the same "
                                          "network file\n")))
      << merge.errors;
  EXPECT_FALSE(fs::exists(root() / "merged.txt"));
}

}  // namespace
