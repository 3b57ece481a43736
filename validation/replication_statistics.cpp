/*
 * Condenses the packet counts of independent replications into means with 95 % half widths, and
 * carries the result between processes as a flat list of doubles. Each measured quantity is first
 * turned into one value per replication, and the estimates rest on the spread between those
 * values. Losses take a path of their own: the dispersion of the drop counts decides whether their
 * interval can be trusted, and near misses stand in where nothing was dropped. The writing and
 * reading halves share one fixed field order and must change together.
 */
#include "validation/replication_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

double studentQuantile975(std::uint32_t degreesOfFreedom) {
  static constexpr double table[] = {
      12.7062, 4.3027, 3.1824, 2.7764, 2.5706, 2.4469, 2.3646, 2.3060, 2.2622, 2.2281,
      2.2010,  2.1788, 2.1604, 2.1448, 2.1314, 2.1199, 2.1098, 2.1009, 2.0930, 2.0860,
      2.0796,  2.0739, 2.0687, 2.0639, 2.0595, 2.0555, 2.0518, 2.0484, 2.0452, 2.0423};
  constexpr std::uint32_t tabulated = sizeof(table) / sizeof(table[0]);
  // One value leaves no spread to judge, so the interval is unbounded.
  if (degreesOfFreedom == 0) return std::numeric_limits<double>::infinity();
  if (degreesOfFreedom <= tabulated) return table[degreesOfFreedom - 1];
  // Beyond the table the Cornish-Fisher expansion around the normal quantile is within 1e-4.
  const double z = 1.959964;
  const double n = degreesOfFreedom;
  const double z3 = z * z * z;
  const double z5 = z3 * z * z;
  // For 31 degrees of freedom the terms are 1.95996 + 0.07652 + 0.00294 = 2.0394, which continues
  // the table's 2.0423 at 30.
  return z + (z3 + z) / (4 * n) + (5 * z5 + 16 * z3 + 3 * z) / (96 * n * n);
}

Estimate estimate(const std::vector<double>& values) {
  Estimate result;
  result.replications = static_cast<std::uint32_t>(values.size());
  result.halfWidth = std::numeric_limits<double>::infinity();
  // Without values the mean is NaN, so it cannot be mistaken for a measured 0.
  if (values.empty()) {
    result.mean = std::numeric_limits<double>::quiet_NaN();
    return result;
  }
  double sum = 0;
  for (double value : values) sum += value;
  result.mean = sum / static_cast<double>(values.size());
  if (values.size() < 2) return result;
  double squares = 0;
  for (double value : values) squares += (value - result.mean) * (value - result.mean);
  const double variance = squares / static_cast<double>(values.size() - 1);
  // Values 1, 2, 3 have mean 2 and variance 1, so with 2 degrees of freedom the half width is
  // 4.3027 * sqrt(1 / 3) = 2.484.
  result.halfWidth = studentQuantile975(result.replications - 1) *
                     std::sqrt(variance / static_cast<double>(values.size()));
  return result;
}

double dispersionIndex(const std::vector<std::uint64_t>& counts) {
  if (counts.size() < 2) return 1;
  double sum = 0;
  for (std::uint64_t count : counts) sum += static_cast<double>(count);
  const double mean = sum / static_cast<double>(counts.size());
  // Counts that are all 0 would otherwise give 0 / 0.
  if (!(mean > 0)) return 1;
  double squares = 0;
  for (std::uint64_t count : counts) {
    squares += (static_cast<double>(count) - mean) * (static_cast<double>(count) - mean);
  }
  const double variance = squares / static_cast<double>(counts.size() - 1);
  // Counts 0, 0, 6 have mean 2 and variance 24 / 2 = 12, hence index 6. Counts more even than
  // Poisson are raised to 1, so they never make drops look like more events than there are drops.
  return std::max(1.0, variance / mean);
}

double dropEvents(std::uint64_t drops, double dispersion) {
  return static_cast<double>(drops) / std::max(1.0, dispersion);
}

