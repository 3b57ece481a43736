#include "sweep/config_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <utility>

#include "routings/routing_names.h"
#include "sweep/classic_text.h"
#include "sweep/platform.h"
#include "sweep/sweep_levels.h"
#include "sweep/timed_runs.h"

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

// What can be held at once while the sweep runs: optimizer runs, each with its work matrices,
// and cases with their scaled capacities, queued or running.
struct CasesInFlight {
  std::uint64_t runs;
  std::uint64_t cases;
};

// Cases this run optimizes: this shard's share of the sweep's cases, or more, never less.
// `enough` is as many as matter; beyond that, and when a level is not listed, it gives `enough`.
std::uint64_t casesOfThisRun(const ExperimentConfig& config, std::uint64_t enough) {
  constexpr std::size_t listedValues = std::size_t{1} << 16;
  const SweepGrid levels = listSweep(config, listedValues);
  if (!levels.complete) return enough;
  const std::uint64_t saturation = enough * config.Shard.count;
  std::uint64_t cases = 1;
  for (const std::size_t values :
       {levels.nodeCounts.size(), levels.densities.size(), levels.goalCounts.size(),
        levels.bufferSizes.size(), levels.goalSizes.size()}) {
    if (values == 0) return 0;
    cases = values > saturation / cases ? saturation : std::min(saturation, cases * values);
  }
  // Positions index, index + count, ... below `cases`.
  if (cases <= config.Shard.index) return 0;
  return std::min(enough, (cases - config.Shard.index - 1) / config.Shard.count + 1);
}

// On a single thread one case at a time. With worker threads each worker runs one of the ten
// runs of a case, and the workers hold up to two cases each, queued or running; a sweep of
// fewer cases holds fewer. `countCases` is false when the levels cannot be counted.
CasesInFlight casesInFlight(const ExperimentConfig& config, unsigned workers, bool countCases) {
  if (workers <= 1) return {1, 1};
  const std::uint64_t mostHeld = 2 * std::uint64_t{workers};
  const std::uint64_t held = countCases ? casesOfThisRun(config, mostHeld) : mostHeld;
  // A sweep without cases still draws its networks: count it as one case.
  const std::uint64_t cases = std::max<std::uint64_t>(held, 1);
  return {std::min<std::uint64_t>(workers, cases * runsPerCase), cases};
}

// Bytes per node pair of what is held at once: the driver's part of a case is counted with
// every run, as it is for the single case of one thread.
std::uint64_t sweepBytesPerNodePair(unsigned workers, const CasesInFlight& inFlight) {
  if (workers <= 1) return caseBytesPerNodePair;
  return inFlight.runs * caseBytesPerNodePair + inFlight.cases * sizeof(double);
}

