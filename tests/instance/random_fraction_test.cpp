// randomFraction(), twenty lowest rand() bits, the first one most significant.

#include "instance/random_fraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "tests/instance/rand_probe.h"

namespace {

constexpr double kTwoPow20 = 1048576.0;
constexpr double kLargest = 1.0 - 1.0 / kTwoPow20;  // 1 - 2^-20

// The first five fractions after srand(42), as twenty-bit integers (fraction = value / 2^20).
// Computed once by assembling the bits by hand against glibc's rand(); the sequence of a
// seed belongs to the C library, so these pin glibc only.
constexpr std::uint32_t kSeed42Bits[] = {208257u, 781062u, 980318u, 968022u, 451666u};

TEST(RandomFraction, Seed42FirstValuesArePinned) {
#ifndef __GLIBC__
  GTEST_SKIP() << "the pinned constants are those of glibc's rand()";
#else
  // Independent check of the constants themselves: rebuild them from the rand() bits.
  std::srand(42);
  for (std::uint32_t expected : kSeed42Bits) EXPECT_EQ(rand_probe::nextTwentyBits(), expected);

  std::srand(42);
  for (std::uint32_t expected : kSeed42Bits) {
    EXPECT_EQ(randomFraction(), static_cast<double>(expected) / kTwoPow20);
  }
  // The pinned values, spelled out as decimals.
  std::srand(42);
  EXPECT_EQ(randomFraction(), 0.19860935211181641);
  EXPECT_EQ(randomFraction(), 0.74487876892089844);
  EXPECT_EQ(randomFraction(), 0.93490409851074219);
#endif
}

TEST(RandomFraction, EqualsTheFractionRebuiltFromRandBits) {
  for (unsigned seed : {1u, 42u, 2024u, 4000000000u}) {
    std::srand(seed);
    double fractions[300];
    for (double& f : fractions) f = randomFraction();
    std::srand(seed);
    for (int k = 0; k < 300; ++k) {
      ASSERT_EQ(fractions[k], rand_probe::nextFractionFromBits()) << "seed " << seed << " call " << k;
    }
  }
}

TEST(RandomFraction, ConsumesExactlyTwentyRandValuesPerCall) {
  EXPECT_EQ(rand_probe::randCallsConsumed(42, [] { (void)randomFraction(); }, 1000), 20);
  EXPECT_EQ(rand_probe::randCallsConsumed(7, [] {
              for (int k = 0; k < 7; ++k) (void)randomFraction();
            }, 1000),
            140);
}

TEST(RandomFraction, IsAMultipleOfTwoPowMinus20InRange) {
  std::srand(3);
  for (int k = 0; k < 20000; ++k) {
    const double f = randomFraction();
    ASSERT_GE(f, 0.0);
    ASSERT_LE(f, kLargest);
    const double scaled = f * kTwoPow20;
    ASSERT_EQ(scaled, std::floor(scaled)) << f;
  }
}

// Finds, in the sequence of srand(seed), the index of the first aligned fraction whose twenty
// bits are all `bits`, by reading rand() directly; -1 if none among the first `limit`.
long findFractionWithBits(unsigned seed, std::uint32_t bits, long limit) {
  std::srand(seed);
  for (long k = 0; k < limit; ++k) {
    if (rand_probe::nextTwentyBits() == bits) return k;
  }
  return -1;
}

double fractionAt(unsigned seed, long index) {
  std::srand(seed);
  for (long k = 0; k < index * 20; ++k) (void)std::rand();
  return randomFraction();
}

TEST(RandomFraction, AllTwentyBitsOneGivesOneMinusTwoPowMinus20) {
  const long index = findFractionWithBits(42, 0xFFFFFu, 1L << 24);
  ASSERT_GE(index, 0) << "no all-ones fraction found";
  const double f = fractionAt(42, index);
  EXPECT_EQ(f, kLargest);
  EXPECT_LT(f, 1.0);
  // So a fraction times N truncated is always an index below N (the last one up to N = 2^20).
  for (std::uint32_t n : {1u, 2u, 10u, 100u, 1048576u}) {
    EXPECT_EQ(static_cast<std::uint32_t>(f * static_cast<double>(n)), n - 1) << n;
  }
  for (std::uint32_t n : {1048577u, 4294967295u}) {
    EXPECT_LT(static_cast<std::uint32_t>(f * static_cast<double>(n)), n) << n;
  }
}

TEST(RandomFraction, AllTwentyBitsZeroGivesExactlyZero) {
  const long index = findFractionWithBits(42, 0u, 1L << 24);
  ASSERT_GE(index, 0) << "no all-zeros fraction found";
  const double f = fractionAt(42, index);
  EXPECT_EQ(f, 0.0);
  EXPECT_FALSE(std::signbit(f));
}

TEST(RandomFraction, SameSeedRepeatsTheSequence) {
  std::srand(99);
  double first[50];
  for (double& f : first) f = randomFraction();
  std::srand(99);
  for (double f : first) EXPECT_EQ(randomFraction(), f);
}

}  // namespace
