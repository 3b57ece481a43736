#pragma once
// The finite-buffer queue loss model: (1 - rho) rho^K / (1 - rho^(K+1)).
//
// SUBTLE: at utilisation exactly 1 the formula is 0/0 and returns NaN; its limit 1/(K+1) is
// substituted by the link evaluation, not here. K = 0 gives 1 for every other utilisation, and
// the per-class form then works with K - 1 = -1 and returns non-finite values.

#include <cstdint>

#include "queueing/buffer_size.h"
#include "queueing/class_loads.h"
#include "queueing/loss_probability.h"

class LossProbabilityQueueing final : public LossProbability {
 public:
  double probability(double utilisation, std::int32_t bufferSize) const override;

  // classCount 0 writes nothing; all loads 0 give 0 (any capacity); capacity 0 or a total above
  // the capacity give 1. A NaN load counts as nonzero and a NaN total goes on to the formula.
  void classProbabilities(const double* loads, std::uint32_t classCount, double capacity,
                          std::int32_t bufferSize, double* results) const override;
};

// The model's formulas with the power evaluation handed in: `power(base, exponent)` must return
// std::pow(base, exponent). The optimizer's loading asks this model, the delay model and its own
// link evaluation for the same powers of one utilisation and computes each of them once; every
// other operation is the model's own, in its order.
template <typename Power>
double queueingLoss(double utilisation, std::int32_t bufferSize, Power&& power) {
  const double rho = utilisation;
  const double c = power(rho, static_cast<double>(bufferSize));
  // rho^(K+1) is taken as c * rho, not as a second power evaluation.
  return ((1 - rho) * c) / (1 - c * rho);
}

template <typename Power>
void queueingClassLosses(const double* loads, std::uint32_t classCount, double capacity,
                         std::int32_t bufferSize, double* results, Power&& power) {
  double total = 0;
  if (settleDegenerateClasses(loads, classCount, capacity, 1, results, total)) return;

  const double K = static_cast<double>(bufferSize);
  const std::int32_t bufferBelow = offsetBufferSize(bufferSize, -1);
  const double rho = total / capacity;
  const double P = queueingLoss(rho, bufferSize, power);
  const double G = ((power(rho, K) - 1) * rho) / (power(rho, K + 1.0) - 1);
  results[0] = queueingLoss(loads[0] / capacity, bufferBelow, power) * G;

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
    const double U = ((Q - (queueingLoss(A, bufferBelow, power) * G) * A) / (B + x)) * (B + x);
    const double V =
        ((Q - (queueingLoss(A + x, bufferBelow, power) * G) * (A + x)) / B) * B;
    const double r = (U - V) / x;
    results[j] = r < 0 ? 0 : r;  // a NaN stays NaN
  }
}
