/*
 * Rebuilds the cases of a finished run from its folder and optimizes chosen ones again for
 * validation. The configuration, with a clock seed replaced by the recorded one, yields the
 * sweep's cases, and the stored rows must match them in identity and number before anything is
 * chosen. The chosen positions then go through a fresh walk of the same sweep, where each case
 * must reproduce its row's results before its loading is kept. Positions count the cases of the
 * whole sweep, while rows count only those of the run's shard, and rowPositions translates between
 * the two.
 */
#include "validation/run_folder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

#include "sweep/classic_text.h"
#include "sweep/config_check.h"
#include "results/exit_status.h"
#include "sweep/sweep_network.h"
#include "sweep/platform.h"
#include "results/results_file.h"
#include "results/results_store.h"
#include "sweep/timed_runs.h"

namespace {

namespace fs = std::filesystem;

// For folders that do not fit together or are unfinished. Failures to read a file or the store are
// thrown with exitIoFailure instead, so the exit status tells the two apart.
[[noreturn]] void refuse(const std::string& message) {
  throw RunFolderRefusal(message, exitConfigRefused);
}

void readRows(RunFolder& folder) {
  const fs::path file = folder.directory / resultsFileName;
  std::error_code statusError;
  // Only a missing file is answered here; other trouble shows up when the file is opened, with its
  // system error.
  if (fs::status(file, statusError).type() == fs::file_type::not_found) {
    refuse(classicText(file.string(), ": not found; validate the folder of a finished run"));
  }
  // Cleared so that the message below cannot quote an error left by an earlier call.
  errno = 0;
  std::ifstream input(file);
  if (!input.is_open()) {
    throw RunFolderRefusal(
        classicText(file.string(), ": cannot be read (", std::strerror(errno), ")"),
        exitIoFailure);
  }
  ResultsReader reader(input);
  std::string line;
  if (reader.readHeader(line) != ResultsReader::Line::complete || line != resultsHeader()) {
    refuse(classicText(file.string(), ": ", headerMismatch(line)));
  }
  for (std::uint64_t lineNumber = 2;; ++lineNumber) {
    const ResultsReader::Line read = reader.readRow(line);
    if (read == ResultsReader::Line::end) break;
    if (read == ResultsReader::Line::incomplete) {
      refuse(classicText(file.string(), ": line ", lineNumber, " has no line end or not ",
                         resultsFieldCount(), " fields, as an interrupted run leaves it; finish ",
                         "the run first (Resume 1)"));
    }
    folder.rows.push_back(line);
  }
  // The loop above ends at the end of input; bad() separates a failed read from a complete file.
  if (input.bad()) {
    throw RunFolderRefusal(
        classicText(file.string(), ": reading failed (", std::strerror(errno), ")"),
        exitIoFailure);
  }
}

void checkRows(RunFolder& folder) {
  const fs::path file = folder.directory / resultsFileName;
  const ShardSelection& shard = folder.config.Shard;
  for (std::uint64_t position = 0; position < folder.points.size(); ++position) {
    // Positions are added in ascending order, which the binary searches in chooseCases and rowOf
    // rely on.
    if (shard.selects(position)) folder.rowPositions.push_back(position);
  }
  const RowsAgainstSweep check = checkRowsAgainstSweep(folder.rows, folder.points, shard);
  if (check.foreignRow) {
    refuse(classicText(file.string(), ": line ", *check.foreignRow + 2, " is the case \"",
                       check.foundCase, "\", but the sweep's case ",
                       folder.rowPositions[*check.foreignRow], " is \"", check.expectedCase,
                       "\": the rows belong to another configuration"));
  }
  if (folder.rows.size() != folder.rowPositions.size()) {
    refuse(classicText(file.string(), ": ", folder.rows.size(), " rows, but the configuration's ",
                       "sweep has ", folder.rowPositions.size(), " cases",
                       folder.rows.size() < folder.rowPositions.size()
                           ? ": the run is not finished"
                           : ": the rows belong to another configuration"));
  }
}

std::uint32_t recordedClockSeed(const fs::path& directory, const fs::path& configFile) {
  const fs::path storeFile = directory / storeFileName;
  const std::string cannotDraw =
      classicText(configFile.string(), ": New_rand 1 seeded the run's draws from the clock, ");
  std::error_code statusError;
  if (fs::status(storeFile, statusError).type() == fs::file_type::not_found) {
    refuse(classicText(cannotDraw, "and ", storeFile.string(), ", which records that seed, is ",
                       "not there, so the run's cases cannot be drawn again; validate a run ",
                       "with New_rand 0, or put \"Seed S\" and \"New_rand 0\" into config.txt ",
                       "with the seed S that the run printed"));
  }
  std::optional<RunRecord> run;
  try {
    // Opens the store as an existing one and takes its last run as the one that wrote the folder's
    // rows.
    run = ResultsStore(storeFile, ResultsStore::Opening::readExisting).lastRun();
  } catch (const StoreError& problem) {
    throw RunFolderRefusal(problem.what(), exitIoFailure);
  }
  // The range is checked before the cast below, which would otherwise wrap a negative or oversized
  // seed into a different valid one.
  if (!run || run->seed < 0 || run->seed > std::numeric_limits<std::uint32_t>::max()) {
    refuse(classicText(cannotDraw, "and ", storeFile.string(), " records no run with a seed, ",
                       "so the run's cases cannot be drawn again"));
  }
  return static_cast<std::uint32_t>(run->seed);
}

// Picks the chosen positions out of a sweep walk. The positions must be ascending, since next_
// only moves forward: for 2 and 5 it passes over cases 0 and 1, optimizes 2, passes over 3 and 4,
// optimizes 5 and ends the walk there by returning false. It holds references to the folder and
// the positions, which must outlive it.
class ChosenCasesVisitor final : public SweepVisitor {
 public:
  ChosenCasesVisitor(const RunFolder& folder, const std::vector<std::uint64_t>& positions,
                     std::optional<RoutingName> routing)
      : folder_(folder), positions_(positions), routing_(routing) {}

