// generateTopology and scaleCapacities.

#include "instance/topology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "instance/random_fraction.h"
#include "tests/instance/rand_probe.h"

namespace {

// Seeds rand(), builds a network matrix and checks its cells against the rule that a pair is
// linked when the density exceeds its drawn fraction. Several tests then repeat the build from the
// same seed through randCallsOfTopology to count the rand() calls, since an extra or missing draw
// would shift the cells that follow. referenceTopology supplies the expected cells for the bit
// comparison. Matrices come from the code under test or allocDoubleMatrix, and each test hands
// them back with releaseMatrix.
constexpr double kLargestFraction = 1.0 - 1.0 / 1048576.0;

// Compares representations, not values: 0.0 and -0.0 differ here although == calls them equal, and
// a NaN matches a NaN with the same bits.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A link is recognised by a nonzero cell, so a link whose capacity came out as exactly 0 would be
// missed. Callers therefore use ranges that stay above 0.
std::uint32_t countLinks(DoubleMatrix m, std::uint32_t n) {
  std::uint32_t links = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) links += (m[i][j] != 0) ? 1u : 0u;
  }
  return links;
}

long randCallsOfTopology(unsigned seed, std::uint32_t n, double density, double lo, double hi) {
  // Leaves room above the largest expected count: n = 2 gives 260, while two fractions for both
  // pairs take 80 calls. The leading 2L keeps the product in long.
  const long bound = 2L * 20 * n * n + 100;
  // The matrix is released inside the lambda because only the number of calls is wanted.
  return rand_probe::randCallsConsumed(
      seed, [&] { releaseMatrix(generateTopology(n, density, lo, hi)); }, bound);
}

// A literal transcription of the network draw over randomFraction(), drawing in the same order.
std::vector<double> referenceTopology(std::uint32_t n, double density, double lo, double hi) {
  std::vector<double> cells(static_cast<std::size_t>(n) * n, 0.0);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (i == j) continue;
      // The diagonal is skipped before this draw, so it uses up no fraction. The capacity fraction
      // below is drawn only once the link test succeeds, which makes the position of later draws
      // depend on earlier links.
      const double f = randomFraction();
      if (density > f) cells[static_cast<std::size_t>(i) * n + j] = (hi - lo) * randomFraction() + lo;
    }
  }
  return cells;
}

TEST(Topology, DensityZeroHasNoLinkButDrawsEveryTestFraction) {
  for (std::uint32_t n : {2u, 6u, 10u}) {
    std::srand(5);
    DoubleMatrix m = generateTopology(n, 0.0, 10.0, 100.0);
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) EXPECT_EQ(m[i][j], 0.0) << i << "," << j;
    }
    releaseMatrix(m);
    // N * (N - 1) fractions of twenty rand() values each.
    EXPECT_EQ(randCallsOfTopology(5, n, 0.0, 10.0, 100.0), 20L * n * (n - 1)) << "N=" << n;
  }
}

TEST(Topology, NegativeDensityBehavesLikeZero) {
  constexpr std::uint32_t n = 5;
  std::srand(6);
  DoubleMatrix m = generateTopology(n, -0.5, 10.0, 100.0);
  EXPECT_EQ(countLinks(m, n), 0u);
  releaseMatrix(m);
  EXPECT_EQ(randCallsOfTopology(6, n, -0.5, 10.0, 100.0), 20L * n * (n - 1));
}

TEST(Topology, DensityOneLinksEveryOffDiagonalPairAndDrawsTwiceAsMuch) {
  for (std::uint32_t n : {2u, 5u, 10u}) {
    std::srand(8);
    DoubleMatrix m = generateTopology(n, 1.0, 10.0, 100.0);
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        if (i == j) {
          EXPECT_EQ(m[i][j], 0.0) << "diagonal " << i;
        } else {
          // With a lower limit of 10 a linked cell cannot be 0, so a value above 0 proves the
          // link.
          EXPECT_GT(m[i][j], 0.0) << i << "," << j;
        }
      }
    }
    releaseMatrix(m);
    // One fraction for the test and one for the capacity: n = 5 gives 2 * 20 * 20 = 800 calls.
    EXPECT_EQ(randCallsOfTopology(8, n, 1.0, 10.0, 100.0), 2L * 20 * n * (n - 1)) << "N=" << n;
  }
}

