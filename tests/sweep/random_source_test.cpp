// The seed of a run: Seed under New_rand 0, the clock under New_rand 1, and the draws that follow.

#include "sweep/random_source.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "sweep/experiment_config.h"
#include "instance/random_fraction.h"

namespace {

// The first fractions the random source gives after the generator was seeded.
std::array<double, 5> firstFractions() {
  std::array<double, 5> fractions{};
  for (double& fraction : fractions) fraction = randomFraction();
  return fractions;
}

std::array<double, 5> firstFractionsOfSeed(std::uint32_t seed) {
  std::srand(seed);
  return firstFractions();
}

struct SeedCase {
  const char* name;
  const char* configText;
  std::uint32_t expectedSeed;
};

const SeedCase seedCases[] = {
    // Without Seed the rows are those of the fixed seed 42 from before the key existed.
    {"AbsentIs42", "New_rand 0\n", 42},
    {"Given", "Seed 7\nNew_rand 0\n", 7},
    {"GivenAfterNewRand", "New_rand 0 Seed 1766390400", 1766390400},
    {"Zero", "New_rand 0\nSeed 0\n", 0},
    {"Largest", "New_rand 0\nSeed 4294967295\n", 4294967295u},
};

void PrintTo(const SeedCase& tested, std::ostream* out) { *out << tested.name; }

class SeedTest : public testing::TestWithParam<SeedCase> {};

TEST_P(SeedTest, FixedSeedDrawsAsTheGeneratorSeededDirectly) {
  std::istringstream text(GetParam().configText);
  std::ostringstream warnings;
  const ExperimentConfig config = readConfig(text, warnings);
  ASSERT_EQ(warnings.str(), "");
  const std::array<double, 5> expected = firstFractionsOfSeed(GetParam().expectedSeed);
  std::srand(12345);  // a state that the restart must replace
  EXPECT_EQ(runSeed(config), GetParam().expectedSeed);
  restartRandomSource(runSeed(config));
  EXPECT_EQ(firstFractions(), expected);
}

INSTANTIATE_TEST_SUITE_P(Configs, SeedTest, testing::ValuesIn(seedCases),
                         [](const testing::TestParamInfo<SeedCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Seed, DifferentSeedsDrawDifferently) {
  EXPECT_NE(firstFractionsOfSeed(42), firstFractionsOfSeed(43));
}

TEST(Seed, ClockSeedIgnoresSeedAndIsReturnedForReplay) {
  ExperimentConfig config;  // New_rand 1 by default
  config.Seed = 7;
  const std::uint32_t seed = runSeed(config);
  restartRandomSource(seed);
  const std::array<double, 5> drawn = firstFractions();
  EXPECT_EQ(drawn, firstFractionsOfSeed(seed));
  std::this_thread::sleep_for(std::chrono::microseconds(10));
  EXPECT_NE(runSeed(config), seed) << "a later start draws other instances";
}

// Runs started in the same second, or at the same instant in different processes, as the tasks
// of an array job do, get seeds of their own.
TEST(Seed, ClockSeedTellsInstantsAndProcessesApart) {
  constexpr std::uint64_t second = 1766390400ull * 1000000000ull;
  const std::uint32_t reference = clockSeed(second, 4242);
  const struct {
    std::uint64_t nanoseconds;
    std::uint64_t processId;
  } others[] = {{second + 1, 4242}, {second + 999999999, 4242}, {second, 4243},
                {second, 4242ull << 32}, {second + (1ull << 63), 4242}};
  for (const auto& other : others) {
    EXPECT_NE(clockSeed(other.nanoseconds, other.processId), reference)
        << other.nanoseconds << " " << other.processId;
  }
  EXPECT_EQ(clockSeed(second, 4242), reference);
}

}  // namespace
