/*
 * Describes the table of routings once, as an array of columns, and derives from it the text
 * header and rows, the SQL table, its insert statement and the values bound to it. Because they
 * all walk the same array, a column added or moved there changes the text and the store together.
 * addRoutingRows writes the rows of a batch of cases and creates the table when the first routing
 * needs it.
 */
#include "results/routing_columns.h"

#include <algorithm>

namespace {

// Each macro makes a captureless function that reads one value of a case or of its routing row.
// The cast gives integers of different widths the one integer type that a ColumnValue takes;
// member may be a path such as point.nodeCount.
#define CASE_INTEGER(member) \
  [](const RoutingOfCase& r) -> ColumnValue { return static_cast<std::int64_t>(r.kase.member); }
#define CASE_REAL(member) [](const RoutingOfCase& r) -> ColumnValue { return r.kase.member; }
#define ROW_REAL(member) [](const RoutingOfCase& r) -> ColumnValue { return r.row.member; }

// There is no NOT NULL, so the column accepts the NULL that SQLite makes of a NaN.
constexpr const char* nullable = "REAL";
constexpr const char* notANumber = "NULL: not a number";

// No value is read back: a resume cuts the table by position and a merge copies it in SQL.
const RoutingColumn columns[] = {
    {nullptr, "run_id", "INTEGER NOT NULL", "", "", "", CASE_INTEGER(runId), nullptr},
    {nullptr, "position", "INTEGER NOT NULL", "the case, as in cases", "", "",
     CASE_INTEGER(position), nullptr},
    {"Nodes", nullptr, "", "", "node count N", "count", CASE_INTEGER(point.nodeCount), nullptr},
    {"Dense", nullptr, "", "", "link density d", "0..1", CASE_REAL(point.density), nullptr},
    {"Buffer", nullptr, "", "", "buffer size B of every link", "packets",
     CASE_INTEGER(point.bufferSize), nullptr},
    {"Goals", nullptr, "", "", "goal count G", "count", CASE_INTEGER(point.goalCount), nullptr},
    {"Goals_size", nullptr, "", "", "offered traffic S of every goal", "capacity units",
     CASE_REAL(point.goalSize), nullptr},
    {"Routing", "routing", "TEXT NOT NULL",
     "'queueing', 'hops', 'ecmp', 'min_delay', 'max_flow'",
     "`queueing` (the optimizer itself) or the baseline's name", "name",
     [](const RoutingOfCase& r) -> ColumnValue { return r.row.routing; }, nullptr},
    {"Goal_func", "goal_function", nullable, notANumber,
     "the optimizer's goal function of the routing's final loading; queueing: test_db.txt's "
     "Goal_func; `1e+40` when a goal's target cannot be reached",
     "0 to 1, or `1e+40`", ROW_REAL(goalFunction), nullptr, nullptr, false, true},
    {"Transfer_ratio", "transfer_ratio", nullable, "",
     "size-weighted admitted share of the offered traffic; queueing: test_db.txt's "
     "Transfer_ratio",
     "0..1", ROW_REAL(transferRatio), nullptr, nullptr, false, true},
    {"Lost_share", "lost_share", nullable, "",
     "share of the packets the sources send that the finite buffers lose", "0..1",
     ROW_REAL(lostShare), nullptr, nullptr, false, true},
    {"Mean_delay", "mean_delay", nullable, "",
     "mean delay of a delivered packet, waiting and transmission", "milliseconds",
     ROW_REAL(meanDelay), nullptr, nullptr, false, true},
    {"Max_utilisation", "max_utilisation", nullable, "",
     "the largest offered load over capacity of a link", "0 and up",
     ROW_REAL(maxUtilisation), nullptr, nullptr, false, true},
    {"Ways", "ways", "INTEGER NOT NULL", "", "ways of all goals together", "count",
     [](const RoutingOfCase& r) -> ColumnValue { return std::int64_t{r.row.ways}; }, nullptr},
    {"Time", "time", nullable, "time in milliseconds",
     "computing the routing, judging aside; queueing: test_db.txt's Time", "milliseconds",
     ROW_REAL(milliseconds), nullptr, nullptr, true, true},
};

#undef CASE_INTEGER
#undef CASE_REAL
#undef ROW_REAL

}  // namespace