  // A skipped network does not advance position_, which counts ready cases only.
  void networkSkipped(std::uint32_t, double) override {}

  bool caseReady(CaseWork work) override {
    // Advanced before any return, so that it stays in step with the walk even for cases passed
    // over.
    const std::uint64_t position = position_++;
    if (next_ == positions_.size()) return false;
    if (positions_[next_] != position) return true;
    ++next_;
    const OptimizerInputs inputs = work.inputs();
    std::ostringstream dropped;
    const TimedRun timed = runOptimizerOnce(inputs, work.settings, runsPerCase, dropped);
    const std::size_t row = rowOf(position);
    const std::string expected = resultFieldsOf(folder_.rows[row]);
    // The record brings the case's own fields; only the three results are replaced by those just
    // computed. Both sides are then compared in the written form of a row, so the fresh values go
    // through the same formatting as the stored ones.
    CaseRecord found = work.record;
    found.goalFunction = timed.goalFunction;
    found.transferRatio = timed.transferRatio;
    found.ways = timed.ways;
    const std::string foundFields = resultFieldsOf(resultsRow(found));
    if (foundFields != expected) {
      refuse(classicText((folder_.directory / resultsFileName).string(), ": line ", row + 2,
                         " has the results \"", expected,
                         "\", but optimizing its case gives \"", foundFields,
                         "\": the rows belong to another configuration or program"));
    }
    if (routing_) {
      // No row holds a baseline's figures; the optimizer's vouches for the inputs it routes.
      cases.push_back({position, work.record.point,
                       routedCase(*routing_, inputs, work.settings, dropped)});
      return next_ != positions_.size();
    }
    ValidationCase chosen{position, work.record.point, optimizeCase(inputs, work.settings, dropped)};
    // Unlike ==, comparing the bytes accepts a NaN with the same bits and tells 0 from -0. A
    // difference is a logic_error and not a refusal, because the folder has already matched by
    // then and the two optimizer paths of the program disagree.
    const OptimizedCase& optimized = chosen.optimized;
    // Bit for bit: the adapter's optimizer settings must be those of the timed runs.
    if (std::memcmp(&optimized.goalFunction, &timed.goalFunction, sizeof(double)) != 0 ||
        std::memcmp(&optimized.transferRatio, &timed.transferRatio, sizeof(double)) != 0 ||
        optimized.wayCount != timed.ways) {
      throw std::logic_error(classicText("case ", position, ": the validator's optimizer ",
                                         "differs from the timed runs' (goal function ",
                                         optimized.goalFunction, " against ", timed.goalFunction,
                                         ")"));
    }
    cases.push_back(std::move(chosen));
    return next_ != positions_.size();
  }

  std::vector<ValidationCase> cases;

 private:
  std::size_t rowOf(std::uint64_t position) const {
    // Expects a position that has a row; for any other, lower_bound would give the next row's
    // index. With rowPositions 1, 4, 7, position 4 gives row 1.
    const auto found = std::lower_bound(folder_.rowPositions.begin(),
                                        folder_.rowPositions.end(), position);
    return static_cast<std::size_t>(found - folder_.rowPositions.begin());
  }

  const RunFolder& folder_;
  const std::vector<std::uint64_t>& positions_;
  const std::optional<RoutingName> routing_;  // the optimizer's loading when absent
  std::uint64_t position_ = 0;
  std::size_t next_ = 0;
};

}  // namespace

