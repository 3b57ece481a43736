#include "validation/optimized_case.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "optimizer/way_loads.h"
#include "routings/routings.h"
#include "sweep/classic_text.h"

namespace {

// Every link of the network in row-major order, its loading's figures still 0; returns the index
// of each node pair's link, noLink where none joins them.
std::vector<std::uint32_t> listLinks(const OptimizerInputs& inputs,
                                     std::vector<OptimizedLink>& links) {
  const std::uint32_t n = inputs.nodeCount;
  std::vector<std::uint32_t> linkIndex(static_cast<std::size_t>(n) * n, noLink);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (!(inputs.capacity[i][j] > 0)) continue;
      linkIndex[static_cast<std::size_t>(i) * n + j] = static_cast<std::uint32_t>(links.size());
      links.push_back({i, j, inputs.capacity[i][j], inputs.bufferSize[i][j], 0, 0, 0});
    }
  }
  return linkIndex;
}

// The links at the optimizer's final loading.
std::vector<std::uint32_t> copyLinks(const OptimizerInputs& inputs,
                                     const RoutingOptimizer& optimizer,
                                     std::vector<OptimizedLink>& links) {
  const std::vector<std::uint32_t> linkIndex = listLinks(inputs, links);
  for (OptimizedLink& link : links) {
    link.load = optimizer.linkLoad()[link.from][link.to];
    link.loss = optimizer.linkLoss()[link.from][link.to];
    link.delay = optimizer.linkDelay()[link.from][link.to];
  }
  return linkIndex;
}

// A goal with the ways the loading loads, their hops as link indices; the linked ones are added
// to `loaded` for the recovery of the losses.
OptimizedGoal copyGoal(const Goal& goal, double transferRatio, const WaySet& ways,
                       const std::vector<std::uint32_t>& linkIndex, std::uint32_t n,
                       std::vector<PlannedWay>& loaded) {
  OptimizedGoal copied;
  copied.source = static_cast<std::uint32_t>(goal.source);
  copied.target = static_cast<std::uint32_t>(goal.target);
  copied.size = goal.size;
  copied.transferRatio = transferRatio;
  double shareSum = 0;
  for (const Way& way : ways.ways) shareSum += way.share;
  for (const Way& way : ways.ways) {
    if (way.share == 0 || way.nodes.size() < 2) continue;  // as the loading skips them
    OptimizedWay copiedWay;
    copiedWay.planned = transferRatio * goal.size * way.share / shareSum;
    bool linked = true;
    for (std::size_t k = 1; k < way.nodes.size(); ++k) {
      copiedWay.links.push_back(
          linkIndex[static_cast<std::size_t>(way.nodes[k - 1]) * n + way.nodes[k]]);
      linked = linked && copiedWay.links.back() != noLink;
    }
    // Such a way carries nothing when nothing is planned on it; otherwise unlinkedLoad
    // refuses the case, and the loads of the others are recovered without it.
    if (!linked && !(copiedWay.planned > 0)) continue;
    if (linked) loaded.push_back({copiedWay.links, copiedWay.planned});
    copied.ways.push_back(std::move(copiedWay));
  }
  return copied;
}

// Each way's load on each hop: its planned amount divided by the losses of its later hops.
void setHopLoads(const std::vector<double>& losses, std::vector<OptimizedGoal>& goals) {
  for (OptimizedGoal& goal : goals) {
    for (OptimizedWay& way : goal.ways) {
      way.hopLoads.resize(way.links.size());
      double hopLoad = way.planned;
      for (std::size_t k = way.links.size(); k-- > 0;) {
        if (way.links[k] != noLink) hopLoad = hopLoad / (1 - losses[way.links[k]]);
        way.hopLoads[k] = hopLoad;
      }
    }
  }
}

