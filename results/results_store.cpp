/*
 * Records sweep runs and their cases in an SQLite database, reads them back, and joins several
 * such databases into one. A store is opened and its schema checked before anything else; a run
 * then goes through beginRun(), addCases() and endRun(), while a resumed one first has reconcile()
 * cut the store to what the text file holds. Inner code throws StoreError, which the public
 * methods turn into a Checked refusal. The state shared by the methods is the connection, whether
 * the write-ahead log is in use, whether the tables are absent, and the temporary copy a reader
 * may work on. Merging checks its inputs first, fills a partial file, checks the joined cases and
 * only then publishes it.
 */
#include "results/results_store.h"

#include <sqlite3.h>
#include <stdlib.h>  // mkdtemp
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

#include "sweep/classic_text.h"
#include "sweep/platform.h"
#include "results/case_columns.h"
#include "results/routing_columns.h"
#include "results/partial_file.h"
#include "results/store_statement.h"

namespace {

namespace fs = std::filesystem;

// The tables as the shared contract states them; SQLite keeps these statements, comments and
// all, so `.schema` shows readers what each column means.
const char* const runTablesStatements = R"sql(
CREATE TABLE runs (
  run_id         INTEGER PRIMARY KEY,  -- 1, 2, ... in the order the runs were recorded
  started_utc    TEXT NOT NULL,        -- ISO 8601 UTC, 2026-12-22T07:40:00Z
  ended_utc      TEXT,                 -- NULL while running or after a kill
  outcome        TEXT NOT NULL,        -- 'running' | 'finished' | 'failed' | 'interrupted'
  message        TEXT,                 -- why it failed or was interrupted; NULL otherwise
  version        TEXT NOT NULL,        -- the program version (netsweep --version)
  host           TEXT NOT NULL,
  config_text    TEXT,                 -- the bytes of config.txt; NULL when there was none
  seed           INTEGER NOT NULL,     -- the seed the random generator was given
  new_rand       INTEGER NOT NULL,     -- 1: the seed was taken from the clock
  threads        INTEGER NOT NULL,     -- Threads as configured (0 = one per core)
  worker_threads INTEGER NOT NULL,     -- the worker threads actually used
  shard_index    INTEGER NOT NULL,     -- Shard index (0 without Shard)
  shard_count    INTEGER NOT NULL,     -- Shard count (1 without Shard)
  resumed_run    INTEGER REFERENCES runs(run_id),  -- the run this one continued; NULL if fresh
  topology       TEXT,                 -- Topology file as named in config.txt; NULL without
  topology_sha256 TEXT                 -- checksum of that file's bytes; NULL without
);
CREATE TABLE run_config (              -- every key's value, what Resume and merge compare
  run_id INTEGER NOT NULL REFERENCES runs(run_id),
  key    TEXT NOT NULL,                -- "Nodes", "Dense", ..., "Seed", "Threads", ...
  value  TEXT NOT NULL,                -- its fields as config.txt would state them, exact
                                       -- (doubles %.17g), separated by one blank
  PRIMARY KEY (run_id, key)
);
)sql";

// The order is a contract between several places: beginRun() lines its VALUES up with it, runs()
// reads the columns by index (run_id is 0, topology_sha256 is 16), and appendStore() repeats it by
// hand in its SELECT. A column added here has to be added at the same place in each of them and in
// the CREATE TABLE statement; checkSchema() then refuses stores that lack it.
const char* const runColumns =
    "run_id, started_utc, ended_utc, outcome, message, version, host, config_text, seed, "
    "new_rand, threads, worker_threads, shard_index, shard_count, resumed_run, topology, "
    "topology_sha256";

std::string utcNow() { return utcNowText("%Y-%m-%dT%H:%M:%SZ"); }

// The suffix goes after the whole name, extension included, since that is how SQLite names its
// side files: "a.db" has "a.db-journal" and "a.db-wal".
fs::path besideStore(const fs::path& store, std::string_view suffix) {
  return fs::path(store.string() + std::string(suffix));
}

// A journal beside `store`: a transaction that a kill cut off, or one being committed.
bool journalBeside(const fs::path& store) {
  // An empty journal counts as none, because it holds no pages to roll back. An error while
  // looking at the type of the path also reads as no journal.
  std::error_code error;
  const fs::path journal = besideStore(store, "-journal");
  return fs::is_regular_file(journal, error) && fs::file_size(journal, error) > 0;
}

// The first `count` bytes of `file`; fewer when it is shorter or missing.
std::string firstBytes(const fs::path& file, std::size_t count) {
  // A missing file gives an empty string and no error, which snapshotOf() relies on: when there is
  // no log before and after the copying, two empty headers compare equal.
  std::ifstream in(file, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// A store in write-ahead mode (its header's write version is 2: a run is writing it, or was
// killed while it did), or a log beside it.
bool writeAheadBeside(const fs::path& store) {
  // The log file alone is not a sufficient sign, so the mode is also read from the store's own
  // header. A file shorter than the 100 bytes of an SQLite header, such as an empty one, is not
  // taken to be in write-ahead mode.
  std::error_code error;
  if (fs::exists(besideStore(store, "-wal"), error)) return true;
  const std::string header = firstBytes(store, 100);
  return header.size() == 100 && header[18] == 2;
}

// A new folder holding copies of `store` and of the journal or log beside it, as one state of
// the store: a log that a checkpoint restarted while the store was copied would no longer
// complete the copy, so the copying is repeated then. Throws StoreError.
fs::path snapshotOf(const fs::path& store) {
  // mkdtemp() replaces the X's in place, so the pattern has to be a writable string, and the
  // folder's name is known only after the call. The caller owns the returned folder; close()
  // deletes it through snapshot_.
  std::error_code error;
  std::string pattern = (fs::temp_directory_path(error) / "netsweep-store-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw StoreError(classicText(store.string(), ": cannot copy it to read it past its journal (",
                                 std::strerror(errno), ")"));
  }
  const fs::path folder = pattern;
  // The file name is kept so that the copied journal and log still match the name of the copied
  // store; under other names SQLite would not find them and would read the store without them.
  const auto copy = [&folder, &error](const fs::path& from) {
    return fs::copy_file(from, folder / from.filename(), fs::copy_options::overwrite_existing,
                         error);
  };
  // The log's header holds its checkpoint sequence number and salts, which every restart changes.
  constexpr std::size_t logHeaderBytes = 32;
  // Both paths are those of the original store. Their copies are addressed through folder and
  // filename() below.
  const fs::path journal = besideStore(store, "-journal");
  const fs::path log = besideStore(store, "-wal");
  // Each attempt first removes the journal and log of the one before. Otherwise a journal whose
  // transaction has meanwhile been committed could stay beside a newer copy of the store and be
  // rolled back into it.
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::remove(folder / journal.filename(), error);
    fs::remove(folder / log.filename(), error);
    // Read before the store is copied and compared with the copied log at the end. If the log
    // restarts in between, the copy carries another header and the attempt is repeated; so is one
    // during which a log appeared (empty before, 32 bytes after) or vanished (the reverse).
    const std::string logHeader = firstBytes(log, logHeaderBytes);
    // The store is copied first and what completes it afterwards. Each later step is tried only
    // while `copied` holds, so after a failed copy `error` still has the reason of that copy when
    // it is tested below.
    bool copied = copy(store);
    if (copied && journalBeside(store)) copied = copy(journal);
    if (copied && fs::exists(log, error)) copied = copy(log);
    if (!copied) {
      std::error_code statusError;
      // A journal or log that its commit or checkpoint removed meanwhile: copy again.
      if (error == std::errc::no_such_file_or_directory && fs::exists(store, statusError)) {
        continue;
      }
      fs::remove_all(folder, error);
      throw StoreError(classicText(store.string(), ": cannot copy it to read it past its journal (",
                                   error.message(), ")"));
    }
    if (firstBytes(folder / log.filename(), logHeaderBytes) == logHeader) return folder;
  }
  fs::remove_all(folder, error);
  throw StoreError(classicText(store.string(), ": cannot copy it to read it past its journal (its "
                                               "write-ahead log kept restarting)"));
}

