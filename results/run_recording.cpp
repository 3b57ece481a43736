/*
 * Guards the results store around the start of a run. The refusal functions only compare and
 * report: storeRefusal reads the store's last run and case count, and the checks after it weigh
 * those two values against the finished rows of the text file. startStoreRun is the step that
 * writes: it empties the store or cuts it back, then records the new run. The checks therefore
 * have to come first, since a fresh start clears the cases that they would have protected.
 */
#include "results/run_recording.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>
#include <vector>

#include "sweep/classic_text.h"
#include "results/program_version.h"
#include "sweep/platform.h"
#include "results/results_file.h"
#include "sweep/sweep_network.h"


// Leaves resumedRun unset, because whether the run continues another is settled later, in
// startStoreRun.
RunRecord startRecord(const ExperimentConfig& config, std::optional<std::string> configText,
                      std::uint32_t seed, unsigned workerThreads) {
  RunRecord run;
  run.version = programVersion();
  run.host = hostName();
  run.configText = std::move(configText);
  run.seed = seed;
  run.newRand = config.New_rand;
  run.threads = config.Threads;
  run.workerThreads = workerThreads;
  run.shardIndex = config.Shard.index;
  run.shardCount = config.Shard.count;
  run.config = configRecord(config);
  // Without a network there is no checksum to take, so both topology fields keep their defaults.
  if (config.network != nullptr) {
    run.topology = config.Topology;
    run.topologySha256 = config.network->checksum;
  }
  return run;
}

// The checks run in the order configuration, shard, version, and the first that fails gives the
// only reason reported.
Checked<> resumeRefusal(const RunRecord& recorded, const ExperimentConfig& config) {
  std::string difference =
      configDifference(recorded.config, classicText(storeFileName, " was made with"),
                       configRecord(config), "config.txt now says", JoinedRuns::ofOneSweep);
  if (!difference.empty()) return refuse(Failure::refused, std::move(difference));
  // Index and count both matter, since cases are dealt out by position modulo count: the case at
  // position 2 belongs to shard 0 of 2, but to shard 2 of 4.
  if (recorded.shardIndex != config.Shard.index || recorded.shardCount != config.Shard.count) {
    return refuse(Failure::refused,
                  classicText(storeFileName, " holds shard ", recorded.shardIndex, " of ",
                              recorded.shardCount, "; config.txt now says Shard ",
                              config.Shard.index, " ", config.Shard.count));
  }
  if (recorded.version != programVersion()) {
    return refuse(Failure::refused,
                  classicText(storeFileName, " was made by netsweep ", recorded.version,
                              "; this is netsweep ", programVersion(),
                              ", whose results may differ: start a fresh run"));
  }
  return {};
}

Checked<FoundStore> storeRefusal(const std::filesystem::path& storeFile,
                                 const ExperimentConfig& config, bool resuming,
                                 ResultsStore::Opening opening) {
  FoundStore found;
  std::error_code statusError;
  // No store is not a refusal here: the result has no last run and 0 cases. If the text file does
  // hold finished rows, unrecordedRowsRefusal turns that result down.
  if (!std::filesystem::exists(storeFile, statusError)) return found;
  // A store that cannot be read cannot be run with: the run is refused, nothing touched.
  const Checked<ResultsStore> store = ResultsStore::open(storeFile, opening);
  if (!store) return asKind(store.refusal(), Failure::refused);
  if (resuming) {
    const std::string damage = store->damage();
    if (!damage.empty()) {
      return refuse(Failure::refused,
                    classicText(damage, "; it cannot be resumed: restore it from a copy, or "
                                        "start afresh with Resume 0"));
    }
  }
  Checked<std::optional<RunRecord>> last = store->lastRun();
  if (!last) return asKind(last.refusal(), Failure::refused);
  const Checked<std::uint64_t> storedCases = store->caseCount();
  if (!storedCases) return asKind(storedCases.refusal(), Failure::refused);
  // This moves the record out of last, so the code below has to read found.last instead.
  found.last = std::move(*last);
  found.storedCases = *storedCases;
  // A store without a run passes even when resuming, as there is no configuration to compare with.
  if (resuming && found.last) {
    Checked<> resumable = resumeRefusal(*found.last, config);
    if (!resumable) return std::move(resumable).refusal();
  }
  return found;
}

