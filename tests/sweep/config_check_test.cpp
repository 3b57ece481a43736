/*
 * Pins down which sweep configurations are refused, which only draw warnings, and in what exact
 * words. Tables of named rows each hold a change to a default ExperimentConfig; a parameterized
 * test applies it, calls checkConfig or configWarnings and compares the whole list of texts, so
 * number, order and wording all count. Other tests read example files or raw input and pass the
 * result through the same checks. The last ones replay a level's additions one by one and compare
 * the outcome with addedRangeProblem and with an estimate of the pass count.
 */
#include "sweep/config_check.h"
#include "sweep/sweep_network.h"
#include "sweep/sweep_walker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/named_cases.h"
#include "tests/support/reasons.h"

namespace {

using namedCases::PrintTo;

// Every ordered comparison with NaN is false, so a level whose value or end is NaN fails value <=
// end and stops there.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// The ull suffix keeps the product in 64 bits, which 8 * gibibyte needs. Given to checkConfig as
// the memory size, it appears in refusals as 1024 MiB.
constexpr std::uint64_t gibibyte = 1024ull * 1024 * 1024;

// `caseCount` cases on one network of `nodeCount` nodes: one density, goal count and buffer size,
// and goal sizes 1 to caseCount.
void casesOnOneNetwork(ExperimentConfig& config, std::uint32_t nodeCount, double caseCount) {
  config.Nodes = {nodeCount, nodeCount, 1};
  config.Dense = {1, 1, 1};
  config.Goals_num = {10, 10, 1};
  // Buffer is multiplied by its step instead of added to: 10 runs, then 10 * 10 = 100 lies past
  // the end of 10, so this too is a single pass.
  config.Buffer = {10, 10, 10};
  config.Goals_size = {1, caseCount, 1};
}

struct CheckCase {
  const char* name;
  std::function<void(ExperimentConfig&)> change;  // applied to the defaults
  // The complete list in the order checkConfig reports it; empty means the configuration is
  // accepted.
  std::vector<std::string> expectedRefusals;
};

// Several rows stand on the two sides of a limit. From 5 a node step of 4294967290 lands on
// 4294967295, the largest 32-bit value, and so passes its end without wrapping; a level that ends
// at that value has no larger one to stop at. A Goals_size from 1 to 2 in steps of 2^-32 makes
// 2^32 + 1 passes, one above the limit of 4294967296, while steps of 2^-31 make about half as many
// and are accepted. A Buffer of 10 multiplied by 65536 gives 655360 and then 42949672960, which 32
// bits cannot hold.
const CheckCase checkCases[] = {
    {"Defaults", [](ExperimentConfig&) {}, {}},
    {"NodesStepZero", [](ExperimentConfig& c) { c.Nodes = {10, 100, 0}; },
     {"Nodes (beg: 10, end: 100, step: 0): a step of 0 never passes end: the sweep would never "
      "end"}},
    {"NodesWrapsAround", [](ExperimentConfig& c) { c.Nodes = {10, 4294967295u, 4294967290u}; },
     {"Nodes (beg: 10, end: 4294967295, step: 4294967290): after 10 the next value would be "
      "4294967300, past 4294967295, the largest 32-bit value: the sweep would wrap around"}},
    {"NodesNextValueFitsExactly", [](ExperimentConfig& c) { c.Nodes = {5, 4294967290u, 4294967290u}; },
     {}},
    {"NodesEndingAtTheLargestValueWraps", [](ExperimentConfig& c) { c.Nodes = {2, 4294967295u, 1}; },
     {"Nodes (beg: 2, end: 4294967295, step: 1): after 4294967295 the next value would be "
      "4294967296, past 4294967295, the largest 32-bit value: the sweep would wrap around",
      "Nodes (beg: 2, end: 4294967295, step: 1): 4294967295 nodes make 18446744065119617025 node "
      "pairs, which reach 2^32, more cells than a matrix can hold"}},
    {"GoalsNumStepZero", [](ExperimentConfig& c) { c.Goals_num = {10, 100, 0}; },
     {"Goals_num (beg: 10, end: 100, step: 0): a step of 0 never passes end: the sweep would "
      "never end"}},
    {"NoPassNeedsNoStep",
     [](ExperimentConfig& c) {
       // Goals_num is empty and has a step of 0, yet no refusal names it: Dense, a level further
       // out, takes no value, so the loop over Goals_num is not entered.
       c.Goals_num = {200, 100, 0};
       c.Dense = {0.5, 0.4, 0};
     },
     {"Dense (beg: 0.5, end: 0.4, step: 0): beg lies above end, so this level takes no value and the sweep has no "
      "case at all"}},
    {"LevelsInsideAnEmptyLevelAreNeverReached",
     [](ExperimentConfig& c) {
       // 100 lies above 10, so Nodes takes no value. The step of 0 in Dense and of 1 in Buffer
       // would each be refused on their own as never ending, but only the outer empty level is
       // reported.
       c.Nodes = {100, 10, 0};
       c.Dense = {0.1, 1, 0};
       c.Buffer = {10, 100, 1};
     },
     {"Nodes (beg: 100, end: 10, step: 0): beg lies above end, so this level takes no value and the sweep has no "
      "case at all"}},
    {"BufferFromZero", [](ExperimentConfig& c) { c.Buffer = {0, 1000, 10}; },
     {"Buffer (beg: 0, end: 1000, step: 10): the buffer size is multiplied by the step, so from a "
      "beg of 0 it never grows: the sweep would never end"}},
    {"BufferStepZero", [](ExperimentConfig& c) { c.Buffer = {10, 1000, 0}; },
     {"Buffer (beg: 10, end: 1000, step: 0): a step of 0 makes the buffer size 0, which never "
      "grows: the sweep would never end"}},
    {"BufferStepOne", [](ExperimentConfig& c) { c.Buffer = {10, 1000, 1}; },
     {"Buffer (beg: 10, end: 1000, step: 1): a step of 1 leaves the buffer size unchanged: the "
      "sweep would never end"}},
    {"BufferWrapsAround", [](ExperimentConfig& c) { c.Buffer = {10, 4294967295u, 65536}; },
     {"Buffer (beg: 10, end: 4294967295, step: 65536): after 655360 the next value would be "
      "42949672960, past 4294967295, the largest 32-bit value: the sweep would wrap around"}},
    {"BufferStepOneWithoutPass", [](ExperimentConfig& c) { c.Buffer = {2000, 1000, 1}; },
     {"Buffer (beg: 2000, end: 1000, step: 1): beg lies above end, so this level takes no value and the sweep has no "
      "case at all"}},
    {"DenseStepZero", [](ExperimentConfig& c) { c.Dense = {0.1, 1, 0}; },
     {"Dense (beg: 0.1, end: 1, step: 0): a step that is not positive never passes end: the sweep "
      "would never end"}},
    {"DenseStepNegative", [](ExperimentConfig& c) { c.Dense = {0.1, 1, -0.1}; },
     {"Dense (beg: 0.1, end: 1, step: -0.1): a step that is not positive never passes end: the "
      "sweep would never end"}},
    {"DenseStepTooSmallToChangeBeg", [](ExperimentConfig& c) { c.Dense = {0.1, 1, 1e-20}; },
     {"Dense (beg: 0.1, end: 1, step: 1e-20): the step is too small to change the value 0.1 "
      "(value + step == value): the sweep would never end"}},
    {"GoalsSizeStallsNearEnd", [](ExperimentConfig& c) { c.Goals_size = {5, 1e20, 5}; },
     {"Goals_size (beg: 5, end: 1e+20, step: 5): the step is too small to change the values near "
      "1e+20 (value + step == value): the sweep would never end"}},
    {"GoalsSizeInfiniteEnd", [](ExperimentConfig& c) { c.Goals_size = {5, infinity, 5}; },
     {"Goals_size (beg: 5, end: inf, step: 5): an infinite end is never passed: the sweep would "
      "never end"}},
    {"DenseInfiniteBeg", [](ExperimentConfig& c) { c.Dense = {-infinity, 1, 0.1}; },
     {"Dense (beg: -inf, end: 1, step: 0.1): an infinite beg never changes: the sweep would never "
      "end"}},
    {"NaNEndsALevel",
     [](ExperimentConfig& c) {
       // Although NaN is not positive, this step is not refused as never ending, since the sum
       // fails the next comparison with 1. The only refusal expected comes from Goals_size.
       c.Dense = {0.1, 1, nan};      // one pass, then the value is NaN
       c.Goals_size = {5, nan, 0};  // no pass
     },
     {"Goals_size (beg: 5, end: nan, step: 0): beg lies above end, so this level takes no value and the sweep has no "
      "case at all"}},
    {"DenseAstronomicallyManyPasses", [](ExperimentConfig& c) { c.Dense = {0.2, 5e11, 0.8}; },
     {"Dense (beg: 0.2, end: 5e+11, step: 0.8): it would make about 6.25e+11 passes, more than "
      "4294967296, the most a level may make: the step is far too small for the range"}},
    {"GoalsSizeJustAboveThePassLimit",
     [](ExperimentConfig& c) { c.Goals_size = {1, 2, std::ldexp(1.0, -32)}; },
     {"Goals_size (beg: 1, end: 2, step: 2.32831e-10): it would make about 4.29497e+09 passes, "
      "more than 4294967296, the most a level may make: the step is far too small for the range"}},
    {"GoalsSizeAtHalfThePassLimit",
     [](ExperimentConfig& c) { c.Goals_size = {1, 2, std::ldexp(1.0, -31)}; }, {}},
    // end - beg overflows; the pass count does not.
    {"DenseFromTheLowestToTheHighestDouble",
     [](ExperimentConfig& c) { c.Dense = {-1.7e308, 1.7e308, 1e300}; }, {}},
    {"GoalsNumBegZero", [](ExperimentConfig& c) { c.Goals_num = {0, 100, 10}; },
     {"Goals_num (beg: 0, end: 100, step: 10): beg must be positive, since the capacity scale "
      "divides by Goals_num.beg * Goals_size.beg"}},
    {"GoalsSizeBegNotPositive",
     [](ExperimentConfig& c) { c.Goals_size = {-5, 50, 5}; },
     {"Goals_size (beg: -5, end: 50, step: 5): beg must be positive, since the capacity scale "
      "divides by Goals_num.beg * Goals_size.beg"}},
    {"GoalsSizeBegNaN", [](ExperimentConfig& c) { c.Goals_size = {nan, 50, 5}; },
     {"Goals_size (beg: nan, end: 50, step: 5): beg must be positive, since the capacity scale "
      "divides by Goals_num.beg * Goals_size.beg",
      "Goals_size (beg: nan, end: 50, step: 5): beg lies above end, so this level takes no value "
      "and the sweep has no case at all"}},
    {"NodePairsReach2To32", [](ExperimentConfig& c) { c.Nodes = {10, 65536, 65526}; },
     {"Nodes (beg: 10, end: 65536, step: 65526): 65536 nodes make 4294967296 node pairs, which "
      "reach 2^32, more cells than a matrix can hold"}},
    {"MatricesExceedMemory", [](ExperimentConfig& c) { c.Nodes = {10, 5000, 4990}; },
     {"Nodes (beg: 10, end: 5000, step: 4990): 5000 nodes need about 2765 MiB for the matrices of "
      "one case (116 bytes for each of the 25000000 node pairs), more than the 1024 MiB of "
      "physical memory"}},
    {"LargestNodeCountIsTheLastPass", [](ExperimentConfig& c) { c.Nodes = {10, 5000, 4995}; },
     {}},
    {"ThreadsAtTheLimit",
     [](ExperimentConfig& c) {
       // 4096 is the largest count accepted. Nodes stays at 20 because memory grows with the
       // workers: at 116 bytes for a run and 8 for a held case, 4096 runs and 8192 cases take
       // 540672 bytes for each of 400 node pairs, about 206 MiB. 100 nodes would need 25 times
       // that.
       c.Threads = 4096;
       c.Nodes = {10, 20, 10};
     },
     {}},
    // Every worker runs an optimizer of its own, and two cases per worker are held for them.
    {"WorkersMultiplyTheMemory",
     [](ExperimentConfig& c) {
       // Ten runs at 116 bytes and 20 held cases at 8 bytes make 1160 + 160 = 1320 bytes for each
       // node pair, about 1258 MiB for 1000000 pairs. A single worker needs 116 bytes a pair, some
       // 110 MiB, and is accepted in a later row.
       c.Nodes = {10, 1000, 990};
       c.Threads = 10;
     },
     {"Nodes (beg: 10, end: 1000, step: 990): 1000 nodes need about 1258 MiB for the matrices of "
      "10 runs at once on the 10 worker threads (Threads) and 20 cases held for them (1320 bytes "
      "for each of the 1000000 node pairs), more than the 1024 MiB of physical memory"}},
    // One case keeps at most its ten runs going, however many workers wait; 64 workers would
    // need 6.4 GiB.
    {"OneCaseOnManyWorkers",
     [](ExperimentConfig& c) {
       // With one case there are ten runs and one held case to count: 10 * 116 + 8 = 1168 bytes
       // for each of 810000 pairs, about 902 MiB, just under the limit.
       casesOnOneNetwork(c, 900, 1);
       c.Threads = 64;
     },
     {}},
    {"OneLargerCaseOnManyWorkers",
     [](ExperimentConfig& c) {
       casesOnOneNetwork(c, 1000, 1);
       c.Threads = 64;
     },
     {"Nodes (beg: 1000, end: 1000, step: 1): 1000 nodes need about 1113 MiB for the matrices of "
      "10 runs at once on the 64 worker threads (Threads) and 1 case held for them (1168 bytes "
      "for each of the 1000000 node pairs), more than the 1024 MiB of physical memory"}},
    // Ten cases in all: 20 runs at once need 1853 MiB, the shard's single case 902 MiB.
    {"TenCasesOnTwentyWorkers",
     [](ExperimentConfig& c) {
       // Ten cases offer up to 100 runs, so here the 20 workers set the limit. Two held cases for
       // each worker would be 40, but only ten exist, which gives 20 * 116 + 10 * 8 = 2400 bytes a
       // pair.
       casesOnOneNetwork(c, 900, 10);
       c.Threads = 20;
     },
     {"Nodes (beg: 900, end: 900, step: 1): 900 nodes need about 1853 MiB for the matrices of 20 "
      "runs at once on the 20 worker threads (Threads) and 10 cases held for them (2400 bytes for "
      "each of the 810000 node pairs), more than the 1024 MiB of physical memory"}},
    {"AShardHoldsOnlyItsOwnCases",
     [](ExperimentConfig& c) {
       casesOnOneNetwork(c, 900, 10);
       c.Threads = 20;
       // Needed because a run split into several shards is refused when its seed comes from the
       // clock, which would hide what this row tests.
       c.New_rand = false;
       // One shard of ten gets one of the ten cases, so the estimate falls to ten runs and one
       // held case although 20 workers are set.
       c.Shard = {3, 10};
     },
     {}},
    {"OneWorkerFitsTheSameNodes", [](ExperimentConfig& c) { c.Nodes = {10, 1000, 990}; }, {}},
    {"ThreadsAboveTheLimit", [](ExperimentConfig& c) { c.Threads = 4097; },
     {"Threads 4097: more than 4096 worker threads are refused; 0 means one per available core"}},
    {"ShardCountZero", [](ExperimentConfig& c) { c.Shard = {0, 0}; },
     {"Shard (index: 0, count: 0): count must be at least 1"}},
    {"ShardIndexNotBelowCount",
     [](ExperimentConfig& c) {
       c.Shard = {3, 3};
       c.New_rand = false;
     },
     {"Shard (index: 3, count: 3): index must lie below count, from 0 to 2"}},
    {"ShardWithFixedSeed",
     [](ExperimentConfig& c) {
       c.Shard = {2, 3};
       c.New_rand = false;
     },
     {}},
    {"ShardWithClockSeed", [](ExperimentConfig& c) { c.Shard = {1, 2}; },
     {"Shard (index: 1, count: 2): every shard must draw the instances of the whole run, which a "
      "seed from the clock (New_rand 1) cannot give: use New_rand 0"}},
    {"ResumeWithClockSeed", [](ExperimentConfig& c) { c.Resume = true; },
     {"Resume 1: resuming must draw the instances of the interrupted run again, which a seed "
      "from the clock (New_rand 1) cannot give: use New_rand 0"}},
    {"RoutingsListed", [](ExperimentConfig& c) { c.Routings.text = "max_flow,hops"; }, {}},
    {"RoutingsUnknownName", [](ExperimentConfig& c) { c.Routings.text = "hops,ospf"; },
     {"Routings hops,ospf: \"ospf\" is no routing (the names are none, hops, ecmp, min_delay, "
      "max_flow, separated by commas without spaces)"}},
    {"RoutingsNoneBesideNames", [](ExperimentConfig& c) { c.Routings.text = "none,ecmp"; },
     {"Routings none,ecmp: \"none,ecmp\": none cannot stand beside other names (the names are "
      "none, hops, ecmp, min_delay, max_flow, separated by commas without spaces)"}},
    {"EveryProblemIsNamed",
     [](ExperimentConfig& c) {
       // A level that never ends, unlike an empty one, does not keep the levels inside it from
       // being checked. Goals_size adds two refusals of its own: one for the step of 0 and one for
       // the beg of 0, which would make the divisor of the capacity scale 0.
       c.Nodes = {10, 20, 0};
       c.Goals_size = {0, 50, 0};
     },
     {"Nodes (beg: 10, end: 20, step: 0): a step of 0 never passes end: the sweep would never end",
      "Goals_size (beg: 0, end: 50, step: 0): a step that is not positive never passes end: the "
      "sweep would never end",
      "Goals_size (beg: 0, end: 50, step: 0): beg must be positive, since the capacity scale "
      "divides by Goals_num.beg * Goals_size.beg"}},
};

class CheckConfigTest : public testing::TestWithParam<CheckCase> {};

// Applies the row's change to the defaults and compares all refusals at once, so an extra or
// reordered one fails as much as a missing one. The memory size is passed in, so the memory rows
// do not depend on the machine.
TEST_P(CheckConfigTest, RefusesWhatCannotRun) {
  ExperimentConfig config;
  GetParam().change(config);
  EXPECT_EQ(reasonsOf(checkConfig(config, gibibyte)), GetParam().expectedRefusals);
}

INSTANTIATE_TEST_SUITE_P(Configurations, CheckConfigTest, testing::ValuesIn(checkCases),
                         namedCases::caseName);

TEST(CheckConfig, QuickExampleReadsCleanlyAndRuns) {
  std::ifstream file(NETSWEEP_SOURCE_DIR "/examples/quick/config.txt");
  ASSERT_TRUE(file.is_open());
  std::ostringstream warnings;
  const ExperimentConfig config = readConfig(file, warnings);
  EXPECT_EQ(warnings.str(), "");
  EXPECT_FALSE(config.New_rand);
  EXPECT_EQ(config.Nodes, (SweepRange<std::uint32_t>{10, 50, 20}));
  EXPECT_TRUE(reasonsOf(checkConfig(config, gibibyte)).empty());
  EXPECT_EQ(configWarnings(config), std::vector<std::string>{});
}

// A control group value of 0 counts as no limit and a physical value of 0 as unknown, so a 0 does
// not win as the smaller number unless both are 0. A group limit above the physical memory has no
// effect, and the source text follows whichever value was taken.
TEST(MemoryLimit, TheSmallerOfPhysicalMemoryAndTheControlGroupsLimit) {
  const char* const physical = "of physical memory";
  const char* const group = "allowed by the memory limit of the program's control group";
  const struct {
    std::uint64_t physical;
    std::uint64_t controlGroup;
    std::uint64_t expectedBytes;
    const char* expectedSource;
  } cases[] = {
      {8 * gibibyte, 0, 8 * gibibyte, physical},
      {8 * gibibyte, 2 * gibibyte, 2 * gibibyte, group},
      {8 * gibibyte, 16 * gibibyte, 8 * gibibyte, physical},
      {0, 2 * gibibyte, 2 * gibibyte, group},
      {0, 0, 0, physical},
  };
  for (const auto& c : cases) {
    const MemoryLimit limit = memoryLimit(c.physical, c.controlGroup);
    EXPECT_EQ(limit.bytes, c.expectedBytes) << c.physical << " " << c.controlGroup;
    EXPECT_STREQ(limit.source, c.expectedSource) << c.physical << " " << c.controlGroup;
  }
  ExperimentConfig config;
  config.Nodes = {10, 5000, 4990};
  // 5000 nodes need 25000000 * 116 bytes, about 2765 MiB, which 8 GiB would hold. Only the control
  // group's 512 MiB refuse it, and the text must name that source.
  EXPECT_EQ(reasonsOf(checkConfig(config, memoryLimit(8 * gibibyte, gibibyte / 2))),
            std::vector<std::string>{
                "Nodes (beg: 10, end: 5000, step: 4990): 5000 nodes need about 2765 MiB for the "
                "matrices of one case (116 bytes for each of the 25000000 node pairs), more than "
                "the 512 MiB allowed by the memory limit of the program's control group"});
}

struct WarningCase {
  const char* name;
  std::function<void(ExperimentConfig&)> change;  // applied to the defaults
  std::vector<std::string> expectedWarnings;
};

// A level misses its end when the repeated sums land just above it: 0.2 + 0.2 + 0.2 is
// 0.6000000000000001, so 0.6 is not run. The proposed end lies half a step further, 0.7 here and
// 1.45 for an end of 1.4 in steps of 0.1: far enough to cover the rounding, too near to let in
// another value. Among the capacity rows, {100, -10} draws two warnings, for the reversed order
// and for the negative part.
const WarningCase warningCases[] = {
    // The default densities round too, but their tenth sum lies below 1.
    {"Defaults", [](ExperimentConfig&) {}, {}},
    {"DenseMissesItsEndByRounding", [](ExperimentConfig& c) { c.Dense = {0.2, 0.6, 0.2}; },
     {"Dense (beg: 0.2, end: 0.6, step: 0.2): runs 0.2 and 0.4 but not 0.6: the sums gather "
      "rounding, and the next one is 0.6000000000000001, just above end; to include 0.6, give an "
      "end a little above it, such as 0.7"}},
    {"GoalsSizeMissesItsEndByRounding", [](ExperimentConfig& c) { c.Goals_size = {0.1, 0.3, 0.1}; },
     {"Goals_size (beg: 0.1, end: 0.3, step: 0.1): runs 0.1 and 0.2 but not 0.3: the sums "
      "gather rounding, and the next one is 0.30000000000000004, just above end; to include 0.3, "
      "give an end a little above it, such as 0.35"}},
    {"LongLevelListedShort", [](ExperimentConfig& c) { c.Goals_size = {0.1, 1.4, 0.1}; },
     {"Goals_size (beg: 0.1, end: 1.4, step: 0.1): runs 0.1, 0.2, 0.3, ..., 1.3 (13 values) but "
      "not 1.4: the sums gather rounding, and the next one is 1.4000000000000001, just above end; "
      "to include 1.4, give an end a little above it, such as 1.45"}},
    // Sums that reach their end, or an end that stops a level on purpose.
    {"SumReachesTheEnd", [](ExperimentConfig& c) { c.Dense = {0.1, 0.7, 0.1}; }, {}},
    {"EndBetweenTwoSums", [](ExperimentConfig& c) { c.Dense = {0.1, 0.55, 0.1}; }, {}},
    {"EndJustBelowAnExactSum", [](ExperimentConfig& c) { c.Goals_size = {1, 2.9999999, 1}; }, {}},
    {"DenseAboveOne", [](ExperimentConfig& c) { c.Dense = {0.5, 1.5, 0.5}; },
     {"Dense (beg: 0.5, end: 1.5, step: 0.5): takes densities above 1 (up to 1.5): a density is "
      "the chance of a link, and above 1 every link is drawn, so those rows repeat the rows of "
      "Dense 1"}},
    {"DenseBelowZero", [](ExperimentConfig& c) { c.Dense = {-0.5, 0.5, 0.5}; },
     {"Dense (beg: -0.5, end: 0.5, step: 0.5): takes densities below 0 (from -0.5): a density is "
      "the chance of a link, and below 0 no link is drawn, as at 0"}},
    {"CapacityMinAboveMax", [](ExperimentConfig& c) { c.Capacity = {100, 10}; },
     {"Capacity (min: 100, max: 10): min lies above max: the capacities are drawn between them "
      "all the same"}},
    {"CapacityPartlyNegative", [](ExperimentConfig& c) { c.Capacity = {100, -10}; },
     {"Capacity (min: 100, max: -10): min lies above max: the capacities are drawn between them "
      "all the same",
      "Capacity (min: 100, max: -10): negative capacities make links that carry nothing, though "
      "goals are drawn across them: cases whose goals need such a link stop with goal function "
      "1e+40"}},
    {"NoCapacityPositive", [](ExperimentConfig& c) { c.Capacity = {-5, 0}; },
     {"Capacity (min: -5, max: 0): no capacity is positive, so no link can carry traffic: every "
      "case stops at once with goal function 1e+40"}},
    {"EveryCapacityZero", [](ExperimentConfig& c) { c.Capacity = {0, 0}; },
     {"Capacity (min: 0, max: 0): every capacity is 0, which means no link: every network is "
      "skipped"}},
    // A drawn 0 is no link, as for any pair the density leaves out.
    {"CapacityFromZero", [](ExperimentConfig& c) { c.Capacity = {0, 10}; }, {}},
};

class ConfigWarningsTest : public testing::TestWithParam<WarningCase> {};

TEST_P(ConfigWarningsTest, NameWhatRunsOtherwiseThanItSeems) {
  ExperimentConfig config;
  GetParam().change(config);
  // A memory size of 0 leaves the memory check out. The ASSERT ends the row if it is refused,
  // since warnings describe what a sweep does when it runs.
  ASSERT_EQ(reasonsOf(checkConfig(config, 0)), std::vector<std::string>{});
  EXPECT_EQ(configWarnings(config), GetParam().expectedWarnings);
}

INSTANTIATE_TEST_SUITE_P(Configurations, ConfigWarningsTest, testing::ValuesIn(warningCases),
                         [](const testing::TestParamInfo<WarningCase>& info) {
                           return std::string(info.param.name);
                         });

// Wherever a level misses its end by rounding, the end it proposes takes in the missed sum and
// no sum after it, and a level that reaches its end is not warned about.
TEST(ConfigWarnings, ProposedEndIncludesTheMissedSumOnly) {
  int warned = 0;
  for (int begTenths = 1; begTenths <= 9; ++begTenths) {
    for (int stepTenths = 1; stepTenths <= 5; ++stepTenths) {
      for (int passes = 1; passes <= 30; ++passes) {
        ExperimentConfig config;
        // Dividing a whole number of tenths gives the double nearest to the decimal, as writing
        // 0.3 would; 3 * 0.1 would already carry the rounding that the loop is meant to produce.
        const double step = stepTenths / 10.0;
        // The end is the decimal value after `passes` steps, so exact arithmetic would take passes
        // + 1 values. For 0.1, 0.3, 0.1 passes is 2, but the third sum is 0.30000000000000004 and
        // only two values are taken.
        config.Goals_size = {begTenths / 10.0, (begTenths + stepTenths * passes) / 10.0, step};
        const std::vector<std::string> warnings = configWarnings(config);
        // The literal level and the count of its values the decimal end means.
        int taken = 0;
        double value = config.Goals_size.beg;
        for (; value <= config.Goals_size.end; value += step) ++taken;
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << config.Goals_size.beg << " "
                                        << config.Goals_size.end << " " << step);
        // Taking exactly `passes` values means that the last one was lost to rounding, which calls
        // for one warning; any other count calls for none.
        ASSERT_EQ(warnings.size(), taken == passes ? 1u : 0u);
        if (warnings.empty()) continue;
        ++warned;
        const std::string& text = warnings.front();
        // The proposed end is the last word of the warning, so this depends on the text ending in
        // the number.
        const std::string proposed = text.substr(text.rfind(' ') + 1);
        config.Goals_size.end = std::stod(proposed);
        taken = 0;
        // Replays the level with the proposed end: for 0.1 to 0.3 it is 0.35, which takes in
        // 0.30000000000000004 but not the 0.4 after it.
        for (value = config.Goals_size.beg; value <= config.Goals_size.end; value += step) ++taken;
        EXPECT_EQ(taken, passes + 1) << text;
        EXPECT_EQ(configWarnings(config), std::vector<std::string>{}) << text;
      }
    }
  }
  EXPECT_GT(warned, 100);
}