// The span refers to a constant array that lives as long as the program, so a caller may keep it.
std::span<const RoutingColumn> routingColumns() { return columns; }

const std::string& routingsHeader() {
  static const std::string header = textHeader(routingColumns());
  return header;
}

// Of the 15 columns, run_id and position have no text name, which leaves 13 fields in a text row.
std::size_t routingsFieldCount() {
  return static_cast<std::size_t>(
      std::count_if(std::begin(columns), std::end(columns),
                    [](const RoutingColumn& column) { return column.inText(); }));
}

std::string routingsRow(const CaseRecord& kase, const RoutingRow& row) {
  return textRow(routingColumns(), RoutingOfCase{kase, row});
}

// Skips five separators, one for each text column before Routing, so the 5 must change if a text
// column is added or removed ahead of it. "30;0.2;10;4;1.5;ecmp;0.7" gives "ecmp". A row with
// fewer than five separators gives an empty view, and one that ends with the routing gives the
// rest, since substr cuts an overlong length. The result points into row and must not outlive its
// text.
std::string_view routingFieldOf(std::string_view row) {
  std::size_t start = 0;
  for (int field = 0; field < 5; ++field) {
    start = row.find(';', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  return row.substr(start, row.find(';', start) - start);
}

// The key allows each routing once per case, so a repeated one fails the insert. The parameters of
// the case, such as Nodes, have no SQL name here: they are found through the reference to cases.
// SQLite checks that reference only on connections where foreign keys are switched on.
std::string routingCasesTableStatement() {
  return tableStatement("routing_cases (", routingColumns(), 16, 19,
                        "  PRIMARY KEY (run_id, position, routing),\n"
                        "  FOREIGN KEY (run_id, position) REFERENCES cases(run_id, position)\n");
}

const std::string& routingCasesInsert() {
  static const std::string insert = insertStatement("routing_cases", routingColumns());
  return insert;
}

bool hasRoutingCasesTable(sqlite3* database, const std::filesystem::path& file) {
  Statement probe(database, file,
                  "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                  "name = 'routing_cases'",
                  "look for the table routing_cases");
  // A count without grouping yields exactly one row even when nothing matches, so one step is
  // enough and its result needs no check for a missing row.
  probe.step();
  return probe.integer(0) != 0;
}

// Begins no transaction of its own: for the routings to be stored together with their cases, the
// caller must hold one open around both. SQLite includes the creation of a table in a transaction,
// so a rollback removes that too. When no record has routings, the database is left untouched.
void addRoutingRows(sqlite3* database, const std::filesystem::path& file,
                    std::span<const CaseRecord> records) {
  const auto withRows = std::find_if(records.begin(), records.end(),
                                     [](const CaseRecord& r) { return !r.routings.empty(); });
  if (withRows == records.end()) return;
  // The text serves every statement below, so a failure at a later case also names the first
  // position that has routings.
  const std::string what =
      classicText("record the routings of the case at position ", withRows->position);
  // Must come before the insert is prepared, because SQLite compiles a statement against the
  // tables that exist at that moment.
  if (!hasRoutingCasesTable(database, file)) {
    executeOn(database, file, routingCasesTableStatement().c_str(), what);
  }
  Statement insert(database, file, routingCasesInsert(), what);
  for (const CaseRecord& record : records) {
    for (const RoutingRow& row : record.routings) {
      bindColumns(insert, routingColumns(), RoutingOfCase{record, row});
      insert.step();
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // next row depends on this. Reset keeps the old values, but bindColumns then supplies those
      // of the next row.
      insert.reset();
    }
  }
}
