#include "validation/case_simulation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "sweep/classic_text.h"
#include "validation/prediction.h"

Checked<std::uint64_t> runNumber(std::uint64_t casePosition, std::uint64_t replication) {
  if (casePosition >= casePositions) {
    return refuse(Failure::refused,
                  classicText("case position ", casePosition,
                              " lies beyond the run numbers of the simulation (2^39)"));
  }
  if (replication >= replicationsPerCase) {
    return refuse(Failure::refused,
                  classicText("case ", casePosition, " would take more than 2^24 "
                              "replications; give fewer --replications or packets"));
  }
  return casePosition * replicationsPerCase + replication + 1;
}

double relaxationTime(double arrivalRate, double serviceRate, std::uint32_t bufferSize) {
  const double K = bufferSize;
  const double slowestRate = arrivalRate + serviceRate -
                             2 * std::sqrt(arrivalRate * serviceRate) *
                                 std::cos(std::numbers::pi / (K + 1));
  return 1 / slowestRate;
}

namespace {

// Runs replications of one length, numbered on from those already run.
class CaseReplications {
 public:
  CaseReplications(const SimulationPlan& plan, double packetBits,
                   const std::vector<double>& linkUtilisations,
                   const ReplicationSettings& settings, std::uint64_t casePosition,
                   const ReplicationRunner& runReplication)
      : plan_(plan),
        rates_(serviceRates(plan, packetBits)),
        casePosition_(casePosition),
        runReplication_(runReplication) {
    replication_.packetBits = packetBits;
    replication_.freshLengths = settings.freshLengths;
    replication_.propagationDelay = settings.propagationDelay;
    replication_.seed = settings.seed;
    // Seconds of warm-up that each loaded link needs, and the packets per second that the
    // sources generate, which turn them into warm-up packets.
    neededSeconds_.assign(plan.links.size(), 0.0);
    for (std::size_t l = 0; l < plan.links.size(); ++l) {
      if (!(linkUtilisations[l] > 0)) continue;
      neededSeconds_[l] = 5 * relaxationTime(linkUtilisations[l] * rates_[l], rates_[l],
                                             plan.links[l].bufferSize);
    }
    for (const SimulatedGoal& goal : plan.goals) {
      for (const SimulatedWay& way : goal.ways) sourceRate_ += way.packetRate;
    }
  }

  // `count` replications of `packets` counted packets each, summarized; refused when they would
  // take run numbers beyond the case's.
  Checked<SimulatedCase> run(std::uint32_t count, std::uint64_t packets) {
    counts_.clear();
    return more(count, packets);
  }
  // As many again of the same length, summarized with those before.
  Checked<SimulatedCase> more(std::uint32_t count, std::uint64_t packets) {
    replication_.packets = packets;
    const double needed = *std::max_element(neededSeconds_.begin(), neededSeconds_.end());
    const std::uint64_t longest = 10 * packets;
    const double neededPackets = std::ceil(needed * sourceRate_);
    replication_.warmupPackets =
        neededPackets > static_cast<double>(longest)
            ? longest
            : std::max(packets / 10, static_cast<std::uint64_t>(neededPackets));
    for (std::uint32_t r = 0; r < count; ++r) {
      const Checked<std::uint64_t> run = runNumber(casePosition_, next_++);
      if (!run) return run.refusal();
      replication_.run = *run;
      counts_.push_back(runReplication_(plan_, replication_));
    }
    SimulatedCase result = summarizeReplications(counts_, rates_);
    const double warmupSeconds =
        sourceRate_ > 0 ? static_cast<double>(replication_.warmupPackets) / sourceRate_ : 0;
    for (std::size_t l = 0; l < result.links.size(); ++l) {
      result.links[l].warmedUp = !(neededSeconds_[l] > warmupSeconds);
      result.warmedUp = result.warmedUp && result.links[l].warmedUp;
    }
    return result;
  }
  std::size_t replications() const { return counts_.size(); }