// Goes the whole way of a sweep on a given network: read the file, load the network it names,
// derive the swept configuration from both, then check that and list its cases.
TEST(CheckConfig, TopologyExamplesReadCleanlyAndRun) {
  const struct {
    const char* folder;
    const char* topology;
    const char* routings;
  } examples[] = {{"topologies", "backbone.txt", "none"},
                  {"baselines", "../topologies/backbone.txt", "hops,ecmp,min_delay,max_flow"}};
  for (const auto& example : examples) {
    SCOPED_TRACE(example.folder);
    const std::filesystem::path folder =
        std::filesystem::path(NETSWEEP_SOURCE_DIR "/examples") / example.folder;
    std::ifstream file(folder / "config.txt");
    ASSERT_TRUE(file.is_open());
    std::ostringstream warnings;
    const ExperimentConfig config = readConfig(file, warnings);
    EXPECT_EQ(config.Topology, example.topology);
    EXPECT_EQ(config.Routings.text, example.routings);
    // Writes to the same stream as readConfig, so the check for silence further down covers both
    // steps.
    const Checked<SweepNetwork> network = loadSweepNetwork(config, folder, warnings);
    // Has to come before *network is used: after a failed load there is no network, and the first
    // reason is printed instead.
    ASSERT_TRUE(network) << reasonsOf(network).front();
    EXPECT_EQ(warnings.str(), "");
    const ExperimentConfig swept = sweptConfig(config, *network);
    EXPECT_TRUE(reasonsOf(checkConfig(swept, gibibyte)).empty());
    EXPECT_EQ(casesWithRows(swept, swept.Seed, 1000).size(), 150u);
  }
}