double unobservedLossBound(std::uint64_t packets, double dispersion) {
  if (packets == 0) return 1;
  const double eventsBound = -std::log(0.05);  // 2.996: no event has chance 5 % at this mean
  const double dropsPerEvent = (1 + std::max(1.0, dispersion)) / 2;
  // With 10000 packets and dispersion 3 the bound is 2.996 * 2 / 10000 = 0.0006. The cap at 1
  // matters for a handful of packets, where the formula would exceed a whole share.
  return std::min(1.0, eventsBound * dropsPerEvent / static_cast<double>(packets));
}

LossEstimate estimateLoss(const std::vector<double>& shares,
                          const std::vector<std::uint64_t>& drops,
                          const std::vector<std::uint64_t>& nearMisses, std::uint64_t packets) {
  LossEstimate loss;
  loss.share = estimate(shares);
  for (std::uint64_t count : drops) loss.drops += count;
  // observed() looks at loss.drops, so the drops have to be summed before this test.
  if (loss.observed()) {
    loss.dispersion = dispersionIndex(drops);
    return loss;
  }
  // No drop to measure the bursts by: the near misses, one place short of a drop, come in the
  // same bursts.
  loss.dispersion = dispersionIndex(nearMisses);
  loss.bound = unobservedLossBound(packets, loss.dispersion);
  loss.share.mean = packets == 0 ? std::numeric_limits<double>::quiet_NaN() : 0;
  // Shares that are all 0 have no spread, and their t-interval would claim a loss of exactly 0
  // with half width 0. The bound replaces it; share.replications stays as estimate() set it.
  loss.share.halfWidth = loss.bound;
  return loss;
}

bool lossTrustworthy(const LossEstimate& loss) {
  // A single replication has an infinite half width and fails here whatever its drops. Otherwise
  // 60 drops at dispersion 6 make only 10 events, short of the 50 needed.
  return loss.observed() && std::isfinite(loss.share.halfWidth) &&
         dropEvents(loss.drops, loss.dispersion) >= trustworthyDropEvents;
}

// Inverts the interval of estimate(). The pilot's half width divided by t / sqrt(n) gives back the
// spread of one replication, and its square times the packets per replication is a variance per
// packet v. N packets in all then give a half width of t * sqrt(v / N), which is set to precision
// * mean and solved for N. A pilot of 4 replications of 100000 packets, with mean 0.01 and spread
// 0.002, has v = 0.4; 10 replications at precision 0.1 then need 0.4 * (2.2622 / 0.001)^2, about
// 2.05 million packets.
double packetsForPrecision(const Estimate& pilot, double pilotPackets, std::uint32_t replications,
                           double precision) {
  if (!(pilot.mean > 0) || !std::isfinite(pilot.halfWidth) || pilot.replications < 2) {
    return std::numeric_limits<double>::infinity();
  }
  // The spread of the pilot's replications, and what it makes per packet.
  const double spread = pilot.halfWidth * std::sqrt(static_cast<double>(pilot.replications)) /
                        studentQuantile975(pilot.replications - 1);
  const double variancePerPacket = spread * spread * pilotPackets;
  // Raising the count to 2 before subtracting keeps the unsigned degrees of freedom at 1 or more;
  // 0 - 1 would wrap around.
  const double t = studentQuantile975(std::max<std::uint32_t>(replications, 2) - 1);
  const double ratio = t / (precision * pilot.mean);
  return variancePerPacket * ratio * ratio;
}

