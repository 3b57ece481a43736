#pragma once
// The values the five sweep levels take and the cases they make, found with the walker's own
// loop arithmetic but without drawing anything, so the number and order of the cases are known
// before the sweep starts. Which (N, d) passes get a network without links is only known from
// the draws: those cases are counted here, and the walker's networkSkipped tells them later.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/experiment_config.h"
#include "driver/sweep_walker.h"

// The values of each level in loop order, outermost first. The sums of Dense and Goals_size
// accumulate rounding exactly as the walker's do.
//
// IMPORTANT: a level inside one that makes no pass stays empty. The walker never reaches it,
// and checkConfig does not check it, so its loop might never end.
struct SweepLevels {
  std::vector<std::uint32_t> nodeCounts;
  std::vector<double> densities;
  std::vector<std::uint32_t> goalCounts;
  std::vector<std::uint32_t> bufferSizes;
  std::vector<double> goalSizes;
  // False when a level has more values than were asked for: the lists then stop there.
  bool complete = true;

  // The cases of one (N, d) pass: every G, B and S.
  std::uint64_t casesPerNetwork() const;
  std::uint64_t caseCount() const;
};

// `config` must be one that checkConfig accepted; with others a level may never end. At most
// `valueLimit` values of each level are listed.
SweepLevels sweepLevels(const ExperimentConfig& config,
                        std::size_t valueLimit = static_cast<std::size_t>(-1));

// Every case of the sweep in the walker's order, networks without links included.
std::vector<SweepPoint> sweepPoints(const SweepLevels& levels);
