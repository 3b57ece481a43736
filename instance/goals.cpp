/*
 * Finds by depth-first search which nodes reach which others, then draws goals by rejection:
 * random sources until one has marks, then random targets until one is marked in that source's
 * row. The marks and the list of expanded nodes are shared by the searches from all start nodes.
 */
#include "instance/goals.h"

#include <algorithm>
#include <cstddef>

#include "instance/random_fraction.h"

std::vector<std::uint32_t> collectReachable(std::uint32_t nodeCount, DoubleMatrix capacity,
                                            ReachMarks& marks, std::uint32_t s,
                                            ExpandedNodes& expandedNodes) {
  std::vector<std::uint32_t> found;
  for (std::uint32_t i = 0; i < nodeCount; ++i) {
    if (capacity[s][i] == 0 || i == s) continue;
    if (expandedNodes.contains(i)) {
      // Every occurrence copies the same row, which nothing changes in between: one copy does.
      marks.copyMarks(s, i);
      continue;
    }
    marks.mark(s, i);
    // A node without outgoing links never joins expandedNodes, so it may be found again and stand
    // in the list more than once; marking it twice changes nothing.
    found.push_back(i);
    // s, not i, joins the list: every node on the current chain of calls but the deepest is
    // listed, so no search re-enters its own chain.
    expandedNodes.add(s);
    const std::vector<std::uint32_t> sub =
        collectReachable(nodeCount, capacity, marks, i, expandedNodes);
    found.insert(found.end(), sub.begin(), sub.end());
    for (std::uint32_t r : sub) marks.mark(s, r);
  }
  return found;
}

Goal* generateGoals(std::uint32_t nodeCount, std::uint32_t goalCount, DoubleMatrix capacity) {
  Goal* goals = new Goal[goalCount];
  ReachMarks marks(nodeCount);
  ExpandedNodes expandedNodes(nodeCount);
  for (std::uint32_t s = 0; s < nodeCount; ++s) {
    collectReachable(nodeCount, capacity, marks, s, expandedNodes);
  }

  bool anySource = false;
  for (std::uint32_t row = 0; row < nodeCount && !anySource; ++row) {
    anySource = marks.rowHasMark(row);
  }
  if (goalCount > 0 && !anySource) {
    delete[] goals;
    return nullptr;
  }

  const double nodes = static_cast<double>(nodeCount);
  for (std::uint32_t k = 0; k < goalCount; ++k) {
    std::uint32_t source;
    do {
      // With 5 nodes a fraction of 0.5 gives 2.5, cut to node 2. Fractions must stay below 1, or
      // the index would pass the last row.
      source = static_cast<std::uint32_t>(randomFraction() * nodes);
    } while (!marks.rowHasMark(source));
    // This loop can end because the source's row was just seen to hold a mark.
    std::uint32_t target;
    do {
      target = static_cast<std::uint32_t>(randomFraction() * nodes);
    } while (!marks.marked(source, target));
    goals[k].source = static_cast<std::int32_t>(source);
    goals[k].target = static_cast<std::int32_t>(target);
    goals[k].trafficClass = static_cast<std::int32_t>(randomFraction());
    goals[k].size = 0.0;
  }
  return goals;
}
