#pragma once
// A per-class model as the shared tests see it: the loss model's classProbabilities or the
// delay model's classDelays, called through the base class as the system calls them, with the
// value both give a link that cannot carry its load.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "queueing/delay_queueing_for_all_buffers.h"
#include "queueing/loss_probability_queueing.h"
#include "tests/queueing/expected_value.h"

constexpr double kSentinel = -12345.678;

struct ClassModel {
  std::string name;
  double unusable;  // 1 for the loss, 1e40 (unbounded) for the delay
  void (*classValues)(const double* loads, std::uint32_t classCount, double capacity,
                      std::int32_t bufferSize, double* results);

  // One value per class, checking that nothing is written past the last class.
  std::vector<double> run(const std::vector<double>& loads, double capacity, std::int32_t k) const {
    std::vector<double> results(loads.size() + 1, kSentinel);
    classValues(loads.data(), static_cast<std::uint32_t>(loads.size()), capacity, k,
                results.data());
    EXPECT_TRUE(expected_value::sameBits(results.back(), kSentinel)) << "wrote past classCount";
    results.pop_back();
    return results;
  }
};

inline void PrintTo(const ClassModel& model, std::ostream* out) { *out << model.name; }

inline void lossClassValues(const double* loads, std::uint32_t classCount, double capacity,
                            std::int32_t bufferSize, double* results) {
  const std::unique_ptr<LossProbability> model = std::make_unique<LossProbabilityQueueing>();
  model->classProbabilities(loads, classCount, capacity, bufferSize, results);
}

inline void delayClassValues(const double* loads, std::uint32_t classCount, double capacity,
                             std::int32_t bufferSize, double* results) {
  const std::unique_ptr<Delay> model = std::make_unique<DelayQueueingForAllBuffers>();
  model->classDelays(loads, classCount, capacity, bufferSize, results);
}

inline const ClassModel kLossClasses{"LossProbabilityQueueing", 1.0, lossClassValues};
inline const ClassModel kDelayClasses{"DelayQueueingForAllBuffers", 1e40, delayClassValues};
