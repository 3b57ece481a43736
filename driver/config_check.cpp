#include "driver/config_check.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

#include "driver/classic_text.h"
#include "driver/parallel_runner.h"

namespace {

constexpr std::uint64_t largestValue = std::numeric_limits<std::uint32_t>::max();
constexpr double infinity = std::numeric_limits<double>::infinity();

std::string refusal(const char* keyName, const ExperimentConfig& config, const std::string& why) {
  return classicText(keyName, ' ', formatKeyValues(*findConfigKey(keyName), config), ": ", why);
}

std::string wrapProblem(std::uint64_t last, std::uint64_t next) {
  return classicText("after ", last, " the next value would be ", next, ", past ", largestValue,
              ", the largest 32-bit value: the sweep would wrap around");
}

template <typename Count>
std::string passCountProblem(const char* about, Count passes, std::uint64_t passLimit) {
  return classicText("it would make ", about, passes, " passes, more than ", passLimit,
              ", the most a level may make: the step is far too small for the range");
}

// Distance from a positive finite value to the next double above it, taken within its binade
// for the largest double.
double gapAbove(double value) {
  if (value == std::numeric_limits<double>::max()) return value - std::nextafter(value, 0.0);
  return std::nextafter(value, infinity) - value;
}

// Nodes and Goals_num: added in 32-bit arithmetic.
std::string addedLevelProblem(const SweepRange<std::uint32_t>& range, std::uint64_t passLimit) {
  if (range.beg > range.end) return {};
  if (range.step == 0) return "a step of 0 never passes end: the sweep would never end";
  const std::uint64_t passes = (range.end - range.beg) / range.step + std::uint64_t{1};
  const std::uint64_t last = range.beg + (passes - 1) * range.step;
  const std::uint64_t next = last + range.step;
  if (next > largestValue) return wrapProblem(last, next);
  if (passes > passLimit) return passCountProblem("", passes, passLimit);
  return {};
}

// Buffer: multiplied by the step in 32-bit arithmetic.
std::string multipliedLevelProblem(const SweepRange<std::uint32_t>& range) {
  if (range.beg > range.end) return {};
  if (range.beg == 0) {
    return "the buffer size is multiplied by the step, so from a beg of 0 it never grows: the "
           "sweep would never end";
  }
  if (range.step == 0) {
    return "a step of 0 makes the buffer size 0, which never grows: the sweep would never end";
  }
  if (range.step == 1) {
    return "a step of 1 leaves the buffer size unchanged: the sweep would never end";
  }
  for (std::uint64_t value = range.beg; value <= range.end; value *= range.step) {
    if (value * range.step > largestValue) return wrapProblem(value, value * range.step);
  }
  return {};
}

std::uint32_t largestNodeCount(const SweepRange<std::uint32_t>& nodes) {
  if (nodes.step == 0) return nodes.beg;
  return nodes.beg + (nodes.end - nodes.beg) / nodes.step * nodes.step;
}

// Bytes per node pair while the sweep runs: one case at a time on a single thread; with worker
// threads one case per worker, and up to two more per worker waiting with their scaled
// capacities.
std::uint64_t sweepBytesPerNodePair(unsigned workers) {
  if (workers <= 1) return caseBytesPerNodePair;
  return workers * caseBytesPerNodePair + 2 * std::uint64_t{workers} * sizeof(double);
}

std::string nodeCountProblem(std::uint32_t nodeCount, std::uint64_t physicalMemory,
                             unsigned workers) {
  const std::uint64_t pairs = static_cast<std::uint64_t>(nodeCount) * nodeCount;
  if (pairs > largestValue) {
    return classicText(nodeCount, " nodes make ", pairs,
                       " node pairs, which reach 2^32, more cells than a matrix can hold");
  }
  const std::uint64_t bytesPerPair = sweepBytesPerNodePair(workers);
  const std::uint64_t needed = pairs * bytesPerPair;
  if (physicalMemory != 0 && needed > physicalMemory) {
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    const std::string holder =
        workers <= 1 ? std::string("one case")
                     : classicText(workers, " worker threads (Threads) and their waiting cases");
    return classicText(nodeCount, " nodes need about ", needed / mebibyte,
                       " MiB for the matrices of ", holder, " (", bytesPerPair,
                       " bytes for each of the ", pairs, " node pairs), more than the ",
                       physicalMemory / mebibyte, " MiB of physical memory");
  }
  return {};
}

}  // namespace

