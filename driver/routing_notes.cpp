/*
 * Notes are counted by routing label as cases finish, and a label's first note is printed at once.
 * The summary reads the same counts, so it belongs after the last case.
 */
#include "driver/routing_notes.h"

#include "sweep/classic_text.h"

void RoutingNotes::caseFinished(const CaseRecord& record, std::ostream& errors) {
  errors << record.routingDiagnostics;
  for (const RoutingRow& row : record.routings) {
    if (row.note.empty()) continue;
    std::uint64_t& count = casesWithNote_[std::string(row.routing)];
    // The count rises before the row is passed over, so later notes are counted though not
    // printed.
    if (count++ > 0) continue;
    const SweepPoint& point = record.point;
    errors << classicText("netsweep: ", row.routing, " on the case ", point.nodeCount, ";",
                          point.density, ";", point.bufferSize, ";", point.goalCount, ";",
                          point.goalSize, ": ", row.note, " (its later notes are counted)")
           << std::endl;
  }
}

void RoutingNotes::summarize(std::ostream& errors) const {
  if (casesWithNote_.empty()) return;
  std::string counts;
  for (const auto& [routing, cases] : casesWithNote_) {
    counts += classicText(counts.empty() ? "" : ", ", routing, " on ", cases,
                          cases == 1 ? " case" : " cases");
  }
  errors << "netsweep: routing notes: " << counts << std::endl;
}
