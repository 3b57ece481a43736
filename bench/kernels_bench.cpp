// The optimizer's kernels and whole runs, fast against literal (tests/optimizer/literal_kernels),
// on 100-node cases built as the driver builds them, and the machine's division throughput for
// comparison with the way search, which divides twice per evaluated triple. After the runs a
// table gives every literal time over its fast counterpart.
//
// Cases: densities 0.1 (sparse) and 1.0 (dense), 100 goals of size 50, buffers 10 and 1000,
// capacities 10..100 scaled like the driver's largest case (5x). Kernels run on the state of
// the first iteration of a run: the first search on the light-load metrics, and the loading,
// the marginal values and a second search on the queueing metrics.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "instance/goals.h"
#include "instance/matrix.h"
#include "instance/topology.h"
#include "optimizer/routing_optimizer.h"
#include "optimizer/way_search.h"
#include "tests/optimizer/literal_kernels.h"

namespace {

// The snapshots copy kNodes * kNodes doubles starting at row 0 of a work matrix, and marginalLink
// splits a flat index by kNodes, so the code relies on row-major matrices held in one block of
// exactly this size.
constexpr std::uint32_t kNodes = 100;
constexpr std::uint32_t kGoals = 100;
constexpr double kGoalSize = 50.0;

// One case as the driver builds it from its default ranges (10..100 goals of size 5..50).
class SweepCase {
 public:
  // Seeds the C generator once with a fixed value before the topology and then the goals are
  // drawn; keep that order, as the goals are drawn on the finished topology. The drawn goal sizes
  // are then overwritten with kGoalSize, so just the rest of each goal comes from the draw.
  SweepCase(double density, std::uint32_t buffer) {
    std::srand(42);
    DoubleMatrix drawn = generateTopology(kNodes, density, 10.0, 100.0);
    Goal* drawnGoals = generateGoals(kNodes, kGoals, drawn);
    goals.assign(drawnGoals, drawnGoals + kGoals);
    delete[] drawnGoals;
    for (Goal& goal : goals) goal.size = kGoalSize;
    bufferSize = allocUIntMatrix(kNodes, kNodes);
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      for (std::uint32_t j = 0; j < kNodes; ++j) {
        // The diagonal and pairs without a drawn link get a buffer of 0, so a non-zero buffer
        // marks the same pairs as a positive drawn capacity.
        bufferSize[i][j] = (i != j && drawn[i][j] > 0) ? buffer : 0;
      }
    }
    // With these numbers goalsBase is 50, increaseRate is 4 / (5000 / 50) = 0.04, and
    // capacityScale is 5000 / 50 * 0.04 + 1 = 5, so a drawn capacity of 10..100 is scaled by five.
    const double goalsBase = 10.0 * 5.0;
    const double increaseRate = 4.0 / ((100.0 * 50.0) / goalsBase);
    const double capacityScale =
        (static_cast<double>(kGoals) * kGoalSize) / goalsBase * increaseRate + 1.0;
    capacity = scaleCapacities(kNodes, drawn, capacityScale);
    releaseMatrix(drawn);
  }
  // The destructor releases both matrices, so a copied case would release them a second time.
  SweepCase(const SweepCase&) = delete;
  SweepCase& operator=(const SweepCase&) = delete;
  ~SweepCase() {
    releaseMatrix(capacity);
    releaseMatrix(bufferSize);
  }

  // The inputs carry this case's own matrix pointers and goal array, and the stream goes in by
  // reference; keep the case and the stream alive for as long as the optimizer.
  std::unique_ptr<RoutingOptimizer> newOptimizer(std::ostream& diagnostics) const {
    const OptimizerInputs inputs{kNodes, kGoals, capacity, bufferSize, goals.data()};
    return std::make_unique<RoutingOptimizer>(inputs, OptimizerSettings{}, diagnostics);
  }

  DoubleMatrix capacity = nullptr;
  UIntMatrix bufferSize = nullptr;
  std::vector<Goal> goals;
};

struct CaseShape {
  const char* name;
  double density;
  std::uint32_t buffer;
};
// The registered benchmarks keep pointers to these elements until they run, so the array needs
// static storage. The names must stay distinct, because they are both the keys of the case caches
// and part of the benchmark names.
const CaseShape kCases[] = {{"sparse-B10", 0.1, 10},
                           {"sparse-B1000", 0.1, 1000},
                           {"dense-B10", 1.0, 10},
                           {"dense-B1000", 1.0, 1000}};

