/*
 * Describes a case's columns in one table and derives from it the text header and rows, the
 * store's table statement and column list, and the help text. The functions walk the table in
 * order, and those concerned with the text file pass over the columns kept only in the store. The
 * order of the rows is therefore part of both formats, and resultFieldsOf relies on it to tell a
 * row's fields apart by position alone.
 */
#include "results/case_columns.h"

#include <algorithm>
#include <string_view>

namespace {

// Shorthands that fix the record type, so that a table row names just the member it holds; both
// are undefined again after the table.
#define INTEGER_MEMBER(member) NETSWEEP_INTEGER_COLUMN(CaseRecord, member)
#define REAL_MEMBER(member) NETSWEEP_REAL_COLUMN(CaseRecord, member)

constexpr const char* integer = "INTEGER NOT NULL";
constexpr const char* real = "REAL NOT NULL";

// A null first entry marks a column of the store alone. The first five text columns, Nodes to
// Goals_size, are the ones that name a case and must stay first and match caseFieldCount, or
// resultFieldsOf would take the wrong fields for results. stopped_early and saturated have no
// member of their own: they are worked out from goalFunction by exact comparison with 1e40 and
// 1.0, so a value merely close to either gives 0.
const CaseColumn columns[] = {
    {nullptr, "run_id", "INTEGER NOT NULL REFERENCES runs(run_id)", "", "", "",
     INTEGER_MEMBER(runId)},
    {nullptr, "position", integer, "0-based position in the whole sweep (all shards)", "", "",
     INTEGER_MEMBER(position)},
    {"Nodes", "nodes", integer, "", "node count N", "count", INTEGER_MEMBER(point.nodeCount)},
    {"Dense", "dense", real, "",
     "link density d: the chance that an ordered node pair has a link", "0..1",
     REAL_MEMBER(point.density)},
    {"Buffer", "buffer", integer, "", "buffer size B of every link", "packets",
     INTEGER_MEMBER(point.bufferSize)},
    {"Goals", "goals", integer, "", "goal count G", "count", INTEGER_MEMBER(point.goalCount)},
    {"Goals_size", "goals_size", real, "", "offered traffic S of every goal",
     "capacity units (Mbit/s with a `Topology` file)",
     REAL_MEMBER(point.goalSize)},
    {nullptr, "capacity_scale", real, "the factor the case's capacities were scaled by", "", "",
     REAL_MEMBER(capacityScale)},
    {nullptr, "capacity_min", real, "", "", "", REAL_MEMBER(capacityMin)},
    {nullptr, "capacity_max", real, "", "", "", REAL_MEMBER(capacityMax)},
    {nullptr, "cap_increase", real, "", "", "", REAL_MEMBER(capIncrease)},
    {nullptr, "seed", integer, "= runs.seed; a replication is identified by its seed", "", "",
     INTEGER_MEMBER(seed)},
    {"Goal_func", "goal_function", real, "full precision; 1e40 when the run stopped early",
     "the optimizer's [goal function](#the-goal-function) F of the traffic lost after the tenth "
     "run, lower is better; exactly `1` when the last loading did not settle; `1e+40` when some "
     "goal's target cannot be reached and the run stopped before iterating",
     "0.0179862 to 1, or `1e+40`", REAL_MEMBER(goalFunction)},
    {"Transfer_ratio", "transfer_ratio", real, "size-weighted, as in test_db.txt",
     "admitted share of the offered traffic: the goals' transfer ratios weighted by their sizes "
     "(0 for a run that stopped before iterating)",
     "0..1", REAL_MEMBER(transferRatio)},
    {"Overall_num_ways", "ways", integer, "", "ways (routes) found for all goals together",
     "count", INTEGER_MEMBER(ways)},
    {"Time", "time_mean", real, "as test_db.txt's Time (same unit)",
     "mean elapsed time of one of the ten runs (monotonic clock, sub-millisecond)",
     "milliseconds", REAL_MEMBER(timeMean), nullptr, true},
    {nullptr, "time_min", real, "the fastest of the ten runs (same unit)", "", "",
     REAL_MEMBER(timeMin), nullptr, true},
    {nullptr, "time_median", real, "the median of the ten runs (same unit)", "", "",
     REAL_MEMBER(timeMedian), nullptr, true},
    {nullptr, "stopped_early", integer, "1: goal function 1e+40", "", "",
     [](const CaseRecord& r) -> ColumnValue { return std::int64_t{r.goalFunction == 1e40}; },
     nullptr},
    {nullptr, "saturated", integer, "1: goal function exactly 1", "", "",
     [](const CaseRecord& r) -> ColumnValue { return std::int64_t{r.goalFunction == 1.0}; },
     nullptr},
};

#undef INTEGER_MEMBER
#undef REAL_MEMBER

}  // namespace

std::span<const CaseColumn> caseColumns() { return columns; }

const std::string& resultsHeader() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; the language makes this initialisation safe between threads.
  static const std::string header = textHeader(caseColumns());
  return header;
}

// Counted from the table rather than written down, so it follows an added text column; the present
// table gives 9.
std::size_t resultsFieldCount() {
  return static_cast<std::size_t>(
      std::count_if(std::begin(columns), std::end(columns),
                    [](const CaseColumn& column) { return column.inText(); }));
}

std::string resultsRow(const CaseRecord& record) { return textRow(caseColumns(), record); }

// The key pairs run and position, so a position can occur once within a run and again in another
// run.
std::string casesTableStatement() {
  return tableStatement("cases (", caseColumns(), 15, 22, "  PRIMARY KEY (run_id, position)\n");
}

const std::string& casesColumnList() {
  static const std::string list = storeColumnList(caseColumns());
  return list;
}

std::string resultsFieldsHelp() {
  std::string help;
  for (const CaseColumn& column : columns) {
    // Must come before textName is used: it is null for the store's own columns, and std::string
    // cannot be built from null.
    if (!column.inText()) continue;
    // The file's one unit that a reader needs spelled out.
    const bool timed = std::string_view(column.unit) == "milliseconds";
    help += (help.empty() ? "" : ", ") + std::string(column.textName) + (timed ? " (ms)" : "");
  }
  return help;
}

// Splits the row at semicolons in step with the text columns. In
// "50;0.1;8;5;10;0.0179865;1;14;3.2" fields 0 to 4 name the case and field 8 is the timing, which
// leaves "0.0179865;1;14".
std::string resultFieldsOf(std::string_view row) {
  std::string fields;
  std::size_t field = 0;
  std::size_t start = 0;
  for (const CaseColumn& column : columns) {
    if (!column.inText()) continue;
    // After the last field start is one past the row's size, which ends the walk; substr would
    // throw for such a start. A start equal to the size is still a field, an empty one after a
    // final semicolon.
    if (start > row.size()) break;
    // With no further semicolon find gives npos, and the minimum turns that into the end of the
    // row.
    const std::size_t end = std::min(row.find(';', start), row.size());
    // The increment stands on the left of the && so that it happens for each text column,
    // including those that are then skipped.
    if (field++ >= caseFieldCount && !column.timing) {
      fields += (fields.empty() ? "" : ";") + std::string(row.substr(start, end - start));
    }
    start = end + 1;
  }
  return fields;
}
