#pragma once
// Interface of the loss models: the probability that traffic offered to a finite-buffer link
// is lost, for the link as a whole and for each traffic class sharing it.
//
// Models are pure functions of their arguments: no state, no output, no exceptions. Degenerate
// inputs give the fixed values or the non-finite results of the concrete model; callers absorb
// them through their comparisons.

#include <cstdint>

class LossProbability {
 public:
  LossProbability() = default;
  LossProbability(const LossProbability&) = delete;
  LossProbability& operator=(const LossProbability&) = delete;

  // Loss probability of a link at utilisation `utilisation` with a buffer of `bufferSize` packets.
  virtual double probability(double utilisation, std::int32_t bufferSize) const = 0;

  // Writes one loss probability per class into `results` (classCount entries, caller-owned)
  // from the per-class `loads` on a link of `capacity` with `bufferSize` packets of buffer.
  // IMPORTANT: with every load 0 every class gets 0, whatever the capacity; the flow loading
  // relies on it for the links that carry nothing.
  virtual void classProbabilities(const double* loads, std::uint32_t classCount, double capacity,
                                  std::int32_t bufferSize, double* results) const = 0;

  virtual ~LossProbability() = default;
};
