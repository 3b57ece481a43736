#include "optimizer/work_cache.h"

#include <cmath>

double PowerMemo::operator()(double base, double exponent) {
  const std::uint64_t baseBits = std::bit_cast<std::uint64_t>(base);
  const std::uint64_t exponentBits = std::bit_cast<std::uint64_t>(exponent);
  ++clock_;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (base_[slot] == baseBits && exponent_[slot] == exponentBits && lastUse_[slot] != 0) {
      lastUse_[slot] = clock_;
      return value_[slot];
    }
  }
  // The least recently used slot makes room: the seed power of the delay model is asked for on
  // every loaded link and so stays.
  int oldest = 0;
  for (int slot = 1; slot < kSlots; ++slot) {
    if (lastUse_[slot] < lastUse_[oldest]) oldest = slot;
  }
  const double value = std::pow(base, exponent);
  base_[oldest] = baseBits;
  exponent_[oldest] = exponentBits;
  value_[oldest] = value;
  lastUse_[oldest] = clock_;
  return value;
}

double SigmoidMemo::operator()(double x) {
  // shiftedSigmoid: x - 4, negated, exponentiated, plus 1, reciprocal.
  const double argument = -(x - 4);
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(argument);
  for (int slot = 0; slot < 2; ++slot) {
    if (filled_[slot] && argument_[slot] == bits) return 1 / (value_[slot] + 1);
  }
  const double value = std::exp(argument);
  argument_[next_] = bits;
  value_[next_] = value;
  filled_[next_] = true;
  next_ = 1 - next_;
  return 1 / (value + 1);
}
