// Cost of one call of each queueing operation, as flow loading and link evaluation
// make them: through the base-class pointers, one traffic class, buffer size 10.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "queueing/delay_queueing_for_all_buffers.h"
#include "queueing/loss_probability_queueing.h"

namespace {

constexpr std::int32_t kBuffer = 10;
constexpr double kCapacity = 100.0;
constexpr double kPacketBits = 8000.0;

// Loads spread over (0, capacity): the cost of pow depends on its arguments, so the benchmarks
// cycle through realistic utilisations instead of repeating one.
std::array<double, 64> makeLoads() {
  // Fills the table from 1.0 at i = 0 to 97.46875 at i = 63. Divided by kCapacity, that gives
  // utilisations of 0.01 to about 0.975, so neither 0 nor 1 is reached.
  std::array<double, 64> loads{};
  for (std::size_t i = 0; i < loads.size(); ++i) {
    loads[i] = kCapacity * (0.01 + 0.98 * static_cast<double>(i) / static_cast<double>(loads.size()));
  }
  return loads;
}

// Filled during static initialisation, before main starts the benchmarks, so building the table is
// in none of the timings.
const std::array<double, 64> kLoads = makeLoads();

void BM_Probability(benchmark::State& state) {
  const std::shared_ptr<LossProbability> model = std::make_shared<LossProbabilityQueueing>();
  std::size_t i = 0;
  for (auto _ : state) {
    double rho = kLoads[i] / kCapacity;
    // Forces rho to exist as a value before the call. The division above it is inside the timed
    // loop and is part of the figure.
    benchmark::DoNotOptimize(rho);
    double p = model->probability(rho, kBuffer);
    benchmark::DoNotOptimize(p);
    // After index 63 the walk starts again at 0. The size is a compile-time constant and a power
    // of two, so the wrap costs little beside the model.
    i = (i + 1) % kLoads.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Probability);

void BM_ClassProbabilitiesOneClass(benchmark::State& state) {
  const std::shared_ptr<LossProbability> model = std::make_shared<LossProbabilityQueueing>();
  std::size_t i = 0;
  double result = 0;
  for (auto _ : state) {
    // A pointer to one table entry with a count of 1 serves as the whole array of class loads, so
    // stepping i never lets the call run past the table.
    model->classProbabilities(&kLoads[i], 1, kCapacity, kBuffer, &result);
    benchmark::DoNotOptimize(result);
    // The result is written through a pointer, so memory is declared observed here. Otherwise the
    // compiler could drop or merge stores between iterations.
    benchmark::ClobberMemory();
    i = (i + 1) % kLoads.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassProbabilitiesOneClass);

void BM_Delay(benchmark::State& state) {
  const std::shared_ptr<Delay> model = std::make_shared<DelayQueueingForAllBuffers>();
  std::size_t i = 0;
  for (auto _ : state) {
    double load = kLoads[i];
    benchmark::DoNotOptimize(load);
    // The model takes both the utilisation and the load itself, so the division is timed along
    // with the call.
    double d = model->delay(load / kCapacity, load, kPacketBits, kBuffer);
    benchmark::DoNotOptimize(d);
    i = (i + 1) % kLoads.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Delay);

void BM_ClassDelaysOneClass(benchmark::State& state) {
  const std::shared_ptr<Delay> model = std::make_shared<DelayQueueingForAllBuffers>();
  std::size_t i = 0;
  double result = 0;
  for (auto _ : state) {
    model->classDelays(&kLoads[i], 1, kCapacity, kBuffer, &result);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
    i = (i + 1) % kLoads.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassDelaysOneClass);

}  // namespace

BENCHMARK_MAIN();
