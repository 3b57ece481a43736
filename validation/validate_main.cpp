// netsweep-validate: simulates the optimized cases of a finished run packet by packet.

#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "results/exit_status.h"
#include "sweep/platform.h"
#include "validation/packet_simulation.h"
#include "validation/validator.h"

namespace {

// netsweep-validate but for its exit status; every refusal has been said on standard error.
Checked<> runValidation(const std::vector<std::string>& arguments) {
  try {
    Checked<> outcome = runValidator(arguments, ".", std::cout, std::cerr, simulateReplication);
    // A validation that a signal stopped has recorded it; it ends as the signal would have.
    endByStopSignal();
    return outcome;
  } catch (const std::bad_alloc&) {
    const Refusal outOfMemory =
        refuse(Failure::outOfMemory,
               "netsweep-validate: out of memory: an allocation failed (std::bad_alloc)");
    writeReasons(std::cerr, outOfMemory);
    return outOfMemory;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Checked<> outcome = runValidation(std::vector<std::string>(argv + 1, argv + argc));
  if (!outcome) return validatorExitStatus(outcome.refusal().kind);
  // A signal that endByStopSignal could not end the program by: the shell's status for it.
  return stopSignal() != 0 ? 128 + stopSignal() : exitSuccess;
}
