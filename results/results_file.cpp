/*
 * Writes the results text file line by line, reads it back, and compares its rows with the cases
 * of a sweep. Writer and reader both count the bytes up to the end of the last complete line, line
 * ends included, so that a cut at that count leaves whole lines. The comparison works on text: the
 * leading fields of a stored row against the same fields formatted afresh from a sweep point.
 */
#include "results/results_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <locale>
#include <sstream>
#include <system_error>

#include "sweep/classic_text.h"

// Formats a record with only its point set through resultsRow, so the text can be compared with
// the start of a stored row.
std::string caseFields(const SweepPoint& point) {
  CaseRecord record;
  record.point = point;
  return std::string(caseFieldsOf(resultsRow(record)));
}

// With a caseFieldCount of 2, "a;b;c" would give "a;b"; a row with too few separators comes back
// whole. The view points into `row`.
std::string_view caseFieldsOf(std::string_view row) {
  std::size_t separator = std::string_view::npos;
  for (std::size_t field = 0; field < caseFieldCount; ++field) {
    separator = row.find(';', separator + 1);  // npos + 1 wraps to 0 for the first search
    if (separator == std::string_view::npos) return row;
  }
  return row.substr(0, separator);
}

// An empty row counts as one field, and "a;b;" as three.
std::size_t fieldCount(std::string_view row) {
  return static_cast<std::size_t>(std::count(row.begin(), row.end(), ';')) + 1;
}

// A stream can fail without setting errno, so callers zero it first and 0 gets a general text
// here.
std::string failureReason(int error) {
  return error != 0 ? std::strerror(error) : "the write failed";
}

std::string headerMismatch(std::string_view firstLine) {
  return classicText("the first line \"", firstLine, "\" is not the results header \"",
                     resultsHeader(), "\"");
}

Checked<> ResultsWriter::open(std::ios::openmode mode) {
  errno = 0;
  file_.open(fileName_, mode);
  if (!file_.is_open()) return refuse(Failure::io, failureReason(errno));
  file_.imbue(std::locale::classic());
  return {};
}

Checked<> ResultsWriter::create() {
  if (Checked<> opened = open(std::ios::out); !opened) return opened;
  return writeLine(header_);
}

// The cut comes before the opening, so that appended rows follow directly on the last kept line.
Checked<> ResultsWriter::resume(std::uintmax_t keptBytes) {
  if (keptBytes == 0) return create();
  std::error_code cutError;
  std::filesystem::resize_file(fileName_, keptBytes, cutError);
  if (cutError) return refuse(Failure::io, cutError.message());
  if (Checked<> opened = open(std::ios::app); !opened) return opened;
  completeBytes_ = keptBytes;
  return {};
}

Checked<> ResultsWriter::writeLine(const std::string& line) {
  errno = 0;
  file_ << line << '\n';
  if (flush_ == Flush::everyLine) file_.flush();
  if (file_) {
    completeBytes_ += line.size() + 1;
    return {};
  }
  Refusal failed = refuse(Failure::io, failureReason(errno));
  // Closing may still write buffered text, so it has to precede the cut.
  file_.close();
  // A regular file may hold part of the line now; devices have nothing to take back.
  std::error_code ignored;
  if (std::filesystem::is_regular_file(fileName_, ignored)) {
    std::filesystem::resize_file(fileName_, completeBytes_, ignored);
  }
  return failed;
}

Checked<> ResultsWriter::cutBack(std::uintmax_t keptBytes) {
  errno = 0;
  // Buffered rows must reach the file before the cut, or they would be written after it.
  if (!file_.flush()) return refuse(Failure::io, failureReason(errno));
  std::error_code cutError;
  std::filesystem::resize_file(fileName_, keptBytes, cutError);
  if (cutError) return refuse(Failure::io, cutError.message());
  completeBytes_ = keptBytes;
  // A file opened afresh writes at its own offset, not at the end as an appended one does.
  file_.seekp(static_cast<std::streamoff>(keptBytes));
  return {};
}

// Closing writes what is still buffered, so a failed write may show only here.
Checked<> ResultsWriter::close() {
  errno = 0;
  file_.close();
  if (file_) return {};
  return refuse(Failure::io, failureReason(errno));
}

ResultsReader::Line ResultsReader::readLine(std::string& line) {
  line.clear();
  if (!std::getline(input_, line)) return Line::end;
  if (input_.eof()) {  // the last line has no line end
    incompleteSeen_ = true;
    return Line::incomplete;
  }
  return Line::complete;
}

ResultsReader::Line ResultsReader::readHeader(std::string& header) {
  const Line line = readLine(header);
  if (line == Line::complete) completeBytes_ += header.size() + 1;
  return line;
}

ResultsReader::Line ResultsReader::readRow(std::string& row) {
  Line line = readLine(row);
  // A row with a line end but the wrong number of fields counts as incomplete too.
  if (line == Line::complete && fieldCount(row) != resultsFieldCount()) {
    incompleteSeen_ = true;
    line = Line::incomplete;
  }
  // After the first incomplete row the count stays put, even if complete rows follow: it measures
  // an unbroken run from the file's start.
  if (line == Line::complete && !incompleteSeen_) completeBytes_ += row.size() + 1;
  return line;
}

RowsAgainstSweep checkRowsAgainstSweep(const std::vector<std::string>& rows,
                                       const std::vector<SweepPoint>& sweepCases,
                                       const ShardSelection& shard) {
  RowsAgainstSweep check;
  check.ownCases = shardCaseCount(shard, sweepCases.size());
  const std::uint64_t compared = std::min<std::uint64_t>(check.ownCases, rows.size());
  for (std::uint64_t row = 0; row < compared; ++row) {
    // A shard owns every count-th case: with index 1 of 3, row 2 is case 2 * 3 + 1 = 7.
    std::string expected = caseFields(sweepCases[row * shard.count + shard.index]);
    const std::string_view found = caseFieldsOf(rows[row]);
    if (found != expected) {
      check.foreignRow = row;
      check.foundCase = found;
      check.expectedCase = std::move(expected);
      break;
    }
  }
  return check;
}
