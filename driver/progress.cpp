/*
 * Estimates how much of a sweep is left and keeps a one-line progress display on the terminal that
 * gives way to other text. SweepProgress reports each step of the sweep to the plan, which weighs
 * cases by their node and goal counts, and passes the resulting totals to the meter. Keepers stand
 * in for the stream buffers of std::cerr and, on a shared terminal, std::cout: text passing
 * through clears the line, and a flush after a whole line asks for it back. The meter's state is
 * under one mutex, because a settling thread also draws.
 */
#include "driver/progress.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>
#include <system_error>

#include "sweep/platform.h"

namespace {

// Moves to the start of the line and erases it from there to its end.
const char* const eraseLine = "\r\033[K";

// "m:ss" below an hour, "h:mm:ss" from there on.
void writeDuration(std::ostream& out, std::uint64_t seconds) {
  // 65 seconds give "1:05" and 3725 give "1:02:05". A stream's width lasts for one number only, so
  // it is set again before each padded one.
  const std::uint64_t hours = seconds / 3600;
  const std::uint64_t minutes = seconds / 60 % 60;
  const std::uint64_t rest = seconds % 60;
  const char fill = out.fill('0');
  if (hours > 0) {
    out << hours << ':';
    out.width(2);
  }
  out << minutes << ':';
  out.width(2);
  out << rest;
  out.fill(fill);
}

}  // namespace

// The node count becomes a double before it is cubed: 2000 nodes already give 8,000,000,000, past
// 32 bits.
double caseWeight(std::uint32_t nodeCount, std::uint32_t goalCount) {
  const double nodes = nodeCount;
  return nodes * nodes * nodes + goalWeightFactor * goalCount * nodes;
}

SweepWork sweepWork(const SweepGrid& grid) {
  // The weight depends on the node and goal counts alone, so each pair is weighed once and
  // multiplied by the number of cases that share it.
  const double passesPerNodeCount = static_cast<double>(grid.densities.size()) *
                                    static_cast<double>(grid.bufferSizes.size()) *
                                    static_cast<double>(grid.goalSizes.size());
  SweepWork work{grid.caseCount(), 0};
  for (std::uint32_t nodeCount : grid.nodeCounts) {
    for (std::uint32_t goalCount : grid.goalCounts) {
      work.weight += caseWeight(nodeCount, goalCount) * passesPerNodeCount;
    }
  }
  return work;
}

// A shard count of 0 stands for the whole sweep, as shard 0 of 1.
SweepPlan::SweepPlan(const ExperimentConfig& config, std::uint64_t keptRows)
    : grid_(listSweep(config, largestPlannedLevel)),
      shard_(config.Shard.count == 0 ? ShardSelection{0, 1} : config.Shard),
      keptRows_(keptRows),
      caseCount_(grid_.caseCount()) {
  // Sums from each index to the end: goal counts 10, 20, 30 give 60, 50, 30, 0. The extra zero
  // lets callers ask for the sum after the last index.
  goalCountsFrom_.assign(grid_.goalCounts.size() + 1, 0);
  for (std::size_t g = grid_.goalCounts.size(); g-- > 0;) {
    goalCountsFrom_[g] = goalCountsFrom_[g + 1] + grid_.goalCounts[g];
  }
  // The same kind of sums over node counts. goalsWeight reads goalCountsFrom_, so that has to be
  // filled first.
  weightFromNode_.assign(grid_.nodeCounts.size() + 1, 0);
  const double passesPerNode = static_cast<double>(grid_.densities.size()) *
                               static_cast<double>(grid_.bufferSizes.size()) *
                               static_cast<double>(grid_.goalSizes.size());
  for (std::size_t n = grid_.nodeCounts.size(); n-- > 0;) {
    weightFromNode_[n] = weightFromNode_[n + 1] + passesPerNode * goalsWeight(n, 0);
  }
}

// One pass over the goal counts from goalIndex on, at one node count. A goalIndex equal to the
// number of goal counts gives 0.
double SweepPlan::goalsWeight(std::size_t nodeIndex, std::size_t goalIndex) const {
  // caseWeight is linear in G, so the sum over the goal counts needs only their sum.
  const double nodes = grid_.nodeCounts[nodeIndex];
  const double goalCounts = static_cast<double>(grid_.goalCounts.size() - goalIndex);
  return goalCounts * nodes * nodes * nodes +
         goalWeightFactor * goalCountsFrom_[goalIndex] * nodes;
}

