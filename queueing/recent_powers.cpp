#include "queueing/recent_powers.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

struct RecentPowers {
  static constexpr int kSlots = 4;
  std::uint64_t base[kSlots] = {};
  std::uint64_t exponent[kSlots] = {};
  double value[kSlots] = {};
  std::uint64_t lastUse[kSlots] = {};  // 0: slot empty
  std::uint64_t clock = 0;
};

thread_local RecentPowers recent;

}  // namespace

void forgetRecentPowers() { recent = RecentPowers{}; }

double recentPower(double base, double exponent) {
  const std::uint64_t baseBits = std::bit_cast<std::uint64_t>(base);
  const std::uint64_t exponentBits = std::bit_cast<std::uint64_t>(exponent);
  RecentPowers& r = recent;
  ++r.clock;
  for (int slot = 0; slot < RecentPowers::kSlots; ++slot) {
    if (r.base[slot] == baseBits && r.exponent[slot] == exponentBits && r.lastUse[slot] != 0) {
      r.lastUse[slot] = r.clock;
      return r.value[slot];
    }
  }
  // The least recently used slot makes room, so the seed power of the delay model stays.
  int oldest = 0;
  for (int slot = 1; slot < RecentPowers::kSlots; ++slot) {
    if (r.lastUse[slot] < r.lastUse[oldest]) oldest = slot;
  }
  const double value = std::pow(base, exponent);
  r.base[oldest] = baseBits;
  r.exponent[oldest] = exponentBits;
  r.value[oldest] = value;
  r.lastUse[oldest] = r.clock;
  return value;
}
