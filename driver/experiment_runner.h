#pragma once
// The whole experiment: configuration, seed, settings, the wait for a key, the results file and
// the sweep. The instances are drawn on this thread in sweep order; the cases run on it too, or
// on worker threads (Threads), and their console text and rows are written in sweep order.

#include <cstdint>

#include "sweep/checked.h"
#include "sweep/experiment_config.h"

// Reads "config.txt", refuses a configuration that cannot run (Failure::refused), takes the
// folder's lock (Failure::io while another run, merge or validation holds it) and, with
// Resume 1, refuses a "test_db.txt" or "test_db.sqlite" made with another configuration
// (Failure::refused); all before the key press and without touching either file. Then it seeds
// the random generator, prints the settings and the message, waits for a key when the program is
// in the terminal's foreground, keeps an earlier run's rows aside (or cuts them back to the kept
// rows with Resume 1), and runs the sweep, this shard's cases only. Finished cases are committed
// to the store in batches, within about half a second of their end, and their rows written and
// flushed whole after each commit; SIGINT, SIGTERM and SIGHUP commit the waiting batch before they
// end the program (the caller ends it by the signal). A write that fails stops the sweep
// (Failure::io) with both cut back to their complete cases. Ends with a summary line
// on standard error. Every refusal has been said on standard error.
Checked<> runExperiments();

// --dry-run: reads and checks "config.txt" as runExperiments does, with the same warnings and
// refusals, and with Resume 1 reads "test_db.txt" and the store as it does before the key press;
// then prints the settings and the report of writeDryRunReport. Takes no folder lock, waits for
// no key, and creates or changes no file.
Checked<> dryRunExperiments();
