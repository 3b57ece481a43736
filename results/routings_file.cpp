/*
 * Reads routings_db.txt back and works out how much of it a resumed run can keep. readRoutingsFile
 * collects the complete rows with a running byte length beside each, and checkRoutingRows walks
 * such rows in step with the rows of test_db.txt. routingsKeptBytes joins the two, turning a
 * number of kept cases into a byte length; it opens both files by their bare names, so it depends
 * on the working directory, while the other two work on what the caller passes.
 */
#include "results/routings_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "results/results_file.h"
#include "sweep/classic_text.h"

RoutingsFileRows readRoutingsFile(std::istream& input) {
  RoutingsFileRows file;
  std::uintmax_t bytes = 0;
  // A successful getline that also sets eof has met the end of the text before a line end.
  // headerBytes then stays 0, although the header text is still returned for use in messages.
  if (!std::getline(input, file.header) || input.eof()) return file;
  bytes = file.header.size() + 1;
  file.headerBytes = bytes;
  for (std::string row; std::getline(input, row);) {
    // The eof test catches a row cut off inside its last field, whose field count is already
    // right.
    if (input.eof() || fieldCount(row) != routingsFieldCount()) break;
    // The 1 is for the line end, which getline drops.
    bytes += row.size() + 1;
    file.rows.push_back(std::move(row));
    file.bytesAfter.push_back(bytes);
  }
  return file;
}

Checked<> checkRoutingRows(const std::vector<std::string>& routings,
                           const std::vector<std::string>& resultRows,
                           std::span<const RoutingName> names, std::string_view fileName) {
  const std::size_t perCase = 1 + names.size();
  for (std::size_t kase = 0; kase < resultRows.size(); ++kase) {
    const std::string_view caseFields = caseFieldsOf(resultRows[kase]);
    for (std::size_t at = 0; at < perCase; ++at) {
      // Rows of one case are adjacent: with two names perCase is 3, so the second case (kase 1)
      // takes rows 3, 4 and 5.
      const std::size_t row = kase * perCase + at;
      const std::string_view routing =
          at == 0 ? queueingRoutingLabel : routingLabel(names[at - 1]);
      // The division rounds down, so a case with only some of its rows is not counted: if row 7 is
      // the first one absent and perCase is 3, the message says 2 cases.
      if (row >= routings.size()) {
        return refuse(Failure::refused,
                      classicText(fileName, ": has the complete rows of ", row / perCase,
                                  " cases, but ", resultsFileName, " ", resultRows.size()));
      }
      if (caseFieldsOf(routings[row]) != caseFields || routingFieldOf(routings[row]) != routing) {
        return refuse(Failure::refused,
                      classicText(fileName, ": line ", row + 2, " is \"",
                                  caseFieldsOf(routings[row]), ";", routingFieldOf(routings[row]),
                                  "\", but the ", resultsFileName, " case ", kase + 1,
                                  " needs \"", caseFields, ";", routing, "\" there"));
      }
    }
  }
  return {};
}

namespace {

// The first `count` rows of test_db.txt.
std::vector<std::string> firstResultRows(std::uint64_t count) {
  std::ifstream results(resultsFileName);
  std::vector<std::string> rows;
  std::string line;
  std::getline(results, line);  // the header
  while (rows.size() < count && std::getline(results, line)) rows.push_back(line);
  return rows;
}

}  // namespace

Checked<std::uintmax_t> routingsKeptBytes(std::uint64_t keptRows,
                                          std::span<const RoutingName> names) {
  std::error_code statusError;
  if (std::filesystem::status(routingsFileName, statusError).type() ==
      std::filesystem::file_type::not_found) {
    // With no case to keep, a file that is absent or has another header is no obstacle: the length
    // is 0, so not even a header counts as kept.
    if (keptRows == 0) return std::uintmax_t{0};
    return refuse(Failure::refused,
                  classicText(routingsFileName, ": not found, but ", resultsFileName, " keeps ",
                              keptRows, " rows whose routings it should hold"));
  }
  // Cleared so that the message below cannot report an error left by an earlier call.
  errno = 0;
  std::ifstream input(routingsFileName);
  if (!input.is_open()) {
    return refuse(Failure::io, classicText(routingsFileName, ": cannot be read (",
                                           std::strerror(errno), ")"));
  }
  const RoutingsFileRows file = readRoutingsFile(input);
  if (file.headerBytes == 0 || file.header != routingsHeader()) {
    if (keptRows == 0) return std::uintmax_t{0};
    return refuse(Failure::refused,
                  classicText(routingsFileName, ": the first line \"", file.header,
                              "\" is not its header \"", routingsHeader(), "\""));
  }
  Checked<> rows = checkRoutingRows(file.rows, firstResultRows(keptRows), names, routingsFileName);
  if (!rows) return std::move(rows).refusal();
  // Must come before the index below, which would wrap around at zero rows.
  if (keptRows == 0) return file.headerBytes;
  // The last row of the last kept case: 2 cases with two names end at index 2 * 3 - 1 = 5.
  return file.bytesAfter[keptRows * (1 + names.size()) - 1];
}
