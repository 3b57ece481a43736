#pragma once
// The finite-buffer queue loss model: (1 - rho) rho^K / (1 - rho^(K+1)).
//
// SUBTLE: at utilisation exactly 1 the formula is 0/0 and returns NaN; its limit 1/(K+1) is
// substituted by the link evaluation, not here. K = 0 gives 1 for every other utilisation, and
// the per-class form then works with K - 1 = -1 and returns non-finite values.

#include <cstdint>

#include "queueing/buffer_size.h"
#include "queueing/class_loads.h"
#include "queueing/loss_probability.h"

class LossProbabilityQueueing final : public LossProbability {
 public:
  double probability(double utilisation, std::int32_t bufferSize) const override;

  // classCount 0 writes nothing; all loads 0 give 0 (any capacity); capacity 0 or a total above
  // the capacity give 1. A NaN load counts as nonzero and a NaN total goes on to the formula.
  void classProbabilities(const double* loads, std::uint32_t classCount, double capacity,
                          std::int32_t bufferSize, double* results) const override;
};
