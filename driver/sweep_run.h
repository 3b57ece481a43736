#pragma once
// Running the sweep's cases: which of them run here (this shard's cases, less those whose rows a
// resumed file already holds), each one's console text, and its row written to the results file
// once it has finished. The cases run on this thread, streaming to the console, or on worker
// threads (Threads), whose console text and rows come back in sweep order.

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "sweep/experiment_config.h"
#include "driver/parallel_runner.h"
#include "driver/progress.h"
#include "driver/routing_notes.h"
#include "results/case_results.h"
#include "results/results_file.h"
#include "results/run_recording.h"
#include "sweep/sweep_walker.h"

// One case: an empty line and the case line on `console`, then the timed runs, then the
// `routings` (none under Routings none). Returns the case's record, completed with what the
// runs found.
CaseRecord runCase(const CaseWork& work, std::ostream& console,
                   std::span<const RoutingName> routings = {});

// The same case on the worker threads: its ten runs are parts that may go on at the same time,
// the first writing the case line before its run, and its time is the mean of the runs' own
// elapsed times. Console text and row equal runCase's but for the time.
ParallelRunner::CaseJob timedCaseJob(std::vector<RoutingName> routings = {});

// The visitor that walkSweep hands the cases to. A network without links gets a notice on the
// console instead of its cases.
class SweepRun final : public SweepVisitor {
 public:
  // `keptRows` rows of this shard are in `results` and in `store` already; each further case is
  // recorded in both. Starts the worker threads that config.Threads asks for: fails
  // (Failure::io, the system's reason) when one cannot be started.
  static Checked<std::unique_ptr<SweepRun>> start(const ExperimentConfig& config,
                                                   std::uint64_t keptRows, ResultsWriter& results,
                                                   StoreRun& store, std::ostream& console);

  void networkSkipped(std::uint32_t nodeCount, double density) override;
  bool caseReady(CaseWork work) override;

  // Waits for the cases still running, unless the sweep was stopped (a write failed, or a signal
  // asked the program to stop, which the sweep looks at before each case), and commits the last
  // batch of finished cases. False when the sweep was stopped or a write failed.
  bool finish();
  // The batch of finished cases committed if due, or now: from the batch clock's thread.
  Checked<> commitDue() { return results_.commitDue(); }
  Checked<> commit() { return results_.commit(); }

  // The failed write that stopped the sweep, if one did.
  Checked<> written() const { return results_.written(); }
  // Whose write failed, and whether the files kept the same cases all the same.
  CaseResults::FailedWrite failedWrite() const { return results_.failedWrite(); }
  bool casesAlike() const { return results_.casesAlike(); }
  std::uint64_t rowsInFile() const { return results_.rowsInFile(); }

  // The routings run on every case, empty under Routings none; their rows go to `routings`.
  const std::vector<RoutingName>& routings() const { return routings_; }
  void alsoWriteRoutings(ResultsWriter& routings) { results_.alsoWriteRoutings(routings); }

 private:
  SweepRun(const ExperimentConfig& config, std::uint64_t keptRows, ResultsWriter& results,
           StoreRun& store, std::ostream& console);

  // The one place where a finished case is written.
  bool caseFinished(const CaseRecord& finished);
  // Whether a signal asked the program to stop; then stops the sweep.
  bool stopAsked();

  const ExperimentConfig& config_;
  std::vector<RoutingName> routings_;
  RoutingNotes notes_;
  ShardSelection shard_;
  std::uint64_t keptRows_;
  std::ostream& console_;
  CaseResults results_;
  SweepProgress progress_;                     // on standard error, when it is a terminal
  std::unique_ptr<ParallelRunner> parallel_;  // none for one thread
  std::uint64_t casesSeen_ = 0;                // of the whole sweep
  std::uint64_t ownCasesSeen_ = 0;             // of this shard
  bool stopped_ = false;
};
