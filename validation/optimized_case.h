#pragma once
// The optimizer's final state of one case, copied out of it: the one place that reads the
// optimizer's members, so that a change of its interface is adapted here alone.
//
// After optimize() the optimizer holds the last loading of its last admission: every goal's ways
// with their shares and transfer ratio, and every link's load, loss and delay at that loading.
// The loading goes backwards from the target: a way's planned amount r * S * share / (sum of the
// goal's shares) is divided by (1 - class loss) of each hop, last hop first, and what results at
// the first hop is what the source must send. The loading adds these per-way loads up without
// keeping them, and the class losses it divided by are those of its previous cycle, which the
// final ones replaced. Those losses are recovered here from the final link loads: with D_l the
// traffic the ways plan beyond link l (each way's planned amount divided by the losses of its
// later hops), a link's load is D_l / (1 - loss_l), so loss_l = 1 - D_l / load_l, solved by
// repeating that step until no loss changes. The per-way loads then add up to the link loads.
//
// A baseline routing's case is the judge's loading of its ways (routings/routings.h), the
// optimizer's final loading of them, copied out the same way.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "routings/routing_names.h"
#include "sweep/timed_runs.h"

struct OptimizedLink {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  double capacity = 0;          // Mbit/s
  std::uint32_t bufferSize = 0;  // packets, the one in transmission included
  double load = 0;               // offered, in Mbit/s
  double loss = 0;               // the model's loss at that load
  double delay = 0;              // the model's delay at that load, seconds
};

// The index of a hop between two nodes that no link joins.
inline constexpr std::uint32_t noLink = 0xFFFFFFFFu;

struct OptimizedWay {
  // Indices into OptimizedCase::links, source link first; noLink for a hop without a link.
  std::vector<std::uint32_t> links;
  double planned = 0;  // the amount the loading plans to deliver at the target, Mbit/s
  // What the loading puts on each hop, Mbit/s; hopLoads.front() is what the source sends.
  std::vector<double> hopLoads;
};

struct OptimizedGoal {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  double size = 0;  // for a baseline, the routing's share of it, as the judge loads it
  double transferRatio = 0;
  // Only the ways that the loading loads: a way of share 0, or from a node to itself, carries
  // nothing over any link; nor does a way of nothing planned that crosses a hop without a link.
  std::vector<OptimizedWay> ways;
};

struct OptimizedCase {
  std::uint32_t nodeCount = 0;
  double packetBits = 0;
  std::vector<OptimizedLink> links;  // every link of the network, in row-major order
  std::vector<OptimizedGoal> goals;
  // The figures of the case's results row (a baseline's: those of its RoutingResult).
  double goalFunction = 0;
  double transferRatio = 0;  // size-weighted mean of the goals' ratios
  std::uint32_t wayCount = 0;
  bool routed = false;  // false when the run stopped early: a goal's target has no way
};

// Optimizes the case once, as each of a run's timed runs does, and copies its final state.
// Diagnostics go to `diagnostics`.
OptimizedCase optimizeCase(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                           std::ostream& diagnostics);

// The judge's loading of a baseline routing of the case: its final link loads and delays, the
// class losses the judge reads the lost share off (as the links' losses), the goals at their
// routed share, and the figures of the routing's result. Diagnostics go to `diagnostics`.
OptimizedCase routedCase(RoutingName routing, const OptimizerInputs& inputs,
                         const OptimizerSettings& settings, std::ostream& diagnostics);

// Why the case cannot be simulated as it was loaded: a way that carries traffic over a hop
// between two nodes without a link, which no network can send; nothing when there is none.
std::optional<std::string> unlinkedLoad(const OptimizedCase& optimized);
