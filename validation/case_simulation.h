#pragma once
// The replications of one case: rounds of equally long independent replications until the lost
// share is known precisely enough (lossPrecise) or the packet budget is spent.
//
// Every replication has the same length, a warm-up of a tenth of it first; the first round has
// `replications` of them, each further round as many as all before, so that the packets double.
// Replication r (from 0) of the case at sweep position p runs as run p * 2^20 + r + 1 of `seed`:
// a case's draws do not depend on which other cases are validated, nor in which process.

#include <cstdint>
#include <functional>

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

SimulatedCase simulateCase(const SimulationPlan& plan, double packetBits,
                           const ReplicationSettings& settings, std::uint64_t casePosition,
                           const ReplicationRunner& runReplication);
