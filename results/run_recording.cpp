#include "results/run_recording.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>

#include "sweep/classic_text.h"
#include "results/program_version.h"
#include "sweep/platform.h"
#include "results/results_file.h"
#include "sweep/sweep_network.h"
#include "results/shard_merge.h"


ConfigRecord configRecord(const ExperimentConfig& config) {
  ConfigRecord record;
  ExperimentConfig copy = config;  // the accessors hand out writable fields
  for (const ConfigKey& key : configKeys()) {
    std::ostringstream value;
    value.imbue(std::locale::classic());
    value << std::setprecision(std::numeric_limits<double>::max_digits10);
    const std::vector<ConfigValue> fields = key.values(copy);
    for (std::size_t field = 0; field < fields.size(); ++field) {
      if (field > 0) value << ' ';
      std::visit([&value](const auto* stored) { value << *stored; }, fields[field]);
    }
    // A network file is the same only when its bytes are.
    if (key.name == std::string_view("Topology") && config.network != nullptr) {
      value << " sha256 " << config.network->checksum;
    }
    record.emplace(key.name, value.str());
  }
  return record;
}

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
  if (config.network != nullptr) {
    run.topology = config.Topology;
    run.topologySha256 = config.network->checksum;
  }
  return run;
}

std::string resumeRefusal(const RunRecord& recorded, const ExperimentConfig& config) {
  std::string difference =
      configDifference(recorded.config, classicText(storeFileName, " was made with"),
                       configRecord(config), "config.txt now says", keysThatMayDiffer);
  if (!difference.empty()) return difference;
  if (recorded.shardIndex != config.Shard.index || recorded.shardCount != config.Shard.count) {
    return classicText(storeFileName, " holds shard ", recorded.shardIndex, " of ",
                       recorded.shardCount, "; config.txt now says Shard ", config.Shard.index,
                       " ", config.Shard.count);
  }
  if (recorded.version != programVersion()) {
    return classicText(storeFileName, " was made by netsweep ", recorded.version,
                       "; this is netsweep ", programVersion(),
                       ", whose results may differ: start a fresh run");
  }
  return {};
}

std::string storeRefusal(const std::filesystem::path& storeFile, const ExperimentConfig& config,
                         bool resuming, std::optional<RunRecord>& last,
                         ResultsStore::Opening opening) {
  last.reset();
  std::error_code statusError;
  if (!std::filesystem::exists(storeFile, statusError)) return {};
  try {
    last = ResultsStore(storeFile, opening).lastRun();
  } catch (const StoreError& error) {
    return error.what();
  }
  if (!resuming || !last) return {};
  return resumeRefusal(*last, config);
}

std::string unrecordedRowsRefusal(const std::filesystem::path& storeFile, std::uint64_t textRows,
                                  const std::optional<RunRecord>& last) {
  if (textRows == 0 || last) return {};
  std::error_code statusError;
  return classicText(resultsFileName, " holds ", textRows, " finished rows, but ",
                     storeFile.string(),
                     std::filesystem::exists(storeFile, statusError) ? " holds no run"
                                                                     : " does not exist",
                     ", so they would not be kept in both; restore it, or start afresh with "
                     "Resume 0");
}

StoreRun startStoreRun(const std::filesystem::path& storeFile, RunRecord run, bool resuming,
                       std::uint64_t textRows, const std::optional<RunRecord>& last) {
  ResultsStore store(storeFile, ResultsStore::Opening::forRun);
  std::uint64_t keptRows = 0;
  if (resuming) {
    keptRows = store.reconcile(textRows, run.shardIndex, run.shardCount);
    if (last) run.resumedRun = last->runId;
  } else {
    store.clear();
  }
  const std::int64_t runId = store.beginRun(run);
  if (resuming && last && last->outcome == "running") {
    store.markCutOff(last->runId, classicText("it ended without recording an outcome (killed); run ",
                                              runId, " continued it"));
  }
  return {std::move(store), runId, keptRows};
}

std::uintmax_t bytesOfRows(std::istream& results, std::uint64_t rows) {
  ResultsReader reader(results);
  std::string line;
  if (reader.readHeader(line) != ResultsReader::Line::complete) return 0;
  for (std::uint64_t row = 0; row < rows; ++row) {
    if (reader.readRow(line) != ResultsReader::Line::complete) break;
  }
  return reader.completeBytes();
}
