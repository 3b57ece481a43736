#pragma once
// What the flow loading keeps so as not to compute a link's values again: results of pure
// computations, each with the diagnostic lines that computing it printed, which a reuse prints
// again. Keys compare bit patterns, so -0 and 0, and NaNs of different payloads, are different
// keys, and a hit hands back exactly what computing anew would give and print.
//
// MetricMemo serves the metric update of a settled loading, which finds most links at the load
// of an earlier loading (every link off the ways at load 0, and links whose traffic did not
// move); ActiveLinkMemo serves the loadings of one admission, where a lowered ratio moves the
// load of only the links of the goals it lowered. What each gains: bench/README.md.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "optimizer/limits.h"
#include "optimizer/link_model.h"

// A link's metric and marginal delay by (load, capacity, buffer size, mode), one entry per cell
// of an N x N matrix. The settings the metric also depends on are fixed for the optimizer's
// lifetime.
class MetricMemo {
 public:
  struct Kept {
    double metric = 0;
    const std::string* diagnostic = nullptr;  // never null in a hit
  };

  // Forgets every kept value: entries of an earlier generation never match. Only when the
  // cell count changes (or the generations wrap round) is the storage cleared; a cell keeps its
  // text slot meanwhile, and a slot holds only its own cell's text.
  void resize(std::size_t cells) {
    if (entries_.size() == cells && ++generation_ != 0) return;
    entries_.assign(cells, Entry{});
    marginalDelays_.assign(cells, 0.0);
    textSlots_.assign(cells, 0);
    texts_.assign(1, std::string());
    generation_ = 1;
  }
  void release() {
    entries_ = {};
    marginalDelays_ = {};
    textSlots_ = {};
    texts_ = {};
    generation_ = 1;
  }

  // The kept values of `cell` when they were computed from these very inputs.
  bool find(std::size_t cell, double load, double capacity, std::int32_t buffer, LinkMode mode,
            Kept& kept) const {
    const Entry& entry = entries_[cell];
    if (entry.generation != generation_ || entry.load != std::bit_cast<std::uint64_t>(load) ||
        entry.capacity != std::bit_cast<std::uint64_t>(capacity) || entry.buffer != buffer ||
        entry.mode != mode) {
      return false;
    }
    kept.metric = entry.metric;
    kept.diagnostic = &texts_[entry.hasText ? textSlots_[cell] : 0];
    return true;
  }

  // The marginal delay kept with the metric of `cell`, after a hit or a store.
  double marginalDelay(std::size_t cell) const { return marginalDelays_[cell]; }

  void store(std::size_t cell, double load, double capacity, std::int32_t buffer, LinkMode mode,
             double metric, double marginalDelay, const std::string& diagnostic) {
    Entry& entry = entries_[cell];
    entry.load = std::bit_cast<std::uint64_t>(load);
    entry.capacity = std::bit_cast<std::uint64_t>(capacity);
    entry.buffer = buffer;
    entry.mode = mode;
    entry.generation = generation_;
    entry.metric = metric;
    marginalDelays_[cell] = marginalDelay;
    entry.hasText = !diagnostic.empty();
    if (entry.hasText) {
      // A cell keeps the text slot it was given, so the texts grow with the cells that printed.
      if (textSlots_[cell] == 0) {
        textSlots_[cell] = static_cast<std::uint32_t>(texts_.size());
        texts_.emplace_back();
      }
      texts_[textSlots_[cell]] = diagnostic;
    }
  }

 private:
  // What every look-up reads, in 32 bytes; the rest is read on a hit only.
  struct Entry {
    std::uint64_t load = 0;
    std::uint64_t capacity = 0;
    std::int32_t buffer = 0;
    LinkMode mode = LinkMode::lightLoad;
    bool hasText = false;
    std::uint16_t generation = 0;  // valid in generation_ only; 0 never is
    double metric = 0;
  };
  static_assert(sizeof(Entry) == 32);
  std::vector<Entry> entries_;
  std::vector<double> marginalDelays_;
  std::vector<std::uint32_t> textSlots_;  // 0: none given yet
  std::vector<std::string> texts_;        // slot 0 is the empty text
  std::uint16_t generation_ = 1;
};

// Within one admission (same ways, inputs and mode in every loading), an active link's model
// results and evaluation by its class load: per active cell, those of its last evaluation and
// those of its last evaluation in each of a loading's first kCycles cycles. A lowered ratio
// moves the loads of its own goals' links, and through their losses, cycle by cycle, those of
// the links their ways share; every other link is loaded as in the loading before, cycle for
// cycle, while its last evaluation is that of the loading's last cycle. Its diagnostic is the
// evaluation's report, which names its inputs.
class ActiveLinkMemo {
 public:
  struct Entry {
    std::uint64_t classLoad = 0;
    std::uint32_t generation = 0;  // valid in generation_ only; 0 never is
    double classLoss = 0;
    double classDelay = 0;
    LinkEvaluation evaluation;
  };
  static constexpr std::uint32_t kCycles = kLoadingCycles;

  // Forgets everything and makes room for `links` active links: entries of an earlier
  // generation never match, so only new storage is written (and all of it when the
  // generations wrap round). The storage grows with the active links, at least twofold, not
  // with the node pairs: a loading's active links are a small part of them, and a place per
  // pair would reserve several times the optimizer's matrices.
  void reset(std::size_t links) {
    const std::size_t needed = links * kStride;
    if (entries_.capacity() < needed) entries_.reserve(std::max(needed, 2 * entries_.capacity()));
    if (entries_.size() < needed) entries_.resize(needed);
    if (++generation_ == 0) {
      std::fill(entries_.begin(), entries_.end(), Entry{});
      generation_ = 1;
    }
  }
  void release() {
    entries_ = {};
    generation_ = 1;
  }

  // The kept values of the active link at `position` for `classLoad` in cycle `cycle`, kept
  // from now on as its last and as this cycle's.
  const Entry* find(std::size_t position, std::uint32_t cycle, double classLoad) {
    Entry* const kept = entries_.data() + position * kStride;
    const std::uint64_t key = std::bit_cast<std::uint64_t>(classLoad);
    Entry* const ofCycle = cycle < kCycles ? kept + 1 + cycle : nullptr;
    if (matches(kept[0], key)) {
      if (ofCycle != nullptr && !matches(*ofCycle, key)) *ofCycle = kept[0];
      return kept;
    }
    if (ofCycle == nullptr || !matches(*ofCycle, key)) return nullptr;
    kept[0] = *ofCycle;
    return kept;
  }
  void store(std::size_t position, std::uint32_t cycle, double classLoad, double classLoss,
             double classDelay, const LinkEvaluation& evaluation) {
    Entry* const kept = entries_.data() + position * kStride;
    kept[0] = Entry{std::bit_cast<std::uint64_t>(classLoad), generation_, classLoss, classDelay,
                    evaluation};
    if (cycle < kCycles) kept[1 + cycle] = kept[0];
  }

 private:
  static constexpr std::size_t kStride = 1 + kCycles;  // the last, then one per cycle
  bool matches(const Entry& entry, std::uint64_t key) const {
    return entry.generation == generation_ && entry.classLoad == key;
  }

  std::vector<Entry> entries_;
  std::uint32_t generation_ = 1;
};
