// Cost of simulating one optimized case packet by packet: a 30-node network with 30 goals,
// drawn and optimized as a sweep does, 10^6 counted packets in one replication, with the packet
// lengths kept along the way and drawn afresh at every hop. Reports the counted packets per
// second besides the time.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "sweep/sweep_walker.h"
#include "validation/case_simulation.h"
#include "validation/optimized_case.h"
#include "validation/packet_simulation.h"
#include "validation/prediction.h"

namespace {

// The one case of a sweep of 30 nodes at density 0.3, 30 goals of size 15, buffers of 10.
class OneCase final : public SweepVisitor {
 public:
  void networkSkipped(std::uint32_t, double) override {}
  bool caseReady(CaseWork work) override {
    std::ostringstream dropped;
    optimized = optimizeCase(work.inputs(), work.settings, dropped);
    return false;
  }
  std::optional<OptimizedCase> optimized;
};

OptimizedCase benchmarkCase() {
  ExperimentConfig config;
  config.Nodes = {30, 30, 1};
  config.Dense = {0.3, 0.3, 1};
  config.Goals_num = {30, 30, 1};
  config.Buffer = {10, 10, 10};
  config.Goals_size = {15, 15, 1};
  config.New_rand = false;
  OneCase visitor;
  walkSweep(config, 42, visitor);
  return *visitor.optimized;
}

void BM_SimulateCase(benchmark::State& state) {
  const OptimizedCase optimized = benchmarkCase();
  const SimulationPlan plan = planSimulation(optimized);
  SimulationSettings settings;
  settings.packetBits = optimized.packetBits;
  settings.packets = 1000000;
  settings.warmupPackets = 0;
  settings.freshLengths = state.range(0) != 0;
  std::uint64_t counted = 0;
  for (auto _ : state) {
    const ReplicationCounts counts = simulateReplication(plan, settings);
    counted += counts.generated;
    benchmark::DoNotOptimize(counts.delivered);
  }
  std::size_t loadedLinks = 0;
  for (const OptimizedLink& link : optimized.links) loadedLinks += link.load > 0 ? 1 : 0;
  state.counters["goals"] = static_cast<double>(plan.goals.size());
  state.counters["loaded_links"] = static_cast<double>(loadedLinks);
  state.counters["packets_per_s"] =
      benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimulateCase)->Arg(0)->Arg(1)->ArgName("fresh_lengths")->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
