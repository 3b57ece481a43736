#include "results/case_results.h"

#include "results/case_columns.h"
#include "results/results_store.h"

bool CaseResults::write(CaseRecord record) {
  record.runId = store_.runId;
  try {
    store_.store.addCase(record);
  } catch (const StoreError& error) {
    error_ = error.what();
    storeFailed_ = true;
    return false;
  }
  if (!text_.writeLine(resultsRow(record), error_)) {
    try {
      store_.store.reconcile(rowsInFile_, shard_.index, shard_.count);
    } catch (const StoreError&) {
      // A resume cuts the store back all the same.
    }
    return false;
  }
  ++rowsInFile_;
  return true;
}
