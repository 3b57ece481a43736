#include "optimizer/way_loads.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

std::vector<double> compensatedLosses(const std::vector<PlannedWay>& ways,
                                      const std::vector<double>& loads,
                                      std::vector<double> losses) {
  std::vector<double> beyond(loads.size());
  for (int step = 0; step < 200; ++step) {
    std::fill(beyond.begin(), beyond.end(), 0.0);
    for (const PlannedWay& way : ways) {
      double hopLoad = way.planned;
      for (std::size_t k = way.links.size(); k-- > 0;) {
        beyond[way.links[k]] += hopLoad;
        hopLoad = hopLoad / (1 - losses[way.links[k]]);
      }
    }
    double largestChange = 0;
    for (std::size_t l = 0; l < loads.size(); ++l) {
      if (!(loads[l] > 0) || !(beyond[l] > 0)) continue;
      const double recovered = 1 - beyond[l] / loads[l];
      largestChange = std::max(largestChange, std::fabs(recovered - losses[l]));
      losses[l] = recovered;
    }
    if (largestChange == 0) break;
  }
  return losses;
}
