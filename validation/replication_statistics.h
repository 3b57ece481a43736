#pragma once
// Estimates over independent replications: the mean of the replications' values and the half
// width of its 95 % confidence interval by Student's t, and the rule that says when there are
// enough packets.

#include <cstdint>
#include <vector>

#include "validation/simulation_plan.h"

struct Estimate {
  double mean = 0;
  double halfWidth = 0;  // of the 95 % interval; +inf with fewer than two values
  std::uint32_t replications = 0;
};

// The 0.975 quantile of Student's t with `degreesOfFreedom` (at least 1).
double studentQuantile975(std::uint32_t degreesOfFreedom);

Estimate estimate(const std::vector<double>& values);

// The lost share is known well enough once its interval lies within 10 % of its value, or within
// 1e-4 absolute for losses too rare to pin down relatively.
bool lossPrecise(const Estimate& lostShare);

// What a case's replications measured, each value estimated over the replications.
struct SimulatedLinkValues {
  Estimate utilisation;  // offered packets per second over the service rate
  Estimate loss;         // refused share of the offered packets
  Estimate delay;        // seconds from arrival to reception at the far end
};

struct SimulatedCase {
  Estimate lostShare;   // refused share of the generated packets
  Estimate delay;       // seconds from generation to reception, delivered packets
  std::uint64_t packets = 0;  // counted packets of all replications
  bool precise = false;       // lossPrecise held when the replications stopped
  bool warmedUp = true;       // the warm-up was as long as the slowest link needs
  std::vector<SimulatedLinkValues> links;      // per link of the plan
  std::vector<std::vector<Estimate>> wayShares;  // per goal, per way: share of its packets
};

// Estimates from the replications' counts. A lost share that no replication observed gets the
// interval 3 / (counted packets), the 95 % bound of a share never seen (the rule of three), instead
// of claiming an exact 0. `linkServiceRates` are the plan's links' service
// rates in packets per second. A replication in which a link (way, goal) saw no packet leaves that
// link's (goal's) loss and delay out of their estimates.
SimulatedCase summarizeReplications(const std::vector<ReplicationCounts>& replications,
                                    const std::vector<double>& linkServiceRates);

// The estimates as a flat list of numbers and back, to hand them from one process to another.
std::vector<double> flattenSimulatedCase(const SimulatedCase& simulated);
// Throws std::runtime_error for a list that no SimulatedCase gives.
SimulatedCase unflattenSimulatedCase(const std::vector<double>& values);