double SweepPlan::weightFrom(std::uint64_t index) const {
  if (index >= caseCount_) return 0;
  // The rest of this case's G pass, the rest of its (N, d) pass, the rest of its N pass, then
  // the N passes after it.
  const SweepGrid::Position at = grid_.positionOf(index);
  const std::uint64_t perGoalCount =
      static_cast<std::uint64_t>(grid_.bufferSizes.size()) * grid_.goalSizes.size();
  // With 2 buffer sizes and 3 goal sizes a goal count has 6 cases; at buffer size index 1 and goal
  // size index 1, 4 are behind and 2 are left, this one included.
  const std::uint64_t inGoalCount = at.bufferSize * grid_.goalSizes.size() + at.goalSize;
  const double perGoal = static_cast<double>(perGoalCount);
  return static_cast<double>(perGoalCount - inGoalCount) *
             caseWeight(grid_.nodeCounts[at.nodeCount], grid_.goalCounts[at.goalCount]) +
         perGoal * goalsWeight(at.nodeCount, at.goalCount + 1) +
         static_cast<double>(grid_.densities.size() - at.density - 1) * perGoal *
             goalsWeight(at.nodeCount, 0) +
         weightFromNode_[at.nodeCount + 1];
}

// Called for every case reached, in sweep order, whether or not it runs here. The shard is asked
// about position_ before it moves on.
void SweepPlan::caseReached(const SweepPoint& point, bool runsHere) {
  if (runsHere) {
    const double weight = caseWeight(point.nodeCount, point.goalCount);
    ++handedOut_.cases;
    handedOut_.weight += weight;
    notDone_.push_back(weight);
  }
  if (shard_.selects(position_)) ++ownSeen_;
  ++position_;
  ++next_;
}

// Only the grid index jumps. Skipped cases take no position in the shard count, so the cases after
// them move up.
void SweepPlan::networkSkipped() { next_ += grid_.casesPerNetwork(); }

// Weights leave in the order caseReached queued them, so cases have to be reported done in that
// order.
double SweepPlan::caseDone() {
  if (notDone_.empty()) return 0;
  const double weight = notDone_.front();
  notDone_.pop_front();
  return weight;
}

SweepWork SweepPlan::work() const {
  // The cases left in sweep order, as if no further network were skipped.
  const std::uint64_t left = caseCount_ - std::min(next_, caseCount_);
  // The shard's cases among the next `left` positions, as the difference of two counts from the
  // start.
  std::uint64_t cases =
      shardCaseCount(shard_, position_ + left) - shardCaseCount(shard_, position_);
  // Rows kept from before that the sweep has not yet come to; they need no work. The comparison
  // keeps the unsigned difference from wrapping.
  const std::uint64_t keptLeft = keptRows_ > ownSeen_ ? keptRows_ - ownSeen_ : 0;
  cases -= std::min(keptLeft, cases);
  double weight = 0;
  if (shard_.count == 1) {
    weight = weightFrom(next_ + keptLeft);  // the kept ones come first
  } else if (left > 0) {
    // A shard's cases are spread over the rest, so they get its average weight: 20 of 100 cases
    // left count for a fifth of the weight left.
    weight = weightFrom(next_) * static_cast<double>(cases) / static_cast<double>(left);
  }
  return {handedOut_.cases + cases, handedOut_.weight + weight};
}

std::string durationText(double milliseconds) {
  // Beyond this an estimate says nothing anyway, and the conversion would overflow.
  constexpr double longestEstimate = 1e15;
  // Written as a negation so that NaN is turned away too. A negative value means there is no
  // estimate.
  if (!(milliseconds >= 0 && milliseconds < longestEstimate)) return {};
  std::ostringstream text;
  text.imbue(std::locale::classic());
  // Rounded up, so that any time left at all shows as at least 0:01.
  writeDuration(text, static_cast<std::uint64_t>(std::ceil(milliseconds / 1000)));
  return text.str();
}

// 3 of 10 cases after 65000 ms with 9500 ms left give "3/10 cases, 1:05 elapsed, about 0:10 left".
std::string progressText(std::uint64_t casesDone, std::uint64_t casesPlanned,
                         double elapsedMilliseconds, double leftMilliseconds) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << casesDone << '/' << casesPlanned << " cases, ";
  writeDuration(text, static_cast<std::uint64_t>(std::max(elapsedMilliseconds, 0.0) / 1000));
  text << " elapsed";
  const std::string left = durationText(leftMilliseconds);
  if (!left.empty()) text << ", about " << left << " left";
  return text.str();
}

