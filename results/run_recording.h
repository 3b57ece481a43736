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

// Before anything is touched: why the store `storeFile` cannot serve a run of `config`. A file
// that is no store of this version is refused; `last` is the store's last run, if any. When
// `resuming`, that run must be one that `config` may continue (resumeRefusal). Empty when the run
// may go on. The store is opened as `opening` says, readExisting or readOnly.
std::string storeRefusal(const std::filesystem::path& storeFile, const ExperimentConfig& config,
                         bool resuming, std::optional<RunRecord>& last,
                         ResultsStore::Opening opening = ResultsStore::Opening::readExisting);
// Resuming `textRows` finished rows of test_db.txt needs them in the store too: refused when
// there is no `last` run (no store, or an empty one) to continue. Empty when they may be kept.
std::string unrecordedRowsRefusal(const std::filesystem::path& storeFile, std::uint64_t textRows,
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
// `run` as its continuation. Throws StoreError.
StoreRun startStoreRun(const std::filesystem::path& storeFile, RunRecord run, bool resuming,
                       std::uint64_t textRows, const std::optional<RunRecord>& last);

// The length of the header and the first `rows` rows of the results file `results`: what is kept
// when it holds more complete rows than the store.
std::uintmax_t bytesOfRows(std::istream& results, std::uint64_t rows);

// Why `config` cannot continue the sweep whose last run is `recorded`: another configuration (but
// for Threads and Resume), another shard or another program version, each naming both sides.
// Empty when it can.
std::string resumeRefusal(const RunRecord& recorded, const ExperimentConfig& config);
