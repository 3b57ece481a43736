#include "validation/optimized_case.h"

#include <cstddef>

#include "optimizer/routing_optimizer.h"

namespace {

// The optimizer settings of a timed run; runOptimizerOnce keeps them to itself, so the results
// of both are compared before a case is simulated.
constexpr double delayWeight = 0.0;
constexpr double packetBits = 8000.0;
constexpr double epsilon = 1e-8;

}  // namespace

OptimizedCase optimizeCase(const CaseInputs& inputs, std::ostream& diagnostics) {
  RoutingOptimizer optimizer(inputs.nodeCount, inputs.goalCount, delayWeight, packetBits,
                             epsilon, inputs.capacity, inputs.bufferSizes, inputs.goals,
                             diagnostics);
  optimizer.optimize();

  OptimizedCase result;
  const std::uint32_t n = inputs.nodeCount;
  result.nodeCount = n;
  result.packetBits = optimizer.packetBits;
  result.goalFunction = optimizer.goalFunction;
  std::vector<std::uint32_t> linkIndex(static_cast<std::size_t>(n) * n, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (!(inputs.capacity[i][j] > 0)) continue;
      linkIndex[static_cast<std::size_t>(i) * n + j] =
          static_cast<std::uint32_t>(result.links.size());
      result.links.push_back({i, j, inputs.capacity[i][j], inputs.bufferSizes[i][j],
                              optimizer.linkLoad[i][j], optimizer.linkLoss[i][j],
                              optimizer.linkDelay[i][j]});
    }
  }

  // The weighted transfer ratio and way count exactly as the results row takes them.
  double weightedSum = 0.0;
  double sizeSum = 0.0;
  for (std::size_t g = 0; g < optimizer.ways.size(); ++g) {
    weightedSum += optimizer.goals[g].size * optimizer.transferRatio[g];
    sizeSum += optimizer.goals[g].size;
    result.wayCount += static_cast<std::uint32_t>(optimizer.ways[g].ways.size());
  }
  result.transferRatio = weightedSum / sizeSum;
  result.routed = false;
  for (const WaySet& set : optimizer.ways) {
    for (const Way& way : set.ways) result.routed = result.routed || !way.nodes.empty();
  }

  for (std::size_t g = 0; g < optimizer.ways.size(); ++g) {
    const Goal& goal = optimizer.goals[g];
    OptimizedGoal copied;
    copied.source = static_cast<std::uint32_t>(goal.source);
    copied.target = static_cast<std::uint32_t>(goal.target);
    copied.size = goal.size;
    copied.transferRatio = optimizer.transferRatio[g];
    double shareSum = 0;
    for (const Way& way : optimizer.ways[g].ways) shareSum += way.share;
    for (const Way& way : optimizer.ways[g].ways) {
      if (way.share == 0 || way.nodes.size() < 2) continue;
      OptimizedWay copiedWay;
      copiedWay.planned = optimizer.transferRatio[g] * goal.size * way.share / shareSum;
      copiedWay.links.resize(way.nodes.size() - 1);
      copiedWay.hopLoads.resize(way.nodes.size() - 1);
      double hopLoad = copiedWay.planned;
      for (std::size_t k = way.nodes.size() - 1; k >= 1; --k) {
        const std::uint32_t from = way.nodes[k - 1];
        const std::uint32_t to = way.nodes[k];
        hopLoad = hopLoad / (1 - optimizer.classLoss[from][to][goal.trafficClass]);
        copiedWay.links[k - 1] = linkIndex[static_cast<std::size_t>(from) * n + to];
        copiedWay.hopLoads[k - 1] = hopLoad;
      }
      copied.ways.push_back(std::move(copiedWay));
    }
    result.goals.push_back(std::move(copied));
  }
  return result;
}
