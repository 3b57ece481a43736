#include "validation/validator.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "sweep/classic_text.h"
#include "results/exit_status.h"
#include "results/program_version.h"
#include "results/folder_lock.h"
#include "sweep/platform.h"
#include "results/previous_results.h"
#include "results/results_file.h"
#include "results/results_store.h"
#include "routings/routing_names.h"
#include "validation/prediction.h"
#include "validation/run_folder.h"
#include "validation/validation_rows.h"
#include "validation/validation_store.h"
#include "validation/validator_options.h"

namespace {

namespace fs = std::filesystem;

struct CaseJob {
  const ValidationCase* validationCase = nullptr;
  SimulationPlan plan;
  PredictedCase predicted;
  std::vector<double> predictedUtilisations;  // per link of the plan
};

// A case simulated by a child process, whose results come back through an unnamed file.
struct RunningCase {
  pid_t pid = -1;
  std::FILE* results = nullptr;
  std::size_t job = 0;
};

[[noreturn]] void simulateInChild(const CaseJob& job, const ReplicationSettings& settings,
                                  const ReplicationRunner& runReplication, std::FILE* results) {
  int status = 1;
  try {
    const SimulatedCase simulated =
        simulateCase(job.plan, job.validationCase->optimized.packetBits,
                     job.predictedUtilisations, settings, job.validationCase->position,
                     runReplication);
    const std::vector<double> values = flattenSimulatedCase(simulated);
    const std::size_t count = values.size();
    if (std::fwrite(&count, sizeof count, 1, results) == 1 &&
        std::fwrite(values.data(), sizeof(double), count, results) == count &&
        std::fflush(results) == 0) {
      status = 0;
    }
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "netsweep-validate: case %llu: %s\n",
                 static_cast<unsigned long long>(job.validationCase->position), problem.what());
  } catch (...) {
  }
  _exit(status);  // no destructors or exit handlers of the parent's state
}