// Inputs the fuzz target of config.txt found, read and checked as the program does.
struct FoundInput {
  const char* name;
  std::string file;
  std::vector<std::string> expectedRefusals;
};

// The 0.8 on the next line becomes the step, so the level would take (5e11 - 0.2) / 0.8, about
// 6.25e11, passes. The lower-case nodes is no key and changes nothing, and Goals_size runs once,
// as 0.5 + 100 lies past 25.
const FoundInput foundInputs[] = {
    // Passed every check and would have made about 6e11 passes: "0.2.5E12" reads as beg 0.2 and
    // end .5E12.
    {"DenseFarTooSmallStep",
     "# sweep\nDense\n0.2.5E12\n0.8\n0.\n2Capacity 20 200 pac3iy0t  300\nnodes  3 7 8\n"
     "Goals_size 5e-1 2.5E1 1e2\nNew_rand 0\n",
     {"Dense (beg: 0.2, end: 5e+11, step: 0.8): it would make about 6.25e+11 passes, more than "
      "4294967296, the most a level may make: the step is far too small for the range"}},
};

class FoundInputTest : public testing::TestWithParam<FoundInput> {};

TEST_P(FoundInputTest, IsReadAndRefusedAsItMustBe) {
  std::istringstream file(GetParam().file);
  std::ostringstream warnings;
  EXPECT_EQ(reasonsOf(checkConfig(readConfig(file, warnings), gibibyte)),
            GetParam().expectedRefusals);
}

