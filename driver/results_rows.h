#pragma once
// The lines of "test_db.txt": the header, the case fields that open every row, and reading a
// file back as a resumed run and the shard merge need it.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "driver/sweep_walker.h"

inline constexpr const char* resultsFileName = "test_db.txt";
// The results file's first line.
inline constexpr const char* resultsHeader =
    "Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;Overall_num_ways;Time";
inline constexpr std::size_t resultsFieldCount = 9;
inline constexpr std::size_t caseFieldCount = 5;  // the fields that name the case

// N ";" d ";" B ";" G ";" S in the classic locale, exactly as a row starts.
std::string caseFields(const SweepPoint& point);
// The first five fields of `row` with their separators; the whole row when it has fewer.
std::string_view caseFieldsOf(std::string_view row);
std::size_t fieldCount(std::string_view row);

// Reads a results file line by line and tells complete rows from the incomplete one that an
// interrupted run may leave at the end.
class ResultsReader {
 public:
  explicit ResultsReader(std::istream& input) : input_(input) {}

  enum class Line {
    complete,    // ended by a line end; a row also has nine fields
    incomplete,  // no line end, or a row without nine fields
    end,         // nothing more to read
  };

  // The first line. `header` holds what was read, also when it is incomplete.
  Line readHeader(std::string& header);
  Line readRow(std::string& row);
  // Length of the header and the complete rows read so far, up to the first incomplete line.
  std::uintmax_t completeBytes() const { return completeBytes_; }

 private:
  Line readLine(std::string& line);

  std::istream& input_;
  std::uintmax_t completeBytes_ = 0;
  bool incompleteSeen_ = false;
};
