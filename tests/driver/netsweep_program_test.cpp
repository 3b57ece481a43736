// Runs the built program in a temporary working directory and checks its console text, its
// results file and its exit status.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <locale>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/driver/program_output.h"
#include "tests/driver/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

const char* const header =
    "Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;Overall_num_ways;Time";
const char* const affinityMessage =
    "Перед запуском вычислений в диспетчере задач задайте сходство программы и вычислительного "
    "ядра";
const char* const refusedTail =
    "netsweep: configuration refused; nothing was run and test_db.txt was not touched\n";

// Two (N, d) passes with a single node, then 16 cases on six nodes.
const char* const smallGrid =
    "# small fixed-seed grid\n"
    "Nodes 1 6 5\nDense 0.5 1 0.5\nGoals_num 2 4 2\nBuffer 10 100 10\nGoals_size 5 10 5\n"
    "New_rand 0\n";

struct ProgramRun {
  int exitCode;  // -signal when a signal ended it
  std::string console;
  std::string errors;
};

struct RunOptions {
  bool consoleToNull = false;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  rlim_t addressSpaceLimit = RLIM_INFINITY;
};

std::vector<std::string> splitFields(const std::string& row) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = row.find(';', start)) != std::string::npos; start = end + 1) {
    fields.push_back(row.substr(start, end - start));
  }
  fields.push_back(row.substr(start));
  return fields;
}

// A double as the default stream format writes it: reading it back and writing it again gives
// the same text.
bool isDefaultFormatDouble(const std::string& field) {
  static const std::regex shape(R"(-?(inf|nan|[0-9]+(\.[0-9]+)?(e[+-][0-9]{2,3})?))");
  if (!std::regex_match(field, shape)) return false;
  std::istringstream in(field);
  in.imbue(std::locale::classic());
  double value;
  if (!(in >> value)) return field == "inf" || field == "nan" || field == "-inf";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str() == field;
}

bool isUnsigned(const std::string& field) {
  return std::regex_match(field, std::regex("[0-9]+"));
}

class ProgramTest : public testing::Test {
 protected:
  // `name` inside the test's directory.
  void writeFile(const std::string& name, const std::string& content) const {
    scratch_.write(name, content);
  }
  std::string readFile(const std::string& name) const { return scratch_.read(name); }
  const fs::path& directory() const { return scratch_.path(); }

  // Standard input is /dev/null, so the program must not wait for a key.
  ProgramRun run(const RunOptions& options = {}) const {
    const fs::path consoleFile = directory() / "console.out";
    const fs::path errorsFile = directory() / "errors.out";
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(directory().c_str()) != 0) _exit(126);
      const int input = open("/dev/null", O_RDONLY);
      const int console =
          options.consoleToNull ? open("/dev/null", O_WRONLY)
                                : open(consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errors = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(input, 0);
      dup2(console, 1);
      dup2(errors, 2);
      if (options.fileSizeLimit != RLIM_INFINITY) {
        const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);  // as ulimit -f sets it, SIGXFSZ included
      }
      if (options.addressSpaceLimit != RLIM_INFINITY) {
        const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
        setrlimit(RLIMIT_AS, &limit);
      }
      execl(NETSWEEP_PROGRAM, "netsweep", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ProgramRun result{WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), "", ""};
    if (!options.consoleToNull) result.console = readFile("console.out");
    result.errors = readFile("errors.out");
    return result;
  }

 private:
  ScratchDirectory scratch_{"netsweep_program_test"};
};

struct CaseBlock {
  std::string caseLine;
  std::string ratioLine;
  std::string timeLine;
};

