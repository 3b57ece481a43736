#include "driver/experiment_runner.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "driver/batch_clock.h"
#include "sweep/classic_text.h"
#include "sweep/config_check.h"
#include "driver/dry_run.h"
#include "results/exit_status.h"
#include "results/folder_lock.h"
#include "sweep/experiment_config.h"
#include "driver/parallel_runner.h"
#include "sweep/platform.h"
#include "results/previous_results.h"
#include "driver/progress.h"
#include "results/results_file.h"
#include "results/resume.h"
#include "results/routings_file.h"
#include "results/run_recording.h"
#include "sweep/sweep_levels.h"
#include "sweep/sweep_network.h"
#include "driver/sweep_run.h"
#include "sweep/random_source.h"
#include "sweep/sweep_walker.h"

namespace {

// It asks the user to bind the program to one processor core in the task manager before the
// computations start; the program itself sets no affinity.
const char* const affinityMessage =
    "Перед запуском вычислений в диспетчере задач задайте сходство программы и вычислительного "
    "ядра";

// Says the lines of `refusal` on standard error and hands it up: a refusal leaves this file said.
Refusal said(Refusal refusal) {
  writeReasons(std::cerr, refusal);
  return refusal;
}

Refusal said(Failure kind, std::string line) { return said(refuse(kind, std::move(line))); }

// Why the configuration that config.txt holds cannot run, said on std::cerr; none when it can.
std::optional<Refusal> configRefusal(Checked<ConfigFileReading>& reading) {
  if (!reading) return std::move(reading).refusal();  // said while reading
  // A network file replaces the Nodes and Dense levels before they are checked.
  Checked<> network = attachNetwork(reading->config, ".", std::cerr);
  if (!network) return said(std::move(network).refusal());
  Checked<> checked = checkConfig(reading->config,
                                  memoryLimit(physicalMemoryBytes(), controlGroupMemoryLimit()));
  if (checked) return std::nullopt;
  Refusal refusals = std::move(checked).refusal();
  for (std::string& refusal : refusals.reasons) refusal = "config.txt: " + refusal;
  return said(std::move(refusals));
}

// Reads "config.txt": the configuration and the bytes it was read from. Refused, having said why
// on std::cerr, when the sweep it describes cannot run.
Checked<ConfigFileReading> readRunnableConfig() {
  Checked<ConfigFileReading> reading = readConfig();
  if (std::optional<Refusal> refused = configRefusal(reading)) {
    refused->reasons.push_back(classicText("netsweep: configuration refused; nothing was run and ",
                                           resultsFileName, " was not touched"));
    std::cerr << refused->reasons.back() << std::endl;
    return *std::move(refused);
  }
  const ExperimentConfig& config = reading->config;
  if (!reading->text) {
    // Under "-C DIR" or in a batch job no key press shows the settings first: a folder without
    // its config.txt would otherwise start hours of the default grid without a word.
    std::error_code pathError;
    const std::filesystem::path folder = std::filesystem::current_path(pathError);
    std::cerr << "netsweep: " << (pathError ? std::string(".") : folder.string())
              << " has no config.txt, so the default grid of " << listSweep(config).caseCount()
              << " cases runs" << std::endl;
  }
  for (const std::string& warning : configWarnings(config)) {
    std::cerr << "config.txt: " << warning << std::endl;
  }
  return reading;
}

// New_rand is 1 by default, so a Seed on its own is easily taken to be in force.
void warnOfUnusedSeed(const ExperimentConfig& config) {
  if (!config.New_rand || config.Seed == ExperimentConfig{}.Seed) return;
  std::cerr << "config.txt: Seed " << config.Seed
            << " is not used: New_rand 1 takes the seed from the clock; add New_rand 0 to draw "
               "from Seed "
            << config.Seed << std::endl;
}

// The last line of a finished sweep on standard error, such as "netsweep: finished 243/243
// cases, 0:05 elapsed; the rows are in /home/me/runs/quick/test_db.txt".
std::string sweepSummary(std::uint64_t rowsWritten, std::uint64_t keptRows, double milliseconds) {
  std::error_code pathError;
  const std::filesystem::path results = std::filesystem::absolute(resultsFileName, pathError);
  return classicText("netsweep: finished ",
                     progressText(rowsWritten, rowsWritten, milliseconds, -1),
                     keptRows > 0 ? classicText(", after the ", keptRows, " rows kept") : "",
                     "; the rows are in ", pathError ? resultsFileName : results.string());
}

// Standard output could not be written (a full disk, a closed descriptor): says why and what
// became of the results.
Refusal consoleFailed(const std::string& outcome) {
  return said(Failure::io, classicText("netsweep: cannot write to standard output (",
                                       standardOutputFailure(), "); ", outcome));
}

// Records the end of a run that failed; the message on standard error says the rest. A store
// that cannot record it is cut back all the same by the next resume.
void recordFailure(StoreRun& store, const std::string& why) {
  static_cast<void>(store.store.endRun(store.runId, RunOutcome::failed, why));
}

// Creates "test_db.txt", or cuts it back to the rows that `resume` keeps; a failure is said and
// recorded in `store`.
Checked<> openResultsFile(ResultsWriter& results, const ResumedRun& resume, StoreRun& store) {
  const Checked<> opened =
      resume.resuming ? results.resume(resume.plan.keptBytes) : results.create();
  if (opened) return {};
  const std::string failure =
      classicText("cannot ", resume.resuming ? "reopen " : "create ", resultsFileName, " (",
                  opened.refusal().reasons.front(), ")");
  recordFailure(store, failure);
  return said(Failure::io, classicText("netsweep: ", failure, "; the sweep was not started"));
}

// With Routings other than none: creates routings_db.txt, or cuts it back to the rows of the
// cases that test_db.txt keeps; refused, having said why and recorded it, when that fails.
Checked<> openRoutingsFile(ResultsWriter& routings, const ResumedRun& resume,
                           const std::vector<RoutingName>& names, StoreRun& store) {
  Checked<> opened;
  if (resume.resuming) {
    const Checked<std::uintmax_t> kept = routingsKeptBytes(resume.plan.keptRows, names);
    opened = kept ? routings.resume(*kept) : Checked<>(kept.refusal());
  } else {
    opened = routings.create();
  }
  if (opened) return {};
  const std::string failure =
      classicText("cannot ", resume.resuming ? "reopen " : "create ", routingsFileName, " (",
                  opened.refusal().reasons.front(), ")");
  recordFailure(store, failure);
  return said(Failure::io, classicText("netsweep: ", failure, "; the sweep was not started"));
}

// The record of the store's last run, and whether "test_db.txt" is resumed: checked before the
// key press, so that a refused run touches neither file.
struct RunStart {
  ResumedRun resume;
  std::optional<RunRecord> lastRun;
  std::uint64_t storedCases = 0;  // in the store as it was found
  // The bytes of config.txt as read: the record keeps these, not what the file may say later.
  std::optional<std::string> configText;
};

// A start that the store, or the rows beside it, refuse: said with what it means for the run.
Refusal startRefused(Refusal refused) {
  for (std::string& reason : refused.reasons) reason = "netsweep: " + reason;
  refused.reasons.push_back(classicText("netsweep: refused; nothing was run and neither ",
                                        resultsFileName, " nor ", storeFileName, " was touched"));
  return said(std::move(refused));
}

// With Resume 1, whether the rows of test_db.txt can be resumed beside the store's `last` run
// and its `storedCases`.
Checked<ResumedRun> planResumeBeside(const ExperimentConfig& config,
                                     const std::optional<RunRecord>& last,
                                     std::uint64_t storedCases) {
  Checked<ResumedRun> resume = planResumedRun(config, std::cerr);  // says its refusal
  if (!resume || !resume->resuming) return resume;
  const std::uint64_t keptRows = resume->plan.keptRows;
  Checked<> paired = unrecordedRowsRefusal(storeFileName, keptRows, last);
  if (paired) paired = pairRefusal(storeFileName, keptRows, storedCases);
  if (!paired) return startRefused(std::move(paired).refusal());
  // Nothing to resume after: the run starts afresh, and keeps the store's cases aside.
  if (keptRows == 0 && storedCases > 1) resume->resuming = false;
  const std::vector<RoutingName> routings = routingNames(config.Routings);
  if (!resume->resuming || routings.empty()) return resume;
  Checked<std::uintmax_t> routingRows = routingsKeptBytes(keptRows, routings);
  if (!routingRows && routingRows.refusal().kind != Failure::refused) {
    return said(routingRows.refusal().kind,
                classicText("netsweep: ", routingRows.refusal().reasons.front(),
                            "; nothing was run"));
  }
  if (!routingRows) return startRefused(std::move(routingRows).refusal());
  return resume;
}

// The store is checked first: it records every key, the text rows only the cases' own. A dry
// run opens the store `readOnly`, a run as one that may roll back what a kill left.
Checked<RunStart> planRunStart(const ExperimentConfig& config, ResultsStore::Opening opening) {
  std::error_code statusError;
  const bool resultsFound = std::filesystem::exists(resultsFileName, statusError);
  Checked<FoundStore> found =
      storeRefusal(storeFileName, config, config.Resume && resultsFound, opening);
  if (!found) return startRefused(std::move(found).refusal());
  RunStart start{{}, std::move(found->last), found->storedCases, std::nullopt};
  if (!config.Resume) return start;
  if (!resultsFound) {
    Checked<> kept = missingResultsRefusal(storeFileName, start.storedCases);
    if (!kept) return startRefused(std::move(kept).refusal());
  }
  Checked<ResumedRun> resume = planResumeBeside(config, start.lastRun, start.storedCases);
  if (!resume) return std::move(resume).refusal();
  start.resume = std::move(*resume);
  return start;
}

// Opens the store and begins the run's record; keeps only the rows that both files hold.
Checked<StoreRun> openStore(const ExperimentConfig& config, std::uint32_t seed,
                            RunStart& start) {
  ResumedRun& resume = start.resume;
  Checked<StoreRun> store = startStoreRun(
      storeFileName,
      startRecord(config, start.configText, seed, workerThreadCount(config.Threads)),
      resume.resuming, resume.plan.keptRows, start.lastRun);
  if (!store) {
    return said(Failure::io, classicText("netsweep: ", store.refusal().reasons.front(),
                                         "; the sweep was not started"));
  }
  const std::string ahead =
      resume.resuming ? storeAheadNotice(storeFileName, resume.plan.keptRows, start.storedCases)
                      : std::string();
  if (!ahead.empty()) std::cerr << "netsweep: " << ahead << std::endl;
  if (store->keptRows < resume.plan.keptRows) {  // a row was written, its case not committed
    std::ifstream kept(resultsFileName);
    resume.plan.keptBytes = bytesOfRows(kept, store->keptRows);
    resume.plan.keptRows = store->keptRows;
  }
  return store;
}

// With Routings other than none, what routings_db.txt and the store keep beside the rows of
// test_db.txt once the sweep stopped, as ", routings_db.txt and test_db.sqlite the same cases".
std::string keptBeside(const SweepRun& run) {
  if (run.routings().empty()) return {};
  return classicText(", ", routingsFileName, " and ", storeFileName,
                     run.casesAlike() ? " the same cases"
                                      : " may hold a case more, which Resume 1 cuts back");
}

// Says why the sweep stopped at a failed write, and records it.
Refusal sweepStopped(const SweepRun& run, StoreRun& store) {
  const std::string writeError = run.written().refusal().reasons.front();
  const std::uint64_t rows = run.rowsInFile();
  if (run.failedWrite() == CaseResults::FailedWrite::store) {
    recordFailure(store, writeError);
    return said(Failure::io,
                classicText("netsweep: ", writeError, "; the sweep stopped, ", resultsFileName,
                            " keeps its header and the ", rows, " complete rows before, ",
                            run.routings().empty() ? "" : classicText(routingsFileName, " and "),
                            storeFileName, " the same cases"));
  }
  const bool routingsFailed = run.failedWrite() == CaseResults::FailedWrite::routings;
  const char* const failed = routingsFailed ? routingsFileName : resultsFileName;
  recordFailure(store, classicText("cannot write to ", failed, " (", writeError, ")"));
  return said(Failure::io,
              classicText("netsweep: cannot write to ", failed, " (", writeError,
                          "); the sweep stopped, ",
                          routingsFailed ? classicText(resultsFileName, " keeps")
                                         : std::string("the file keeps"),
                          " its header and the ", rows, " complete rows before", keptBeside(run)));
}

// Closes routings_db.txt, when the sweep wrote one; refused with the system's reason.
Checked<> closeRoutings(ResultsWriter* routings) {
  if (routings == nullptr) return {};
  return routings->close();
}

// A signal stopped the sweep between two cases: closes the files and records why. The program
// then ends by that signal (endByStopSignal), so this is no refusal.
void sweepInterrupted(std::unique_ptr<SweepRun>& run, StoreRun& store, ResultsWriter& results,
                      ResultsWriter* routings, int signalNumber) {
  const std::uint64_t rows = run->rowsInFile();
  const std::string beside = keptBeside(*run);
  run.reset();  // the workers' parts under way end first
  const std::string why = classicText("stopped by ", signalName(signalNumber));
  for (const auto& [file, closed] :
       {std::pair{resultsFileName, results.close()}, {routingsFileName, closeRoutings(routings)}}) {
    if (!closed) {
      std::cerr << "netsweep: cannot close " << file << " (" << closed.refusal().reasons.front()
                << ")" << std::endl;
    }
  }
  if (const Checked<> ended = store.store.endRun(store.runId, RunOutcome::interrupted, why);
      !ended) {
    std::cerr << "netsweep: " << ended.refusal().reasons.front() << std::endl;
  }
  std::cerr << "netsweep: " << why << "; " << resultsFileName << " keeps its header and the "
            << rows << " complete rows, "
            << (beside.empty() ? classicText(storeFileName, " the same cases") : beside.substr(2))
            << "; Resume 1 goes on from there" << std::endl;
}

// The sweep's run over the store and the results file, its worker threads started and the file
// opened; refused, having said why and put an earlier run's files back, when that fails.
Checked<std::unique_ptr<SweepRun>> startSweepRun(const ExperimentConfig& config,
                                                 const ResumedRun& resume, StoreRun& store,
                                                 ResultsWriter& results,
                                                 ResultsWriter& routings,
                                                 PreviousResults& previous) {
  Checked<std::unique_ptr<SweepRun>> run =
      SweepRun::start(config, resume.plan.keptRows, results, store, std::cout);
  if (!run) {
    recordFailure(store, "the worker threads could not be started");
    previous.putBack();
    return said(Failure::io, classicText("netsweep: cannot start ",
                                         workerThreadCount(config.Threads), " worker threads (",
                                         run.refusal().reasons.front(),
                                         "); the sweep was not started"));
  }
  if (!(*run)->routings().empty()) {
    if (Checked<> opened = openRoutingsFile(routings, resume, (*run)->routings(), store);
        !opened) {
      previous.putBack();
      return std::move(opened).refusal();
    }
    (*run)->alsoWriteRoutings(routings);
  }
  if (Checked<> opened = openResultsFile(results, resume, store); !opened) {
    previous.putBack();
    return std::move(opened).refusal();
  }
  return run;
}

// Walks the sweep while the batch clock commits what is due. Whether every case ran and was
// written; refused when the clock could not be started.
Checked<bool> walkWithClock(const ExperimentConfig& config, std::uint32_t seed, SweepRun& run,
                            StoreRun& store) {
  // A failed commit stops the sweep at its next case, which says why.
  Checked<std::unique_ptr<BatchClock>> clock =
      BatchClock::start([&run] { static_cast<void>(run.commitDue()); });
  if (!clock) {
    recordFailure(store, "the batch clock could not be started");
    return said(Failure::io,
                classicText("netsweep: cannot start the thread that commits the cases (",
                            clock.refusal().reasons.front(), "); the sweep was not started"));
  }
  try {
    const bool walked = walkSweep(config, seed, run);
    return run.finish() && walked;
  } catch (const std::bad_alloc&) {
    clock->reset();
    recordFailure(store, "out of memory: an allocation failed");
    throw;
  }
}

// A sweep that ran to its end: the results files closed and the run recorded as finished.
Checked<> sweepFinished(StoreRun& store, ResultsWriter& results, ResultsWriter* routings,
                        std::uint64_t rowsWritten, std::uint64_t keptRows, double sweepStart) {
  for (const auto& [file, closed] :
       {std::pair{resultsFileName, results.close()}, {routingsFileName, closeRoutings(routings)}}) {
    if (closed) continue;
    const std::string error = closed.refusal().reasons.front();
    recordFailure(store, classicText("cannot close ", file, " (", error, ")"));
    return said(Failure::io, classicText("netsweep: cannot close ", file, " (", error, ")"));
  }
  if (const Checked<> ended = store.store.endRun(store.runId, RunOutcome::finished); !ended) {
    return said(Failure::io, classicText("netsweep: ", ended.refusal().reasons.front()));
  }
  std::cerr << sweepSummary(rowsWritten, keptRows, elapsedMilliseconds() - sweepStart)
            << std::endl;
  return {};
}

Checked<> runSweep(const ExperimentConfig& config, std::uint32_t seed, RunStart& start,
                   PreviousResults& previous) {
  Checked<StoreRun> store = openStore(config, seed, start);
  if (!store) {
    previous.putBack();
    return std::move(store).refusal();
  }
  const ResumedRun& resume = start.resume;
  ResultsWriter results;
  ResultsWriter routings(routingsFileName, ResultsWriter::Flush::everyLine, routingsHeader());
  Checked<std::unique_ptr<SweepRun>> started =
      startSweepRun(config, resume, *store, results, routings, previous);
  if (!started) return std::move(started).refusal();
  std::unique_ptr<SweepRun>& run = *started;
  ResultsWriter* const routingsWritten = run->routings().empty() ? nullptr : &routings;
  if (resume.resuming) {
    std::cout << "Resuming after " << resume.plan.keptRows << " finished cases" << std::endl;
  }

  const double sweepStart = elapsedMilliseconds();
  const Checked<bool> swept = walkWithClock(config, seed, *run, *store);
  if (!swept) return swept.refusal();
  if (run->written() && !std::cout) {
    recordFailure(*store, "standard output could not be written");
    return consoleFailed(classicText("the sweep stopped, ", resultsFileName,
                                     " keeps its header and the ", run->rowsInFile(),
                                     " complete rows", keptBeside(*run)));
  }
  if (!*swept && run->written() && stopSignal() != 0) {
    sweepInterrupted(run, *store, results, routingsWritten, stopSignal());
    return {};
  }
  if (!*swept) return sweepStopped(*run, *store);
  const std::uint64_t rowsWritten = run->rowsInFile() - resume.plan.keptRows;
  run.reset();
  return sweepFinished(*store, results, routingsWritten, rowsWritten, resume.plan.keptRows,
                       sweepStart);
}

}  // namespace