namespace {

// The estimates of the whole network: its loss and delay, and whether the loss is precise.
void summarizeNetwork(const std::vector<ReplicationCounts>& replications, SimulatedCase& result) {
  std::vector<double> lost;
  std::vector<std::uint64_t> drops;
  std::vector<std::uint64_t> nearMisses;
  std::vector<double> delays;
  for (const ReplicationCounts& counts : replications) {
    result.packets += counts.generated;
    // A replication without packets has no loss share. Shares, drops and near misses are skipped
    // together, so the three lists keep describing the same replications.
    if (counts.generated == 0) continue;
    lost.push_back(static_cast<double>(counts.dropped) / static_cast<double>(counts.generated));
    drops.push_back(counts.dropped);
    std::uint64_t near = 0;
    for (const LinkCounts& link : counts.links) near += link.nearMisses;
    nearMisses.push_back(near);
    // A replication may have lost everything it generated; it then counts for the loss but not for
    // the delay.
    if (counts.delivered != 0) {
      delays.push_back(counts.delaySum / static_cast<double>(counts.delivered));
    }
  }
  result.loss = estimateLoss(lost, drops, nearMisses, result.packets);
  result.delay = estimate(delays);
  result.precise = lossTrustworthy(result.loss);
}

// The estimates of link `l`, whose service rate is `serviceRate` packets per second.
void summarizeLink(const std::vector<ReplicationCounts>& replications, std::size_t l,
                   double serviceRate, SimulatedLinkValues& result) {
  std::vector<double> utilisation;
  std::vector<double> loss;
  std::vector<std::uint64_t> linkDrops;
  std::vector<std::uint64_t> linkNearMisses;
  std::vector<double> delay;
  std::uint64_t arrivals = 0;
  for (const ReplicationCounts& counts : replications) {
    const LinkCounts& link = counts.links[l];
    arrivals += link.arrivals;
    // An idle link still gives a valid utilisation of 0, so this depends only on the counted time,
    // while loss and delay below need packets. 5000 arrivals in 10 s at 1000 packets per second
    // make 0.5.
    if (counts.countedSeconds > 0) {
      utilisation.push_back(static_cast<double>(link.arrivals) / counts.countedSeconds /
                            serviceRate);
    }
    if (link.arrivals != 0) {
      loss.push_back(static_cast<double>(link.drops) / static_cast<double>(link.arrivals));
      linkDrops.push_back(link.drops);
      linkNearMisses.push_back(link.nearMisses);
    }
    if (link.departures != 0) {
      delay.push_back(link.sojournSum / static_cast<double>(link.departures));
    }
  }
  result.utilisation = estimate(utilisation);
  result.loss = estimateLoss(loss, linkDrops, linkNearMisses, arrivals);
  result.delay = estimate(delay);
}

// Per goal, per way of the plan: the share of the goal's packets that the way carried.
std::vector<std::vector<Estimate>> wayShareEstimates(
    const std::vector<ReplicationCounts>& replications) {
  std::vector<std::vector<Estimate>> wayShares;
  if (replications.empty()) return wayShares;
  // The first replication sets the shape. The others are indexed by the same goals and ways
  // without a check, so all must come from one plan.
  const auto& firstWays = replications.front().wayPackets;
  wayShares.resize(firstWays.size());
  for (std::size_t g = 0; g < firstWays.size(); ++g) {
    for (std::size_t w = 0; w < firstWays[g].size(); ++w) {
      std::vector<double> shares;
      for (const ReplicationCounts& counts : replications) {
        std::uint64_t goalPackets = 0;
        for (std::uint64_t packets : counts.wayPackets[g]) goalPackets += packets;
        // A goal that sent nothing in this replication has no shares to give, so fewer values
        // enter its estimates.
        if (goalPackets == 0) continue;
        shares.push_back(static_cast<double>(counts.wayPackets[g][w]) /
                         static_cast<double>(goalPackets));
      }
      wayShares[g].push_back(estimate(shares));
    }
  }
  return wayShares;
}

}  // namespace

// Every replication needs counts for at least as many links as there are service rates, in the
// same order. pilotPackets and the warmedUp flags keep their defaults here.
SimulatedCase summarizeReplications(const std::vector<ReplicationCounts>& replications,
                                    const std::vector<double>& linkServiceRates) {
  SimulatedCase result;
  summarizeNetwork(replications, result);
  result.links.resize(linkServiceRates.size());
  for (std::size_t l = 0; l < linkServiceRates.size(); ++l) {
    summarizeLink(replications, l, linkServiceRates[l], result.links[l]);
  }
  result.wayShares = wayShareEstimates(replications);
  return result;
}

