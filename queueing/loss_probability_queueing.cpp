#include "queueing/loss_probability_queueing.h"

#include <cmath>

#include "queueing/buffer_size.h"

double LossProbabilityQueueing::probability(double utilisation, std::int32_t bufferSize) const {
  const double rho = utilisation;
  const double c = std::pow(rho, static_cast<double>(bufferSize));
  // rho^(K+1) is taken as c * rho, not as a second power evaluation.
  return ((1 - rho) * c) / (1 - c * rho);
}

void LossProbabilityQueueing::classProbabilities(const double* loads, std::uint32_t classCount,
                                                 double capacity, std::int32_t bufferSize,
                                                 double* results) const {
  if (classCount == 0) return;
  bool allZero = true;
  for (std::uint32_t i = 0; i < classCount; ++i) {
    if (!(loads[i] == 0)) allZero = false;  // a NaN load counts as nonzero
  }
  if (allZero) {
    for (std::uint32_t i = 0; i < classCount; ++i) results[i] = 0;
    return;
  }
  if (capacity == 0) {
    for (std::uint32_t i = 0; i < classCount; ++i) results[i] = 1;
    return;
  }
  double total = 0;
  for (std::uint32_t i = 0; i < classCount; ++i) total += loads[i];
  if (total > capacity) {
    for (std::uint32_t i = 0; i < classCount; ++i) results[i] = 1;
    return;
  }

  const double K = static_cast<double>(bufferSize);
  const std::int32_t bufferBelow = offsetBufferSize(bufferSize, -1);
  const double rho = total / capacity;
  const double P = probability(rho, bufferSize);
  const double G = ((std::pow(rho, K) - 1) * rho) / (std::pow(rho, K + 1.0) - 1);
  results[0] = probability(loads[0] / capacity, bufferBelow) * G;

  for (std::uint32_t j = 1; j < classCount; ++j) {
    if (loads[j] == 0) {
      results[j] = 0;
      continue;
    }
    const double x = loads[j] / capacity;
    double A = 0;
    for (std::uint32_t i = 0; i < j; ++i) A += loads[i] / capacity;
    // The seed keeps the division by B below from dividing by zero for the last class.
    double B = 1e-12;
    for (std::uint32_t i = j + 1; i < classCount; ++i) B += loads[i] / capacity;
    const double Q = P * rho;
    // Divided and multiplied again on purpose: both roundings are part of the result.
    const double U = ((Q - (probability(A, bufferBelow) * G) * A) / (B + x)) * (B + x);
    const double V = ((Q - (probability(A + x, bufferBelow) * G) * (A + x)) / B) * B;
    const double r = (U - V) / x;
    results[j] = r < 0 ? 0 : r;  // a NaN stays NaN
  }
}
