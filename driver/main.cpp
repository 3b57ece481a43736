#include <iostream>
#include <new>

#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/experiment_runner.h"
#include "driver/platform.h"

int main(int argc, char** argv) {
  if (answerCommandLine(argc, argv, std::cout)) return exitSuccess;
  selectRussianLocale();
  failWritesPastFileSizeLimit();
  try {
    return runExperiments();
  } catch (const std::bad_alloc&) {
    std::cerr << "netsweep: out of memory: an allocation failed (std::bad_alloc); the rows "
                 "already in test_db.txt are complete"
              << std::endl;
    return exitOutOfMemory;
  }
}
