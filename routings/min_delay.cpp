// Least total mean delay: minimise D(f) = sum over the links of f / (C - f), the links as M/M/1
// queues, over every way of carrying the goals.
//
// Flow deviation in its way-based form (Gallager's minimum-delay routing, 1977; Bertsekas and
// Gallager's projection): goal by goal, the shortest way under the first-derivative lengths
// D'(f) = C / (C - f)^2 takes over flow from each longer way of the goal, as much as the
// difference of their lengths over the second derivatives 2C / (C - f)^3 of the links they do
// not share (a Newton step), at most all of it. Link flows follow every move, so each goal sees
// the lengths its predecessors left. After every sweep over the goals each goal's relative gap
//   (sum of its way flows times their lengths - its flow times its shortest length)
//   / (its flow times its shortest length)
// is taken, and the sweeps end when the largest falls to kDelayGap. Summed over the goals these
// bound the Frank-Wolfe gap, and with it how far D lies above its least value (D is convex):
// the relative gap of the whole is at most kDelayGap too. The goals' own gaps are asked for
// because the whole's is dominated by the links near capacity, and would let a goal on lightly
// loaded links keep a way percents longer than its shortest. At the optimum every way a goal
// uses has the same, shortest, length: the optimality condition.
//
// Where links near capacity are shared by several goals the goal-by-goal steps stall (each
// goal's move is bounded by those links' curvature and undone by the next goal's). When the
// sweeps have not reached the gap after kJointAfter of them, every kSweepsBetween-th sweep is
// preceded by the least D over the ways found so far, all goals at once (delay_barrier.h); the
// sweeps between bring in the shortest ways that this leaves out, and end every goal's way that
// it left only a trace of flow.
//
// D is finite only below the capacities, so the routing starts strictly inside them: from the
// shortest ways under the empty network's lengths 1 / C where these fit, otherwise from the
// maximum concurrent flow, scaled to the share routed.

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "routings/delay_barrier.h"
#include "routings/routing_algorithms.h"

