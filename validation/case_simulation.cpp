#include "validation/case_simulation.h"

#include <algorithm>
#include <vector>

#include "validation/prediction.h"

std::uint64_t runNumber(std::uint64_t casePosition, std::uint32_t replication) {
  return (casePosition << 20) + replication + 1;
}

SimulatedCase simulateCase(const SimulationPlan& plan, double packetBits,
                           const ReplicationSettings& settings, std::uint64_t casePosition,
                           const ReplicationRunner& runReplication) {
  const std::uint32_t first = std::max<std::uint32_t>(settings.replications, 2);
  SimulationSettings replication;
  replication.packetBits = packetBits;
  replication.packets = std::max<std::uint64_t>(settings.firstPackets / first, 1);
  replication.warmupPackets = replication.packets / 10;
  replication.freshLengths = settings.freshLengths;
  replication.propagationDelay = settings.propagationDelay;
  replication.seed = settings.seed;
  const std::vector<double> rates = serviceRates(plan, packetBits);

  std::vector<ReplicationCounts> counts;
  std::uint32_t roundSize = first;
  while (true) {
    for (std::uint32_t r = 0; r < roundSize; ++r) {
      replication.run = runNumber(casePosition, static_cast<std::uint32_t>(counts.size()));
      counts.push_back(runReplication(plan, replication));
    }
    SimulatedCase result = summarizeReplications(counts, rates);
    roundSize = static_cast<std::uint32_t>(counts.size());
    const std::uint64_t nextTotal = 2 * result.packets;
    if (result.precise || nextTotal > settings.maxPackets || result.packets == 0) return result;
  }
}
