/*
 * Decides how much of an interrupted run's results file can be kept, without changing the file.
 * The complete rows are reduced to their case fields and compared with the cases that the
 * configured sweep generates for this shard; the outcome is a count of rows and a length in bytes.
 * planResumedRun opens the file, hands it to planResume and prints any refusal before returning
 * it.
 */
#include "results/resume.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "sweep/classic_text.h"
#include "results/results_file.h"
#include "sweep/sweep_walker.h"

namespace {

Refusal refusal(std::string_view fileName, const std::string& why) {
  return refuse(Failure::refused, classicText(fileName, ": cannot resume: ", why));
}

// Whose cases the kept rows are, for messages.
std::string whose(const ShardSelection& shard) {
  if (shard.count == 1) return "this configuration";
  return classicText("shard ", shard.index, " of ", shard.count, " of this configuration");
}

}  // namespace

Checked<ResumePlan> planResume(std::istream& results, std::string_view fileName,
                               const ExperimentConfig& config) {
  ResumePlan plan;
  ResultsReader reader(results);
  std::string line;
  switch (reader.readHeader(line)) {
    case ResultsReader::Line::end:
      // An empty file is no error: both numbers stay 0, so the run begins at its first case and
      // writes the header again.
      return plan;
    case ResultsReader::Line::incomplete:
      // Cut off while the header was written: nothing was finished.
      if (std::string_view(resultsHeader()).starts_with(line)) return plan;
      return refusal(fileName, headerMismatch(line));
    case ResultsReader::Line::complete:
      if (line != resultsHeader()) return refusal(fileName, headerMismatch(line));
      break;
  }

  std::vector<std::string> keptCases;
  for (std::uint64_t lineNumber = 2;; ++lineNumber) {
    const ResultsReader::Line read = reader.readRow(line);
    if (read == ResultsReader::Line::end) break;
    if (read == ResultsReader::Line::complete) {
      // Stored as a string of its own because the next readRow overwrites line. The measured
      // figures are not compared.
      keptCases.emplace_back(caseFieldsOf(line));
      continue;
    }
    // Only the last line may be cut off; a line after it means the file was changed.
    const std::size_t fields = fieldCount(line);
    // This read reuses line, which is why the fields of the cut-off row were counted before it.
    if (reader.readRow(line) != ResultsReader::Line::end) {
      return refusal(fileName, classicText("line ", lineNumber, " has ", fields, " of the ",
                                           resultsFieldCount(), " fields, yet is not the last line"));
    }
    break;
  }

  const ShardSelection& shard = config.Shard;
  // The sweep must be generated as far as the last kept row, other shards' cases included. With 4
  // rows of shard 1 of 3 the positions are 1, 4, 7 and 10, so (4 - 1) * 3 + 1 + 1 = 11 cases are
  // needed. Without rows, size() - 1 would wrap around, hence the separate 0.
  const std::uint64_t casesToKeep =
      keptCases.empty() ? 0 : (keptCases.size() - 1) * shard.count + shard.index + 1;
  const RowsAgainstSweep check =
      checkRowsAgainstSweep(keptCases, casesWithRows(config, config.Seed, casesToKeep), shard);
  if (keptCases.size() > check.ownCases) {
    return refusal(fileName, classicText("it holds ", keptCases.size(), " finished rows, but ",
                                         whose(shard), " has only ", check.ownCases, " cases"));
  }
  if (check.foreignRow) {
    return refusal(fileName, classicText("line ", *check.foreignRow + 2, " is the case \"",
                                         check.foundCase, "\", but case ", *check.foreignRow + 1,
                                         " of ", whose(shard), " is \"", check.expectedCase, "\""));
  }
  plan.keptRows = keptCases.size();
  plan.keptBytes = reader.completeBytes();
  return plan;
}

Checked<ResumedRun> planResumedRun(const ExperimentConfig& config, std::ostream& errors) {
  ResumedRun run;
  std::error_code statusError;
  // Only a file known to be absent starts a fresh run. If the status cannot be determined, the
  // type is another one and the open below decides.
  if (std::filesystem::status(resultsFileName, statusError).type() ==
      std::filesystem::file_type::not_found) {
    errors << resultsFileName << ": not found, so there is nothing to resume; a fresh run starts"
           << std::endl;
    return run;
  }
  // Cleared so that the reason reported is not left over from an earlier call.
  errno = 0;
  std::ifstream file(resultsFileName);
  if (!file.is_open()) {
    const Refusal unread =
        refuse(Failure::io, classicText("netsweep: cannot read ", resultsFileName,
                                        " to resume it (", failureReason(errno),
                                        "); nothing was run"));
    writeReasons(errors, unread);
    return unread;
  }
  Checked<ResumePlan> plan = planResume(file, resultsFileName, config);
  if (!plan) {
    const Refusal refused =
        followedBy(std::move(plan).refusal(),
                   classicText("netsweep: resume refused; nothing was run and ", resultsFileName,
                               " was not touched"));
    writeReasons(errors, refused);
    return refused;
  }
  run.plan = *plan;
  run.resuming = true;
  return run;
}