// The goals of a loading with their ways and the ways' hop loads, recovered from the link loads
// already copied and the loading's final class losses, one per link.
void copyGoals(const Goal* goals, const std::vector<double>& transferRatio,
               const std::vector<WaySet>& ways, const std::vector<std::uint32_t>& linkIndex,
               const std::vector<double>& finalLosses, OptimizedCase& result) {
  std::vector<PlannedWay> loaded;
  std::vector<double> loads(result.links.size(), 0.0);
  for (std::size_t l = 0; l < result.links.size(); ++l) loads[l] = result.links[l].load;
  for (std::size_t g = 0; g < ways.size(); ++g) {
    result.goals.push_back(
        copyGoal(goals[g], transferRatio[g], ways[g], linkIndex, result.nodeCount, loaded));
  }
  setHopLoads(compensatedLosses(loaded, loads, finalLosses), result.goals);
}

}  // namespace

OptimizedCase optimizeCase(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                           std::ostream& diagnostics) {
  RoutingOptimizer optimizer = caseOptimizer(inputs, settings, diagnostics);
  optimizer.optimize();

  OptimizedCase result;
  result.nodeCount = inputs.nodeCount;
  result.packetBits = optimizer.packetBits();
  result.goalFunction = optimizer.goalFunction();
  const std::vector<std::uint32_t> linkIndex = copyLinks(inputs, optimizer, result.links);

  // As the results row takes them, so that the case is checked against its row.
  result.transferRatio = weightedTransferRatio(optimizer);
  result.wayCount = countWays(optimizer);
  result.routed = false;
  for (const WaySet& set : optimizer.ways()) {
    for (const Way& way : set.ways) result.routed = result.routed || !way.nodes.empty();
  }

  std::vector<double> finalLosses(result.links.size(), 0.0);
  for (std::size_t l = 0; l < result.links.size(); ++l) {
    const OptimizedLink& link = result.links[l];
    finalLosses[l] = optimizer.classLoss()[link.from][link.to][0];
  }
  copyGoals(optimizer.goals(), optimizer.transferRatio(), optimizer.ways(), linkIndex,
            finalLosses, result);
  return result;
}

OptimizedCase routedCase(RoutingName routing, const OptimizerInputs& inputs,
                         const OptimizerSettings& settings, std::ostream& diagnostics) {
  const JudgedRouting judged = routeAndLoad(routing, inputs, settings, diagnostics);
  OptimizedCase result;
  result.nodeCount = inputs.nodeCount;
  result.packetBits = settings.packetBits;
  result.goalFunction = judged.result.goalFunction;
  result.transferRatio = judged.result.transferRatio;
  result.wayCount = judged.result.ways;
  result.routed = judged.result.routed;
  const std::vector<std::uint32_t> linkIndex = listLinks(inputs, result.links);
  if (!result.routed) return result;
  const JudgedLoading& loading = judged.loading;
  // The judge numbers the links as listLinks does (row-major; no network has a link from a node
  // to itself).
  if (loading.linkLoad.size() != result.links.size()) {
    throw std::logic_error(classicText("the judge's loading has ", loading.linkLoad.size(),
                                       " links, the case ", result.links.size()));
  }
  for (std::size_t l = 0; l < result.links.size(); ++l) {
    // The judge's losses, from which it reads the lost share, stand for the model's loss.
    result.links[l].load = loading.linkLoad[l];
    result.links[l].loss = loading.classLoss[l];
    result.links[l].delay = loading.linkDelay[l];
  }
  copyGoals(judged.goals.data(), loading.transferRatio, loading.ways, linkIndex,
            loading.classLoss, result);
  return result;
}

std::optional<std::string> unlinkedLoad(const OptimizedCase& optimized) {
  for (std::size_t g = 0; g < optimized.goals.size(); ++g) {
    const OptimizedGoal& goal = optimized.goals[g];
    for (const OptimizedWay& way : goal.ways) {
      for (std::size_t k = 0; k < way.links.size(); ++k) {
        if (way.links[k] != noLink || !(way.hopLoads[k] > 0)) continue;
        return classicText("a way of goal ", g, " (node ", goal.source, " to node ", goal.target,
                           ") carries ", way.hopLoads[k], " Mbit/s over its hop ", k + 1,
                           ", between two nodes that no link joins");
      }
    }
  }
  return std::nullopt;
}
