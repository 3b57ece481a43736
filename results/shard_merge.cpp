#include "results/shard_merge.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <locale>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "sweep/classic_text.h"
#include "results/folder_lock.h"
#include "results/partial_file.h"
#include "results/results_store.h"
#include "results/run_recording.h"
#include "sweep/config_check.h"
#include "sweep/experiment_config.h"
#include "results/exit_status.h"
#include "results/results_file.h"
#include "results/routings_file.h"
#include "sweep/sweep_network.h"
#include "sweep/sweep_walker.h"

namespace {

namespace fs = std::filesystem;

struct Shard {
  fs::path directory;
  ExperimentConfig config;
  std::vector<std::string> rows;
  std::vector<std::string> routingRows;  // with Routings other than none
};

// Problems found so far, each said on `errors` as it is found, and the kind of the refusal they
// make: a file that could not be read or written outweighs a refused shard.
struct Problems {
  std::ostream& errors;
  std::optional<Refusal> found;

  void refuse(const std::string& message) { add(Failure::refused, message); }
  void ioFailure(const std::string& message) { add(Failure::io, message); }
  // Each reason of `refusal`, as a problem of its kind.
  void add(const Refusal& refusal) {
    for (const std::string& reason : refusal.reasons) add(refusal.kind, reason);
  }
  bool any() const { return found.has_value(); }
  Checked<> outcome() const { return found ? Checked<>(*found) : Checked<>(); }

