// The sweep's cases weighed before the sweep, and the progress line drawn from them: its text,
// the estimate of the time left, how often it is drawn, and how it keeps out of the way of other
// text on the terminal.

#include "driver/progress.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sweep/platform.h"
#include "sweep/sweep_levels.h"
#include "tests/support/program_output.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/sweep_fixtures.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(SweepWork, SumsTheWeightsOfEveryCase) {
  const SweepGrid grid = listSweep(roundingConfig());
  SweepWork enumerated;
  for (std::uint64_t index = 0; index < grid.caseCount(); ++index) {
    const SweepPoint point = grid.pointAt(index);
    ++enumerated.cases;
    enumerated.weight += caseWeight(point.nodeCount, point.goalCount);
  }
  const SweepWork total = sweepWork(grid);
  EXPECT_EQ(total.cases, enumerated.cases);
  EXPECT_DOUBLE_EQ(total.weight, enumerated.weight);
}

// Walks the enumerated sweep as the runner does, skipping the passes `skips` names and running a
// case here when it falls to `shard` beyond `keptRows`, and checks the plan after every step
// against what is known at that point: the cases handed out here, and the cases after them as
// if no further pass were skipped. The weight is exact for the whole sweep; for a shard it is
// the shard's share and only checked at the end, when nothing is left to estimate.
void checkPlanAlongTheSweep(ExperimentConfig config, ShardSelection shard, std::uint64_t keptRows,
                            const std::vector<std::pair<std::uint32_t, double>>& skips) {
  config.Shard = shard;
  const SweepGrid grid = listSweep(config);
  std::vector<SweepPoint> points;
  for (std::uint64_t index = 0; index < grid.caseCount(); ++index) {
    points.push_back(grid.pointAt(index));
  }
  const auto skipped = [&skips](const SweepPoint& point) {
    for (const auto& [nodeCount, density] : skips) {
      if (point.nodeCount == nodeCount && point.density == density) return true;
    }
    return false;
  };
  // What is left from `next` on at `position`, with `ownSeen` of this shard's cases reached.
  const auto expectedLeft = [&](std::size_t next, std::uint64_t position, std::uint64_t ownSeen) {
    SweepWork left;
    for (std::size_t i = next; i < points.size(); ++i, ++position) {
      if (position % shard.count != shard.index) continue;
      if (ownSeen++ < keptRows) continue;
      ++left.cases;
      left.weight += caseWeight(points[i].nodeCount, points[i].goalCount);
    }
    return left;
  };

  SweepPlan plan(config, keptRows);
  SweepWork handedOut;
  std::uint64_t position = 0;
  std::uint64_t ownSeen = 0;
  std::size_t next = 0;
  const auto check = [&](const char* step) {
    SCOPED_TRACE(testing::Message() << step << " before case " << next);
    const SweepWork left = expectedLeft(next, position, ownSeen);
    const SweepWork work = plan.work();
    EXPECT_EQ(work.cases, handedOut.cases + left.cases);
    if (shard.count == 1 || left.cases == 0) {
      EXPECT_DOUBLE_EQ(work.weight, handedOut.weight + left.weight);
    }
  };
  check("start");
  while (next < points.size()) {
    if (skipped(points[next])) {
      plan.networkSkipped();
      next += grid.casesPerNetwork();
      check("skipped");
      continue;
    }
    const bool ownCase = position % shard.count == shard.index;
    const bool runsHere = ownCase && ownSeen >= keptRows;
    ownSeen += ownCase;
    if (runsHere) {
      ++handedOut.cases;
      handedOut.weight += caseWeight(points[next].nodeCount, points[next].goalCount);
    }
    plan.caseReached(points[next], runsHere);
    ++position;
    ++next;
    check("reached");
  }
  EXPECT_GT(handedOut.cases, 0u);
}

