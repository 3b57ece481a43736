#pragma once
// What a run records in its results store (results_store.h): the run's record made from its
// configuration, each finished case, and whether the store's last run may be resumed.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "driver/experiment_config.h"
#include "driver/results_store.h"
#include "driver/sweep_walker.h"
#include "driver/timed_runs.h"

// Every key of `config` as config.txt would state it, e.g. Dense "0.10000000000000001 1
// 0.10000000000000001": doubles with 17 significant digits, so that two records are equal only
// when the sweeps are; New_rand and Resume as 0 or 1.
ConfigRecord configRecord(const ExperimentConfig& config);

// The record of a run of `config` that starts now: this program's version, this host, the bytes
// of `configFile` (none when it is not a regular file), the `seed` the generator was given and
// the `workerThreads` used.
RunRecord startRecord(const ExperimentConfig& config, const std::filesystem::path& configFile,
                      std::uint32_t seed, unsigned workerThreads);

// The fastest of `milliseconds`, and their median (for an even count the mean of the two in the
// middle: of ten runs, the fifth and sixth fastest). At least one value.
double fastestRun(std::span<const double> milliseconds);
double medianRun(std::span<const double> milliseconds);

// A finished case of run `runId` as the store keeps it; `position` counts the cases of all shards.
StoredCase storedCase(std::int64_t runId, std::uint64_t position, const SweepPoint& point,
                      const ExperimentConfig& config, std::int64_t seed,
                      const TimedRunsResult& runs);

// Why `config` cannot continue the sweep whose last run is `recorded`: another configuration (but
// for Threads and Resume), another shard or another program version, each naming both sides.
// Empty when it can.
std::string resumeRefusal(const RunRecord& recorded, const ExperimentConfig& config);