// An optimizer at the first iteration of its run: ways traced on the first search, queueing
// mode, and (after one admission) the queueing metrics and loads of the admitted traffic.
struct FirstIteration {
  // The optimizer is built with a reference to text, which works because text is declared before
  // optimizer and is therefore constructed first and destroyed last. Swapping the two members
  // would hand over a stream that does not exist yet.
  explicit FirstIteration(const SweepCase& sweepCase) : optimizer(sweepCase.newOptimizer(text)) {
    RoutingOptimizer& o = *optimizer;
    o.setMode(LinkMode::lightLoad);
    o.initMetrics();
    // Taken before the search, which works in place on the loss and metric matrices and would
    // otherwise leave its results in the snapshot.
    snapshot(o, firstLoss, firstMetric);
    o.shortestWays();
    // The way sets are copied out, extended with the way traced for each goal, and moved back.
    // Tracing reads the weights, losses and next hops that the search has just left, so it has to
    // come before anything that refills those matrices.
    std::vector<WaySet> ways = o.ways();
    for (std::size_t g = 0; g < ways.size(); ++g) {
      ways[g].traceWay(static_cast<std::uint32_t>(o.goals()[g].source),
                       static_cast<std::uint32_t>(o.goals()[g].target), o.wayWeight(),
                       o.lossMatrix(), o.nextHop(), o.nodeCount(), text);
    }
    o.setWays(std::move(ways));
    o.setMode(LinkMode::queueing);
    double lostTraffic = 0;
    double delaySum = 0;
    // Run for its effect on the optimizer's matrices; the two sums are not used. The snapshot and
    // the load copy below must follow it, since they record the state it leaves.
    o.admitFlows(lostTraffic, delaySum);
    snapshot(o, queueingLoss, queueingMetric);
    // A copy, so that marginalLink measures at fixed loads whatever other benchmarks do to the
    // shared optimizer afterwards.
    admittedLoad.assign(work(o).linkLoad[0], work(o).linkLoad[0] + kNodes * kNodes);
  }

  static void snapshot(const RoutingOptimizer& o, std::vector<double>& loss,
                       std::vector<double>& metric) {
    loss.assign(work(o).lossMatrix[0], work(o).lossMatrix[0] + kNodes * kNodes);
    metric.assign(work(o).metricMatrix[0], work(o).metricMatrix[0] + kNodes * kNodes);
  }
  // Puts the loss and metric matrices back to a snapshot, so that a search starts from link
  // metrics and not from the result of the previous search. The next hops are left as they are.
  void restore(const std::vector<double>& loss, const std::vector<double>& metric) {
    std::copy(loss.begin(), loss.end(), work(*optimizer).lossMatrix[0]);
    std::copy(metric.begin(), metric.end(), work(*optimizer).metricMatrix[0]);
  }

  std::ostringstream text;
  std::unique_ptr<RoutingOptimizer> optimizer;
  std::vector<double> firstLoss, firstMetric, queueingLoss, queueingMetric;
  std::vector<double> admittedLoad;  // link loads of the admitted traffic
};

// Builds the case and its state on first use and returns the same object afterwards, so the
// benchmarks of one shape share one optimizer and must restore whatever they depend on. The setup
// falls outside the timed loops. The map of cases is declared before the map of states and so is
// destroyed after it, which keeps the matrices alive until the optimizers using them are gone.
FirstIteration& firstIteration(const CaseShape& shape) {
  static std::map<std::string, std::unique_ptr<SweepCase>> cases;
  static std::map<std::string, std::unique_ptr<FirstIteration>> states;
  auto& state = states[shape.name];
  if (!state) {
    cases[shape.name] = std::make_unique<SweepCase>(shape.density, shape.buffer);
    state = std::make_unique<FirstIteration>(*cases[shape.name]);
  }
  return *state;
}

constexpr double kTriples = static_cast<double>(kNodes) * kNodes * kNodes;

// Each iteration first restores the matrices, since the previous one overwrote them. The restore
// is inside the timed loop, so the fast and the literal variant both carry the cost of copying two
// blocks of 10,000 doubles.
void shortestWays(benchmark::State& state, const CaseShape* shape, bool queueing, bool fast) {
  FirstIteration& it = firstIteration(*shape);
  RoutingOptimizer& o = *it.optimizer;
  std::ostringstream text;
  for (auto _ : state) {
    if (queueing) {
      it.restore(it.queueingLoss, it.queueingMetric);
    } else {
      it.restore(it.firstLoss, it.firstMetric);
    }
    if (fast) {
      o.shortestWays();
    } else {
      WorkMatrices& m = work(o);
      literal::shortestWays(m.nodeCount, m.lossMatrix, m.metricMatrix, m.nextHop, text);
    }
    benchmark::DoNotOptimize(work(o).metricMatrix[0][0]);
  }
  // The value is per iteration, and the library scales it by the iterations and divides by the
  // time: 1,000,000 triples at 2 ms per search give 0.5 G triples/s.
  state.counters["triples/s"] =
      benchmark::Counter(kTriples, benchmark::Counter::kIsIterationInvariantRate);
}

