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

// Reads "config.txt" into `config`. False, having said why on std::cerr, when the sweep it
// describes cannot run.
bool readRunnableConfig(ExperimentConfig& config, std::optional<std::string>& configText) {
  ConfigFileReading reading = readConfig();
  bool refused = reading.refused;
  if (!refused) {
    // A network file replaces the Nodes and Dense levels before they are checked.
    const std::string networkProblem = attachNetwork(reading.config, ".", std::cerr);
    if (!networkProblem.empty()) std::cerr << networkProblem << std::endl;
    refused = !networkProblem.empty();
  }
  if (!refused) {
    const std::vector<std::string> refusals = checkConfig(
        reading.config, memoryLimit(physicalMemoryBytes(), controlGroupMemoryLimit()));
    for (const std::string& refusal : refusals) std::cerr << "config.txt: " << refusal << std::endl;
    refused = !refusals.empty();
  }
  if (refused) {
    std::cerr << "netsweep: configuration refused; nothing was run and " << resultsFileName
              << " was not touched" << std::endl;
    return false;
  }
  config = reading.config;
  configText = std::move(reading.text);
  if (!configText) {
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
  return true;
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
int consoleFailed(const std::string& outcome) {
  std::cerr << "netsweep: cannot write to standard output (" << standardOutputFailure() << "); "
            << outcome << std::endl;
  return exitIoFailure;
}

// Creates "test_db.txt", or cuts it back to the rows that `resume` keeps. Returns what failed,
// having said so, or nothing.
std::optional<std::string> openResultsFile(ResultsWriter& results, const ResumedRun& resume) {
  std::string error;
  if (resume.resuming ? results.resume(resume.plan.keptBytes, error) : results.create(error)) {
    return std::nullopt;
  }
  const std::string failure = classicText("cannot ", resume.resuming ? "reopen " : "create ",
                                          resultsFileName, " (", error, ")");
  std::cerr << "netsweep: " << failure << "; the sweep was not started" << std::endl;
  return failure;
}

// The record of the store's last run, and whether "test_db.txt" is resumed: checked before the
// key press, so that a refused run touches neither file.
struct RunStart {
  ExitStatus status = exitSuccess;
  ResumedRun resume;
  std::optional<RunRecord> lastRun;
  std::uint64_t storedCases = 0;  // in the store as it was found
  // The bytes of config.txt as read: the record keeps these, not what the file may say later.
  std::optional<std::string> configText;
};

// The store is checked first: it records every key, the text rows only the cases' own. A dry
// run opens the store `readOnly`, a run as one that may roll back what a kill left.
RunStart planRunStart(const ExperimentConfig& config, ResultsStore::Opening opening) {
  RunStart start;
  std::error_code statusError;
  const bool resultsFound = std::filesystem::exists(resultsFileName, statusError);
  std::string problem = storeRefusal(storeFileName, config, config.Resume && resultsFound,
                                     start.lastRun, start.storedCases, opening);
  if (problem.empty() && config.Resume && !resultsFound) {
    problem = missingResultsRefusal(storeFileName, start.storedCases);
  }
  if (problem.empty() && config.Resume) {
    start.resume = planResumedRun(config, std::cerr);
    start.status = start.resume.status;
    if (start.status != exitSuccess) return start;
    if (start.resume.resuming) {
      problem = unrecordedRowsRefusal(storeFileName, start.resume.plan.keptRows, start.lastRun);
      if (problem.empty()) {
        problem = pairRefusal(storeFileName, start.resume.plan.keptRows, start.storedCases);
      }
      // Nothing to resume after: the run starts afresh, and keeps the store's cases aside.
      if (problem.empty() && start.resume.plan.keptRows == 0 && start.storedCases > 1) {
        start.resume.resuming = false;
      }
    }
  }
  if (problem.empty() && start.resume.resuming && !routingNames(config.Routings).empty()) {
    const Checked<std::uintmax_t> routings =
        routingsKeptBytes(start.resume.plan.keptRows, routingNames(config.Routings));
    if (!routings && routings.refusal().kind != Failure::refused) {
      std::cerr << "netsweep: " << routings.refusal().reasons.front() << "; nothing was run"
                << std::endl;
      start.status = exitStatusFor(routings.refusal().kind);
      return start;
    }
    if (!routings) problem = routings.refusal().reasons.front();
  }
  if (!problem.empty()) {
    std::cerr << "netsweep: " << problem << std::endl
              << "netsweep: refused; nothing was run and neither " << resultsFileName << " nor "
              << storeFileName << " was touched" << std::endl;
    start.status = exitConfigRefused;
  }
  return start;
}

// With Routings other than none: creates routings_db.txt, or cuts it back to the rows of the
// cases that test_db.txt keeps. Returns what failed, having said so, or nothing.
std::optional<std::string> openRoutingsFile(ResultsWriter& routings, const ResumedRun& resume,
                                            const std::vector<RoutingName>& names) {
  std::string error;
  if (resume.resuming) {
    const Checked<std::uintmax_t> kept = routingsKeptBytes(resume.plan.keptRows, names);
    if (!kept) {
      error = kept.refusal().reasons.front();
    } else if (routings.resume(*kept, error)) {
      return std::nullopt;
    }
  } else if (routings.create(error)) {
    return std::nullopt;
  }
  const std::string failure = classicText("cannot ", resume.resuming ? "reopen " : "create ",
                                          routingsFileName, " (", error, ")");
  std::cerr << "netsweep: " << failure << "; the sweep was not started" << std::endl;
  return failure;
}

// Records the end of a run that failed; the message on standard error says the rest.
void recordFailure(StoreRun& store, const std::string& why) {
  try {
    store.store.endRun(store.runId, RunOutcome::failed, why);
  } catch (const StoreError&) {
  }
}

// Opens the store and begins the run's record; keeps only the rows that both files hold.
std::optional<StoreRun> openStore(const ExperimentConfig& config, std::uint32_t seed,
                                  RunStart& start) {
  ResumedRun& resume = start.resume;
  std::optional<StoreRun> store;
  try {
    store.emplace(startStoreRun(
        storeFileName,
        startRecord(config, start.configText, seed, workerThreadCount(config.Threads)),
        resume.resuming, resume.plan.keptRows, start.lastRun));
  } catch (const StoreError& failure) {
    std::cerr << "netsweep: " << failure.what() << "; the sweep was not started" << std::endl;
    return std::nullopt;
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

// Says why the sweep stopped at a failed write, and records it.
int sweepStopped(const SweepRun& run, StoreRun& store) {
  if (run.storeFailed()) {
    std::cerr << "netsweep: " << run.writeError() << "; the sweep stopped, " << resultsFileName
              << " keeps its header and the " << run.rowsInFile() << " complete rows before, "
              << storeFileName << " the same cases" << std::endl;
    recordFailure(store, run.writeError());
  } else {
    std::cerr << "netsweep: cannot write to " << resultsFileName << " (" << run.writeError()
              << "); the sweep stopped, the file keeps its header and the " << run.rowsInFile()
              << " complete rows before" << std::endl;
    recordFailure(store,
                  classicText("cannot write to ", resultsFileName, " (", run.writeError(), ")"));
  }
  return exitIoFailure;
}

// A signal stopped the sweep between two cases: closes both files and records why. The program
// then ends by that signal (endByStopSignal).
int sweepInterrupted(std::unique_ptr<SweepRun>& run, StoreRun& store, ResultsWriter& results,
                     int signalNumber) {
  const std::uint64_t rows = run->rowsInFile();
  run.reset();  // the workers' parts under way end first
  const std::string why = classicText("stopped by ", signalName(signalNumber));
  std::string error;
  if (!results.close(error)) {
    std::cerr << "netsweep: cannot close " << resultsFileName << " (" << error << ")"
              << std::endl;
  }
  try {
    store.store.endRun(store.runId, RunOutcome::interrupted, why);
  } catch (const StoreError& failure) {
    std::cerr << "netsweep: " << failure.what() << std::endl;
  }
  std::cerr << "netsweep: " << why << "; " << resultsFileName << " keeps its header and the "
            << rows << " complete rows, " << storeFileName
            << " the same cases; Resume 1 goes on from there" << std::endl;
  return 128 + signalNumber;
}

// Starts the workers, opens "test_db.txt" and the store as `start` says, walks the sweep into
// both and closes them.
// The sweep's run over the store and the results file, its worker threads started and the file
// opened; none, having said why and put an earlier run's files back, when that fails.
std::unique_ptr<SweepRun> startSweepRun(const ExperimentConfig& config, const ResumedRun& resume,
                                        StoreRun& store, ResultsWriter& results,
                                        ResultsWriter& routings, PreviousResults& previous) {
  std::unique_ptr<SweepRun> run;
  try {
    run = std::make_unique<SweepRun>(config, resume.plan.keptRows, results, store, std::cout);
  } catch (const std::system_error& failure) {
    std::cerr << "netsweep: cannot start " << workerThreadCount(config.Threads)
              << " worker threads (" << failure.code().message() << "); the sweep was not started"
              << std::endl;
    recordFailure(store, "the worker threads could not be started");
    previous.putBack();
    return nullptr;
  }
  if (!run->routings().empty()) {
    if (const std::optional<std::string> failure =
            openRoutingsFile(routings, resume, run->routings())) {
      recordFailure(store, *failure);
      previous.putBack();
      return nullptr;
    }
    run->alsoWriteRoutings(routings);
  }
  if (const std::optional<std::string> failure = openResultsFile(results, resume)) {
    recordFailure(store, *failure);
    previous.putBack();
    return nullptr;
  }
  return run;
}

// Walks the sweep while the batch clock commits what is due. Whether every case ran and was
// written; none when the clock could not be started.
std::optional<bool> walkWithClock(const ExperimentConfig& config, std::uint32_t seed,
                                  SweepRun& run, StoreRun& store) {
  std::optional<BatchClock> clock;
  try {
    clock.emplace([&run] { run.commitDue(); });
  } catch (const std::system_error& failure) {
    std::cerr << "netsweep: cannot start the thread that commits the cases ("
              << failure.code().message() << "); the sweep was not started" << std::endl;
    recordFailure(store, "the batch clock could not be started");
    return std::nullopt;
  }
  try {
    const bool walked = walkSweep(config, seed, run);
    return run.finish() && walked;
  } catch (const std::bad_alloc&) {
    clock.reset();
    recordFailure(store, "out of memory: an allocation failed");
    throw;
  }
}

// A sweep that ran to its end: the results file closed and the run recorded as finished.
int sweepFinished(StoreRun& store, ResultsWriter& results, std::uint64_t rowsWritten,
                  std::uint64_t keptRows, double sweepStart) {
  std::string error;
  if (!results.close(error)) {
    std::cerr << "netsweep: cannot close " << resultsFileName << " (" << error << ")"
              << std::endl;
    recordFailure(store, classicText("cannot close ", resultsFileName, " (", error, ")"));
    return exitIoFailure;
  }
  try {
    store.store.endRun(store.runId, RunOutcome::finished);
  } catch (const StoreError& failure) {
    std::cerr << "netsweep: " << failure.what() << std::endl;
    return exitIoFailure;
  }
  std::cerr << sweepSummary(rowsWritten, keptRows, elapsedMilliseconds() - sweepStart)
            << std::endl;
  return exitSuccess;
}

int runSweep(const ExperimentConfig& config, std::uint32_t seed, RunStart& start,
             PreviousResults& previous) {
  std::optional<StoreRun> store = openStore(config, seed, start);
  if (!store) {
    previous.putBack();
    return exitIoFailure;
  }
  const ResumedRun& resume = start.resume;
  ResultsWriter results;
  ResultsWriter routings(routingsFileName, ResultsWriter::Flush::everyLine, routingsHeader());
  std::unique_ptr<SweepRun> run =
      startSweepRun(config, resume, *store, results, routings, previous);
  if (run == nullptr) return exitIoFailure;
  if (resume.resuming) {
    std::cout << "Resuming after " << resume.plan.keptRows << " finished cases" << std::endl;
  }

  const double sweepStart = elapsedMilliseconds();
  const std::optional<bool> swept = walkWithClock(config, seed, *run, *store);
  if (!swept) return exitIoFailure;
  if (run->writeError().empty() && !std::cout) {
    recordFailure(*store, "standard output could not be written");
    return consoleFailed(classicText("the sweep stopped, ", resultsFileName,
                                     " keeps its header and the ", run->rowsInFile(),
                                     " complete rows"));
  }
  if (!*swept && run->writeError().empty() && stopSignal() != 0) {
    return sweepInterrupted(run, *store, results, stopSignal());
  }
  if (!*swept) return sweepStopped(*run, *store);
  const std::uint64_t rowsWritten = run->rowsInFile() - resume.plan.keptRows;
  run.reset();
  return sweepFinished(*store, results, rowsWritten, resume.plan.keptRows, sweepStart);
}

}  // namespace

int runExperiments() {
  ExperimentConfig config;
  std::optional<std::string> configText;
  if (!readRunnableConfig(config, configText)) return exitConfigRefused;
  // Held until the program ends: a second copy in this folder stops here, touching nothing.
  const FolderLock lock(".", FolderLock::Mode::exclusive);
  if (!lock.held()) {
    std::cerr << "netsweep: " << lock.problem() << "; nothing was run and " << resultsFileName
              << " was not touched" << std::endl;
    return exitIoFailure;
  }
  RunStart start = planRunStart(config, ResultsStore::Opening::readExisting);
  if (start.status != exitSuccess) return start.status;
  start.configText = std::move(configText);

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
  if (!start.resume.resuming) {
    if (!previous.setAside(utcFileStamp(), start.storedCases)) {
      std::cerr << "netsweep: " << previous.problem() << "; the sweep was not started"
                << std::endl;
      return exitIoFailure;
    }
    if (!previous.notice().empty()) std::cerr << "netsweep: " << previous.notice() << std::endl;
  }
  return runSweep(config, seed, start, previous);
}

int dryRunExperiments() {
  ExperimentConfig config;
  std::optional<std::string> configText;
  if (!readRunnableConfig(config, configText)) return exitConfigRefused;
  // No folder lock: nothing here is written, and a run going on in the folder may be looked at.
  const RunStart start = planRunStart(config, ResultsStore::Opening::readOnly);
  if (start.status != exitSuccess) return start.status;
  warnOfUnusedSeed(config);
  printSettings(std::cout, config);
  const CostRate rate = timeOptimizerRuns(config, runSeed(config), calibrationMilliseconds);
  writeDryRunReport(std::cout, config, start.resume.resuming, start.resume.plan.keptRows, rate);
  if (!std::cout) return consoleFailed("nothing was run and no file was touched");
  return exitSuccess;
}