TEST(SweepPlan, FollowsTheSweepAsNetworksAreSkipped) {
  // The single node's passes, and one of three nodes in the middle of the sweep.
  const ExperimentConfig config = roundingConfig();
  const std::vector<std::pair<std::uint32_t, double>> skips{
      {1, 0.1}, {1, 0.4}, {1, 0.7}, {1, 1.0}, {3, 0.4}};
  struct PlanCase {
    const char* name;
    ShardSelection shard;
    std::uint64_t keptRows;
  };
  const PlanCase cases[] = {
      {"whole sweep", {0, 1}, 0},
      {"resumed after 7 rows", {0, 1}, 7},
      {"second of three shards", {1, 3}, 0},
      {"last of four shards, resumed after 5 of its rows", {3, 4}, 5},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    checkPlanAlongTheSweep(config, c.shard, c.keptRows, skips);
    checkPlanAlongTheSweep(config, c.shard, c.keptRows, {});
  }
}

TEST(SweepPlan, ASweepWithALevelBeyondTheLimitIsNotPlanned) {
  ExperimentConfig config;
  config.Goals_num = {1, 4000000000u, 1};
  EXPECT_FALSE(SweepPlan(config, 0).planned());
  EXPECT_TRUE(SweepPlan(ExperimentConfig{}, 0).planned());
}

TEST(SweepPlan, CasesAreDoneInTheOrderTheyWereHandedOut) {
  SweepPlan plan(roundingConfig(), 0);
  plan.caseReached({3, 0.1, 5, 2, 0.1}, true);
  plan.caseReached({3, 0.1, 5, 2, 0.2}, false);
  plan.caseReached({5, 0.1, 5, 5, 0.1}, true);
  EXPECT_EQ(plan.caseDone(), caseWeight(3, 2));
  EXPECT_EQ(plan.caseDone(), caseWeight(5, 5));
  EXPECT_EQ(plan.caseDone(), 0);  // none left
}

TEST(CaseWeight, GrowsAsTheCubeOfTheNodesPlusTheGoalsTimesTheNodes) {
  EXPECT_EQ(caseWeight(10, 10), 1000.0 + 20000.0);
  EXPECT_EQ(caseWeight(100, 10), 1e6 + 200000.0);
  EXPECT_EQ(caseWeight(320, 640), 320.0 * 320 * 320 + 200.0 * 640 * 320);
  // Large node counts must not wrap around in 32 bits.
  EXPECT_EQ(caseWeight(65535, 1), 65535.0 * 65535 * 65535 + 200.0 * 65535);
}

struct TextCase {
  std::uint64_t done;
  std::uint64_t planned;
  double elapsed;
  double left;
  const char* expected;
};

