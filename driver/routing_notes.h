#pragma once
// What the routings had to say over a sweep (RoutingRow::note), told without flooding the
// console over thousands of cases: the first note of each routing on the error stream as it
// comes, with its case, and at the end how many cases each routing had a note on.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "sweep/case_record.h"

class RoutingNotes {
 public:
  // The case's routing diagnostics, and its notes that are the first of their routing.
  void caseFinished(const CaseRecord& record, std::ostream& errors);
  // "netsweep: routing notes: min_delay on 3 cases, ..."; nothing when there was none.
  void summarize(std::ostream& errors) const;

 private:
  std::map<std::string, std::uint64_t, std::less<>> casesWithNote_;  // by routing label
};