Checked<> runExperiments() {
  Checked<ConfigFileReading> reading = readRunnableConfig();
  if (!reading) return std::move(reading).refusal();
  const ExperimentConfig& config = reading->config;
  // Held until the program ends: a second copy in this folder stops here, touching nothing.
  const Checked<FolderLock> lock = FolderLock::take(".", FolderLock::Mode::exclusive);
  if (!lock) {
    return said(Failure::io, classicText("netsweep: ", lock.refusal().reasons.front(),
                                         "; nothing was run and ",
                                         resultsFileName, " was not touched"));
  }
  Checked<RunStart> start = planRunStart(config, ResultsStore::Opening::readExisting);
  if (!start) return std::move(start).refusal();
  start->configText = std::move(reading->text);

  const std::uint32_t seed = runSeed(config);
  if (config.New_rand) {
    // Standard error, so that the console stays as it was; the seed is all it takes to draw
    // this run's instances again.
    std::cerr << "Seed: " << seed << " (from the clock; Seed " << seed
              << " with New_rand 0 replays this run)" << std::endl;
    warnOfUnusedSeed(config);
  }
  printSettings(std::cout, config);
  if (config.network != nullptr) printNetworkSettings(std::cout, *config.network, config);
  std::cout << affinityMessage << std::endl;
  if (!std::cout) return consoleFailed("the sweep was not started and test_db.txt was not touched");
  waitForKeyPress();
  // Only now: until the key press a signal ends the program, with nothing begun.
  catchStopSignals("netsweep");

  // A fresh run keeps the rows of an earlier one beside its own, under a name that says so.
  PreviousResults previous(".", {resultsFileName, storeFileName, routingsFileName});
  if (!start->resume.resuming) {
    if (const Checked<> setAside = previous.setAside(utcFileStamp(), start->storedCases);
        !setAside) {
      return said(Failure::io, classicText("netsweep: ", setAside.refusal().reasons.front(),
                                           "; the sweep was not started"));
    }
    if (!previous.notice().empty()) std::cerr << "netsweep: " << previous.notice() << std::endl;
  }
  return runSweep(config, seed, *start, previous);
}

Checked<> dryRunExperiments() {
  const Checked<ConfigFileReading> reading = readRunnableConfig();
  if (!reading) return reading.refusal();
  const ExperimentConfig& config = reading->config;
  // No folder lock: nothing here is written, and a run going on in the folder may be looked at.
  const Checked<RunStart> start = planRunStart(config, ResultsStore::Opening::readOnly);
  if (!start) return start.refusal();
  warnOfUnusedSeed(config);
  printSettings(std::cout, config);
  const CostRate rate = timeOptimizerRuns(config, runSeed(config), calibrationMilliseconds);
  writeDryRunReport(std::cout, config, start->resume.resuming, start->resume.plan.keptRows, rate);
  if (!std::cout) return consoleFailed("nothing was run and no file was touched");
  return {};
}
