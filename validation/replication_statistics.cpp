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
  if (degreesOfFreedom == 0) return std::numeric_limits<double>::infinity();
  if (degreesOfFreedom <= tabulated) return table[degreesOfFreedom - 1];
  // Beyond the table the Cornish-Fisher expansion around the normal quantile is within 1e-4.
  const double z = 1.959964;
  const double n = degreesOfFreedom;
  const double z3 = z * z * z;
  const double z5 = z3 * z * z;
  return z + (z3 + z) / (4 * n) + (5 * z5 + 16 * z3 + 3 * z) / (96 * n * n);
}

Estimate estimate(const std::vector<double>& values) {
  Estimate result;
  result.replications = static_cast<std::uint32_t>(values.size());
  result.halfWidth = std::numeric_limits<double>::infinity();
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
  result.halfWidth = studentQuantile975(result.replications - 1) *
                     std::sqrt(variance / static_cast<double>(values.size()));
  return result;
}

bool lossPrecise(const Estimate& lostShare) {
  return lostShare.halfWidth <= 0.1 * lostShare.mean || lostShare.halfWidth <= 1e-4;
}

namespace {

void atLeastRuleOfThree(Estimate& lostShare, std::uint64_t packets) {
  if (packets == 0 || !(lostShare.mean == 0)) return;
  lostShare.halfWidth = std::max(lostShare.halfWidth, 3 / static_cast<double>(packets));
}

}  // namespace

SimulatedCase summarizeReplications(const std::vector<ReplicationCounts>& replications,
                                    const std::vector<double>& linkServiceRates) {
  SimulatedCase result;
  std::vector<double> lost;
  std::vector<double> delays;
  for (const ReplicationCounts& counts : replications) {
    result.packets += counts.generated;
    if (counts.generated == 0) continue;
    lost.push_back(static_cast<double>(counts.dropped) / static_cast<double>(counts.generated));
    if (counts.delivered != 0) {
      delays.push_back(counts.delaySum / static_cast<double>(counts.delivered));
    }
  }
  result.lostShare = estimate(lost);
  atLeastRuleOfThree(result.lostShare, result.packets);
  result.delay = estimate(delays);
  result.precise = lossPrecise(result.lostShare);

  result.links.resize(linkServiceRates.size());
  for (std::size_t l = 0; l < linkServiceRates.size(); ++l) {
    std::vector<double> utilisation;
    std::vector<double> loss;
    std::vector<double> delay;
    for (const ReplicationCounts& counts : replications) {
      const LinkCounts& link = counts.links[l];
      if (counts.countedSeconds > 0) {
        utilisation.push_back(static_cast<double>(link.arrivals) / counts.countedSeconds /
                              linkServiceRates[l]);
      }
      if (link.arrivals != 0) {
        loss.push_back(static_cast<double>(link.drops) / static_cast<double>(link.arrivals));
      }
      if (link.departures != 0) {
        delay.push_back(link.sojournSum / static_cast<double>(link.departures));
      }
    }
    std::uint64_t arrivals = 0;
    for (const ReplicationCounts& counts : replications) arrivals += counts.links[l].arrivals;
    result.links[l] = {estimate(utilisation), estimate(loss), estimate(delay)};
    atLeastRuleOfThree(result.links[l].loss, arrivals);
  }

  if (!replications.empty()) {
    const auto& firstWays = replications.front().wayPackets;
    result.wayShares.resize(firstWays.size());
    for (std::size_t g = 0; g < firstWays.size(); ++g) {
      for (std::size_t w = 0; w < firstWays[g].size(); ++w) {
        std::vector<double> shares;
        for (const ReplicationCounts& counts : replications) {
          std::uint64_t goalPackets = 0;
          for (std::uint64_t packets : counts.wayPackets[g]) goalPackets += packets;
          if (goalPackets == 0) continue;
          shares.push_back(static_cast<double>(counts.wayPackets[g][w]) /
                           static_cast<double>(goalPackets));
        }
        result.wayShares[g].push_back(estimate(shares));
      }
    }
  }
  return result;
}

namespace {

void flatten(const Estimate& value, std::vector<double>& out) {
  out.push_back(value.mean);
  out.push_back(value.halfWidth);
  out.push_back(value.replications);
}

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
  bool done() const { return position_ == values_.size(); }

 private:
  const std::vector<double>& values_;
  std::size_t position_ = 0;
};

}  // namespace

std::vector<double> flattenSimulatedCase(const SimulatedCase& simulated) {
  std::vector<double> out;
  flatten(simulated.lostShare, out);
  flatten(simulated.delay, out);
  out.push_back(static_cast<double>(simulated.packets));  // exact below 2^53
  out.push_back(simulated.precise ? 1 : 0);
  out.push_back(simulated.warmedUp ? 1 : 0);
  out.push_back(static_cast<double>(simulated.links.size()));
  for (const SimulatedLinkValues& link : simulated.links) {
    flatten(link.utilisation, out);
    flatten(link.loss, out);
    flatten(link.delay, out);
  }
  out.push_back(static_cast<double>(simulated.wayShares.size()));
  for (const std::vector<Estimate>& goal : simulated.wayShares) {
    out.push_back(static_cast<double>(goal.size()));
    for (const Estimate& share : goal) flatten(share, out);
  }
  return out;
}

SimulatedCase unflattenSimulatedCase(const std::vector<double>& values) {
  FlatReader in(values);
  SimulatedCase simulated;
  simulated.lostShare = in.estimate();
  simulated.delay = in.estimate();
  simulated.packets = static_cast<std::uint64_t>(in.next());
  simulated.precise = in.next() != 0;
  simulated.warmedUp = in.next() != 0;
  simulated.links.resize(in.count());
  for (SimulatedLinkValues& link : simulated.links) {
    link.utilisation = in.estimate();
    link.loss = in.estimate();
    link.delay = in.estimate();
  }
  simulated.wayShares.resize(in.count());
  for (std::vector<Estimate>& goal : simulated.wayShares) {
    goal.resize(in.count());
    for (Estimate& share : goal) share = in.estimate();
  }
  if (!in.done()) throw std::runtime_error("simulation results too long");
  return simulated;
}
