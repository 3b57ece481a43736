#pragma once
// The one writer of finished cases: each goes into the store first, then its row into
// test_db.txt, so the text file never runs ahead of the store. A kill between the two leaves the
// store one case ahead, which a resume cuts back; a failed row write cuts the store back at once.

#include <cstdint>
#include <string>

#include "results/results_file.h"
#include "results/run_recording.h"
#include "sweep/case_record.h"
#include "sweep/experiment_config.h"

class CaseResults {
 public:
  // `keptRows` rows of `shard` are in both files already; the cases that follow are those of
  // the store's run `store.runId`.
  CaseResults(StoreRun& store, ResultsWriter& text, ShardSelection shard, std::uint64_t keptRows)
      : store_(store), text_(text), shard_(shard), rowsInFile_(keptRows) {}

  // Records the next case of the shard in both. False when a write failed: error() says why,
  // and storeFailed() whether it was the store's.
  bool write(CaseRecord record);

  std::uint64_t rowsInFile() const { return rowsInFile_; }
  const std::string& error() const { return error_; }
  bool storeFailed() const { return storeFailed_; }

 private:
  StoreRun& store_;
  ResultsWriter& text_;
  ShardSelection shard_;
  std::uint64_t rowsInFile_;
  std::string error_;
  bool storeFailed_ = false;
};