 private:
  void add(Failure kind, const std::string& message) {
    const std::string line = classicText("netsweep-merge: ", message);
    errors << line << std::endl;
    if (!found) found = Refusal{kind, {}};
    if (kind == Failure::io) found->kind = Failure::io;
    found->reasons.push_back(line);
  }
};

// Bit for bit: two values that print alike may still give different sweeps.
bool sameValue(const ConfigValue& a, const ConfigValue& b) {
  return std::visit(
      [&b](const auto* field) {
        using Field = std::remove_cvref_t<decltype(*field)>;
        const Field other = *std::get<Field*>(b);
        if constexpr (std::is_same_v<Field, double>) {
          return std::bit_cast<std::uint64_t>(*field) == std::bit_cast<std::uint64_t>(other);
        } else {
          return *field == other;
        }
      },
      a);
}

bool sameKey(const ConfigKey& key, const ExperimentConfig& a, const ExperimentConfig& b) {
  ExperimentConfig copyA = a;
  ExperimentConfig copyB = b;
  const std::vector<ConfigValue> valuesA = key.values(copyA);
  const std::vector<ConfigValue> valuesB = key.values(copyB);
  for (std::size_t field = 0; field < valuesA.size(); ++field) {
    if (!sameValue(valuesA[field], valuesB[field])) return false;
  }
  return true;
}

// Opens a file of a shard for reading. A file that does not exist is refused with `whenMissing`
// after its name. False when the file cannot be read.
bool openShardFile(const fs::path& file, std::string_view whenMissing, std::ifstream& input,
                   Problems& problems) {
  std::error_code statusError;
  if (fs::status(file, statusError).type() == fs::file_type::not_found) {
    problems.refuse(classicText(file.string(), ": not found; ", whenMissing));
    return false;
  }
  errno = 0;
  input.open(file);
  if (!input.is_open()) {
    problems.ioFailure(classicText(file.string(), ": cannot be read (", std::strerror(errno), ")"));
    return false;
  }
  return true;
}

void loadConfig(Shard& shard, Problems& problems) {
  const fs::path file = shard.directory / "config.txt";
  std::error_code statusError;
  const fs::file_type type = fs::status(shard.directory, statusError).type();
  if (type != fs::file_type::directory) {
    problems.refuse(classicText(shard.directory.string(), ": no such shard directory"));
    return;
  }
  std::ifstream input;
  if (!openShardFile(file, "every shard directory holds the shard's config.txt", input,
                     problems)) {
    return;
  }
  std::ostringstream configWarnings;
  shard.config = readConfig(input, configWarnings, file.string());
  // Under the program's name, as every other line of the merge.
  std::istringstream warningLines(configWarnings.str());
  for (std::string line; std::getline(warningLines, line);) {
    problems.errors << "netsweep-merge: " << line << std::endl;
  }
  // The shard's run said the network file's warnings already.
  std::ostringstream warnings;
  const Checked<> network = attachNetwork(shard.config, shard.directory, warnings);
  if (!network) {
    problems.add(network.refusal());
    return;
  }
  if (const Checked<> checked = checkConfig(shard.config, 0); !checked) {
    for (const std::string& refusal : checked.refusal().reasons) {
      problems.refuse(classicText(file.string(), ": ", refusal));
    }
  }
  if (shard.config.New_rand) {
    problems.refuse(
        classicText(file.string(), ": New_rand 1 draws other instances on every start, so ",
                    "the sweep's cases cannot be listed again: shards must use New_rand 0"));
  }
}

// Every configuration equal to the first but for the keys that may differ, and the shard indices
// 0 to count - 1 each once.
void checkShardSet(const std::vector<Shard>& shards, Problems& problems) {
  const Shard& first = shards.front();
  for (const Shard& shard : shards) {
    for (const ConfigKey& key : configKeys()) {
      if (mayDiffer(key.name, JoinedRuns::ofOneSweep) || sameKey(key, first.config, shard.config)) continue;
      problems.refuse(classicText((shard.directory / "config.txt").string(), ": ", key.name, ' ',
                           formatKeyValues(key, shard.config), " differs from ",
                           formatKeyValues(key, first.config), " in ",
                           (first.directory / "config.txt").string(),
                           ": the shard belongs to another configuration"));
    }
  }
  for (const Shard& shard : shards) {
    const SweepNetwork* network = shard.config.network.get();
    const SweepNetwork* firstNetwork = first.config.network.get();
    if (network != nullptr && firstNetwork != nullptr &&
        network->checksum != firstNetwork->checksum) {
      problems.refuse(classicText(network->name, ": its bytes (sha256 ", network->checksum,
                                  ") differ from those of ", firstNetwork->name, " (sha256 ",
                                  firstNetwork->checksum,
                                  "): the shards must sweep the same network file"));
    }
  }
  const std::uint32_t count = first.config.Shard.count;
  std::vector<const Shard*> byIndex(count, nullptr);
  for (const Shard& shard : shards) {
    const ShardSelection& selection = shard.config.Shard;
    if (selection.count != count) {
      problems.refuse(classicText((shard.directory / "config.txt").string(), ": Shard ",
                           selection.index, ' ', selection.count, " splits the sweep into ",
                           selection.count, " shards, but ",
                           (first.directory / "config.txt").string(), " into ", count));
      continue;
    }
    const Shard*& holder = byIndex[selection.index];
    if (holder != nullptr) {
      problems.refuse(classicText(shard.directory.string(), ": shard ", selection.index, " of ",
                                  count, " is given twice, also as ", holder->directory.string()));
      continue;
    }
    holder = &shard;
  }
  for (std::uint32_t index = 0; index < count; ++index) {
    if (byIndex[index] == nullptr) {
      problems.refuse(classicText("shard ", index, " of ", count,
                                  " is missing: no shard directory given ", "has Shard ", index,
                                  ' ', count));
    }
  }
}

void loadRows(Shard& shard, Problems& problems) {
  const fs::path file = shard.directory / resultsFileName;
  std::ifstream input;
  if (!openShardFile(file, "the shard has not run", input, problems)) return;
  ResultsReader reader(input);
  std::string line;
  if (reader.readHeader(line) != ResultsReader::Line::complete || line != resultsHeader()) {
    problems.refuse(classicText(file.string(), ": ", headerMismatch(line)));
    return;
  }
  for (std::uint64_t lineNumber = 2;; ++lineNumber) {
    const ResultsReader::Line read = reader.readRow(line);
    if (read == ResultsReader::Line::end) break;
    if (read == ResultsReader::Line::incomplete) {
      problems.refuse(classicText(file.string(), ": incomplete: line ", lineNumber,
                           " has no line end or not ", resultsFieldCount(),
                           " fields, as an interrupted run leaves it; resume the shard ",
                           "(Resume 1)"));
      return;
    }
    shard.rows.push_back(line);
  }
  if (input.bad()) {
    problems.ioFailure(classicText(file.string(), ": reading failed (", std::strerror(errno), ")"));
  }
}

// Each shard's rows against the cases it had to run, in sweep order.
void checkRows(const std::vector<Shard>& shards, const std::vector<SweepPoint>& sweepCases,
               Problems& problems) {
  for (const Shard& shard : shards) {
    const fs::path file = shard.directory / resultsFileName;
    const RowsAgainstSweep check =
        checkRowsAgainstSweep(shard.rows, sweepCases, shard.config.Shard);
    if (check.foreignRow) {
      problems.refuse(classicText(file.string(), ": line ", *check.foreignRow + 2,
                                  " is the case \"", check.foundCase, "\", but the shard's case ",
                                  *check.foreignRow + 1, " is \"", check.expectedCase,
                                  "\": the rows belong to another configuration"));
    } else if (shard.rows.size() < check.ownCases) {
      problems.refuse(classicText(file.string(), ": incomplete: ", shard.rows.size(),
                                  " of the shard's ", check.ownCases,
                                  " rows; finish it (Resume 1)"));
    } else if (shard.rows.size() > check.ownCases) {
      problems.refuse(classicText(file.string(), ": ", shard.rows.size(),
                                  " rows, but the shard has only ", check.ownCases,
                                  " cases: the rows belong to another configuration"));
    }
  }
}

// Each shard's routings_db.txt: exactly the rows of the cases of its test_db.txt.
void loadRoutingRows(Shard& shard, std::span<const RoutingName> names, Problems& problems) {
  const fs::path file = shard.directory / routingsFileName;
  std::ifstream input;
  if (!openShardFile(file, "a shard with Routings has one beside its test_db.txt", input,
                     problems)) {
    return;
  }
  RoutingsFileRows read = readRoutingsFile(input);
  if (read.headerBytes == 0 || read.header != routingsHeader()) {
    problems.refuse(classicText(file.string(), ": the first line \"", read.header,
                                "\" is not its header \"", routingsHeader(), "\""));
    return;
  }
  const Checked<> rows = checkRoutingRows(read.rows, shard.rows, names, file.string());
  if (!rows) {
    problems.refuse(rows.refusal().reasons.front());
    return;
  }
  if (read.rows.size() != shard.rows.size() * (1 + names.size())) {
    problems.refuse(classicText(file.string(), ": holds rows after those of the ",
                                shard.rows.size(), " cases of its ", resultsFileName,
                                ": resume the shard (Resume 1)"));
    return;
  }
  shard.routingRows = std::move(read.rows);
}

// Writes the merged rows to a new partial file beside `output`, each case's `perCase` rows of
// `rowsOf` its shard, in sweep order; its name, empty on failure.
std::string stageRows(const fs::path& output, const std::vector<Shard>& shards,
                      std::uint64_t rowCount, Problems& problems,
                      std::vector<std::string> Shard::*rowsOf = &Shard::rows,
                      std::size_t perCase = 1, const std::string& header = resultsHeader()) {
  const Checked<std::string> partial = createPartialFile(output);
  if (!partial) {
    problems.ioFailure(classicText(output.string(), ": cannot create a temporary file beside it (",
                                   partial.refusal().reasons.front(), ")"));
    return {};
  }
  const std::string& temporary = *partial;
  const std::uint32_t count = shards.front().config.Shard.count;
  std::vector<std::size_t> shardOf(count);
  for (std::size_t shard = 0; shard < shards.size(); ++shard) {
    shardOf[shards[shard].config.Shard.index] = shard;
  }
  std::vector<std::size_t> next(shards.size(), 0);
  ResultsWriter merged(temporary, ResultsWriter::Flush::atClose, header);
  Checked<> written = merged.create();
  for (std::uint64_t position = 0; written && position < rowCount * perCase; ++position) {
    const std::size_t shard = shardOf[(position / perCase) % count];
    written = merged.writeLine((shards[shard].*rowsOf)[next[shard]++]);
  }
  if (written) written = merged.close();
  if (!written) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    problems.ioFailure(
        classicText(temporary, ": writing failed (", written.refusal().reasons.front(), ")"));
    return {};
  }
  return temporary;
}

