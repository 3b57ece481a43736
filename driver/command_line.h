#pragma once
// The command lines of netsweep and netsweep-merge. All settings of a sweep come from
// "config.txt": --help and --version (-h, -V) only answer and end the program, -C DIR runs it as
// if started in DIR, and every other argument is refused.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// The project's version, as the build gives it, e.g. "1.0.0".
std::string_view programVersion();

// What the program does, its options, every configuration key with its values, default and help
// line (from the one table of keys), the output files and the exit statuses; lines of at most 80
// columns.
std::string helpText();

// netsweep's arguments. --help or --version (-h, -V) writes the help text or "netsweep " and the
// version to `out`, for the first of them, and gives 0: the program ends without reading
// "config.txt". An argument that is none of these and no -C DIR gives 2 with one line on
// `errors`, the same for a -C without a directory. Otherwise changes the working directory to
// each -C DIR in turn (a relative one from the previous) and gives nullopt: the sweep runs; a
// directory it cannot change to gives 2 with one line on `errors`.
std::optional<int> takeCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& errors);

// netsweep-merge's usage, what it does and its exit statuses.
std::string mergeHelpText();

// The first argument of netsweep-merge that joins the stores of replications.
inline constexpr const char* replicationsOption = "--replications";

// netsweep-merge's arguments: --help or --version (-h, -V) answer on `out` with 0, any other
// argument that starts with "-" (but a first --replications) gives 2 with one line on `errors`,
// and too few arguments give 2 with the usage on `errors`. Otherwise nullopt: the arguments are
// OUTPUT and the shard folders, or --replications, OUTPUT_STORE and the run folders.
std::optional<int> takeMergeCommandLine(int argc, const char* const* argv, std::ostream& out,
                                        std::ostream& errors);
