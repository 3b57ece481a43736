/*
 * Recovers link losses by fixed-point iteration: each step sums what the ways plan beyond each
 * link under the current losses, then derives new losses from those finished sums and the given
 * loads.
 */
#include "optimizer/way_loads.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

std::vector<double> compensatedLosses(const std::vector<PlannedWay>& ways,
                                      const std::vector<double>& loads,
                                      std::vector<double> losses) {
  CompensationBuffers buffers;
  compensateLosses(ways, loads, losses, buffers);
  return losses;
}

void compensateLosses(const std::vector<PlannedWay>& ways, const std::vector<double>& loads,
                      std::vector<double>& losses, CompensationBuffers& buffers) {
  // Only the links the ways load change: beyond every other one is 0 in every step.
  std::vector<double>& beyond = buffers.beyond;
  std::vector<std::uint32_t>& loaded = buffers.loaded;
  beyond.assign(loads.size(), 0.0);
  loaded.clear();
  for (const PlannedWay& way : ways) {
    for (std::uint32_t link : way.links) {
      // Here beyond only marks links already seen, so a link shared by several ways is listed
      // once.
      if (beyond[link] == 0) loaded.push_back(link);
      beyond[link] = 1;
    }
  }
  for (int step = 0; step < 200; ++step) {
    for (std::uint32_t link : loaded) beyond[link] = 0;
    for (const PlannedWay& way : ways) {
      double hopLoad = way.planned;
      // Last hop first: planned 8 with loss 0.2 on the last link adds 8 there and 8 / 0.8 = 10 on
      // the link before.
      for (std::size_t k = way.links.size(); k-- > 0;) {
        beyond[way.links[k]] += hopLoad;
        hopLoad = hopLoad / (1 - losses[way.links[k]]);
      }
    }
    // The largest change, NaNs passed over, whatever the order of the links.
    double largestChange = 0;
    for (std::uint32_t l : loaded) {
      // The negated tests also skip NaN; a skipped link keeps its loss.
      if (!(loads[l] > 0) || !(beyond[l] > 0)) continue;
      const double recovered = 1 - beyond[l] / loads[l];
      largestChange = std::max(largestChange, std::fabs(recovered - losses[l]));
      losses[l] = recovered;
    }
    // Only an exact fixed point ends the loop before 200 steps.
    if (largestChange == 0) break;
  }
}