TEST(Topology, DensityJustBelowOneStillLinksEveryPair) {
  // The last value of the default density range: 0.1 added nine times to 0.1.
  double lastDefault = 0.1;
  // Repeated addition rounds, so the sum ends slightly below 1.0 instead of on it; the assertion
  // keeps the test from silently using 1.0.
  for (int k = 0; k < 9; ++k) lastDefault += 0.1;
  ASSERT_LT(lastDefault, 1.0);
  // Both densities still exceed kLargestFraction, which is 1 - 2^-20, so no fraction can refuse a
  // link.
  for (double density : {lastDefault, std::nextafter(1.0, 0.0)}) {
    constexpr std::uint32_t n = 8;
    std::srand(11);
    DoubleMatrix m = generateTopology(n, density, 1.0, 2.0);
    EXPECT_EQ(countLinks(m, n), n * (n - 1)) << density;
    releaseMatrix(m);
  }
}

TEST(Topology, ConsumesOneFractionPerPairPlusOnePerLink) {
  constexpr std::uint32_t n = 12;
  for (double density : {0.1, 0.3, 0.75}) {
    std::srand(21);
    DoubleMatrix m = generateTopology(n, density, 10.0, 100.0);  // capacities >= 10: no link is 0
    const std::uint32_t links = countLinks(m, n);
    releaseMatrix(m);
    // Seed 21 is used for both builds, so the links counted above belong to the same sequence of
    // draws. With n = 12 there are 132 pairs, and each link adds 20 calls to the base of 2640.
    EXPECT_EQ(randCallsOfTopology(21, n, density, 10.0, 100.0), 20L * (n * (n - 1) + links))
        << "density " << density;
  }
}

TEST(Topology, FollowsTheLiteralDrawOrderBitForBit) {
  constexpr std::uint32_t n = 9;
  // Covers a normal range, a reversed one with negative width, a zero width, one that crosses 0
  // and the plain unit range.
  const double ranges[][2] = {{10.0, 100.0}, {100.0, 10.0}, {5.0, 5.0}, {-10.0, 10.0}, {0.0, 1.0}};
  for (double density : {0.0, 0.25, 0.5, 1.0}) {
    for (const auto& range : ranges) {
      std::srand(31);
      DoubleMatrix m = generateTopology(n, density, range[0], range[1]);
      // Must be read before the reseeding below. Equal next values on both sides show that the two
      // versions consumed equally many draws, which matching cells alone would not show for the
      // last pair.
      const int nextAfterGenerated = std::rand();
      std::srand(31);
      const std::vector<double> expected = referenceTopology(n, density, range[0], range[1]);
      EXPECT_EQ(std::rand(), nextAfterGenerated) << "generator state differs";
      for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = 0; j < n; ++j) {
          EXPECT_TRUE(sameBits(m[i][j], expected[i * n + j]))
              << "density " << density << " range " << range[0] << ".." << range[1] << " cell "
              << i << "," << j << ": " << m[i][j] << " vs " << expected[i * n + j];
        }
      }
      releaseMatrix(m);
    }
  }
}

TEST(Topology, LinkTestIsStrict) {
  // The first pair drawn is (0, 1); its test fraction is the first fraction of the seed.
  std::srand(77);
  const double first = rand_probe::nextFractionFromBits();

  std::srand(77);
  DoubleMatrix equal = generateTopology(2, first, 10.0, 100.0);
  // Only cell (0, 1) is checked, because the fraction for (1, 0) is not known here.
  EXPECT_EQ(equal[0][1], 0.0) << "density equal to the fraction must not make a link";
  releaseMatrix(equal);

  std::srand(77);
  // Stepping towards 2.0 moves upwards from any fraction below 1, giving the smallest density that
  // passes the strict comparison.
  DoubleMatrix above = generateTopology(2, std::nextafter(first, 2.0), 10.0, 100.0);
  EXPECT_GT(above[0][1], 0.0) << "density just above the fraction makes a link";
  releaseMatrix(above);
}

TEST(Topology, CapacitiesLieInTheDrawnRange) {
  constexpr std::uint32_t n = 20;
  std::srand(12);
  DoubleMatrix m = generateTopology(n, 1.0, 10.0, 100.0);
  // The fraction never reaches 1, so the top is 10 + 90 * (1 - 2^-20), about 99.99991, and not
  // 100.
  const double highest = 10.0 + 90.0 * kLargestFraction;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (i == j) continue;
      EXPECT_GE(m[i][j], 10.0);
      EXPECT_LE(m[i][j], highest);
    }
  }
  releaseMatrix(m);
}

