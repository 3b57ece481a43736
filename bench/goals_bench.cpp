// Drawing the goals of one network: the reachability marks, then the goals themselves. On
// networks of thousands of nodes the marks dominate.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "instance/goals.h"
#include "instance/matrix.h"
#include "instance/topology.h"

namespace {

void BM_GenerateGoals(benchmark::State& state) {
  const auto nodeCount = static_cast<std::uint32_t>(state.range(0));
  const double density = static_cast<double>(state.range(1)) / 100;
  std::srand(42);
  DoubleMatrix capacity = generateTopology(nodeCount, density, 10, 100);
  for (auto _ : state) {
    std::srand(7);
    Goal* goals = generateGoals(nodeCount, 100, capacity);
    benchmark::DoNotOptimize(goals);
    delete[] goals;
  }
  releaseMatrix(capacity);
}
BENCHMARK(BM_GenerateGoals)
    ->ArgNames({"nodes", "density_percent"})
    ->Args({100, 10})
    ->Args({500, 10})
    ->Args({1000, 10})
    ->Args({2000, 10})
    ->Args({2000, 50})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