// The order of steps matters: the network is attached before the configuration is checked, and the
// seed is settled before the cases are drawn from it. The rows can be compared only once both they
// and the cases are there.
RunFolder readRunFolder(const fs::path& directory, std::ostream& warnings) {
  RunFolder folder;
  folder.directory = directory;
  const fs::path configFile = directory / "config.txt";
  std::error_code statusError;
  if (fs::status(configFile, statusError).type() == fs::file_type::not_found) {
    refuse(classicText(configFile.string(), ": not found; validate the folder of a finished ",
                       "run, which holds its config.txt and test_db.txt"));
  }
  ConfigFileReading reading = readConfigFile(configFile.string(), warnings);
  if (reading.refused) refuse(classicText(configFile.string(), ": too large to be read"));
  folder.config = reading.config;
  // A run on a network file walks the file's network, read from the run's folder.
  const std::string networkProblem = attachNetwork(folder.config, configFile.parent_path(), warnings);
  if (!networkProblem.empty()) refuse(networkProblem);
  // The first refusal throws, so only one is reported at a time.
  for (const std::string& refusal : checkConfig(folder.config, physicalMemoryBytes())) {
    refuse(classicText(configFile.string(), ": ", refusal));
  }
  if (folder.config.New_rand) {
    // The run printed and stored the seed it took from the clock; its cases are those of that
    // seed under New_rand 0.
    folder.config.Seed = recordedClockSeed(directory, configFile);
    folder.config.New_rand = false;
  }
  readRows(folder);
  folder.points = casesWithRows(folder.config, folder.config.Seed, std::numeric_limits<std::uint64_t>::max());
  checkRows(folder);
  return folder;
}

// Returns sweep positions in ascending order, as ChosenCasesVisitor needs them.
std::vector<std::uint64_t> chooseCases(const RunFolder& folder, const CaseChoice& choice) {
  std::vector<std::uint64_t> chosen;
  const std::vector<std::uint64_t>& rows = folder.rowPositions;
  switch (choice.kind) {
    case CaseChoice::Kind::one: {
      if (choice.value >= folder.points.size()) {
        refuse(classicText("--case ", choice.value, ": the sweep has ", folder.points.size(),
                           " cases, at positions 0 to ", folder.points.size() - 1));
      }
      // The position lies in the sweep but may belong to another shard of the run, in which case
      // this folder has no row to compare it with.
      if (!std::binary_search(rows.begin(), rows.end(), choice.value)) {
        refuse(classicText("--case ", choice.value, ": the case has no row in ",
                           (folder.directory / resultsFileName).string(), ", which holds Shard ",
                           folder.config.Shard.index, ' ', folder.config.Shard.count));
      }
      chosen.push_back(choice.value);
      break;
    }
    case CaseChoice::Kind::sample: {
      // Evenly spaced rows would share the inner levels whenever the spacing is a multiple of
      // their period; the golden-ratio sequence spreads over the sweep and over every level.
      if (choice.value >= rows.size()) {
        chosen = rows;
        break;
      }
      std::vector<bool> taken(rows.size(), false);
      const double goldenFraction = 0.6180339887498949;
      for (std::uint64_t i = 0; chosen.size() < choice.value; ++i) {
        // With 10 rows the places 0.5, 0.118, 0.736 and 0.354 pick rows 5, 1, 7 and 3. A sample is
        // thus the same on each call, and a larger one contains the smaller.
        const double place = std::fmod(0.5 + static_cast<double>(i) * goldenFraction, 1.0);
        const auto row = std::min<std::size_t>(
            static_cast<std::size_t>(place * static_cast<double>(rows.size())), rows.size() - 1);
        // Two places can fall on the same row; the repeat is passed over and the sequence goes on
        // until enough distinct rows are found.
        if (taken[row]) continue;
        taken[row] = true;
        chosen.push_back(rows[row]);
      }
      // The sequence jumps back and forth, but the walk meets the cases in sweep order.
      std::sort(chosen.begin(), chosen.end());
      break;
    }
    case CaseChoice::Kind::every:
      chosen = rows;
      break;
  }
  std::vector<std::uint64_t> shardPart;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    // This shard divides the chosen list by index, not by sweep position, and is separate from the
    // run's own config.Shard. Shards that are to complement each other must therefore start from
    // the same choice.
    if (choice.shard.selects(i)) shardPart.push_back(chosen[i]);
  }
  return shardPart;
}

std::vector<ValidationCase> optimizeChosenCases(const RunFolder& folder,
                                                const std::vector<std::uint64_t>& positions,
                                                std::optional<RoutingName> routing) {
  // Without positions the walk would have nothing to optimize.
  if (positions.empty()) return {};
  ChosenCasesVisitor visitor(folder, positions, routing);
  walkSweep(folder.config, folder.config.Seed, visitor);
  // A member is not moved out on return by itself, so without std::move the loadings would be
  // copied.
  return std::move(visitor.cases);
}