// The console after the settings and the message: blocks that each begin with an empty line,
// either a skipped network or a case with its diagnostics and result lines.
void parseConsoleBlocks(const std::vector<std::string>& lines, std::vector<std::string>& skips,
                        std::vector<CaseBlock>& cases) {
  std::size_t line = 8;
  while (line < lines.size()) {
    ASSERT_EQ(lines[line], "") << "line " << line;
    std::size_t blockEnd = line + 1;
    while (blockEnd < lines.size() && !lines[blockEnd].empty()) ++blockEnd;
    ASSERT_GE(blockEnd - line, 2u) << "line " << line;
    if (blockEnd - line == 2) {
      skips.push_back(lines[line + 1]);
    } else {
      ASSERT_GE(blockEnd - line, 4u) << "line " << line;
      cases.push_back({lines[line + 1], lines[blockEnd - 2], lines[blockEnd - 1]});
    }
    line = blockEnd;
  }
}

TEST_F(ProgramTest, SmallGridConsoleAndResultsAgreeAndRepeat) {
  writeFile("config.txt", smallGrid);
  const ProgramRun first = run();
  const std::string firstResults = readFile("test_db.txt");
  ASSERT_EQ(first.exitCode, 0) << first.errors;
  EXPECT_EQ(first.errors, "");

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
  EXPECT_EQ(lines[7].substr(0, 4), "\xD0\x9F\xD0\xB5");  // UTF-8 of its first two letters

  std::vector<std::string> skips;
  std::vector<CaseBlock> cases;
  parseConsoleBlocks(lines, skips, cases);
  EXPECT_EQ(skips, (std::vector<std::string>{
                       "Num nodes: 1 Dense: 0.5 skipped: a network of fewer than 2 nodes has no "
                       "links, so no goal can be drawn",
                       "Num nodes: 1 Dense: 1 skipped: a network of fewer than 2 nodes has no "
                       "links, so no goal can be drawn",
                   }));

  ASSERT_FALSE(firstResults.empty());
  EXPECT_EQ(firstResults.back(), '\n');
  const std::vector<std::string> rows = splitLines(firstResults);
  ASSERT_EQ(rows.front(), header);
  ASSERT_EQ(rows.size() - 1, cases.size());

  // Sweep order: N, d, G, B, S from the outermost loop in.
  std::vector<std::string> expectedPoints;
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
    EXPECT_EQ(cases[c].caseLine, "Num nodes: " + f[0] + " Dense: " + f[1] + " Buffer: " + f[2] +
                                     " Num goals: " + f[3] + " Goals size: " + f[4]);
    EXPECT_EQ(cases[c].ratioLine, "Transfer ratio: " + f[6] + " " + f[7]);
    EXPECT_EQ(cases[c].timeLine, "Overall optimization time: " + f[8]);
    for (std::size_t i : {0, 2, 3, 7}) EXPECT_TRUE(isUnsigned(f[i])) << "field " << i;
    for (std::size_t i : {1, 4, 5, 6, 8}) EXPECT_TRUE(isDefaultFormatDouble(f[i])) << "field " << i;
  }

  const ProgramRun second = run();
  ASSERT_EQ(second.exitCode, 0);
  EXPECT_EQ(withoutTimes(readFile("test_db.txt")), withoutTimes(firstResults));
  EXPECT_EQ(withoutTimes(second.console), withoutTimes(first.console));
}

TEST_F(ProgramTest, ValueThatDoesNotParseIsWarnedAboutAndKeptAsRead) {
  writeFile("config.txt", "Nodes 2 a 3\nNew_rand 0\n");
  const ProgramRun result = run();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors,
            "config.txt: reading stopped at \"a\", which is no valid value for Nodes.end (a whole "
            "number from 0 to 4294967295); Nodes is now (beg: 2, end: 0, step: 10) and the rest "
            "of the file is ignored\n");
  EXPECT_NE(result.console.find("\nNodes: (beg: 2, end: 0, step: 10)\n"), std::string::npos);
  EXPECT_EQ(readFile("test_db.txt"), std::string(header) + "\n");  // the node loop makes no pass
}

struct RefusalCase {
  const char* name;
  const char* config;
  const char* expectedErrors;  // without the closing line
};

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
};

