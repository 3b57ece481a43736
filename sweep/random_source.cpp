#include "sweep/random_source.h"

#include <cstdlib>
#include <ctime>

std::uint32_t runSeed(const ExperimentConfig& config) {
  return config.New_rand ? static_cast<std::uint32_t>(std::time(nullptr)) : config.Seed;
}

void restartRandomSource(std::uint32_t seed) { std::srand(seed); }
