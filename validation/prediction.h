#pragma once
// What the optimizer's model predicts for the packets of an optimized case, and the simulation
// plan that offers the network exactly the traffic of its final loading.
//
// A link of capacity C Mbit/s serves mu = C * 10^6 / b packets per second; offered a load x
// Mbit/s it sees lambda = x * 10^6 / b packets per second at utilisation rho = x / C.
//
// Per way w of the loading, with o_w what its source sends (the load on its first hop) and l the
// model's loss of each of its links:
//   delivered_w = o_w * prod over its links of (1 - l)
//   predicted lost share = 1 - sum delivered_w / sum o_w
//   predicted delay      = sum delivered_w * (sum over its links of the link's delay)
//                          / sum delivered_w
// The model's link delay is the one the optimizer holds; the queue delay is the mean time a packet
// admitted to a finite queue of K places spends in it, waiting and in transmission, by Little's
// law: N / (lambda * (1 - P)) with N the mean number in the queue and P its loss. Both are in
// seconds, and both are added up with the propagation delay of each hop.

#include <cstdint>
#include <vector>

#include "validation/optimized_case.h"
#include "validation/simulation_plan.h"

struct PredictedLink {
  double utilisation = 0;  // offered load over capacity
  double loss = 0;
  double delay = 0;        // the model's, seconds, propagation included
  double queueDelay = 0;   // the finite queue's by Little's law, seconds, propagation included
};

struct PredictedCase {
  double offered = 0;    // Mbit/s sent by the sources
  double delivered = 0;  // Mbit/s the model delivers
  double lostShare = 0;
  double delay = 0;       // the model's, of a delivered packet, seconds
  double queueDelay = 0;  // by Little's law, seconds
  std::vector<PredictedLink> links;  // per link of the case
};

PredictedCase predictCase(const OptimizedCase& optimized, double propagationDelay);

// Every link of the case, and per goal the ways with the packet rate of their first hop. Goals
// without a way over a link, or whose ways all carry nothing, are left out.
SimulationPlan planSimulation(const OptimizedCase& optimized);

// Packets per second that the links of the plan serve.
std::vector<double> serviceRates(const SimulationPlan& plan, double packetBits);
