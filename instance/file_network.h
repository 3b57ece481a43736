#pragma once
// The network of a topology file as the sweep uses it: its capacity matrix and its demands as
// goals, in place of generateTopology and generateGoals.

#include <cstdint>
#include <optional>
#include <vector>

#include "instance/goals.h"
#include "instance/matrix.h"
#include "instance/topology_file.h"

// A new N x N capacity matrix (the caller releases it): every link of the file with its
// capacity; a link the file gives no capacity gets `missingCapacity` when it is given, and
// otherwise (capacityMax - capacityMin) * fraction + capacityMin, one randomFraction() each,
// drawn in row-major order of (from, to) as generateTopology draws its capacities. The file's
// links are known, so no link test is drawn: a file whose links all have capacities, or a given
// `missingCapacity`, draws nothing.
DoubleMatrix fileNetworkCapacities(const TopologyFile& topology, double capacityMin,
                                   double capacityMax,
                                   std::optional<double> missingCapacity = std::nullopt);

// One goal per demand of the file, in file order, traffic class 0; the sizes are left 0 for the
// caller (demandGoalSizes).
std::vector<Goal> demandGoals(const TopologyFile& topology);

// The demands' values scaled so that they add up to `total`: value * total / sum of the values,
// the sum taken in file order.
std::vector<double> demandGoalSizes(const TopologyFile& topology, double total);
