// Cost of each baseline routing of one case, computed and judged, beside one optimizer run of the
// same case: networks of 30, 100 and 200 nodes at densities 0.1 and 0.5 with the driver's
// largest goal set, 100 goals of size 50 and capacities 10..100 scaled by 5 (Cap_increase 4:
// the goals fit several times over), and at 100 nodes also goals of sizes 500 and 5000 on the
// unscaled capacities (Cap_increase 0), which do not all fit, so that min_delay starts from
// max_flow; buffers of 10, drawn by the project's generators with seed 42.
//
// Counters: routing_ms is the time of the routing alone (its Time column), the rest of each
// iteration is the judge's loading; goal_function, transfer_ratio and ways are the judged
// figures; lambda, gap and iterations where the routing has them.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <sstream>

#include "optimizer/routing_optimizer.h"
#include "routings/routings.h"
#include "tests/optimizer/test_instance.h"

namespace {

InstanceParams benchCase(long nodes, long densityPercent, long goalSize, long capIncrease) {
  InstanceParams params;
  params.seed = 42;
  params.nodeCount = static_cast<std::uint32_t>(nodes);
  params.density = static_cast<double>(densityPercent) / 100.0;
  params.buffer = 10;
  params.goalCount = 100;
  params.goalSize = static_cast<double>(goalSize);
  params.capIncrease = static_cast<double>(capIncrease);
  return params;
}

void BM_Optimizer(benchmark::State& state) {
  const TestInstance instance(benchCase(state.range(0), state.range(1), state.range(2), state.range(3)));
  double score = 0;
  for (auto _ : state) {
    std::ostringstream diagnostics;
    RoutingOptimizer optimizer({instance.nodeCount, instance.goalCount(), instance.capacity,
                                instance.bufferSize, instance.goals.data()},
                               OptimizerSettings{}, diagnostics);
    optimizer.optimize();
    score = optimizer.goalFunction();
    // By address: Debian's library passes a double by value through a general register and
    // hands back garbage.
    benchmark::DoNotOptimize(&score);
  }
  state.counters["goal_function"] = score;
}

template <RoutingName name>
void BM_Routing(benchmark::State& state) {
  const TestInstance instance(benchCase(state.range(0), state.range(1), state.range(2), state.range(3)));
  const OptimizerInputs inputs{instance.nodeCount, instance.goalCount(), instance.capacity,
                             instance.bufferSize, instance.goals.data()};
  RoutingResult result;
  double routingMs = 0;
  for (auto _ : state) {
    std::ostringstream diagnostics;
    result = routeAndJudge(name, inputs, OptimizerSettings{}, diagnostics);
    routingMs += result.milliseconds;
    benchmark::DoNotOptimize(&result);
  }
  state.counters["routing_ms"] = routingMs / static_cast<double>(state.iterations());
  state.counters["goal_function"] = result.goalFunction;
  state.counters["transfer_ratio"] = result.transferRatio;
  state.counters["ways"] = result.ways;
  if (!std::isnan(result.lambda)) state.counters["lambda"] = result.lambda;
  if (!std::isnan(result.gap)) state.counters["gap"] = result.gap;
  if (result.iterations > 0) state.counters["iterations"] = result.iterations;
}

void cases(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"nodes", "density_percent", "goal_size", "cap_increase"});
  for (long nodes : {30, 100, 200}) {
    for (long density : {10, 50}) bench->Args({nodes, density, 50, 4});
  }
  bench->Args({100, 10, 500, 0})->Args({100, 50, 5000, 0});
  bench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Optimizer)->Apply(cases);
BENCHMARK(BM_Routing<RoutingName::hops>)->Name("BM_Routing/hops")->Apply(cases);
BENCHMARK(BM_Routing<RoutingName::ecmp>)->Name("BM_Routing/ecmp")->Apply(cases);
BENCHMARK(BM_Routing<RoutingName::minDelay>)->Name("BM_Routing/min_delay")->Apply(cases);
BENCHMARK(BM_Routing<RoutingName::maxFlow>)->Name("BM_Routing/max_flow")->Apply(cases);

}  // namespace

BENCHMARK_MAIN();
