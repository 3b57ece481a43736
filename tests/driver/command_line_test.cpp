// --help and --version, -C DIR and the refusal of every other argument, from the functions and
// from the built programs.

#include "driver/command_line.h"
#include "results/exit_status.h"
#include "results/program_version.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sweep/experiment_config.h"
#include "tests/support/program_output.h"
#include "tests/support/scratch_directory.h"

namespace {

// The status the program ends with at once after its command line, as its main chooses it; none
// when it goes on.
template <class T>
std::optional<int> endingStatus(const Checked<T>& taken, bool answered) {
  // The refusal is looked at first because a refused command line carries no answer. Callers pass
  // answered as false in that case.
  if (!taken) return exitStatusFor(taken.refusal().kind);
  if (answered) return exitSuccess;
  return std::nullopt;
}

namespace fs = std::filesystem;

// The words of `text` separated by single blanks, so that wrapped lines compare as one.
std::string words(const std::string& text) {
  // Extraction skips blanks and line breaks alike, so a help text wrapped over two lines yields
  // the same string as the unwrapped one.
  std::istringstream in(text);
  std::string joined;
  for (std::string word; in >> word;) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

// Reads the version from the build file rather than from the program, so the expected value is
// independent of the code under test. An empty string means the project line was not found.
std::string projectVersion() {
  const std::string text = readFile(fs::path(NETSWEEP_SOURCE_DIR) / "CMakeLists.txt");
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(R"(project\(netsweep VERSION ([0-9.]+))"))) {
    return "";
  }
  return match[1];
}

TEST(CommandLine, VersionIsTheProjectsVersion) {
  const std::string version = projectVersion();
  // Stops here when the pattern no longer matches, so that a reworded build file shows up as such
  // and not as a wrong program version.
  ASSERT_FALSE(version.empty()) << "no project(netsweep VERSION ...) in CMakeLists.txt";
  EXPECT_EQ(programVersion(), version);
}

