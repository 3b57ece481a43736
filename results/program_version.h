#pragma once
// The version of the programs that write and read the results, recorded with every run so that a
// resume or a merge can refuse rows of another version.

#include <string_view>

// The project's version, as the build gives it, e.g. "1.0.0".
std::string_view programVersion();