TEST(ProgressText, CasesElapsedAndLeft) {
  const TextCase cases[] = {
      {0, 243, 0, -1, "0/243 cases, 0:00 elapsed"},
      {12, 243, 3999, 70000, "12/243 cases, 0:03 elapsed, about 1:10 left"},
      {12, 243, 3000, 0.001, "12/243 cases, 0:03 elapsed, about 0:01 left"},  // rounded up
      {243, 243, 61000, 0, "243/243 cases, 1:01 elapsed, about 0:00 left"},
      {100, 30000, 3723000, 7201000, "100/30000 cases, 1:02:03 elapsed, about 2:00:01 left"},
      {1, 2, 360000000, 0, "1/2 cases, 100:00:00 elapsed, about 0:00 left"},
      {1, 2, 1000, infinity, "1/2 cases, 0:01 elapsed"},
      {1, 2, 1000, nan, "1/2 cases, 0:01 elapsed"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(progressText(c.done, c.planned, c.elapsed, c.left), c.expected);
  }
}

// A clock the test moves by hand.
struct FakeClock {
  double now = 1000;
  ProgressMeter::Clock clock() {
    return [this] { return now; };
  }
};

std::string drawn(const std::string& text) { return "\r" + text + "\033[K"; }
const std::string erased = "\r\033[K";

// Two small cases, then two large ones.
const SweepWork fourCases{4, 2 * caseWeight(10, 10) + 2 * caseWeight(20, 10)};

TEST(ProgressMeter, EstimatesTheTimeLeftByWeight) {
  FakeClock time;
  std::ostringstream terminal;
  ProgressMeter meter(terminal, time.clock(), fourCases);
  EXPECT_EQ(terminal.str(), drawn("0/4 cases, 0:00 elapsed"));
  EXPECT_LT(meter.estimatedMillisecondsLeft(), 0);  // nothing to go by yet

  time.now += 1000;
  meter.caseDone(caseWeight(10, 10));
  // The three cases left weigh 117000 against the 21000 done: 5571 ms, not the 3000 a count
  // of cases would give.
  const double expectedLeft = 1000.0 * (fourCases.weight - caseWeight(10, 10)) / caseWeight(10, 10);
  EXPECT_DOUBLE_EQ(meter.estimatedMillisecondsLeft(), expectedLeft);
  EXPECT_EQ(terminal.str(), drawn("0/4 cases, 0:00 elapsed") +
                                drawn("1/4 cases, 0:01 elapsed, about 0:06 left"));

  time.now += 1000;
  meter.caseDone(caseWeight(10, 10));
  EXPECT_DOUBLE_EQ(meter.estimatedMillisecondsLeft(),
                   2000.0 * (2 * caseWeight(20, 10)) / (2 * caseWeight(10, 10)));
  time.now += 4000;
  meter.caseDone(caseWeight(20, 10));
  time.now += 4000;
  meter.caseDone(caseWeight(20, 10));
  EXPECT_EQ(meter.estimatedMillisecondsLeft(), 0);
  EXPECT_EQ(meter.casesDone(), 4u);
}

TEST(ProgressMeter, DrawsAtMostFourTimesASecond) {
  FakeClock time;
  std::ostringstream terminal;
  ProgressMeter meter(terminal, time.clock(), SweepWork{10, 10 * caseWeight(10, 10)});
  terminal.str("");

  time.now += 100;
  meter.caseDone(caseWeight(10, 10));
  time.now += 100;
  meter.caseDone(caseWeight(10, 10));
  EXPECT_EQ(terminal.str(), "");  // 200 ms after the first line
  time.now += 60;
  meter.caseDone(caseWeight(10, 10));
  // The first update 250 ms after the last line shows the cases done since.
  EXPECT_EQ(terminal.str(), drawn("3/10 cases, 0:00 elapsed, about 0:01 left"));
  time.now += 249;
  meter.caseDone(caseWeight(10, 10));
  EXPECT_EQ(terminal.str(), drawn("3/10 cases, 0:00 elapsed, about 0:01 left"));
}

TEST(ProgressMeter, ANewPlanChangesTheTotalAndTheEstimate) {
  FakeClock time;
  std::ostringstream terminal;
  const SweepWork network{2, 2 * caseWeight(20, 10)};
  ProgressMeter meter(terminal, time.clock(), fourCases);
  time.now += 1000;
  meter.caseDone(caseWeight(10, 10));
  time.now += 1000;
  meter.replan({fourCases.cases - network.cases, fourCases.weight - network.weight});
  EXPECT_EQ(meter.planned().cases, 2u);
  EXPECT_DOUBLE_EQ(meter.planned().weight, 2 * caseWeight(10, 10));
  EXPECT_DOUBLE_EQ(meter.estimatedMillisecondsLeft(), 2000.0);  // one equal case in 2 s
  EXPECT_NE(terminal.str().find(drawn("1/2 cases, 0:02 elapsed, about 0:02 left")),
            std::string::npos)
      << terminal.str();
}

TEST(ProgressMeter, FinishEndsTheLineAndThenStaysSilent) {
  FakeClock time;
  std::ostringstream terminal;
  {
    ProgressMeter meter(terminal, time.clock(), SweepWork{1, caseWeight(10, 10)});
    time.now += 100;  // too soon for an update, but the final line is always drawn
    meter.caseDone(caseWeight(10, 10));
    meter.finish();
    const std::string finished = terminal.str();
    EXPECT_EQ(finished, drawn("0/1 cases, 0:00 elapsed") + drawn("1/1 cases, 0:00 elapsed") + "\n");
    time.now += 1000;
    meter.caseDone(caseWeight(10, 10));
    meter.clear();
    meter.redraw();
    meter.finish();
    EXPECT_EQ(terminal.str(), finished);
  }
  EXPECT_EQ(terminal.str().back(), '\n');  // nor does the destructor write
}

TEST(ProgressMeter, StoppedSweepErasesTheLine) {
  FakeClock time;
  std::ostringstream terminal;
  {
    ProgressMeter meter(terminal, time.clock(), fourCases);
    time.now += 1000;
    meter.caseDone(caseWeight(10, 10));
  }
  const std::string text = terminal.str();
  ASSERT_GE(text.size(), erased.size());
  EXPECT_EQ(text.substr(text.size() - erased.size()), erased);
}

TEST(ProgressMeter, AnUpdateThatLeavesTheTextAsItIsWritesNothing) {
  FakeClock time;
  std::ostringstream terminal;
  ProgressMeter meter(terminal, time.clock(), fourCases);
  terminal.str("");
  time.now += 300;  // due for new text, but it reads the same
  meter.replan(fourCases);
  time.now += 300;
  meter.replan(fourCases);
  EXPECT_EQ(terminal.str(), "");
  time.now += 600;  // a second has passed
  meter.replan(fourCases);
  EXPECT_EQ(terminal.str(), drawn("0/4 cases, 0:01 elapsed"));
}

// The meter's lines ("\r", text, erase to the end of the line) and its erasures (the same without
// text) in what a terminal received, and the other text between them.
struct TerminalText {
  std::vector<std::string> lines;  // the meter's texts, erasures left out
  std::string others;              // everything that is not the meter's
  bool othersAfterLine = false;    // other text written straight after a line, without erasing
};

TerminalText splitTerminalText(const std::string& received) {
  TerminalText text;
  static const std::regex meterLine("\r([^\r\n\x1b]*)\x1b\\[K");
  bool lineShown = false;
  std::size_t at = 0;
  for (auto match = std::sregex_iterator(received.begin(), received.end(), meterLine);
       match != std::sregex_iterator(); ++match) {
    const std::string between = received.substr(at, match->position() - at);
    text.othersAfterLine = text.othersAfterLine || (lineShown && !between.empty());
    text.others += between;
    lineShown = match->length(1) > 0;
    if (lineShown) text.lines.push_back((*match)[1]);
    at = match->position() + match->length();
  }
  text.others += received.substr(at);
  return text;
}

// The terminal's screen, which the meter's settle thread writes to as well. Recursive, since
// std::stringbuf::xsputn calls overflow() when it runs out of room.
class LockedScreen final : public std::stringbuf {
 public:
  std::string text() {
    const std::lock_guard lock(mutex_);
    return str();
  }

 protected:
  int_type overflow(int_type character) override {
    const std::lock_guard lock(mutex_);
    return std::stringbuf::overflow(character);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    const std::lock_guard lock(mutex_);
    return std::stringbuf::xsputn(text, count);
  }

 private:
  std::recursive_mutex mutex_;
};

// The meter and another stream writing to one terminal, as the progress line and the console
// share it when standard output is not redirected.
class SharedTerminal : public testing::Test {
 protected:
  LockedScreen screen_;
  std::ostream meterOut_{&screen_};
  std::ostream console_{&screen_};
  FakeClock time_;
};

TEST_F(SharedTerminal, OtherTextErasesTheLineAndItComesBackBelow) {
  ProgressMeter meter(meterOut_, time_.clock(), fourCases);
  {
    ProgressLineKeeper keeper(console_, meter);
    console_ << "\nNum nodes: " << 10 << std::endl;
    time_.now += 1000;
    meter.caseDone(caseWeight(10, 10));  // news: the line comes back with it
    console_ << "Transfer ratio: ";       // a line begun: the meter waits for its end
    time_.now += 1000;
    meter.caseDone(caseWeight(10, 10));
    console_ << 0.5 << std::endl;  // away for a second: back at once
  }
  console_ << "after\n";  // the keeper is gone: nothing of the meter's any more
  EXPECT_EQ(screen_.text(),
            drawn("0/4 cases, 0:00 elapsed") + erased + "\nNum nodes: 10\n" +
                drawn("1/4 cases, 0:01 elapsed, about 0:06 left") + erased +
                "Transfer ratio: 0.5\n" + drawn("2/4 cases, 0:02 elapsed, about 0:05 left") +
                "after\n");
}

// Console lines each flushed on their own, as the cases write them, with the progress text as it
// was: the line goes once at the first of them and comes back once below the last, when
// drawPending() finds the text at rest; a long stream shows it now and then in between.
TEST_F(SharedTerminal, AStreamOfLinesErasesAndRedrawsTheLineOnce) {
  struct StreamCase {
    int lines;
    double millisecondsPerLine;
    std::size_t erasures;  // and as many redraws
  };
  const StreamCase cases[] = {
      {1, 0, 1},
      {200, 0, 1},
      {200, 1, 1},      // 200 ms of lines: the line stays away
      {12, 100, 3},     // back once away for 250 ms or more: at lines 4, 8 and 12
      {3, 250, 2},      // back at line 2, and after line 3
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lines << " lines, " << c.millisecondsPerLine << " ms");
    ProgressMeter meter(meterOut_, time_.clock(), fourCases);
    const std::string before = screen_.text();
    std::string lines;
    {
      ProgressLineKeeper keeper(console_, meter);
      for (int line = 0; line < c.lines; ++line) {
        time_.now += c.millisecondsPerLine;
        console_ << "Num nodes: " << line << std::endl;
        lines += "Num nodes: " + std::to_string(line) + "\n";
      }
      meter.drawPending();
    }
    const std::string written = screen_.text().substr(before.size());
    const TerminalText text = splitTerminalText(written);
    EXPECT_EQ(text.others, lines);
    EXPECT_FALSE(text.othersAfterLine) << written;
    std::size_t erasures = 0;
    for (std::size_t at = written.find(erased); at != std::string::npos;
         at = written.find(erased, at + 1)) {
      ++erasures;
    }
    EXPECT_EQ(erasures, c.erasures) << written;
    EXPECT_EQ(text.lines.size(), c.erasures) << written;
    if (c.millisecondsPerLine == 0) {
      // Only the erasure and the redraw are the meter's, one each.
      EXPECT_EQ(written, erased + lines + drawn("0/4 cases, 0:00 elapsed"));
    }
    meter.finish();
  }
}