TEST(Topology, EqualMinAndMaxGiveExactlyThatCapacity) {
  constexpr std::uint32_t n = 10;
  std::srand(13);
  DoubleMatrix m = generateTopology(n, 0.5, 42.5, 42.5);
  std::uint32_t links = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (m[i][j] != 0) {
        ++links;
        EXPECT_EQ(m[i][j], 42.5);
      }
    }
  }
  // Without a link the loop above would compare nothing and pass.
  EXPECT_GT(links, 0u);
  releaseMatrix(m);
}

TEST(Topology, MinAboveMaxGivesCapacitiesAboveMaxUpToMin) {
  constexpr std::uint32_t n = 20;
  std::srand(14);
  // The width is 10 - 100 = -90: fraction 0 gives exactly 100, and the largest fraction gives
  // about 10.00009, hence the strict lower and inclusive upper check.
  DoubleMatrix m = generateTopology(n, 1.0, 100.0, 10.0);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (i == j) continue;
      EXPECT_GT(m[i][j], 10.0);
      EXPECT_LE(m[i][j], 100.0);
    }
  }
  releaseMatrix(m);
}

TEST(Topology, SingleNodeIsOneZeroCellAndDrawsNothing) {
  std::srand(15);
  DoubleMatrix m = generateTopology(1, 1.0, 10.0, 100.0);
  EXPECT_EQ(m[0][0], 0.0);
  releaseMatrix(m);
  EXPECT_EQ(randCallsOfTopology(15, 1, 1.0, 10.0, 100.0), 0);
}

TEST(Topology, SameSeedGivesTheSameNetwork) {
  constexpr std::uint32_t n = 15;
  std::srand(1234);
  DoubleMatrix a = generateTopology(n, 0.4, 10.0, 100.0);
  std::srand(1234);
  DoubleMatrix b = generateTopology(n, 0.4, 10.0, 100.0);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) EXPECT_TRUE(sameBits(a[i][j], b[i][j])) << i << "," << j;
  }
  releaseMatrix(a);
  releaseMatrix(b);
}

TEST(ScaleCapacities, MultipliesOffDiagonalCellsAboveZeroOnly) {
  constexpr std::uint32_t n = 4;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The diagonal holds positive values to show that position alone clears them. Off the diagonal
  // stand a negative, a NaN, both zeros, a tiny value and infinity.
  const double input[n][n] = {{7.0, 10.0, 0.0, -5.0},
                              {2.5, 9.0, nan, 1e-300},
                              {0.0, -0.0, 3.0, 40.0},
                              {std::numeric_limits<double>::infinity(), 1.0, 2.0, 4.0}};
  DoubleMatrix capacity = allocDoubleMatrix(n, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) capacity[i][j] = input[i][j];
  }
  DoubleMatrix scaled = nullptr;
  const long calls = rand_probe::randCallsConsumed(
      16, [&] { scaled = scaleCapacities(n, capacity, 3.0); }, 100);
  EXPECT_EQ(calls, 0) << "scaleCapacities draws nothing";
  ASSERT_NE(scaled, nullptr);
  ASSERT_NE(scaled, capacity);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const double in = input[i][j];
      // NaN fails in > 0 and so becomes 0.0, as does -0.0, whose sign must disappear under the bit
      // comparison. For example, 2.5 becomes 7.5, while the 9.0 on the diagonal becomes 0.0.
      const double expected = (i != j && in > 0) ? in * 3.0 : 0.0;
      EXPECT_TRUE(sameBits(scaled[i][j], expected)) << i << "," << j << ": " << scaled[i][j];
      // A NaN may change its bits when copied, so any NaN is accepted in its place.
      EXPECT_TRUE(sameBits(capacity[i][j], in) || (std::isnan(in) && std::isnan(capacity[i][j])))
          << "input changed at " << i << "," << j;
    }
  }
  releaseMatrix(scaled);
  releaseMatrix(capacity);
}

TEST(ScaleCapacities, FactorOneCopiesANonNegativeNetwork) {
  constexpr std::uint32_t n = 10;
  std::srand(17);
  DoubleMatrix capacity = generateTopology(n, 0.5, 10.0, 100.0);
  DoubleMatrix copy = scaleCapacities(n, capacity, 1.0);
  ASSERT_NE(copy, capacity);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Bits can match because links are at least 10 and missing links are positive zero.
    for (std::uint32_t j = 0; j < n; ++j) EXPECT_TRUE(sameBits(copy[i][j], capacity[i][j]));
  }
  releaseMatrix(copy);
  releaseMatrix(capacity);
}

}  // namespace
