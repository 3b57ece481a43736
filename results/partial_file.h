#pragma once
// The files a merge writes before it publishes them: "<target>.partial-XXXXXX" beside the
// target, renamed into place once complete, so that a target either does not exist or is whole.

#include <filesystem>
#include <string>
#include <vector>

#include "sweep/checked.h"

// Creates a new, empty partial file for `target` with the mode a file that this process creates
// gets (0666 less the umask), as the program's own files do. Returns its name; fails
// (Failure::io) with the system's reason, such as "Permission denied".
Checked<std::string> createPartialFile(const std::filesystem::path& target);

// Publishes the complete `partial` as `target` without replacing a `target` that has appeared
// meanwhile, which is refused (Failure::refused); other failures are Failure::io. The reason is
// the system's; the partial file is removed either way.
Checked<> publishPartialFile(const std::filesystem::path& partial,
                             const std::filesystem::path& target);

// Removes what a merge into `target` that was cut off left beside it: its partial files and their
// journals. Only safe while holding the exclusive lock of the target's folder, which every merge
// into it holds while it writes. Returns the names removed.
std::vector<std::string> removeDeadPartialFiles(const std::filesystem::path& target);
