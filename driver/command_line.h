#pragma once
// The command line. All settings of a sweep come from "config.txt": --help and --version only
// answer and end the program, and every other argument is ignored.

#include <ostream>
#include <string>
#include <string_view>

// The project's version, as the build gives it, e.g. "1.0.0".
std::string_view programVersion();

// What the program does, every configuration key with its values, default and help line (from
// the one table of keys), the output files and the exit statuses; lines of at most 80 columns.
std::string helpText();

// When an argument is --help or --version, writes the help text or "netsweep " and the version
// to `out`, for the first of them, and returns true: the program then ends with status 0 without
// reading "config.txt". Returns false, writing nothing, for any other arguments.
bool answerCommandLine(int argc, const char* const* argv, std::ostream& out);
