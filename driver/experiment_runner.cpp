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
#include <sstream>
#include <vector>

#include "driver/config_check.h"
#include "driver/experiment_config.h"
#include "driver/platform.h"
#include "driver/timed_runs.h"

namespace {

const char* const resultsFileName = "test_db.txt";

// It asks the user to bind the program to one processor core in the task manager before the
// computations start; the program itself sets no affinity.
const char* const affinityMessage =
    "Перед запуском вычислений в диспетчере задач задайте сходство программы и вычислительного "
    "ядра";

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

// Runs each case as soon as it is ready and writes its row.
class SequentialRun final : public SweepVisitor {
 public:
  SequentialRun(std::ostream& console, ResultsFile& results)
      : console_(console), results_(results) {}

  void networkSkipped(std::uint32_t nodeCount, double density) override {
    console_ << std::endl
             << "Num nodes: " << nodeCount << " Dense: " << density << " skipped: "
             << (nodeCount < 2 ? "a network of fewer than 2 nodes has no links"
                               : "the drawn network has no links")
             << ", so no goal can be drawn" << std::endl;
  }

  bool caseReady(CaseWork work) override {
    const std::string row = runCase(work, console_);
    if (!results_.writeLine(row, writeError_)) return false;
    ++rowsWritten_;
    return true;
  }

  const std::string& writeError() const { return writeError_; }
  std::uint64_t rowsWritten() const { return rowsWritten_; }

 private:
  std::ostream& console_;
  ResultsFile& results_;
  std::string writeError_;
  std::uint64_t rowsWritten_ = 0;
};

}  // namespace

std::string runCase(const CaseWork& work, std::ostream& console) {
  const SweepPoint& point = work.point;
  console << std::endl
          << "Num nodes: " << point.nodeCount << " Dense: " << point.density
          << " Buffer: " << point.bufferSize << " Num goals: " << point.goalCount
          << " Goals size: " << point.goalSize << std::endl;
  std::ostringstream row;
  row.imbue(std::locale::classic());
  row << point.nodeCount << ";" << point.density << ";" << point.bufferSize << ";"
      << point.goalCount << ";" << point.goalSize;
  row << runTimedCase(work.inputs(), console).rowTail;
  return row.str();
}

int runExperiments() {
  const ExperimentConfig config = readConfig();
  const std::vector<std::string> refusals = checkConfig(config, physicalMemoryBytes());
  if (!refusals.empty()) {
    for (const std::string& refusal : refusals) std::cerr << "config.txt: " << refusal << std::endl;
    std::cerr << "netsweep: configuration refused; nothing was run and " << resultsFileName
              << " was not touched" << std::endl;
    return exitConfigRefused;
  }

  std::srand(config.New_rand ? static_cast<unsigned>(std::time(nullptr)) : 42u);
  printSettings(std::cout, config);
  std::cout << affinityMessage << std::endl;
  waitForKeyPress();

  ResultsFile results;
  std::string error;
  if (!results.create(error)) {
    std::cerr << "netsweep: cannot create " << resultsFileName << " (" << error
              << "); the sweep was not started" << std::endl;
    return exitIoFailure;
  }
  SequentialRun run(std::cout, results);
  if (!walkSweep(config, run)) {
    std::cerr << "netsweep: cannot write to " << resultsFileName << " (" << run.writeError()
              << "); the sweep stopped, the file keeps its header and the " << run.rowsWritten()
              << " complete rows before" << std::endl;
    return exitIoFailure;
  }
  if (!results.close(error)) {
    std::cerr << "netsweep: cannot close " << resultsFileName << " (" << error << ")"
              << std::endl;
    return exitIoFailure;
  }
  return exitSuccess;
}
