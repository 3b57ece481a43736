/*
 * Closed-form mean stay in a finite queue, with separate branches for utilisation 0 and about 1,
 * where the general formulas break down.
 */
#include "queueing/finite_queue_time.h"

#include <cmath>

double finiteQueueTime(double utilisation, double places, double serviceRate) {
  const double rho = utilisation;
  const double K = places;
  if (rho == 0) return 1 / serviceRate;
  double inQueue = 0;
  double loss = 0;
  // K = 4 gives 2 in the queue and loss 0.2, so 2.5 service times.
  if (std::fabs(rho - 1) < 1e-9) {  // the limits of both formulas at rho = 1
    inQueue = K / 2;
    loss = 1 / (K + 1);
  } else {
    const double power = std::pow(rho, K + 1);
    inQueue = rho / (1 - rho) - (K + 1) * power / (1 - power);
    loss = (1 - rho) * std::pow(rho, K) / (1 - power);
  }
  return inQueue / (rho * serviceRate * (1 - loss));
}