// std::cerr flushes std::cout before each of its insertions: a flush with nothing written must
// not draw the line into the middle of an error message.
TEST_F(SharedTerminal, FlushWithoutTextDrawsNothing) {
  ProgressMeter meter(meterOut_, time_.clock(), fourCases);
  std::stringbuf consoleBuffer;
  std::ostream console(&consoleBuffer);
  ProgressLineKeeper consoleKeeper(console, meter);
  ProgressLineKeeper errorsKeeper(console_, meter);
  console << "a line\n" << std::flush;
  meter.drawPending();
  screen_.str("");
  console_ << "netsweep: cannot write";
  console.flush();
  meter.drawPending();  // nor does a pending line come back while a line is begun
  console_ << " to test_db.txt" << std::endl;
  meter.drawPending();
  EXPECT_EQ(screen_.text(), erased + "netsweep: cannot write to test_db.txt\n" +
                                drawn("0/4 cases, 0:00 elapsed"));
}

// The settle thread brings the line back on its own once the other text has rested. How long a
// loaded machine keeps either thread waiting is not known, so only what holds for any timing is
// checked: the other text arrives whole and never behind a shown line, and the line is back
// below it in the end.
TEST_F(SharedTerminal, TheLineComesBackOnItsOwnOnceTheTextRests) {
  constexpr double settle = 20;
  ProgressMeter meter(meterOut_, time_.clock(), fourCases, settle);
  std::string lines;
  {
    ProgressLineKeeper keeper(console_, meter);
    for (int line = 0; line < 100; ++line) {
      console_ << "Num nodes: " << line << std::endl;
      lines += "Num nodes: " + std::to_string(line) + "\n";
    }
    const std::string back = lines.substr(lines.size() - 14) + drawn("0/4 cases, 0:00 elapsed");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!screen_.text().ends_with(back) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string written = screen_.text();
    EXPECT_TRUE(written.ends_with(back)) << written;
    const TerminalText text = splitTerminalText(written);
    EXPECT_EQ(text.others, lines);
    EXPECT_FALSE(text.othersAfterLine) << written;
  }
  meter.finish();
}

