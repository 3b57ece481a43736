#pragma once
// Resuming an interrupted sweep: which rows of the results file are kept, and whether they
// belong to the configuration at all.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "sweep/checked.h"
#include "sweep/experiment_config.h"

struct ResumePlan {
  std::uint64_t keptRows = 0;    // finished cases, of this run's shard, whose rows are kept
  std::uintmax_t keptBytes = 0;  // header and kept rows; the file is cut back to this length,
                                 // 0 when even the header has to be written again
};

// Checks that the complete rows of `results` (the content of the results file `fileName`) are the
// first rows that `config` writes, its own shard's cases only, and plans to keep them. An
// incomplete last row (no line end, or not nine fields) is dropped, as is a header cut off
// before its line end. Draws the instances of the sweep up to the last kept row from the seed
// Seed, so `config` must have New_rand 0 and the caller seeds again before the run.
// Refused (Failure::refused, one line naming `fileName`) when the file cannot be resumed.
Checked<ResumePlan> planResume(std::istream& results, std::string_view fileName,
                               const ExperimentConfig& config);

// How a run with Resume 1 starts.
struct ResumedRun {
  bool resuming = false;  // false: no results file yet, so a fresh run starts
  ResumePlan plan;
};

// Plans to resume "test_db.txt" in the working directory for `config`. Says on `errors` why the
// run cannot start, and that a fresh run starts when there is no file to resume; the refusal
// holds the lines said (Failure::io for a file that cannot be read).
Checked<ResumedRun> planResumedRun(const ExperimentConfig& config, std::ostream& errors);
