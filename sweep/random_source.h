#pragma once
// The one random source of the sweep: the C library generator, which the instance generators read
// through randomFraction(). A run's networks and goals follow from its seed alone: every walk of
// the sweep restarts the source at the seed it is given, and nothing else seeds it.

#include <cstdint>

#include "sweep/experiment_config.h"

// The seed of a run's draws: Seed under New_rand 0, else clockSeed of the wall clock in
// nanoseconds and the process id, so that runs started in the same second (shards of an array
// job, a loop of replications) still draw different instances.
std::uint32_t runSeed(const ExperimentConfig& config);

// A 32-bit seed that depends on every bit of both inputs.
std::uint32_t clockSeed(std::uint64_t nanoseconds, std::uint64_t processId);

// Restarts the source at `seed`; the walker calls it at the start of a walk.
void restartRandomSource(std::uint32_t seed);
