/*
 * Joins the results files of all shards of one sweep into a single file in sweep order. The work
 * goes in stages: load the configurations, check that they form one complete set, load the rows,
 * compare them with the sweep's cases listed anew, and write. The stages share the list of shards,
 * which the loading steps fill, and one Problems object that prints each problem and keeps the
 * exit status. A stage may rely on what the earlier ones checked, so their order matters: the
 * writing step indexes rows without testing any bounds.
 */
#include "driver/shard_merge.h"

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
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "driver/classic_text.h"
#include "driver/config_check.h"
#include "driver/experiment_config.h"
#include "driver/experiment_runner.h"
#include "driver/results_rows.h"
#include "driver/sweep_network.h"
#include "driver/sweep_walker.h"

namespace {

namespace fs = std::filesystem;

// Filled in stages: mergeShards sets the directory, loadConfig the configuration and network,
// loadRows the rows, without the header and the line ends.
struct Shard {
  fs::path directory;
  ExperimentConfig config;
  std::vector<std::string> rows;
  std::optional<SweepNetwork> network;  // the Topology file, read relative to the directory
};

// The configuration the shard's sweep walks: on its Topology file's network where it names one.
ExperimentConfig sweptConfigOf(const Shard& shard) {
  return shard.network ? sweptConfig(shard.config, *shard.network) : shard.config;
}

// Problems found so far and the exit status they call for.
struct Problems {
  std::ostream& errors;
  int status = exitSuccess;

