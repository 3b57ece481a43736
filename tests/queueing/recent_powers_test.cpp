// The powers the queueing models keep: a kept power must be exactly what std::pow gives.

#include "queueing/recent_powers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double payloadNaN() { return std::bit_cast<double>(std::uint64_t{0x7ff8000000000123}); }

bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Bases and exponents that compare equal without being the same bits must not share an entry:
// pow(-0, -1) is -inf, pow(+0, -1) is +inf, and NaN payloads pass through. More distinct pairs
// than slots make the memo forget and compute again.
const std::vector<std::pair<double, double>> kRequests = {
    {0.0, -1.0},         {-0.0, -1.0}, {0.0, -1.0},   {-0.0, 3.0},         {0.0, 3.0},
    {0.5, 10.0},         {0.5, 11.0},  {0.5, 10.0},   {1e-7, 999.0},       {kNaN, 2.0},
    {payloadNaN(), 2.0}, {kNaN, 2.0},  {2.0, kNaN},   {2.0, payloadNaN()}, {1.0, kNaN},
    {0.25, 1.5},         {0.3, 1.5},   {0.35, 1.5},   {0.4, 1.5},          {0.25, 1.5},
    {1e-7, 999.0},       {-2.0, 0.5},  {-kInf, -3.0}, {kInf, -3.0},        {0.5, 10.0}};

TEST(RecentPowers, HandBackExactlyWhatStdPowGives) {
  for (const auto& [base, exponent] : kRequests) {
    EXPECT_TRUE(sameBits(recentPower(base, exponent), std::pow(base, exponent)))
        << "pow(" << base << ", " << exponent << ")";
  }
}

TEST(RecentPowers, ForgottenPowersAreComputedAgain) {
  recentPower(0.5, 10.0);
  forgetRecentPowers();
  // The first requests after forgetting, the slots' initial key among them.
  for (const auto& [base, exponent] : {std::pair{0.0, 0.0}, std::pair{-0.0, 0.0},
                                       std::pair{0.0, -0.0}, std::pair{0.5, 10.0}}) {
    EXPECT_TRUE(sameBits(recentPower(base, exponent), std::pow(base, exponent)))
        << "pow(" << base << ", " << exponent << ")";
  }
}

TEST(RecentPowers, PowersThatUnderflowAreThoseOfStdPow) {
  // Around the underflow of the largest buffers' powers, bases from the least subnormal to just
  // below 1 and exponents from 1 to beyond any buffer size: every result is std::pow's, +0 and
  // subnormal ones included.
  std::vector<double> bases = {std::numeric_limits<double>::denorm_min(), 1e-300, 1e-7,
                               std::nextafter(1.0, 0.0)};
  for (double b = 0.001; b < 1; b += 0.00731) bases.push_back(b);
  for (double b = 0.4; b < 0.5; b += 0.000173) bases.push_back(b);
  const double exponents[] = {1.0, 9.0, 10.0, 11.0, 99.0, 100.0, 101.0, 999.0, 1000.0, 1001.0,
                              1074.0, 1075.0, 1076.0, 1e4, 2147483647.0, 4294967295.0, 1e300,
                              kInf};
  unsigned zeros = 0;
  for (const double base : bases) {
    for (const double exponent : exponents) {
      const double expected = std::pow(base, exponent);
      zeros += expected == 0;
      ASSERT_TRUE(sameBits(recentPower(base, exponent), expected))
          << "pow(" << base << ", " << exponent << ")";
    }
  }
  EXPECT_GT(zeros, bases.size());  // the shortcut's ground is covered
}

TEST(RecentPowers, ThreadsKeepTheirOwn) {
  // Two threads asking for different powers at once: each gets its own, never the other's.
  bool exact[2] = {true, true};
  auto ask = [&exact](int who) {
    for (int round = 0; round < 2000; ++round) {
      const auto& [base, exponent] = kRequests[(round * 7 + who * 3) % kRequests.size()];
      const double base2 = who == 0 ? base : base * 0.5;
      exact[who] = exact[who] && sameBits(recentPower(base2, exponent), std::pow(base2, exponent));
    }
  };
  std::thread first(ask, 0);
  std::thread second(ask, 1);
  first.join();
  second.join();
  EXPECT_TRUE(exact[0]);
  EXPECT_TRUE(exact[1]);
}

}  // namespace
