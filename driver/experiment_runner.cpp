#include "driver/experiment_runner.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "driver/config_check.h"
#include "driver/exit_status.h"
#include "driver/experiment_config.h"
#include "driver/parallel_runner.h"
#include "driver/platform.h"
#include "driver/results_file.h"
#include "driver/resume.h"
#include "driver/sweep_run.h"
#include "driver/sweep_walker.h"

namespace {

// It asks the user to bind the program to one processor core in the task manager before the
// computations start; the program itself sets no affinity.
const char* const affinityMessage =
    "Перед запуском вычислений в диспетчере задач задайте сходство программы и вычислительного "
    "ядра";

// Reads "config.txt" into `config`. False, having said why on std::cerr, when the sweep it
// describes cannot run.
bool readRunnableConfig(ExperimentConfig& config) {
  const ConfigFileReading reading = readConfig();
  bool refused = reading.refused;
  if (!refused) {
    const std::vector<std::string> refusals = checkConfig(reading.config, physicalMemoryBytes());
    for (const std::string& refusal : refusals) std::cerr << "config.txt: " << refusal << std::endl;
    refused = !refusals.empty();
  }
  if (refused) {
    std::cerr << "netsweep: configuration refused; nothing was run and " << resultsFileName
              << " was not touched" << std::endl;
    return false;
  }
  config = reading.config;
  return true;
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

// Starts the workers, opens "test_db.txt" as `resume` says, walks the sweep into it and closes
// it.
int runSweep(const ExperimentConfig& config, const ResumedRun& resume) {
  ResultsWriter results;
  std::unique_ptr<SweepRun> run;
  try {
    run = std::make_unique<SweepRun>(config, resume.plan.keptRows, results, std::cout);
  } catch (const std::system_error& failure) {
    std::cerr << "netsweep: cannot start " << workerThreadCount(config.Threads)
              << " worker threads (" << failure.code().message() << "); the sweep was not started"
              << std::endl;
    return exitIoFailure;
  }
  if (!openResultsFile(results, resume)) return exitIoFailure;
  if (resume.resuming) {
    std::cout << "Resuming after " << resume.plan.keptRows << " finished cases" << std::endl;
  }

  if (!walkSweep(config, *run) || !run->finish()) {
    std::cerr << "netsweep: cannot write to " << resultsFileName << " (" << run->writeError()
              << "); the sweep stopped, the file keeps its header and the " << run->rowsInFile()
              << " complete rows before" << std::endl;
    return exitIoFailure;
  }
  run.reset();
  std::string error;
  if (!results.close(error)) {
    std::cerr << "netsweep: cannot close " << resultsFileName << " (" << error << ")"
              << std::endl;
    return exitIoFailure;
  }
  return exitSuccess;
}

}  // namespace

int runExperiments() {
  ExperimentConfig config;
  if (!readRunnableConfig(config)) return exitConfigRefused;
  ResumedRun resume;
  if (config.Resume) {
    resume = planResumedRun(config, std::cerr);
    if (resume.status != exitSuccess) return resume.status;
  }

  std::srand(config.New_rand ? static_cast<unsigned>(std::time(nullptr)) : fixedSeed);
  printSettings(std::cout, config);
  std::cout << affinityMessage << std::endl;
  waitForKeyPress();

  return runSweep(config, resume);
}