std::string addedRangeProblem(const SweepRange<double>& range, std::uint64_t passLimit) {
  if (!(range.beg <= range.end)) return {};  // no pass, also for a NaN beg or end
  if (std::isnan(range.step)) return {};     // the value after the first pass is NaN: it ends
  if (!(range.step > 0))
    return "a step that is not positive never passes end: the sweep would never end";
  if (range.end == infinity) return "an infinite end is never passed: the sweep would never end";
  if (range.beg == -infinity) return "an infinite beg never changes: the sweep would never end";

  // SUBTLE: below 0 the gap between doubles shrinks as the value rises, so value + step == value
  // can only hold there at beg, or one pass later when a tie rounded beg up to its even
  // neighbour; the first passes settle both.
  double value = range.beg;
  for (int pass = 0; pass < 4; ++pass) {
    if (!(value <= range.end)) return {};
    const double next = value + range.step;
    if (next == value) {
      return classicText("the step is too small to change the value ", value,
                  " (value + step == value): the sweep would never end");
    }
    value = next;
  }
  // Above 0 the gaps grow with the value. Rising in steps this small, the value cannot jump over
  // the binade of end, and there a step of at most half the gap no longer changes it.
  if (range.end > 0 && range.step * 2 <= gapAbove(range.end)) {
    return classicText("the step is too small to change the values near ", range.end,
                " (value + step == value): the sweep would never end");
  }
  // Halved first, so that the distance of a beg and end far apart cannot overflow. A step that
  // changes both beg and the values near end is no smaller than 2^-54 of either, so the
  // estimate stays finite.
  const double passes = (range.end / 2 - range.beg / 2) / range.step * 2 + 1;
  if (passes > static_cast<double>(passLimit)) return passCountProblem("about ", passes, passLimit);
  return {};
}

std::vector<std::string> checkConfig(const ExperimentConfig& config, std::uint64_t physicalMemory,
                                     std::uint64_t passLimit) {
  std::vector<std::string> refusals;
  const auto refuseIf = [&](const char* keyName, const std::string& why) {
    if (!why.empty()) refusals.push_back(refusal(keyName, config, why));
  };

  // Outermost level first; a level is only reached when every level around it makes a pass.
  refuseIf("Nodes", addedLevelProblem(config.Nodes, passLimit));
  if (config.Nodes.beg <= config.Nodes.end) {
    // Threads beyond the limit are refused below; the memory of a refused count means nothing.
    const unsigned workers =
        config.Threads > largestThreadCount ? 1 : workerThreadCount(config.Threads);
    refuseIf("Nodes",
             nodeCountProblem(largestNodeCount(config.Nodes), physicalMemory, workers));
    refuseIf("Dense", addedRangeProblem(config.Dense, passLimit));
    if (config.Dense.beg <= config.Dense.end) {
      refuseIf("Goals_num", addedLevelProblem(config.Goals_num, passLimit));
      if (config.Goals_num.beg <= config.Goals_num.end) {
        refuseIf("Buffer", multipliedLevelProblem(config.Buffer));
        if (config.Buffer.beg <= config.Buffer.end) {
          refuseIf("Goals_size", addedRangeProblem(config.Goals_size, passLimit));
        }
      }
    }
  }

  // The capacity scale of every case divides by Goals_num.beg * Goals_size.beg.
  if (config.Goals_num.beg == 0) {
    refuseIf("Goals_num",
             "beg must be positive, since the capacity scale divides by Goals_num.beg * "
             "Goals_size.beg");
  }
  if (!(config.Goals_size.beg > 0)) {
    refuseIf("Goals_size",
             "beg must be positive, since the capacity scale divides by Goals_num.beg * "
             "Goals_size.beg");
  }

  if (config.Threads > largestThreadCount) {
    refuseIf("Threads", classicText("more than ", largestThreadCount,
                                    " worker threads are refused; 0 means one per available core"));
  }
  if (config.Shard.count == 0) {
    refuseIf("Shard", "count must be at least 1");
  } else if (config.Shard.index >= config.Shard.count) {
    refuseIf("Shard",
             classicText("index must lie below count, from 0 to ", config.Shard.count - 1));
  }
  // Shards and a resumed run must draw exactly the instances of the whole run.
  if (config.Shard.count > 1 && config.New_rand) {
    refuseIf("Shard",
             "every shard must draw the instances of the whole run, which a seed from the clock "
             "(New_rand 1) cannot give: use New_rand 0");
  }
  if (config.Resume && config.New_rand) {
    refuseIf("Resume",
             "resuming must draw the instances of the interrupted run again, which a seed from "
             "the clock (New_rand 1) cannot give: use New_rand 0");
  }
  return refusals;
}
