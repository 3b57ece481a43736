#pragma once
// The progress line of a long sweep: cases done of all, the time elapsed and an estimate of the
// time left, redrawn in place on one terminal line ("\r", the text, clear to the end of the line).
// It is for the person at the terminal only: it never reaches standard output or the results file.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "sweep/experiment_config.h"
#include "sweep/sweep_levels.h"

// How much a case is expected to cost compared with the others, for the estimate of the time
// left: N^3 + goalWeightFactor G N for N nodes and G goals. The all-pairs way searches grow as N^3,
// the loading and admission of the goals as G N. The factor comes from timing the release build
// over N from 10 to 320 and G from 10 to 640, where this agrees with the measured times within a
// factor of about 2; N^3 alone was off by up to 40 times for many goals on small networks.
inline constexpr double goalWeightFactor = 200;
double caseWeight(std::uint32_t nodeCount, std::uint32_t goalCount);

// A number of cases and the sum of their weights.
struct SweepWork {
  std::uint64_t cases = 0;
  double weight = 0;
};
// Every case of the sweep, networks without links included.
SweepWork sweepWork(const SweepGrid& grid);

// The work of the cases this run optimizes, kept up to date while the walker goes through the
// sweep: the cases of this run's shard, less those whose rows a resumed file keeps.
//
// Which networks have no links is only known when the walker reaches them: until then their cases
// count. A skipped pass takes no positions, so the cases after it may fall to other shards; the
// count is then taken again. For a shard, the weight of its remaining cases is its share of the
// weight of all remaining cases: close, since the shards' cases alternate.
class SweepPlan {
 public:
  SweepPlan(const ExperimentConfig& config, std::uint64_t keptRows);

  // A level with more values than this is not listed: such a sweep is not planned.
  static constexpr std::size_t largestPlannedLevel = std::size_t{1} << 20;
  // False when some level has more than largestPlannedLevel values; nothing else may be asked.
  bool planned() const { return grid_.complete; }

  // The walker handed out the next case; `runsHere` tells whether this run optimizes it.
  void caseReached(const SweepPoint& point, bool runsHere);
  // The walker skipped the next (N, d) pass, whose network has no links.
  void networkSkipped();
  // The earliest case handed out here that was not done yet is done now: its weight.
  double caseDone();

  // The cases handed out here so far and those expected after them.
  SweepWork work() const;

 private:
  // The weight of the cases from `index` in sweep order to the end, skipped or not.
  double weightFrom(std::uint64_t index) const;
  // The weight of one (N, d) pass's cases from the G index `goalIndex` on, for one B and S.
  double goalsWeight(std::size_t nodeIndex, std::size_t goalIndex) const;

  SweepGrid grid_;
  ShardSelection shard_;
  std::uint64_t keptRows_;
  std::uint64_t caseCount_;
  std::vector<double> goalCountsFrom_;  // sum of the goal counts from each G index on
  std::vector<double> weightFromNode_;  // weight of the passes from each N index on
  std::uint64_t next_ = 0;              // sweep index of the next case the walker reaches
  std::uint64_t position_ = 0;          // its position, counting the cases that have a row
  std::uint64_t ownSeen_ = 0;           // cases of this shard reached, kept ones included
  SweepWork handedOut_;
  std::deque<double> notDone_;          // weights of the cases handed out here, in order
};

// "1:10" below an hour, "2:01:10" from there on: a time to come, rounded up to the second. Empty
// for a time that is negative, not finite or too long to say anything.
std::string durationText(double milliseconds);

// "12/243 cases, 0:03 elapsed, about 1:10 left"; the estimate is left out when `leftMilliseconds`
// is negative or not finite. Elapsed time is rounded down to the second, time left up.
std::string progressText(std::uint64_t casesDone, std::uint64_t casesPlanned,
                         double elapsedMilliseconds, double leftMilliseconds);

// Draws the progress line on `terminal`, which must be a terminal: whoever decides that makes the
// meter only for one. The time left is the time taken so far scaled by the weight still to do over
// the weight done, so a sweep whose later cases are larger is not underestimated.
//
// Only a change reaches the terminal: an update that leaves the text as it is writes nothing. Text
// of others that passes above the line (see ProgressLineKeeper) erases it once, when the first of
// it comes; the line comes back below it once that text has rested for `settleMilliseconds`, or at
// once when it has been away for redrawIntervalMilliseconds, so that a stream of console lines,
// each flushed on its own, costs one erasure and one redraw rather than one per line.
//
// SUBTLE: with a positive `settleMilliseconds` a thread of the meter's own draws the line that
// came back, so every operation takes the meter's lock. Other text may go to the terminal only
// between clear() and redraw(), as the keepers send it; the meter draws nothing in between.
class ProgressMeter {
 public:
  using Clock = std::function<double()>;  // milliseconds on a monotonic clock

