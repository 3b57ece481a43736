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
  // The simulator's own failures come as exceptions; they end the child as a refusal does.
  try {
    const Checked<SimulatedCase> simulated =
        simulateCase(job.plan, job.validationCase->optimized.packetBits,
                     job.predictedUtilisations, settings, job.validationCase->position,
                     runReplication);
    if (!simulated) {
      std::fprintf(stderr, "netsweep-validate: case %llu: %s\n",
                   static_cast<unsigned long long>(job.validationCase->position),
                   simulated.refusal().reasons.front().c_str());
      _exit(status);
    }
    const std::vector<double> values = flattenSimulatedCase(*simulated);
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
  Checked<SimulatedCase> simulated = unflattenSimulatedCase(values);
  if (!simulated) return std::nullopt;
  return std::move(*simulated);
}

// Says `line` on `errors` and hands it up as the refusal: a refusal leaves this file said.
Refusal said(std::ostream& errors, Failure kind, std::string line) {
  Refusal refusal = refuse(kind, std::move(line));
  writeReasons(errors, refusal);
  return refusal;
}

std::string describeExit(int status) {
  if (WIFEXITED(status)) return classicText("exit status ", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return classicText("signal ", WTERMSIG(status));
  return "an unknown end";
}

// The two text files, and the run's results store where it has one.
class ResultsFiles {
 public:
  ResultsFiles(const fs::path& directory, std::optional<ResultsStore> store)
      : casesPath_(directory / validationFileName),
        linksPath_(directory / validationLinksFileName),
        store_(std::move(store)) {}

  // Records the start of `validation` in the store and creates the two files; fails
  // (Failure::io) naming the file that cannot be created, or the store.
  Checked<> open(const ValidationRecord& validation) {
    if (store_) {
      const Checked<std::int64_t> begun = beginValidation(*store_, validation);
      if (!begun) return begun.refusal();
      validationId_ = *begun;
    }
    if (Checked<> opened = open(cases_, casesPath_, validationHeader()); !opened) return opened;
    return open(links_, linksPath_, validationLinksHeader());
  }

  // Records the validation's outcome in the store: finished when `simulated` holds true, else
  // stopped by a signal (stopSignal), or failed with the exit status its refusal calls for. A
  // validation whose rows could not be written stays as it is, 'running', as a killed one.
  Checked<> end(const Checked<bool>& simulated) {
    if (!store_ || writeFailed_) return {};
    if (simulated && *simulated) {
      return endValidation(*store_, validationId_, RunOutcome::finished);
    }
    if (stopSignal() != 0) {
      return endValidation(*store_, validationId_, RunOutcome::interrupted,
                           classicText("stopped by ", signalName(stopSignal())));
    }
    return endValidation(*store_, validationId_, RunOutcome::failed,
                         classicText("exit status ",
                                     validatorExitStatus(simulated.refusal().kind)));
  }

  // The store's row first: a case in the text files is in the store too.
  Checked<> write(const ValidationRow& row) {
    const ValidatedCase validated = validatedCase(row, validationId_);
    if (store_) {
      if (Checked<> stored = addValidatedCase(*store_, validated); !stored) {
        writeFailed_ = true;
        return stored;
      }
    }
    cases_ << validationCaseRow(validated) << '\n';
    cases_.flush();
    for (const std::string& line : validationLinkRows(validated)) links_ << line << '\n';
    links_.flush();
    writeFailed_ = !cases_ || !links_;
    if (!cases_) return failed(casesPath_);
    if (!links_) return failed(linksPath_);
    return {};
  }

 private:
  static Checked<> open(std::ofstream& file, const fs::path& path, const std::string& header) {
    errno = 0;
    file.open(path, std::ios::trunc);
    if (!file.is_open()) return failed(path);
    file.imbue(std::locale::classic());
    file << header << '\n';
    file.flush();
    if (!file) return failed(path);
    return {};
  }
  static Refusal failed(const fs::path& path) {
    return refuse(Failure::io, classicText(path.string(), ": cannot be written (",
                                           errno != 0 ? std::strerror(errno) : "write failed",
                                           ")"));
  }

  fs::path casesPath_;
  fs::path linksPath_;
  std::optional<ResultsStore> store_;
  std::int64_t validationId_ = 0;
  std::ofstream cases_;
  std::ofstream links_;
  bool writeFailed_ = false;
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

  // Whether every job's row was written; false when a signal stopped the validation. A failure
  // has been said on `errors`.
  Checked<bool> run() {
    while (written_ < jobs_.size()) {
      if (stopSignal() != 0) return interrupted();
      if (Checked<> started = startWorkers(); !started) return started.refusal();
      if (running_.empty()) break;
      int childStatus = 0;
      const pid_t ended = waitpid(-1, &childStatus, 0);
      if (ended < 0) {
        if (errno == EINTR) continue;
        const Refusal failed =
            said(errors_, Failure::io,
                 classicText("netsweep-validate: waiting for the worker processes failed (",
                             std::strerror(errno), ")"));
        stopAll();
        return failed;
      }
      if (std::optional<Checked<bool>> outcome = collect(ended, childStatus)) return *outcome;
      if (Checked<> written = writeFinishedRows(); !written) return written.refusal();
    }
    return true;
  }

 private:
  // Starts the next jobs while fewer than `workers` run; fails, every child stopped, when one
  // cannot be started.
  Checked<> startWorkers() {
    while (running_.size() < workers_ && next_ < jobs_.size()) {
      std::FILE* results = std::tmpfile();
      if (results == nullptr) {
        const Refusal failed =
            said(errors_, Failure::io,
                 classicText("netsweep-validate: cannot create a temporary file (",
                             std::strerror(errno), ")"));
        stopAll();
        return failed;
      }
      console_.flush();
      errors_.flush();
      const pid_t pid = fork();
      if (pid == 0) {
        restoreStopSignals();
        simulateInChild(jobs_[next_], settings_, runReplication_, results);
      }
      if (pid < 0) {
        const Refusal failed =
            said(errors_, Failure::io,
                 classicText("netsweep-validate: cannot start a worker process (",
                             std::strerror(errno), ")"));
        std::fclose(results);
        stopAll();
        return failed;
      }
      running_.push_back({pid, results, next_++});
    }
    return {};
  }

  // Keeps the results of the child that `ended`; how the validation ends when it brought none.
  std::optional<Checked<bool>> collect(pid_t ended, int childStatus) {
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
        const Refusal failed =
            said(errors_, Failure::io,
                 classicText("netsweep-validate: case ", position, ": the simulation failed (",
                             describeExit(childStatus), "); the cases after it are not written"));
        stopAll();
        return failed;
      }
      break;
    }
    return std::nullopt;
  }

  // The rows of the cases simulated, in job order, up to the first still under way.
  Checked<> writeFinishedRows() {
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
      if (Checked<> kept = files_.write(row); !kept) {
        stopAll();  // no worker simulates on for rows that cannot be kept
        return said(errors_, Failure::io,
                    classicText("netsweep-validate: ", kept.refusal().reasons.front()));
      }
      printCase(console_, row);
      done_[written_].reset();
      ++written_;
    }
    return {};
  }

  // A signal stops the validation between cases: the children under way are stopped, the rows
  // written are kept.
  bool interrupted() {
    stopAll();
    errors_ << "netsweep-validate: stopped by " << signalName(stopSignal()) << "; "
            << validationFileName << " and " << validationLinksFileName << " keep the "
            << written_ << (written_ == 1 ? " case" : " cases") << " validated before"
            << std::endl;
    return false;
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
Checked<bool> simulateJobs(const std::vector<CaseJob>& jobs, const ReplicationSettings& settings,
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
Checked<std::optional<ResultsStore>> openRunStore(const fs::path& folder, std::ostream& errors) {
  const fs::path storeFile = folder / storeFileName;
  std::error_code statusError;
  if (fs::exists(storeFile, statusError)) {
    Checked<ResultsStore> store =
        ResultsStore::open(storeFile, ResultsStore::Opening::readExisting);
    if (!store) return std::move(store).refusal();
    return std::optional<ResultsStore>(std::move(*store));
  }
  errors << "netsweep-validate: " << storeFile.string() << " is not there (a run of an "
         << "earlier version), so the validation goes to " << validationFileName << " and "
         << validationLinksFileName << " only" << std::endl;
  return std::optional<ResultsStore>();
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

// The cases of the run folder to validate, chosen and optimized again: refused, not yet said,
// when the folder or the choice cannot be validated.
Checked<std::vector<ValidationCase>> chosenCases(const RunFolder& runFolder,
                                                 const ValidatorOptions& options) {
  const Checked<std::vector<std::uint64_t>> positions = chooseCases(runFolder, options.choice);
  if (!positions) return positions.refusal();
  return optimizeChosenCases(runFolder, *positions, options.routing);
}

// Makes the output folder, takes its lock into `outputLock` unless it is the run's own, and sets
// an earlier validation's files aside; refused, having said why, when it cannot.
Checked<> readyOutput(const ValidatorOptions& options, bool writesIntoRunFolder,
                      std::optional<FolderLock>& outputLock, std::ostream& errors) {
  try {
    fs::create_directories(options.output);
  } catch (const fs::filesystem_error& problem) {
    return said(errors, Failure::io, classicText("netsweep-validate: ", problem.what()));
  }
  if (!writesIntoRunFolder) {
    Checked<FolderLock> taken = FolderLock::take(options.output, FolderLock::Mode::exclusive);
    if (!taken) {
      return said(errors, Failure::io, classicText("netsweep-validate: ",
                                                   taken.refusal().reasons.front(),
                                                   "; nothing was validated"));
    }
    outputLock.emplace(std::move(*taken));
  }
  // An earlier validation's files are kept beside the new ones, as a run keeps its rows.
  PreviousResults previous(options.output, {validationFileName, validationLinksFileName});
  if (const Checked<> setAside = previous.setAside(utcFileStamp()); !setAside) {
    return said(errors, Failure::io, classicText("netsweep-validate: ",
                                                 setAside.refusal().reasons.front(),
                                                 "; nothing was validated"));
  }
  if (!previous.notice().empty()) errors << "netsweep-validate: " << previous.notice() << std::endl;
  return {};
}

// Reads the run folder, chooses and optimizes the cases, readies the output folder and simulates
// the cases. Every refusal has been said on `errors`.
Checked<> validateRun(const std::vector<std::string>& arguments, const fs::path& folder,
                      const ValidatorOptions& options, bool writesIntoRunFolder,
                      std::ostream& console, std::ostream& errors,
                      const ReplicationRunner& runReplication) {
  const auto unsaid = [&errors](const Refusal& refusal) {
    return said(errors, refusal.kind, classicText("netsweep-validate: ", refusal.reasons.front()));
  };
  const Checked<RunFolder> runFolder = readRunFolder(folder, errors);
  if (!runFolder) return unsaid(runFolder.refusal());
  const Checked<std::vector<ValidationCase>> cases = chosenCases(*runFolder, options);
  if (!cases) return unsaid(cases.refusal());
  if (options.routing) {
    console << "Routing " << routingLabel(*options.routing) << ", judged by the optimizer's "
            << "final loading: its ways are simulated in place of the optimizer's" << std::endl;
  }
  const std::vector<CaseJob> jobs =
      caseJobs(*cases, options.replication.propagationDelay, console, errors);
  std::optional<FolderLock> outputLock;
  if (Checked<> ready = readyOutput(options, writesIntoRunFolder, outputLock, errors); !ready) {
    return ready.refusal();
  }
  Checked<std::optional<ResultsStore>> store = openRunStore(folder, errors);
  if (!store) return unsaid(store.refusal());
  ResultsFiles files(options.output, std::move(*store));
  if (Checked<> opened = files.open(
          validationRecord(arguments, *runFolder, options.replication, options.routing));
      !opened) {
    return unsaid(opened.refusal());
  }
  const unsigned workers = workerThreadCount(options.threads.value_or(runFolder->config.Threads));
  catchStopSignals("netsweep-validate");
  const Checked<bool> simulated =
      simulateJobs(jobs, options.replication, workers, runReplication, files, console, errors);
  if (Checked<> ended = files.end(simulated); !ended) return unsaid(ended.refusal());
  if (!simulated) return simulated.refusal();
  return {};  // a signal that stopped it ends the program (endByStopSignal)
}

}  // namespace

int validatorExitStatus(Failure kind) { return exitStatusFor(kind); }

Checked<> runValidator(const std::vector<std::string>& arguments, const fs::path& folder,
                       std::ostream& console, std::ostream& errors,
                       const ReplicationRunner& runReplication) {
  const Checked<ValidatorOptions> parsed = parseValidatorOptions(arguments);
  if (!parsed) {
    return said(errors, Failure::refused,
                classicText("netsweep-validate: ", parsed.refusal().reasons.front()));
  }
  const ValidatorOptions& options = *parsed;
  if (options.help) {
    console << validatorUsage();
    return {};
  }
  if (options.version) {
    console << "netsweep-validate " << programVersion() << std::endl;
    return {};
  }
  // Shared: shards of one validation read the folder side by side, while no run may start
  // afresh there and set its rows and store aside. Exclusive where the validation writes its
  // files into the run's folder, as one into any other folder holds that one.
  std::error_code notThere;
  const bool writesIntoRunFolder = fs::equivalent(options.output, folder, notThere);
  const Checked<FolderLock> lock = FolderLock::take(
      folder, writesIntoRunFolder ? FolderLock::Mode::exclusive : FolderLock::Mode::shared);
  if (!lock) {
    return said(errors, Failure::io,
                classicText("netsweep-validate: ", lock.refusal().reasons.front(),
                            "; nothing was validated"));
  }
  return validateRun(arguments, folder, options, writesIntoRunFolder, console, errors,
                     runReplication);
}
