#include "routings/optimizer_adapter.h"

#include <utility>

#include "optimizer/routing_optimizer.h"

JudgedLoading judgeLoading(const OptimizerInputs& inputs, const Network& network,
                           const Goal* goals, const OptimizerSettings& settings,
                           std::vector<WaySet> ways, std::ostream& diagnostics) {
  OptimizerInputs withGoals = inputs;
  withGoals.goals = goals;
  RoutingOptimizer optimizer(withGoals, settings, diagnostics);
  optimizer.setMode(LinkMode::queueing);
  // Only the loading is read here; the metrics serve a way search that never comes.
  optimizer.setMetricRewrite(false);
  optimizer.setWays(std::move(ways));
  optimizer.summarize();

  JudgedLoading result;
  result.goalFunction = optimizer.goalFunction();
  result.transferRatio = optimizer.transferRatio();
  result.ways = optimizer.ways();
  const std::size_t linkCount = network.links().size();
  result.linkLoad.reserve(linkCount);
  result.classLoss.reserve(linkCount);
  result.bufferSize.reserve(linkCount);
  result.linkDelay.reserve(linkCount);
  for (const Link& link : network.links()) {
    result.linkLoad.push_back(optimizer.linkLoad()[link.from][link.to]);
    result.classLoss.push_back(optimizer.classLoss()[link.from][link.to][0]);
    result.bufferSize.push_back(inputs.bufferSize[link.from][link.to]);
    result.linkDelay.push_back(optimizer.linkDelay()[link.from][link.to]);
  }
  return result;
}
