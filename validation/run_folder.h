#pragma once
// A finished run's folder as the validator reads it: config.txt and test_db.txt, the rows checked
// against the sweep that the configuration draws, the cases to validate chosen, and each chosen
// case optimized again and checked against its row before anything is simulated.
//
// The sweep is drawn again as netsweep-merge draws it, from the configuration's Seed; a run that
// took its seed from the clock (New_rand 1) is drawn again from the seed its results store
// records, and refused without one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sweep/experiment_config.h"
#include "sweep/sweep_walker.h"
#include "validation/optimized_case.h"

// Why the folder cannot be validated; `status` is the exit status it calls for (that of a refused
// configuration, or of a file that cannot be read).
class RunFolderRefusal : public std::runtime_error {
 public:
  RunFolderRefusal(const std::string& message, int status)
      : std::runtime_error(message), status(status) {}
  int status;
};

struct RunFolder {
  std::filesystem::path directory;
  ExperimentConfig config;
  std::vector<SweepPoint> points;            // every case of the sweep, in order
  std::vector<std::string> rows;             // the results rows, in order
  std::vector<std::uint64_t> rowPositions;   // the sweep position of each row (its Shard's)
};

// Reads and checks the folder; throws RunFolderRefusal. Warnings of the configuration reader go
// to `warnings`.
RunFolder readRunFolder(const std::filesystem::path& directory, std::ostream& warnings);

// Which cases to validate, by position in the sweep (from 0, counting the cases that have a row).
struct CaseChoice {
  enum class Kind { every, one, sample };
  Kind kind = Kind::every;
  std::uint64_t value = 0;   // the position (one) or the number of cases (sample)
  ShardSelection shard{0, 1};  // of the chosen cases, by their order among them
};

// The chosen positions in order: one case, M cases spread over the rows (those at the fractions
// 0.5 + i * 0.618... modulo 1 of the rows, i = 0, 1, ..., skipping repeats), or every row; then the
// shard's part of them. Throws
// RunFolderRefusal for a position outside the sweep or without a row.
std::vector<std::uint64_t> chooseCases(const RunFolder& folder, const CaseChoice& choice);

struct ValidationCase {
  std::uint64_t position = 0;
  SweepPoint point{};
  OptimizedCase optimized;
};

// Draws the sweep again and optimizes the chosen cases. Each one's goal function, transfer ratio
// and way count must equal its row's, as a timed run prints them; otherwise the row belongs to
// another configuration or program, and RunFolderRefusal is thrown naming the line. Diagnostics
// of the optimizer are dropped: the run printed them already.
// With a `routing`, each case's row is checked so too, and the case is then the judge's loading
// of that baseline routing (routedCase) instead of the optimizer's: the row holds only the
// optimizer's figures and stands for the case's inputs.
std::vector<ValidationCase> optimizeChosenCases(const RunFolder& folder,
                                                const std::vector<std::uint64_t>& positions,
                                                std::optional<RoutingName> routing = std::nullopt);
