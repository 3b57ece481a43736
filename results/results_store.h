#pragma once
// The results store: "test_db.sqlite" beside "test_db.txt", an SQLite 3 database that keeps every
// run's record (when, by which program, from which configuration and seed) and every case's
// figures at full precision, which the text file rounds to six digits.
//
// Tables (schema version 1, PRAGMA user_version): runs, one row per run; run_config, every
// configuration key's value per run; cases, one row per finished case, keyed by (run_id,
// position), its columns those of case_columns.h; and, once netsweep-validate has simulated some
// of the cases, the validator's tables (validation/validation_store.h). A case is identified
// across runs by (seed, position): a resumed run continues the positions of the run it resumes,
// and replications differ in their seed.
//
// Every failure of the database is refused (Failure::io) with one line that names the file and
// what could not be done. Cases are committed in batches, each in one transaction, so a kill
// leaves every case either whole or absent.
//
// A run's store (Opening::forRun) commits through a write-ahead log, test_db.sqlite-wal with its
// index test_db.sqlite-shm, where the file system can share memory between processes; a commit
// then writes the log without waiting for the disk (synchronous NORMAL), which keeps every
// committed case through a kill of the program, not through a power loss. On a network file
// system it keeps the rollback journal, which syncs each commit. Ending the run folds the log
// back into the store and returns it to the rollback journal, so that at rest the store is the
// one file it always was. A store read while a run writes it, or after a kill, may have the log
// beside it: readers that may write take it in, readOnly reads a copy.
//
// SUBTLE: SQLite stores a NaN as NULL, which the NOT NULL columns refuse; a NaN figure (0/0 goal
// sizes) is stored as the text 'NaN' and read back as a quiet NaN. Infinities are stored as REAL.
// A negative zero reads back as 0: SQLite keeps integral values as integers, without the sign.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sweep/checked.h"
#include "sweep/config_record.h"
#include "sweep/case_record.h"
#include "sweep/experiment_config.h"

struct sqlite3;

inline constexpr const char* storeFileName = "test_db.sqlite";
inline constexpr int storeSchemaVersion = 1;

// One row of `runs` with its run_config rows.
struct RunRecord {
  std::int64_t runId = 0;                // given by beginRun
  std::string startedUtc;                // given by beginRun, e.g. 2026-12-22T07:40:00Z
  std::optional<std::string> endedUtc;   // none while running or after a kill
  std::string outcome = "running";       // running, finished, failed or interrupted
  std::optional<std::string> message;    // why it failed or was interrupted
  std::string version;
  std::string host;
  std::optional<std::string> configText;  // the bytes of config.txt; none without the file
  std::int64_t seed = 0;
  bool newRand = false;                  // the seed was taken from the clock
  std::uint32_t threads = 1;             // Threads as configured
  std::uint32_t workerThreads = 1;       // the worker threads actually used
  std::uint32_t shardIndex = 0;
  std::uint32_t shardCount = 1;
  std::optional<std::int64_t> resumedRun;  // the run this one continued
  std::optional<std::string> topology;
  std::optional<std::string> topologySha256;
  ConfigRecord config;
};

enum class RunOutcome { finished, failed, interrupted };
// "finished", "failed" or "interrupted", as the store records it.
const char* outcomeName(RunOutcome outcome);

class ResultsStore {
 public:
  enum class Opening {
    createIfMissing,  // read and write; a missing or empty file gets the tables
    // For reading; a missing file is refused, an empty one (its creation was cut off) holds no
    // run. A transaction that a kill cut off is still rolled back, as SQLite does on opening.
    readExisting,
    // For reading only, never writing, a journal that a kill left included: a store with a
    // journal is read from a copy in which the journal is rolled back. A missing file is refused,
    // as for readExisting.
    readOnly,
    // As createIfMissing, for a run that commits its cases in batches: through the write-ahead
    // log where journalFor allows it, set before anything is written.
    forRun,
  };
  enum class Journal { rollback, writeAhead };

  // Opens `file`; refused when it cannot be opened or created, or when it is not a store of this
  // schema version (another database, another version, or no database at all).
  static Checked<ResultsStore> open(const std::filesystem::path& file,
                                    Opening opening = Opening::createIfMissing);
  ResultsStore(ResultsStore&& other) noexcept;
  ResultsStore& operator=(ResultsStore&& other) noexcept;
  ResultsStore(const ResultsStore&) = delete;
  ResultsStore& operator=(const ResultsStore&) = delete;
  ~ResultsStore();

  const std::filesystem::path& file() const { return file_; }
  // The connection, for the tables that other programs keep in the store (the validator's),
  // written through store_statement.h.
  sqlite3* connection() const { return database_; }
  Journal journal() const { return writeAhead_ ? Journal::writeAhead : Journal::rollback; }

