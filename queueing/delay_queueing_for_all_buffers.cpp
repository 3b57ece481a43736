/*
 * Evaluates closed-form delays of a finite-buffer queue, for a link as a whole and per traffic
 * class. The per-class form lets settleDegenerateClasses deal with the fixed-value cases first,
 * then walks the classes in index order, each result depending on the cumulative load before and
 * after its class. Powers go through recentPower, so a repeated base and exponent can reuse a kept
 * value.
 */
#include "queueing/delay_queueing_for_all_buffers.h"

#include "queueing/model_limits.h"
#include "queueing/recent_powers.h"

double DelayQueueingForAllBuffers::delay(double utilisation, double load, double packetBits,
                                         std::int32_t bufferSize) const {
  const double rho = utilisation;
  const double K = static_cast<double>(bufferSize);
  const double R = recentPower(rho, K);
  // Over the denominator this is the mean number in an M/M/1/K queue times rho / (load *
  // packetsPerUnit).
  const double numerator =
      (1 - (static_cast<double>(offsetBufferSize(bufferSize, 1)) - K * rho) * R) * (rho * rho);
  const double packetsPerUnit = 1e6 / packetBits;
  // rho^(K+1) is taken as R * rho, not as a second power evaluation.
  const double denominator = (((1 - R * rho) * (1 - rho)) * load) * packetsPerUnit;
  return numerator / denominator;
}

void DelayQueueingForAllBuffers::classDelays(const double* loads, std::uint32_t classCount,
                                             double capacity, std::int32_t bufferSize,
                                             double* results) const {
  double total = 0;
  if (settleDegenerateClasses(loads, classCount, capacity, kUnboundedDelay, results, total)) {
    return;
  }

  const double K = static_cast<double>(bufferSize);
  const double kBelow = static_cast<double>(offsetBufferSize(bufferSize, -1));  // an integer K - 1
  const double rho = total / capacity;
  const double R = recentPower(rho, K);
  const double W = 1 - R * rho;
  // H is the chance that an M/M/1/K queue is empty and L equals 1 - H: rho = 0.5 and K = 1 give H
  // = 2/3 and L = 1/3.
  const double L = ((1 - R) / W) * rho;
  const double H = (1 - rho) / W;

  double sumBefore = 0;
  double u = 0;
  double v = 0;
  // Loads 20 and 30 on capacity 100 give the first class t = 1e-7 and s = 0.2, the second t = 0.2
  // and s = 0.5.
  for (std::uint32_t j = 0; j < classCount; ++j) {
    double t;
    double o;
    double f;
    if (sumBefore == 0) {  // a NaN sum counts as nonzero
      t = kFirstClassLoadSeed;
      o = recentPower(kFirstClassLoadSeed, K - 1.0);
      f = o * kFirstClassLoadSeed;
    } else {
      // The powers of the previous class are carried over, not evaluated again.
      t = sumBefore;
      o = u;
      f = v;
    }
    const double s = sumBefore + loads[j] / capacity;
    u = recentPower(s, K - 1.0);
    v = u * s;
    const double E0 = ((1 / (1 - f)) * L) * ((1 - s) / (1 - v));
    const double D = ((1 - v) / (1 - s) - (f - v) / (t - s)) * E0 + H;
    const double E = E0 / ((D * capacity) * (1 - t));
    const double T1 = (((1 - H / D) * K) * (f + 1)) / (((1 - f) * capacity) * (1 - t));
    const double T2 = ((1 - u) / (1 - s) + ((o - u) * t) / (t - s)) * (K * E);
    // The quotient is the closed form of 1 + 2s + ... + (K - 1)s^(K - 2): K = 3 and s = 0.5 give
    // 2.
    const double T3 = ((1 - (K - (K - 1.0) * s) * u) / ((1 - s) * (1 - s))) * E;
    const double T4 = (((K - kBelow * (s / t)) * (o - u)) / ((1 - s / t) * (1 - s / t))) * E;
    results[j] = ((T1 - T2) + T3) + T4;
    sumBefore = s;
  }
}