  void refuse(const std::string& message) {
    errors << message << std::endl;
    // A refusal leaves an earlier I/O status alone while ioFailure replaces a refusal's, so when
    // both kinds occur the I/O status is returned whatever their order.
    if (status == exitSuccess) status = exitConfigRefused;
  }
  void ioFailure(const std::string& message) {
    errors << message << std::endl;
    status = exitIoFailure;
  }
  bool any() const { return status != exitSuccess; }
};

bool mayDiffer(std::string_view keyName) {
  return std::find(std::begin(keysThatMayDiffer), std::end(keysThatMayDiffer), keyName) !=
         std::end(keysThatMayDiffer);
}

// Bit for bit: two values that print alike may still give different sweeps.
bool sameValue(const ConfigValue& a, const ConfigValue& b) {
  return std::visit(
      [&b](const auto* field) {
        using Field = std::remove_cvref_t<decltype(*field)>;
        // std::get throws when `b` holds a pointer to another type, so both values must come from
        // the same place in the same key, as sameKey passes them.
        const Field other = *std::get<Field*>(b);
        if constexpr (std::is_same_v<Field, double>) {
          // Unlike ==, this tells 0.0 from -0.0 and lets a NaN match a NaN of the same bits.
          return std::bit_cast<std::uint64_t>(*field) == std::bit_cast<std::uint64_t>(other);
        } else {
          return *field == other;
        }
      },
      a);
}

bool sameKey(const ConfigKey& key, const ExperimentConfig& a, const ExperimentConfig& b) {
  // The values are pointers to fields that are not const, so they are taken from local copies,
  // which must live until the comparison is done.
  ExperimentConfig copyA = a;
  ExperimentConfig copyB = b;
  const std::vector<ConfigValue> valuesA = key.values(copyA);
  const std::vector<ConfigValue> valuesB = key.values(copyB);
  for (std::size_t field = 0; field < valuesA.size(); ++field) {
    if (!sameValue(valuesA[field], valuesB[field])) return false;
  }
  return true;
}

void loadConfig(Shard& shard, Problems& problems) {
  const fs::path file = shard.directory / "config.txt";
  std::error_code statusError;
  const fs::file_type type = fs::status(shard.directory, statusError).type();
  // statusError needs no look of its own: when the status cannot be read, the type is not
  // directory either, and the shard is refused here. A symbolic link to a directory is followed
  // and accepted.
  if (type != fs::file_type::directory) {
    problems.refuse(classicText(shard.directory.string(), ": no such shard directory"));
    return;
  }
  // Only a file known to be absent is refused here. Other trouble, such as missing permission,
  // goes on to the open below and counts as an I/O failure.
  if (fs::status(file, statusError).type() == fs::file_type::not_found) {
    problems.refuse(classicText(
        file.string(), ": not found; every shard directory holds the shard's ", "config.txt"));
    return;
  }
  // A failed open reports its reason only through errno, so a value left by an earlier call must
  // not be taken for it.
  errno = 0;
  std::ifstream input(file);
  if (!input.is_open()) {
    problems.ioFailure(classicText(file.string(), ": cannot be read (", std::strerror(errno), ")"));
    return;
  }
  shard.config = readConfig(input, problems.errors, file.string());
  if (!shard.config.Topology.empty()) {
    // The shard's run said the file's warnings already.
    std::ostringstream warnings;
    std::string error;
    shard.network = loadSweepNetwork(shard.config, shard.directory, warnings, error);
    if (!shard.network) {
      problems.refuse(error);
      return;
    }
  }
  // Goes on after the first refusal, so one start names everything wrong with this configuration.
  for (const std::string& refusal : checkConfig(sweptConfigOf(shard), 0)) {
    problems.refuse(classicText(file.string(), ": ", refusal));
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
  // front() needs at least one shard. The first one is the reference for all the others, and
  // comparing it with itself finds nothing.
  const Shard& first = shards.front();
  for (const Shard& shard : shards) {
    for (const ConfigKey& key : configKeys()) {
      if (mayDiffer(key.name) || sameKey(key, first.config, shard.config)) continue;
      problems.refuse(classicText((shard.directory / "config.txt").string(), ": ", key.name, ' ',
                           formatKeyValues(key, shard.config), " differs from ",
                           formatKeyValues(key, first.config), " in ",
                           (first.directory / "config.txt").string(),
                           ": the shard belongs to another configuration"));
    }
  }
  for (const Shard& shard : shards) {
    // Each shard reads its network file relative to its own directory, so equal names may stand
    // for different bytes; the checksums decide.
    if (shard.network && first.network && shard.network->checksum != first.network->checksum) {
      problems.refuse(classicText(shard.network->name, ": its bytes (sha256 ", shard.network->checksum,
                                  ") differ from those of ", first.network->name, " (sha256 ",
                                  first.network->checksum,
                                  "): the shards must sweep the same network file"));
    }
  }
  const std::uint32_t count = first.config.Shard.count;
  // One slot for each index under the first shard's count; null means that no shard has claimed it
  // yet.
  std::vector<const Shard*> byIndex(count, nullptr);
  for (const Shard& shard : shards) {
    const ShardSelection& selection = shard.config.Shard;
    // Must come before the slot is looked up: Shard 5 of 8 would reach past the 4 slots of a first
    // shard that says 4.
    if (selection.count != count) {
      problems.refuse(classicText((shard.directory / "config.txt").string(), ": Shard ",
                           selection.index, ' ', selection.count, " splits the sweep into ",
                           selection.count, " shards, but ",
                           (first.directory / "config.txt").string(), " into ", count));
      continue;
    }
    // A reference to the slot itself, so the assignment at the end of the loop claims it for this
    // shard.
    const Shard*& holder = byIndex[selection.index];
    if (holder != nullptr) {
      problems.refuse(classicText(shard.directory.string(), ": shard ", selection.index, " of ",
                                  count, " is given twice, also as ", holder->directory.string()));
      continue;
    }
    holder = &shard;
  }
  // For a count of 4 and the indices 0, 1, 1 and 3, the loop above reports that 1 is given twice
  // and this one that 2 is missing.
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
  std::error_code statusError;
  if (fs::status(file, statusError).type() == fs::file_type::not_found) {
    problems.refuse(classicText(file.string(), ": not found; the shard has not run"));
    return;
  }
  errno = 0;
  std::ifstream input(file);
  if (!input.is_open()) {
    problems.ioFailure(classicText(file.string(), ": cannot be read (", std::strerror(errno), ")"));
    return;
  }
  ResultsReader reader(input);
  std::string line;
  // A header without its line end is refused even when its text is right, whereas planResume takes
  // such a file as one with nothing finished.
  if (reader.readHeader(line) != ResultsReader::Line::complete || line != resultsHeader) {
    problems.refuse(classicText(file.string(), ": the first line \"", line,
                         "\" is not the results header \"", resultsHeader, "\""));
    return;
  }
  for (std::uint64_t lineNumber = 2;; ++lineNumber) {
    const ResultsReader::Line read = reader.readRow(line);
    if (read == ResultsReader::Line::end) break;
    // A resumed run may leave out a cut-off last row and go on; a merge has no way to make up for
    // it, so the shard is refused.
    if (read == ResultsReader::Line::incomplete) {
      problems.refuse(classicText(file.string(), ": incomplete: line ", lineNumber,
                           " has no line end or not ", resultsFieldCount,
                           " fields, as an interrupted run leaves it; resume the shard ",
                           "(Resume 1)"));
      return;
    }
    shard.rows.push_back(line);
  }
  // The reader returns Line::end for a read error as well as for the end of the file. Without this
  // test a failing disk would look like a shard with too few rows.
  if (input.bad()) {
    problems.ioFailure(classicText(file.string(), ": reading failed (", std::strerror(errno), ")"));
  }
}

// Each shard's rows against the cases it had to run, in sweep order.
void checkRows(const std::vector<Shard>& shards, const std::vector<SweepPoint>& points,
               Problems& problems) {
  for (const Shard& shard : shards) {
    const ShardSelection& selection = shard.config.Shard;
    const fs::path file = shard.directory / resultsFileName;
    // Counts the positions index, index + count and so on below points.size(): of 243 points,
    // shard 2 of 4 has 2, 6 up to 242, and (243 - 2 - 1) / 4 + 1 = 61. A sweep that ends before
    // the shard's index gives it no cases.
    const std::uint64_t ownCases =
        points.size() <= selection.index
            ? 0
            : (points.size() - selection.index - 1) / selection.count + 1;
    // Stops at the shorter side, so neither the points nor the rows are read past their end; a
    // difference in number is reported after the loop.
    const std::uint64_t compared = std::min<std::uint64_t>(ownCases, shard.rows.size());
    bool matches = true;
    for (std::uint64_t row = 0; row < compared && matches; ++row) {
      // Row 2 of shard 1 of 3, counted from 0, must be the case at position 2 * 3 + 1 = 7.
      const std::string expected = caseFields(points[row * selection.count + selection.index]);
      const std::string_view found = caseFieldsOf(shard.rows[row]);
      matches = found == expected;
      if (!matches) {
        problems.refuse(classicText(file.string(), ": line ", row + 2, " is the case \"", found,
                             "\", but the shard's case ", row + 1, " is \"", expected,
                             "\": the rows belong to another configuration"));
      }
    }
    // Once a row differs, the number of rows says nothing new, so each shard gets at most one
    // message here.
    if (!matches) continue;
    if (shard.rows.size() < ownCases) {
      problems.refuse(classicText(file.string(), ": incomplete: ", shard.rows.size(),
                                  " of the shard's ", ownCases, " rows; finish it (Resume 1)"));
    } else if (shard.rows.size() > ownCases) {
      problems.refuse(classicText(file.string(), ": ", shard.rows.size(),
                           " rows, but the shard has only ", ownCases,
                           " cases: the rows belong to another configuration"));
    }
  }
}

// Writes the merged rows to a new file beside `output` and links it in as `output`, which fails
// if `output` has appeared meanwhile.
void writeOutput(const fs::path& output, const std::vector<Shard>& shards, std::uint64_t rowCount,
                 Problems& problems) {
  // The temporary file stays in the directory of `output` because a hard link cannot cross file
  // systems. mkstemp replaces the six X in this string, which then holds the real name.
  std::string temporary = output.string() + ".partial-XXXXXX";
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) {
    problems.ioFailure(classicText(output.string(), ": cannot create a temporary file beside it (",
                            std::strerror(errno), ")"));
    return;
  }
  // The file now exists under a name of its own, and the stream below opens it by that name, so
  // the descriptor is not needed.
  close(descriptor);
  {
    std::ofstream merged(temporary, std::ios::trunc);
    merged.imbue(std::locale::classic());
    merged << resultsHeader << '\n';
    // For each shard, in the order of `shards`, the first row not written yet.
    std::vector<std::size_t> next(shards.size(), 0);
    const std::uint32_t count = shards.front().config.Shard.count;
    // The directories may be given in any order, so this leads from a shard index to its place in
    // `shards`. checkShardSet has seen each index below count once, so every slot gets filled.
    std::vector<std::size_t> shardOf(count);
    for (std::size_t shard = 0; shard < shards.size(); ++shard) {
      shardOf[shards[shard].config.Shard.index] = shard;
    }
    // Deals the rows out in turn: with 3 shards, positions 0, 1 and 2 take the first row of shards
    // 0, 1 and 2, and position 3 the second row of shard 0. checkRows has made sure that no shard
    // runs out before rowCount.
    for (std::uint64_t position = 0; position < rowCount; ++position) {
      const std::size_t shard = shardOf[position % count];
      merged << shards[shard].rows[next[shard]++] << '\n';
    }
    // Closing writes out what is still buffered, so a full disk may show only now; the stream is
    // tested after it for that reason.
    merged.close();
    if (!merged) {
      // Saved first, since removing the file may change errno.
      const int writeError = errno;
      std::error_code ignored;
      fs::remove(temporary, ignored);
      problems.ioFailure(classicText(temporary, ": writing failed (",
                              writeError != 0 ? std::strerror(writeError) : "the write failed",
                              ")"));
      return;
    }
  }
  // link refuses an existing name where rename would replace it, so a file that appeared after the
  // check in mergeShards is kept. The output name also never shows a half-written file.
  if (link(temporary.c_str(), output.c_str()) != 0) {
    const int linkError = errno;
    std::error_code ignored;
    fs::remove(temporary, ignored);
    if (linkError == EEXIST) {
      problems.refuse(classicText(output.string(), ": exists already; it is not overwritten"));
    } else {
      problems.ioFailure(
          classicText(output.string(), ": cannot be created (", std::strerror(linkError), ")"));
    }
    return;
  }
  std::error_code ignored;
  // Both names lead to the same file now; this takes away only the temporary one, and a failure to
  // do so leaves the output as it is.
  fs::remove(temporary, ignored);
}

}  // namespace

