// netsweep-validate: simulates the optimized cases of a finished run packet by packet.

#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "results/exit_status.h"
#include "validation/packet_simulation.h"
#include "validation/validator.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    return runValidator(arguments, ".", std::cout, std::cerr, simulateReplication);
  } catch (const std::bad_alloc&) {
    std::cerr << "netsweep-validate: out of memory: an allocation failed (std::bad_alloc)"
              << std::endl;
    return exitOutOfMemory;
  }
}
