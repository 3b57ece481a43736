#pragma once
// What "test_db.txt" is: its header, the rows that follow it (the case fields that open a row,
// then the timed runs' fields), writing it one whole row at a time, reading it back, and the
// check that its rows are those of a sweep's cases, as a resumed run and the shard merge need.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "results/case_columns.h"
#include "sweep/checked.h"
#include "sweep/experiment_config.h"
#include "sweep/sweep_levels.h"

inline constexpr const char* resultsFileName = "test_db.txt";

// N ";" d ";" B ";" G ";" S in the classic locale, exactly as a row starts.
std::string caseFields(const SweepPoint& point);
// The first five fields of `row` with their separators; the whole row when it has fewer.
std::string_view caseFieldsOf(std::string_view row);
std::size_t fieldCount(std::string_view row);

// Why an operation on a results file failed: the system's message for `error`, or a plain phrase
// when the library set no error number.
std::string failureReason(int error);

// "the first line "…" is not the results header "…"", for a file whose first line is
// `firstLine`.
std::string headerMismatch(std::string_view firstLine);

// Writes a results file one whole line at a time, in the classic locale, each line flushed as it
// ends. A line that cannot be written completely is taken back, so the file only ever holds
// complete lines. Every operation that fails is refused (Failure::io) with the reason as its one
// line, such as "No space left on device".
class ResultsWriter {
 public:
  enum class Flush {
    everyLine,  // a run's file: whatever stops the run, the finished rows are in it
    atClose,    // a file that counts only once it is complete (the merge's): lines are
                // buffered, and a failed write may show only at close, with nothing taken back
  };

  explicit ResultsWriter(std::string fileName = resultsFileName, Flush flush = Flush::everyLine,
                         std::string header = resultsHeader())
      : fileName_(std::move(fileName)), flush_(flush), header_(std::move(header)) {}

  // Creates or truncates the file and writes the header (test_db.txt's unless another was given).
  Checked<> create();
  // Cuts the file back to its first `keptBytes` bytes (the header and the kept rows) and
  // appends from there; with 0 creates it as a new one.
  Checked<> resume(std::uintmax_t keptBytes);
  Checked<> writeLine(const std::string& line);
  // The length of the header and the complete lines written so far.
  std::uintmax_t completeBytes() const { return completeBytes_; }
  // Takes back the lines written after the first `keptBytes` bytes: what another file could not
  // follow.
  Checked<> cutBack(std::uintmax_t keptBytes);
  Checked<> close();

 private:
  Checked<> open(std::ios::openmode mode);

  std::string fileName_;
  Flush flush_;
  std::string header_;
  std::ofstream file_;
  std::uintmax_t completeBytes_ = 0;
};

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

// How the rows of one shard's file compare with the cases the shard runs.
struct RowsAgainstSweep {
  std::uint64_t ownCases = 0;  // the shard's cases among those the check was given
  // The first row (0-based) that names another case than the shard's case at its place; rows
  // beyond ownCases are not compared.
  std::optional<std::uint64_t> foreignRow;
  std::string foundCase;     // the foreign row's case fields
  std::string expectedCase;  // those of the shard's case at its place
};

// Compares the case fields of `rows` (whole rows, or their case fields alone) with the cases of
// `shard` among `sweepCases`, the cases that have a row in sweep order (casesWithRows).
RowsAgainstSweep checkRowsAgainstSweep(const std::vector<std::string>& rows,
                                       const std::vector<SweepPoint>& sweepCases,
                                       const ShardSelection& shard);
