#include "optimizer/way_set.h"

#include <algorithm>

namespace {

void reportNoWay(std::ostream& diagnostics, std::uint32_t source, std::uint32_t target) {
  diagnostics << "Way not found!!! " << "BEGIN: " << source << " END: " << target << std::endl;
}

}  // namespace

void WaySet::traceWay(std::uint32_t source, std::uint32_t target, double share,
                      const double* const* lossMatrix, const std::uint32_t* const* nextHop,
                      std::uint32_t nodeCount, std::ostream& diagnostics) {
  Way way;
  way.nodes.reserve(5);
  if (lossMatrix[source][target] == 1.0) {  // a NaN loss is not 1.0 and is traced
    reportNoWay(diagnostics, source, target);
    addWay(way);
    return;
  }
  way.share = share;
  way.nodes.push_back(source);
  while (way.nodes.back() != target) {
    // A walk that needs more than nodeCount nodes has come back to a node it visited and would
    // circle forever: the target is treated as having no way.
    if (way.nodes.size() == nodeCount) {
      reportNoWay(diagnostics, source, target);
      addWay(Way{});
      return;
    }
    way.nodes.push_back(nextHop[way.nodes.back()][target]);
  }
  addWay(way);
}

void WaySet::addWay(const Way& way) {
  auto same = std::find_if(ways.begin(), ways.end(),
                           [&](const Way& stored) { return stored.nodes == way.nodes; });
  if (same != ways.end()) {
    same->share += way.share;
  } else {
    ways.push_back(way);
  }
}

void WaySet::addWay(Way&& way) {
  auto same = std::find_if(ways.begin(), ways.end(),
                           [&](const Way& stored) { return stored.nodes == way.nodes; });
  if (same != ways.end()) {
    same->share += way.share;
  } else {
    ways.push_back(std::move(way));
  }
}
