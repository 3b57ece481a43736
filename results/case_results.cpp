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

Checked<> CaseResults::writeRoutingRows(const CaseRecord& record) {
  if (routings_ == nullptr) return {};
  for (const RoutingRow& row : record.routings) {
    if (Checked<> written = routings_->writeLine(routingsRow(record, row)); !written) {
      return refuse(Failure::io,
                    classicText(routingsFileName, ": ", written.refusal().reasons.front()));
    }
  }
  return {};
}

Checked<> CaseResults::write(CaseRecord record) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failure_) return *failure_;
  const Clock::time_point now = Clock::now();
  if (batch_.empty()) batchStart_ = now;
  record.runId = store_.runId;
  batch_.push_back(std::move(record));
  if (batch_.size() >= batching_.cases || now - batchStart_ >= batching_.age) return commitBatch();
  return {};
}

Checked<> CaseResults::commitDue() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (batch_.empty() || Clock::now() - batchStart_ < batching_.age) return failed();
  return commitBatch();
}

Checked<> CaseResults::commit() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return commitBatch();
}

Checked<> CaseResults::failed() const {
  if (failure_) return *failure_;
  return {};
}

Checked<> CaseResults::commitBatch() {
  if (failure_ || batch_.empty()) return failed();
  Checked<> stored = store_.store.addCases(batch_);
  if (!stored) {
    failure_ = std::move(stored).refusal();
    storeFailed_ = true;
    batch_.clear();
    return *failure_;
  }
  for (const CaseRecord& record : batch_) {
    Checked<> written = writeRoutingRows(record);
    if (written) written = text_.writeLine(resultsRow(record));
    if (!written) {
      failure_ = std::move(written).refusal();
      // A resume cuts the store back all the same when this fails.
      static_cast<void>(store_.store.reconcile(rowsInFile_, shard_.index, shard_.count));
      batch_.clear();
      return *failure_;
    }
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

bool CaseResults::storeFailed() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return storeFailed_;
}