// The fast search with one scan width, on the queueing metrics.
void searchWidth(benchmark::State& state, const CaseShape* shape, ScanWidth width) {
  FirstIteration& it = firstIteration(*shape);
  RoutingOptimizer& o = *it.optimizer;
  std::ostringstream text;
  // Declared outside the loop so that its storage can be reused from one search to the next.
  std::vector<double> rowBounds;
  for (auto _ : state) {
    it.restore(it.queueingLoss, it.queueingMetric);
    WorkMatrices& m = work(o);
    searchWays(m.nodeCount, m.lossMatrix, m.metricMatrix, m.nextHop, text, rowBounds, width);
    benchmark::DoNotOptimize(work(o).metricMatrix[0][0]);
  }
  state.counters["triples/s"] =
      benchmark::Counter(kTriples, benchmark::Counter::kIsIterationInvariantRate);
}

void loadFlows(benchmark::State& state, const CaseShape* shape, bool fast) {
  RoutingOptimizer& o = *firstIteration(*shape).optimizer;
  std::ostringstream text;
  LinkList overloadedLinks;
  // Gives each goal a ratio of 1.0 before the timing, so the starting load does not depend on the
  // ratios that the admission or an earlier benchmark left in the shared optimizer.
  o.setTransferRatios(std::vector<double>(o.transferRatio().size(), 1.0));
  for (auto _ : state) {
    double lostTraffic = 0;
    double delaySum = 0;
    if (fast) {
      o.loadFlows(overloadedLinks, lostTraffic, delaySum);
    } else {
      literal::loadFlows(o, overloadedLinks, lostTraffic, delaySum, text);
    }
    benchmark::DoNotOptimize(lostTraffic);
  }
}

void marginalLink(benchmark::State& state, const CaseShape* shape, bool fast) {
  FirstIteration& it = firstIteration(*shape);
  RoutingOptimizer& o = *it.optimizer;
  std::ostringstream text;
  // Every link at its load in the admitted traffic (most of them unloaded).
  const std::vector<double>& load = it.admittedLoad;
  std::vector<std::uint32_t> links;
  // Collects the existing links as flat indices before the timing starts; index 1234, for example,
  // is row 12, column 34. Pairs without capacity are left out.
  for (std::uint32_t c = 0; c < kNodes * kNodes; ++c) {
    if (o.capacity()[c / kNodes][c % kNodes] != 0) links.push_back(c);
  }
  for (auto _ : state) {
    double sum = 0;
    for (std::uint32_t c : links) {
      const std::uint32_t i = c / kNodes;
      const std::uint32_t j = c % kNodes;
      double marginalLoss = 0;
      double marginalDelay = 0;
      const auto buffer = static_cast<std::int32_t>(o.bufferSize()[i][j]);
      if (fast) {
        o.marginalLink(load[c], o.capacity()[i][j], buffer, marginalLoss, marginalDelay);
      } else {
        literal::marginalLink(o, load[c], o.capacity()[i][j], buffer, marginalLoss, marginalDelay,
                              text);
      }
      // Summing the losses and passing the sum to DoNotOptimize gives the calls a used result, so
      // the compiler cannot drop the loop.
      sum += marginalLoss;
    }
    benchmark::DoNotOptimize(sum);
  }
  // One iteration covers the whole list, so the time per link is the reported time divided by this
  // count.
  state.counters["links"] = static_cast<double>(links.size());
}

// One run as the driver makes it: construct, optimize, destroy.
void optimize(benchmark::State& state, const CaseShape* shape, bool fast) {
  static std::map<std::string, std::unique_ptr<SweepCase>> cases;
  auto& sweepCase = cases[shape->name];
  if (!sweepCase) sweepCase = std::make_unique<SweepCase>(shape->density, shape->buffer);
  std::ostringstream text;
  for (auto _ : state) {
    auto optimizer = sweepCase->newOptimizer(text);
    if (fast) {
      optimizer->optimize();
    } else {
      literal::optimize(*optimizer, text);
    }
    benchmark::DoNotOptimize(optimizer->goalFunction());
  }
}

// ---------------------------------------------------------------------------------------------
// Division throughput: independent divisions over arrays that stay in the first-level cache.

constexpr std::size_t kQuotients = 4096;

