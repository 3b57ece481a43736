/*
 * Turns a parsed topology file into the inputs of a case: a capacity matrix, a goal per demand and
 * the goals' sizes. Goals and sizes follow the same demand order, so index k means the same demand
 * in both.
 */
#include "instance/file_network.h"

#include <algorithm>
#include <cstddef>

#include "instance/random_fraction.h"

DoubleMatrix fileNetworkCapacities(const TopologyFile& topology, double capacityMin,
                                   double capacityMax, std::optional<double> missingCapacity) {
  const std::uint32_t nodes = topology.nodeCount();
  DoubleMatrix capacity = allocDoubleMatrix(nodes, nodes);
  const std::size_t cellCount = static_cast<std::size_t>(nodes) * nodes;
  // The cells are filled as one block from capacity[0]; with no nodes there is no first row to
  // take it from.
  if (cellCount != 0) std::fill_n(capacity[0], cellCount, 0.0);
  std::vector<const TopologyLink*> drawn;
  for (const TopologyLink& link : topology.links) {
    if (link.capacity) {
      capacity[link.from][link.to] = *link.capacity;
    } else if (missingCapacity) {
      capacity[link.from][link.to] = *missingCapacity;
    } else {
      drawn.push_back(&link);
    }
  }
  // Sorting before drawing ties the random numbers to node pairs, whatever order the file lists
  // its links in.
  std::sort(drawn.begin(), drawn.end(), [](const TopologyLink* a, const TopologyLink* b) {
    return a->from != b->from ? a->from < b->from : a->to < b->to;
  });
  for (const TopologyLink* link : drawn) {
    capacity[link->from][link->to] = (capacityMax - capacityMin) * randomFraction() + capacityMin;
  }
  return capacity;
}

std::vector<Goal> demandGoals(const TopologyFile& topology) {
  std::vector<Goal> goals;
  goals.reserve(topology.demands.size());
  for (const TopologyDemand& demand : topology.demands) {
    goals.push_back({static_cast<std::int32_t>(demand.source),
                     static_cast<std::int32_t>(demand.target), 0, 0.0});
  }
  return goals;
}

std::vector<double> demandGoalSizes(const TopologyFile& topology, double total) {
  double sum = 0.0;
  for (const TopologyDemand& demand : topology.demands) sum += demand.value;
  std::vector<double> sizes;
  sizes.reserve(topology.demands.size());
  // Values 1 and 3 with a total of 8 give 1 * 8 / 4 = 2 and 6. The sum must not be 0; without
  // demands nothing is divided.
  for (const TopologyDemand& demand : topology.demands) sizes.push_back(demand.value * total / sum);
  return sizes;
}
