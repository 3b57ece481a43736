/*
 * Decides how much of an earlier results file a run may keep. The header is checked first, then
 * the complete rows are reduced to their case fields, and these are compared in order with the
 * cases that the configuration gives this shard. An empty string means the run may go on with the
 * plan; any other text is the refusal, and the plan is then left as reset.
 */
#include "driver/resume.h"

#include <cstdlib>
#include <locale>
#include <sstream>
#include <string_view>
#include <vector>

#include "driver/classic_text.h"
#include "driver/results_rows.h"
#include "driver/sweep_walker.h"

namespace {

std::string refusal(std::string_view fileName, const std::string& why) {
  return classicText(fileName, ": cannot resume: ", why);
}

// Whose cases the kept rows are, for messages.
std::string whose(const ShardSelection& shard) {
  if (shard.count == 1) return "this configuration";
  return classicText("shard ", shard.index, " of ", shard.count, " of this configuration");
}

}  // namespace

std::string planResume(std::istream& results, std::string_view fileName,
                       const ExperimentConfig& config, ResumePlan& plan,
                       const TopologyFile* network) {
  plan = {};
  ResultsReader reader(results);
  std::string line;
  switch (reader.readHeader(line)) {
    case ResultsReader::Line::end:
      return {};
    case ResultsReader::Line::incomplete:
      // Cut off while the header was written: nothing was finished.
      if (std::string_view(resultsHeader).starts_with(line)) return {};
      return refusal(fileName, classicText("the first line \"", line,
                                           "\" is not the results header \"", resultsHeader, "\""));
    case ResultsReader::Line::complete:
      if (line != resultsHeader) {
        return refusal(fileName, classicText("the first line \"", line,
                                      "\" is not the results header \"", resultsHeader, "\""));
      }
      break;
  }

  std::vector<std::string> keptCases;
  for (std::uint64_t lineNumber = 2;; ++lineNumber) {
    const ResultsReader::Line read = reader.readRow(line);
    if (read == ResultsReader::Line::end) break;
    if (read == ResultsReader::Line::complete) {
      keptCases.emplace_back(caseFieldsOf(line));
      continue;
    }
    // Only the last line may be cut off; a line after it means the file was changed.
    const std::size_t fields = fieldCount(line);
    // This read overwrites `line`, which is why its fields were counted before it.
    if (reader.readRow(line) != ResultsReader::Line::end) {
      return refusal(fileName, classicText("line ", lineNumber, " has ", fields, " of the ",
                                    resultsFieldCount, " fields, yet is not the last line"));
    }
    break;
  }

  const ShardSelection& shard = config.Shard;
  std::vector<SweepPoint> points;
  if (!keptCases.empty()) {
    // Reseeds the process-wide generator, so that what the listing draws from std::rand repeats
    // from call to call.
    std::srand(42);
    // Lists no further than the last kept row needs: 4 rows of shard 1 of 3 ask for 3 * 3 + 1 + 1
    // = 11 points, the last at position 10.
    points = sweepCasePoints(config, (keptCases.size() - 1) * shard.count + shard.index + 1,
                             network);
  }
  // The shard owns every count-th position from its index on: of 10 points, shard 1 of 3 has 1, 4
  // and 7, and (10 - 1 - 1) / 3 + 1 = 3. The first branch keeps the unsigned subtraction from
  // wrapping.
  const std::uint64_t ownCases = points.size() <= shard.index
                                     ? 0
                                     : (points.size() - shard.index - 1) / shard.count + 1;
  if (keptCases.size() > ownCases) {
    return refusal(fileName, classicText("it holds ", keptCases.size(), " finished rows, but ",
                                  whose(shard), " has only ", ownCases, " cases"));
  }
  for (std::uint64_t kept = 0; kept < keptCases.size(); ++kept) {
    const std::string expected = caseFields(points[kept * shard.count + shard.index]);
    if (keptCases[kept] != expected) {
      return refusal(fileName, classicText("line ", kept + 2, " is the case \"", keptCases[kept],
                                    "\", but case ", kept + 1, " of ", whose(shard), " is \"",
                                    expected, "\""));
    }
  }
  plan.keptRows = keptCases.size();
  plan.keptBytes = reader.completeBytes();
  return {};
}