class RefusalTest : public ProgramTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, NamesTheKeyAndLeavesTheResultsUntouched) {
  writeFile("config.txt", GetParam().config);
  writeFile("test_db.txt", "old results\n");
  const ProgramRun result = run();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.errors, std::string(GetParam().expectedErrors) + refusedTail);
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(readFile("test_db.txt"), "old results\n");
}

INSTANTIATE_TEST_SUITE_P(Configurations, RefusalTest, testing::ValuesIn(refusalCases),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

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
  writeFile("config.txt",
            "Topology nets/ring.txt\nNodes 50 60 10\nGoals_num 2 2 1\nBuffer 10 100 10\n"
            "Goals_size 5 10 5\nNew_rand 0\n");
  const ProgramRun first = run();
  ASSERT_EQ(first.exitCode, 0) << first.errors;
  EXPECT_EQ(first.errors,
            "nets/ring.txt: 1 node has no link (Lone): it is kept as a node of the network, but "
            "no random goal starts or ends there\n"
            "nets/ring.txt: 2 of 8 directed links have no capacity in the file: theirs are drawn "
            "in Capacity's range\n");
  const std::vector<std::string> lines = splitLines(first.console);
  ASSERT_GE(lines.size(), 9u) << first.console;
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 4),
            (std::vector<std::string>{"Nodes: (beg: 5, end: 5, step: 1)",
                                      "Dense: (beg: 0.4, end: 0.4, step: 1)"}));
  EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(Topology: nets/ring\.txt \(5 nodes, 8 )"
                                                    R"(directed links, 6 with capacities from )"
                                                    R"(the file; sha256 [0-9a-f]{64}\))")))
      << lines[7];
  EXPECT_EQ(lines[8], affinityMessage);
  const std::string results = readFile("test_db.txt");
  EXPECT_EQ(casePoints(results),
            (std::vector<std::string>{"Nodes;Dense;Buffer;Goals;Goals_size", "5;0.4;10;2;5",
                                      "5;0.4;10;2;10", "5;0.4;100;2;5", "5;0.4;100;2;10"}));
  EXPECT_NE(first.console.find("\nNum nodes: 5 Dense: 0.4 Buffer: 100 Num goals: 2 Goals size: 10\n"),
            std::string::npos);

  const ProgramRun second = run();
  ASSERT_EQ(second.exitCode, 0);
  EXPECT_EQ(withoutTimes(readFile("test_db.txt")), withoutTimes(results));
  EXPECT_EQ(withoutTimes(second.console), withoutTimes(first.console));
}

TEST_F(ProgramTest, TopologyDemandsAreTheGoalsAndGoalsNumMakesOnePass) {
  writeFile("ring.txt", ringNetwork);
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
  writeFile("lonely.txt", "NODES ( A B C )\n");
  writeFile("config.txt", "Topology lonely.txt\nNew_rand 0\n");
  const ProgramRun result = run();
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.errors,
            "lonely.txt: 3 nodes have no link (A, B, C): they are kept as nodes of the network, "
            "but no random goal starts or ends there\n");
  const std::vector<std::string> lines = splitLines(result.console);
  ASSERT_EQ(lines.size(), 11u) << result.console;
  EXPECT_EQ(lines[10], "Num nodes: 3 Dense: 0 skipped: the Topology file's network has no links, "
                       "so no goal can be drawn");
  EXPECT_EQ(readFile("test_db.txt"), std::string(header) + "\n");
}