// The line that waits for the text to rest is not lost when the sweep ends first, and neither
// finish() nor the destructor waits for the settle thread's delay.
TEST_F(SharedTerminal, EndingWhileTheLineWaitsNeitherHangsNorLosesTheFinalLine) {
  constexpr double settleForAnHour = 3.6e6;
  {
    ProgressMeter meter(meterOut_, time_.clock(), fourCases, settleForAnHour);
    ProgressLineKeeper keeper(console_, meter);
    console_ << "Num nodes: 10" << std::endl;
    time_.now += 1000;
    meter.finish();
    const std::string written = screen_.text();
    EXPECT_TRUE(written.ends_with("Num nodes: 10\n" + drawn("0/4 cases, 0:01 elapsed") + "\n"))
        << written;
  }
  screen_.str("");
  {
    ProgressMeter meter(meterOut_, time_.clock(), fourCases, settleForAnHour);
    ProgressLineKeeper keeper(console_, meter);
    console_ << "netsweep: cannot write" << std::endl;
  }
  // A stopped sweep: the line was away already, so nothing follows the text.
  EXPECT_EQ(screen_.text(), drawn("0/4 cases, 0:00 elapsed") + erased + "netsweep: cannot write\n");
}

// Under the test runner standard error is a file or a pipe: then nothing may be written, and
// standard output and standard error keep their own buffers.
TEST(SweepProgress, ShowsNothingWhenStandardErrorIsNoTerminal) {
  if (standardErrorIsTerminal()) GTEST_SKIP() << "standard error is a terminal here";
  std::stringbuf errors;
  std::stringbuf console;
  std::streambuf* const ownErrors = std::cerr.rdbuf(&errors);
  std::streambuf* const ownConsole = std::cout.rdbuf(&console);
  bool shown = true;
  {
    SweepProgress progress(roundingConfig(), 0);
    shown = progress.shown();
    progress.networkSkipped();
    progress.caseReached({3, 0.1, 5, 2, 0.1}, true);
    progress.caseDone();
    std::cerr << "a warning\n";
    std::cout << "a case\n";
    progress.finish();
  }
  std::cerr.rdbuf(ownErrors);
  std::cout.rdbuf(ownConsole);
  EXPECT_FALSE(shown);
  EXPECT_EQ(errors.str(), "a warning\n");
  EXPECT_EQ(console.str(), "a case\n");
}