namespace {

// An estimate takes three numbers and a loss six, in the order in which FlatReader takes them
// back.
void flatten(const Estimate& value, std::vector<double>& out) {
  out.push_back(value.mean);
  out.push_back(value.halfWidth);
  out.push_back(value.replications);
}

void flatten(const LossEstimate& loss, std::vector<double>& out) {
  flatten(loss.share, out);
  out.push_back(static_cast<double>(loss.drops));  // exact below 2^53
  out.push_back(loss.dispersion);
  out.push_back(loss.bound);
}

// Reads the list front to back and throws as soon as a value is wanted past its end. It keeps a
// reference, so the list must outlive the reader.
class FlatReader {
 public:
  explicit FlatReader(const std::vector<double>& values) : values_(values) {}
  double next() {
    if (position_ == values_.size()) throw std::runtime_error("simulation results cut short");
    return values_[position_++];
  }
  std::size_t count() { return static_cast<std::size_t>(next()); }
  Estimate estimate() {
    Estimate value;
    value.mean = next();
    value.halfWidth = next();
    value.replications = static_cast<std::uint32_t>(next());
    return value;
  }
  LossEstimate loss() {
    LossEstimate value;
    value.share = estimate();
    value.drops = static_cast<std::uint64_t>(next());
    value.dispersion = next();
    value.bound = next();
    return value;
  }
  bool done() const { return position_ == values_.size(); }

 private:
  const std::vector<double>& values_;
  std::size_t position_ = 0;
};

}  // namespace

std::vector<double> flattenSimulatedCase(const SimulatedCase& simulated) {
  std::vector<double> out;
  flatten(simulated.loss, out);
  flatten(simulated.delay, out);
  out.push_back(static_cast<double>(simulated.packets));  // exact below 2^53
  out.push_back(static_cast<double>(simulated.pilotPackets));
  out.push_back(simulated.precise ? 1 : 0);
  out.push_back(simulated.warmedUp ? 1 : 0);
  // Each size goes ahead of its elements, so the reader can resize before filling. A link takes 13
  // numbers: two estimates, a loss and a flag.
  out.push_back(static_cast<double>(simulated.links.size()));
  for (const SimulatedLinkValues& link : simulated.links) {
    flatten(link.utilisation, out);
    flatten(link.loss, out);
    flatten(link.delay, out);
    out.push_back(link.warmedUp ? 1 : 0);
  }
  out.push_back(static_cast<double>(simulated.wayShares.size()));
  for (const std::vector<Estimate>& goal : simulated.wayShares) {
    out.push_back(static_cast<double>(goal.size()));
    for (const Estimate& share : goal) flatten(share, out);
  }
  return out;
}

// FlatReader's std::runtime_error stays in this file.
Checked<SimulatedCase> unflattenSimulatedCase(const std::vector<double>& values) try {
  // The reads below follow flattenSimulatedCase step by step. The list carries no field names, so
  // a changed order would go unnoticed as long as the length still fits.
  FlatReader in(values);
  SimulatedCase simulated;
  simulated.loss = in.loss();
  simulated.delay = in.estimate();
  simulated.packets = static_cast<std::uint64_t>(in.next());
  simulated.pilotPackets = static_cast<std::uint64_t>(in.next());
  simulated.precise = in.next() != 0;
  simulated.warmedUp = in.next() != 0;
  simulated.links.resize(in.count());
  for (SimulatedLinkValues& link : simulated.links) {
    link.utilisation = in.estimate();
    link.loss = in.loss();
    link.delay = in.estimate();
    link.warmedUp = in.next() != 0;
  }
  simulated.wayShares.resize(in.count());
  for (std::vector<Estimate>& goal : simulated.wayShares) {
    goal.resize(in.count());
    for (Estimate& share : goal) share = in.estimate();
  }
  // Numbers left over mean that writer and reader disagree about the layout.
  if (!in.done()) throw std::runtime_error("simulation results too long");
  return simulated;
} catch (const std::runtime_error& problem) {
  return refuse(Failure::io, problem.what());
}