// Renames the complete `staged` file into place as `output`, which fails if `output` has
// appeared meanwhile. False, with the problem said, when it was not published.
bool publish(const std::string& staged, const fs::path& output, Problems& problems) {
  const Checked<> published = publishPartialFile(staged, output);
  if (published) return true;
  if (published.refusal().kind == Failure::refused) {
    problems.refuse(classicText(output.string(), ": exists already; it is not overwritten"));
  } else {
    problems.ioFailure(classicText(output.string(), ": cannot be created (",
                                   published.refusal().reasons.front(), ")"));
  }
  return false;
}

}  // namespace

namespace {

// The store beside a merged results file: "test_db.txt" -> "test_db.sqlite".
fs::path storeBeside(const fs::path& resultsFile) {
  fs::path store = resultsFile;
  return store.replace_extension(".sqlite");
}

// The routings file beside a merged results file, in its folder.
fs::path routingsBeside(const fs::path& resultsFile) {
  return resultsFile.parent_path() / routingsFileName;
}

// Takes a shared lock of every folder the merge reads, so that none of them is written by a run
// meanwhile, and the exclusive lock of the folder it writes into.
// A folder that cannot be locked at all (read-only) is read or written without its lock.
std::vector<FolderLock> lockFolders(const fs::path& output, const std::vector<fs::path>& inputs,
                                    Problems& problems) {
  std::vector<FolderLock> locks;
  const auto lock = [&locks, &problems](const fs::path& folder, FolderLock::Mode mode) {
    Checked<std::optional<FolderLock>> taken = FolderLock::takeIfLockable(folder, mode);
    if (!taken) {
      problems.ioFailure(classicText(taken.refusal().reasons.front(),
                                     "; wait for it to end, nothing was written"));
    } else if (taken->has_value()) {
      locks.push_back(std::move(**taken));
    }
  };
  const fs::path outputFolder = output.parent_path().empty() ? "." : output.parent_path();
  lock(outputFolder, FolderLock::Mode::exclusive);
  for (const fs::path& input : inputs) {
    std::error_code ignored;
    if (fs::equivalent(input, outputFolder, ignored)) continue;
    lock(input, FolderLock::Mode::shared);
  }
  return locks;
}

// Each shard's store must record the configuration its config.txt states, or its rows belong to
// another sweep than the one they are checked against. Returns whether the shards have stores:
// all of them, or none (results made before stores existed).
bool checkShardStores(const std::vector<Shard>& shards, Problems& problems) {
  std::size_t stores = 0;
  for (const Shard& shard : shards) {
    const fs::path file = shard.directory / storeFileName;
    std::error_code statusError;
    if (!fs::exists(file, statusError)) continue;
    ++stores;
    const Checked<ResultsStore> store =
        ResultsStore::open(file, ResultsStore::Opening::readExisting);
    const Checked<std::optional<RunRecord>> last =
        store ? store->lastRun() : Checked<std::optional<RunRecord>>(store.refusal());
    if (!last) {
      // A store that cannot be read cannot vouch for its rows: the shard is refused.
      problems.add(asKind(last.refusal(), Failure::refused));
      continue;
    }
    if (!*last) continue;  // an empty store: its folder's rows are checked as files
    const std::string difference =
        configDifference((*last)->config, classicText(file.string(), " was made with"),
                         configRecord(shard.config),
                         classicText("its config.txt says"), JoinedRuns::ofOneSweep);
    if (!difference.empty()) problems.refuse(difference);
  }
  if (stores != 0 && stores != shards.size()) {
    problems.refuse(classicText("only ", stores, " of the ", shards.size(), " shards have a ",
                                storeFileName, ": join all of them or none"));
  }
  return stores == shards.size();
}

// Joins the stores of `folders` into a partial file for `output`; its name, empty after a
// refusal or failure, which is a problem.
std::string stageStores(const fs::path& output, const std::vector<fs::path>& folders,
                        Problems& problems) {
  const Checked<fs::path> staged = stageMergedStores(output, folders);
  if (!staged) {
    problems.add(staged.refusal());
    return {};
  }
  return staged->string();
}

// What a merge into `output` that was cut off left: its partial files, which no merge writes
// now that this one holds the folder.
void removeDeadMerge(const fs::path& output, std::ostream& errors) {
  for (const std::string& removed : removeDeadPartialFiles(output)) {
    errors << "netsweep-merge: removed " << removed << ", left by a merge that was cut off"
           << std::endl;
  }
}

}  // namespace

