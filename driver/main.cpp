#include <iostream>
#include <new>
#include <optional>

#include "driver/command_line.h"
#include "results/exit_status.h"
#include "driver/experiment_runner.h"
#include "sweep/platform.h"

int main(int argc, char** argv) {
  // Before anything else: -C changes the folder that config.txt and test_db.txt are in.
  const CommandLine commandLine = takeCommandLine(argc, argv, std::cout, std::cerr);
  if (commandLine.status) return *commandLine.status;
  selectRussianLocale();
  failWritesPastFileSizeLimit();
  keepFreedMemoryForTheNextCase();
  watchStandardOutput();
  try {
    const int status = commandLine.dryRun ? dryRunExperiments() : runExperiments();
    // A run that a signal stopped has recorded it; it ends as the signal would have.
    endByStopSignal();
    return status;
  } catch (const std::bad_alloc&) {
    std::cerr << "netsweep: out of memory: an allocation failed (std::bad_alloc); the rows "
                 "already in test_db.txt are complete"
              << std::endl;
    return exitOutOfMemory;
  }
}
