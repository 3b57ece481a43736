// DelayQueueingForAllBuffers, whole link (delay) and per class (classDelays).

#include "queueing/delay_queueing_for_all_buffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/queueing/expected_value.h"

namespace {

using expected_value::approx;
using expected_value::bits;
using expected_value::check;
using expected_value::exact;
using expected_value::Expected;
using expected_value::nan;
using expected_value::nearRel;
using expected_value::notFinite;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSentinel = -12345.678;
constexpr double kUnbounded = 1e40;

// The system uses the model through the base class only.
std::unique_ptr<Delay> model() { return std::make_unique<DelayQueueingForAllBuffers>(); }

std::vector<double> runClasses(const Delay& m, const std::vector<double>& loads, double capacity,
                               std::int32_t k) {
  std::vector<double> results(loads.size() + 1, kSentinel);  // one more to see overruns
  m.classDelays(loads.data(), static_cast<std::uint32_t>(loads.size()), capacity, k,
                results.data());
  EXPECT_TRUE(expected_value::sameBits(results.back(), kSentinel)) << "wrote past classCount";
  results.pop_back();
  return results;
}

TEST(Delay, DelayExamples) {
  struct Row {
    double rho;
    double load;
    double packetBits;
    std::int32_t k;
    Expected expected;
    std::string note;
  };
  // The large-buffer value rho^2 / ((1 - rho) * load * 10^6 / b) for rho 0.5, load 50, b 8000.
  const double bigBuffer = (0.5 * 0.5) / ((1 - 0.5) * 50 * (1e6 / 8000));
  const std::vector<Row> table = {
      {0.5, 50, 8000, 10, approx(7.96e-5, 3), "≈ 7.96e-5"},
      {0.5, 50, 8000, 100, approx(8.0e-5, 2), "K 100: ≈ 8.0e-5"},
      {0.5, 50, 8000, 100, nearRel(bigBuffer, 1e-12), "K 100: the large-buffer value"},
      {0.99, 99, 8000, 10, approx(3.92e-4, 3), "≈ 3.92e-4"},
      {1.0, 50, 8000, 10, nan(), "rho 1 is 0/0"},
      {1.0, 100, 8000, 1, nan(), "rho 1 is 0/0, K 1"},
      {0.0, 0.0, 8000, 10, nan(), "load 0 (rho 0) is 0/0"},
  };
  const auto m = model();
  for (const Row& row : table) {
    EXPECT_TRUE(check(m->delay(row.rho, row.load, row.packetBits, row.k), row.expected))
        << row.note << " (rho " << row.rho << ", load " << row.load << ", b " << row.packetBits
        << ", K " << row.k << ")";
  }
}

TEST(Delay, ClassDelaysExamples) {
  const auto m = model();
  struct Row {
    std::vector<double> loads;
    double capacity;
    std::int32_t k;
    std::vector<Expected> expected;
    std::string note;
  };
  const std::vector<Row> table = {
      {{0.0}, 100, 10, {bits(0.0)}, "all loads 0"},
      {{0.0, -0.0, 0.0}, 100, 10, {bits(0.0), bits(0.0), bits(0.0)}, "all loads 0, three classes"},
      {{0.0, 0.0}, 0, 10, {bits(0.0), bits(0.0)}, "all loads 0 on capacity 0"},
      {{5.0}, 0, 10, {exact(kUnbounded)}, "capacity 0, nonzero load"},
      {{0.0, 7.0}, 0, 10, {exact(kUnbounded), exact(kUnbounded)}, "capacity 0, one nonzero load"},
      {{60.0, 50.0}, 100, 10, {exact(kUnbounded), exact(kUnbounded)}, "total above capacity"},
      {{50.0}, 100, 10, {approx(9.90e-3, 3)}, "one class, K 10"},
      {{50.0}, 100, 100, {approx(1.00e-2, 3)}, "one class, K 100"},
      {{50.0}, 100, 100, {nearRel(0.5 / ((1 - 0.5) * 100), 1e-6)},
       "one class, K 100: approaches rho / ((1 - rho) C) (t = 1e-7 shifts it by ~1e-7)"},
      {{30.0, 20.0}, 100, 10, {approx(7.14e-3, 3), approx(1.40e-2, 3)}, "loads 30, 20"},
      {{20.0, 30.0}, 100, 10, {approx(6.25e-3, 3), approx(1.23e-2, 3)}, "loads 20, 30"},
      {{0.0, 50.0}, 100, 10, {approx(5.00e-3, 3), approx(9.90e-3, 3)}, "loads 0, 50"},
      {{50.0, 50.0}, 100, 10, {nan(), nan()}, "total equal to capacity: rho 1"},
      {{100.0}, 100, 10, {nan()}, "one class at rho 1"},
      {{1e-7}, 1, 10, {nan()}, "first class's normalised load exactly 1e-7: s = t"},
      {{kNaN}, 100, 10, {nan()}, "a NaN load is nonzero and a NaN total goes on to the formula"},
  };
  for (const Row& row : table) {
    expected_value::expectClasses(runClasses(*m, row.loads, row.capacity, row.k), row.expected,
                                  row.note);
  }
}

TEST(Delay, ClassCountZeroWritesNothing) {
  const auto m = model();
  const double loads[1] = {50.0};
  double results[2] = {kSentinel, kSentinel};
  m->classDelays(loads, 0, 100.0, 10, results);
  m->classDelays(loads, 0, 0.0, 10, results);
  m->classDelays(loads, 0, 10.0, 10, results);
  EXPECT_EQ(results[0], kSentinel);
  EXPECT_EQ(results[1], kSentinel);
}

TEST(Delay, ZeroLoadFirstClassRestartsTheNextClassFromTenToTheMinusSeven) {
  // Class 1 starts again from t = 1e-7 and gets the value of a single class of load 50.
  const auto m = model();
  const std::vector<double> single = runClasses(*m, {50.0}, 100.0, 10);
  const std::vector<double> pair = runClasses(*m, {0.0, 50.0}, 100.0, 10);
  EXPECT_TRUE(expected_value::sameBits(pair[1], single[0])) << pair[1] << " vs " << single[0];
}

TEST(Delay, OrderOfClassesChangesTheResults) {
  const auto m = model();
  const std::vector<double> forward = runClasses(*m, {30.0, 20.0}, 100.0, 10);
  const std::vector<double> backward = runClasses(*m, {20.0, 30.0}, 100.0, 10);
  EXPECT_NE(forward[0], backward[1]) << "load 30 first or second";
  EXPECT_NE(forward[1], backward[0]) << "load 20 second or first";
}

TEST(Delay, ZeroLoadClassInTheMiddleChangesNothingForTheOthers) {
  // The middle class's own value (s = t, 0/0) has no defined value and is not checked.
  const auto m = model();
  const std::vector<double> two = runClasses(*m, {30.0, 20.0}, 100.0, 10);
  const std::vector<double> three = runClasses(*m, {30.0, 0.0, 20.0}, 100.0, 10);
  EXPECT_TRUE(expected_value::sameBits(three[0], two[0])) << three[0] << " vs " << two[0];
  EXPECT_TRUE(expected_value::sameBits(three[2], two[1])) << three[2] << " vs " << two[1];
}

TEST(Delay, CapacityZeroGivesUnboundedForAnyNonzeroLoad) {
  const auto m = model();
  for (const std::vector<double>& loads :
       {std::vector<double>{1.0}, {0.0, 3.0}, {-2.0, 0.0}, {kNaN}, {1e300, 1e300, 5.0}}) {
    for (std::int32_t k : {0, 1, 10, -3}) {
      for (double r : runClasses(*m, loads, 0.0, k)) EXPECT_EQ(r, kUnbounded) << "K " << k;
    }
  }
}

TEST(Delay, TotalAboveCapacityGivesUnbounded) {
  const auto m = model();
  for (std::int32_t k : {0, 1, 10, 100}) {
    for (double r : runClasses(*m, {60.0, 50.0}, 100.0, k)) EXPECT_EQ(r, kUnbounded);
    for (double r : runClasses(*m, {100.5}, 100.0, k)) EXPECT_EQ(r, kUnbounded);
    for (double r : runClasses(*m, {10.0, 0.0, 5.0}, 14.0, k)) EXPECT_EQ(r, kUnbounded);
  }
}

TEST(Delay, UtilisationOneGivesNaN) {
  const auto m = model();
  for (std::int32_t k : {1, 2, 10, 100}) {
    EXPECT_TRUE(std::isnan(m->delay(1.0, 100.0, 8000.0, k))) << "K " << k;
    for (double r : runClasses(*m, {30.0, 70.0}, 100.0, k)) EXPECT_TRUE(std::isnan(r)) << "K " << k;
    for (double r : runClasses(*m, {100.0}, 100.0, k)) EXPECT_TRUE(std::isnan(r)) << "K " << k;
  }
}

TEST(Delay, BufferZero) {
  // Follows from the formula: R = rho^0 = 1, so the numerator is
  // (1 - (1 - 0 * rho) * 1) * rho^2 = 0, and the denominator is nonzero for 0 < rho < 1.
  const auto m = model();
  for (double rho : {0.1, 0.5, 0.9}) {
    EXPECT_TRUE(expected_value::sameBits(m->delay(rho, rho * 100, 8000.0, 0), 0.0)) << rho;
  }
  // The per-class form: f = (1e-7)^-1 * 1e-7 rounds to exactly 1, so 1 / (1 - f) is not finite.
  for (double r : runClasses(*m, {50.0}, 100.0, 0)) EXPECT_FALSE(std::isfinite(r));
}

}  // namespace