// The divisors run from 1.0 down to 1 - 88 / 128 = 0.3125, so none is zero, and the dividends from
// 0.25 to about 13.96. The quotients thus stay ordinary finite numbers.
struct DivisionArrays {
  DivisionArrays() : dividends(kQuotients), divisors(kQuotients), quotients(kQuotients) {
    for (std::size_t i = 0; i < kQuotients; ++i) {
      dividends[i] = 0.25 + static_cast<double>(i % 97) / 7.0;
      divisors[i] = 1.0 - static_cast<double>(i % 89) / 128.0;
    }
  }
  std::vector<double> dividends, divisors, quotients;
};

__attribute__((noinline)) void divideScalar(const double* a, const double* b, double* q) {
  for (std::size_t i = 0; i < kQuotients; ++i) {
    asm volatile("" ::: "memory");  // keeps the loop scalar: one divsd per quotient
    q[i] = a[i] / b[i];
  }
}

#if defined(__x86_64__)
__attribute__((noinline)) void divideSse2(const double* a, const double* b, double* q) {
  // There is no loop for a remainder, here or in the wider variants, so kQuotients must stay a
  // multiple of 8, the widest step. The unaligned loads and stores are needed because a vector's
  // storage need not be aligned to the register width.
  for (std::size_t i = 0; i < kQuotients; i += 2) {
    _mm_storeu_pd(q + i, _mm_div_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
  }
}

// The target attribute enables AVX2 for this function alone, so the rest of the program still runs
// on processors without it. Call it only after a check of the processor, as registerAll does; the
// same holds for the AVX-512 variant.
__attribute__((noinline, target("avx2"))) void divideAvx2(const double* a, const double* b,
                                                          double* q) {
  for (std::size_t i = 0; i < kQuotients; i += 4) {
    _mm256_storeu_pd(q + i, _mm256_div_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
  }
}

__attribute__((noinline, target("avx512f"))) void divideAvx512(const double* a, const double* b,
                                                               double* q) {
  for (std::size_t i = 0; i < kQuotients; i += 8) {
    _mm512_storeu_pd(q + i, _mm512_div_pd(_mm512_loadu_pd(a + i), _mm512_loadu_pd(b + i)));
  }
}
#endif

void divisions(benchmark::State& state, void (*divide)(const double*, const double*, double*)) {
  DivisionArrays arrays;
  for (auto _ : state) {
    divide(arrays.dividends.data(), arrays.divisors.data(), arrays.quotients.data());
    benchmark::DoNotOptimize(arrays.quotients.data());
    // Makes the compiler treat the stored quotients as read, so the writes of each pass are kept.
    benchmark::ClobberMemory();
  }
  state.counters["div/s"] = benchmark::Counter(static_cast<double>(kQuotients),
                                               benchmark::Counter::kIsIterationInvariantRate);
}

// ---------------------------------------------------------------------------------------------

// Keeps every run's time per iteration and its counters for the closing tables.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the runs as usual, then records them. Aggregates such as mean or median and failed runs
  // are skipped, so the tables rest on measured repetitions alone.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // With repetitions the fastest repetition counts: the least disturbed by other load.
      Result& result = results[run.run_name.function_name];
      // The adjusted time comes in the unit the benchmark was registered with, so this division is
      // right only while registerAll sets milliseconds on each registration: 2.5 becomes 0.0025 s.
      const double seconds = run.GetAdjustedRealTime() / 1e3;  // reported in milliseconds
      // A time of 0 marks an entry that the map has just created. Time and counters are replaced
      // together, so they come from the same repetition.
      if (result.seconds == 0 || seconds < result.seconds) {
        result.seconds = seconds;
        for (const auto& [name, counter] : run.counters) result.counters[name] = counter.value;
      }
    }
  }
  struct Result {
    double seconds = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Result> results;
};

