#pragma once
// The one writer of finished cases: they go into the store first, then their rows into
// test_db.txt, so the text file never runs ahead of the store. Cases are committed in batches,
// bounded by their age and count, and a batch's rows are written once it is committed: a kill
// leaves the store ahead by at most a batch, which a resume cuts back; a failed row write cuts
// the store back at once.
//
// The sweep's thread writes the cases, and a clock (or a signal's handler) may commit a due
// batch from another thread: every member is safe to call from several threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "results/results_file.h"
#include "results/run_recording.h"
#include "sweep/case_record.h"
#include "sweep/experiment_config.h"

// When a batch of finished cases is committed.
struct CaseBatching {
  // Once its first case is this old: a row appears within about this long of its case's end
  // (and the batch clock's tick).
  std::chrono::steady_clock::duration age = std::chrono::milliseconds(500);
  // ... or once it holds this many cases.
  std::size_t cases = 256;
};

class CaseResults {
 public:
  using Clock = std::chrono::steady_clock;

  // The file whose write stopped the cases.
  enum class FailedWrite { none, store, results, routings };

  // `keptRows` rows of `shard` are in both files already; the cases that follow are those of
  // the store's run `store.runId`.
  CaseResults(StoreRun& store, ResultsWriter& text, ShardSelection shard, std::uint64_t keptRows,
              CaseBatching batching = {});

  // With Routings other than none: each case's routing rows go into `routings`
  // (routings_db.txt) after its store commit and just before its row of test_db.txt, so that
  // routings_db.txt may be ahead of test_db.txt by a case, which a resume cuts back, never behind.
  void alsoWriteRoutings(ResultsWriter& routings);

  // Adds the next case of the shard to the batch, committing it when it is due. Fails
  // (Failure::io) when a write failed, now or in an earlier commit, with why as its one line
  // (a text file's: the system's reason); failedWrite() says whose it was. The case that could
  // not be written is taken back from the store and routings_db.txt, so that all of them hold
  // the same complete cases, unless casesAlike() says a take-back failed too.
  Checked<> write(CaseRecord record);
  // Commits the batch if it is due by its age: what a clock calls between the cases.
  Checked<> commitDue();
  // Commits the batch now, whatever its age: at the end of the sweep, or when it is stopped.
  Checked<> commit();

  std::uint64_t rowsInFile() const;
  // The failed write that stopped the cases, if one did.
  Checked<> written() const;
  FailedWrite failedWrite() const;
  // After a failed write: whether the store, test_db.txt and routings_db.txt hold the same
  // complete cases. When not, the store or routings_db.txt may hold a case more, which a resume
  // cuts back.
  bool casesAlike() const;

 private:
  Checked<> commitBatch();  // with mutex_ held
  Checked<> failed() const;  // with mutex_ held
  Checked<> writeRoutingRows(const CaseRecord& record);  // likewise
  Checked<> writeCase(const CaseRecord& record);         // likewise

  StoreRun& store_;
  ResultsWriter& text_;
  ResultsWriter* routings_ = nullptr;
  ShardSelection shard_;
  CaseBatching batching_;
  mutable std::mutex mutex_;  // guards everything below, and the store and text file
  std::vector<CaseRecord> batch_;
  Clock::time_point batchStart_{};  // when the first case of the batch came
  std::uint64_t rowsInFile_;
  std::optional<Refusal> failure_;  // kept once a write failed: no case is written after it
  FailedWrite failedWrite_ = FailedWrite::none;
  bool casesAlike_ = true;
};
