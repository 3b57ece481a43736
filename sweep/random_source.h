#pragma once
// The one random source of the sweep: the C library generator, which the instance generators read
// through randomFraction(). A run's networks and goals follow from its seed alone: every walk of
// the sweep restarts the source at the seed it is given, and nothing else seeds it.

#include <cstdint>

#include "sweep/experiment_config.h"

// The seed of a run's draws: Seed under New_rand 0, else the calendar time in seconds truncated
// to 32 bits.
std::uint32_t runSeed(const ExperimentConfig& config);

// Restarts the source at `seed`; the walker calls it at the start of a walk.
void restartRandomSource(std::uint32_t seed);
