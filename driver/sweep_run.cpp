/*
 * Carries a sweep's cases from the walker to the results. caseReady counts each case it accepts,
 * decides whether it runs here, and then runs it at once or hands it to the worker threads; either
 * way the finished record goes through caseFinished, which writes its row. Once stopped_ is set,
 * further cases are turned away. finish belongs after the walk: it waits for cases still under way
 * and commits the last batch.
 */
#include "driver/sweep_run.h"

#include <iostream>
#include <locale>
#include <sstream>
#include <utility>
#include <vector>

#include "sweep/case_routings.h"
#include "sweep/platform.h"
#include "sweep/timed_runs.h"

namespace {

// An empty line and the case line.
void writeCaseLine(const SweepPoint& point, std::ostream& console) {
  console << std::endl
          << "Num nodes: " << point.nodeCount << " Dense: " << point.density
          << " Buffer: " << point.bufferSize << " Num goals: " << point.goalCount
          << " Goals size: " << point.goalSize << std::endl;
}

// An empty line and the line that tells why an (N, d) pass has no cases.
std::string skippedNetworkNotice(std::uint32_t nodeCount, double density, bool fromFile) {
  // Built as a string because it goes either straight to the console or to the parallel runner. A
  // new stream takes the global locale, which might group digits, so the classic one is set.
  std::ostringstream notice;
  notice.imbue(std::locale::classic());
  notice << std::endl
         << "Num nodes: " << nodeCount << " Dense: " << density << " skipped: "
         << (nodeCount < 2 ? "a network of fewer than 2 nodes has no links"
             : fromFile    ? "the Topology file's network has no links"
                           : "the drawn network has no links")
         << ", so no goal can be drawn" << std::endl;
  return notice.str();
}

}  // namespace

CaseRecord runCase(const CaseWork& work, std::ostream& console,
                   std::span<const RoutingName> routings) {
  writeCaseLine(work.record.point, console);
  CaseRecord record = work.record;
  runTimedCase(work.inputs(), work.settings, console, record);
  if (!routings.empty()) routeCase(work, routings, record);
  return record;
}

ParallelRunner::CaseJob timedCaseJob(std::vector<RoutingName> routings) {
  ParallelRunner::CaseJob job;
  job.parts = runsPerCase;
  job.runPart = [](const CaseWork& work, unsigned part, std::ostream& console) {
    if (part == 0) writeCaseLine(work.record.point, console);
    // Parts count from 0 but runs from 1, so the last part is run number runsPerCase, the one that
    // fills in the case's results.
    return runOptimizerOnce(work.inputs(), work.settings, static_cast<int>(part) + 1, console);
  };
  // The runs must come in part order, since runs.back() supplies the results. Their own times are
  // averaged because parts may overlap, when the time from first start to last end would not give
  // a run's length: 10, 20 and 30 ms give 20.
  job.join = [routings = std::move(routings)](const CaseWork& work,
                                              const std::vector<TimedRun>& runs,
                                              std::ostream& console) {
    double total = 0;
    std::vector<double> runMilliseconds;
    for (const TimedRun& run : runs) {
      total += run.milliseconds;
      runMilliseconds.push_back(run.milliseconds);
    }
    CaseRecord record = work.record;
    closeTimedCase(runs.back(), runMilliseconds, total / static_cast<double>(runs.size()),
                   console, record);
    if (!routings.empty()) routeCase(work, routings, record);
    return record;
  };
  return job;
}

SweepRun::SweepRun(const ExperimentConfig& config, std::uint64_t keptRows,
                   ResultsWriter& results, StoreRun& store, std::ostream& console)
    : config_(config),
      routings_(routingNames(config.Routings)),
      shard_(config.Shard),
      keptRows_(keptRows),
      console_(console),
      results_(store, results, config.Shard, keptRows),
      progress_(config, keptRows) {}

Checked<std::unique_ptr<SweepRun>> SweepRun::start(const ExperimentConfig& config,
                                                   std::uint64_t keptRows,
                                                   ResultsWriter& results, StoreRun& store,
                                                   std::ostream& console) {
  std::unique_ptr<SweepRun> run(new SweepRun(config, keptRows, results, store, console));
  const unsigned workers = workerThreadCount(config.Threads);
  if (workers <= 1) return run;
  // The callback below keeps this reference. The object lives on the heap, so it stays in place
  // when the pointer to it is returned. parallel_ is declared after the results and progress that
  // the callback uses, so it is destroyed before them.
  SweepRun& self = *run;
  Checked<std::unique_ptr<ParallelRunner>> parallel = ParallelRunner::start(
      workers, ParallelRunner::limitsFor(workers), timedCaseJob(self.routings_),
      [&self](const std::string& consoleText, const CaseRecord* finished) {
        self.console_ << consoleText << std::flush;
        return finished == nullptr || self.caseFinished(*finished);
      });
  if (!parallel) return std::move(parallel).refusal();
  run->parallel_ = std::move(*parallel);
  return run;
}

void SweepRun::networkSkipped(std::uint32_t nodeCount, double density) {
  if (stopAsked()) return;
  progress_.networkSkipped();
  if (ownCasesSeen_ < keptRows_ || stopped_) return;  // inside the part already finished
  const std::string notice = skippedNetworkNotice(nodeCount, density, config_.network != nullptr);
  if (parallel_ == nullptr) {
    console_ << notice;
  } else if (!parallel_->addNotice(notice)) {
    // This method has no result to refuse with, so the flag makes the next caseReady end the walk.
    stopped_ = true;
  }
}

bool SweepRun::stopAsked() {
  if (stopSignal() == 0) return false;
  // The cases that have finished are kept; those under way on the workers are dropped.
  if (parallel_ != nullptr && !stopped_) parallel_->deliverFinished();
  stopped_ = true;
  return true;
}

bool SweepRun::caseReady(CaseWork work) {
  if (stopped_ || stopAsked()) return false;
  const std::uint64_t position = casesSeen_++;
  // The && keeps ownCasesSeen_ still for other shards' cases. With keptRows_ 3, this shard's first
  // three cases are passed over and its fourth is the first to run.
  const bool runsHere = shard_.selects(position) && ownCasesSeen_++ >= keptRows_;
  progress_.caseReached(work.record.point, runsHere);
  if (parallel_ == nullptr) return !runsHere || caseFinished(runCase(work, console_, routings_));
  // A case that does not run here still gives the runner a chance to deliver finished ones, so
  // their rows need not wait for this shard's next case.
  stopped_ = !(runsHere ? parallel_->addCase(std::move(work)) : parallel_->deliverFinished());
  return !stopped_;
}

// The runner finishes before the commit, as its last cases still pass through caseFinished and
// belong in that batch. The commit stands left of its && so that it is made even after a stop.
bool SweepRun::finish() {
  // On one thread every case has run by now; on workers some may still be under way, which a
  // stop asked by a signal leaves.
  bool finished = !stopped_ && !(parallel_ != nullptr && stopAsked()) &&
                  (parallel_ == nullptr || parallel_->finish());
  // Also when the sweep was stopped: the cases handed back are kept.
  finished = results_.commit().ok() && finished;
  if (finished) progress_.finish();
  notes_.summarize(std::cerr);
  return finished;
}

bool SweepRun::caseFinished(const CaseRecord& finished) {
  if (!finished.routings.empty()) notes_.caseFinished(finished, std::cerr);
  if (!results_.write(finished)) return false;  // written() says why
  progress_.caseDone();
  return console_.good();  // a console that cannot be written stops the sweep too
}
