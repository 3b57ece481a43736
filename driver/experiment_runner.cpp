#include "driver/experiment_runner.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "driver/config_check.h"
#include "driver/experiment_config.h"
#include "driver/parallel_runner.h"
#include "driver/platform.h"
#include "driver/progress.h"
#include "driver/resume.h"
#include "driver/sweep_network.h"
#include "driver/timed_runs.h"

namespace {

// It asks the user to bind the program to one processor core in the task manager before the
// computations start; the program itself sets no affinity.
const char* const affinityMessage =
    "Перед запуском вычислений в диспетчере задач задайте сходство программы и вычислительного "
    "ядра";

// An empty line and the case line.
void writeCaseLine(const SweepPoint& point, std::ostream& console) {
  console << std::endl
          << "Num nodes: " << point.nodeCount << " Dense: " << point.density
          << " Buffer: " << point.bufferSize << " Num goals: " << point.goalCount
          << " Goals size: " << point.goalSize << std::endl;
}

std::string errorReason(int error) {
  return error != 0 ? std::strerror(error) : "the write failed";
}

// The results file, written one whole line at a time. A line that cannot be written completely
// is taken back, so the file only ever holds complete lines.
class ResultsFile {
 public:
  // Creates or truncates the file and writes the header. Returns false with `error` set when
  // either fails.
  bool create(std::string& error) {
    errno = 0;
    file_.open(resultsFileName);
    if (!file_.is_open()) {
      error = errorReason(errno);
      return false;
    }
    file_.imbue(std::locale::classic());
    return writeLine(resultsHeader, error);
  }

  // Cuts the file back to its first `keptBytes` bytes (the header and the kept rows) and
  // appends from there; with 0 creates it as a new one.
  bool resume(std::uintmax_t keptBytes, std::string& error) {
    if (keptBytes == 0) return create(error);
    std::error_code cutError;
    std::filesystem::resize_file(resultsFileName, keptBytes, cutError);
    if (cutError) {
      error = cutError.message();
      return false;
    }
    errno = 0;
    file_.open(resultsFileName, std::ios::app);
    if (!file_.is_open()) {
      error = errorReason(errno);
      return false;
    }
    file_.imbue(std::locale::classic());
    completeBytes_ = keptBytes;
    return true;
  }

  bool writeLine(const std::string& line, std::string& error) {
    errno = 0;
    file_ << line << std::endl;
    if (file_) {
      completeBytes_ += line.size() + 1;
      return true;
    }
    error = errorReason(errno);
    file_.close();
    // A regular file may hold part of the line now; devices have nothing to take back.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(resultsFileName, ignored)) {
      std::filesystem::resize_file(resultsFileName, completeBytes_, ignored);
    }
    return false;
  }

  bool close(std::string& error) {
    errno = 0;
    file_.close();
    if (file_) return true;
    error = errorReason(errno);
    return false;
  }

 private:
  std::ofstream file_;
  std::uintmax_t completeBytes_ = 0;
};

// Decides for every case of the sweep whether it runs here (this shard's cases, less those whose
// rows a resumed file already holds) and runs it, on this thread streaming to the console or on
// the worker threads, whose console text and rows come back in sweep order.
class SweepRun final : public SweepVisitor {
 public:
  SweepRun(const ExperimentConfig& config, std::uint64_t keptRows, ResultsFile& results,
           std::ostream& console)
      : fromFile_(!config.Topology.empty()),
        shard_(config.Shard),
        keptRows_(keptRows),
        console_(console),
        results_(results),
        progress_(config, keptRows) {
    const unsigned workers = workerThreadCount(config.Threads);
    if (workers > 1) {
      parallel_ = std::make_unique<ParallelRunner>(
          workers, ParallelRunner::limitsFor(workers), timedCaseJob(),
          [this](const std::string& consoleText, const std::string* row) {
            console_ << consoleText << std::flush;
            return row == nullptr || caseFinished(*row);
          });
    }
  }

