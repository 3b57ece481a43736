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
#include "results/run_recording.h"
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

// Creates "test_db.txt", or cuts it back to the rows that `resume` keeps. False, having said why,
// when that fails.
bool openResultsFile(ResultsWriter& results, const ResumedRun& resume) {
  std::string error;
  if (resume.resuming ? results.resume(resume.plan.keptBytes, error) : results.create(error)) {
    return true;
  }
  std::cerr << "netsweep: cannot " << (resume.resuming ? "reopen " : "create ") << resultsFileName
            << " (" << error << "); the sweep was not started" << std::endl;
  return false;
}

// The record of the store's last run, and whether "test_db.txt" is resumed: checked before the
// key press, so that a refused run touches neither file.
struct RunStart {
  ExitStatus status = exitSuccess;
  ResumedRun resume;
  std::optional<RunRecord> lastRun;
  // The bytes of config.txt as read: the record keeps these, not what the file may say later.
  std::optional<std::string> configText;
};

// The store is checked first: it records every key, the text rows only the cases' own. A dry
// run opens the store `readOnly`, a run as one that may roll back what a kill left.
RunStart planRunStart(const ExperimentConfig& config, ResultsStore::Opening opening) {
  RunStart start;
  std::error_code statusError;
  std::string problem =
      storeRefusal(storeFileName, config,
                   config.Resume && std::filesystem::exists(resultsFileName, statusError),
                   start.lastRun, opening);
  if (problem.empty() && config.Resume) {
    start.resume = planResumedRun(config, std::cerr);
    start.status = start.resume.status;
    if (start.status != exitSuccess) return start;
    if (start.resume.resuming) {
      problem = unrecordedRowsRefusal(storeFileName, start.resume.plan.keptRows, start.lastRun);
    }
  }
  if (!problem.empty()) {
    std::cerr << "netsweep: " << problem << std::endl
              << "netsweep: refused; nothing was run and neither " << resultsFileName << " nor "
              << storeFileName << " was touched" << std::endl;
    start.status = exitConfigRefused;
  }
  return start;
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

// Starts the workers, opens "test_db.txt" and the store as `start` says, walks the sweep into
// both and closes them.
int runSweep(const ExperimentConfig& config, std::uint32_t seed, RunStart& start,
             PreviousResults& previous) {
  std::optional<StoreRun> store = openStore(config, seed, start);
  if (!store) {
    previous.putBack();
    return exitIoFailure;
  }
  const ResumedRun& resume = start.resume;
  ResultsWriter results;
  // Before the worker threads start, so that the batch clock alone takes the signals.
  const HeldStopSignals held;
  std::unique_ptr<SweepRun> run;
  try {
    run = std::make_unique<SweepRun>(config, resume.plan.keptRows, results, *store, std::cout);
  } catch (const std::system_error& failure) {
    std::cerr << "netsweep: cannot start " << workerThreadCount(config.Threads)
              << " worker threads (" << failure.code().message() << "); the sweep was not started"
              << std::endl;
    recordFailure(*store, "the worker threads could not be started");
    previous.putBack();
    return exitIoFailure;
  }
  if (!openResultsFile(results, resume)) {
    recordFailure(*store, classicText("cannot create ", resultsFileName));
    previous.putBack();
    return exitIoFailure;
  }
  if (resume.resuming) {
    std::cout << "Resuming after " << resume.plan.keptRows << " finished cases" << std::endl;
  }

  const double sweepStart = elapsedMilliseconds();
  bool swept = false;
  {
    std::optional<BatchClock> clock;
    try {
      // A signal commits the finished cases before it ends the program.
      clock.emplace([&run] { run->commitDue(); }, [&run](int) { run->commit(); });
    } catch (const std::system_error& failure) {
      std::cerr << "netsweep: cannot start the thread that commits the cases ("
                << failure.code().message() << "); the sweep was not started" << std::endl;
      recordFailure(*store, "the batch clock could not be started");
      return exitIoFailure;
    }
    try {
      const bool walked = walkSweep(config, seed, *run);
      swept = run->finish() && walked;
    } catch (const std::bad_alloc&) {
      clock.reset();
      recordFailure(*store, "out of memory: an allocation failed");
      throw;
    }
  }
  if (run->writeError().empty() && !std::cout) {
    recordFailure(*store, "standard output could not be written");
    return consoleFailed(classicText("the sweep stopped, ", resultsFileName,
                                     " keeps its header and the ", run->rowsInFile(),
                                     " complete rows"));
  }
  if (!swept) return sweepStopped(*run, *store);
  const std::uint64_t rowsWritten = run->rowsInFile() - resume.plan.keptRows;
  run.reset();
  std::string error;
  if (!results.close(error)) {
    std::cerr << "netsweep: cannot close " << resultsFileName << " (" << error << ")"
              << std::endl;
    recordFailure(*store, classicText("cannot close ", resultsFileName, " (", error, ")"));
    return exitIoFailure;
  }
  try {
    store->store.endRun(store->runId, RunOutcome::finished);
  } catch (const StoreError& failure) {
    std::cerr << "netsweep: " << failure.what() << std::endl;
    return exitIoFailure;
  }
  std::cerr << sweepSummary(rowsWritten, resume.plan.keptRows, elapsedMilliseconds() - sweepStart)
            << std::endl;
  return exitSuccess;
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

  // A fresh run keeps the rows of an earlier one beside its own, under a name that says so.
  PreviousResults previous(".", {resultsFileName, storeFileName});
  if (!start.resume.resuming) {
    if (!previous.setAside(utcFileStamp())) {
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