int mergeShards(const fs::path& output, const std::vector<fs::path>& shardDirectories,
                std::ostream& errors, std::ostream& console) {
  Problems problems{errors};
  std::error_code statusError;
  // The link itself is looked at and not its target, so even a symbolic link that leads nowhere
  // counts as existing. Asking here spares reading all shards for an output that would be refused
  // at the end.
  if (fs::symlink_status(output, statusError).type() != fs::file_type::not_found) {
    problems.refuse(classicText(output.string(), ": exists already; it is not overwritten"));
    return problems.status;
  }
  std::vector<Shard> shards;
  for (const fs::path& directory : shardDirectories) shards.push_back({directory, {}, {}, {}});
  for (Shard& shard : shards) loadConfig(shard, problems);
  // Tested only after the whole stage, so one start reports the problems of every shard and not
  // just of the first bad one.
  if (problems.any()) return problems.status;
  checkShardSet(shards, problems);
  if (problems.any()) return problems.status;
  for (Shard& shard : shards) loadRows(shard, problems);
  if (problems.any()) return problems.status;

  std::srand(42);  // New_rand 0, as every shard ran
  const Shard& first = shards.front();
  // The first configuration can stand for all once checkShardSet has passed. The largest limit
  // asks for the cases of the whole sweep, from which checkRows picks each shard's own.
  const std::vector<SweepPoint> points =
      sweepCasePoints(sweptConfigOf(first), std::numeric_limits<std::uint64_t>::max(),
                      first.network ? &first.network->topology : nullptr);
  checkRows(shards, points, problems);
  if (problems.any()) return problems.status;

  // Each position has exactly one row by now, so the number of points is also the number of rows
  // to write.
  writeOutput(output, shards, points.size(), problems);
  if (problems.any()) return problems.status;
  console << "netsweep-merge: wrote " << output.string() << " with the " << points.size()
          << " rows of " << shards.size() << " shards" << std::endl;
  return exitSuccess;
}