 private:
  const SimulationPlan& plan_;
  std::vector<double> rates_;
  std::vector<double> neededSeconds_;
  double sourceRate_ = 0;
  std::uint64_t casePosition_ = 0;
  const ReplicationRunner& runReplication_;
  SimulationSettings replication_;
  std::vector<ReplicationCounts> counts_;
  std::uint64_t next_ = 0;
};

// Whether a loss never seen in `pilot` could still show trustworthyDropEvents drop events in
// `packets` more, were it as large as its bound.
bool resolvable(const SimulatedCase& pilot, double packets) {
  const double dropsPerEvent = (1 + pilot.loss.dispersion) / 2;
  return pilot.loss.bound * packets / dropsPerEvent >= trustworthyDropEvents;
}

}  // namespace

Checked<SimulatedCase> simulateCase(const SimulationPlan& plan, double packetBits,
                                    const std::vector<double>& linkUtilisations,
                                    const ReplicationSettings& settings,
                                    std::uint64_t casePosition,
                                    const ReplicationRunner& runReplication) {
  const std::uint32_t count = std::max<std::uint32_t>(settings.replications, 2);
  const std::uint64_t perReplication = std::max<std::uint64_t>(settings.firstPackets / count, 1);
  CaseReplications replications(plan, packetBits, linkUtilisations, settings, casePosition,
                                runReplication);

  // The pilot: rounds until its drops are informative, within half the budget.
  const double pilotBudget = static_cast<double>(settings.maxPackets) / 2;
  Checked<SimulatedCase> firstRound = replications.run(count, perReplication);
  if (!firstRound) return firstRound;
  SimulatedCase pilot = std::move(*firstRound);
  while (pilot.packets > 0) {
    if (dropEvents(pilot.loss.drops, pilot.loss.dispersion) >= pilotDropEvents) break;
    const double rest =
        static_cast<double>(settings.maxPackets) - static_cast<double>(pilot.packets);
    if (!pilot.loss.observed() && !resolvable(pilot, rest)) break;
    if (2 * static_cast<double>(pilot.packets) > pilotBudget) break;
    const std::uint64_t round = replications.replications();
    if (2 * round > replicationsPerCase / 2) break;  // the estimate's numbers stay free
    Checked<SimulatedCase> nextRound =
        replications.more(static_cast<std::uint32_t>(round), perReplication);
    if (!nextRound) return nextRound;
    pilot = std::move(*nextRound);
  }
  // The estimate, of the packets that both precisions take; a loss never seen asks for none.
  const double pilotPerReplication = static_cast<double>(perReplication);
  double wanted = pilot.loss.observed()
                      ? packetsForPrecision(pilot.loss.share, pilotPerReplication, count,
                                            settings.lossPrecision)
                      : 0;
  if (pilot.delay.mean > 0 && std::isfinite(pilot.delay.halfWidth)) {
    wanted = std::max(wanted, packetsForPrecision(pilot.delay, pilotPerReplication, count,
                                                  settings.delayPrecision));
  }
  // A loss never seen whose delay the pilot knows well enough: the pilot is the result.
  if (!pilot.loss.observed() && !(wanted > static_cast<double>(pilot.packets))) return pilot;
  wanted = std::max(wanted, static_cast<double>(settings.firstPackets));
  const double rest =
      static_cast<double>(settings.maxPackets) - static_cast<double>(pilot.packets);
  // At least the pilot's first round, even beyond the budget.
  const double packets =
      std::max(std::min(wanted, rest), static_cast<double>(settings.firstPackets));
  const auto estimatePerReplication =
      static_cast<std::uint64_t>(std::ceil(packets / static_cast<double>(count)));
  Checked<SimulatedCase> result = replications.run(count, estimatePerReplication);
  if (result) result->pilotPackets = pilot.packets;
  return result;
}