std::optional<SimulatedCase> readChildResults(std::FILE* results) {
  std::rewind(results);
  std::size_t count = 0;
  if (std::fread(&count, sizeof count, 1, results) != 1) return std::nullopt;
  std::vector<double> values(count);
  if (std::fread(values.data(), sizeof(double), count, results) != count) return std::nullopt;
  try {
    return unflattenSimulatedCase(values);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::string describeExit(int status) {
  if (WIFEXITED(status)) return classicText("exit status ", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return classicText("signal ", WTERMSIG(status));
  return "an unknown end";
}

// The two text files, and the run's results store where it has one.
class ResultsFiles {
 public:
  // Throws std::runtime_error naming the file that cannot be created, StoreError for the store.
  ResultsFiles(const fs::path& directory, std::optional<ResultsStore> store,
               const ValidationRecord& validation)
      : casesPath_(directory / validationFileName),
        linksPath_(directory / validationLinksFileName),
        store_(std::move(store)) {
    if (store_) validationId_ = beginValidation(*store_, validation);
    open(cases_, casesPath_, validationHeader());
    open(links_, linksPath_, validationLinksHeader());
  }

  // Records the validation's outcome in the store, as the exit `status` says: a signal that
  // stopped it (stopSignal), or a failure.
  void end(int status) {
    if (!store_) return;
    if (status == exitSuccess) {
      endValidation(*store_, validationId_, RunOutcome::finished);
    } else if (stopSignal() != 0) {
      endValidation(*store_, validationId_, RunOutcome::interrupted,
                            classicText("stopped by ", signalName(stopSignal())));
    } else {
      endValidation(*store_, validationId_, RunOutcome::failed,
                            classicText("exit status ", status));
    }
  }

  // The store's row first: a case in the text files is in the store too.
  void write(const ValidationRow& row) {
    const ValidatedCase validated = validatedCase(row, validationId_);
    if (store_) addValidatedCase(*store_, validated);
    cases_ << validationCaseRow(validated) << '\n';
    cases_.flush();
    for (const std::string& line : validationLinkRows(validated)) links_ << line << '\n';
    links_.flush();
    if (!cases_) fail(casesPath_);
    if (!links_) fail(linksPath_);
  }

 private:
  static void open(std::ofstream& file, const fs::path& path, const std::string& header) {
    errno = 0;
    file.open(path, std::ios::trunc);
    if (!file.is_open()) fail(path);
    file.imbue(std::locale::classic());
    file << header << '\n';
    file.flush();
    if (!file) fail(path);
  }
  [[noreturn]] static void fail(const fs::path& path) {
    throw std::runtime_error(classicText(path.string(), ": cannot be written (",
                                         errno != 0 ? std::strerror(errno) : "write failed",
                                         ")"));
  }

  fs::path casesPath_;
  fs::path linksPath_;
  std::optional<ResultsStore> store_;
  std::int64_t validationId_ = 0;
  std::ofstream cases_;
  std::ofstream links_;
};

void printCase(std::ostream& console, const ValidationRow& row) {
  const LossEstimate& loss = row.simulated.loss;
  console << "Case " << row.position << " (" << caseFields(row.point)
          << "): lost share " << row.predicted.lostShare << " predicted, ";
  if (loss.observed()) {
    console << loss.share.mean << " +- " << loss.share.halfWidth << " simulated ("
            << loss.drops << " drops" << (row.simulated.precise ? ")" : ", too few to trust)");
  } else {
    console << "not observed, below " << loss.bound << " simulated";
  }
  console << "; delay " << row.predicted.delay * 1e3 << " ms predicted, "
          << row.simulated.delay.mean * 1e3 << " +- " << row.simulated.delay.halfWidth * 1e3
          << " ms simulated; " << row.simulated.packets << " packets";
  if (row.simulated.pilotPackets != 0) {
    console << " after a pilot of " << row.simulated.pilotPackets;
  }
  console << (row.simulated.warmedUp ? "" : " (warm-up cut short)") << std::endl;
}

// The jobs simulated on child processes, started in job order; a case's results wait until the
// rows of the cases before it are written.
class JobSimulation {
 public:
  JobSimulation(const std::vector<CaseJob>& jobs, const ReplicationSettings& settings,
                unsigned workers, const ReplicationRunner& runReplication, ResultsFiles& files,
                std::ostream& console, std::ostream& errors)
      : jobs_(jobs), settings_(settings), workers_(workers), runReplication_(runReplication),
        files_(files), console_(console), errors_(errors), done_(jobs.size()) {}

  // The exit status of the validation.
  int run() {
    while (written_ < jobs_.size()) {
      if (stopSignal() != 0) return interrupted();
      if (!startWorkers()) return exitIoFailure;
      if (running_.empty()) break;
      int childStatus = 0;
      const pid_t ended = waitpid(-1, &childStatus, 0);
      if (ended < 0) {
        if (errno == EINTR) continue;
        errors_ << "netsweep-validate: waiting for the worker processes failed ("
                << std::strerror(errno) << ")" << std::endl;
        stopAll();
        return exitIoFailure;
      }
      if (const std::optional<int> status = collect(ended, childStatus)) return *status;
      writeFinishedRows();
    }
    return exitSuccess;
  }

 private:
  // Starts the next jobs while fewer than `workers` run; false, every child stopped, when one
  // cannot be started.
  bool startWorkers() {
    while (running_.size() < workers_ && next_ < jobs_.size()) {
      std::FILE* results = std::tmpfile();
      if (results == nullptr) {
        errors_ << "netsweep-validate: cannot create a temporary file (" << std::strerror(errno)
                << ")" << std::endl;
        stopAll();
        return false;
      }
      console_.flush();
      errors_.flush();
      const pid_t pid = fork();
      if (pid == 0) {
        restoreStopSignals();
        simulateInChild(jobs_[next_], settings_, runReplication_, results);
      }
      if (pid < 0) {
        errors_ << "netsweep-validate: cannot start a worker process (" << std::strerror(errno)
                << ")" << std::endl;
        std::fclose(results);
        stopAll();
        return false;
      }
      running_.push_back({pid, results, next_++});
    }
    return true;
  }

  // Keeps the results of the child that `ended`; the exit status when it brought none.
  std::optional<int> collect(pid_t ended, int childStatus) {
    for (std::size_t r = 0; r < running_.size(); ++r) {
      if (running_[r].pid != ended) continue;
      const RunningCase child = running_[r];
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(r));
      const std::uint64_t position = jobs_[child.job].validationCase->position;
      if (WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) {
        done_[child.job] = readChildResults(child.results);
      }
      std::fclose(child.results);
      // Ctrl-C reaches the children too.
      if (!done_[child.job] && stopSignal() != 0) return interrupted();
      if (!done_[child.job]) {
        errors_ << "netsweep-validate: case " << position << ": the simulation failed ("
                << describeExit(childStatus) << "); the cases after it are not written"
                << std::endl;
        stopAll();
        return exitIoFailure;
      }
      break;
    }
    return std::nullopt;
  }

  // The rows of the cases simulated, in job order, up to the first still under way.
  void writeFinishedRows() {
    while (written_ < jobs_.size() && done_[written_]) {
      const ValidationCase& validated = *jobs_[written_].validationCase;
      ValidationRow row;
      row.position = validated.position;
      row.point = validated.point;
      row.links = validated.optimized.links;
      row.predicted = jobs_[written_].predicted;
      row.simulated = std::move(*done_[written_]);
      row.freshLengths = settings_.freshLengths;
      row.seed = settings_.seed;
      try {
        files_.write(row);
      } catch (...) {
        stopAll();  // no worker simulates on for rows that cannot be kept
        throw;
      }
      printCase(console_, row);
      done_[written_].reset();
      ++written_;
    }
  }

  // A signal stops the validation between cases: the children under way are stopped, the rows
  // written are kept.
  int interrupted() {
    stopAll();
    errors_ << "netsweep-validate: stopped by " << signalName(stopSignal()) << "; "
            << validationFileName << " and " << validationLinksFileName << " keep the "
            << written_ << (written_ == 1 ? " case" : " cases") << " validated before"
            << std::endl;
    return 128 + stopSignal();
  }

  void stopAll() {
    for (const RunningCase& child : running_) {
      kill(child.pid, SIGTERM);
      waitpid(child.pid, nullptr, 0);
      std::fclose(child.results);
    }
    running_.clear();
  }

  const std::vector<CaseJob>& jobs_;
  const ReplicationSettings& settings_;
  const unsigned workers_;
  const ReplicationRunner& runReplication_;
  ResultsFiles& files_;
  std::ostream& console_;
  std::ostream& errors_;
  std::vector<std::optional<SimulatedCase>> done_;  // per job, until its row is written
  std::vector<RunningCase> running_;
  std::size_t next_ = 0;     // the first job not started
  std::size_t written_ = 0;  // the jobs whose rows are written
};

// Simulates the jobs on up to `workers` child processes and writes their rows in order.
int simulateJobs(const std::vector<CaseJob>& jobs, const ReplicationSettings& settings,
                 unsigned workers, const ReplicationRunner& runReplication, ResultsFiles& files,
                 std::ostream& console, std::ostream& errors) {
  return JobSimulation(jobs, settings, workers, runReplication, files, console, errors).run();
}

// The cases to simulate, each with its plan and the model's prediction; a case that cannot be
// simulated is reported and left out.
std::vector<CaseJob> caseJobs(const std::vector<ValidationCase>& cases, double propagationDelay,
                              std::ostream& console, std::ostream& errors) {
  std::vector<CaseJob> jobs;
  for (const ValidationCase& validationCase : cases) {
    if (!validationCase.optimized.routed) {
      console << "Case " << validationCase.position << " (" << caseFields(validationCase.point)
              << "): not simulated, the run stopped before routing (a goal's target has no "
                 "way)"
              << std::endl;
      continue;
    }
    if (const std::optional<std::string> problem = unlinkedLoad(validationCase.optimized)) {
      errors << "netsweep-validate: case " << validationCase.position << " ("
             << caseFields(validationCase.point) << "): refused, not simulated: " << *problem
             << std::endl;
      continue;
    }
    SimulationPlan plan = planSimulation(validationCase.optimized);
    if (plan.goals.empty()) {
      console << "Case " << validationCase.position << " (" << caseFields(validationCase.point)
              << "): not simulated, no way of its goals crosses a link (every goal's target is "
                 "its source, or no traffic is admitted)"
              << std::endl;
      continue;
    }
    CaseJob job{&validationCase, std::move(plan),
                predictCase(validationCase.optimized, propagationDelay), {}};
    for (const PredictedLink& link : job.predicted.links) {
      job.predictedUtilisations.push_back(link.utilisation);
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// The run's results store, which the validation's rows join; none for a run of an earlier
// version, said on `errors`.
std::optional<ResultsStore> openRunStore(const fs::path& folder, std::ostream& errors) {
  std::optional<ResultsStore> store;
  const fs::path storeFile = folder / storeFileName;
  std::error_code statusError;
  if (fs::exists(storeFile, statusError)) {
    store.emplace(storeFile, ResultsStore::Opening::readExisting);
  } else {
    errors << "netsweep-validate: " << storeFile.string() << " is not there (a run of an "
           << "earlier version), so the validation goes to " << validationFileName << " and "
           << validationLinksFileName << " only" << std::endl;
  }
  return store;
}

// The store's record of the validation: what ran it, with which arguments and settings.
ValidationRecord validationRecord(const std::vector<std::string>& arguments,
                                  const RunFolder& runFolder,
                                  const ReplicationSettings& replication,
                                  std::optional<RoutingName> routing) {
  ValidationRecord record;
  record.version = std::string(programVersion());
  record.host = hostName();
  for (const std::string& argument : arguments) {
    record.arguments += (record.arguments.empty() ? "" : " ") + argument;
  }
  record.runSeed = runFolder.config.Seed;
  record.seed = replication.seed;
  record.freshLengths = replication.freshLengths;
  record.propagationDelay = replication.propagationDelay;
  if (routing) record.routing = std::string(routingLabel(*routing));
  return record;
}

// Reads the run folder, chooses and optimizes the cases, readies the output folder and simulates
// the cases. Throws as runValidator reports.
int validateRun(const std::vector<std::string>& arguments, const fs::path& folder,
                const ValidatorOptions& options, bool writesIntoRunFolder, std::ostream& console,
                std::ostream& errors, const ReplicationRunner& runReplication) {
  const RunFolder runFolder = readRunFolder(folder, errors);
  const std::vector<std::uint64_t> positions = chooseCases(runFolder, options.choice);
  const std::vector<ValidationCase> cases =
      optimizeChosenCases(runFolder, positions, options.routing);
  if (options.routing) {
    console << "Routing " << routingLabel(*options.routing) << ", judged by the optimizer's "
            << "final loading: its ways are simulated in place of the optimizer's" << std::endl;
  }
  const std::vector<CaseJob> jobs =
      caseJobs(cases, options.replication.propagationDelay, console, errors);
  fs::create_directories(options.output);
  std::optional<FolderLock> outputLock;
  if (!writesIntoRunFolder) outputLock.emplace(options.output, FolderLock::Mode::exclusive);
  if (outputLock && !outputLock->held()) {
    errors << "netsweep-validate: " << outputLock->problem() << "; nothing was validated"
           << std::endl;
    return exitIoFailure;
  }
  // An earlier validation's files are kept beside the new ones, as a run keeps its rows.
  PreviousResults previous(options.output, {validationFileName, validationLinksFileName});
  if (!previous.setAside(utcFileStamp())) {
    errors << "netsweep-validate: " << previous.problem() << "; nothing was validated"
           << std::endl;
    return exitIoFailure;
  }
  if (!previous.notice().empty()) errors << "netsweep-validate: " << previous.notice() << std::endl;
  std::optional<ResultsStore> store = openRunStore(folder, errors);
  const ValidationRecord record =
      validationRecord(arguments, runFolder, options.replication, options.routing);
  ResultsFiles files(options.output, std::move(store), record);
  const unsigned workers = workerThreadCount(options.threads.value_or(runFolder.config.Threads));
  catchStopSignals("netsweep-validate");
  const int status =
      simulateJobs(jobs, options.replication, workers, runReplication, files, console, errors);
  files.end(status);
  return status;
}

}  // namespace

int runValidator(const std::vector<std::string>& arguments, const fs::path& folder,
                 std::ostream& console, std::ostream& errors,
                 const ReplicationRunner& runReplication) {
  ValidatorOptions options;
  try {
    options = parseValidatorOptions(arguments);
  } catch (const std::invalid_argument& problem) {
    errors << "netsweep-validate: " << problem.what() << std::endl;
    return exitConfigRefused;
  }
  if (options.help) {
    console << validatorUsage();
    return exitSuccess;
  }
  if (options.version) {
    console << "netsweep-validate " << programVersion() << std::endl;
    return exitSuccess;
  }
  // Shared: shards of one validation read the folder side by side, while no run may start
  // afresh there and set its rows and store aside. Exclusive where the validation writes its
  // files into the run's folder, as one into any other folder holds that one.
  std::error_code notThere;
  const bool writesIntoRunFolder = fs::equivalent(options.output, folder, notThere);
  const FolderLock lock(folder, writesIntoRunFolder ? FolderLock::Mode::exclusive
                                                    : FolderLock::Mode::shared);
  if (!lock.held()) {
    errors << "netsweep-validate: " << lock.problem() << "; nothing was validated" << std::endl;
    return exitIoFailure;
  }
  try {
    return validateRun(arguments, folder, options, writesIntoRunFolder, console, errors,
                       runReplication);
  } catch (const RunFolderRefusal& refusal) {
    errors << "netsweep-validate: " << refusal.what() << std::endl;
    return refusal.status;
  } catch (const fs::filesystem_error& problem) {
    errors << "netsweep-validate: " << problem.what() << std::endl;
    return exitIoFailure;
  } catch (const std::runtime_error& problem) {
    errors << "netsweep-validate: " << problem.what() << std::endl;
    return exitIoFailure;
  }
}
