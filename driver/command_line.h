#pragma once
// The command lines of netsweep and netsweep-merge. All settings of a sweep come from
// "config.txt": --help and --version (-h, -V) only answer and end the program, -C DIR runs it as
// if started in DIR, --dry-run only reports what the sweep would do, and every other argument is
// refused.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "sweep/checked.h"

// Fills lines of at most 80 columns with the words of `text`, each line starting with `indent`
// spaces. A word longer than a line gets one of its own.
void writeWrapped(std::ostream& out, std::string_view text, std::size_t indent);

// What the program does, its options, every configuration key with its values, default and help
// line (from the one table of keys), the output files and the exit statuses; lines of at most 80
// columns.
std::string helpText();

// What netsweep's arguments ask for.
struct CommandLine {
  bool dryRun = false;    // --dry-run: report the sweep instead of running it
  bool answered = false;  // --help or --version was answered: the program ends at once
};

// netsweep's arguments. --help or --version (-h, -V) writes the help text or "netsweep " and the
// version to `out`, for the first of them, and is `answered`: the program ends without reading
// "config.txt". An argument that is none of these, no --dry-run and no -C DIR is refused
// (Failure::refused) with one line said on `errors`, the same for a -C without a directory.
// Otherwise changes the working directory to each -C DIR in turn (a relative one from the
// previous): the sweep runs, or its dry run; a directory it cannot change to is refused with one
// line on `errors`.
Checked<CommandLine> takeCommandLine(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& errors);

// netsweep-merge's usage, what it does and its exit statuses.
std::string mergeHelpText();

// The first argument of netsweep-merge that joins the stores of replications.
inline constexpr const char* replicationsOption = "--replications";

// netsweep-merge's arguments: --help or --version (-h, -V) answer on `out` and give true, the
// program ends at once; any other argument that starts with "-" (but a first --replications) is
// refused (Failure::refused) with one line said on `errors`, and too few arguments with the usage
// on `errors`. Otherwise false: the arguments are OUTPUT and the shard folders, or
// --replications, OUTPUT_STORE and the run folders.
Checked<bool> takeMergeCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& errors);