  // Removes every run and case, for a sweep that starts afresh as test_db.txt does.
  Checked<> clear();
  // Records a run as 'running', started now, with its configuration. Returns its run_id.
  Checked<std::int64_t> beginRun(const RunRecord& run);
  // Commits one case in its own transaction.
  Checked<> addCase(const CaseRecord& record);
  // Commits `records` in one transaction: all of them or, when it fails, none. The error names
  // the first.
  Checked<> addCases(std::span<const CaseRecord> records);
  // Ended now with `outcome`; `message` says why for failed and interrupted runs. A store
  // written through the write-ahead log then takes it in and returns to the rollback journal.
  Checked<> endRun(std::int64_t runId, RunOutcome outcome, std::string_view message = {});
  // A run that ended without recording its outcome (it was killed): 'interrupted' with
  // `message`; its end time stays unknown.
  Checked<> markCutOff(std::int64_t runId, std::string_view message);

  // Every run in run_id order, with its configuration.
  Checked<std::vector<RunRecord>> runs() const;
  // The run recorded last; none in an empty store.
  Checked<std::optional<RunRecord>> lastRun() const;
  // Every case, by seed and position.
  Checked<std::vector<CaseRecord>> cases() const;
  // How many cases and runs it holds, without reading them.
  Checked<std::uint64_t> caseCount() const;
  Checked<std::uint64_t> runCount() const;
  // What SQLite's quick check finds wrong with the file (its first finding, on one line); empty
  // for a sound store. Reads every page, so it takes a while on a large store.
  std::string damage() const;

  // After a kill: the store holds the first cases of the shard `shardIndex` of `shardCount`
  // (positions shardIndex, shardIndex + shardCount, ...), and test_db.txt its first `textRows`
  // complete rows; one of the two may be ahead. Deletes the store's cases beyond those in both
  // and returns their count; the caller cuts test_db.txt back to as many rows. Refused when the
  // store's cases are not such a beginning.
  Checked<std::uint64_t> reconcile(std::uint64_t textRows, std::uint32_t shardIndex,
                          std::uint32_t shardCount);

 private:
  friend Checked<std::filesystem::path> stageMergedStores(
      const std::filesystem::path& output, const std::vector<std::filesystem::path>& folders);

  // Throws StoreError, which open() turns into its refusal.
  ResultsStore(const std::filesystem::path& file, Opening opening);

  void execute(const char* sql, std::string_view what) const;
  // After opening: the pragmas, the journal and the schema, as `opening` asks.
  void prepare(Opening opening, bool madeNow);
  void checkSchema(bool mayCreate);
  // Folds the write-ahead log into the store and returns it to the rollback journal; a failure
  // leaves the log, which the next opening takes in.
  void leaveWriteAhead() noexcept;
  void close() noexcept;

  std::filesystem::path file_;
  std::filesystem::path snapshot_;  // a copy read past its journal, removed on closing
  sqlite3* database_ = nullptr;
  bool withoutTables_ = false;  // an empty file opened for reading
  bool writeAhead_ = false;     // commits go through the write-ahead log
};

// The journal a run's store uses on a file system of type `fileSystemType` (statfs's f_type):
// the rollback journal on network and cluster file systems, whose processes on other hosts
// cannot share the log's index in memory (NFS, Lustre, SMB, Ceph, GPFS, BeeGFS, AFS, 9p, and
// FUSE, which many of them use), the write-ahead log elsewhere.
ResultsStore::Journal journalFor(long fileSystemType);
// The journal for a store in `folder`; the rollback journal when its file system is unknown.
ResultsStore::Journal journalForFolder(const std::filesystem::path& folder);

// The first key, in alphabetical order, whose value differs between `recorded` and `now`, leaving
// out those that `joined` runs may differ in (the key table's agreement). A key that `recorded`
// lacks was added since that run, which ran as its default says: it differs only from another
// value; a key that `now` lacks differs. An earlier version recorded no Topology as ''. Empty
// when they agree, else e.g. "test_db.sqlite was made with Capacity 10 100; config.txt now says
// Capacity 20 100" for the phrases "test_db.sqlite was made with" and "config.txt now says"; a
// missing key reads "... was made with no Seed".
std::string configDifference(const ConfigRecord& recorded, std::string_view recordedPhrase,
                             const ConfigRecord& now, std::string_view nowPhrase,
                             JoinedRuns joined);

// Joins the stores "test_db.sqlite" of `folders` into the new store `output`, written through a
// temporary file beside it, so that it either does not exist or is complete. The runs of one
// seed are the shards of one sweep, which must all be there and finished; runs of different
// seeds are replications. Every run must have the configuration of the first but for Threads,
// Resume and Shard (and, between replications, Seed and New_rand), and be made by the same
// program version; every store must pass SQLite's integrity check. Refuses (Failure::refused)
// stores that cannot be joined, naming the folder, key and values, and fails (Failure::io) when a
// store cannot be read or `output` cannot be written; nothing is written then.
Checked<> mergeStores(const std::filesystem::path& output,
                        const std::vector<std::filesystem::path>& folders);

// The same in two steps, for a merge that publishes the store together with another file:
// joins them into a new partial file beside `output`, whose path it returns, without publishing
// it.
Checked<std::filesystem::path> stageMergedStores(const std::filesystem::path& output,
                                                 const std::vector<std::filesystem::path>& folders);
