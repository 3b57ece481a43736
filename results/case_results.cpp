#include "results/case_results.h"

#include <utility>

#include "results/case_columns.h"
#include "results/results_store.h"
#include "results/routing_columns.h"
#include "sweep/classic_text.h"

CaseResults::CaseResults(StoreRun& store, ResultsWriter& text, ShardSelection shard,
                         std::uint64_t keptRows, CaseBatching batching)
    : store_(store), text_(text), shard_(shard), batching_(batching), rowsInFile_(keptRows) {
  batch_.reserve(batching_.cases);
}

void CaseResults::alsoWriteRoutings(ResultsWriter& routings) {
  const std::lock_guard<std::mutex> lock(mutex_);
  routings_ = &routings;
}

bool CaseResults::writeRoutingRows(const CaseRecord& record) {
  if (routings_ == nullptr) return true;
  for (const RoutingRow& row : record.routings) {
    if (!routings_->writeLine(routingsRow(record, row), error_)) {
      error_ = classicText(routingsFileName, ": ", error_);
      return false;
    }
  }
  return true;
}

bool CaseResults::write(CaseRecord record) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) return false;
  const Clock::time_point now = Clock::now();
  if (batch_.empty()) batchStart_ = now;
  record.runId = store_.runId;
  batch_.push_back(std::move(record));
  if (batch_.size() >= batching_.cases || now - batchStart_ >= batching_.age) return commitBatch();
  return true;
}

bool CaseResults::commitDue() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (batch_.empty() || Clock::now() - batchStart_ < batching_.age) return !failed_;
  return commitBatch();
}

bool CaseResults::commit() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return commitBatch();
}

bool CaseResults::commitBatch() {
  if (failed_) return false;
  if (batch_.empty()) return true;
  failed_ = true;  // until the whole batch is in both
  try {
    store_.store.addCases(batch_);
  } catch (const StoreError& error) {
    error_ = error.what();
    storeFailed_ = true;
    batch_.clear();
    return false;
  }
  for (const CaseRecord& record : batch_) {
    if (!writeRoutingRows(record) || !text_.writeLine(resultsRow(record), error_)) {
      try {
        store_.store.reconcile(rowsInFile_, shard_.index, shard_.count);
      } catch (const StoreError&) {
        // A resume cuts the store back all the same.
      }
      batch_.clear();
      return false;
    }
    ++rowsInFile_;
  }
  batch_.clear();
  failed_ = false;
  return true;
}

std::uint64_t CaseResults::rowsInFile() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return rowsInFile_;
}

std::string CaseResults::error() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

bool CaseResults::storeFailed() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return storeFailed_;
}
