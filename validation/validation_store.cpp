/*
 * Records validations in a run's results store: beginValidation opens a record and returns its id,
 * addValidatedCase adds a case with its links under that id, and endValidation closes the record
 * with an outcome. Each of the three does its writing in a transaction of its own, so cases
 * already committed remain if a later step fails. The tables are created on demand, and those of
 * an older store are first brought up to the present columns. The case and link tables take their
 * layout from the column tables that also produce the text rows.
 */
#include "validation/validation_store.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "results/columns.h"
#include "results/store_statement.h"
#include "sweep/classic_text.h"
#include "sweep/platform.h"

namespace {

// IF NOT EXISTS leaves an existing table exactly as it is, so a column added here reaches older
// stores only if it is also added by ALTER TABLE, as addOutcomeColumns does. The routing column is
// left out on purpose of this statement's reach: recordRouting makes it when needed. SQLite keeps
// the statement's text, comments included, in the schema.
const char* const validationsTable = R"sql(
CREATE TABLE IF NOT EXISTS validations (  -- one per run of netsweep-validate
  validation_id     INTEGER PRIMARY KEY,
  started_utc       TEXT NOT NULL,
  version           TEXT NOT NULL,     -- the program version
  host              TEXT NOT NULL,
  arguments         TEXT NOT NULL,     -- netsweep-validate's arguments
  run_seed          INTEGER NOT NULL,  -- cases.seed of the validated cases
  seed              INTEGER NOT NULL,  -- the simulation's seed
  fresh_lengths     INTEGER NOT NULL,  -- 1: packet lengths drawn afresh at each hop
  propagation_delay REAL NOT NULL,     -- seconds per link
  ended_utc         TEXT,              -- NULL while running or after a kill
  outcome           TEXT,              -- 'running' | 'finished' | 'failed' | 'interrupted';
                                       -- NULL when recorded by a version that kept none
  message           TEXT               -- why it failed or was interrupted; NULL otherwise
);
)sql";

// The position is part of both keys, so several validations may hold the same case, but one
// validation can hold it only once. The IF NOT EXISTS travels in front of the table name.
std::string validationTablesStatements() {
  return validationsTable +
         tableStatement("IF NOT EXISTS validation_cases (  -- as validation_db.txt, delays in ms",
                        validationCaseColumns(), 16, 19,
                        "  PRIMARY KEY (validation_id, position)\n") +
         tableStatement(
             "IF NOT EXISTS validation_links (  -- as validation_links.txt, loaded links only",
             validationLinkColumns(), 22, 19,
             "  PRIMARY KEY (validation_id, position, link),\n"
             "  FOREIGN KEY (validation_id, position) REFERENCES validation_cases(validation_id, "
             "position)\n");
}

// The validation tables of an earlier version lack the outcome; their validations keep NULL.
void addOutcomeColumns(ResultsStore& store) {
  // The names are copied out so that the listing statement is finished, at the end of its block,
  // before the table is altered.
  std::vector<std::string> columns;
  {
    Statement list(store.connection(), store.file(),
                   "SELECT name FROM pragma_table_info('validations')",
                   "list the columns of validations");
    while (list.step()) columns.push_back(list.text(0));
  }
  // Each column is tested by itself, because SQLite has no ADD COLUMN IF NOT EXISTS. A table that
  // has only ended_utc gains the other two, and a second call changes nothing.
  for (const char* column : {"ended_utc", "outcome", "message"}) {
    if (std::find(columns.begin(), columns.end(), column) != columns.end()) continue;
    executeOn(store.connection(), store.file(),
              classicText("ALTER TABLE validations ADD COLUMN ", column, " TEXT").c_str(),
              "add the outcome columns to validations");
  }
}

// A column that a table made by an earlier version lacks; its rows keep NULL there.
void addMissingColumn(ResultsStore& store, const char* table, const char* column,
                      const char* type) {
  // Names cannot be bound as parameters in ALTER TABLE, so they are pasted into the SQL unquoted;
  // pass only fixed identifiers, as the callers here do. The table must exist already.
  Statement has(store.connection(), store.file(),
                classicText("SELECT count(*) FROM pragma_table_info('", table, "') WHERE name = '",
                            column, "'"),
                "list the columns of the validation tables");
  // The count gives one row even when nothing matches, so 0 is the sign of a missing column.
  if (has.step() && has.integer(0) == 0) {
    executeOn(store.connection(), store.file(),
              classicText("ALTER TABLE ", table, " ADD COLUMN ", column, ' ', type).c_str(),
              "add the later columns to the validation tables");
  }
}

