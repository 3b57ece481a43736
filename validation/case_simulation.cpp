#include "validation/case_simulation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "validation/prediction.h"

std::uint64_t runNumber(std::uint64_t casePosition, std::uint32_t replication) {
  return (casePosition << 20) + replication + 1;
}

double relaxationTime(double arrivalRate, double serviceRate, std::uint32_t bufferSize) {
  const double K = bufferSize;
  const double slowestRate = arrivalRate + serviceRate -
                             2 * std::sqrt(arrivalRate * serviceRate) *
                                 std::cos(std::numbers::pi / (K + 1));
  return 1 / slowestRate;
}

SimulatedCase simulateCase(const SimulationPlan& plan, double packetBits,
                           const std::vector<double>& linkUtilisations,
                           const ReplicationSettings& settings, std::uint64_t casePosition,
                           const ReplicationRunner& runReplication) {
  const std::uint32_t first = std::max<std::uint32_t>(settings.replications, 2);
  SimulationSettings replication;
  replication.packetBits = packetBits;
  replication.packets = std::max<std::uint64_t>(settings.firstPackets / first, 1);
  const std::vector<double> rates = serviceRates(plan, packetBits);
  double slowest = 0;
  for (std::size_t l = 0; l < plan.links.size(); ++l) {
    if (!(linkUtilisations[l] > 0)) continue;
    slowest = std::max(slowest, relaxationTime(linkUtilisations[l] * rates[l], rates[l],
                                               plan.links[l].bufferSize));
  }
  double sourceRate = 0;
  for (const SimulatedGoal& goal : plan.goals) {
    for (const SimulatedWay& way : goal.ways) sourceRate += way.packetRate;
  }
  const double neededWarmup = std::ceil(5 * slowest * sourceRate);
  const std::uint64_t longestWarmup = 10 * replication.packets;
  replication.warmupPackets = replication.packets / 10;
  bool warmedUp = true;
  if (neededWarmup > static_cast<double>(longestWarmup)) {
    replication.warmupPackets = longestWarmup;
    warmedUp = false;
  } else {
    replication.warmupPackets =
        std::max(replication.warmupPackets, static_cast<std::uint64_t>(neededWarmup));
  }
  replication.freshLengths = settings.freshLengths;
  replication.propagationDelay = settings.propagationDelay;
  replication.seed = settings.seed;

  std::vector<ReplicationCounts> counts;
  std::uint32_t roundSize = first;
  while (true) {
    for (std::uint32_t r = 0; r < roundSize; ++r) {
      replication.run = runNumber(casePosition, static_cast<std::uint32_t>(counts.size()));
      counts.push_back(runReplication(plan, replication));
    }
    SimulatedCase result = summarizeReplications(counts, rates);
    result.warmedUp = warmedUp;
    roundSize = static_cast<std::uint32_t>(counts.size());
    const std::uint64_t nextTotal = 2 * result.packets;
    if (result.precise || nextTotal > settings.maxPackets || result.packets == 0) return result;
  }
}
