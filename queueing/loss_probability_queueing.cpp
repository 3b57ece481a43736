#include "queueing/loss_probability_queueing.h"

#include "queueing/model_limits.h"
#include "queueing/recent_powers.h"

namespace {

// (1 - rho) rho^K / (1 - rho^(K+1)) from rho^K, with rho^(K+1) taken as rho^K * rho.
double lossFromPower(double rho, double power) { return ((1 - rho) * power) / (1 - power * rho); }

double loss(double rho, std::int32_t bufferSize) {
  return lossFromPower(rho, recentPower(rho, static_cast<double>(bufferSize)));
}

}  // namespace

double LossProbabilityQueueing::probability(double utilisation, std::int32_t bufferSize) const {
  return loss(utilisation, bufferSize);
}

void LossProbabilityQueueing::classProbabilities(const double* loads, std::uint32_t classCount,
                                                 double capacity, std::int32_t bufferSize,
                                                 double* results) const {
  double total = 0;
  if (settleDegenerateClasses(loads, classCount, capacity, 1, results, total)) return;

  const double K = static_cast<double>(bufferSize);
  const std::int32_t bufferBelow = offsetBufferSize(bufferSize, -1);
  const double rho = total / capacity;
  const double rhoK = recentPower(rho, K);  // one evaluation serves P and G
  const double P = lossFromPower(rho, rhoK);
  const double G = ((rhoK - 1) * rho) / (recentPower(rho, K + 1.0) - 1);
  results[0] = loss(loads[0] / capacity, bufferBelow) * G;

  for (std::uint32_t j = 1; j < classCount; ++j) {
    if (loads[j] == 0) {
      results[j] = 0;
      continue;
    }
    const double x = loads[j] / capacity;
    double A = 0;
    for (std::uint32_t i = 0; i < j; ++i) A += loads[i] / capacity;
    // The seed keeps the division by B below from dividing by zero for the last class.
    double B = kLaterClassesSeed;
    for (std::uint32_t i = j + 1; i < classCount; ++i) B += loads[i] / capacity;
    const double Q = P * rho;
    // Divided and multiplied again on purpose: both roundings are part of the result.
    const double U = ((Q - (loss(A, bufferBelow) * G) * A) / (B + x)) * (B + x);
    const double V = ((Q - (loss(A + x, bufferBelow) * G) * (A + x)) / B) * B;
    const double r = (U - V) / x;
    results[j] = r < 0 ? 0 : r;  // a NaN stays NaN
  }
}