  // The text changes at most this often: an update sooner is shown by the first one after it.
  static constexpr double redrawIntervalMilliseconds = 250;
  // How long the other text rests before the line comes back, in a sweep's progress.
  static constexpr double settleMillisecondsOfASweep = 50;

  // Draws the first line at once; elapsed time counts from here. With a positive
  // `settleMilliseconds` the settle thread calls `clock` too, so it must be safe to call from
  // another thread. With `settleMilliseconds` 0 no thread is started: a line that other text
  // sent away comes back with the next update, the next redraw() at least
  // redrawIntervalMilliseconds after it went, or drawPending().
  ProgressMeter(std::ostream& terminal, Clock clock, SweepWork planned,
                double settleMilliseconds = 0);
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;
  // Erases a line that is still shown, so that what follows (an error) starts on a clean line.
  ~ProgressMeter();

  void caseDone(double weight);
  // The work of all the cases this run optimizes, those done included, taken again.
  void replan(SweepWork planned);

  // Other text is about to go to the terminal: erases the line and draws nothing until redraw().
  void clear();
  // The other text has ended its line: the line may come back below it.
  void redraw();
  // Draws the line now if other text left it away and no other text is on its way: what the
  // settle thread does once the text has rested.
  void drawPending();
  // Draws the final state and ends the line, so the shell prompt starts on a line of its own.
  // Nothing is written afterwards.
  void finish();

  std::uint64_t casesDone() const;
  SweepWork planned() const;
  // Negative while nothing is done yet.
  double estimatedMillisecondsLeft() const;

 private:
  double millisecondsLeftAt(double now) const;
  void update();
  // Computes the text anew unless that was done less than the interval ago.
  void refreshText();
  // Draws the text unless the terminal shows it already, or showed it last and the settle thread
  // brings it back.
  void drawChanged();
  void draw();
  void drawPendingLocked();
  // The thread's loop: draws a pending line once the other text has rested.
  void settle();

  std::ostream& terminal_;
  Clock clock_;
  SweepWork planned_;
  SweepWork done_;
  double start_;
  double lastRefresh_;
  std::string text_;
  std::string shownText_;  // what the terminal shows while lineShown_
  bool lineShown_ = false;
  bool held_ = false;
  bool pending_ = false;     // away since awaySince_, other text ended: may come back
  double awaySince_ = 0;     // when clear() erased the line
  bool finished_ = false;
  std::chrono::steady_clock::duration settleDelay_;
  std::chrono::steady_clock::time_point textEnded_;  // the last redraw()
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread settler_;  // none without a settle delay
};

// While it lives, text written to `stream` first erases the meter's line, and once that text has
// ended a line and is flushed the meter may draw again below it (ProgressMeter::redraw). Put on
// std::cerr, and on std::cout when standard output goes to the same terminal, it keeps the
// progress line at the bottom. The text itself reaches the stream's own buffer unchanged.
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
  // `config` must be one that checkConfig accepted; `keptRows` as for SweepPlan.
  SweepProgress(const ExperimentConfig& config, std::uint64_t keptRows);
  SweepProgress(const SweepProgress&) = delete;
  SweepProgress& operator=(const SweepProgress&) = delete;
  ~SweepProgress();

  bool shown() const { return meter_ != nullptr; }
  // As the walker reaches every case and every pass without links, before anything is written
  // for them.
  void caseReached(const SweepPoint& point, bool runsHere);
  void networkSkipped();
  // As the row of a case run here is written; rows come in the order the cases were reached.
  void caseDone();
  // After the last row.
  void finish();

 private:
  std::unique_ptr<SweepPlan> plan_;
  std::unique_ptr<std::ostream> terminal_;  // standard error's own buffer, past the keepers
  std::unique_ptr<ProgressMeter> meter_;
  std::unique_ptr<ProgressLineKeeper> errorsKeeper_;
  std::unique_ptr<ProgressLineKeeper> consoleKeeper_;
};