namespace {

// How much below the largest common share that fits the routed share stays when the goals do
// not all fit: the delay at the capacity itself is unbounded.
constexpr double kRoomToSpare = 0.99;

// The joint steps: after this many sweeps without the gap, before every kSweepsBetween-th
// sweep, at most kJointSteps in all. While the gap is above kRoughGap the ways found so far
// still lack some that the least D needs, and a round of kRoughSteps leaves the rest to the
// sweeps and the next round; after it a round settles its ways in at most kStepsPerRound.
constexpr std::uint32_t kJointAfter = 20;
constexpr std::uint32_t kSweepsBetween = 5;
constexpr std::uint32_t kJointSteps = 2000;
constexpr double kRoughGap = 1e-3;
constexpr std::uint32_t kRoughSteps = 10;
constexpr std::uint32_t kStepsPerRound = 80;

class FlowDeviation {
 public:
  FlowDeviation(const Network& network, const Goal* goals, std::vector<double> demands,
                std::vector<std::vector<PathFlow>> ways)
      : network_(network),
        goals_(goals),
        demands_(std::move(demands)),
        ways_(std::move(ways)),
        flow_(network.links().size(), 0.0),
        lengths_(network.links().size(), 0.0),
        bestMark_(network.links().size(), 0),
        wayMark_(network.links().size(), 0),
        search_(network),
        joint_(network) {
    for (const auto& goalWays : ways_) {
      for (const PathFlow& way : goalWays) {
        for (std::uint32_t link : way.links) flow_[link] += way.flow;
      }
    }
    for (std::size_t l = 0; l < flow_.size(); ++l) updateLength(static_cast<std::uint32_t>(l));
    for (std::uint32_t g = 0; g < demands_.size(); ++g) {
      if (demands_[g] > 0 && goals_[g].source != goals_[g].target) order_.push_back(g);
    }
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return goals_[a].source < goals_[b].source;
    });
  }

  // The largest relative gap of a goal: (sum of its way flows times their lengths - its flow
  // times its shortest length) / (its flow times its shortest length).
  double gap() {
    double largest = 0;
    std::int32_t treeSource = -1;
    for (std::uint32_t g : order_) {
      if (goals_[g].source != treeSource) {
        treeSource = goals_[g].source;
        search_.from(static_cast<std::uint32_t>(treeSource), lengths_, network_.nodeCount());
      }
      const double least = lengthOf(search_.pathTo(static_cast<std::uint32_t>(goals_[g].target)));
      double used = 0;
      for (const PathFlow& way : ways_[g]) used += way.flow * lengthOf(way.links);
      const double shortest = demands_[g] * least;
      if (shortest > 0) largest = std::max(largest, (used - shortest) / shortest);
    }
    return largest;
  }

  void sweep() {
    for (std::uint32_t g : order_) deviate(g);
  }

  // The least D over the current ways, all goals at once, in at most `maxSteps` steps; returns
  // the steps taken.
  std::uint32_t settleJointly(std::uint32_t maxSteps) {
    const std::uint32_t steps = joint_.settle(ways_, flow_, maxSteps);
    for (std::size_t l = 0; l < flow_.size(); ++l) updateLength(static_cast<std::uint32_t>(l));
    return steps;
  }

  std::vector<std::vector<PathFlow>> takeWays() {
    for (std::uint32_t g = 0; g < ways_.size(); ++g) {
      // Dust the Newton steps leave on a way: the loading spreads each goal over its ways' shares,
      // so dropping it keeps the goal whole.
      auto& goalWays = ways_[g];
      goalWays.erase(std::remove_if(goalWays.begin(), goalWays.end(),
                                    [&](const PathFlow& way) {
                                      return !(way.flow > 1e-9 * demands_[g]);
                                    }),
                     goalWays.end());
    }
    return std::move(ways_);
  }

 private:
  void updateLength(std::uint32_t link) {
    lengths_[link] = delayLength(network_.links()[link].capacity, flow_[link]);
  }
  double lengthOf(const LinkPath& path) const {
    double length = 0;
    for (std::uint32_t link : path) length += lengths_[link];
    return length;
  }
  void deviate(std::uint32_t g) {
    const auto source = static_cast<std::uint32_t>(goals_[g].source);
    const auto target = static_cast<std::uint32_t>(goals_[g].target);
    search_.from(source, lengths_, target);
    const LinkPath best = search_.pathTo(target);
    auto& goalWays = ways_[g];
    std::size_t b = 0;
    while (b < goalWays.size() && goalWays[b].links != best) ++b;
    if (b == goalWays.size()) goalWays.push_back({best, 0.0});
    ++bestStamp_;
    for (std::uint32_t link : best) bestMark_[link] = bestStamp_;
    const auto& links = network_.links();
    for (std::size_t p = 0; p < goalWays.size(); ++p) {
      if (p == b || !(goalWays[p].flow > 0)) continue;
      const LinkPath& longerWay = goalWays[p].links;
      const double longer = lengthOf(longerWay);
      const double shorter = lengthOf(best);
      if (!(longer > shorter)) continue;
      // Only the links of exactly one of the two ways change their flow.
      ++wayStamp_;
      double curvature = 0;
      for (std::uint32_t link : longerWay) {
        wayMark_[link] = wayStamp_;
        if (bestMark_[link] != bestStamp_) {
          curvature += delayCurvature(links[link].capacity, flow_[link]);
        }
      }
      double room = std::numeric_limits<double>::infinity();
      for (std::uint32_t link : best) {
        if (wayMark_[link] == wayStamp_) continue;
        curvature += delayCurvature(links[link].capacity, flow_[link]);
        room = std::min(room, links[link].capacity - flow_[link]);
      }
      double amount = std::min(goalWays[p].flow, (longer - shorter) / curvature);
      amount = std::min(amount, 0.5 * room);  // stay inside the capacities, where D is finite
      if (!(amount > 0)) continue;
      for (std::uint32_t link : longerWay) {
        if (bestMark_[link] != bestStamp_) shift(link, -amount);
      }
      for (std::uint32_t link : best) {
        if (wayMark_[link] != wayStamp_) shift(link, amount);
      }
      goalWays[p].flow = amount == goalWays[p].flow ? 0.0 : goalWays[p].flow - amount;
      goalWays[b].flow += amount;
    }
    goalWays.erase(std::remove_if(goalWays.begin(), goalWays.end(),
                                  [](const PathFlow& way) { return way.flow == 0; }),
                   goalWays.end());
  }

  void shift(std::uint32_t link, double amount) {
    flow_[link] += amount;
    updateLength(link);
  }

  const Network& network_;
  const Goal* goals_;
  std::vector<double> demands_;
  std::vector<std::vector<PathFlow>> ways_;
  std::vector<double> flow_;
  std::vector<double> lengths_;
  // Marks of the links of the goal's best way, and of the way it takes flow from.
  std::vector<std::uint64_t> bestMark_;
  std::vector<std::uint64_t> wayMark_;
  std::uint64_t bestStamp_ = 0;
  std::uint64_t wayStamp_ = 0;
  std::vector<std::uint32_t> order_;  // goals that need links, by source
  ShortestPaths search_;
  DelayBarrier joint_;
};

