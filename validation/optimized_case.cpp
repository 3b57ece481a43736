#include "validation/optimized_case.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "optimizer/way_loads.h"
#include "sweep/classic_text.h"

namespace {

// Every link of the network in row-major order, at the optimizer's final loading; returns the
// index of each node pair's link, noLink where none joins them.
std::vector<std::uint32_t> copyLinks(const OptimizerInputs& inputs,
                                     const RoutingOptimizer& optimizer,
                                     std::vector<OptimizedLink>& links) {
  const std::uint32_t n = inputs.nodeCount;
  std::vector<std::uint32_t> linkIndex(static_cast<std::size_t>(n) * n, noLink);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (!(inputs.capacity[i][j] > 0)) continue;
      linkIndex[static_cast<std::size_t>(i) * n + j] = static_cast<std::uint32_t>(links.size());
      links.push_back({i, j, inputs.capacity[i][j], inputs.bufferSize[i][j],
                       optimizer.linkLoad()[i][j], optimizer.linkLoss()[i][j],
                       optimizer.linkDelay()[i][j]});
    }
  }
  return linkIndex;
}

// Goal `g` with the ways the loading loads, their hops as link indices; the linked ones are added
// to `loaded` for the recovery of the losses.
OptimizedGoal copyGoal(const RoutingOptimizer& optimizer, std::size_t g,
                       const std::vector<std::uint32_t>& linkIndex, std::uint32_t n,
                       std::vector<PlannedWay>& loaded) {
  const Goal& goal = optimizer.goals()[g];
  OptimizedGoal copied;
  copied.source = static_cast<std::uint32_t>(goal.source);
  copied.target = static_cast<std::uint32_t>(goal.target);
  copied.size = goal.size;
  copied.transferRatio = optimizer.transferRatio()[g];
  double shareSum = 0;
  for (const Way& way : optimizer.ways()[g].ways) shareSum += way.share;
  for (const Way& way : optimizer.ways()[g].ways) {
    if (way.share == 0 || way.nodes.size() < 2) continue;  // as the loading skips them
    OptimizedWay copiedWay;
    copiedWay.planned = optimizer.transferRatio()[g] * goal.size * way.share / shareSum;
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

  std::vector<PlannedWay> loaded;
  std::vector<double> finalLosses(result.links.size(), 0.0);
  std::vector<double> loads(result.links.size(), 0.0);
  for (std::size_t l = 0; l < result.links.size(); ++l) {
    const OptimizedLink& link = result.links[l];
    finalLosses[l] = optimizer.classLoss()[link.from][link.to][0];
    loads[l] = link.load;
  }
  for (std::size_t g = 0; g < optimizer.ways().size(); ++g) {
    result.goals.push_back(copyGoal(optimizer, g, linkIndex, inputs.nodeCount, loaded));
  }
  setHopLoads(compensatedLosses(loaded, loads, finalLosses), result.goals);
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
