// Feeds arbitrary bytes to the config.txt reader as the file's content, then to the check of
// what the sweep can run. Reading must never crash or hang, whatever the bytes, its warnings
// must stay short lines, and every configuration the check accepts must give a sweep that ends:
// each level reached is walked with the sweep's own loop arithmetic (sweep_levels.h), and a
// level that is still running after far more passes than the check lets through is reported as
// a crash.
//
// The program allows 2^32 passes per level, too many to walk for every input, so the levels are
// walked under a check with a smaller pass limit. The limit is a plain comparison at the end of
// each level's check; the rules that find endless loops do not depend on it.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "sweep/config_check.h"
#include "sweep/experiment_config.h"
#include "sweep/sweep_levels.h"

namespace {

// A warning quotes at most two tokens of the file (the one reading stopped at and the key's
// earlier word value), each shown at most 40 bytes long and four characters per escaped byte,
// and may list every key that the rest of the file holds; the rest of it is fixed text and
// numbers. Anything longer grew with the input.
std::size_t longestWarningLine() {
  static const std::size_t longest = [] {
    std::size_t keyList = 0;
    for (const ConfigKey& key : configKeys()) keyList += key.name.size() + 5;
    const std::size_t token = quotedToken(std::string(std::size_t{1} << 20, '\xff')).size();
    return 300 + 2 * token + keyList;
  }();
  return longest;
}

// A fixed memory size keeps the findings reproducible on every machine.
constexpr std::uint64_t physicalMemory = 16ull * 1024 * 1024 * 1024;

constexpr std::uint64_t walkedPassLimit = std::uint64_t{1} << 20;
// Generous: a double level's rounded sums advance by at least half a step, so an accepted level
// makes at most twice the passes the check estimated.
constexpr std::uint64_t passCap = 4 * walkedPassLimit;

// The number of passes of a level; traps once it exceeds passCap, so an endless loop cannot hide
// behind the fuzzer's timeout.
template <typename Value>
std::uint64_t levelPasses(const SweepLevel<Value>& level) {
  std::uint64_t passes = 0;
  for (auto pass = level.begin(); pass != level.end(); ++pass) {
    if (++passes > passCap) __builtin_trap();
  }
  return passes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream warnings;
  const ExperimentConfig config = readConfig(file, warnings);
  const std::string warned = warnings.str();
  for (std::size_t start = 0, end; start < warned.size(); start = end + 1) {
    end = warned.find('\n', start);
    if (end == std::string::npos) __builtin_trap();  // every warning is a whole line
    if (end - start > longestWarningLine()) __builtin_trap();
  }

  std::ostringstream settings;
  printSettings(settings, config);
  const bool refused = !checkConfig(config, physicalMemory).ok();
  // A smaller pass limit can only refuse more.
  if (!checkConfig(config, physicalMemory, walkedPassLimit).ok()) return 0;
  if (refused) __builtin_trap();
  // The warnings walk the double levels too; they must end and stay short lines.
  for (const std::string& warning : configWarnings(config)) {
    if (warning.size() > longestWarningLine()) __builtin_trap();
  }

  // Each level runs through its values anew inside every pass of the level around it, so it
  // ends when each level alone ends; a level inside one without passes is never reached.
  const SweepLevels levels(config);
  if (levelPasses(levels.nodeCounts) == 0) return 0;
  if (levelPasses(levels.densities) == 0) return 0;
  if (levelPasses(levels.goalCounts) == 0) return 0;
  if (levelPasses(levels.bufferSizes) == 0) return 0;
  levelPasses(levels.goalSizes);
  return 0;
}
