#include "instance/goals.h"

#include <algorithm>
#include <cstddef>

#include "instance/random_fraction.h"

std::vector<std::uint32_t> collectReachable(std::uint32_t nodeCount, DoubleMatrix capacity,
                                            UIntMatrix reachMatrix, std::uint32_t s,
                                            std::vector<std::uint32_t>& expandedNodes) {
  std::vector<std::uint32_t> found;
  for (std::uint32_t i = 0; i < nodeCount; ++i) {
    if (capacity[s][i] == 0 || i == s) continue;
    if (std::find(expandedNodes.begin(), expandedNodes.end(), i) != expandedNodes.end()) {
      // Every occurrence copies the same row, which nothing changes in between: one copy does.
      for (std::uint32_t c = 0; c < nodeCount; ++c) {
        if (reachMatrix[i][c] == 1) reachMatrix[s][c] = 1;
      }
      continue;
    }
    reachMatrix[s][i] = 1;
    found.push_back(i);
    // s, not i, joins the list: every node on the current chain of calls but the deepest is
    // listed, so no search re-enters its own chain.
    expandedNodes.push_back(s);
    const std::vector<std::uint32_t> sub =
        collectReachable(nodeCount, capacity, reachMatrix, i, expandedNodes);
    found.insert(found.end(), sub.begin(), sub.end());
    for (std::uint32_t r : sub) reachMatrix[s][r] = 1;
  }
  return found;
}

namespace {

bool rowHasMark(UIntMatrix reachMatrix, std::uint32_t nodeCount, std::uint32_t row) {
  const std::uint32_t* marks = reachMatrix[row];
  return std::find(marks, marks + nodeCount, 1u) != marks + nodeCount;
}

}  // namespace

Goal* generateGoals(std::uint32_t nodeCount, std::uint32_t goalCount, DoubleMatrix capacity) {
  Goal* goals = new Goal[goalCount];
  UIntMatrix reachMatrix = allocUIntMatrix(nodeCount, nodeCount);
  const std::size_t cellCount = static_cast<std::size_t>(nodeCount) * nodeCount;
  if (cellCount != 0) std::fill_n(reachMatrix[0], cellCount, 0u);

  std::vector<std::uint32_t> expandedNodes;
  for (std::uint32_t s = 0; s < nodeCount; ++s) {
    collectReachable(nodeCount, capacity, reachMatrix, s, expandedNodes);
  }
  expandedNodes.clear();

  bool anySource = false;
  for (std::uint32_t row = 0; row < nodeCount && !anySource; ++row) {
    anySource = rowHasMark(reachMatrix, nodeCount, row);
  }
  if (goalCount > 0 && !anySource) {
    releaseMatrix(reachMatrix);
    delete[] goals;
    return nullptr;
  }

  const double nodes = static_cast<double>(nodeCount);
  for (std::uint32_t k = 0; k < goalCount; ++k) {
    std::uint32_t source;
    do {
      source = static_cast<std::uint32_t>(randomFraction() * nodes);
    } while (!rowHasMark(reachMatrix, nodeCount, source));
    std::uint32_t target;
    do {
      target = static_cast<std::uint32_t>(randomFraction() * nodes);
    } while (reachMatrix[source][target] != 1);
    goals[k].source = static_cast<std::int32_t>(source);
    goals[k].target = static_cast<std::int32_t>(target);
    goals[k].trafficClass = static_cast<std::int32_t>(randomFraction());
    goals[k].size = 0.0;
  }
  releaseMatrix(reachMatrix);
  return goals;
}