// Every goal of positive demand on its shortest way under `lengths`; empty when some link's
// flow would reach its capacity.
std::vector<std::vector<PathFlow>> shortestFit(const Network& network, const Goal* goals,
                                               const std::vector<double>& demands) {
  const auto& links = network.links();
  std::vector<double> lengths(links.size());
  for (std::size_t l = 0; l < links.size(); ++l) lengths[l] = delayLength(links[l].capacity, 0);
  std::vector<std::vector<PathFlow>> ways(demands.size());
  std::vector<double> flow(links.size(), 0.0);
  ShortestPaths search(network);
  for (std::uint32_t g = 0; g < demands.size(); ++g) {
    if (!(demands[g] > 0) || goals[g].source == goals[g].target) continue;
    const auto target = static_cast<std::uint32_t>(goals[g].target);
    search.from(static_cast<std::uint32_t>(goals[g].source), lengths, target);
    ways[g].push_back({search.pathTo(target), demands[g]});
    for (std::uint32_t link : ways[g].back().links) flow[link] += demands[g];
  }
  for (std::size_t l = 0; l < links.size(); ++l) {
    if (!(flow[l] < links[l].capacity)) return {};
  }
  return ways;
}

// Sweeps until every goal's gap is at most kDelayGap, with the joint steps once the sweeps alone
// have not got there; the note says where the bound on the sweeps stopped them.
void deviateToGap(FlowDeviation& deviation, Routing& routing) {
  std::uint32_t jointSteps = 0;
  while (true) {
    routing.gap = deviation.gap();
    if (routing.gap <= kDelayGap || routing.iterations >= kDelaySweeps) break;
    const bool jointRound = routing.iterations >= kJointAfter &&
                            (routing.iterations - kJointAfter) % kSweepsBetween == 0;
    if (jointRound && jointSteps < kJointSteps) {
      const std::uint32_t round = routing.gap > kRoughGap ? kRoughSteps : kStepsPerRound;
      jointSteps += deviation.settleJointly(std::min(round, kJointSteps - jointSteps));
    }
    deviation.sweep();
    ++routing.iterations;
  }
  if (!(routing.gap <= kDelayGap)) {
    std::ostringstream note;
    note << (routing.note.empty() ? "" : "; ") << "the relative gap is " << routing.gap
         << " after " << kDelaySweeps << " sweeps and " << jointSteps << " joint steps";
    routing.note += note.str();
  }
}

}  // namespace

Routing routeMinDelay(const Network& network, const Goal* goals, std::uint32_t goalCount) {
  Routing routing;
  std::vector<double> demands = goalDemands(goals, goalCount);
  std::vector<std::vector<PathFlow>> start = shortestFit(network, goals, demands);
  if (start.empty()) {
    const Routing fitting = routeMaxConcurrentFlow(network, goals, goalCount);
    routing.lambda = fitting.lambda;
    routing.lambdaTolerance = fitting.lambdaTolerance;
    if (!(fitting.lambda > 0)) {
      routing.share = 0;
      routing.ways.assign(goalCount, {});
      routing.note = "no share of the goals fits: " + fitting.note;
      return routing;
    }
    if (!(fitting.lambda > 1)) {
      routing.share = kRoomToSpare * fitting.lambda;
      std::ostringstream note;
      note << "the goals do not all fit (lambda " << fitting.lambda << "); " << kRoomToSpare
           << " lambda of every goal is routed";
      routing.note = note.str();
    }
    // How max_flow got there, when it had to say (its program failed).
    if (!fitting.note.empty()) routing.note += (routing.note.empty() ? "" : "; ") + fitting.note;
    start = fitting.ways;
    for (std::uint32_t g = 0; g < goalCount; ++g) {
      demands[g] *= routing.share;
      double carried = 0;
      for (const PathFlow& way : start[g]) carried += way.flow;
      // The demand whole, every link at most at utilisation 1 / lambda: scaled to the share,
      // at most share / lambda.
      for (PathFlow& way : start[g]) way.flow = carried > 0 ? way.flow * demands[g] / carried : 0;
    }
  }
  FlowDeviation deviation(network, goals, demands, std::move(start));
  deviateToGap(deviation, routing);
  routing.ways = deviation.takeWays();
  // Goals without demand keep their fewest-hop way, unloaded.
  const Routing fewest = routeFewestHops(network, goals, goalCount);
  for (std::uint32_t g = 0; g < goalCount; ++g) {
    if (routing.ways[g].empty()) routing.ways[g] = fewest.ways[g];
  }
  return routing;
}
