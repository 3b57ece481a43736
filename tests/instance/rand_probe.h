#pragma once
// Test helpers that observe the C library generator from the outside: how many rand() values a
// piece of code consumed, and the 20-bit fractions rebuilt directly from rand() bits.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace rand_probe {

// Number of following values compared to recognise a position in the sequence.
inline constexpr long kWindow = 8;

// Runs `fn` after srand(seed) and returns how many rand() values it consumed: the generator is
// reseeded and the smallest n is found such that the kWindow values following n calls equal the
// kWindow values that followed `fn`. Returns -1 when `fn` consumed more than maxCalls values.
template <typename Fn>
long randCallsConsumed(unsigned seed, Fn&& fn, long maxCalls) {
  std::srand(seed);
  fn();
  std::vector<int> after(kWindow);
  for (int& v : after) v = std::rand();

  std::srand(seed);
  std::vector<int> sequence(static_cast<std::size_t>(maxCalls + kWindow));
  for (int& v : sequence) v = std::rand();
  for (long n = 0; n <= maxCalls; ++n) {
    if (std::equal(after.begin(), after.end(), sequence.begin() + n)) return n;
  }
  return -1;
}

// The next twenty lowest bits of rand(), the first one most significant, as an integer.
inline std::uint32_t nextTwentyBits() {
  std::uint32_t bits = 0;
  for (int i = 0; i < 20; ++i) bits = (bits << 1) | static_cast<std::uint32_t>(std::rand() & 1);
  return bits;
}

// The fraction that those twenty bits stand for: bits / 2^20 (exact).
inline double nextFractionFromBits() { return static_cast<double>(nextTwentyBits()) / 1048576.0; }

}  // namespace rand_probe