namespace {

// Neither output may exist: a store without its results file is what a merge cut off between
// publishing the two leaves.
void refuseExistingOutputs(const fs::path& output, const fs::path& store, Problems& problems) {
  std::error_code statusError;
  const bool outputExists =
      fs::symlink_status(output, statusError).type() != fs::file_type::not_found;
  const bool storeExists =
      fs::symlink_status(store, statusError).type() != fs::file_type::not_found;
  if (storeExists && !outputExists) {
    // The routings are published between the two: such a merge may have left them too.
    const fs::path routings = routingsBeside(output);
    const bool routingsExist =
        fs::symlink_status(routings, statusError).type() != fs::file_type::not_found;
    problems.refuse(classicText(store.string(), ": exists already, without ", output.string(),
                                ", as a merge cut off between the two leaves it; remove ",
                                store.string(),
                                routingsExist ? classicText(" and ", routings.string()) : "",
                                " and merge again"));
    return;
  }
  for (const auto& [written, exists] : {std::pair{output, outputExists}, {store, storeExists}}) {
    if (exists) {
      problems.refuse(classicText(written.string(), ": exists already; it is not overwritten"));
    }
  }
}

void refuseExistingRoutings(const fs::path& output, Problems& problems) {
  std::error_code statusError;
  const fs::path routings = routingsBeside(output);
  if (fs::symlink_status(routings, statusError).type() != fs::file_type::not_found) {
    problems.refuse(classicText(routings.string(), ": exists already; it is not overwritten"));
  }
}

// Both files complete before either is published: the store first, then the results file, so
// that a results file never stands without its store. False when either could not be.
bool publishBoth(const fs::path& output, const fs::path& store, bool withStores,
                 const std::vector<Shard>& shards, const std::vector<fs::path>& shardDirectories,
                 std::uint64_t rows, Problems& problems) {
  std::error_code statusError;
  const std::string stagedStore = withStores ? stageStores(store, shardDirectories, problems) : "";
  if (problems.any()) return false;
  const std::size_t routingsPerCase = 1 + routingNames(shards.front().config.Routings).size();
  const fs::path routings = routingsPerCase > 1 ? routingsBeside(output) : fs::path();
  const std::string stagedRoutings =
      routingsPerCase > 1 ? stageRows(routings, shards, rows, problems, &Shard::routingRows,
                                      routingsPerCase, routingsHeader())
                          : "";
  const std::string stagedOutput = problems.any() ? "" : stageRows(output, shards, rows, problems);
  if (problems.any()) {
    fs::remove(stagedStore, statusError);
    fs::remove(stagedRoutings, statusError);
    return false;
  }
  if (withStores && !publish(stagedStore, store, problems)) {
    fs::remove(stagedOutput, statusError);
    fs::remove(stagedRoutings, statusError);
    return false;
  }
  // The results file last: it never stands without the files that go with it.
  if (!stagedRoutings.empty() && !publish(stagedRoutings, routings, problems)) {
    fs::remove(stagedOutput, statusError);
    if (withStores) fs::remove(store, statusError);
    return false;
  }
  if (!publish(stagedOutput, output, problems)) {
    // They are published together or not at all.
    if (withStores) fs::remove(store, statusError);
    if (!stagedRoutings.empty()) fs::remove(routings, statusError);
    return false;
  }
  return true;
}

}  // namespace

