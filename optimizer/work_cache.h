#pragma once
// What the optimizer keeps between its operations so as not to repeat work: results of pure
// computations, and marks on the cells of its matrices.
//
// Everything kept here is a pure function of the inputs it is keyed by: std::pow and std::exp
// of their arguments, and a link's evaluation or marginal values of (load, capacity, buffer
// size) under the link settings (mode, epsilon, packet length, delay weight) with the
// optimizer's own queueing models. Keys compare bit patterns, so -0 and 0, and NaNs of
// different payloads, are different keys and a hit hands back exactly what the computation
// would give.
//
// IMPORTANT: a per-link result is only kept when computing it printed nothing, so that reusing
// it never drops a diagnostic.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

// std::pow results of the last few distinct (base, exponent) pairs. Loading one link asks for
// the same powers of its utilisation in the loss model, the delay model and the link
// evaluation; the power that seeds the per-class delay depends on the buffer size only.
class PowerMemo {
 public:
  double operator()(double base, double exponent);

 private:
  static constexpr int kSlots = 4;
  std::uint64_t base_[kSlots] = {};
  std::uint64_t exponent_[kSlots] = {};
  double value_[kSlots] = {};
  std::uint64_t lastUse_[kSlots] = {};  // 0: slot empty
  std::uint64_t clock_ = 0;
};

// shiftedSigmoid with its std::exp kept for the last two distinct arguments: unloaded and lightly
// loaded links have marginal values so small that x - 4 rounds to -4 for all of them.
class SigmoidMemo {
 public:
  double operator()(double x);

 private:
  std::uint64_t argument_[2] = {};
  double value_[2] = {};
  bool filled_[2] = {false, false};
  int next_ = 0;
};

// The link settings that a link's evaluation and metric depend on besides its own inputs.
struct LinkSettings {
  std::int32_t mode = 0;
  double epsilon = 0;
  double packetBits = 0;
  double delayWeight = 0;

  bool sameAs(const LinkSettings& other) const {
    return mode == other.mode && sameBits(epsilon, other.epsilon) &&
           sameBits(packetBits, other.packetBits) && sameBits(delayWeight, other.delayWeight);
  }
  static bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  }
};

// One Value per cell of an N x N matrix, keyed by the cell's (load, capacity, buffer size) and
// valid for one LinkSettings.
template <typename Value>
class CellMemo {
 public:
  void resize(std::size_t cells) {
    entries_.assign(cells, Entry{});
    haveSettings_ = false;
  }
  void release() {
    entries_.clear();
    entries_.shrink_to_fit();
    haveSettings_ = false;
  }

  // Forgets everything when the settings differ from those of the kept results.
  void adopt(const LinkSettings& settings) {
    if (haveSettings_ && settings_.sameAs(settings)) return;
    for (Entry& entry : entries_) entry.valid = false;
    settings_ = settings;
    haveSettings_ = true;
  }

  const Value* find(std::size_t cell, double load, double capacity, std::int32_t buffer) const {
    const Entry& entry = entries_[cell];
    if (entry.valid && entry.load == std::bit_cast<std::uint64_t>(load) &&
        entry.capacity == std::bit_cast<std::uint64_t>(capacity) && entry.buffer == buffer) {
      return &entry.value;
    }
    return nullptr;
  }

  void store(std::size_t cell, double load, double capacity, std::int32_t buffer,
             const Value& value) {
    Entry& entry = entries_[cell];
    entry.load = std::bit_cast<std::uint64_t>(load);
    entry.capacity = std::bit_cast<std::uint64_t>(capacity);
    entry.buffer = buffer;
    entry.valid = true;
    entry.value = value;
  }

 private:
  struct Entry {
    std::uint64_t load = 0;
    std::uint64_t capacity = 0;
    std::int32_t buffer = 0;
    bool valid = false;
    Value value{};
  };
  std::vector<Entry> entries_;
  LinkSettings settings_;
  bool haveSettings_ = false;
};

// Marks on the cells of an N x N matrix; next() starts a new set without clearing the old one.
class CellMarks {
 public:
  void resize(std::size_t cells) {
    marks_.assign(cells, 0);
    stamp_ = 0;
  }
  void release() {
    marks_.clear();
    marks_.shrink_to_fit();
  }
  // A new, empty set of marks.
  void next() {
    if (++stamp_ == 0) {  // wrapped round: marks of long ago would count again
      std::fill(marks_.begin(), marks_.end(), 0u);
      stamp_ = 1;
    }
  }
  void mark(std::size_t cell) { marks_[cell] = stamp_; }
  bool marked(std::size_t cell) const { return marks_[cell] == stamp_; }

 private:
  std::vector<std::uint32_t> marks_;
  std::uint32_t stamp_ = 0;
};
