// LossProbabilityQueueing, whole link (probability) and per class (classProbabilities); what
// it shares with the delay model is in class_models_test.cpp.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "queueing/loss_probability_queueing.h"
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
std::unique_ptr<LossProbability> model() { return std::make_unique<LossProbabilityQueueing>(); }

std::vector<double> runClasses(const std::vector<double>& loads, double capacity, std::int32_t k) {
  return kLossClasses.run(loads, capacity, k);
}

TEST(LossProbability, ProbabilityExamples) {
  struct Row {
    double rho;
    std::int32_t k;
    Expected expected;
    std::string note;
  };
  // The exact expectation for rho 0.5 is possible because every step before the final division
  // involves only powers of two and 2047/2048, which a double holds without rounding.
  const std::vector<Row> table = {
      {0.5, 10, exact(1.0 / (2048.0 - 1.0)), "1 / (2^11 - 1)"},
      {0.9, 10, approx(0.051, 2), "≈ 0.051"},
      {0.0, 1, bits(0.0), "rho 0, K 1"},
      {0.0, 10, bits(0.0), "rho 0, K 10"},
      {0.0, 100, bits(0.0), "rho 0, K 100"},
      {0.3, 0, exact(1.0), "K 0 gives 1"},
      {0.7, 0, exact(1.0), "K 0 gives 1"},
      {0.99, 0, exact(1.0), "K 0 gives 1"},
      {1.5, 0, exact(1.0), "K 0 gives 1, rho above 1 too"},
      {1.0, 10, nan(), "rho 1 is 0/0"},
      {1.0, 1, nan(), "rho 1 is 0/0"},
      {1.0, 0, nan(), "rho 1 is 0/0, also for K 0"},
  };
  const auto m = model();
  for (const Row& row : table) {
    EXPECT_TRUE(check(m->probability(row.rho, row.k), row.expected))
        << row.note << " (rho " << row.rho << ", K " << row.k << ")";
  }
}

TEST(LossProbability, ClassProbabilitiesExamples) {
  const auto m = model();
  // Taken from the model itself, so the first row only shows that the two operations agree. The
  // second row ties the same result to the closed form 1/2047.
  const double p05 = m->probability(0.5, 10);
  struct Row {
    std::vector<double> loads;
    double capacity;
    std::int32_t k;
    std::vector<Expected> expected;
    std::string note;
  };
  // Order matters because the first class is charged for its own load only. With 30 first it loses
  // about 1.38e-5 * 0.49976 = 6.9e-6, and the 20 behind it bears nearly all the remaining loss,
  // about 2.42e-4 / 0.2 = 1.2e-3. The tolerance on the one-class rows allows for the per-class
  // form reaching the value as a product of two rounded factors.
  const std::vector<Row> table = {
      {{50.0}, 100, 10, {nearRel(p05, 1e-13)}, "one class equals probability(0.5, 10)"},
      {{50.0}, 100, 10, {nearRel(1.0 / 2047.0, 1e-13)}, "one class, 1 / (2^11 - 1)"},
      {{30.0, 20.0}, 100, 10, {approx(6.9e-6, 2), approx(1.2e-3, 2)}, "loads 30, 20"},
      {{20.0, 30.0}, 100, 10, {approx(2.0e-7, 2), approx(8.1e-4, 2)}, "loads 20, 30"},
      {{30.0, 0.0, 20.0},
       100,
       10,
       {approx(6.9e-6, 2), bits(0.0), approx(1.2e-3, 2)},
       "zero-load class in the middle"},
      {{0.0, 50.0}, 100, 1, {exact(1.0 / 3.0), exact(1.0 / 3.0)}, "loads 0, 50, K 1: 0^0 = 1"},
      {{50.0}, 100, 0, {notFinite()}, "K 0"},
      {{20.0, 30.0}, 100, 0, {notFinite(), notFinite()}, "K 0, two classes"},
  };
  for (const Row& row : table) {
    expected_value::expectClasses(runClasses(row.loads, row.capacity, row.k), row.expected,
                                  row.note);
  }
}

TEST(LossProbability, HeavierFirstClassLosesMore) {
  // The total is 50 in both runs, so only the first class's own load differs: about 6.9e-6 against
  // 2.0e-7.
  EXPECT_GT(runClasses({30.0, 20.0}, 100.0, 10)[0], runClasses({20.0, 30.0}, 100.0, 10)[0]);
}

TEST(LossProbability, ZeroLoadClassesGetZero) {
  // Unlike the delay model's, a class without load gets 0 between and after loaded ones.
  const std::vector<double> two = runClasses({30.0, 20.0}, 100.0, 10);
  const std::vector<double> three = runClasses({30.0, 0.0, 20.0}, 100.0, 10);
  EXPECT_TRUE(expected_value::sameBits(three[1], 0.0));
  const std::vector<double> five = runClasses({30.0, 0.0, 0.0, 20.0, 0.0}, 100.0, 10);
  // Bit equality can be demanded because adding a zero load leaves every running sum unchanged, so
  // the loaded classes go through the same arithmetic.
  EXPECT_TRUE(expected_value::sameBits(five[0], two[0]));
  EXPECT_TRUE(expected_value::sameBits(five[3], two[1]));
  EXPECT_EQ(five[1], 0.0);
  EXPECT_EQ(five[2], 0.0);
  EXPECT_EQ(five[4], 0.0);
}

TEST(LossProbability, UtilisationOneGivesNaN) {
  const auto m = model();
  for (std::int32_t k : {1, 2, 10, 100}) {
    EXPECT_TRUE(std::isnan(m->probability(1.0, k))) << "K " << k;
    // 30 and 70 add up to exactly the capacity. Only a sum above the capacity counts as overload,
    // so this case reaches the formulas with utilisation 1 and their 0/0, instead of returning 1
    // for each class.
    const std::vector<double> r = runClasses({30.0, 0.0, 70.0}, 100.0, k);
    EXPECT_TRUE(std::isnan(r[0])) << "K " << k;
    EXPECT_EQ(r[1], 0.0) << "a zero-load class after the first stays 0";
    EXPECT_TRUE(std::isnan(r[2])) << "K " << k;
  }
}

TEST(LossProbability, BufferZero) {
  const auto m = model();
  // With K 0 the power is 1 and the formula reduces to (1 - rho) / (1 - rho), which also holds for
  // rho 2: -1 / -1.
  for (double rho : {0.0, 0.1, 0.5, 0.9, 2.0}) EXPECT_EQ(m->probability(rho, 0), 1.0) << rho;
  // The per-class form works with K - 1 = -1 and gives values that are not finite.
  for (const std::vector<double>& loads :
       {std::vector<double>{50.0}, {30.0, 20.0}, {10.0, 0.0, 40.0}}) {
    // For load 50 of 100 the power is 0.5^-1 = 2, so the denominator 1 - 2 * 0.5 is 0 and the
    // quotient infinite. It is then multiplied by a factor that is zero because rho^0 - 1 is 0,
    // which gives NaN.
    const std::vector<double> r = runClasses(loads, 100.0, 0);
    for (std::size_t j = 0; j < r.size(); ++j) {
      // The j > 0 condition matters because the first class has no zero-load shortcut.
      if (loads[j] == 0 && j > 0) continue;  // a zero-load class after the first is 0
      EXPECT_FALSE(std::isfinite(r[j])) << "class " << j;
    }
  }
}

}  // namespace
