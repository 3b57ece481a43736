#pragma once
// The one place that builds and reads a RoutingOptimizer, so that a change of its constructor or
// of its accessors is adapted here alone.

#include <cstdint>
#include <ostream>
#include <vector>

#include "instance/goals.h"
#include "optimizer/way_set.h"
#include "routings/network.h"
#include "optimizer/optimizer_settings.h"
#include "routings/routing_result.h"

// The optimizer's final loading of given ways, and what the judge reads off it.
struct JudgedLoading {
  double goalFunction = 1e40;
  std::vector<double> transferRatio;  // per goal, what the admission left
  std::vector<WaySet> ways;
  // Per link of the network, in its order: the final loading's load, class loss and buffer.
  std::vector<double> linkLoad;
  std::vector<double> classLoss;
  std::vector<std::uint32_t> bufferSize;
  std::vector<double> linkDelay;  // the model's delay at the final load, seconds
};

// Constructs an optimizer over the inputs with `goals` in place of theirs, gives it `ways`, and
// runs its summary: the admission from ratio 1 with the queueing link model, as the last step of
// an optimization does.
// `network` holds the inputs' links, in whose order the per-link figures come.
JudgedLoading judgeLoading(const OptimizerInputs& inputs, const Network& network,
                           const Goal* goals, const OptimizerSettings& settings,
                           std::vector<WaySet> ways, std::ostream& diagnostics);

// Gives the per-link storage of a loading read and no longer needed to the thread's next one.
void recycleLoading(JudgedLoading&& loading);
