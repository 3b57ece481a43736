// The seed of a run: Seed under New_rand 0, the clock under New_rand 1, and the draws that follow.

#include "sweep/random_source.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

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
  const auto before = static_cast<std::uint32_t>(std::time(nullptr));
  const std::uint32_t seed = runSeed(config);
  restartRandomSource(seed);
  const auto after = static_cast<std::uint32_t>(std::time(nullptr));
  EXPECT_GE(seed, before);
  EXPECT_LE(seed, after);
  const std::array<double, 5> drawn = firstFractions();
  EXPECT_EQ(drawn, firstFractionsOfSeed(seed));
}

}  // namespace
