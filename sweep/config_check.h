#pragma once
// The configurations the sweep refuses to start: loops that would never end or would wrap around
// 32 bits, goal ranges that make the capacity scale meaningless, and node counts whose matrices
// cannot exist or would not fit in memory.
//
// Only what really cannot run is refused. A level whose beg lies above its end makes no pass, so
// its step is not checked, nor are the levels inside it, which are never reached. NaN is
// absorbed by the loop tests: a NaN beg or end makes no pass, and a NaN step ends a level after
// its first pass. Unparsable config.txt values are not refused here; they were warned about when
// reading and are checked as the values they became.

#include <cstdint>
#include <string>
#include <vector>

#include "sweep/checked.h"
#include "sweep/experiment_config.h"

// Bytes that one case holds per node pair at its peak: the optimizer's nine work matrices (five of
// doubles, the next-hop table of 32-bit cells, three one-class tensors of a pointer and a double
// per cell) and the driver's network, scaled capacities, buffer sizes and goal reachability marks.
constexpr std::uint64_t caseBytesPerNodePair = 5 * 8 + 4 + 3 * (8 + 8) + 8 + 8 + 4 + 4;

// More worker threads than this are refused: far beyond any core count, they can only be a typo.
constexpr std::uint32_t largestThreadCount = 4096;

// More passes of one level than a whole-number level can make, 2^32, are refused: they come from
// a step far too small for its range (Goals_size 1 2 1e-10 makes 1e10 passes). Even at the
// cheapest case, about a tenth of a millisecond, 2^32 passes of one level take five days, and
// realistic cases take ten times as long and more.
// A double level's passes are estimated as (end - beg) / step + 1; its rounded sums advance by
// at least half a step and at most two, so the true count lies within a factor of two of that.
constexpr std::uint64_t largestLevelPasses = std::uint64_t{1} << 32;

// The memory a sweep may use, and what sets it, as a refusal names it.
struct MemoryLimit {
  MemoryLimit(std::uint64_t limitBytes = 0, const char* limitSource = "of physical memory")
      : bytes(limitBytes), source(limitSource) {}

  std::uint64_t bytes;  // 0: not known, nothing is checked
  const char* source;   // follows "more than the N MiB "
};

// The smaller of the physical memory and the memory limit of the program's control group (a
// batch job's limit, 0 for none); either may be 0 for unknown.
MemoryLimit memoryLimit(std::uint64_t physicalBytes, std::uint64_t controlGroupBytes);

// Refused (Failure::refused) with one reason per refused key, in the order of the sweep levels,
// each naming the key, its values and why; accepted when the sweep can run. The memory check
// counts the cases and optimizer runs that can be held at once: one case on a single thread;
// with worker threads, one run per worker and two cases per worker, or fewer when the run has
// fewer cases.
// `passLimit` replaces largestLevelPasses where the accepted levels must be walked to the end.
Checked<> checkConfig(const ExperimentConfig& config, MemoryLimit memory,
                      std::uint64_t passLimit = largestLevelPasses);

// Values that the sweep runs as they stand, but that cannot mean what they seem to: a Dense or
// Goals_size level that misses its end only because its sums round above it, densities outside
// 0 to 1, capacities that are negative or whose min lies above max. One message per
// problem, naming the key and its values; `config` must be one that checkConfig accepted.
std::vector<std::string> configWarnings(const ExperimentConfig& config);

// Why a double level (from beg while <= end, adding step, rounding accumulating) would never end,
// or would make more than about `passLimit` passes; empty when it ends in time.
std::string addedRangeProblem(const SweepRange<double>& range,
                              std::uint64_t passLimit = largestLevelPasses);
