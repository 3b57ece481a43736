#include "queueing/delay_queueing_for_all_buffers.h"

#include <cmath>

namespace {

double standardPower(double base, double exponent) { return std::pow(base, exponent); }

}  // namespace

double DelayQueueingForAllBuffers::delay(double utilisation, double load, double packetBits,
                                         std::int32_t bufferSize) const {
  return queueingDelay(utilisation, load, packetBits, bufferSize, standardPower);
}

void DelayQueueingForAllBuffers::classDelays(const double* loads, std::uint32_t classCount,
                                             double capacity, std::int32_t bufferSize,
                                             double* results) const {
  queueingClassDelays(loads, classCount, capacity, bufferSize, results, standardPower);
}
