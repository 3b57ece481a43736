#pragma once
// The replications of one case: rounds of equally long independent replications until the lost
// share is known precisely enough (lossPrecise) or the packet budget is spent.
//
// Every replication has the same length and starts from empty queues, so it begins with a
// warm-up: at least a tenth of its counted packets, and long enough for the slowest loaded link to
// forget its start, five of its relaxation times (see relaxationTime), but at most ten times the
// counted packets; a case whose warm-up is cut there is marked as not warmed up. The first round
// has `replications` of them, each further round as many as all before, so that the packets
// double.
// Replication r (from 0) of the case at sweep position p runs as run p * 2^20 + r + 1 of `seed`:
// a case's draws do not depend on which other cases are validated, nor in which process.

#include <cstdint>
#include <functional>
#include <vector>

#include "validation/replication_statistics.h"
#include "validation/simulation_plan.h"

struct ReplicationSettings {
  std::uint64_t firstPackets = 100000;  // counted packets of the first round
  std::uint64_t maxPackets = 3200000;   // no round starts that would go beyond
  std::uint32_t replications = 10;      // of the first round, at least 2
  std::uint32_t seed = 1;
  bool freshLengths = false;
  double propagationDelay = 0;
};

using ReplicationRunner =
    std::function<ReplicationCounts(const SimulationPlan&, const SimulationSettings&)>;

std::uint64_t runNumber(std::uint64_t casePosition, std::uint32_t replication);

// The relaxation time of a finite queue of `bufferSize` places offered `arrivalRate` and serving
// `serviceRate` packets per second: the inverse of the smallest nonzero rate of its birth-death
// chain, lambda + mu - 2 sqrt(lambda mu) cos(pi / (K + 1)). Near utilisation 1 it grows like
// K^2 / (pi^2 mu).
double relaxationTime(double arrivalRate, double serviceRate, std::uint32_t bufferSize);

// `linkUtilisations`: the predicted offered utilisation of each link of the plan, which sizes
// the warm-up.
SimulatedCase simulateCase(const SimulationPlan& plan, double packetBits,
                           const std::vector<double>& linkUtilisations,
                           const ReplicationSettings& settings, std::uint64_t casePosition,
                           const ReplicationRunner& runReplication);