ProgressMeter::ProgressMeter(std::ostream& terminal, Clock clock, SweepWork planned,
                             double settleMilliseconds)
    : terminal_(terminal),
      clock_(std::move(clock)),
      planned_(planned),
      settleDelay_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double, std::milli>(settleMilliseconds))) {
  // The first line is drawn without the lock, as the settling thread starts only after it.
  start_ = clock_();
  lastRefresh_ = start_;
  text_ = progressText(0, planned_.cases, 0, -1);
  draw();
  if (settleMilliseconds > 0) {
    try {
      settler_ = std::thread(&ProgressMeter::settle, this);
    } catch (const std::system_error&) {
      // The sweep goes on without: the line comes back with the next update instead.
    }
  }
}

ProgressMeter::~ProgressMeter() {
  {
    // Set under the mutex so that the settling thread cannot check the flag, miss the wake-up and
    // then sleep on. Once it is joined, the terminal can be written without the lock.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (settler_.joinable()) settler_.join();
  if (lineShown_ && !finished_) terminal_ << eraseLine << std::flush;
}

std::uint64_t ProgressMeter::casesDone() const {
  const std::lock_guard lock(mutex_);
  return done_.cases;
}

SweepWork ProgressMeter::planned() const {
  const std::lock_guard lock(mutex_);
  return planned_;
}

double ProgressMeter::estimatedMillisecondsLeft() const {
  const std::lock_guard lock(mutex_);
  return millisecondsLeftAt(clock_());
}

// Called with the mutex held. Time is taken to go with weight: 10 s for 20 of 50 leave 15 s. Gives
// -1 until a case with some weight is done.
double ProgressMeter::millisecondsLeftAt(double now) const {
  if (done_.cases == 0 || !(done_.weight > 0)) return -1;
  return (now - start_) * std::max(planned_.weight - done_.weight, 0.0) / done_.weight;
}

void ProgressMeter::caseDone(double weight) {
  const std::lock_guard lock(mutex_);
  ++done_.cases;
  done_.weight += weight;
  update();
}

void ProgressMeter::replan(SweepWork planned) {
  const std::lock_guard lock(mutex_);
  planned_ = planned;
  update();
}

// Called with the mutex held. The text is kept up to date even while the line is held back, so the
// next draw is current.
void ProgressMeter::update() {
  if (finished_) return;
  refreshText();
  if (!held_) drawChanged();
}

void ProgressMeter::refreshText() {
  const double now = clock_();
  // Within the interval the text stays as it was, and drawChanged then finds nothing new; quick
  // cases do not flood the terminal.
  if (now - lastRefresh_ < redrawIntervalMilliseconds) return;
  text_ = progressText(done_.cases, planned_.cases, now - start_, millisecondsLeftAt(now));
  lastRefresh_ = now;
}

void ProgressMeter::drawChanged() {
  // A line that other text sent away waits for that text to rest, unless it has news.
  const bool away = !lineShown_ && !settler_.joinable();
  if (away || text_ != shownText_) draw();
}

void ProgressMeter::draw() {
  // The new text goes over the old and only the remainder is erased, so a shorter text leaves no
  // tail.
  terminal_ << '\r' << text_ << "\033[K" << std::flush;
  shownText_ = text_;
  lineShown_ = true;
  pending_ = false;
}

void ProgressMeter::clear() {
  const std::lock_guard lock(mutex_);
  if (finished_) return;
  // Holds the line back until redraw(), even if it is already away; otherwise an update could draw
  // into the middle of other text.
  held_ = true;
  pending_ = false;
  if (!lineShown_) return;
  terminal_ << eraseLine << std::flush;
  lineShown_ = false;
  // Set only when a shown line goes away, so it measures the whole absence over many lines of
  // text.
  awaySince_ = clock_();
}

void ProgressMeter::redraw() {
  {
    const std::lock_guard lock(mutex_);
    if (finished_) return;
    held_ = false;
    if (lineShown_) return;
    if (clock_() - awaySince_ >= redrawIntervalMilliseconds) {
      // A long stream of other text: the line shows between its pieces now and then.
      refreshText();
      draw();
      return;
    }
    pending_ = true;
    // The real clock, not clock_, since settle() waits on this moment with wait_until.
    textEnded_ = std::chrono::steady_clock::now();
  }
  wake_.notify_one();
}

void ProgressMeter::drawPending() {
  const std::lock_guard lock(mutex_);
  drawPendingLocked();
}

void ProgressMeter::drawPendingLocked() {
  if (finished_ || held_ || !pending_) return;
  refreshText();
  draw();
}

// Waiting releases the mutex, and every wake-up checks all conditions afresh, so early or needless
// ones do no harm. Drawing resets pending_, which sends the loop back to waiting.
void ProgressMeter::settle() {
  std::unique_lock lock(mutex_);
  while (!stopping_ && !finished_) {
    if (!pending_ || held_) {
      wake_.wait(lock);
      continue;
    }
    // Each further line of other text puts the moment off.
    const std::chrono::steady_clock::time_point due = textEnded_ + settleDelay_;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    drawPendingLocked();
  }
}

void ProgressMeter::finish() {
  {
    const std::lock_guard lock(mutex_);
    if (finished_) return;
    // Goes past the refresh interval, so the last line has the exact count; -1 leaves the estimate
    // out. The newline keeps the line on the terminal.
    text_ = progressText(done_.cases, planned_.cases, clock_() - start_, -1);
    draw();
    terminal_ << '\n' << std::flush;
    finished_ = true;
  }
  wake_.notify_one();
}

ProgressLineKeeper::ProgressLineKeeper(std::ostream& stream, ProgressMeter& meter)
    : stream_(stream), target_(stream.rdbuf()), meter_(meter) {
  stream_.rdbuf(this);
}

// The stream must get its own buffer back before this one is gone.
ProgressLineKeeper::~ProgressLineKeeper() { stream_.rdbuf(target_); }

ProgressLineKeeper::int_type ProgressLineKeeper::overflow(int_type character) {
  // End-of-file here means there is no character to write, which is answered as success without
  // touching the line.
  if (traits_type::eq_int_type(character, traits_type::eof())) {
    return traits_type::not_eof(character);
  }
  meter_.clear();
  const char text = traits_type::to_char_type(character);
  wrote_ = true;
  lineEnded_ = text == '\n';
  return target_->sputc(text);
}

std::streamsize ProgressLineKeeper::xsputn(const char* text, std::streamsize count) {
  if (count <= 0) return 0;
  meter_.clear();
  wrote_ = true;
  lineEnded_ = text[count - 1] == '\n';
  return target_->sputn(text, count);
}

int ProgressLineKeeper::sync() {
  // The text goes out first, so that the progress line cannot be drawn ahead of it.
  const int result = target_->pubsync();
  // Not onto a line that this text has begun, nor for a flush with nothing written: std::cerr
  // flushes std::cout before each of its insertions, in the middle of its own lines. The meter
  // decides when the line comes back: after a whole stream of lines, not after each of them.
  if (wrote_ && lineEnded_) meter_.redraw();
  wrote_ = false;
  return result;
}

SweepProgress::SweepProgress(const ExperimentConfig& config, std::uint64_t keptRows) {
  // Without a meter, the other methods do nothing.
  if (!standardErrorIsTerminal()) return;
  plan_ = std::make_unique<SweepPlan>(config, keptRows);
  if (!plan_->planned()) {
    // Listing every value of such a level would take the memory the sweep needs.
    std::cerr << "netsweep: a sweep level has more than " << SweepPlan::largestPlannedLevel
              << " values; no progress line is shown" << std::endl;
    plan_.reset();
    return;
  }
  // Takes the buffer of std::cerr before a keeper replaces it. Drawing through the keeper would
  // call clear() while the meter already holds its mutex.
  terminal_ = std::make_unique<std::ostream>(std::cerr.rdbuf());
  terminal_->imbue(std::locale::classic());
  meter_ = std::make_unique<ProgressMeter>(*terminal_, elapsedMilliseconds, plan_->work(),
                                           ProgressMeter::settleMillisecondsOfASweep);
  errorsKeeper_ = std::make_unique<ProgressLineKeeper>(std::cerr, *meter_);
  if (standardOutputSharesTheTerminal()) {
    consoleKeeper_ = std::make_unique<ProgressLineKeeper>(std::cout, *meter_);
  }
}

SweepProgress::~SweepProgress() = default;

void SweepProgress::caseReached(const SweepPoint& point, bool runsHere) {
  if (meter_ == nullptr) return;
  // The plan moves first, so that the meter gets totals that include this case.
  plan_->caseReached(point, runsHere);
  meter_->replan(plan_->work());
}

void SweepProgress::networkSkipped() {
  if (meter_ == nullptr) return;
  plan_->networkSkipped();
  meter_->replan(plan_->work());
}

void SweepProgress::caseDone() {
  if (meter_ != nullptr) meter_->caseDone(plan_->caseDone());
}

void SweepProgress::finish() {
  if (meter_ == nullptr) return;
  // The keepers go first: from here on the terminal is the others' alone.
  consoleKeeper_.reset();
  errorsKeeper_.reset();
  meter_->finish();
}
