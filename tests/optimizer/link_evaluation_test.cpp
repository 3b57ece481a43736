// Link evaluation in the light-load and the queueing mode, marginal values, the first link
// metrics, and the diagnostics they print.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include "instance/topology.h"
#include "queueing/delay_queueing_for_all_buffers.h"
#include "tests/optimizer/optimizer_fixture.h"

namespace {

// Checks link evaluation, marginal values and first metrics against expected numbers, for every
// type listed in Implementations. The fixture's build() supplies the optimizer and text() the
// diagnostics it printed. The tests choose a mode where they need one, call a kernel with explicit
// load, capacity and buffer, and then check both the outputs and the exact text. Expected delays
// come from the queueing model itself, while losses are closed-form values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rho is passed separately from the load because near saturation the optimizer evaluates the delay
// at a utilisation that is not load / capacity.
double modelDelay(double rho, double load, std::int32_t buffer) {
  return DelayQueueingForAllBuffers().delay(rho, load, 8000.0, buffer);
}

// 1 / (1 + e^4): the metric of a link whose marginal values are negligible.
const double kIdleMetric = 1 / (std::exp(4.0) + 1);

TestInstance oneLink() { return TestInstance(2, {0, 10, 0, 0}, 10, {Goal{0, 1, 0, 1.0}}); }

// The fixture is a base class that depends on the type parameter, so the tests must reach its
// members through this->.
template <typename Optimizer>
using LinkEvaluationTest = OptimizerTest<Optimizer>;
TYPED_TEST_SUITE(LinkEvaluationTest, Implementations, ImplementationName);

TYPED_TEST(LinkEvaluationTest, EvaluatesLinksInBothModes) {
  struct Case {
    const char* name;
    LinkMode mode;
    double load;
    double capacity;
    std::int32_t buffer;
    double loss;
    double delay;
    bool approximate;  // the expected value is rounded; otherwise bit-exact
  };
  // At half load with K = 10 the loss is 0.5 * 0.5^10 / (1 - 0.5^11) = 1 / 2047. At utilisation 1
  // that formula is 0 / 0 and its limit 1 / (K + 1) = 1 / 11 is expected, with the delay taken at
  // 1 - 1e-8. A load of 10.00000005 is only 5e-9 above 1 in utilisation and counts as 1. In light
  // load, 1 / 1.02 is about 0.9804, past the 0.98 limit, so the loss is 1.
  const Case cases[] = {
      {"light load", LinkMode::lightLoad, 1, 10, 10, 1e-33, 1e-32, true},
      {"light load from 0.98 on", LinkMode::lightLoad, 1, 1.02, 10, 1, modelDelay(1 / 1.02, 1, 10),
       false},
      {"light load at utilisation 1", LinkMode::lightLoad, 1, 1, 10, 1, kNaN, false},
      {"light load, no link", LinkMode::lightLoad, 1, 0, 10, 1, 1e20, false},
      {"queueing at half load", LinkMode::queueing, 5, 10, 10, 1 / (std::pow(2.0, 11) - 1),
       modelDelay(0.5, 5, 10), true},
      {"queueing at utilisation 1", LinkMode::queueing, 10, 10, 10, 1.0 / 11,
       modelDelay(1 - 1e-8, 10, 10), false},
      {"queueing just above 1", LinkMode::queueing, 10.00000005, 10, 10, 1.0 / 11,
       modelDelay(1 - 1e-8, 10.00000005, 10), false},
      {"queueing without load", LinkMode::queueing, 0, 10, 10, 0, 0, false},
      {"queueing, no link", LinkMode::queueing, 5, 0, 10, 1, 1e20, false},
  };
  const TestInstance instance = oneLink();
  TypeParam& optimizer = this->build(instance);
  for (const Case& c : cases) {
    optimizer.setMode(c.mode);
    // Reset for every case to a value no case expects, so an output that is not written fails.
    double loss = -7;
    double delay = -7;
    optimizer.evaluateLink(c.load, c.capacity, c.buffer, loss, delay);
    if (c.approximate) {
      EXPECT_DOUBLE_EQ(loss, c.loss) << c.name;
      EXPECT_DOUBLE_EQ(delay, c.delay) << c.name;
    } else {
      EXPECT_EQ(loss, c.loss) << c.name;
      // NaN is unequal even to itself, so EXPECT_EQ could not confirm it.
      if (std::isnan(c.delay)) {
        EXPECT_TRUE(std::isnan(delay)) << c.name;
      } else {
        EXPECT_EQ(delay, c.delay) << c.name;
      }
    }
  }
  EXPECT_EQ(this->text(), "");
}

TYPED_TEST(LinkEvaluationTest, NegativeLoadAndNegativeLossAreReported) {
  const TestInstance instance = oneLink();
  TypeParam& optimizer = this->build(instance);
  optimizer.setMode(LinkMode::queueing);
  double loss = -7;
  double delay = -7;
  optimizer.evaluateLink(-1, 10, 10, loss, delay);
  // E7 comes before the line with load, capacity and buffer; for E4 below the order is reversed.
  EXPECT_EQ(this->text(), "E7\n-1\t10\t10\n");
  EXPECT_EQ(loss, -7);  // untouched
  EXPECT_EQ(delay, -7);

  // A negative capacity gives a negative utilisation and a negative loss, which becomes 0.
  this->clearText();
  // With rho = -0.5 and K = 1 the loss formula gives 1.5 * -0.5 / (1 - 0.25) = -1. Only the loss
  // is replaced by 0; the delay is still computed from the negative rho.
  optimizer.evaluateLink(5, -10, 1, loss, delay);
  EXPECT_EQ(this->text(), "5\t-10\t1\nE4\n");
  EXPECT_EQ(loss, 0);
  EXPECT_EQ(delay, modelDelay(-0.5, 5, 1));
}

TYPED_TEST(LinkEvaluationTest, MarginalValues) {
  const TestInstance instance = oneLink();
  TypeParam& optimizer = this->build(instance);
  optimizer.setMode(LinkMode::queueing);
  double marginalLoss = 0;
  double marginalDelay = 0;

  optimizer.marginalLink(5, 10, 10, marginalLoss, marginalDelay);
  // The marginal loss is the slope of load times loss: about 4.9e-4 for the loss itself plus 5 *
  // 8.8e-4 for its growth, together 4.89e-3.
  EXPECT_NEAR(marginalLoss, 4.9e-3, 0.05e-3);
  EXPECT_NEAR(marginalDelay, 3.1e-4, 0.05e-4);

  // The loss at 30.001 on capacity 10 with one packet of buffer is about 0.75: cut off.
  optimizer.marginalLink(30, 10, 1, marginalLoss, marginalDelay);
  EXPECT_EQ(marginalLoss, 1e20);
  EXPECT_EQ(marginalDelay, 1e20);

  // Without load the search stops at once: the values at load 0.001.
  double lossAtProbe = 0;
  double delayAtProbe = 0;
  optimizer.evaluateLink(0.001, 10, 10, lossAtProbe, delayAtProbe);
  // At load 0 both loss and delay are 0. The step to 0.001 thus gives (0.001 * loss - 0) / 0.001,
  // which is the loss itself, while the delay is not weighted by load and is divided by the step.
  optimizer.marginalLink(0, 10, 10, marginalLoss, marginalDelay);
  EXPECT_EQ(marginalLoss, lossAtProbe);
  EXPECT_EQ(marginalDelay, delayAtProbe / 0.001);
  EXPECT_NEAR(marginalDelay, 8.0e-5, 0.05e-5);

  optimizer.marginalLink(5, 0, 10, marginalLoss, marginalDelay);
  EXPECT_EQ(marginalLoss, 1e20);
  EXPECT_EQ(marginalDelay, 1e20);

  // Checked before the negative load, so that the E7 text below can only come from that last call.
  EXPECT_EQ(this->text(), "");

  // A negative load: the first evaluation reports E7 and writes nothing to work from, so the
  // link is unusable.
  optimizer.marginalLink(-1, 10, 10, marginalLoss, marginalDelay);
  EXPECT_EQ(marginalLoss, 1e20);
  EXPECT_EQ(marginalDelay, 1e20);
  EXPECT_EQ(this->text(), "E7\n-1\t10\t10\n");
}

TYPED_TEST(LinkEvaluationTest, FallingDelayAtSaturationIsReportedAndReturned) {
  const TestInstance instance = oneLink();
  TypeParam& optimizer = this->build(instance);
  optimizer.setMode(LinkMode::queueing);
  double marginalLoss = 0;
  double marginalDelay = 0;
  // At utilisation 1 the delay is taken just below saturation; the trial load above it is
  // evaluated on the far side, where the formula gives less.
  optimizer.marginalLink(10, 10, 1, marginalLoss, marginalDelay);
  ASSERT_LT(marginalDelay, 0);
  // The message is built from the returned value through a stream with default formatting, because
  // the text shows the number rounded to six significant digits.
  std::ostringstream expected;
  expected << "Error time_z: " << marginalDelay << "\n10\t10\t1\n";
  EXPECT_EQ(this->text(), expected.str());
}

TYPED_TEST(LinkEvaluationTest, UtilisationOneInLightLoadGivesNaNMetricSilently) {
  const TestInstance instance = oneLink();
  TypeParam& optimizer = this->build(instance);
  double marginalLoss = 0;
  double marginalDelay = 0;
  // The delay at utilisation 1 is NaN in light load and stays NaN through the subtraction. NaN is
  // not less than 0, so the message for a falling delay does not appear.
  optimizer.marginalLink(1.0, 1.0, 10, marginalLoss, marginalDelay);
  EXPECT_TRUE(std::isnan(marginalDelay));
  EXPECT_EQ(this->text(), "");
}

TYPED_TEST(LinkEvaluationTest, FirstMetricsOnATenToHundredNetwork) {
  // The sequence behind a seed differs between C libraries, so the checks below rely on bounds and
  // not on particular links.
  std::srand(5);
  const std::uint32_t n = 12;
  DoubleMatrix drawn = generateTopology(n, 0.5, 10.0, 100.0);
  std::vector<double> cells;
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j) cells.push_back(drawn[i][j]);
  // Released only after every cell has been copied into the vector the instance is built from.
  releaseMatrix(drawn);
  const TestInstance instance(n, cells, 10, {});
  for (const double delayWeight : {0.0, 0.5, 0.3}) {
    TypeParam& optimizer = this->build(instance, 1e-8, delayWeight);
    optimizer.initMetrics();
    unsigned links = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < n; ++j) {
        const double loss = work(optimizer).lossMatrix[i][j];
        const double metric = work(optimizer).metricMatrix[i][j];
        // Loss 1.0 with metric 1.0 is how the matrices mark a pair without a link.
        if (instance.capacity[i][j] == 0) {  // absent pairs and the diagonal
          EXPECT_EQ(loss, 1.0) << i << "," << j;
          EXPECT_EQ(metric, 1.0) << i << "," << j;
          continue;
        }
        ++links;
        EXPECT_GT(loss, 0.0) << i << "," << j;
        EXPECT_LT(loss, 1e-31) << i << "," << j;
        // The weights 0 and 0.5 are exact in binary, but 0.3 is not, so its weighted sum may
        // differ in the last bits and gets a tolerance of a few units in the last place.
        if (delayWeight == 0.3) {
          EXPECT_DOUBLE_EQ(metric, kIdleMetric) << i << "," << j;
        } else {
          EXPECT_EQ(metric, kIdleMetric) << i << "," << j;
        }
      }
    }
    // Of the 132 ordered pairs more than 20 must be links; otherwise the link checks above could
    // pass with almost nothing tested.
    EXPECT_GT(links, 20u);
  }
  EXPECT_EQ(this->text(), "");
}

}  // namespace
