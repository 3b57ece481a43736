#include "routings/optimizer_adapter.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "optimizer/routing_optimizer.h"

namespace {

// The per-link storage of the thread's last loading that was read and dropped, for its next.
thread_local JudgedLoading spareLoading;

// The per-link vectors of two loadings exchanged, storage and all.
void swapLinkFigures(JudgedLoading& a, JudgedLoading& b) {
  a.linkLoad.swap(b.linkLoad);
  a.classLoss.swap(b.classLoss);
  a.bufferSize.swap(b.bufferSize);
  a.linkDelay.swap(b.linkDelay);
}

// Per link of `network`, in its order, what `cellOf` reads off the link's cell.
template <typename Value, typename Read>
void readLinks(const Network& network, Read cellOf, std::vector<Value>& values) {
  values.resize(network.links().size());
  Value* const out = values.data();
  std::size_t l = 0;
  for (const Link& link : network.links()) out[l++] = cellOf(link.from, link.to);
}

}  // namespace

JudgedLoading judgeLoading(const OptimizerInputs& inputs, const Network& network,
                           const Goal* goals, const OptimizerSettings& settings,
                           std::vector<WaySet> ways, std::ostream& diagnostics) {
  OptimizerInputs withGoals = inputs;
  withGoals.goals = goals;
  RoutingOptimizer optimizer(withGoals, settings, diagnostics);
  optimizer.setMode(LinkMode::queueing);
  // Only the loading is read here; the metrics serve a way search that never comes.
  optimizer.setMetricRewrite(false);
  optimizer.setWays(std::move(ways));
  optimizer.summarize();

  JudgedLoading result;
  swapLinkFigures(result, spareLoading);
  result.goalFunction = optimizer.goalFunction();
  result.transferRatio = optimizer.transferRatio();
  result.ways = optimizer.takeWays();
  const ConstDoubleMatrix load = optimizer.linkLoad();
  const ConstClassTensor loss = optimizer.classLoss();
  const ConstDoubleMatrix delay = optimizer.linkDelay();
  const UIntMatrix buffer = inputs.bufferSize;
  readLinks(network, [&](std::uint32_t i, std::uint32_t j) { return load[i][j]; }, result.linkLoad);
  readLinks(network, [&](std::uint32_t i, std::uint32_t j) { return loss[i][j][0]; },
            result.classLoss);
  readLinks(network, [&](std::uint32_t i, std::uint32_t j) { return buffer[i][j]; },
            result.bufferSize);
  readLinks(network, [&](std::uint32_t i, std::uint32_t j) { return delay[i][j]; },
            result.linkDelay);
  return result;
}

void recycleLoading(JudgedLoading&& loading) {
  if (loading.linkLoad.capacity() <= spareLoading.linkLoad.capacity()) return;
  swapLinkFigures(spareLoading, loading);
}