Checked<> unrecordedRowsRefusal(const std::filesystem::path& storeFile, std::uint64_t textRows,
                                const std::optional<RunRecord>& last) {
  // Either condition is enough: with no finished rows nothing can be lost, and with a last run the
  // rows have a record to continue. Whether the store holds enough cases for them is left to
  // pairRefusal.
  if (textRows == 0 || last) return {};
  std::error_code statusError;
  return refuse(Failure::refused,
                classicText(resultsFileName, " holds ", textRows, " finished rows, but ",
                            storeFile.string(),
                            std::filesystem::exists(storeFile, statusError) ? " holds no run"
                                                                            : " does not exist",
                            ", so they would not be kept in both; restore it, or start afresh "
                            "with Resume 0"));
}

Checked<> missingResultsRefusal(const std::filesystem::path& storeFile,
                                std::uint64_t storedCases) {
  // An empty store loses nothing when a fresh run clears it.
  if (storedCases == 0) return {};
  return refuse(Failure::refused,
                classicText(resultsFileName, ": not found, but ", storeFile.string(), " holds ",
                            storedCases, storedCases == 1 ? " case" : " cases",
                            ", which a fresh run would replace; restore ", resultsFileName,
                            " to resume, or start afresh with Resume 0, which keeps ",
                            storeFile.string(), " aside"));
}

Checked<> pairRefusal(const std::filesystem::path& storeFile, std::uint64_t textRows,
                      std::uint64_t storedCases) {
  // With 5 finished rows, 4 stored cases are refused, while 5 or more are accepted. A surplus in
  // the store is no error here; storeAheadNotice reports it when it exceeds one case.
  if (textRows > storedCases) {
    return refuse(Failure::refused,
                  classicText(resultsFileName, " holds ", textRows, " finished rows, but ",
                              storeFile.string(), " only ", storedCases,
                              " cases; a case is stored before its row is written, so the two "
                              "were changed from outside: restore them together, or start "
                              "afresh with Resume 0"));
  }
  return {};
}

std::string storeAheadNotice(const std::filesystem::path& storeFile, std::uint64_t textRows,
                             std::uint64_t storedCases) {
  // One case ahead is what a kill between storing a case and writing its row leaves, so it goes
  // unmentioned. After 10 rows, 11 stored cases give an empty notice and 14 give one saying that 4
  // run again. Past this test the unsigned subtraction below cannot wrap.
  if (storedCases <= textRows + 1) return {};
  return classicText(storeFile.string(), " held ", storedCases, " cases, ", resultsFileName, " ",
                     textRows, " finished rows; the ", storedCases - textRows,
                     " cases after them run again");
}

// The order matters: the old cases are cut back or cleared before the new run is recorded, and the
// previous run is marked last because its message names the new run's number. Each failure returns
// at once, so steps already done are not undone here.
Checked<StoreRun> startStoreRun(const std::filesystem::path& storeFile, RunRecord run,
                                bool resuming, std::uint64_t textRows,
                                const std::optional<RunRecord>& last) {
  Checked<ResultsStore> store = ResultsStore::open(storeFile, ResultsStore::Opening::forRun);
  if (!store) return std::move(store).refusal();
  std::uint64_t keptRows = 0;
  if (resuming) {
    // The count that comes back, not textRows, becomes keptRows, so a caller has to cut the text
    // file by the returned value.
    const Checked<std::uint64_t> kept = store->reconcile(textRows, run.shardIndex, run.shardCount);
    if (!kept) return kept.refusal();
    keptRows = *kept;
    // Set before beginRun, which is given the record with this link already in it.
    if (last) run.resumedRun = last->runId;
  } else if (Checked<> cleared = store->clear(); !cleared) {
    return cleared.refusal();
  }
  const Checked<std::int64_t> runId = store->beginRun(run);
  if (!runId) return runId.refusal();
  // An outcome still reading "running" means that the previous run never recorded its end. A run
  // with any other outcome keeps it unchanged.
  if (resuming && last && last->outcome == "running") {
    const Checked<> marked = store->markCutOff(
        last->runId, classicText("it ended without recording an outcome (killed); run ", *runId,
                                 " continued it"));
    if (!marked) return marked.refusal();
  }
  return StoreRun{std::move(*store), *runId, keptRows};
}

// Asking for 0 rows gives the length of the header alone.
std::uintmax_t bytesOfRows(std::istream& results, std::uint64_t rows) {
  ResultsReader reader(results);
  std::string line;
  // Without a complete header nothing can be kept, whatever number of rows was asked for.
  if (reader.readHeader(line) != ResultsReader::Line::complete) return 0;
  for (std::uint64_t row = 0; row < rows; ++row) {
    // Fewer complete rows than asked for is not an error: the length then covers those that were
    // read.
    if (reader.readRow(line) != ResultsReader::Line::complete) break;
  }
  return reader.completeBytes();
}
