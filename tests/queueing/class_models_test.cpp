// What the per-class loss and delay models share: the cases both settle before their formulas
// (no classes, an idle link, no link, a total above the capacity) and the cases where both
// formulas give NaN, run over both models from one table.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/queueing/class_model.h"
#include "tests/queueing/expected_value.h"

namespace {

// Feeds the loss and the delay model the same loads, capacities and buffer sizes through
// ClassModel, and checks the properties they have in common. A table covers inputs whose result is
// one fixed outcome for every class; separate tests cover an empty class list, the effect of class
// order and a class without load. Where the models differ, in the value for an unusable link, the
// expectation comes from the parameter.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class ClassModelTest : public ::testing::TestWithParam<ClassModel> {};

// What every class gets.
enum class Outcome { zero, unusable, notANumber };

TEST_P(ClassModelTest, SettledAndNaNCases) {
  const ClassModel& model = GetParam();
  struct Row {
    std::vector<double> loads;
    double capacity;
    std::vector<std::int32_t> buffers;
    Outcome outcome;
    std::string note;
  };
  // The row order reflects which check wins. Zero loads on capacity 0 give 0, not the unusable
  // value, so idleness is settled before the missing link. A NaN load is not equal to 0, so
  // capacity 0 makes it unusable, while on capacity 100 the comparison NaN > 100 is false and the
  // formula passes the NaN on.
  const std::vector<Row> table = {
      {{0.0}, 100, {10}, Outcome::zero, "all loads 0"},
      {{0.0, 0.0, -0.0}, 100, {10}, Outcome::zero, "all loads 0, three classes"},
      {{0.0, -0.0, 0.0}, 100, {10}, Outcome::zero, "all loads 0, three classes, -0 between"},
      {{0.0, 0.0}, 0, {10}, Outcome::zero, "all loads 0 on capacity 0"},
      {{0.0}, 0, {0}, Outcome::zero, "all loads 0 on capacity 0, K 0"},
      {{5.0}, 0, {10}, Outcome::unusable, "capacity 0, nonzero load"},
      {{0.0, 7.0}, 0, {10}, Outcome::unusable, "capacity 0, one nonzero load"},
      {{1.0}, 0, {0, 1, 10, -3}, Outcome::unusable, "capacity 0"},
      {{0.0, 3.0}, 0, {0, 1, 10, -3}, Outcome::unusable, "capacity 0, one nonzero load"},
      {{-2.0, 0.0}, 0, {0, 1, 10, -3}, Outcome::unusable, "capacity 0, a negative load"},
      {{kNaN}, 0, {0, 1, 10, -3}, Outcome::unusable, "capacity 0, a NaN load is nonzero"},
      {{1e300, 1e300, 5.0}, 0, {0, 1, 10, -3}, Outcome::unusable, "capacity 0, huge loads"},
      {{60.0, 50.0}, 100, {0, 1, 10, 100}, Outcome::unusable, "total above capacity"},
      {{100.5}, 100, {0, 1, 10, 100}, Outcome::unusable, "one class above capacity"},
      {{10.0, 0.0, 5.0}, 14, {0, 1, 10, 100}, Outcome::unusable, "total above, zero between"},
      {{50.0, 50.0}, 100, {10}, Outcome::notANumber, "total equal to capacity: rho 1"},
      {{30.0, 70.0}, 100, {1, 2, 10, 100}, Outcome::notANumber, "rho 1 in two classes"},
      {{100.0}, 100, {1, 2, 10, 100}, Outcome::notANumber, "one class at rho 1"},
      {{kNaN}, 100, {10}, Outcome::notANumber, "a NaN total goes on to the formula"},
  };
  for (const Row& row : table) {
    for (const std::int32_t k : row.buffers) {
      const std::vector<double> results = model.run(row.loads, row.capacity, k);
      // The outcome holds for every class, including one with load 0: loads 10, 0, 5 total 15 on
      // capacity 14, and the middle class is unusable too.
      for (std::size_t j = 0; j < results.size(); ++j) {
        const std::string where =
            row.note + ", K " + std::to_string(k) + ", class " + std::to_string(j);
        switch (row.outcome) {
          case Outcome::zero:
            // Comparing bits rejects -0.0, which an ordinary comparison would accept, so loads of
            // -0.0 must also give +0.0.
            EXPECT_TRUE(expected_value::sameBits(results[j], 0.0)) << where << ": " << results[j];
            break;
          case Outcome::unusable:
            EXPECT_EQ(results[j], model.unusable) << where;
            break;
          case Outcome::notANumber:
            EXPECT_TRUE(std::isnan(results[j])) << where << ": " << results[j];
            break;
        }
      }
    }
  }
}

TEST_P(ClassModelTest, ClassCountZeroWritesNothing) {
  const double loads[1] = {50.0};
  double results[2] = {kSentinel, kSentinel};
  // The capacities 100, 0 and 10 would lead a load of 50 to the formula, the missing link and the
  // overload in turn; with a count of 0 none of them may touch the results.
  for (const double capacity : {100.0, 0.0, 10.0}) {
    GetParam().classValues(loads, 0, capacity, 10, results);
  }
  EXPECT_EQ(results[0], kSentinel);
  EXPECT_EQ(results[1], kSentinel);
}

TEST_P(ClassModelTest, OrderOfClassesChangesTheResults) {
  const std::vector<double> forward = GetParam().run({30.0, 20.0}, 100.0, 10);
  const std::vector<double> backward = GetParam().run({20.0, 30.0}, 100.0, 10);
  // The comparison is crosswise, so it follows one load through both positions. For the delay,
  // load 30 gets about 7.14e-3 when first and 1.23e-2 when second.
  EXPECT_NE(forward[0], backward[1]) << "load 30 first or second";
  EXPECT_NE(forward[1], backward[0]) << "load 20 second or first";
}

TEST_P(ClassModelTest, ZeroLoadClassInTheMiddleChangesNothingForTheOthers) {
  const std::vector<double> two = GetParam().run({30.0, 20.0}, 100.0, 10);
  const std::vector<double> three = GetParam().run({30.0, 0.0, 20.0}, 100.0, 10);
  // Bits are compared because a load of 0 must not even change the rounding. The later class moves
  // from index 1 to index 2.
  EXPECT_TRUE(expected_value::sameBits(three[0], two[0])) << three[0] << " vs " << two[0];
  EXPECT_TRUE(expected_value::sameBits(three[2], two[1])) << three[2] << " vs " << two[1];
}

INSTANTIATE_TEST_SUITE_P(Models, ClassModelTest, ::testing::Values(kLossClasses, kDelayClasses),
                         [](const ::testing::TestParamInfo<ClassModel>& info) {
                           // The name becomes part of the test name, so it must be unique and use
                           // characters GoogleTest accepts there.
                           return info.param.name;
                         });

}  // namespace