std::string nodeCountProblem(std::uint32_t nodeCount, const MemoryLimit& memory, unsigned workers,
                             const CasesInFlight& inFlight) {
  const std::uint64_t pairs = static_cast<std::uint64_t>(nodeCount) * nodeCount;
  if (pairs > largestValue) {
    return classicText(nodeCount, " nodes make ", pairs,
                       " node pairs, which reach 2^32, more cells than a matrix can hold");
  }
  const std::uint64_t bytesPerPair = sweepBytesPerNodePair(workers, inFlight);
  const std::uint64_t needed = pairs * bytesPerPair;
  if (memory.bytes != 0 && needed > memory.bytes) {
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    const std::string holder =
        workers <= 1 ? std::string("one case")
                     : classicText(inFlight.runs, inFlight.runs == 1 ? " run" : " runs",
                                   " at once on the ", workers, " worker threads (Threads) and ",
                                   inFlight.cases, inFlight.cases == 1 ? " case" : " cases",
                                   " held for them");
    return classicText(nodeCount, " nodes need about ", needed / mebibyte,
                       " MiB for the matrices of ", holder, " (", bytesPerPair,
                       " bytes for each of the ", pairs, " node pairs), more than the ",
                       memory.bytes / mebibyte, " MiB ", memory.source);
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

MemoryLimit memoryLimit(std::uint64_t physicalBytes, std::uint64_t controlGroupBytes) {
  if (controlGroupBytes != 0 && (physicalBytes == 0 || controlGroupBytes < physicalBytes)) {
    return {controlGroupBytes, "allowed by the memory limit of the program's control group"};
  }
  return {physicalBytes};
}

namespace {

using Refusals = std::vector<std::string>;

// The levels outermost first: a level is only reached when every level around it makes a pass.
// The memory a case needs is refused in Dense's place, as it depends on the levels' values.
void refuseLevels(const ExperimentConfig& config, MemoryLimit memory, std::uint64_t passLimit,
                  Refusals& refusals) {
  const auto refuseIf = [&](const char* keyName, const std::string& why) {
    if (!why.empty()) refusals.push_back(refusal(keyName, config, why));
  };
  refuseIf("Nodes", addedLevelProblem(config.Nodes, passLimit));
  if (!(config.Nodes.beg <= config.Nodes.end)) return;
  const std::size_t memoryRefusalAt = refusals.size();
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
  // Threads beyond the limit are refused below; the memory of a refused count means nothing.
  // The cases can only be counted once every level ends.
  const bool levelsEnd = refusals.empty();
  const bool shardValid = config.Shard.index < config.Shard.count;
  const unsigned workers =
      config.Threads > largestThreadCount ? 1 : workerThreadCount(config.Threads);
  const std::string memoryProblem =
      nodeCountProblem(largestNodeCount(config.Nodes), memory, workers,
                       casesInFlight(config, workers, levelsEnd && shardValid));
  if (!memoryProblem.empty()) {
    refusals.insert(refusals.begin() + static_cast<std::ptrdiff_t>(memoryRefusalAt),
                    refusal("Nodes", config, memoryProblem));
  }
}

// The keys of a run rather than of its levels: the capacity scale's divisor, the threads, the
// shard, and what shards and resuming need of the seed.
void refuseRunKeys(const ExperimentConfig& config, Refusals& refusals) {
  const auto refuseIf = [&](const char* keyName, const std::string& why) {
    if (!why.empty()) refusals.push_back(refusal(keyName, config, why));
  };
  // The capacity scale of every case divides by Goals_num.beg * Goals_size.beg.
  const char* const divisor =
      "beg must be positive, since the capacity scale divides by Goals_num.beg * Goals_size.beg";
  if (config.Goals_num.beg == 0) refuseIf("Goals_num", divisor);
  if (!(config.Goals_size.beg > 0)) refuseIf("Goals_size", divisor);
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
  refuseIf("Routings", parseRoutings(config.Routings.text).error);
  if (config.Resume && config.New_rand) {
    refuseIf("Resume",
             "resuming must draw the instances of the interrupted run again, which a seed from "
             "the clock (New_rand 1) cannot give: use New_rand 0");
  }
}

// A sweep without a single case would only replace the results with an empty file. The
// outermost level that makes no pass is the one to name.
void refuseEmptySweep(const ExperimentConfig& config, Refusals& refusals) {
  const auto noPass = [](const auto& range) { return !(range.beg <= range.end); };
  const std::pair<const char*, bool> levels[] = {
      {"Nodes", noPass(config.Nodes)},         {"Dense", noPass(config.Dense)},
      {"Goals_num", noPass(config.Goals_num)}, {"Buffer", noPass(config.Buffer)},
      {"Goals_size", noPass(config.Goals_size)}};
  for (const auto& [keyName, empty] : levels) {
    if (!empty) continue;
    refusals.push_back(refusal(keyName, config,
                               "beg lies above end, so this level takes no value and the sweep "
                               "has no case at all"));
    return;
  }
}

}  // namespace

Checked<> checkConfig(const ExperimentConfig& config, MemoryLimit memory,
                      std::uint64_t passLimit) {
  Refusals refusals;
  refuseLevels(config, memory, passLimit, refusals);
  refuseRunKeys(config, refusals);
  refuseEmptySweep(config, refusals);
  if (refusals.empty()) return {};
  return Refusal{Failure::refused, std::move(refusals)};
}

namespace {

// The shortest text that reads back as `value`, unlike the six digits of the default format:
// 0.6000000000000001 rather than 0.6.
std::string exactText(double value) {
  char text[32];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

// A level of at most this many values is listed whole in a warning.
constexpr std::size_t listedWhole = 6;

// The values a double level takes, as the sweep's own sums make them: the first few (all of a
// short level), the last, their count, and the sum after the last.
struct WalkedLevel {
  std::vector<double> first;
  double last = 0;
  std::uint64_t count = 0;
  double next = 0;
};

// Only levels that checkConfig accepted; nullopt beyond `passLimit` passes, too many to walk
// for a warning.
std::optional<WalkedLevel> walkAddedLevel(const SweepRange<double>& range,
                                          std::uint64_t passLimit = std::uint64_t{1} << 24) {
  WalkedLevel level;
  double value = range.beg;
  for (; value <= range.end; value += range.step) {
    if (level.count == passLimit) return std::nullopt;
    if (level.first.size() < listedWhole) level.first.push_back(value);
    level.last = value;
    ++level.count;
  }
  level.next = value;
  return level;
}

// "0.2", "0.2 and 0.4", "0.1, 0.2 and 0.3", or the first three and the last of a longer level
// with their count; in the default format, as the console and the rows show them.
std::string listValues(const WalkedLevel& level) {
  std::ostringstream list;
  list.imbue(std::locale::classic());
  if (level.count > listedWhole) {
    list << level.first[0] << ", " << level.first[1] << ", " << level.first[2] << ", ..., "
         << level.last << " (" << level.count << " values)";
    return list.str();
  }
  for (std::size_t at = 0; at < level.first.size(); ++at) {
    if (at > 0) list << (at + 1 == level.first.size() ? " and " : ", ");
    list << level.first[at];
  }
  return list.str();
}

// An end that takes the missed sum in and no sum after it: half a step above the end, as
// briefly as it can be written.
std::string includingEnd(const SweepRange<double>& range, double missed) {
  const double candidate = range.end + range.step / 2;
  const std::string brief = classicText(candidate);
  double briefValue = 0;
  std::from_chars(brief.data(), brief.data() + brief.size(), briefValue);
  if (missed <= briefValue && briefValue < missed + range.step) return brief;
  return exactText(candidate);
}

// The level stops one sum short of its end only because that sum rounded above it: in exact
// arithmetic it would be the end. The bound is the most rounding the sums can gather.
std::string missedEndProblem(const SweepRange<double>& range, const WalkedLevel& level) {
  if (level.count == 0 || !std::isfinite(level.next)) return {};
  const double overshoot = level.next - range.end;
  const double magnitude = std::max({std::fabs(range.beg), std::fabs(range.end), range.step});
  const double gathered = 4 * std::numeric_limits<double>::epsilon() *
                          static_cast<double>(level.count) * magnitude;
  if (!(overshoot > 0 && overshoot <= gathered)) return {};
  return classicText("runs ", listValues(level), " but not ", range.end,
                     ": the sums gather rounding, and the next one is ", exactText(level.next),
                     ", just above end; to include ", range.end,
                     ", give an end a little above it, such as ", includingEnd(range, level.next));
}

std::string densityRangeProblem(const WalkedLevel& level) {
  if (level.count == 0) return {};
  if (level.first.front() < 0) {
    return classicText("takes densities below 0 (from ", level.first.front(),
                       "): a density is the chance of a link, and below 0 no link is drawn, as "
                       "at 0");
  }
  if (level.last > 1) {
    return classicText("takes densities above 1 (up to ", level.last,
                       "): a density is the chance of a link, and above 1 every link is drawn, "
                       "so those rows repeat the rows of Dense 1");
  }
  return {};
}

std::vector<std::string> capacityProblems(const CapacityRange& capacity) {
  std::vector<std::string> found;
  const double lowest = std::min(capacity.min, capacity.max);
  const double highest = std::max(capacity.min, capacity.max);
  if (capacity.min > capacity.max) {
    found.push_back("min lies above max: the capacities are drawn between them all the same");
  }
  if (highest == 0 && lowest == 0) {
    found.push_back("every capacity is 0, which means no link: every network is skipped");
  } else if (highest <= 0) {
    found.push_back(
        "no capacity is positive, so no link can carry traffic: every case stops at once with "
        "goal function 1e+40");
  } else if (lowest < 0) {
    found.push_back(
        "negative capacities make links that carry nothing, though goals are drawn across them: "
        "cases whose goals need such a link stop with goal function 1e+40");
  }
  return found;
}

}  // namespace

std::vector<std::string> configWarnings(const ExperimentConfig& config) {
  std::vector<std::string> warnings;
  const auto warnIf = [&](const char* keyName, const std::string& why) {
    if (!why.empty()) warnings.push_back(refusal(keyName, config, why));
  };
  for (const std::string& why : capacityProblems(config.Capacity)) warnIf("Capacity", why);
  if (const std::optional<WalkedLevel> densities = walkAddedLevel(config.Dense)) {
    warnIf("Dense", densityRangeProblem(*densities));
    warnIf("Dense", missedEndProblem(config.Dense, *densities));
  }
  if (const std::optional<WalkedLevel> goalSizes = walkAddedLevel(config.Goals_size)) {
    warnIf("Goals_size", missedEndProblem(config.Goals_size, *goalSizes));
  }
  return warnings;
}
