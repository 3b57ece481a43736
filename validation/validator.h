#pragma once
// netsweep-validate as a function: options, the run folder, the chosen cases, their simulations
// side by side and the results files.
//
// Each case is simulated in a process of its own, forked from this one: the simulator keeps its
// state in process-wide singletons, so cases cannot share a process at the same time, and a
// process per case also keeps every case's draws independent of the others. At most the given
// number of them run at once; their rows are written in sweep order as soon as each one and all
// before it are done, each row flushed, so an interrupted validation leaves complete rows only.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "sweep/checked.h"
#include "validation/case_simulation.h"

// Refused with Failure::io (a file that cannot be read or written, a failed simulation) or
// Failure::refused (refused options or folder), every line said on `errors`. The case lines go to
// `console`. Once the simulations start, SIGINT, SIGTERM and SIGHUP stop them between cases
// (catchStopSignals): the validation is recorded as interrupted and is no refusal; the caller
// then ends by the signal (endByStopSignal).
Checked<> runValidator(const std::vector<std::string>& arguments,
                       const std::filesystem::path& folder, std::ostream& console,
                       std::ostream& errors,
                       const ReplicationRunner& runReplication);

// The one place that turns a refusal's kind into netsweep-validate's exit status: 1, 2 or 3, as
// netsweep's.
int validatorExitStatus(Failure kind);
