#include "driver/progress.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>

#include "driver/platform.h"

namespace {

// Moves to the start of the line and erases it from there to its end.
const char* const eraseLine = "\r\033[K";

// "m:ss" below an hour, "h:mm:ss" from there on.
void writeDuration(std::ostream& out, std::uint64_t seconds) {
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

double caseWeight(std::uint32_t nodeCount, std::uint32_t goalCount) {
  const double nodes = nodeCount;
  return nodes * nodes * nodes + 200.0 * goalCount * nodes;
}

SweepWork networkWork(const SweepLevels& levels, std::uint32_t nodeCount) {
  double goalWeights = 0;
  for (std::uint32_t goalCount : levels.goalCounts) goalWeights += caseWeight(nodeCount, goalCount);
  const double innerCases =
      static_cast<double>(levels.bufferSizes.size()) * static_cast<double>(levels.goalSizes.size());
  return {levels.casesPerNetwork(), goalWeights * innerCases};
}

SweepWork sweepWork(const SweepLevels& levels) {
  SweepWork work;
  for (std::uint32_t nodeCount : levels.nodeCounts) {
    const SweepWork network = networkWork(levels, nodeCount);
    work.cases += network.cases * levels.densities.size();
    work.weight += network.weight * static_cast<double>(levels.densities.size());
  }
  return work;
}

std::string progressText(std::uint64_t casesDone, std::uint64_t casesPlanned,
                         double elapsedMilliseconds, double leftMilliseconds) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << casesDone << '/' << casesPlanned << " cases, ";
  writeDuration(text, static_cast<std::uint64_t>(std::max(elapsedMilliseconds, 0.0) / 1000));
  text << " elapsed";
  // Beyond this an estimate says nothing anyway, and the conversion would overflow.
  constexpr double longestEstimate = 1e15;
  if (leftMilliseconds >= 0 && leftMilliseconds < longestEstimate) {
    text << ", about ";
    writeDuration(text, static_cast<std::uint64_t>(std::ceil(leftMilliseconds / 1000)));
    text << " left";
  }
  return text.str();
}

ProgressMeter::ProgressMeter(std::ostream& terminal, Clock clock, SweepWork planned)
    : terminal_(terminal), clock_(std::move(clock)), planned_(planned) {
  start_ = clock_();
  lastRefresh_ = start_;
  text_ = progressText(0, planned_.cases, 0, -1);
  draw();
}

ProgressMeter::~ProgressMeter() {
  if (lineShown_ && !finished_) terminal_ << eraseLine << std::flush;
}

double ProgressMeter::estimatedMillisecondsLeft() const { return millisecondsLeftAt(clock_()); }

double ProgressMeter::millisecondsLeftAt(double now) const {
  if (done_.cases == 0 || !(done_.weight > 0)) return -1;
  return (now - start_) * std::max(planned_.weight - done_.weight, 0.0) / done_.weight;
}

void ProgressMeter::caseDone(std::uint32_t nodeCount, std::uint32_t goalCount) {
  ++done_.cases;
  done_.weight += caseWeight(nodeCount, goalCount);
  update();
}

void ProgressMeter::workDropped(SweepWork work) {
  planned_.cases -= std::min(work.cases, planned_.cases);
  planned_.weight -= work.weight;
  update();
}

void ProgressMeter::update() {
  if (finished_ || !refreshText()) return;
  if (!held_) draw();
}

bool ProgressMeter::refreshText() {
  const double now = clock_();
  if (now - lastRefresh_ < redrawIntervalMilliseconds) return false;
  text_ = progressText(done_.cases, planned_.cases, now - start_, millisecondsLeftAt(now));
  lastRefresh_ = now;
  return true;
}

void ProgressMeter::draw() {
  terminal_ << '\r' << text_ << "\033[K" << std::flush;
  lineShown_ = true;
}

void ProgressMeter::clear() {
  if (finished_) return;
  held_ = true;
  if (!lineShown_) return;
  terminal_ << eraseLine << std::flush;
  lineShown_ = false;
}

void ProgressMeter::redraw() {
  if (finished_) return;
  held_ = false;
  refreshText();
  draw();
}

void ProgressMeter::finish() {
  if (finished_) return;
  text_ = progressText(done_.cases, planned_.cases, clock_() - start_, -1);
  draw();
  terminal_ << '\n' << std::flush;
  finished_ = true;
}

ProgressLineKeeper::ProgressLineKeeper(std::ostream& stream, ProgressMeter& meter)
    : stream_(stream), target_(stream.rdbuf()), meter_(meter) {
  stream_.rdbuf(this);
}

ProgressLineKeeper::~ProgressLineKeeper() { stream_.rdbuf(target_); }

ProgressLineKeeper::int_type ProgressLineKeeper::overflow(int_type character) {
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
  const int result = target_->pubsync();
  // Not onto a line that this text has begun, nor for a flush with nothing written: std::cerr
  // flushes std::cout before each of its insertions, in the middle of its own lines.
  if (wrote_ && lineEnded_) meter_.redraw();
  wrote_ = false;
  return result;
}

SweepProgress::SweepProgress(const ExperimentConfig& config) {
  if (!standardErrorIsTerminal()) return;
  levels_ = sweepLevels(config);
  terminal_ = std::make_unique<std::ostream>(std::cerr.rdbuf());
  terminal_->imbue(std::locale::classic());
  meter_ = std::make_unique<ProgressMeter>(*terminal_, elapsedMilliseconds, sweepWork(levels_));
  errorsKeeper_ = std::make_unique<ProgressLineKeeper>(std::cerr, *meter_);
  if (standardOutputSharesTheTerminal()) {
    consoleKeeper_ = std::make_unique<ProgressLineKeeper>(std::cout, *meter_);
  }
}

SweepProgress::~SweepProgress() = default;

void SweepProgress::caseDone(const SweepPoint& point) {
  if (meter_ != nullptr) meter_->caseDone(point.nodeCount, point.goalCount);
}

void SweepProgress::networkSkipped(std::uint32_t nodeCount) {
  if (meter_ != nullptr) meter_->workDropped(networkWork(levels_, nodeCount));
}

void SweepProgress::finish() {
  if (meter_ == nullptr) return;
  // The keepers go first: from here on the terminal is the others' alone.
  consoleKeeper_.reset();
  errorsKeeper_.reset();
  meter_->finish();
}
