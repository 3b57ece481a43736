#include "driver/sweep_points.h"

namespace {

// Nodes and Goals_num: added in 32-bit arithmetic.
std::vector<std::uint32_t> addedValues(const SweepRange<std::uint32_t>& range) {
  std::vector<std::uint32_t> values;
  for (std::uint32_t value = range.beg; value <= range.end; value += range.step) {
    values.push_back(value);
  }
  return values;
}

// Buffer: multiplied in 32-bit arithmetic.
std::vector<std::uint32_t> multipliedValues(const SweepRange<std::uint32_t>& range) {
  std::vector<std::uint32_t> values;
  for (std::uint32_t value = range.beg; value <= range.end; value *= range.step) {
    values.push_back(value);
  }
  return values;
}

// Dense and Goals_size: each sum rounds, and the rounding carries on to the next value.
std::vector<double> addedValues(const SweepRange<double>& range) {
  std::vector<double> values;
  for (double value = range.beg; value <= range.end; value += range.step) {
    values.push_back(value);
  }
  return values;
}

}  // namespace

std::uint64_t SweepLevels::casesPerNetwork() const {
  return static_cast<std::uint64_t>(goalCounts.size()) * bufferSizes.size() * goalSizes.size();
}

std::uint64_t SweepLevels::caseCount() const {
  return static_cast<std::uint64_t>(nodeCounts.size()) * densities.size() * casesPerNetwork();
}

SweepLevels sweepLevels(const ExperimentConfig& config) {
  SweepLevels levels;
  levels.nodeCounts = addedValues(config.Nodes);
  if (levels.nodeCounts.empty()) return levels;
  levels.densities = addedValues(config.Dense);
  if (levels.densities.empty()) return levels;
  levels.goalCounts = addedValues(config.Goals_num);
  if (levels.goalCounts.empty()) return levels;
  levels.bufferSizes = multipliedValues(config.Buffer);
  if (levels.bufferSizes.empty()) return levels;
  levels.goalSizes = addedValues(config.Goals_size);
  return levels;
}

std::vector<SweepPoint> sweepPoints(const SweepLevels& levels) {
  std::vector<SweepPoint> points;
  points.reserve(levels.caseCount());
  for (std::uint32_t nodeCount : levels.nodeCounts) {
    for (double density : levels.densities) {
      for (std::uint32_t goalCount : levels.goalCounts) {
        for (std::uint32_t bufferSize : levels.bufferSizes) {
          for (double goalSize : levels.goalSizes) {
            points.push_back({nodeCount, density, bufferSize, goalCount, goalSize});
          }
        }
      }
    }
  }
  return points;
}
