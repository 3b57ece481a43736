/*
 * Returns the version text that the build defines as NETSWEEP_VERSION.
 */
#include "results/program_version.h"

std::string_view programVersion() { return NETSWEEP_VERSION; }