void printTables(const RecordingReporter& reporter) {
  std::printf("\nSpeed-up of the fast kernels over the literal ones (best repetition)\n");
  std::printf("%-34s %12s %12s %9s\n", "kernel / case", "literal ms", "fast ms", "speed-up");
  for (const auto& [name, result] : reporter.results) {
    const std::string suffix = "/literal";
    // The length is checked first because the subtraction is unsigned and would wrap for a name
    // shorter than the suffix. From "loadFlows/dense-B10/literal" the base is
    // "loadFlows/dense-B10", whose partner is "loadFlows/dense-B10/fast".
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string base = name.substr(0, name.size() - suffix.size());
    const auto fast = reporter.results.find(base + "/fast");
    // A command-line filter can leave out one half of a pair; such a case gets no row.
    if (fast == reporter.results.end()) continue;
    std::printf("%-34s %12.3f %12.3f %8.1fx\n", base.c_str(), result.seconds * 1e3,
                fast->second.seconds * 1e3, result.seconds / fast->second.seconds);
  }

  double peak = 0;
  std::string peakName;
  for (const auto& [name, result] : reporter.results) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind("divisions/", 0) != 0) continue;
    const auto rate = result.counters.find("div/s");
    if (rate != result.counters.end() && rate->second > peak) {
      peak = rate->second;
      peakName = name;
    }
  }
  // Without a recorded division rate there is nothing to compare with, and the percentages below
  // would divide by zero.
  if (peak == 0) return;
  std::printf("\nWay search against the division throughput (%s: %.2f G divisions/s)\n",
              peakName.c_str(), peak / 1e9);
  std::printf("%-34s %14s %16s %10s\n", "search / case", "G triples/s", "G divisions/s *",
              "of peak");
  // A search at 3 G triples/s against a peak of 8 G divisions/s shows 6 G divisions/s and 75 %.
  // The figure can pass 100 % when a search does not evaluate each triple. The scanWidth runs are
  // not listed here, as their names have another prefix.
  for (const auto& [name, result] : reporter.results) {
    if (name.rfind("shortestWays/", 0) != 0) continue;
    const auto rate = result.counters.find("triples/s");
    if (rate == result.counters.end()) continue;
    // Two divisions per triple if every triple were evaluated.
    std::printf("%-34s %14.3f %16.3f %9.0f%%\n", name.c_str(), rate->second / 1e9,
                2 * rate->second / 1e9, 100 * 2 * rate->second / peak);
  }
  std::printf("* two divisions per (k, i, j) triple: what evaluating every triple would need\n");
}

// The names built here are a contract with printTables, which pairs runs by the endings "/fast"
// and "/literal" and picks rows by the prefixes "divisions/" and "shortestWays/". The shapes are
// iterated by reference because their addresses are stored for later; the address of a loop copy
// would dangle by the time the benchmarks run.
void registerAll() {
  for (const CaseShape& shape : kCases) {
    const std::string c = shape.name;
    for (bool fast : {false, true}) {
      const std::string variant = fast ? "/fast" : "/literal";
      benchmark::RegisterBenchmark(("shortestWays/first-" + c + variant).c_str(), shortestWays,
                                   &shape, false, fast)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("shortestWays/queueing-" + c + variant).c_str(), shortestWays,
                                   &shape, true, fast)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("loadFlows/" + c + variant).c_str(), loadFlows, &shape, fast)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("marginalLink/all-links-" + c + variant).c_str(), marginalLink,
                                   &shape, fast)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("optimize/" + c + variant).c_str(), optimize, &shape, fast)
          ->Unit(benchmark::kMillisecond);
    }
  }
  const std::pair<const char*, ScanWidth> widths[] = {
      {"scalar", ScanWidth::scalar}, {"sse2", ScanWidth::sse2}, {"avx2", ScanWidth::avx2},
      {"avx512", ScanWidth::avx512}};
  for (const CaseShape& shape : kCases) {
    for (const auto& [name, width] : widths) {
      // A width that is not available is never registered, so searchWidth does not have to check
      // it.
      if (!scanAvailable(width)) continue;
      benchmark::RegisterBenchmark(
          ("scanWidth/queueing-" + std::string(shape.name) + "/" + name).c_str(), searchWidth,
          &shape, width)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("divisions/scalar", divisions, divideScalar)
      ->Unit(benchmark::kMillisecond);
#if defined(__x86_64__)
  benchmark::RegisterBenchmark("divisions/sse2", divisions, divideSse2)
      ->Unit(benchmark::kMillisecond);
  // Checked at run time, since executing these instructions on a processor without them would end
  // the program. SSE2 needs no check, being part of the x86-64 baseline.
  if (__builtin_cpu_supports("avx2")) {
    benchmark::RegisterBenchmark("divisions/avx2", divisions, divideAvx2)
        ->Unit(benchmark::kMillisecond);
  }
  if (__builtin_cpu_supports("avx512f")) {
    benchmark::RegisterBenchmark("divisions/avx512", divisions, divideAvx512)
        ->Unit(benchmark::kMillisecond);
  }
#endif
}

}  // namespace

// Registration must precede the run, and Initialize removes the library's own flags from argv, so
// whatever remains is reported as unknown and ends the program with 1. The tables come last
// because the reporter fills its results during the run.
int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printTables(reporter);
  benchmark::Shutdown();
  return 0;
}
