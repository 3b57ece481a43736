// netsweep-validate: simulates the optimized cases of a finished run packet by packet.

#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "results/exit_status.h"
#include "sweep/platform.h"
#include "validation/packet_simulation.h"
#include "validation/validator.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    const int status = runValidator(arguments, ".", std::cout, std::cerr, simulateReplication);
    // A validation that a signal stopped has recorded it; it ends as the signal would have.
    endByStopSignal();
    return status;
  } catch (const std::bad_alloc&) {
    std::cerr << "netsweep-validate: out of memory: an allocation failed (std::bad_alloc)"
              << std::endl;
    return exitOutOfMemory;
  }
}