  void networkSkipped(std::uint32_t nodeCount, double density) override {
    progress_.networkSkipped();
    if (ownCasesSeen_ < keptRows_ || stopped_) return;  // inside the part already finished
    std::ostringstream notice;
    notice.imbue(std::locale::classic());
    notice << std::endl
           << "Num nodes: " << nodeCount << " Dense: " << density << " skipped: "
           << (nodeCount < 2 ? "a network of fewer than 2 nodes has no links"
               : fromFile_   ? "the Topology file's network has no links"
                             : "the drawn network has no links")
           << ", so no goal can be drawn" << std::endl;
    if (parallel_ == nullptr) {
      console_ << notice.str();
    } else if (!parallel_->addNotice(notice.str())) {
      stopped_ = true;
    }
  }

  bool caseReady(CaseWork work) override {
    if (stopped_) return false;
    const std::uint64_t position = casesSeen_++;
    const bool runsHere = shard_.selects(position) && ownCasesSeen_++ >= keptRows_;
    progress_.caseReached(work.point, runsHere);
    if (parallel_ == nullptr) return !runsHere || caseFinished(runCase(work, console_));
    stopped_ = !(runsHere ? parallel_->addCase(std::move(work)) : parallel_->deliverFinished());
    return !stopped_;
  }

  // Waits for the cases still running. False when writing a row failed.
  bool finish() {
    if (stopped_) return false;
    if (parallel_ != nullptr && !parallel_->finish()) return false;
    progress_.finish();
    return true;
  }

  const std::string& writeError() const { return writeError_; }
  std::uint64_t rowsInFile() const { return keptRows_ + rowsWritten_; }

 private:
  // The one place where a finished case is written.
  bool caseFinished(const std::string& row) {
    if (!results_.writeLine(row, writeError_)) return false;
    ++rowsWritten_;
    progress_.caseDone();
    return true;
  }

  bool fromFile_;  // the network is the Topology file's
  ShardSelection shard_;
  std::uint64_t keptRows_;
  std::ostream& console_;
  ResultsFile& results_;
  SweepProgress progress_;                     // on standard error, when it is a terminal
  std::unique_ptr<ParallelRunner> parallel_;  // none for one thread
  std::uint64_t casesSeen_ = 0;                // of the whole sweep
  std::uint64_t ownCasesSeen_ = 0;             // of this shard
  bool stopped_ = false;
  std::string writeError_;
  std::uint64_t rowsWritten_ = 0;
};

// With Resume 1: how much of "test_db.txt" is kept. Returns false, having said why on std::cerr,
// with `status` set, when the run cannot start.
bool planResumedRun(const ExperimentConfig& config, const TopologyFile* network, ResumePlan& plan,
                    bool& resuming, int& status) {
  resuming = false;
  std::error_code statusError;
  if (std::filesystem::status(resultsFileName, statusError).type() ==
      std::filesystem::file_type::not_found) {
    std::cerr << resultsFileName
              << ": not found, so there is nothing to resume; a fresh run starts" << std::endl;
    return true;
  }
  errno = 0;
  std::ifstream file(resultsFileName);
  if (!file.is_open()) {
    std::cerr << "netsweep: cannot read " << resultsFileName << " to resume it ("
              << errorReason(errno) << "); nothing was run" << std::endl;
    status = exitIoFailure;
    return false;
  }
  const std::string refusal = planResume(file, resultsFileName, config, plan, network);
  if (!refusal.empty()) {
    std::cerr << refusal << std::endl
              << "netsweep: resume refused; nothing was run and " << resultsFileName
              << " was not touched" << std::endl;
    status = exitConfigRefused;
    return false;
  }
  resuming = true;
  return true;
}

}  // namespace

std::string runCase(const CaseWork& work, std::ostream& console) {
  writeCaseLine(work.point, console);
  return caseFields(work.point) + runTimedCase(work.inputs(), console).rowTail;
}