Checked<> mergeShards(const fs::path& output, const std::vector<fs::path>& shardDirectories,
                      std::ostream& errors, std::ostream& console) {
  Problems problems{errors, std::nullopt};
  const fs::path store = storeBeside(output);
  refuseExistingOutputs(output, store, problems);
  if (problems.any()) return problems.outcome();
  const auto locks = lockFolders(output, shardDirectories, problems);
  if (problems.any()) return problems.outcome();
  removeDeadMerge(output, errors);
  removeDeadMerge(store, errors);
  removeDeadMerge(routingsBeside(output), errors);
  std::vector<Shard> shards;
  for (const fs::path& directory : shardDirectories) shards.push_back({directory, {}, {}, {}});
  for (Shard& shard : shards) loadConfig(shard, problems);
  if (problems.any()) return problems.outcome();
  checkShardSet(shards, problems);
  if (problems.any()) return problems.outcome();
  const bool withStores = checkShardStores(shards, problems);
  if (problems.any()) return problems.outcome();
  for (Shard& shard : shards) loadRows(shard, problems);
  if (problems.any()) return problems.outcome();

  const std::vector<SweepPoint> points =
      casesWithRows(shards.front().config, shards.front().config.Seed,
                    std::numeric_limits<std::uint64_t>::max());
  checkRows(shards, points, problems);
  if (problems.any()) return problems.outcome();
  const std::vector<RoutingName> routings = routingNames(shards.front().config.Routings);
  if (!routings.empty()) {
    refuseExistingRoutings(output, problems);
    for (Shard& shard : shards) loadRoutingRows(shard, routings, problems);
    if (problems.any()) return problems.outcome();
  }
  if (!publishBoth(output, store, withStores, shards, shardDirectories, points.size(),
                   problems)) {
    return problems.outcome();
  }
  console << "netsweep-merge: wrote " << output.string() << " with the " << points.size()
          << " rows of " << shards.size() << " shards"
          << (routings.empty() ? std::string()
                               : classicText(", ", routingsBeside(output).string(),
                                             " with their routings"))
          << (withStores ? classicText(", and ", store.string(), " with their cases")
                         : classicText("; the shards have no ", storeFileName, " to join"))
          << std::endl;
  return {};
}

Checked<> mergeReplications(const fs::path& outputStore,
                            const std::vector<fs::path>& runDirectories, std::ostream& errors,
                            std::ostream& console) {
  Problems problems{errors, std::nullopt};
  std::error_code statusError;
  if (fs::symlink_status(outputStore, statusError).type() != fs::file_type::not_found) {
    problems.refuse(classicText(outputStore.string(), ": exists already; it is not overwritten"));
    return problems.outcome();
  }
  const auto locks = lockFolders(outputStore, runDirectories, problems);
  if (problems.any()) return problems.outcome();
  removeDeadMerge(outputStore, errors);
  const std::string staged = stageStores(outputStore, runDirectories, problems);
  if (problems.any()) return problems.outcome();
  if (!publish(staged, outputStore, problems)) return problems.outcome();
  console << "netsweep-merge: wrote " << outputStore.string() << " with the runs of "
          << runDirectories.size() << " folders" << std::endl;
  return {};
}
