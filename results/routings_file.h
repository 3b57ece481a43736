#pragma once
// routings_db.txt beside test_db.txt: reading it back, and the check that its rows are those of
// the cases whose rows test_db.txt holds, as a resumed run and the shard merge need. Each case
// has 1 + R rows in a row, the optimizer's first, then the R routings in the key's order.

#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <vector>

#include "results/routing_columns.h"
#include "routings/routing_names.h"
#include "sweep/checked.h"

struct RoutingsFileRows {
  std::string header;
  std::vector<std::string> rows;           // the complete rows, in order, up to an incomplete one
  std::vector<std::uintmax_t> bytesAfter;  // per row: the file's length up to its line end
  std::uintmax_t headerBytes = 0;          // 0 when the header has no line end
};

// The header and the complete rows (a line end and every field); reading stops at the first
// row that is not, which an interrupted run may leave last.
RoutingsFileRows readRoutingsFile(std::istream& input);

// Refuses `routings` (`fileName`'s rows) when they are not the rows of the cases of `resultRows`
// (test_db.txt's rows, in order) with `names`: a case's rows missing, or naming another case or
// routing. Rows after those cases are not looked at.
Checked<> checkRoutingRows(const std::vector<std::string>& routings,
                           const std::vector<std::string>& resultRows,
                           std::span<const RoutingName> names, std::string_view fileName);

// A resumed run in the working directory: the length of routings_db.txt that holds its header
// and the rows of the first `keptRows` cases of test_db.txt, to cut it back to. Refused when the
// file lacks some of them or they belong to other cases.
Checked<std::uintmax_t> routingsKeptBytes(std::uint64_t keptRows,
                                          std::span<const RoutingName> names);
