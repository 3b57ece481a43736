/*
 * Collects finished cases in a batch and commits it to the store and then, case by case, to the
 * text files. The public methods take the mutex and leave the work to private helpers that expect
 * it to be held. The first failure is kept in failure_, and later calls return it instead of
 * writing. rowsInFile_ counts the cases whose text rows were written, and it is the mark to which
 * the store is cut back when a row write fails.
 */
#include "results/case_results.h"

#include <utility>

#include "results/case_columns.h"
#include "results/results_store.h"
#include "results/routing_columns.h"

CaseResults::CaseResults(StoreRun& store, ResultsWriter& text, ShardSelection shard,
                         std::uint64_t keptRows, CaseBatching batching)
    : store_(store), text_(text), shard_(shard), batching_(batching), rowsInFile_(keptRows) {
  batch_.reserve(batching_.cases);
}

// Keeps a pointer, so the writer must outlive its use here; cases committed before this call get
// no routing rows.
void CaseResults::alsoWriteRoutings(ResultsWriter& routings) {
  const std::lock_guard<std::mutex> lock(mutex_);
  routings_ = &routings;
}

Checked<> CaseResults::writeRoutingRows(const CaseRecord& record) {
  if (routings_ == nullptr || record.routings.empty()) return {};
  // The case's rows as one write, which a failure takes back whole: the file never holds part
  // of a case's routings.
  std::string rows;
  for (const RoutingRow& row : record.routings) {
    if (!rows.empty()) rows += '\n';
    rows += routingsRow(record, row);
  }
  return routings_->writeLine(rows);
}

// routings_db.txt's rows of the case, then its row of test_db.txt; a failure says whose write
// failed, with the case taken back from routings_db.txt when test_db.txt could not follow it.
Checked<> CaseResults::writeCase(const CaseRecord& record) {
  // Taken before the case's routing rows are written, as this is the length to cut back to if its
  // results row fails.
  const std::uintmax_t routingsBefore = routings_ != nullptr ? routings_->completeBytes() : 0;
  if (Checked<> written = writeRoutingRows(record); !written) {
    failedWrite_ = FailedWrite::routings;
    return written;
  }
  Checked<> written = text_.writeLine(resultsRow(record));
  if (written) return {};
  failedWrite_ = FailedWrite::results;
  if (routings_ != nullptr && !routings_->cutBack(routingsBefore)) casesAlike_ = false;
  return written;
}

Checked<> CaseResults::write(CaseRecord record) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Once a write has failed, the new case is dropped and the caller gets the first failure again.
  if (failure_) return *failure_;
  const Clock::time_point now = Clock::now();
  if (batch_.empty()) batchStart_ = now;
  record.runId = store_.runId;
  batch_.push_back(std::move(record));
  // Either bound is enough: by default the 256th case commits, and so does a case coming 500 ms
  // after the batch's first.
  if (batch_.size() >= batching_.cases || now - batchStart_ >= batching_.age) return commitBatch();
  return {};
}

Checked<> CaseResults::commitDue() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A batch not yet due still reports an earlier failure, so the clock's caller learns of it too.
  if (batch_.empty() || Clock::now() - batchStart_ < batching_.age) return failed();
  return commitBatch();
}

Checked<> CaseResults::commit() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return commitBatch();
}

// Takes no lock: std::mutex is not recursive, so a method already holding it must call this and
// not written().
Checked<> CaseResults::failed() const {
  if (failure_) return *failure_;
  return {};
}

Checked<> CaseResults::commitBatch() {
  if (failure_ || batch_.empty()) return failed();
  // The whole batch goes to the store before any of its rows is written; a refusal here leaves the
  // text files untouched.
  Checked<> stored = store_.store.addCases(batch_);
  if (!stored) {
    failure_ = std::move(stored).refusal();
    failedWrite_ = FailedWrite::store;
    batch_.clear();
    return *failure_;
  }
  for (const CaseRecord& record : batch_) {
    Checked<> written = writeCase(record);
    if (!written) {
      // Kept before the store is cut back, so the reason reported is that of the failed row write.
      failure_ = std::move(written).refusal();
      // A resume cuts the store back all the same when this fails.
      if (!store_.store.reconcile(rowsInFile_, shard_.index, shard_.count)) casesAlike_ = false;
      batch_.clear();
      return *failure_;
    }
    // Counted case by case: with 100 rows kept and the third case of a batch failing, reconcile is
    // given 102.
    ++rowsInFile_;
  }
  batch_.clear();
  return {};
}

std::uint64_t CaseResults::rowsInFile() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return rowsInFile_;
}

Checked<> CaseResults::written() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return failed();
}

CaseResults::FailedWrite CaseResults::failedWrite() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return failedWrite_;
}

bool CaseResults::casesAlike() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return casesAlike_;
}
