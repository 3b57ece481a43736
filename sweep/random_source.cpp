#include "sweep/random_source.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

std::uint32_t clockSeed(std::uint64_t nanoseconds, std::uint64_t processId) {
  // The finaliser of SplitMix64: a change in any bit of either input changes about half the
  // seed's bits, so neighbouring instants and neighbouring process ids seed far apart.
  std::uint64_t mixed = nanoseconds ^ (processId * 0x9e3779b97f4a7c15ull);
  mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebull;
  mixed ^= mixed >> 31;
  return static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
}

std::uint32_t runSeed(const ExperimentConfig& config) {
  if (!config.New_rand) return config.Seed;
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch);
  return clockSeed(static_cast<std::uint64_t>(nanoseconds.count()),
                   static_cast<std::uint64_t>(::getpid()));
}

void restartRandomSource(std::uint32_t seed) { std::srand(seed); }
