// DelayQueueingForAllBuffers, whole link (delay) and per class (classDelays); what it shares
// with the loss model is in class_models_test.cpp.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "queueing/delay_queueing_for_all_buffers.h"
#include "tests/queueing/class_model.h"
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

// The system uses the model through the base class only.
std::unique_ptr<Delay> model() { return std::make_unique<DelayQueueingForAllBuffers>(); }

std::vector<double> runClasses(const std::vector<double>& loads, double capacity, std::int32_t k) {
  return kDelayClasses.run(loads, capacity, k);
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
  struct Row {
    std::vector<double> loads;
    double capacity;
    std::int32_t k;
    std::vector<Expected> expected;
    std::string note;
  };
  const std::vector<Row> table = {
      {{50.0}, 100, 10, {approx(9.90e-3, 3)}, "one class, K 10"},
      {{50.0}, 100, 100, {approx(1.00e-2, 3)}, "one class, K 100"},
      {{50.0},
       100,
       100,
       {nearRel(0.5 / ((1 - 0.5) * 100), 1e-6)},
       "one class, K 100: approaches rho / ((1 - rho) C) (t = 1e-7 shifts it by ~1e-7)"},
      {{30.0, 20.0}, 100, 10, {approx(7.14e-3, 3), approx(1.40e-2, 3)}, "loads 30, 20"},
      {{20.0, 30.0}, 100, 10, {approx(6.25e-3, 3), approx(1.23e-2, 3)}, "loads 20, 30"},
      {{0.0, 50.0}, 100, 10, {approx(5.00e-3, 3), approx(9.90e-3, 3)}, "loads 0, 50"},
      {{1e-7}, 1, 10, {nan()}, "first class's normalised load exactly 1e-7: s = t"},
  };
  for (const Row& row : table) {
    expected_value::expectClasses(runClasses(row.loads, row.capacity, row.k), row.expected,
                                  row.note);
  }
}

TEST(Delay, ZeroLoadFirstClassRestartsTheNextClassFromTenToTheMinusSeven) {
  // Class 1 starts again from t = 1e-7 and gets the value of a single class of load 50.
  const std::vector<double> single = runClasses({50.0}, 100.0, 10);
  const std::vector<double> pair = runClasses({0.0, 50.0}, 100.0, 10);
  EXPECT_TRUE(expected_value::sameBits(pair[1], single[0])) << pair[1] << " vs " << single[0];
}

TEST(Delay, UtilisationOneGivesNaN) {
  const auto m = model();
  for (std::int32_t k : {1, 2, 10, 100}) {
    EXPECT_TRUE(std::isnan(m->delay(1.0, 100.0, 8000.0, k))) << "K " << k;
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
  for (double r : runClasses({50.0}, 100.0, 0)) EXPECT_FALSE(std::isfinite(r));
}

}  // namespace