ParallelRunner::CaseJob timedCaseJob() {
  ParallelRunner::CaseJob job;
  job.parts = runsPerCase;
  job.runPart = [](const CaseWork& work, unsigned part, std::ostream& console) {
    if (part == 0) writeCaseLine(work.point, console);
    TimedRun run = runOptimizerOnce(work.inputs(), static_cast<int>(part) + 1, console);
    return ParallelRunner::PartResult{std::move(run.resultFields), run.milliseconds};
  };
  job.join = [](const CaseWork& work, const std::vector<ParallelRunner::PartResult>& runs,
                std::ostream& console) {
    double total = 0;
    for (const ParallelRunner::PartResult& run : runs) total += run.milliseconds;
    const double mean = total / static_cast<double>(runs.size());
    return caseFields(work.point) + closeTimedCase(runs.back().row, mean, console);
  };
  return job;
}

int runExperiments() {
  const ConfigFileReading reading = readConfig();
  if (reading.refused) {
    std::cerr << "netsweep: configuration refused; nothing was run and " << resultsFileName
              << " was not touched" << std::endl;
    return exitConfigRefused;
  }
  std::optional<SweepNetwork> network;
  if (reading.config.Demands && reading.config.Topology.empty()) {
    // A run without a file keeps the rows it always had.
    std::cerr << "config.txt: Demands 1 takes the goals from the Topology file's demands, but no "
                 "file is named: the goals are drawn as without it"
              << std::endl;
  }
  if (!reading.config.Topology.empty()) {
    std::string error;
    network = loadSweepNetwork(reading.config, ".", std::cerr, error);
    if (!network) {
      std::cerr << error << std::endl
                << "netsweep: configuration refused; nothing was run and " << resultsFileName
                << " was not touched" << std::endl;
      return exitConfigRefused;
    }
  }
  const ExperimentConfig config = network ? sweptConfig(reading.config, *network) : reading.config;
  const TopologyFile* const fileNetwork = network ? &network->topology : nullptr;
  const std::vector<std::string> refusals = checkConfig(config, physicalMemoryBytes());
  if (!refusals.empty()) {
    for (const std::string& refusal : refusals) std::cerr << "config.txt: " << refusal << std::endl;
    std::cerr << "netsweep: configuration refused; nothing was run and " << resultsFileName
              << " was not touched" << std::endl;
    return exitConfigRefused;
  }

  ResumePlan resume;
  bool resuming = false;
  if (config.Resume) {
    int status = exitSuccess;
    if (!planResumedRun(config, fileNetwork, resume, resuming, status)) return status;
  }

  std::srand(config.New_rand ? static_cast<unsigned>(std::time(nullptr)) : 42u);
  printSettings(std::cout, config);
  if (network) printNetworkSettings(std::cout, *network, config);
  std::cout << affinityMessage << std::endl;
  waitForKeyPress();

  ResultsFile results;
  std::unique_ptr<SweepRun> run;
  try {
    run = std::make_unique<SweepRun>(config, resume.keptRows, results, std::cout);
  } catch (const std::system_error& failure) {
    std::cerr << "netsweep: cannot start " << workerThreadCount(config.Threads)
              << " worker threads (" << failure.code().message() << "); the sweep was not started"
              << std::endl;
    return exitIoFailure;
  }
  std::string error;
  if (!(resuming ? results.resume(resume.keptBytes, error) : results.create(error))) {
    std::cerr << "netsweep: cannot " << (resuming ? "reopen " : "create ") << resultsFileName
              << " (" << error << "); the sweep was not started" << std::endl;
    return exitIoFailure;
  }
  if (resuming) std::cout << "Resuming after " << resume.keptRows << " finished cases" << std::endl;

  if (!walkSweep(config, *run, fileNetwork) || !run->finish()) {
    std::cerr << "netsweep: cannot write to " << resultsFileName << " (" << run->writeError()
              << "); the sweep stopped, the file keeps its header and the " << run->rowsInFile()
              << " complete rows before" << std::endl;
    return exitIoFailure;
  }
  run.reset();
  if (!results.close(error)) {
    std::cerr << "netsweep: cannot close " << resultsFileName << " (" << error << ")"
              << std::endl;
    return exitIoFailure;
  }
  return exitSuccess;
}