INSTANTIATE_TEST_SUITE_P(FuzzFindings, FoundInputTest, testing::ValuesIn(foundInputs),
                         namedCases::caseName);

// A smaller pass limit applies to the whole-number levels too, so that the fuzz target can
// walk every level it accepts.
TEST(CheckConfig, SmallerPassLimitRefusesLongerLevels) {
  ExperimentConfig config;
  // 1 to 1000 in steps of 1 makes 1000 passes, exactly the limit given as the third argument, and
  // is accepted; one more is refused.
  config.Goals_num = {1, 1000, 1};
  EXPECT_TRUE(reasonsOf(checkConfig(config, gibibyte, 1000)).empty());
  config.Goals_num = {1, 1001, 1};
  EXPECT_EQ(reasonsOf(checkConfig(config, gibibyte, 1000)),
            (std::vector<std::string>{
                "Goals_num (beg: 1, end: 1001, step: 1): it would make 1001 passes, more than "
                "1000, the most a level may make: the step is far too small for the range"}));
  config.Goals_num = {1, 1001, 1};
  // 1 / 1e-3 + 1 is 1001 passes, also one too many, so each of the two levels brings its own
  // refusal.
  config.Dense = {0, 1, 1e-3};
  EXPECT_EQ(reasonsOf(checkConfig(config, gibibyte, 1000)).size(), 2u);
}

