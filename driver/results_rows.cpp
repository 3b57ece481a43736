/*
 * Case fields are written and cut out of rows as the same text, so a case and a stored row can be
 * compared as strings. The reader sorts lines into complete and incomplete and adds up the bytes
 * of the intact start of the file.
 */
#include "driver/results_rows.h"

#include <algorithm>
#include <locale>
#include <sstream>

std::string caseFields(const SweepPoint& point) {
  std::ostringstream fields;
  fields.imbue(std::locale::classic());
  fields << point.nodeCount << ";" << point.density << ";" << point.bufferSize << ";"
         << point.goalCount << ";" << point.goalSize;
  return fields.str();
}

std::string_view caseFieldsOf(std::string_view row) {
  std::size_t separator = std::string_view::npos;
  for (std::size_t field = 0; field < caseFieldCount; ++field) {
    separator = row.find(';', separator + 1);  // npos + 1 wraps to 0 for the first search
    if (separator == std::string_view::npos) return row;
  }
  return row.substr(0, separator);
}

std::size_t fieldCount(std::string_view row) {
  return static_cast<std::size_t>(std::count(row.begin(), row.end(), ';')) + 1;
}

ResultsReader::Line ResultsReader::readLine(std::string& line) {
  line.clear();
  if (!std::getline(input_, line)) return Line::end;
  // getline reaches the end of the file here only when it found no line end, so a last line "10;1"
  // without one was read but is incomplete.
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
  if (line == Line::complete && fieldCount(row) != resultsFieldCount) {
    incompleteSeen_ = true;
    line = Line::incomplete;
  }
  // incompleteSeen_ is never reset, so the count stays the length of an unbroken prefix. The 1 is
  // the line end that getline removed.
  if (line == Line::complete && !incompleteSeen_) completeBytes_ += row.size() + 1;
  return line;
}
