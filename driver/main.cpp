#include <iostream>
#include <new>
#include <optional>

#include "driver/command_line.h"
#include "results/exit_status.h"
#include "driver/experiment_runner.h"
#include "sweep/platform.h"

namespace {

// netsweep but for its exit status; every refusal has been said on standard error.
Checked<> runNetsweep(int argc, char** argv) {
  // Before anything else: -C changes the folder that config.txt and test_db.txt are in.
  const Checked<CommandLine> commandLine = takeCommandLine(argc, argv, std::cout, std::cerr);
  if (!commandLine) return commandLine.refusal();
  if (commandLine->answered) return {};
  selectRussianLocale();
  failWritesPastFileSizeLimit();
  keepFreedMemoryForTheNextCase();
  watchStandardOutput();
  try {
    Checked<> outcome = commandLine->dryRun ? dryRunExperiments() : runExperiments();
    // A run that a signal stopped has recorded it; it ends as the signal would have.
    endByStopSignal();
    return outcome;
  } catch (const std::bad_alloc&) {
    const Refusal outOfMemory =
        refuse(Failure::outOfMemory,
               "netsweep: out of memory: an allocation failed (std::bad_alloc); the rows "
               "already in test_db.txt are complete");
    writeReasons(std::cerr, outOfMemory);
    return outOfMemory;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Checked<> outcome = runNetsweep(argc, argv);
  // The one place that chooses the exit status.
  if (!outcome) return exitStatusFor(outcome.refusal().kind);
  // A signal that endByStopSignal could not end the program by: the shell's status for it.
  return stopSignal() != 0 ? 128 + stopSignal() : exitSuccess;
}