// The built program with standard error on a terminal: the meter's line there, standard output
// and the results file exactly as without it.
class ProgramOnATerminal : public testing::Test {
 protected:
  void writeConfig(const std::string& content) const { scratch_.write("config.txt", content); }
  std::string read(const std::string& name) const { return scratch_.read(name); }
  const std::filesystem::path& directory() const { return scratch_.path(); }

  // Runs the program with standard input from /dev/null. Standard error goes to a terminal when
  // `errorsOnTerminal`, else to "errors.out"; standard output to the same terminal when
  // `consoleOnTerminal`, else to "console.out". Returns what the terminal received.
  std::string run(bool errorsOnTerminal, bool consoleOnTerminal, int& exitCode) const {
    // Each run starts afresh, with no earlier results to keep aside.
    std::filesystem::remove(scratch_.path() / "test_db.txt");
    std::filesystem::remove(scratch_.path() / "test_db.sqlite");
    int terminal = -1;
    int terminalSide = -1;
    if (errorsOnTerminal || consoleOnTerminal) {
      termios raw{};
      cfmakeraw(&raw);  // no "\n" to "\r\n", so the bytes arrive as written
      if (openpty(&terminal, &terminalSide, nullptr, &raw, nullptr) != 0) return "no terminal";
    }
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(scratch_.path().c_str()) != 0) _exit(126);
      dup2(open("/dev/null", O_RDONLY), 0);
      dup2(consoleOnTerminal ? terminalSide : open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(errorsOnTerminal ? terminalSide : open("errors.out", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      if (terminal >= 0) close(terminal);
      execl(NETSWEEP_PROGRAM, "netsweep", static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string received;
    if (terminal >= 0) {
      close(terminalSide);
      char buffer[4096];
      for (;;) {  // until the program has closed its side
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got > 0) {
          received.append(buffer, static_cast<std::size_t>(got));
        } else if (!(got < 0 && errno == EINTR)) {
          break;
        }
      }
      close(terminal);
    }
    int status = 0;
    waitpid(child, &status, 0);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return received;
  }

 private:
  ScratchDirectory scratch_{"netsweep_progress"};
};

TEST_F(ProgramOnATerminal, LineOnStandardErrorOnly) {
  writeConfig(smallGrid);
  int exitCode = -1;
  const std::string received = run(true, false, exitCode);
  ASSERT_EQ(exitCode, 0) << received;
  const std::string console = read("console.out");
  const std::string results = read("test_db.txt");

  const TerminalText text = splitTerminalText(received);
  // The final line ends, and only the run's last line follows.
  EXPECT_EQ(withoutElapsed(text.others), "\n" + finishedLine(16, directory())) << received;
  ASSERT_GE(text.lines.size(), 2u) << received;
  // Counted before the sweep, the single node's 16 cases still count; the last line knows better.
  EXPECT_EQ(text.lines.front(), "0/32 cases, 0:00 elapsed");
  EXPECT_TRUE(std::regex_match(text.lines.back(), std::regex("16/16 cases, 0:0[0-9] elapsed")))
      << text.lines.back();
  ASSERT_EQ(received.back(), '\n');

  // Standard output and the results file hold nothing of it, and are those of a run without it.
  EXPECT_EQ(console.find('\r'), std::string::npos);
  EXPECT_EQ(console.find(" cases, "), std::string::npos);
  EXPECT_EQ(results.find('\r'), std::string::npos);
  run(false, false, exitCode);
  ASSERT_EQ(exitCode, 0);
  EXPECT_EQ(withoutElapsed(read("errors.out")), finishedLine(16, directory()));
  EXPECT_EQ(withoutTimes(read("console.out")), withoutTimes(console));
  EXPECT_EQ(withoutTimes(read("test_db.txt")), withoutTimes(results));
}

// Sharing the terminal with standard output, the line is erased before every piece of console
// text, also when the cases run on worker threads and their text comes in blocks.
TEST_F(ProgramOnATerminal, ConsoleOnTheSameTerminalPassesAboveTheLine) {
  for (const char* threads : {"Threads 1\n", "Threads 2\n"}) {
    SCOPED_TRACE(threads);
    writeConfig(std::string(smallGrid) + threads);
    int exitCode = -1;
    run(false, false, exitCode);
    ASSERT_EQ(exitCode, 0);
    const std::string console = read("console.out");

    const std::string received = run(true, true, exitCode);
    ASSERT_EQ(exitCode, 0) << received;
    const TerminalText text = splitTerminalText(received);
    EXPECT_FALSE(text.othersAfterLine) << received;
    ASSERT_FALSE(text.lines.empty());
    EXPECT_TRUE(std::regex_match(text.lines.back(), std::regex("16/16 cases, 0:0[0-9] elapsed")));
    // The console text itself arrives whole and in order, the final line ends, and the run's
    // last line follows.
    EXPECT_EQ(withoutTimes(withoutElapsed(text.others)),
              withoutTimes(console + "\n" + finishedLine(16, directory())));
  }
}

}  // namespace
