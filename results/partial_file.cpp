#include "results/partial_file.h"

#include <fcntl.h>
#include <stdlib.h>  // mkstemp
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* partialMarker = ".partial-";

mode_t currentUmask() {
  // The only way to read it is to set it; the merge runs on one thread.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

Checked<std::string> createPartialFile(const fs::path& target) {
  std::string name = target.string() + partialMarker + "XXXXXX";
  const int descriptor = mkstemp(name.data());
  if (descriptor < 0) return refuse(Failure::io, std::strerror(errno));
  // mkstemp makes it 0600; the published file must be readable as the program's own are.
  if (fchmod(descriptor, 0666 & ~currentUmask()) != 0) {
    const int error = errno;
    close(descriptor);
    unlink(name.c_str());
    return refuse(Failure::io, std::strerror(error));
  }
  close(descriptor);
  return name;
}

Checked<> publishPartialFile(const fs::path& partial, const fs::path& target) {
  // A hard link, unlike a rename, never replaces a target that another process made meanwhile.
  const int error = link(partial.c_str(), target.c_str()) == 0 ? 0 : errno;
  unlink(partial.c_str());
  if (error == 0) return {};
  return refuse(error == EEXIST ? Failure::refused : Failure::io, std::strerror(error));
}

std::vector<std::string> removeDeadPartialFiles(const fs::path& target) {
  std::vector<std::string> removed;
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string prefix = target.filename().string() + partialMarker;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.starts_with(prefix) || !entry->is_regular_file(error)) continue;
    std::error_code removeError;
    if (fs::remove(entry->path(), removeError)) {
      removed.push_back((target.parent_path() / name).string());
    }
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}
