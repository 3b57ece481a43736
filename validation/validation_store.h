#pragma once
// The validator's tables in the run's results store: validations, one row per run of
// netsweep-validate, and validation_cases and validation_links, the rows of its two text files
// (validation_rows.h). They are made by the first validation, so a store without them is still
// of the results store's schema version.

#include <cstdint>
#include <string>
#include <string_view>

#include "results/results_store.h"
#include "validation/validation_rows.h"

// One validation of a run's cases by packet-level simulation: a row of `validations`, recorded
// as 'running' until its end gives its outcome.
struct ValidationRecord {
  std::string version;
  std::string host;
  std::string arguments;          // netsweep-validate's, separated by one blank
  std::int64_t runSeed = 0;       // the seed of the validated cases, as cases.seed
  std::int64_t seed = 0;          // the simulation's seed (--seed)
  bool freshLengths = false;
  double propagationDelay = 0;    // seconds per link
  std::string routing;  // the baseline routing simulated (--routing); empty: the optimizer's
};

// Records a validation, started now, in `store`; makes the validation tables when it has none.
// A baseline's validation gives `validations` the column `routing` where it has none, so that
// the tables of a store without one stay as they were; the optimizer's validations have NULL
// there. Returns its validation_id. Throws StoreError.
std::int64_t beginValidation(ResultsStore& store, const ValidationRecord& validation);

// Ended now with `outcome` (`message` says why it failed or was interrupted). A validation that
// was killed stays 'running' without an end time. Throws StoreError.
void endValidation(ResultsStore& store, std::int64_t validationId, RunOutcome outcome,
                   std::string_view message = {});

// Commits one validated case with its links in one transaction, tied to the run whose case row
// has the validation's seed and the case's position. Throws StoreError.
void addValidatedCase(ResultsStore& store, const ValidatedCase& validated);
