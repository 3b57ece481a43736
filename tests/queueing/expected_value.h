#pragma once
// How a table row states an expected value (exact, or to the digits given) and the check that
// fits it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace expected_value {

enum class Kind {
  Exact,      // the value is known exactly: within 4 ulps (EXPECT_DOUBLE_EQ)
  SameBits,   // the value is exactly this double, sign of zero included
  Approx,     // the value is known to `digits` significant digits
  NearRel,    // "up to rounding": relative tolerance `tolerance`
  NaN,        // not a number
  NotFinite,  // NaN or an infinity
};

struct Expected {
  Kind kind;
  double value = 0;
  int digits = 0;        // for Approx
  double tolerance = 0;  // for NearRel
};

inline Expected exact(double v) { return {Kind::Exact, v}; }
inline Expected bits(double v) { return {Kind::SameBits, v}; }
inline Expected approx(double v, int digits) { return {Kind::Approx, v, digits}; }
inline Expected nearRel(double v, double tolerance) { return {Kind::NearRel, v, 0, tolerance}; }
inline Expected nan() { return {Kind::NaN}; }
inline Expected notFinite() { return {Kind::NotFinite}; }

// Half a unit of the last significant digit given: a value stated as 6.9e-6 accepts
// [6.85e-6, 6.95e-6]. Relative to the value that is 0.5 * 10^(1 - digits) of its leading decade.
inline double halfUnitOfLastDigit(double given, int digits) {
  const double decade = std::floor(std::log10(std::fabs(given)));
  return 0.5 * std::pow(10.0, decade - (digits - 1));
}

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Distance in units in the last place between two finite doubles (0 for +0 and -0).
inline std::uint64_t ulpDistance(double a, double b) {
  auto ordered = [](double x) {
    std::int64_t i;
    std::memcpy(&i, &x, sizeof i);
    return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
  };
  const std::int64_t ia = ordered(a);
  const std::int64_t ib = ordered(b);
  return ia > ib ? static_cast<std::uint64_t>(ia) - static_cast<std::uint64_t>(ib)
                 : static_cast<std::uint64_t>(ib) - static_cast<std::uint64_t>(ia);
}

inline ::testing::AssertionResult check(double actual, const Expected& e) {
  std::ostringstream out;
  out.precision(17);
  out << "actual " << actual;
  switch (e.kind) {
    case Kind::Exact: {
      if (std::isfinite(actual) && ulpDistance(actual, e.value) <= 4) {
        return ::testing::AssertionSuccess();
      }
      out << ", expected exactly " << e.value << " (within 4 ulps)";
      break;
    }
    case Kind::SameBits:
      if (sameBits(actual, e.value)) return ::testing::AssertionSuccess();
      out << ", expected the bits of " << e.value << (std::signbit(e.value) ? " (negative)" : "");
      break;
    case Kind::Approx: {
      const double tol = halfUnitOfLastDigit(e.value, e.digits);
      if (std::fabs(actual - e.value) <= tol) return ::testing::AssertionSuccess();
      out << ", expected ≈ " << e.value << " (" << e.digits << " digits, +-" << tol << ")";
      break;
    }
    case Kind::NearRel:
      if (std::fabs(actual - e.value) <= e.tolerance * std::fabs(e.value)) {
        return ::testing::AssertionSuccess();
      }
      out << ", expected " << e.value << " within relative " << e.tolerance;
      break;
    case Kind::NaN:
      if (std::isnan(actual)) return ::testing::AssertionSuccess();
      out << ", expected NaN";
      break;
    case Kind::NotFinite:
      if (!std::isfinite(actual)) return ::testing::AssertionSuccess();
      out << ", expected a value that is not finite";
      break;
  }
  return ::testing::AssertionFailure() << out.str();
}

// One expected value per traffic class, checked class by class.
inline void expectClasses(const std::vector<double>& results,
                          const std::vector<Expected>& expected, const std::string& note) {
  ASSERT_EQ(results.size(), expected.size()) << note;
  for (std::size_t j = 0; j < results.size(); ++j) {
    EXPECT_TRUE(check(results[j], expected[j])) << note << ", class " << j;
  }
}

}  // namespace expected_value