TEST_F(ProgramTest, DemandsWithoutTopologyIsSaidAndChangesNoRow) {
  const std::string grid = "Nodes 6 6 1\nDense 0.5 0.5 1\nGoals_num 2 4 2\nBuffer 10 10 10\n"
                           "Goals_size 5 5 5\nNew_rand 0\n";
  writeFile("config.txt", grid);
  const ProgramRun plain = run();
  ASSERT_EQ(plain.exitCode, 0) << plain.errors;
  const std::string plainResults = readFile("test_db.txt");
  writeFile("config.txt", grid + "Demands 1\nTopology none\n");
  const ProgramRun withDemands = run();
  ASSERT_EQ(withDemands.exitCode, 0) << withDemands.errors;
  EXPECT_EQ(withDemands.errors,
            "config.txt: Demands 1 takes the goals from the Topology file's demands, but no file "
            "is named: the goals are drawn as without it\n");
  EXPECT_EQ(withoutTimes(readFile("test_db.txt")), withoutTimes(plainResults));
  EXPECT_EQ(withoutTimes(withDemands.console), withoutTimes(plain.console));
}

struct TopologyRefusalCase {
  const char* name;
  const char* fileName;
  const char* fileContent;  // null: no file
  const char* config;
  const char* expectedErrors;
};

const TopologyRefusalCase topologyRefusalCases[] = {
    {"MalformedNativeFile", "net.txt", "NODES ( A B )\nLINKS (\n  L1 ( A X ) 1 0 0 0 ( )\n)\n",
     "Topology net.txt\n", "net.txt:3: link L1 names the node X, which is not in NODES\n"},
    {"MalformedGraphml", "net.graphml",
     "<graphml>\n<graph edgedefault=\"undirected\">\n<node id=\"1\">\n</graph>\n</graphml>\n",
     "Topology net.graphml\n", "net.graphml:4: </graph> closes <node> of line 3\n"},
    {"MissingFile", "other.txt", "NODES ( A )", "Topology nets/missing.txt\n",
     "nets/missing.txt: cannot be opened (No such file or directory)\n"},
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
                           return std::string(info.param.name);
                         });

TEST_F(ProgramTest, NodeCountBeyondPhysicalMemoryIsRefused) {
  // 65535 nodes stay below 2^32 node pairs but need about 464 GiB.
  writeFile("config.txt", "Nodes 65535 65535 1");
  const ProgramRun result = run();
  EXPECT_EQ(result.exitCode, 2);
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
  fs::create_directory(directory() / "test_db.txt");
  const ProgramRun result = run();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "netsweep: cannot create test_db.txt (Is a directory); the sweep was not started\n");
  EXPECT_EQ(result.console.find("Num nodes"), std::string::npos);
}

TEST_F(ProgramTest, ResultsFileOnAFullDevice) {
  writeFile("config.txt", smallGrid);
  fs::create_symlink("/dev/full", directory() / "test_db.txt");
  const ProgramRun result = run();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors,
            "netsweep: cannot create test_db.txt (No space left on device); the sweep was not "
            "started\n");
}

TEST_F(ProgramTest, WriteFailureMidSweepKeepsOnlyWholeRows) {
  writeFile("config.txt", smallGrid);
  // Room for the header and a few rows; the row that crosses the limit is written in part.
  const ProgramRun result = run({.consoleToNull = true, .fileSizeLimit = 250});
  EXPECT_EQ(result.exitCode, 1);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      result.errors, match,
      std::regex("netsweep: cannot write to test_db.txt \\(File too large\\); the sweep stopped, "
                 "the file keeps its header and the ([0-9]+) complete rows before\n")))
      << result.errors;

  const std::string results = readFile("test_db.txt");
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back(), '\n');
  const std::vector<std::string> rows = splitLines(results);
  EXPECT_EQ(rows.front(), header);
  EXPECT_EQ(rows.size() - 1, std::stoul(match[1]));
  EXPECT_GE(rows.size(), 2u);
  EXPECT_LT(rows.size() - 1, 16u);
  for (std::size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(splitFields(rows[r]).size(), 9u);
}

