#include "queueing/loss_probability_queueing.h"

#include <cmath>

namespace {

double standardPower(double base, double exponent) { return std::pow(base, exponent); }

}  // namespace

double LossProbabilityQueueing::probability(double utilisation, std::int32_t bufferSize) const {
  return queueingLoss(utilisation, bufferSize, standardPower);
}

void LossProbabilityQueueing::classProbabilities(const double* loads, std::uint32_t classCount,
                                                 double capacity, std::int32_t bufferSize,
                                                 double* results) const {
  queueingClassLosses(loads, classCount, capacity, bufferSize, results, standardPower);
}