// The case and link tables of an earlier version lack the later columns; their rows keep NULL.
void addLaterColumns(ResultsStore& store) {
  // Types here must agree with the column tables and allow NULL: SQLite refuses to add a NOT NULL
  // column without a default.
  const struct {
    const char* table;
    const char* column;
    const char* type;
  } later[] = {{"validation_cases", "loss_bound", "REAL"},
               {"validation_links", "loss_bound", "REAL"},
               {"validation_links", "warmed_up", "INTEGER"}};
  for (const auto& [table, column, type] : later) addMissingColumn(store, table, column, type);
}

// The baseline routing a validation simulated; the column is made by the first such validation.
void recordRouting(ResultsStore& store, std::int64_t validationId, const std::string& routing) {
  // Must come before the UPDATE is prepared, since SQLite rejects a statement that names an
  // unknown column.
  addMissingColumn(store, "validations", "routing", "TEXT");
  Statement update(store.connection(), store.file(),
                   "UPDATE validations SET routing = ? WHERE validation_id = ?",
                   "record the validation's routing");
  update.bind(1, std::string_view(routing)).bind(2, validationId);
  update.step();
}

// Fixed-width UTC text, so sorting it as text sorts by time.
std::string utcNow() { return utcNowText("%Y-%m-%dT%H:%M:%SZ"); }

}  // namespace

// Creating, upgrading and inserting share one transaction, which SQLite allows for schema changes
// too. The order matters: the tables must exist before columns are added, and the INSERT needs the
// outcome column that an older table lacks.
std::int64_t beginValidation(ResultsStore& store, const ValidationRecord& validation) {
  const std::string_view what = "record the validation";
  sqlite3* const database = store.connection();
  Transaction beginning(database, store.file(), what);
  executeOn(database, store.file(), validationTablesStatements().c_str(),
            "create the validation tables");
  addOutcomeColumns(store);
  addLaterColumns(store);
  // The NULL id makes SQLite choose one. The outcome stays 'running' until endValidation replaces
  // it, so a killed validation keeps that mark and has no end time.
  Statement insert(database, store.file(),
                   "INSERT INTO validations (validation_id, started_utc, version, host, "
                   "arguments, run_seed, seed, fresh_lengths, propagation_delay, outcome) "
                   "VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, 'running')",
                   what);
  insert.bind(1, std::string_view(utcNow()))
      .bind(2, std::string_view(validation.version))
      .bind(3, std::string_view(validation.host))
      .bind(4, std::string_view(validation.arguments))
      .bind(5, validation.runSeed)
      .bind(6, validation.seed)
      .bind(7, std::int64_t{validation.freshLengths})
      .bind(8, validation.propagationDelay);
  insert.step();
  // Read before anything else is inserted on this connection, as a later insert would replace the
  // value.
  const std::int64_t validationId = sqlite3_last_insert_rowid(database);
  if (!validation.routing.empty()) recordRouting(store, validationId, validation.routing);
  beginning.commit();
  return validationId;
}

// Needs the id that beginValidation returned; an id without a row updates nothing.
void endValidation(ResultsStore& store, std::int64_t validationId, RunOutcome outcome,
                   std::string_view message) {
  const std::string_view what = "record the end of the validation";
  Transaction ending(store.connection(), store.file(), what);
  Statement update(store.connection(), store.file(),
                   "UPDATE validations SET ended_utc = ?, outcome = ?, message = ? "
                   "WHERE validation_id = ?",
                   what);
  // An empty message becomes NULL, so a validation that ended without a reason is distinct from
  // one with text.
  update.bind(1, std::string_view(utcNow()))
      .bind(2, std::string_view(outcomeName(outcome)))
      .bind(3, message.empty() ? std::optional<std::string>() : std::string(message))
      .bind(4, validationId);
  update.step();
  ending.commit();
}

// The case and its links are committed together, so a kill between two links leaves neither the
// case nor part of its links behind.
void addValidatedCase(ResultsStore& store, const ValidatedCase& validated) {
  const std::string what = classicText("record the validation of the case at position ",
                                       validated.position);
  sqlite3* const database = store.connection();
  Transaction adding(database, store.file(), what);
  // The case goes in first because its links refer to it by validation and position. The
  // validation's own row must exist by now, as the subquery for run_id looks up its seed.
  Statement insert(database, store.file(),
                   insertStatement("validation_cases", validationCaseColumns()), what);
  bindColumns(insert, validationCaseColumns(), validated);
  insert.step();
  // Prepared once and run again for each link, which spares parsing the same SQL every time.
  Statement insertLink(database, store.file(),
                       insertStatement("validation_links", validationLinkColumns()), what);
  for (const ValidatedLink& link : validated.links) {
    bindColumns(insertLink, validationLinkColumns(), LinkOfCase{validated, link});
    insertLink.step();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // link depends on this.
    insertLink.reset();
  }
  adding.commit();
}
