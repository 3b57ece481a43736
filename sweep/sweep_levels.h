#pragma once
// The five levels of the sweep, outermost first: node count N, density d, goal count G, buffer
// size B and goal size S. Each level is a loop that starts at beg, makes a pass while the value
// is <= end (tested before every pass, the first included) and advances by step after each
// pass. Here that arithmetic is written once: the walker runs the loops with it, and the grid
// lists their values with it, so the number and order of the cases are known before the sweep.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "sweep/experiment_config.h"

// One case of the sweep: the values of its five levels.
struct SweepPoint {
  std::uint32_t nodeCount;
  double density;
  std::uint32_t bufferSize;
  std::uint32_t goalCount;
  double goalSize;
};

// How a level goes from one value to the next. Nodes and Goals_num add the step in 32-bit
// arithmetic; Dense and Goals_size add it in double arithmetic, every sum rounding and the
// rounding carrying on to the next value; Buffer multiplies by it in 32-bit arithmetic.
enum class LevelStep { added, multiplied };

template <typename Value>
class SweepLevel {
 public:
  SweepLevel(const SweepRange<Value>& range, LevelStep step) : range_(range), step_(step) {}

  // The level's values in loop order, for range-for.
  class Iterator {
   public:
    using value_type = Value;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(const SweepLevel* level, Value value) : level_(level), value_(value) {}
    Value operator*() const { return value_; }
    Iterator& operator++() {
      value_ = level_->next(value_);
      return *this;
    }
    void operator++(int) { ++*this; }
    // The loop's test: a value above end, or NaN, makes no pass.
    bool operator==(std::default_sentinel_t) const { return !(value_ <= level_->range_.end); }

   private:
    const SweepLevel* level_ = nullptr;
    Value value_{};
  };

  Iterator begin() const { return {this, range_.beg}; }
  std::default_sentinel_t end() const { return {}; }

  Value next(Value value) const {
    return step_ == LevelStep::multiplied ? static_cast<Value>(value * range_.step)
                                          : static_cast<Value>(value + range_.step);
  }

  // The values in loop order, at most `limit` of them; `complete` turns false when the level has
  // more.
  std::vector<Value> values(std::size_t limit, bool& complete) const {
    std::vector<Value> listed;
    for (Value value : *this) {
      if (listed.size() == limit) {
        complete = false;
        break;
      }
      listed.push_back(value);
    }
    return listed;
  }

 private:
  SweepRange<Value> range_;
  LevelStep step_;
};

// The five levels of a configuration's sweep.
//
// IMPORTANT: a level ends only for a configuration that checkConfig accepted, and a level inside
// one that makes no pass is never reached, so checkConfig does not check it either.
struct SweepLevels {
  explicit SweepLevels(const ExperimentConfig& config);

  SweepLevel<std::uint32_t> nodeCounts;
  SweepLevel<double> densities;
  SweepLevel<std::uint32_t> goalCounts;
  SweepLevel<std::uint32_t> bufferSizes;
  SweepLevel<double> goalSizes;
};

// Every level's values, listed. Which (N, d) passes get a network without links is only known
// from the draws: the grid holds their cases as well, and the walker's networkSkipped tells them
// later. A level inside one that makes no pass stays empty.
struct SweepGrid {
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

  // Where a case lies in the grid: the index of its value in each level's list.
  struct Position {
    std::size_t nodeCount;
    std::size_t density;
    std::size_t goalCount;
    std::size_t bufferSize;
    std::size_t goalSize;
  };
  // The case at `index` (below caseCount()) in sweep order, counting every case of the grid.
  Position positionOf(std::uint64_t index) const;
  SweepPoint pointAt(std::uint64_t index) const;
};

// `config` must be one that checkConfig accepted; with others a level may never end. At most
// `valueLimit` values of each level are listed.
SweepGrid listSweep(const ExperimentConfig& config,
                    std::size_t valueLimit = static_cast<std::size_t>(-1));

// How many of the positions 0 to `positions` - 1 fall to `shard`. Positions count the cases
// that have a row, in sweep order.
std::uint64_t shardCaseCount(const ShardSelection& shard, std::uint64_t positions);
