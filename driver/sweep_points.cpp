#include "driver/sweep_points.h"

namespace {

// Each level's values, in loop order, up to `limit` of them; `complete` turns false when the
// level has more.
template <typename Value, typename Advance>
std::vector<Value> levelValues(const SweepRange<Value>& range, Advance advance, std::size_t limit,
                               bool& complete) {
  std::vector<Value> values;
  for (Value value = range.beg; value <= range.end; value = advance(value, range.step)) {
    if (values.size() == limit) {
      complete = false;
      break;
    }
    values.push_back(value);
  }
  return values;
}

// Nodes, Goals_num (32-bit), Dense and Goals_size (each sum rounds, and the rounding carries on
// to the next value) add the step; Buffer multiplies by it in 32-bit arithmetic.
template <typename Value>
Value added(Value value, Value step) {
  return value + step;
}
std::uint32_t multiplied(std::uint32_t value, std::uint32_t step) { return value * step; }

}  // namespace

std::uint64_t SweepLevels::casesPerNetwork() const {
  return static_cast<std::uint64_t>(goalCounts.size()) * bufferSizes.size() * goalSizes.size();
}

std::uint64_t SweepLevels::caseCount() const {
  return static_cast<std::uint64_t>(nodeCounts.size()) * densities.size() * casesPerNetwork();
}

SweepLevels sweepLevels(const ExperimentConfig& config, std::size_t valueLimit) {
  SweepLevels levels;
  bool& complete = levels.complete;
  levels.nodeCounts = levelValues(config.Nodes, added<std::uint32_t>, valueLimit, complete);
  if (levels.nodeCounts.empty() || !complete) return levels;
  levels.densities = levelValues(config.Dense, added<double>, valueLimit, complete);
  if (levels.densities.empty() || !complete) return levels;
  levels.goalCounts = levelValues(config.Goals_num, added<std::uint32_t>, valueLimit, complete);
  if (levels.goalCounts.empty() || !complete) return levels;
  levels.bufferSizes = levelValues(config.Buffer, multiplied, valueLimit, complete);
  if (levels.bufferSizes.empty() || !complete) return levels;
  levels.goalSizes = levelValues(config.Goals_size, added<double>, valueLimit, complete);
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