TEST(CheckConfig, UnknownPhysicalMemorySkipsOnlyTheMemoryCheck) {
  ExperimentConfig config;
  config.Nodes = {10, 5000, 4990};
  EXPECT_TRUE(reasonsOf(checkConfig(config, 0)).empty());
  // 65536 * 65536 is 2^32 node pairs, a limit that does not depend on the memory size, so this
  // refusal stays.
  config.Nodes = {65536, 65536, 1};
  EXPECT_EQ(reasonsOf(checkConfig(config, 0)).size(), 1u);
}

// The literal loop, stopped at the first value that the step leaves unchanged; nullopt when it
// neither ends nor stalls within `passLimit` passes.
std::optional<bool> bruteForceNeverEnds(const SweepRange<double>& range, long passLimit) {
  double value = range.beg;
  for (long pass = 0; pass < passLimit; ++pass) {
    // Tested before the stall, because a value past its end has finished the level even if a
    // further step would not change it. The negated form also stops on NaN, as a loop that runs
    // while value <= end does.
    if (!(value <= range.end)) return false;
    const double next = value + range.step;
    if (next == value) return true;
    value = next;
  }
  return std::nullopt;
}

// Ranges near binade boundaries, where the gap between doubles doubles or halves and a step of
// half the gap rounds to even: every place where value + step == value can start to hold.
TEST(AddedRangeProblem, AgreesWithTheLiteralLoopAtBinadeBoundaries) {
  std::vector<double> edges;
  // ldexp gives exact powers of two. From 2^52 on the gap between doubles is 1 and from 2^53 on it
  // is 2, where adding 1 can begin to have no effect.
  for (int exponent : {-1, 0, 1, 52, 53, 60}) {
    const double edge = std::ldexp(1.0, exponent);
    for (double sign : {-1.0, 1.0}) {
      double below = sign * edge;
      double above = sign * edge;
      edges.push_back(below);
      // Near the boundary, and far enough from it that the value arrives there after the
      // first passes.
      for (int i = 1; i <= 12; ++i) {
        below = std::nextafter(below, -infinity);
        above = std::nextafter(above, infinity);
        // Keeps the three nearest neighbours on either side and the twelfth. With the edge itself
        // that makes 9 starting values for each signed edge, 108 in all.
        if (i <= 3 || i == 12) {
          edges.push_back(below);
          edges.push_back(above);
        }
      }
    }
  }
  int endsSeen = 0;
  int neverSeen = 0;
  for (double beg : edges) {
    // The distance from |beg| to the next double away from zero, 2^-52 for a beg of 1. Steps and
    // end offsets are multiples of it, so they stay near the rounding limit at any size.
    const double gap = std::nextafter(std::fabs(beg), infinity) - std::fabs(beg);
    // Half a gap is a tie that rounds to the even neighbour: from 1 it stalls at once, while from
    // 1 + 2^-52 it first moves to 1 + 2 * 2^-52 and stalls there. A check that looked at beg alone
    // would miss the second.
    for (double stepInGaps : {0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0}) {
      for (double endOffsetInGaps : {0.0, 1.0, 2.0, 7.0, 300.0}) {
        for (double endScale : {1.0, 2.0, -0.5}) {
          const double end = beg * endScale + endOffsetInGaps * gap;
          const SweepRange<double> range{beg, end, stepInGaps * gap};
          const std::optional<bool> literal = bruteForceNeverEnds(range, 1 << 16);
          // Undecided within 65536 passes, such as 1 to 2 in single gaps, which takes about 2^52;
          // such a range is left out.
          if (!literal) continue;
          (*literal ? neverSeen : endsSeen) += 1;
          // An empty text means that the level ends, so the text must be non-empty exactly where
          // the literal loop stalls.
          EXPECT_EQ(!addedRangeProblem(range).empty(), *literal)
              << std::setprecision(17) << "beg " << beg << " end " << end << " step " << range.step;
        }
      }
    }
  }
  EXPECT_GT(endsSeen, 0);
  EXPECT_GT(neverSeen, 0);
}

