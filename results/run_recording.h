#pragma once
// What a run records in its results store (results_store.h): the run's record made from its
// configuration, each finished case, and whether the store's last run may be resumed.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>
#include <string>

#include "sweep/experiment_config.h"
#include "results/results_store.h"
#include "sweep/sweep_walker.h"
#include "sweep/timed_runs.h"


// The record of a run of `config` that starts now: this program's version, this host, the bytes
// of config.txt that `config` was read from (`configText`, none without the file), the `seed`
// the generator was given and the `workerThreads` used.
RunRecord startRecord(const ExperimentConfig& config, std::optional<std::string> configText,
                      std::uint32_t seed, unsigned workerThreads);

// What a run found in its store before it started.
struct FoundStore {
  std::optional<RunRecord> last;  // the store's last run, if any
  std::uint64_t storedCases = 0;  // the cases it holds, 0 without a store
};

// Before anything is touched: the store `storeFile` as a run of `config` finds it, refused
// (Failure::refused, one line) when it cannot serve the run. A file that is no store of this
// version is refused. When `resuming`, its last run must be one that `config` may continue
// (resumeRefusal). The store is opened as `opening` says, readExisting or readOnly.
// A store that is to be resumed is checked for damage first, since resuming writes into it.
Checked<FoundStore> storeRefusal(
    const std::filesystem::path& storeFile, const ExperimentConfig& config, bool resuming,
    ResultsStore::Opening opening = ResultsStore::Opening::readExisting);
// Resume 1 where test_db.txt is missing but the store holds `storedCases` cases (of `last`'s
// sweep): a fresh run would empty it, so it is refused. Accepted when there are no cases.
Checked<> missingResultsRefusal(const std::filesystem::path& storeFile,
                                std::uint64_t storedCases);
// Resuming `textRows` finished rows beside a store of `storedCases` cases: a case is stored
// before its row is written, so a text file ahead of its store was changed from outside, and
// cutting it back would lose rows. Accepted when the store holds at least as many cases.
Checked<> pairRefusal(const std::filesystem::path& storeFile, std::uint64_t textRows,
                      std::uint64_t storedCases);
// A store more than one case ahead of the rows it resumes after (a kill leaves one at most) has
// the cases past them cut back, to be run again: says so; empty when it is not that far ahead.
std::string storeAheadNotice(const std::filesystem::path& storeFile, std::uint64_t textRows,
                             std::uint64_t storedCases);
// Resuming `textRows` finished rows of test_db.txt needs them in the store too: refused when
// there is no `last` run (no store, or an empty one) to continue. Accepted when they may be kept.
Checked<> unrecordedRowsRefusal(const std::filesystem::path& storeFile, std::uint64_t textRows,
                                const std::optional<RunRecord>& last);

// The store of a run that has started.
struct StoreRun {
  ResultsStore store;
  std::int64_t runId;
  std::uint64_t keptRows;  // of test_db.txt, complete in both
};

// After the key press: opens or creates `storeFile`, empties it for a fresh run or, when
// resuming after `last`, keeps only the cases that the first `textRows` rows of test_db.txt hold
// too (keptRows, at most `textRows`), marks `last` as interrupted when it was cut off, and records
// `run` as its continuation. Fails (Failure::io) as the store does.
Checked<StoreRun> startStoreRun(const std::filesystem::path& storeFile, RunRecord run,
                                bool resuming, std::uint64_t textRows,
                                const std::optional<RunRecord>& last);

// The length of the header and the first `rows` rows of the results file `results`: what is kept
// when it holds more complete rows than the store.
std::uintmax_t bytesOfRows(std::istream& results, std::uint64_t rows);

// Why `config` cannot continue the sweep whose last run is `recorded`: another configuration (but
// for Threads and Resume), another shard or another program version, each naming both sides.
// Accepted when it can.
Checked<> resumeRefusal(const RunRecord& recorded, const ExperimentConfig& config);
