// Cost of one optimization run, and of one way search alone, on 100-node networks of the
// driver's largest case (100 goals of size 50, capacities 10..100 scaled by 5), for the
// optimizer and for the literal reference kept with the tests. After the runs a table gives
// the reference's time over the optimizer's for every case.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "optimizer/routing_optimizer.h"
#include "tests/optimizer/optimizer_access.h"
#include "tests/optimizer/reference_optimizer.h"
#include "tests/optimizer/test_instance.h"

namespace {

constexpr std::uint32_t kNodes = 100;

// The driver's largest case with its fixed seed; density in percent, buffer size B.
InstanceParams largestCase(long densityPercent, long buffer) {
  InstanceParams params;
  params.seed = 42;
  params.nodeCount = kNodes;
  params.density = static_cast<double>(densityPercent) / 100.0;
  params.buffer = static_cast<std::uint32_t>(buffer);
  params.goalCount = 100;
  params.goalSize = 50.0;
  return params;
}

template <typename Optimizer>
void BM_Optimize(benchmark::State& state) {
  const TestInstance instance(largestCase(state.range(0), state.range(1)));
  std::size_t ways = 0;
  double score = 0;
  for (auto _ : state) {
    // As the driver does: a new optimizer over the same borrowed inputs for every run.
    std::ostringstream diagnostics;
    Optimizer optimizer = makeOptimizer<Optimizer>(instance, OptimizerSettings{}, diagnostics);
    optimizer.optimize();
    score = optimizer.goalFunction();
    ways = 0;
    for (const auto& set : optimizer.ways()) ways += set.ways.size();
    benchmark::DoNotOptimize(score);
  }
  state.counters["ways"] = static_cast<double>(ways);
  state.counters["goal_function"] = score;
}

template <typename Optimizer>
void BM_ShortestWays(benchmark::State& state) {
  const TestInstance instance(largestCase(state.range(0), 10));
  std::ostringstream diagnostics;
  Optimizer optimizer = makeOptimizer<Optimizer>(instance, OptimizerSettings{}, diagnostics);
  optimizer.initMetrics();
  // The search works in place; every pass starts again from the first link metrics. The copy
  // costs two 100 x 100 block copies, well under 1% of a search.
  const std::size_t cells = static_cast<std::size_t>(kNodes) * kNodes;
  const auto& m = work(optimizer);
  const std::vector<double> loss(m.lossMatrix[0], m.lossMatrix[0] + cells);
  const std::vector<double> metric(m.metricMatrix[0], m.metricMatrix[0] + cells);
  for (auto _ : state) {
    std::memcpy(work(optimizer).lossMatrix[0], loss.data(), cells * sizeof(double));
    std::memcpy(work(optimizer).metricMatrix[0], metric.data(), cells * sizeof(double));
    optimizer.shortestWays();
    benchmark::DoNotOptimize(work(optimizer).nextHop[0][kNodes - 1]);
    benchmark::ClobberMemory();
  }
}

void optimizeCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"density_percent", "buffer"});
  for (const long density : {10L, 100L}) {
    for (const long buffer : {10L, 1000L}) b->Args({density, buffer});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(BM_Optimize, RoutingOptimizer)->Apply(optimizeCases);
BENCHMARK_TEMPLATE(BM_Optimize, ReferenceOptimizer)->Apply(optimizeCases);
BENCHMARK_TEMPLATE(BM_ShortestWays, RoutingOptimizer)
    ->ArgName("density_percent")->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ShortestWays, ReferenceOptimizer)
    ->ArgName("density_percent")->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// Console output as usual, and the real time of every run kept for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }

  void printRatios() const {
    const std::string optimizerName = "RoutingOptimizer";
    const std::string referenceName = "ReferenceOptimizer";
    std::printf("\n%-64s %14s %14s %8s\n", "case", "optimizer", "reference", "ratio");
    for (const auto& [name, time] : times_) {
      const std::size_t at = name.find(optimizerName);
      if (at == std::string::npos) continue;
      std::string referenceRun = name;
      referenceRun.replace(at, optimizerName.size(), referenceName);
      const auto reference = times_.find(referenceRun);
      if (reference == times_.end()) continue;
      std::printf("%-64s %11.3f ms %11.3f ms %7.2fx\n", name.c_str(), time, reference->second,
                  reference->second / time);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