// The store's failures are StoreError within this file; its callers get them as refusals.
Refusal storeFailed(const StoreError& failure) { return refuse(Failure::io, failure.what()); }

}  // namespace

// These are the texts stored in runs.outcome, and incompleteShardsRefusal() compares against
// "finished", so changing one changes what existing stores mean. 'running' is not among them:
// beginRun() writes it directly. The last return is reached only by a value outside the three
// cases.
const char* outcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::finished: return "finished";
    case RunOutcome::failed: return "failed";
    case RunOutcome::interrupted: return "interrupted";
  }
  return "failed";
}

// The function-level try also covers building the return value, so a StoreError from the
// constructor or from prepare() comes out as an I/O refusal. Other exceptions pass through.
Checked<ResultsStore> ResultsStore::open(const fs::path& file, Opening opening) try {
  return ResultsStore(file, opening);
} catch (const StoreError& failure) {
  return storeFailed(failure);
}

// The opening mode decides two rights: createIfMissing and forRun may create the store, and each
// mode but readOnly may write to it. A constructor that throws does not get its destructor run,
// which is why the failure paths after opening call close() themselves.
ResultsStore::ResultsStore(const fs::path& file, Opening opening) : file_(file) {
  const bool mayCreate = opening == Opening::createIfMissing || opening == Opening::forRun;
  const bool mayWrite = opening != Opening::readOnly;
  std::error_code statusError;
  // An existence test that itself fails also gives false, so a store in a folder that cannot be
  // searched is reported as not existing.
  if (!mayCreate && !fs::exists(file_, statusError)) {
    throw StoreError(classicText(file_.string(), ": does not exist"));
  }
  // Read-write even for reading: only a writer may roll back what a kill left in the journal.
  int flags = mayCreate  ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
              : mayWrite ? SQLITE_OPEN_READWRITE
                         : SQLITE_OPEN_READONLY;
  // A store made just now holds nothing that a power failure could take: making its tables and
  // switching it to the write-ahead log need not wait for the disk.
  std::error_code sizeError;
  // An existing file of 0 bytes counts as made just now too. If the size cannot be read,
  // file_size() returns the largest value and not 0, so the store is treated as an old one, with
  // the slower, synced setup.
  const bool madeNow = opening == Opening::forRun &&
                       (!fs::exists(file_, statusError) || fs::file_size(file_, sizeError) == 0);
  // `opened` is the path given to SQLite and may point into the snapshot, while file_ stays the
  // store the user named, so that messages speak of that one.
  fs::path opened = file_;
  if (!mayWrite && (journalBeside(file_) || writeAheadBeside(file_))) {
    // A journal that a killed run left (or a commit under way) is rolled back in a copy, and a
    // write-ahead log taken in there, so that the reader sees the committed cases and the
    // folder stays as it is.
    snapshot_ = snapshotOf(file_);
    opened = snapshot_ / file_.filename();
    flags = SQLITE_OPEN_READWRITE;
  }
  if (sqlite3_open_v2(opened.c_str(), &database_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it must be closed as
    // well. The message is made first because it is drawn from that connection.
    const std::string message = storeFailure(file_, "open it", database_);
    close();
    throw StoreError(message);
  }
  // Whatever prepare() throws, the connection and a snapshot folder are given up here before the
  // exception goes on.
  try {
    prepare(opening, madeNow);
  } catch (...) {
    close();
    throw;
  }
}

void ResultsStore::prepare(Opening opening, bool madeNow) {
  const bool mayCreate = opening == Opening::createIfMissing || opening == Opening::forRun;
  const bool mayWrite = opening != Opening::readOnly;
  // From here on the error codes carry details in their upper bits, so a comparison with a primary
  // code needs the mask 0xff, as in checkSchema().
  sqlite3_extended_result_codes(database_, 1);
  // Validations of one run's shards write to its store side by side; each waits its turn.
  sqlite3_busy_timeout(database_, 60000);
  if (opening == Opening::forRun && journalForFolder(file_.parent_path()) == Journal::writeAhead) {
    // Before the tables are made, so that not even the first commits wait for the disk. A file
    // system that refuses the log leaves the rollback journal.
    try {
      // Valid only until the end of prepare(), whose last statement sets synchronous to NORMAL. A
      // store that already has rows keeps waiting for the disk.
      if (madeNow) execute("PRAGMA synchronous = OFF", "set its pragmas");
      Statement mode(database_, file_, "PRAGMA journal_mode = WAL", "set its journal");
      writeAhead_ = mode.step() && mode.text(0) == "wal";
    } catch (const StoreError&) {
      // What cannot be written shows in making the tables, in the terms of the store.
    }
  }
  // With the right to create, an empty database gets its tables here; without it, withoutTables_
  // is set and the reading methods answer as for an empty store.
  checkSchema(mayCreate);
  if (mayWrite && !writeAhead_) {
    // A killed run's log: taken in on closing, so that the store is one file again; at once for
    // a run on a file system that keeps the rollback journal.
    {
      Statement mode(database_, file_, "PRAGMA journal_mode", "read its journal");
      writeAhead_ = mode.step() && mode.text(0) == "wal";
    }
    if (writeAhead_ && opening == Opening::forRun) leaveWriteAhead();
  }
  // A committed case survives a kill of the program, as a flushed text row does; with the
  // write-ahead log a commit reaches the log without waiting for the disk, a checkpoint syncs.
  execute("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL", "set its pragmas");
}

// The exchanges leave `other` with no connection, no snapshot and no log to leave, so that its
// destructor neither closes the handle a second time nor deletes the folder this object now reads
// from.
ResultsStore::ResultsStore(ResultsStore&& other) noexcept
    : file_(std::move(other.file_)),
      snapshot_(std::exchange(other.snapshot_, {})),
      database_(std::exchange(other.database_, nullptr)),
      withoutTables_(other.withoutTables_),
      writeAhead_(std::exchange(other.writeAhead_, false)) {}

// The store held so far is closed first, which may take in its log and delete its snapshot.
// Without the self test, an assignment to itself would close the very connection it is meant to
// keep.
ResultsStore& ResultsStore::operator=(ResultsStore&& other) noexcept {
  if (this != &other) {
    close();
    file_ = std::move(other.file_);
    snapshot_ = std::exchange(other.snapshot_, {});
    database_ = std::exchange(other.database_, nullptr);
    withoutTables_ = other.withoutTables_;
    writeAhead_ = std::exchange(other.writeAhead_, false);
  }
  return *this;
}

ResultsStore::~ResultsStore() { close(); }

// Brings the store back to a single file: the checkpoint copies the log into the store and cuts it
// to zero length, then the mode change drops the log. It must not throw, as close() and the
// destructor use it, so it calls SQLite directly and reports nothing. Calling it without a log or
// a connection does nothing.
void ResultsStore::leaveWriteAhead() noexcept {
  if (!writeAhead_ || database_ == nullptr) return;
  sqlite3_exec(database_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_stmt* mode = nullptr;
  if (sqlite3_prepare_v2(database_, "PRAGMA journal_mode = DELETE", -1, &mode, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(mode) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(mode, 0);
    // The flag is cleared only when SQLite answers "delete". While another connection keeps the
    // store in write-ahead mode it stays set, and a later call, at the latest the one in close(),
    // tries again.
    writeAhead_ = name == nullptr || std::string_view(reinterpret_cast<const char*>(name)) != "delete";
  }
  sqlite3_finalize(mode);
}

// The order is fixed: leaving the log needs the open connection, and the snapshot folder can go
// only once the connection to the file in it is closed. Afterwards database_ is null and snapshot_
// empty, so a second call has no effect. A readOnly store never sets writeAhead_, so no checkpoint
// is run for it.
void ResultsStore::close() noexcept {
  leaveWriteAhead();
  sqlite3_close(database_);
  database_ = nullptr;
  if (!snapshot_.empty()) {
    std::error_code ignored;
    fs::remove_all(snapshot_, ignored);
    snapshot_.clear();
  }
}

void ResultsStore::execute(const char* sql, std::string_view what) const {
  executeOn(database_, file_, sql, what);
}

// Tells three states apart. User version 0 without tables is a new or empty database; the expected
// version goes on to the column probes; anything else is refused, including version 0 with tables,
// which is some other program's database.
void ResultsStore::checkSchema(bool mayCreate) {
  std::int64_t version = 0;
  std::int64_t tables = 0;
  {
    Statement read(database_, file_, "PRAGMA user_version", "read its schema version");
    // sqlite3_open_v2() does not yet read the file, so one that is no database shows itself at
    // this first read. The mask reduces the extended code to its primary one; other errors, such
    // as a locked store, keep their own message.
    try {
      read.step();
    } catch (const StoreError&) {
      if ((sqlite3_errcode(database_) & 0xff) != SQLITE_NOTADB) throw;
      throw StoreError(classicText(file_.string(), ": is not a results store: it is no SQLite "
                                                   "database"));
    }
    version = read.integer(0);
    Statement count(database_, file_, "SELECT count(*) FROM sqlite_master", "list its tables");
    count.step();
    tables = count.integer(0);
  }
  if (version == 0 && tables == 0) {
    // An empty database is not an error for a reader: a run may have been killed before its tables
    // were committed. The reading methods test this flag, since their SELECTs would fail on the
    // absent tables.
    if (!mayCreate) {
      withoutTables_ = true;
      return;
    }
    // Tables and version are committed together. A kill in between leaves either an empty
    // database, which the next opening fills, or a complete one, but not tables with version 0,
    // which would be refused from then on.
    Transaction creating(database_, file_, "create the store's tables");
    execute((runTablesStatements + casesTableStatement()).c_str(), "create the store's tables");
    execute(classicText("PRAGMA user_version = ", storeSchemaVersion).c_str(),
            "set its schema version");
    creating.commit();
    return;
  }
  if (version != storeSchemaVersion) {
    throw StoreError(classicText(file_.string(), ": is not a results store of schema version ",
                                 storeSchemaVersion, ": its user_version is ", version));
  }
  // LIMIT 0 asks for no rows: SQLite resolves the table and column names when it compiles the
  // statement, so a missing one is found without reading data. routing_cases is not probed because
  // a store may lack it, as the hasRoutingCasesTable() tests elsewhere show.
  for (const auto& [table, columns] : {std::pair{"runs", runColumns},
                                       std::pair{"cases", casesColumnList().c_str()},
                                       std::pair{"run_config", "run_id, key, value"}}) {
    Statement probe(database_, file_,
                    classicText("SELECT ", columns, " FROM ", table, " LIMIT 0"),
                    classicText("find the table ", table, " of schema version ",
                                storeSchemaVersion));
  }
}

// One transaction, so a kill leaves the old contents or none. Rows of run_config go before the
// runs they refer to, because foreign keys are enforced on this connection and the reverse order
// would be rejected.
Checked<> ResultsStore::clear() try {
  Transaction clearing(database_, file_, "empty it for a fresh run");
  if (hasRoutingCasesTable(database_, file_)) {
    execute("DELETE FROM routing_cases", "empty it for a fresh run");
  }
  execute("DELETE FROM cases; DELETE FROM run_config; DELETE FROM runs",
          "empty it for a fresh run");
  clearing.commit();
  return {};
} catch (const StoreError& failure) {
  return storeFailed(failure);
}

// Commits the run's row and its configuration together, before any case can refer to it, and
// returns the id for the later calls. The row says 'running' with no end time until endRun() or
// markCutOff() changes it; a killed run is recognised by that. The NULL given for run_id lets
// SQLite choose the next number.
Checked<std::int64_t> ResultsStore::beginRun(const RunRecord& run) try {
  const std::string_view what = "record the start of the run";
  Transaction beginning(database_, file_, what);
  Statement insertRun(
      database_, file_,
      classicText("INSERT INTO runs (", runColumns,
                  ") VALUES (NULL, ?, NULL, 'running', NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
      what);
  // The numbers count the question marks, not the columns: 1 is started_utc, but 2 is already
  // version, because ended_utc, outcome and message are given as literals between them.
  insertRun.bind(1, std::string_view(utcNow()))
      .bind(2, std::string_view(run.version))
      .bind(3, std::string_view(run.host))
      .bind(4, run.configText)
      .bind(5, run.seed)
      .bind(6, std::int64_t{run.newRand})
      .bind(7, std::int64_t{run.threads})
      .bind(8, std::int64_t{run.workerThreads})
      .bind(9, std::int64_t{run.shardIndex})
      .bind(10, std::int64_t{run.shardCount})
      .bind(11, run.resumedRun)
      .bind(12, run.topology)
      .bind(13, run.topologySha256);
  insertRun.step();
  // Has to be read before the loop below: each row inserted into run_config would replace the
  // value with its own row id.
  const std::int64_t runId = sqlite3_last_insert_rowid(database_);
  Statement insertKey(database_, file_,
                      "INSERT INTO run_config (run_id, key, value) VALUES (?, ?, ?)", what);
  for (const auto& [key, value] : run.config) {
    insertKey.bind(1, runId).bind(2, std::string_view(key)).bind(3, std::string_view(value));
    insertKey.step();
    // The statement is compiled once and reused; SQLite takes new bindings only after a reset.
    insertKey.reset();
  }
  beginning.commit();
  return runId;
} catch (const StoreError& failure) {
  return storeFailed(failure);
}

// A span over the one record, without copying it. Each call is a transaction of its own, so
// handing over several records at once through addCases() saves commits.
Checked<> ResultsStore::addCase(const CaseRecord& record) { return addCases({&record, 1}); }

// The records are stored all or not at all: if one fails, the transaction is not committed and
// none of the batch stays. Messages name the position of the first record even when a later one
// fails. The early return is needed because front() requires at least one record.
Checked<> ResultsStore::addCases(std::span<const CaseRecord> records) try {
  if (records.empty()) return {};
  const std::string what = classicText("record the case at position ", records.front().position);
  Transaction adding(database_, file_, what);
  Statement insert(database_, file_, insertStatement("cases", caseColumns()), what);
  for (const CaseRecord& record : records) {
    bindColumns(insert, caseColumns(), record);
    insert.step();
    insert.reset();
  }
  addRoutingRows(database_, file_, records);  // in the same transaction as their cases
  adding.commit();
  return {};
} catch (const StoreError& failure) {
  return storeFailed(failure);
}

namespace {

// Shared by endRun() and markCutOff(). An absent `ended` and an empty message are stored as NULL,
// as the table's description asks, and not as empty texts.
void setOutcome(sqlite3* database, const fs::path& file, std::int64_t runId,
                const std::optional<std::string>& ended, std::string_view outcome,
                std::string_view message) {
  const std::string what = classicText("record the outcome of run ", runId);
  Statement update(database, file,
                   "UPDATE runs SET ended_utc = ?, outcome = ?, message = ? WHERE run_id = ?",
                   what);
  update.bind(1, ended).bind(2, outcome);
  update.bind(3, message.empty() ? std::nullopt : std::optional<std::string>(message));
  update.bind(4, runId);
  update.step();
  // For SQLite an UPDATE that matches no row is a success, so an unknown run id would go unnoticed
  // without this count. More than one row cannot match, as run_id is the primary key.
  if (sqlite3_changes(database) != 1) {
    throw StoreError(classicText(file.string(), ": cannot ", what, " (there is no such run)"));
  }
}

}  // namespace

// The outcome is tried twice when the write-ahead log is in use: if the first attempt fails, the
// log is folded into the store and the update repeated there. With a rollback journal there is no
// second way, and the first failure is passed on. On success the log is left as well, so a run
// that has ended leaves one file.
Checked<> ResultsStore::endRun(std::int64_t runId, RunOutcome outcome,
                               std::string_view message) try {
  try {
    setOutcome(database_, file_, runId, utcNow(), outcomeName(outcome), message);
  } catch (const StoreError&) {
    if (!writeAhead_) throw;
    // After a failed commit the log may be at a file size limit that the store is not.
    leaveWriteAhead();
    setOutcome(database_, file_, runId, utcNow(), outcomeName(outcome), message);
  }
  // The outcome is on the disk once the log is taken in.
  leaveWriteAhead();
  return {};
} catch (const StoreError& failure) {
  return storeFailed(failure);
}

// For a run that did not end itself. Its end time stays NULL, since nobody saw it end, and this
// also distinguishes it from an interruption that endRun() recorded with a time.
Checked<> ResultsStore::markCutOff(std::int64_t runId, std::string_view message) try {
  setOutcome(database_, file_, runId, std::nullopt, "interrupted", message);
  return {};
} catch (const StoreError& failure) {
  return storeFailed(failure);
}

// Two queries are put together in memory: first the runs, then every configuration row is added to
// its run. The order by run_id is relied on by lastRun(), which takes the last element, and by
// mergeRefusal(), where a later run of a shard replaces an earlier one.
Checked<std::vector<RunRecord>> ResultsStore::runs() const try {
  const std::string_view what = "read its runs";
  std::vector<RunRecord> runs;
  if (withoutTables_) return runs;
  Statement select(database_, file_,
                   classicText("SELECT ", runColumns, " FROM runs ORDER BY run_id"), what);
  while (select.step()) {
    RunRecord run;
    run.runId = select.integer(0);
    run.startedUtc = select.text(1);
    run.endedUtc = select.optionalText(2);
    run.outcome = select.text(3);
    run.message = select.optionalText(4);
    run.version = select.text(5);
    run.host = select.text(6);
    run.configText = select.optionalText(7);
    run.seed = select.integer(8);
    run.newRand = select.integer(9) != 0;
    run.threads = static_cast<std::uint32_t>(select.integer(10));
    run.workerThreads = static_cast<std::uint32_t>(select.integer(11));
    run.shardIndex = static_cast<std::uint32_t>(select.integer(12));
    run.shardCount = static_cast<std::uint32_t>(select.integer(13));
    // SQLite reads a NULL as the integer 0, which would look like a run id, so the column is first
    // tested for NULL.
    if (select.optionalText(14)) run.resumedRun = select.integer(14);
    run.topology = select.optionalText(15);
    run.topologySha256 = select.optionalText(16);
    runs.push_back(std::move(run));
  }
  Statement keys(database_, file_, "SELECT run_id, key, value FROM run_config ORDER BY run_id",
                 what);
  while (keys.step()) {
    const std::int64_t runId = keys.integer(0);
    // Rows of a run that is not in the list are skipped. That can happen when another connection
    // records a new run between the two queries.
    const auto run = std::find_if(runs.begin(), runs.end(),
                                  [runId](const RunRecord& r) { return r.runId == runId; });
    if (run != runs.end()) run->config.emplace(keys.text(1), keys.text(2));
  }
  return runs;
} catch (const StoreError& failure) {
  return storeFailed(failure);
}

// A store without runs is a success with an empty optional; only a failed read is a refusal.
// Callers have to test both levels.
Checked<std::optional<RunRecord>> ResultsStore::lastRun() const {
  Checked<std::vector<RunRecord>> all = runs();
  if (!all) return std::move(all).refusal();
  if (all->empty()) return std::optional<RunRecord>();
  return std::optional<RunRecord>(std::move(all->back()));
}

// The seed comes first in the order because a joined store may hold several replications, each
// with its own positions starting at 0.
Checked<std::vector<CaseRecord>> ResultsStore::cases() const try {
  std::vector<CaseRecord> cases;
  if (withoutTables_) return cases;
  Statement select(database_, file_,
                   classicText("SELECT ", casesColumnList(), " FROM cases ORDER BY seed, position"),
                   "read its cases");
  while (select.step()) {
    CaseRecord record;
    readColumns(select, caseColumns(), record);
    cases.push_back(record);
  }
  return cases;
} catch (const StoreError& failure) {
  return storeFailed(failure);
}

// A store without tables has the count 0, the same answer as one whose tables are empty.
Checked<std::uint64_t> ResultsStore::caseCount() const try {
  if (withoutTables_) return 0;
  Statement count(database_, file_, "SELECT count(*) FROM cases", "count its cases");
  count.step();
  return static_cast<std::uint64_t>(count.integer(0));
} catch (const StoreError& failure) {
  return storeFailed(failure);
}

Checked<std::uint64_t> ResultsStore::runCount() const try {
  if (withoutTables_) return 0;
  Statement count(database_, file_, "SELECT count(*) FROM runs", "count its runs");
  count.step();
  return static_cast<std::uint64_t>(count.integer(0));
} catch (const StoreError& failure) {
  return storeFailed(failure);
}

// Returns an empty text when nothing is wrong, otherwise one line that names the store. A failure
// of the check is reported as a finding too, not as a refusal, so a caller has a single thing to
// test.
std::string ResultsStore::damage() const {
  if (withoutTables_) return {};
  std::string finding;
  try {
    // The argument 1 ends the check at the first finding, which is enough to reject a store.
    // quick_check leaves out comparing indexes with their tables, which makes it faster than
    // integrity_check.
    Statement check(database_, file_, "PRAGMA quick_check(1)", "check its integrity");
    if (check.step()) finding = check.text(0);
  } catch (const StoreError& error) {
    // A page so damaged that the check itself cannot read it.
    return error.what();
  }
  if (finding == "ok") return {};
  // "*** in database main ***\nPage 5: ..." on one line.
  const std::string_view marker = "*** in database main ***\n";
  if (finding.starts_with(marker)) finding.erase(0, marker.size());
  std::replace(finding.begin(), finding.end(), '\n', ' ');
  return classicText(file_.string(), ": is damaged: SQLite's integrity check finds \"", finding,
                     "\"");
}

// Makes the store agree with the text file after an interruption and returns how many leading
// cases both hold. Shard 1 of 4 must have the positions 1, 5, 9; with textRows 2, kept is 2,
// positions[2] is 9, and the case at 9 is deleted. With textRows 5 nothing is deleted and 3 is
// returned, so the caller must cut the text file to that number.
Checked<std::uint64_t> ResultsStore::reconcile(std::uint64_t textRows,
                                               std::uint32_t shardIndex,
                                               std::uint32_t shardCount) try {
  std::vector<std::uint64_t> positions;
  {
    Statement select(database_, file_, "SELECT position FROM cases ORDER BY position",
                     "read its cases");
    while (select.step()) positions.push_back(static_cast<std::uint64_t>(select.integer(0)));
  }
  // Comparing each rank finds gaps, duplicates and cases of another shard alike: the positions 1,
  // 1 fail at rank 1, where 5 is expected. This comes before any deletion, so a store that does
  // not fit is left unchanged.
  for (std::uint64_t rank = 0; rank < positions.size(); ++rank) {
    const std::uint64_t expected = shardIndex + rank * shardCount;
    if (positions[rank] != expected) {
      throw StoreError(classicText(
          file_.string(), ": its case ", rank + 1, " has the position ", positions[rank],
          ", but case ", rank + 1, " of shard ", shardIndex, " of ", shardCount,
          " has the position ", expected, ", so its cases are not the rows of test_db.txt"));
    }
  }
  const std::uint64_t kept = std::min<std::uint64_t>(textRows, positions.size());
  if (kept < positions.size()) {
    const std::string what =
        classicText("delete the cases after the ", kept, " that test_db.txt holds");
    // The routing rows go first. If the two deletions are cut off in between, the surplus cases
    // are still there and the next call repeats both; in the other order the case count would
    // already fit and the routing rows would stay behind.
    if (hasRoutingCasesTable(database_, file_)) {
      Statement cutRoutings(database_, file_, "DELETE FROM routing_cases WHERE position >= ?",
                            what);
      cutRoutings.bind(1, static_cast<std::int64_t>(positions[kept]));
      cutRoutings.step();
    }
    Statement cut(database_, file_, "DELETE FROM cases WHERE position >= ?", what);
    cut.bind(1, static_cast<std::int64_t>(positions[kept]));
    cut.step();
  }
  return kept;
} catch (const StoreError& failure) {
  return storeFailed(failure);
}

// The write-ahead log needs memory shared by all processes that use the store, which works only on
// one machine. On the file systems listed here the users may sit on different machines, so they
// get the rollback journal; an unlisted type gets the log.
ResultsStore::Journal journalFor(long fileSystemType) {
  // The magic numbers of linux/magic.h and of the file systems' own sources.
  constexpr long sharedOnlyOverTheNetwork[] = {
      0x6969,      // NFS
      0x0BD00BD0,  // Lustre
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x00C36400,  // Ceph
      0x47504653,  // GPFS
      0x19830326,  // BeeGFS
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x01021997,  // 9p
      0x65735546,  // FUSE
      0x20030528,  // OrangeFS
      0x013111A8,  // IBRIX
      0x73757245,  // Coda
  };
  for (const long type : sharedOnlyOverTheNetwork) {
    // Only the low 32 bits are compared, because the type may arrive sign-extended where its field
    // is a signed 32-bit number: CIFS, 0xFF534D42, then comes as -11317950 and would not equal the
    // positive constant in the table.
    if (static_cast<std::uint32_t>(type) == static_cast<std::uint32_t>(fileSystemType)) {
      return ResultsStore::Journal::rollback;
    }
  }
  return ResultsStore::Journal::writeAhead;
}

// A store named without a folder has an empty parent path, which statfs() would reject, so the
// current folder is asked about. If the type cannot be found out, the rollback journal is chosen,
// as it does not depend on shared memory.
ResultsStore::Journal journalForFolder(const fs::path& folder) {
  struct statfs status {};
  const fs::path asked = folder.empty() ? fs::path(".") : folder;
  if (statfs(asked.c_str(), &status) != 0) return ResultsStore::Journal::rollback;
  return journalFor(static_cast<long>(status.f_type));
}

// Returns the first difference as a phrase about both sides, or an empty text when the
// configurations may be joined. Keys that mayDiffer() allows for this kind of joining are passed
// over. The sides are not alike: a key missing in `recorded` is taken at its default, but a key
// missing in `now` is always a difference.
std::string configDifference(const ConfigRecord& recorded, std::string_view recordedPhrase,
                             const ConfigRecord& now, std::string_view nowPhrase,
                             JoinedRuns joined) {
  const auto stated = [](std::string_view phrase, const std::string& key,
                         const std::string* value) {
    return value != nullptr ? classicText(phrase, " ", key, " ", *value)
                            : classicText(phrase, " no ", key);
  };
  // Built once and kept for the life of the program, so the pointers into it that asRun() returns
  // stay valid.
  static const ConfigRecord defaults = configRecord(ExperimentConfig{});
  // The union of both sides' keys, so that a key present on one side only is looked at as well.
  // For a shared key insert() keeps the recorded value, but only the keys are used.
  ConfigRecord keys = recorded;
  keys.insert(now.begin(), now.end());
  for (const auto& entry : keys) {
    const std::string& key = entry.first;
    if (mayDiffer(key, joined)) continue;
    const auto before = recorded.find(key);
    const auto after = now.find(key);
    const std::string* beforeValue = before != recorded.end() ? &before->second : nullptr;
    const std::string* afterValue = after != now.end() ? &after->second : nullptr;
    // The value the recorded run effectively used. A key it did not record, and a Topology
    // recorded as empty, stand for the default, so a record that lacks a key still matches a
    // configuration that leaves this key at its default.
    const auto asRun = [&](const std::string* value) -> const std::string* {
      if (value == nullptr) {
        const auto fallback = defaults.find(key);
        return fallback != defaults.end() ? &fallback->second : nullptr;
      }
      if (key == "Topology" && value->empty()) return &defaults.at("Topology");
      return value;
    };
    const std::string* ranBefore = asRun(beforeValue);
    if (ranBefore != nullptr && afterValue != nullptr && *ranBefore == *afterValue) continue;
    // The phrase gives what was recorded, not the default put in its place: a missing key reads
    // like "a.db was made with no Dense; b.db was made with Dense 2".
    return stated(recordedPhrase, key, beforeValue) + "; " + stated(nowPhrase, key, afterValue);
  }
  return {};
}

namespace {

// The runs of one shard of one seed in one input store: a fresh run and its resumptions.
struct ShardRuns {
  std::size_t input = 0;  // which of the stores
  fs::path file;
  std::uint32_t shardCount = 1;
  // Points into the run lists given to mergeRefusal(), which have to outlive this record. It is
  // null only in an entry that operator[] has just made.
  const RunRecord* last = nullptr;
};


using SeedShards = std::map<std::int64_t, std::map<std::uint32_t, ShardRuns>>;

// Every seed's shards: all of one count, each there, and each finished.
std::string incompleteShardsRefusal(const SeedShards& seeds) {
  // Each seed in the map has at least one shard, because mergeRefusal() creates both levels
  // together, so begin() can be dereferenced. The outcome tested is that of the shard's last run:
  // a failed run that was later resumed to its end counts as finished.
  for (const auto& [seed, shards] : seeds) {
    const ShardRuns& first = shards.begin()->second;
    for (const auto& [index, shard] : shards) {
      if (shard.shardCount != first.shardCount) {
        return classicText(first.file.string(), " holds shard ", shards.begin()->first, " of ",
                           first.shardCount, " of the run with seed ", seed, ", but ",
                           shard.file.string(), " shard ", index, " of ", shard.shardCount);
      }
      if (shard.last->outcome != "finished") {
        return classicText(shard.file.string(), ": shard ", index, " of ", shard.shardCount,
                           " of the run with seed ", seed, " is not complete: its last run is '",
                           shard.last->outcome, "'",
                           shard.last->message ? " (" + *shard.last->message + ")" : "");
      }
    }
    // All shards of the seed have the same count by now, so the first one's count gives the full
    // range. Stores with the shards 0 and 2 of 3 are refused at index 1.
    for (std::uint32_t index = 0; index < first.shardCount; ++index) {
      if (shards.count(index) == 0) {
        return classicText("no store holds shard ", index, " of ", first.shardCount,
                           " of the run with seed ", seed);
      }
    }
  }
  return {};
}

// Decides from the recorded runs alone whether the stores belong together, before any case is
// copied. Every run is compared with the first run of the first store, and an empty text means
// they can be joined. runsOf[i] must hold the runs of files[i].
std::string mergeRefusal(const std::vector<fs::path>& files,
                         const std::vector<std::vector<RunRecord>>& runsOf) {
  const RunRecord* reference = nullptr;
  std::string referenceFile;
  SeedShards seeds;
  for (std::size_t input = 0; input < files.size(); ++input) {
    if (runsOf[input].empty()) return classicText(files[input].string(), ": holds no run");
    for (const RunRecord& run : runsOf[input]) {
      if (reference == nullptr) {
        reference = &run;
        referenceFile = files[input].string();
      }
      // Runs of the same seed are parts of one sweep, those of other seeds are replications of it;
      // which keys may differ depends on this.
      const bool sameSeed = run.seed == reference->seed;
      const std::string difference = configDifference(
          reference->config, referenceFile + " was made with", run.config,
          files[input].string() + " was made with",
          sameSeed ? JoinedRuns::ofOneSweep : JoinedRuns::replications);
      if (!difference.empty()) return difference;
      // As Resume refuses a version change: the same sweep may give other results.
      if (run.version != reference->version) {
        return classicText(files[input].string(), " was made by netsweep ", run.version, ", ",
                           referenceFile, " by netsweep ", reference->version,
                           ", whose results may differ: run them with one version");
      }
      // The first run of a shard creates its entry here, with `last` still null, so both tests
      // below apply only from the second run on. Several runs of a shard within one store are
      // resumptions and allowed; the same shard in two stores is not.
      ShardRuns& shard = seeds[run.seed][run.shardIndex];
      if (shard.last != nullptr && shard.input != input) {
        return classicText(shard.file.string(), " and ", files[input].string(),
                           " both hold shard ", run.shardIndex, " of the run with seed ",
                           run.seed, ": their cases would be there twice");
      }
      if (shard.last != nullptr && shard.shardCount != run.shardCount) {
        return classicText(files[input].string(), ": holds runs of seed ", run.seed,
                           " as shard ", run.shardIndex, " of ", shard.shardCount, " and of ",
                           run.shardCount);
      }
      shard = {input, files[input], run.shardCount, &run};  // runs come in run_id order
    }
  }
  return incompleteShardsRefusal(seeds);
}

// What the joined cases themselves must show: no case twice, none missing.
std::string joinedCasesRefusal(sqlite3* database, const fs::path& file) {
  // Looking for duplicates has to come before looking for gaps, since a duplicate can hide one:
  // the positions 0, 0, 2 have the count 3 and the maximum 2, which satisfies count = maximum + 1
  // although 1 is missing.
  Statement twice(database, file,
                  "SELECT seed, position FROM cases GROUP BY seed, position "
                  "HAVING count(*) > 1 ORDER BY seed, position LIMIT 1",
                  "check the joined cases");
  if (twice.step()) {
    return classicText("the stores hold the case at position ", twice.integer(1), " of seed ",
                       twice.integer(0), " twice");
  }
  // Positions start at 0, so distinct ones without a gap number exactly one more than their
  // maximum. For 0, 1, 3 the count is 3 but 4 is needed. Cases missing after the last position do
  // not show here; for those the finished outcome of each shard, tested in mergeRefusal(), has to
  // stand.
  Statement gaps(database, file,
                 "SELECT seed, count(*), max(position) FROM cases GROUP BY seed "
                 "HAVING count(*) != max(position) + 1 ORDER BY seed LIMIT 1",
                 "check the joined cases");
  if (gaps.step()) {
    return classicText("the run with seed ", gaps.integer(0), " has ", gaps.integer(1),
                       " cases up to position ", gaps.integer(2), ", so some are missing");
  }
  return {};
}

// The routing rows of the attached store `source`, if it has any, under the run ids its runs
// got in the joined store.
void copyRoutingCases(sqlite3* database, const fs::path& output, std::int64_t offset,
                      const std::string& what) {
  {
    // Asked of the source's own table list, as the table is optional. An input without it adds
    // nothing, and the joined store gets the table only when the first input that has one is
    // copied.
    Statement probe(database, output,
                    "SELECT count(*) FROM source.sqlite_master WHERE type = 'table' AND "
                    "name = 'routing_cases'",
                    what);
    probe.step();
    if (probe.integer(0) == 0) return;
  }
  if (!hasRoutingCasesTable(database, output)) {
    executeOn(database, output, routingCasesTableStatement().c_str(), what);
  }
  // The same list serves both sides of the copy, with its leading "run_id" replaced by "run_id +
  // ?1": "run_id, position" turns into "run_id + ?1, position". This needs run_id to remain the
  // first of the routing columns; the list of the cases is used in the same way.
  const std::string columns = storeColumnList(routingColumns());
  Statement copy(database, output,
                 classicText("INSERT INTO main.routing_cases (", columns, ") SELECT run_id + ?1",
                             std::string_view(columns).substr(std::strlen("run_id")),
                             " FROM source.routing_cases"),
                 what);
  copy.bind(1, offset);
  copy.step();
}

// Copies one input through a second database attached to the joined store's connection. Run ids
// are shifted by the highest id already present: with the runs 1 to 3 there, the input's runs 1
// and 2 become 4 and 5, and their configuration, cases and routing rows follow by the same offset.
void appendStore(sqlite3* database, const fs::path& output, const fs::path& input) {
  const std::string what = classicText("copy the runs and cases of ", input.string());
  {
    // The path is bound as a value, so quotes or blanks in it need no escaping.
    Statement attach(database, output, "ATTACH DATABASE ? AS source", what);
    attach.bind(1, std::string_view(input.string()));
    attach.step();
  }
  {
    // The block ends the transaction and its statements before the DETACH below, which SQLite
    // refuses while a transaction is open.
    Transaction copying(database, output, what);
    std::int64_t offset = 0;
    {
      Statement last(database, output, "SELECT coalesce(max(run_id), 0) FROM main.runs", what);
      last.step();
      offset = last.integer(0);
    }
    // resumed_run is shifted like run_id, so it still points to the run it continued; for a fresh
    // run it stays NULL, since NULL plus a number is NULL. The columns have to keep the order of
    // runColumns.
    const std::string runsCopy = classicText(
        "INSERT INTO main.runs (", runColumns,
        ") SELECT run_id + ?1, started_utc, ended_utc, outcome, message, version, host, "
        "config_text, seed, new_rand, threads, worker_threads, shard_index, shard_count, "
        "resumed_run + ?1, topology, topology_sha256 FROM source.runs ORDER BY run_id");
    const std::string casesCopy =
        classicText("INSERT INTO main.cases (", casesColumnList(), ") SELECT run_id + ?1",
                    std::string_view(casesColumnList()).substr(std::strlen("run_id")),
                    " FROM source.cases");
    // The runs are copied first because run_config refers to them and foreign keys are enforced.
    // Each statement has the offset as its single parameter ?1, so one loop serves them all.
    for (const std::string& copy :
         {runsCopy,
          std::string("INSERT INTO main.run_config (run_id, key, value) "
                      "SELECT run_id + ?1, key, value FROM source.run_config"),
          casesCopy}) {
      Statement statement(database, output, copy, what);
      statement.bind(1, offset);
      statement.step();
    }
    copyRoutingCases(database, output, offset, what);
    copying.commit();
  }
  executeOn(database, output, "DETACH DATABASE source", what);
}

// The runs of each store of `files`, after SQLite's check of every one.
Checked<std::vector<std::vector<RunRecord>>> runsToMerge(const std::vector<fs::path>& files) {
  // One entry per file and in the same order, which is how mergeRefusal() finds the file of a run.
  std::vector<std::vector<RunRecord>> runsOf;
  for (const fs::path& file : files) {
    std::error_code statusError;
    if (!fs::exists(file, statusError)) {
      return refuse(Failure::refused,
                    classicText(file.string(), ": does not exist, so its runs cannot be joined"));
    }
    // Opened for writing although it is only read, so that a journal or log left by a killed run
    // is taken in. The store is closed again at the end of each round, before appendStore()
    // attaches it.
    Checked<ResultsStore> input = ResultsStore::open(file, ResultsStore::Opening::readExisting);
    if (!input) return std::move(input).refusal();
    // A damaged store may still read, with its values changed unnoticed.
    const std::string damage = input->damage();
    if (!damage.empty()) {
      return refuse(Failure::refused,
                    classicText(damage, "; its runs cannot be joined: restore it from a copy"));
    }
    Checked<std::vector<RunRecord>> runs = input->runs();
    if (!runs) return std::move(runs).refusal();
    runsOf.push_back(std::move(*runs));
  }
  return runsOf;
}

}  // namespace

// Does the whole merge except for giving the result its name. On success the returned temporary
// file is complete and closed, and the caller has to publish or remove it; on failure after its
// creation it is removed here.
Checked<fs::path> stageMergedStores(const fs::path& output, const std::vector<fs::path>& folders) {
  std::error_code statusError;
  // symlink_status() does not follow links, so a link to nothing also counts as existing. A failed
  // test gives another type than not_found and is refused as well.
  if (fs::symlink_status(output, statusError).type() != fs::file_type::not_found) {
    return refuse(Failure::refused,
                  classicText(output.string(), ": exists already; the merge writes a new store"));
  }
  std::vector<fs::path> files;
  for (const fs::path& folder : folders) files.push_back(folder / storeFileName);
  // Reading and comparing all inputs comes before the partial file is made, so stores that do not
  // fit together are refused without anything being written.
  const Checked<std::vector<std::vector<RunRecord>>> runsOf = runsToMerge(files);
  if (!runsOf) return runsOf.refusal();
  std::string refusal = mergeRefusal(files, *runsOf);
  if (!refusal.empty()) return refuse(Failure::refused, std::move(refusal));

  const Checked<std::string> partial = createPartialFile(output);
  if (!partial) {
    return refuse(Failure::io, classicText(output.string(),
                                           ": cannot create a temporary file beside it (",
                                           partial.refusal().reasons.front(), ")"));
  }
  const std::string& temporary = *partial;
  // `joined` lives only inside this block. It is therefore closed, on success as on an exception,
  // before the file is removed or handed on.
  try {
    ResultsStore joined(temporary, ResultsStore::Opening::createIfMissing);
    for (const fs::path& file : files) appendStore(joined.database_, joined.file_, file);
    // Kept in a variable and not returned from here, so that the store is closed before its file
    // is deleted below.
    refusal = joinedCasesRefusal(joined.database_, joined.file_);
  } catch (const StoreError& failure) {
    fs::remove(temporary, statusError);
    return storeFailed(failure);
  } catch (...) {
    fs::remove(temporary, statusError);
    throw;
  }
  if (!refusal.empty()) {
    fs::remove(temporary, statusError);
    return refuse(Failure::refused, std::move(refusal));
  }
  return fs::path(temporary);
}

// The name is tested twice: at the start of the staging, so a long merge is not done in vain, and
// again on publishing, as a file may have appeared meanwhile. A refusal from publishing is
// reported with the same words as the first test; any other failure is an I/O one with its reason.
Checked<> mergeStores(const fs::path& output, const std::vector<fs::path>& folders) {
  const Checked<fs::path> staged = stageMergedStores(output, folders);
  if (!staged) return staged.refusal();
  const Checked<> published = publishPartialFile(*staged, output);
  if (published) return {};
  if (published.refusal().kind == Failure::refused) {
    return refuse(Failure::refused,
                  classicText(output.string(), ": exists already; the merge writes a new store"));
  }
  return refuse(Failure::io, classicText(output.string(), ": cannot be created (",
                                         published.refusal().reasons.front(), ")"));
}
