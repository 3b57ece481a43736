/*
 * Expands a configuration's five nested loops into lists of values and treats their combinations
 * as one numbered sequence of cases. listSweep fills the grid from the outermost level inwards,
 * and the grid then computes counts and positions from the list sizes alone. No case is stored.
 */
#include "sweep/sweep_levels.h"

SweepLevels::SweepLevels(const ExperimentConfig& config)
    : nodeCounts(config.Nodes, LevelStep::added),
      densities(config.Dense, LevelStep::added),
      goalCounts(config.Goals_num, LevelStep::added),
      bufferSizes(config.Buffer, LevelStep::multiplied),
      goalSizes(config.Goals_size, LevelStep::added) {}

std::uint64_t SweepGrid::casesPerNetwork() const {
  // The cast comes first so that the whole product is 64-bit.
  return static_cast<std::uint64_t>(goalCounts.size()) * bufferSizes.size() * goalSizes.size();
}

std::uint64_t SweepGrid::caseCount() const {
  return static_cast<std::uint64_t>(nodeCounts.size()) * densities.size() * casesPerNetwork();
}

SweepGrid::Position SweepGrid::positionOf(std::uint64_t index) const {
  // The index in the mixed radix of the levels, the innermost, S, varying fastest.
  Position position{};
  // With 3 goal sizes and 2 values in each other level, index 17 gives goalSize 2, bufferSize 1,
  // goalCount 0, density 1, nodeCount 0. An index below caseCount() also rules out a zero divisor.
  position.goalSize = index % goalSizes.size();
  index /= goalSizes.size();
  position.bufferSize = index % bufferSizes.size();
  index /= bufferSizes.size();
  position.goalCount = index % goalCounts.size();
  index /= goalCounts.size();
  position.density = index % densities.size();
  position.nodeCount = index / densities.size();
  return position;
}

SweepPoint SweepGrid::pointAt(std::uint64_t index) const {
  const Position at = positionOf(index);
  // Filled by position: SweepPoint has the buffer size before the goal count, and swapping these
  // two integers would still compile.
  return {nodeCounts[at.nodeCount], densities[at.density], bufferSizes[at.bufferSize],
          goalCounts[at.goalCount], goalSizes[at.goalSize]};
}

SweepGrid listSweep(const ExperimentConfig& config, std::size_t valueLimit) {
  const SweepLevels levels(config);
  SweepGrid grid;
  bool& complete = grid.complete;
  grid.nodeCounts = levels.nodeCounts.values(valueLimit, complete);
  // Stopping here keeps an inner level that checkConfig left unchecked from being listed, which
  // might never end.
  if (grid.nodeCounts.empty() || !complete) return grid;
  grid.densities = levels.densities.values(valueLimit, complete);
  if (grid.densities.empty() || !complete) return grid;
  grid.goalCounts = levels.goalCounts.values(valueLimit, complete);
  if (grid.goalCounts.empty() || !complete) return grid;
  grid.bufferSizes = levels.bufferSizes.values(valueLimit, complete);
  if (grid.bufferSizes.empty() || !complete) return grid;
  grid.goalSizes = levels.goalSizes.values(valueLimit, complete);
  return grid;
}

std::uint64_t shardCaseCount(const ShardSelection& shard, std::uint64_t positions) {
  // The remainder goes to the lowest shards: 10 positions over 4 shards give 3, 3, 2, 2.
  return positions / shard.count + (positions % shard.count > shard.index ? 1 : 0);
}
