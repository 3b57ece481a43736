/*
 * Turns an optimized case into the model's forecast of loss and delay and into the traffic plan
 * for the simulator. Both take a way's traffic from the load on its first hop, so forecast and
 * simulation start from the same offered rates. Links keep their order and index throughout, which
 * is how the ways refer to them.
 */
#include "validation/prediction.h"

#include <cmath>
#include <cstddef>

#include "queueing/finite_queue_time.h"

PredictedCase predictCase(const OptimizedCase& optimized, double propagationDelay) {
  PredictedCase result;
  const double packetsPerUnit = 1e6 / optimized.packetBits;
  result.links.reserve(optimized.links.size());
  for (const OptimizedLink& link : optimized.links) {
    PredictedLink predicted;
    predicted.utilisation = link.load / link.capacity;
    predicted.loss = link.loss;
    predicted.delay = link.delay + propagationDelay;
    predicted.queueDelay = finiteQueueTime(predicted.utilisation, link.bufferSize,
                                            link.capacity * packetsPerUnit) +
                           propagationDelay;
    result.links.push_back(predicted);
  }
  double delaySum = 0;
  double queueDelaySum = 0;
  for (const OptimizedGoal& goal : optimized.goals) {
    for (const OptimizedWay& way : goal.ways) {
      double surviving = 1;
      double delay = 0;
      double queueDelay = 0;
      for (std::uint32_t l : way.links) {
        // Link losses are taken as independent, so survival multiplies: two links losing 0.1 each
        // leave 0.81.
        surviving *= 1 - result.links[l].loss;
        delay += result.links[l].delay;
        queueDelay += result.links[l].queueDelay;
      }
      const double offered = way.hopLoads.front();
      const double delivered = offered * surviving;
      result.offered += offered;
      result.delivered += delivered;
      // Weighted by what arrives, since a lost packet has no end-to-end delay to count.
      delaySum += delivered * delay;
      queueDelaySum += delivered * queueDelay;
    }
  }
  // A case that offers nothing counts as losing nothing instead of dividing 0 by 0.
  result.lostShare = result.offered > 0 ? 1 - result.delivered / result.offered : 0;
  result.delay = delaySum / result.delivered;
  result.queueDelay = queueDelaySum / result.delivered;
  return result;
}

SimulationPlan planSimulation(const OptimizedCase& optimized) {
  SimulationPlan plan;
  plan.nodeCount = optimized.nodeCount;
  for (const OptimizedLink& link : optimized.links) {
    // Idle links stay in the plan too, because the ways name links by index.
    plan.links.push_back({link.from, link.to, link.capacity, link.bufferSize});
  }
  const double packetsPerUnit = 1e6 / optimized.packetBits;
  for (const OptimizedGoal& goal : optimized.goals) {
    SimulatedGoal simulated;
    simulated.source = goal.source;
    for (const OptimizedWay& way : goal.ways) {
      simulated.ways.push_back({way.links, way.hopLoads.front() * packetsPerUnit});
    }
    double rate = 0;
    for (const SimulatedWay& way : simulated.ways) rate += way.packetRate;
    // A goal left out here moves the later ones up, so goal indices of plan and case can differ.
    if (rate > 0) plan.goals.push_back(std::move(simulated));
  }
  return plan;
}

std::vector<double> serviceRates(const SimulationPlan& plan, double packetBits) {
  std::vector<double> rates;
  rates.reserve(plan.links.size());
  for (const SimulatedLink& link : plan.links) rates.push_back(link.capacity * 1e6 / packetBits);
  return rates;
}
