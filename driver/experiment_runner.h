#pragma once
// The whole experiment: configuration, seed, settings, the wait for a key, the results file and
// the sweep, run case by case on this thread.

#include <ostream>
#include <string>

#include "driver/sweep_walker.h"

enum ExitStatus : int {
  exitSuccess = 0,
  exitIoFailure = 1,        // "test_db.txt" could not be created or written
  exitConfigRefused = 2,    // the configuration cannot run; nothing was started
  exitOutOfMemory = 3,      // an allocation failed during the sweep
};

// The results file's first line.
inline constexpr const char* resultsHeader =
    "Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;Overall_num_ways;Time";

// One case: an empty line and the case line on `console`, then the timed runs. Returns the
// case's whole results row without its line end.
std::string runCase(const CaseWork& work, std::ostream& console);

// Reads "config.txt", refuses a configuration that cannot run (exitConfigRefused, before the key
// press and without touching "test_db.txt"), seeds the random generator, prints the settings and
// the message, waits for a key when standard input is a terminal, creates "test_db.txt" and runs
// the sweep. Every results row is written and flushed whole once its case has finished; a write
// that fails stops the sweep (exitIoFailure) with the file cut back to its complete rows.
int runExperiments();
