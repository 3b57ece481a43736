#pragma once
// Estimates over independent replications: the mean of the replications' values and the half
// width of its 95 % confidence interval by Student's t; how trustworthy a loss interval is when
// drops come in bursts; the bound of a loss that no replication saw; and how many packets a
// wanted precision takes.
//
// Drops are rare and bunched: a queue that fills once refuses several packets before it drains.
// Counted over replications, they are overdispersed, their variance D times their mean (D the
// dispersion index). A replication's mean then rests on about drops / D independent drop events,
// not on the drops themselves, and a t-interval holds only when there are enough of them.

#include <cstdint>
#include <vector>

#include "sweep/checked.h"
#include "validation/simulation_plan.h"

struct Estimate {
  double mean = 0;
  double halfWidth = 0;  // of the 95 % interval; +inf with fewer than two values
  std::uint32_t replications = 0;
};

// The 0.975 quantile of Student's t with `degreesOfFreedom` (at least 1).
double studentQuantile975(std::uint32_t degreesOfFreedom);

Estimate estimate(const std::vector<double>& values);

// The dispersion index of counts, their sample variance over their mean, at least 1 (a Poisson
// count has 1); 1 for counts that are all 0 or fewer than two.
double dispersionIndex(const std::vector<std::uint64_t>& counts);

// A loss interval holds (coverage near 95 %) once its replications saw at least this many
// independent drop events, drops / dispersion index: below, their sum is too skewed for t.
inline constexpr double trustworthyDropEvents = 50;

// The independent drop events behind `drops` in all whose per-replication counts show
// `dispersion`.
double dropEvents(std::uint64_t drops, double dispersion);

// The 95 % upper bound of a loss that no replication observed in `packets` counted packets, the
// drops' dispersion measured as `dispersion`: zero drop events among `packets` bound their rate
// by -ln 0.05 / packets (the rule of three), and an event of a dispersion index D holds
// (1 + D) / 2 drops on average (the geometric bursts of a queue that stays full). 1 for no
// packets.
double unobservedLossBound(std::uint64_t packets, double dispersion);

// A loss as the replications show it: the estimate, or for a loss never seen, mean 0 (NaN
// without packets) with the bound as half width.
struct LossEstimate {
  Estimate share;
  std::uint64_t drops = 0;  // observed in all
  double dispersion = 1;    // of the drops per replication, of the near misses where none
  double bound = 0;         // 0 where drops were observed, else the 95 % upper bound
  bool observed() const { return drops > 0; }
};

// `shares` and `drops` per replication, `nearMisses` too, `packets` counted in all.
LossEstimate estimateLoss(const std::vector<double>& shares,
                          const std::vector<std::uint64_t>& drops,
                          const std::vector<std::uint64_t>& nearMisses, std::uint64_t packets);

// Trustworthy: observed, on at least trustworthyDropEvents drop events.
bool lossTrustworthy(const LossEstimate& loss);

// The counted packets in all that `replications` replications need for a 95 % interval within
// `precision` of the mean, from a pilot of `pilot` whose replications counted `pilotPackets`
// packets each: the pilot's variance per packet, t of the replications' degrees of freedom.
// 0 for a pilot without spread, +inf for one of mean 0 or without an interval.
double packetsForPrecision(const Estimate& pilot, double pilotPackets, std::uint32_t replications,
                           double precision);

// What a case's replications measured, each value estimated over the replications.
struct SimulatedLinkValues {
  Estimate utilisation;  // offered packets per second over the service rate
  LossEstimate loss;     // refused share of the offered packets
  Estimate delay;        // seconds from arrival to reception at the far end
  bool warmedUp = true;  // the warm-up lasted five of the link's relaxation times
};

struct SimulatedCase {
  LossEstimate loss;    // refused share of the generated packets
  Estimate delay;       // seconds from generation to reception, delivered packets
  std::uint64_t packets = 0;       // counted packets of the replications estimated from
  std::uint64_t pilotPackets = 0;  // counted packets of the pilot that sized them
  bool precise = false;       // lossTrustworthy
  bool warmedUp = true;       // every loaded link warmed up
  std::vector<SimulatedLinkValues> links;      // per link of the plan
  std::vector<std::vector<Estimate>> wayShares;  // per goal, per way: share of its packets
};

// Estimates from the replications' counts. `linkServiceRates` are the plan's links' service
// rates in packets per second. A replication in which a link (way, goal) saw no packet leaves that
// link's (goal's) loss and delay out of their estimates. A loss never seen, of the case or of a
// link, gets its bound (unobservedLossBound) from the dispersion of its near misses.
SimulatedCase summarizeReplications(const std::vector<ReplicationCounts>& replications,
                                    const std::vector<double>& linkServiceRates);

// The estimates as a flat list of numbers and back, to hand them from one process to another.
std::vector<double> flattenSimulatedCase(const SimulatedCase& simulated);
// Fails (Failure::io) for a list that no SimulatedCase gives, cut short or too long.
Checked<SimulatedCase> unflattenSimulatedCase(const std::vector<double>& values);