TEST(CommandLine, HelpNamesEveryKeyWithItsDefaultAndHelpLine) {
  const std::string help = helpText();
  for (const ConfigKey& key : configKeys()) {
    SCOPED_TRACE(std::string(key.name));
    // The leading line break and two blanks tie the match to the start of a help line, so a key
    // that is merely mentioned in running text does not count. The blank added in the search below
    // keeps a longer word with the same beginning from matching.
    std::string usage = "\n  " + std::string(key.name);
    for (std::string_view field : key.fields) usage += " " + std::string(field);
    const std::size_t line = help.find(usage + " ");
    ASSERT_NE(line, std::string::npos);
    // The match itself starts at a line break, so the search for the end of the line has to begin
    // one character later or it would find that same break. The default must stand on this one
    // line.
    const std::size_t lineEnd = help.find('\n', line + 1);
    EXPECT_NE(help.substr(line, lineEnd - line).find("default: " + defaultKeyValues(key)),
              std::string::npos);
    // Unlike the default, the key's help may be wrapped, so both sides are reduced to single
    // blanks before the search.
    EXPECT_NE(words(help).find(words(std::string(key.help))), std::string::npos);
  }
  for (const char* part : {"test_db.txt", "standard output", "standard error", "Exit status:",
                           "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  // The help has to fit a terminal of 80 columns. The line break is not part of the measured
  // length.
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// Shared ending of the refusals for a wrong argument. It is a plain character pointer, so the rows
// of the table wrap the text before it in std::string to make the + a concatenation.
const char* const usageTail =
    "; usage: netsweep [-C DIR] [--dry-run] [-h | --help] [-V | --version]\n";

// One command line and what must come of it. An empty status means that the program goes on to the
// sweep, which differs from 0, where it ends after an answer.
struct ArgumentCase {
  std::vector<const char*> arguments;  // after the program name; "SCRATCH" stands for a folder
  std::optional<int> status;
  const char* answer;  // on standard output: "help", "version" or ""
  std::string errors;
  bool dryRun = false;
};

// Where two answers are asked for, the first one wins: --version --help gives the version and -h
// -V the help. The row with an escape character expects it back as the visible text \x1b, so an
// argument cannot send control codes to the terminal through the message.
const ArgumentCase argumentCases[] = {
    {{}, std::nullopt, "", ""},
    {{"--version"}, 0, "version", ""},
    {{"-V"}, 0, "version", ""},
    {{"-h"}, 0, "help", ""},
    {{"--version", "--help"}, 0, "version", ""},
    {{"-h", "-V"}, 0, "help", ""},
    // An answer ends the program where it was started.
    {{"-C", "missing", "--version"}, 0, "version", ""},
    {{"-C", "SCRATCH"}, std::nullopt, "", ""},
    {{"-CSCRATCH"}, std::nullopt, "", ""},
    {{"--dry-run"}, std::nullopt, "", "", true},
    {{"--dry-run", "-C", "SCRATCH"}, std::nullopt, "", "", true},
    {{"--dry-run", "--help"}, 0, "help", ""},
    {{"--dry-run=yes"}, 2, "",
     std::string("netsweep: unknown argument \"--dry-run=yes\" (the settings come from "
                 "config.txt)") + usageTail},
    {{"--help=1"}, 2, "",
     std::string("netsweep: unknown argument \"--help=1\" (the settings come from "
                 "config.txt)") + usageTail},
    {{"--"}, 2, "",
     std::string("netsweep: unknown argument \"--\" (the settings come from config.txt)") +
         usageTail},
    {{"myconfig.txt"}, 2, "",
     std::string("netsweep: unknown argument \"myconfig.txt\" (the settings come from "
                 "config.txt)") + usageTail},
    // A refusal wins over an answer: the command line is wrong either way.
    {{"--help", "-v"}, 2, "",
     std::string("netsweep: unknown argument \"-v\" (the settings come from config.txt)") +
         usageTail},
    {{"--threads=4\x1b[2J"}, 2, "",
     std::string("netsweep: unknown argument \"--threads=4\\x1b[2J\" (the settings come from "
                 "config.txt)") + usageTail},
    {{"-C"}, 2, "", std::string("netsweep: -C needs a directory") + usageTail},
    {{"-C", "missing"}, 2, "",
     "netsweep: cannot change to the directory \"missing\" given by -C (No such file or "
     "directory); nothing was run\n"},
};

// Runs in a folder of its own, which -C may leave; the test's working directory is restored.
class TakeCommandLine : public testing::TestWithParam<ArgumentCase> {
 protected:
  // GoogleTest calls this before the fixture's members are destroyed, so the process has left the
  // scratch folder by the time scratch_ goes away.
  void TearDown() override { fs::current_path(started_); }

  // Taken while the fixture is constructed, before a test body can change the directory.
  fs::path started_ = fs::current_path();
  ScratchDirectory scratch_{"netsweep_take_command_line"};
};

TEST_P(TakeCommandLine, AnswersRefusesOrChangesTheDirectory) {
  const ArgumentCase& c = GetParam();
  const std::string scratch = scratch_.path().string();
  // A named string and not a temporary, because argv keeps just the pointer and needs the text to
  // live until the call is over.
  const std::string glued = "-C" + scratch;
  std::vector<const char*> argv{"netsweep"};
  for (const char* argument : c.arguments) {
    // Puts the real folder in place of the two markers, which the static table cannot know. The
    // comparison is of the whole word, so an argument that merely contains a marker passes through
    // as it is.
    argv.push_back(std::string(argument) == "SCRATCH"     ? scratch.c_str()
                   : std::string(argument) == "-CSCRATCH" ? glued.c_str()
                                                          : argument);
  }
  // Starts from a known folder that is not the scratch folder, so the check at the end can tell a
  // change of directory from none.
  fs::current_path(fs::temp_directory_path());
  std::ostringstream out;
  std::ostringstream errors;
  const Checked<CommandLine> taken =
      takeCommandLine(static_cast<int>(argv.size()), argv.data(), out, errors);
  // The short circuit matters: the answer may be read only when the command line was not refused.
  EXPECT_EQ(endingStatus(taken, taken && taken->answered), c.status);
  // The flag is compared only where the program goes on, so the row with --dry-run and --help can
  // leave dryRun at its default.
  if (!c.status) {
    EXPECT_EQ(taken->dryRun, c.dryRun);
  }
  const std::string answer = c.answer;
  const std::string expected = answer == "help"      ? helpText()
                               : answer == "version" ? "netsweep " + projectVersion() + "\n"
                                                     : "";
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(errors.str(), c.errors);
  // In this table a directory change that succeeds has the scratch path in its last argument,
  // either alone or glued to -C. A new row with something after the folder would need another test
  // here. All other rows, refusals and answers included, must leave the directory where it was.
  const bool intoScratch =
      argv.size() > 1 && std::string(argv.back()).find(scratch) != std::string::npos;
  EXPECT_EQ(fs::current_path(), intoScratch ? scratch_.path() : fs::temp_directory_path());
}

INSTANTIATE_TEST_SUITE_P(Arguments, TakeCommandLine, testing::ValuesIn(argumentCases));

// Uses the parameterized fixture just for its scratch folder and the restored directory. It runs
// without a parameter, so GetParam must not be called here.
TEST_F(TakeCommandLine, EachDirectoryFromThePreviousOne) {
  fs::create_directories(scratch_.path() / "a" / "b");
  const std::string scratch = scratch_.path().string();
  // The first -C is absolute, and the next two are relative to where the one before led: the
  // scratch folder, then a, then a/b. The last is in the glued form, so both spellings are
  // covered. If each were taken from the starting folder, a would not be found.
  const char* argv[] = {"netsweep", "-C", scratch.c_str(), "-C", "a", "-Cb"};
  std::ostringstream out;
  std::ostringstream errors;
  // The count is the number of entries in argv, program name included, and has to change along
  // with them.
  const Checked<CommandLine> taken = takeCommandLine(6, argv, out, errors);
  EXPECT_EQ(endingStatus(taken, taken && taken->answered), std::nullopt);
  EXPECT_EQ(fs::current_path(), scratch_.path() / "a" / "b");
  EXPECT_EQ(out.str() + errors.str(), "");
}

// Unlike ArgumentCase, this holds the full expected output, since the rows need no scratch folder
// and their texts are known when the table is built.
struct MergeArgumentCase {
  std::vector<const char*> arguments;
  std::optional<int> status;
  std::string out;
  std::string errors;
};

TEST(TakeMergeCommandLine, AnswersRefusesOrLeavesTheOperands) {
  // The same text is expected for no operand at all and for an output without shards.
  const std::string usage =
      "usage: netsweep-merge OUTPUT SHARD_DIR...\n   or: netsweep-merge --replications "
      "OUTPUT_STORE RUN_DIR...\nJoins the test_db.txt files of a sweep's "
      "shards, each SHARD_DIR holding one shard's config.txt and test_db.txt, into OUTPUT, the "
      "file the whole run would have written. OUTPUT must not exist yet.\n";
  const MergeArgumentCase cases[] = {
      {{"merged.txt", "shard-0", "shard-1"}, std::nullopt, "", ""},
      {{"merged.txt", "shard-0"}, std::nullopt, "", ""},
      {{"--help"}, 0, mergeHelpText(), ""},
      {{"merged.txt", "-h"}, 0, mergeHelpText(), ""},
      {{"-V"}, 0, "netsweep-merge " + projectVersion() + "\n", ""},
      {{"--version"}, 0, "netsweep-merge " + projectVersion() + "\n", ""},
      {{}, 2, "", usage},
      {{"merged.txt"}, 2, "", usage},
      {{"--replications", "joined.sqlite", "rep-42"}, std::nullopt, "", ""},
      {{"--replications", "joined.sqlite"}, 2, "",
       "usage: netsweep-merge --replications OUTPUT_STORE RUN_DIR...\nJoins the test_db.sqlite "
       "stores of complete runs of one configuration, each RUN_DIR holding one, into the new "
       "store OUTPUT_STORE.\n"},
      {{"merged.txt", "--replications", "shard-0"}, 2, "",
       "netsweep-merge: unknown option \"--replications\"; usage: netsweep-merge OUTPUT "
       "SHARD_DIR... (write a path that starts with - as ./-name)\n"},
      {{"-o", "merged.txt", "shard-0"}, 2, "",
       "netsweep-merge: unknown option \"-o\"; usage: netsweep-merge OUTPUT SHARD_DIR... (write "
       "a path that starts with - as ./-name)\n"},
      // Words the option parser would take for operands are refused all the same.
      {{"merged.txt", "--", "shard-0"}, 2, "",
       "netsweep-merge: unknown option \"--\"; usage: netsweep-merge OUTPUT SHARD_DIR... (write "
       "a path that starts with - as ./-name)\n"},
      {{"merged.txt", "shard-0", "-5"}, 2, "",
       "netsweep-merge: unknown option \"-5\"; usage: netsweep-merge OUTPUT SHARD_DIR... (write "
       "a path that starts with - as ./-name)\n"},
      {{"--replications=1", "joined.sqlite", "rep-42"}, 2, "",
       "netsweep-merge: unknown option \"--replications=1\"; usage: netsweep-merge OUTPUT "
       "SHARD_DIR... (write a path that starts with - as ./-name)\n"},
  };
  // The rows run inside one test, so the trace names the number of arguments and the first one to
  // tell which row failed. The size less 1 leaves out the program name.
  for (const MergeArgumentCase& c : cases) {
    std::vector<const char*> argv{"netsweep-merge"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(testing::Message() << "arguments: " << argv.size() - 1 << ", first "
                                    << (argv.size() > 1 ? argv[1] : "none"));
    std::ostringstream out;
    std::ostringstream errors;
    const Checked<bool> answered =
        takeMergeCommandLine(static_cast<int>(argv.size()), argv.data(), out, errors);
    // The answer is dereferenced only after the check that there was no refusal.
    EXPECT_EQ(endingStatus(answered, answered && *answered), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(errors.str(), c.errors);
  }
}

TEST(CommandLine, MergeHelpNamesTheUsageAndExitStatuses) {
  const std::string help = mergeHelpText();
  for (const char* part : {"netsweep-merge OUTPUT SHARD_DIR...", "--help", "--version",
                           "Exit status:", "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// What a finished child process left behind. The exit code is -1 when it did not end by exiting,
// for instance when a signal killed it.
struct ProgramRun {
  int exitCode;
  std::string console;
  std::string errors;
};

// Runs the built programs as child processes, so that the exit status, both output streams and the
// files left on disk are checked as a user would meet them.
class ProgramArguments : public testing::Test {
 protected:
  void writeConfig(const std::string& content) const { scratch_.write("config.txt", content); }
  std::string read(const std::string& name) const { return scratch_.read(name); }

  // Started in `workingDirectory`, the scratch folder by default; the console and the errors go
  // to files in the scratch folder.
  ProgramRun run(std::vector<const char*> arguments, const char* program = NETSWEEP_PROGRAM,
                 const fs::path& workingDirectory = {}) const {
    // The child opens both files after it has changed directory, so a relative path would be
    // looked up from the start folder instead.
    const fs::path consoleFile = directory() / "console.out";
    const fs::path errorsFile = directory() / "errors.out";
    const fs::path start = workingDirectory.empty() ? directory() : workingDirectory;
    const pid_t child = fork();
    if (child == 0) {
      // The child leaves by _exit and not by exit, which would flush output buffers copied from
      // the test program and run its exit handlers. 126 and 127 lie outside the statuses 0 to 3
      // that the help lists, so a failed start is not mistaken for a program's own result.
      if (chdir(start.c_str()) != 0) _exit(126);
      dup2(open("/dev/null", O_RDONLY), 0);
      dup2(open(consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      // Changes the child's copy of the list alone, since fork gave it its own memory. The name
      // comes first and the null pointer last because execv finds the end of the list by it.
      arguments.insert(arguments.begin(), "netsweep");
      arguments.push_back(nullptr);
      execv(program, const_cast<char* const*>(arguments.data()));
      // Reached only when execv fails, as a successful call does not return.
      _exit(127);
    }
    int status = 0;
    // Waits until the child has ended, so the two files are complete when they are read below.
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("console.out"), read("errors.out")};
  }

  const fs::path& directory() const { return scratch_.path(); }

 private:
  ScratchDirectory scratch_{"netsweep_command_line"};
};

// A configuration the sweep refuses (exit status 2) shows that neither answer reads it.
TEST_F(ProgramArguments, HelpAndVersionAnswerWithoutTheSweep) {
  writeConfig("Nodes 10 100 0\n");
  const ProgramRun help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.console, helpText());
  EXPECT_EQ(help.errors, "");
  const ProgramRun version = run({"-V"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.console, "netsweep " + projectVersion() + "\n");
  EXPECT_EQ(version.errors, "");
  const ProgramRun mergeHelp = run({"--help"}, NETSWEEP_MERGE_PROGRAM);
  EXPECT_EQ(mergeHelp.exitCode, 0);
  EXPECT_EQ(mergeHelp.console, mergeHelpText());
  EXPECT_EQ(mergeHelp.errors, "");
  // The sweep's results file must not appear, which shows that none of the three calls went on to
  // a sweep.
  EXPECT_FALSE(fs::exists(directory() / "test_db.txt"));
}

// A grid of a single case, to keep the program runs short: 3 nodes, density 1, buffer 10, 2 goals
// of size 5. Its row therefore starts with 3;1;10;2;5;, which the directory test looks for.
const char* const tinyGrid =
    "Nodes 3 3 1\nDense 1 1 1\nGoals_num 2 2 1\nBuffer 10 10 10\nGoals_size 5 5 5\nNew_rand 0\n";

// Once the default grid ran instead, with a clock seed, over test_db.txt.
TEST_F(ProgramArguments, OtherArgumentsAreRefusedWithNothingTouched) {
  writeConfig(tinyGrid);
  // Stands in for earlier results. The configuration beside it is one that can run, so only the
  // refusal of the argument keeps this file from being replaced.
  writeFile(directory() / "test_db.txt", "old results\n");
  const ProgramRun refused = run({"myconfig.txt"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.console, "");
  EXPECT_EQ(refused.errors,
            std::string("netsweep: unknown argument \"myconfig.txt\" (the settings come from "
                        "config.txt)") + usageTail);
  EXPECT_EQ(read("test_db.txt"), "old results\n");
}

TEST_F(ProgramArguments, DirectoryOptionRunsThereAsIfStartedThere) {
  writeConfig(tinyGrid);
  const ProgramRun plain = run({});
  const std::string plainResults = read("test_db.txt");
  // Removed so that the second reading can find only what the run with -C wrote. Were the file
  // left there, a run that wrote nothing would still compare equal.
  fs::remove(directory() / "test_db.txt");
  // The starting folder for the runs with -C. It has to stay empty, and it can, because run puts
  // its console and error files in the scratch folder itself.
  const fs::path elsewhere = directory() / "elsewhere";
  fs::create_directory(elsewhere);
  const ProgramRun moved = run({"-C", directory().c_str()}, NETSWEEP_PROGRAM, elsewhere);
  EXPECT_EQ(moved.exitCode, 0) << moved.errors;
  // Measured times differ from run to run, so they are taken out of both sides before the
  // comparison.
  EXPECT_EQ(withoutTimes(moved.console), withoutTimes(plain.console));
  EXPECT_EQ(withoutTimes(read("test_db.txt")), withoutTimes(plainResults));
  // Guards the comparison above: two results files that both lack the row would be equal too.
  EXPECT_NE(plainResults.find("\n3;1;10;2;5;"), std::string::npos) << plainResults;
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // The name is looked up from elsewhere, which is still empty, so the change of directory must
  // fail and the sweep must not fall back to the starting folder.
  const ProgramRun missing = run({"-C", "missing"}, NETSWEEP_PROGRAM, elsewhere);
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.errors,
            "netsweep: cannot change to the directory \"missing\" given by -C (No such file or "
            "directory); nothing was run\n");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
