#pragma once
// The replications of one case: a pilot that only sizes the run, then fresh replications of that
// size from which every estimate comes.
//
// Stopping where the estimate happens to look precise favours the runs that saw few drops, and
// the estimate comes out low. Here the pilot's rounds (the first one `replications` replications
// sharing `firstPackets` counted packets, each further round as many as all before, so that the
// packets double) go on until they saw pilotDropEvents independent drop events, within half the
// budget. Their spread tells how many packets the asked precision of the loss and of the delay
// takes; `replications` fresh replications of that many packets in all, within the rest of the
// budget but no fewer than the pilot's first round, give the estimates. A pilot that saw no drop
// ends where its loss could not show trustworthyDropEvents drop events in the rest of the budget
// even at its upper bound: the loss is not observed, and bounded; the pilot is the result where
// it knows the delay as precisely as asked, fresh replications sized for the delay otherwise.
//
// Every replication starts from empty queues, so it begins with a warm-up: at least a tenth of
// its counted packets, and long enough for every loaded link to forget its start, five of its
// relaxation times (see relaxationTime), but at most ten times the counted packets; a link whose
// warm-up is cut there is marked as not warmed up, and so is its case.
// Replication r (from 0, the pilot's first) of the case at sweep position p runs as run
// p * 2^24 + r + 1 of `seed` (p below 2^39, r below 2^24): a case's draws do not depend on which other cases are validated,
// nor in which process, and no two replications of a validation share a run.

#include <cstdint>
#include <functional>
#include <vector>

#include "sweep/checked.h"
#include "validation/replication_statistics.h"
#include "validation/simulation_plan.h"

struct ReplicationSettings {
  std::uint64_t firstPackets = 100000;  // counted packets of the pilot's first round
  std::uint64_t maxPackets = 3200000;   // pilot and estimate together
  std::uint32_t replications = 10;      // of the pilot's first round and of the estimate, >= 2
  double lossPrecision = 0.1;   // asked half width of the loss interval, relative to the loss
  double delayPrecision = 0.1;  // of the delay interval, relative to the delay
  std::uint32_t seed = 1;
  bool freshLengths = false;
  double propagationDelay = 0;
};

// The pilot has seen enough once its drops rest on this many independent drop events.
inline constexpr double pilotDropEvents = 20;

using ReplicationRunner =
    std::function<ReplicationCounts(const SimulationPlan&, const SimulationSettings&)>;

// Replications per case and case positions that the run numbers keep apart.
inline constexpr std::uint64_t replicationsPerCase = std::uint64_t{1} << 24;
inline constexpr std::uint64_t casePositions = std::uint64_t{1} << 39;

// Refused (Failure::refused) for a replication or a position beyond those limits.
Checked<std::uint64_t> runNumber(std::uint64_t casePosition, std::uint64_t replication);

// The relaxation time of a finite queue of `bufferSize` places offered `arrivalRate` and serving
// `serviceRate` packets per second: the inverse of the smallest nonzero rate of its birth-death
// chain, lambda + mu - 2 sqrt(lambda mu) cos(pi / (K + 1)). Near utilisation 1 it grows like
// K^2 / (pi^2 mu).
double relaxationTime(double arrivalRate, double serviceRate, std::uint32_t bufferSize);

// `linkUtilisations`: the predicted offered utilisation of each link of the plan, which sizes
// the warm-up. Refused when its replications would need run numbers beyond its own.
Checked<SimulatedCase> simulateCase(const SimulationPlan& plan, double packetBits,
                                    const std::vector<double>& linkUtilisations,
                                    const ReplicationSettings& settings,
                                    std::uint64_t casePosition,
                                    const ReplicationRunner& runReplication);
