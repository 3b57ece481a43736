#pragma once
// SHA-256 of a byte string, to tell whether a network file changed between the runs that use it.

#include <string>
#include <string_view>

// The digest as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
