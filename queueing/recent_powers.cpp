#include "queueing/recent_powers.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

constexpr double kFiniteExponent = 1e300;  // a larger or infinite one is left to std::pow

// Every slot holds a kept power from the start, that of (+0, +0), which std::pow gives as
// exactly 1 (any base to the power 0 is 1), so a look-up needs no test of whether a slot is
// filled.
struct RecentPowers {
  static constexpr int kSlots = 4;
  std::uint64_t base[kSlots] = {};
  std::uint64_t exponent[kSlots] = {};
  double value[kSlots] = {1.0, 1.0, 1.0, 1.0};
  std::uint64_t lastUse[kSlots] = {};  // 0: not used yet
  std::uint64_t clock = 0;
};

thread_local RecentPowers recent;

// Whether base^exponent is certain to round to +0: for base = m * 2^e with m in [0.5, 1) and
// 0 < base < 1, log2(base) <= e + (m - 1) / ln 2 (as ln m <= m - 1), so with exponent > 0 the
// exact power is below 2^(exponent * that bound); below 2^-1100 it lies far under half the least
// subnormal (2^-1075), which std::pow rounds to +0 (its error is far under a factor of 2).
// The bound is formed in double with rounding errors around 1e-13, far inside the margin.
bool underflowsToZero(double base, double exponent) {
  if (!(base > 0 && base < 1 && exponent > 0 && exponent < kFiniteExponent)) return false;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(base);
  const int biased = static_cast<int>(bits >> 52);  // the sign bit is 0
  if (biased == 0) return false;                     // subnormal: left to std::pow
  // base = m * 2^e with m in [0.5, 1): m keeps the mantissa under the exponent of 0.5.
  const int e = biased - 1022;
  const double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3fe0000000000000ULL);
  const double log2Bound = static_cast<double>(e) + (m - 1) * 1.4426950408889634;
  return exponent * log2Bound < -1100;
}

}  // namespace

void forgetRecentPowers() { recent = RecentPowers{}; }

double recentPower(double base, double exponent) {
  const std::uint64_t baseBits = std::bit_cast<std::uint64_t>(base);
  const std::uint64_t exponentBits = std::bit_cast<std::uint64_t>(exponent);
  RecentPowers& r = recent;
  ++r.clock;
  for (int slot = 0; slot < RecentPowers::kSlots; ++slot) {
    if (r.base[slot] == baseBits && r.exponent[slot] == exponentBits) {
      r.lastUse[slot] = r.clock;
      return r.value[slot];
    }
  }
  // The least recently used slot makes room, so the seed power of the delay model stays.
  int oldest = 0;
  for (int slot = 1; slot < RecentPowers::kSlots; ++slot) {
    if (r.lastUse[slot] < r.lastUse[oldest]) oldest = slot;
  }
  // Most powers of a lightly loaded link with a large buffer underflow, which std::pow reaches
  // only through its slow path (and errno); they are +0 exactly.
  const double value = underflowsToZero(base, exponent) ? 0.0 : std::pow(base, exponent);
  r.base[oldest] = baseBits;
  r.exponent[oldest] = exponentBits;
  r.value[oldest] = value;
  r.lastUse[oldest] = r.clock;
  return value;
}
