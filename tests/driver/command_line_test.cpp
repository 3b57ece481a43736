// --help and --version, from the functions and from the built program; every other argument is
// ignored.

#include "driver/command_line.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/experiment_config.h"
#include "tests/driver/program_output.h"
#include "tests/driver/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// The words of `text` separated by single blanks, so that wrapped lines compare as one.
std::string words(const std::string& text) {
  std::istringstream in(text);
  std::string joined;
  for (std::string word; in >> word;) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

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
  ASSERT_FALSE(version.empty()) << "no project(netsweep VERSION ...) in CMakeLists.txt";
  EXPECT_EQ(programVersion(), version);
}

TEST(CommandLine, HelpNamesEveryKeyWithItsDefaultAndHelpLine) {
  const std::string help = helpText();
  for (const ConfigKey& key : configKeys()) {
    SCOPED_TRACE(std::string(key.name));
    std::string usage = "\n  " + std::string(key.name);
    for (std::string_view field : key.fields) usage += " " + std::string(field);
    const std::size_t line = help.find(usage + " ");
    ASSERT_NE(line, std::string::npos);
    const std::size_t lineEnd = help.find('\n', line + 1);
    EXPECT_NE(help.substr(line, lineEnd - line).find("default: " + defaultKeyValues(key)),
              std::string::npos);
    EXPECT_NE(words(help).find(words(std::string(key.help))), std::string::npos);
  }
  for (const char* part : {"test_db.txt", "standard output", "standard error", "Exit status:",
                           "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

struct ArgumentCase {
  std::vector<const char*> arguments;  // after the program name
  const char* answer;                  // "help", "version" or "" for none
};

TEST(CommandLine, AnswersTheFirstOfHelpAndVersionAndIgnoresTheRest) {
  const ArgumentCase cases[] = {
      {{}, ""},
      {{"config.txt", "-v", "--verbose", "help"}, ""},
      {{"--version"}, "version"},
      {{"x", "--help"}, "help"},
      {{"--version", "--help"}, "version"},
      {{"--help", "--version"}, "help"},
  };
  for (const ArgumentCase& c : cases) {
    std::vector<const char*> argv{"netsweep"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::ostringstream out;
    const bool answered = answerCommandLine(static_cast<int>(argv.size()), argv.data(), out);
    SCOPED_TRACE(testing::Message() << "arguments: " << argv.size() - 1 << ", " << c.answer);
    EXPECT_EQ(answered, std::string(c.answer) != "");
    const std::string expected = std::string(c.answer) == "help"      ? helpText()
                                 : std::string(c.answer) == "version" ? "netsweep " + projectVersion() + "\n"
                                                                       : "";
    EXPECT_EQ(out.str(), expected);
  }
}

struct ProgramRun {
  int exitCode;
  std::string console;
  std::string errors;
};

class ProgramArguments : public testing::Test {
 protected:
  void writeConfig(const std::string& content) const { scratch_.write("config.txt", content); }
  std::string read(const std::string& name) const { return scratch_.read(name); }

  ProgramRun run(std::vector<const char*> arguments) const {
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(directory().c_str()) != 0) _exit(126);
      dup2(open("/dev/null", O_RDONLY), 0);
      dup2(open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(open("errors.out", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      arguments.insert(arguments.begin(), "netsweep");
      arguments.push_back(nullptr);
      execv(NETSWEEP_PROGRAM, const_cast<char* const*>(arguments.data()));
      _exit(127);
    }
    int status = 0;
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
  const ProgramRun version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.console, "netsweep " + projectVersion() + "\n");
  EXPECT_EQ(version.errors, "");
  EXPECT_FALSE(fs::exists(directory() / "test_db.txt"));
}

TEST_F(ProgramArguments, OtherArgumentsAreIgnored) {
  writeConfig("Nodes 3 3 1\nDense 1 1 1\nGoals_num 2 2 1\nBuffer 10 10 10\nGoals_size 5 5 5\n"
              "New_rand 0\n");
  const ProgramRun plain = run({});
  const std::string plainResults = read("test_db.txt");
  const ProgramRun withArguments = run({"-h", "config.txt", "--threads=4"});
  EXPECT_EQ(withArguments.exitCode, 0) << withArguments.errors;
  EXPECT_EQ(withArguments.errors, "");
  // The times aside, the same run.
  EXPECT_EQ(withoutTimes(withArguments.console), withoutTimes(plain.console));
  EXPECT_EQ(withoutTimes(read("test_db.txt")), withoutTimes(plainResults));
  EXPECT_NE(plainResults.find("\n3;1;10;2;5;"), std::string::npos) << plainResults;
}

}  // namespace