// The pass limit rests on this: each rounded sum advances by half a step to two steps, so the
// literal loop's passes lie within a factor of two of (end - beg) / step + 1. Steps just above
// half a gap and just below one and a half gaps round the most.
TEST(AddedRangeProblem, EstimatedPassesBoundTheLiteralLoop) {
  int ranges = 0;
  for (double beg : {-3.0, -1.0, 0.0, 0x1p-1030, 0.5, 1.0, 1e6}) {
    for (double end : {beg + 1e-10, beg + 3e-9, std::fabs(beg) * 2 + 1e-9}) {
      const double gap = std::nextafter(std::fabs(end), infinity) - std::fabs(end);
      // Within one binade a step of 0.5000001 gaps rounds up to a whole gap and nearly halves the
      // passes, while 1.4999 gaps round down to one and make about half as many again as
      // estimated.
      for (double stepInGaps : {0.5000001, 0.9999, 1.0, 1.4999, 1.5, 2.4999, 3.0, 1000.5}) {
        const double step = stepInGaps * gap;
        // Halving the bounds before subtracting keeps the difference finite: from -1.7e308 to
        // 1.7e308 a plain subtraction overflows. The 1 added counts the pass at beg itself.
        const double estimate = (end / 2 - beg / 2) / step * 2 + 1;
        if (!addedRangeProblem({beg, end, step}).empty() || estimate > 1e6) continue;
        long literal = 0;
        // The cap turns a loop that does not end into a failure instead of a hang. The estimate is
        // at most 1e6 here, so the upper bound checked below is at most 2000001, well under
        // 4000000.
        for (double value = beg; value <= end && literal <= 4'000'000; value += step) ++literal;
        EXPECT_GE(literal, estimate / 2 - 1) << std::setprecision(17) << beg << " " << end << " "
                                             << step;
        EXPECT_LE(literal, estimate * 2 + 1) << std::setprecision(17) << beg << " " << end << " "
                                             << step;
        ++ranges;
      }
    }
  }
  EXPECT_GT(ranges, 20);
}

}  // namespace
