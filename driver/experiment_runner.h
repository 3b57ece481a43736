#pragma once
// The whole experiment: configuration, seed, settings, the wait for a key, the results file and
// the sweep. The instances are drawn on this thread in sweep order; the cases run on it too, or
// on worker threads (Threads), and their console text and rows are written in sweep order.

#include <cstdint>
#include <ostream>
#include <string>

#include "driver/experiment_config.h"

#include "driver/parallel_runner.h"
#include "driver/results_rows.h"
#include "driver/sweep_walker.h"

enum ExitStatus : int {
  exitSuccess = 0,
  exitIoFailure = 1,        // "test_db.txt" could not be created, read or written, or the
                            // worker threads could not be started
  exitConfigRefused = 2,    // the configuration cannot run, or "test_db.txt" cannot be
                            // resumed; nothing was started
  exitOutOfMemory = 3,      // an allocation failed during the sweep
};

// One case: an empty line and the case line on `console`, then the timed runs. Returns the
// case's whole results row without its line end.
std::string runCase(const CaseWork& work, std::ostream& console);

// The same case on the worker threads: its ten runs are parts that may go on at the same time,
// the first writing the case line before its run, and its time is the mean of the runs' own
// elapsed times. Console text and row equal runCase's but for the time.
ParallelRunner::CaseJob timedCaseJob();

// Seeds the C library generator, the only seeding of a run: with Seed under New_rand 0, else with
// the calendar time in seconds truncated to 32 bits. Returns the seed it gave.
std::uint32_t seedRandomDraws(const ExperimentConfig& config);

// Reads "config.txt", refuses a configuration that cannot run and, with Resume 1, a
// "test_db.txt" whose rows belong to another configuration (exitConfigRefused, before the key
// press and without touching "test_db.txt"), seeds the random generator, prints the settings and
// the message, waits for a key when standard input is a terminal, creates "test_db.txt" (or cuts
// it back to its kept rows) and runs the sweep, this shard's cases only. Every results row is
// written and flushed whole once its case has finished; a write that fails stops the sweep
// (exitIoFailure) with the file cut back to its complete rows.
int runExperiments();
