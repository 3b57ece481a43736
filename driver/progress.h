#pragma once
// The progress line of a long sweep: cases done of all, the time elapsed and an estimate of the
// time left, redrawn in place on one terminal line ("\r", the text, clear to the end of the line).
// It is for the person at the terminal only: it never reaches standard output or the results file.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "driver/experiment_config.h"
#include "driver/sweep_points.h"

// How much a case is expected to cost compared with the others, for the estimate of the time
// left: N^3 + 200 G N for N nodes and G goals. The all-pairs way searches grow as N^3, the
// loading and admission of the goals as G N. The factor 200 comes from timing the release build
// over N from 10 to 320 and G from 10 to 640, where this agrees with the measured times within a
// factor of about 2; N^3 alone was off by up to 40 times for many goals on small networks.
double caseWeight(std::uint32_t nodeCount, std::uint32_t goalCount);

// A number of cases and the sum of their weights.
struct SweepWork {
  std::uint64_t cases = 0;
  double weight = 0;
};
// Every case of the sweep, networks without links included.
SweepWork sweepWork(const SweepLevels& levels);
// The cases of one (N, d) pass, which leave the sweep when its network has no links.
SweepWork networkWork(const SweepLevels& levels, std::uint32_t nodeCount);

// "12/243 cases, 0:03 elapsed, about 1:10 left"; the estimate is left out when `leftMilliseconds`
// is negative or not finite. Elapsed time is rounded down to the second, time left up.
std::string progressText(std::uint64_t casesDone, std::uint64_t casesPlanned,
                         double elapsedMilliseconds, double leftMilliseconds);

// Draws the progress line on `terminal`, which must be a terminal: whoever decides that makes the
// meter only for one. The time left is the time taken so far scaled by the weight still to do over
// the weight done, so a sweep whose later cases are larger is not underestimated.
class ProgressMeter {
 public:
  using Clock = std::function<double()>;  // milliseconds on a monotonic clock

  // The text changes at most this often: an update sooner is shown by the first one after it.
  static constexpr double redrawIntervalMilliseconds = 250;

  // Draws the first line at once; elapsed time counts from here.
  ProgressMeter(std::ostream& terminal, Clock clock, SweepWork planned);
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;
  // Erases a line that is still shown, so that what follows (an error) starts on a clean line.
  ~ProgressMeter();

  void caseDone(std::uint32_t nodeCount, std::uint32_t goalCount);
  // Cases that will not run after all, such as those of a network without links.
  void workDropped(SweepWork work);

  // Other text is about to go to the terminal: erases the line and draws nothing until redraw().
  void clear();
  // The other text has ended its line: draws the line below it again.
  void redraw();
  // Draws the final state and ends the line, so the shell prompt starts on a line of its own.
  // Nothing is written afterwards.
  void finish();

  std::uint64_t casesDone() const { return done_.cases; }
  const SweepWork& planned() const { return planned_; }
  // Negative while nothing is done yet.
  double estimatedMillisecondsLeft() const;

 private:
  double millisecondsLeftAt(double now) const;
  void update();
  // Computes the text anew unless that was done less than the interval ago.
  bool refreshText();
  void draw();

  std::ostream& terminal_;
  Clock clock_;
  SweepWork planned_;
  SweepWork done_;
  double start_;
  double lastRefresh_;
  std::string text_;
  bool lineShown_ = false;
  bool held_ = false;
  bool finished_ = false;
};

// While it lives, text written to `stream` first erases the meter's line, and once that text has
// ended a line and is flushed the meter draws again below it. Put on std::cerr, and on std::cout
// when standard output goes to the same terminal, it keeps the progress line at the bottom.
// The text itself reaches the stream's own buffer unchanged.
class ProgressLineKeeper final : public std::streambuf {
 public:
  ProgressLineKeeper(std::ostream& stream, ProgressMeter& meter);
  ProgressLineKeeper(const ProgressLineKeeper&) = delete;
  ProgressLineKeeper& operator=(const ProgressLineKeeper&) = delete;
  // Gives the stream its own buffer back.
  ~ProgressLineKeeper() override;

 protected:
  int_type overflow(int_type character) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  std::ostream& stream_;
  std::streambuf* target_;
  ProgressMeter& meter_;
  bool wrote_ = false;      // since the last flush
  bool lineEnded_ = true;
};

// The progress of one run's sweep on standard error. Shows nothing, and computes nothing, unless
// standard error is a terminal.
class SweepProgress {
 public:
  // `config` must be one that checkConfig accepted.
  explicit SweepProgress(const ExperimentConfig& config);
  SweepProgress(const SweepProgress&) = delete;
  SweepProgress& operator=(const SweepProgress&) = delete;
  ~SweepProgress();

  bool shown() const { return meter_ != nullptr; }
  void caseDone(const SweepPoint& point);
  void networkSkipped(std::uint32_t nodeCount);
  // After the last case.
  void finish();

 private:
  SweepLevels levels_;
  std::unique_ptr<std::ostream> terminal_;  // standard error's own buffer, past the keepers
  std::unique_ptr<ProgressMeter> meter_;
  std::unique_ptr<ProgressLineKeeper> errorsKeeper_;
  std::unique_ptr<ProgressLineKeeper> consoleKeeper_;
};