TEST_F(ProgramTest, AllocationFailureEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit an address space limit";
#endif
  // 1000 nodes fit physical memory, so the configuration passes its checks, but their matrices
  // (about 116 MB) do not fit the 60 MB of address space the program gets here.
  writeFile("config.txt", "Nodes 1000 1000 1\nDense 0.01 0.01 1\nGoals_num 1 1 1\n"
                          "Buffer 10 10 10\nGoals_size 1 1 1\nNew_rand 0\n");
  const ProgramRun result = run({.addressSpaceLimit = 60u * 1024 * 1024});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.errors,
            "netsweep: out of memory: an allocation failed (std::bad_alloc); the rows already in "
            "test_db.txt are complete\n");
  EXPECT_EQ(readFile("test_db.txt"), std::string(header) + "\n");
}

// On a terminal the program waits for a single key, without Enter, before it creates the results
// file, and gives the terminal its settings back, also when Ctrl-C ends the wait.
class TerminalTest : public ProgramTest {
 protected:
  struct Session {
    pid_t child;
    int terminal;  // master side; its settings are those the program sees
  };

  Session start() const {
    Session session{};
    session.child = forkpty(&session.terminal, nullptr, nullptr, nullptr);
    if (session.child == 0) {
      if (chdir(directory().c_str()) != 0) _exit(126);
      execl(NETSWEEP_PROGRAM, "netsweep", static_cast<char*>(nullptr));
      _exit(127);
    }
    return session;
  }

  // Reads what the program writes until `expected` appears, at most a few seconds.
  static std::string readUntil(int terminal, const std::string& expected) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(expected) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd ready{terminal, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    return seen;
  }

  static bool lineEditingOn(int terminal) {
    termios settings;
    if (tcgetattr(terminal, &settings) != 0) return false;
    return (settings.c_lflag & ICANON) != 0 && (settings.c_lflag & ECHO) != 0;
  }

  // The settings live in the terminal, not the process: they are read after the program has
  // ended, while the master side is still open.
  static int waitForExit(const Session& session, bool& lineEditingAfterwards) {
    int status = 0;
    waitpid(session.child, &status, 0);
    lineEditingAfterwards = lineEditingOn(session.terminal);
    close(session.terminal);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
};

TEST_F(TerminalTest, OneKeyStartsTheSweep) {
  writeFile("config.txt", "Nodes 2 2 1\nDense 1 1 1\nGoals_num 1 1 1\nBuffer 10 10 10\n"
                          "Goals_size 1 1 1\nNew_rand 0\n");
  const Session session = start();
  ASSERT_GT(session.child, 0);
  const std::string prompt = readUntil(session.terminal, "Press any key to continue . . .");
  ASSERT_NE(prompt.find("Press any key"), std::string::npos) << prompt;
  EXPECT_FALSE(lineEditingOn(session.terminal));
  EXPECT_FALSE(fs::exists(directory() / "test_db.txt"));

  ASSERT_EQ(write(session.terminal, "k", 1), 1);
  const std::string rest = readUntil(session.terminal, "Overall optimization time: ");
  EXPECT_NE(rest.find("Num nodes: 2 Dense: 1"), std::string::npos) << rest;
  bool lineEditingAfterwards = false;
  EXPECT_EQ(waitForExit(session, lineEditingAfterwards), 0);
  EXPECT_TRUE(lineEditingAfterwards);
  EXPECT_EQ(splitLines(readFile("test_db.txt")).size(), 2u);
}

TEST_F(TerminalTest, InterruptedWaitRestoresTheTerminal) {
  writeFile("config.txt", smallGrid);
  const Session session = start();
  ASSERT_GT(session.child, 0);
  readUntil(session.terminal, "Press any key to continue . . .");
  ASSERT_EQ(write(session.terminal, "\x03", 1), 1);  // Ctrl-C
  bool lineEditingAfterwards = false;
  EXPECT_EQ(waitForExit(session, lineEditingAfterwards), -SIGINT);
  EXPECT_TRUE(lineEditingAfterwards);
  EXPECT_FALSE(fs::exists(directory() / "test_db.txt"));
}

}  // namespace
