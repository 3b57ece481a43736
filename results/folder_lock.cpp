#include "results/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sweep/classic_text.h"

namespace {

// Who wrote the lock file last: "process 1234 on node17", as the holder recorded it.
std::string recordedHolder(int descriptor) {
  char text[256] = {};
  const ssize_t length = pread(descriptor, text, sizeof text - 1, 0);
  std::string holder(text, length > 0 ? static_cast<std::size_t>(length) : 0);
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r')) holder.pop_back();
  return holder.empty() ? "another process" : holder;
}

std::string thisProcess() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return classicText("process ", getpid(), host[0] != '\0' ? " on " : "", host);
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder, Mode mode) {
  const std::filesystem::path file = folder / lockFileName;
  // O_NOFOLLOW: a planted link must not make the run write a holder's name through it.
  const int descriptor = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (descriptor < 0) {
    problem_ = classicText(file.string(), ": cannot open the folder's lock file (",
                           std::strerror(errno), ")");
    return;
  }
  if (flock(descriptor, (mode == Mode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      heldByAnother_ = true;
      problem_ = classicText(folder.string(), " is in use by ", recordedHolder(descriptor),
                             " (it holds ", file.string(), ")");
    } else {
      problem_ = classicText(file.string(), ": cannot lock it (", std::strerror(error), ")");
    }
    close(descriptor);
    return;
  }
  if (mode == Mode::exclusive) {
    // Only for the message a second copy gives; the lock itself is the kernel's.
    const std::string holder = thisProcess() + "\n";
    if (ftruncate(descriptor, 0) == 0) {
      [[maybe_unused]] const ssize_t written = pwrite(descriptor, holder.data(), holder.size(), 0);
    }
  }
  descriptor_ = descriptor;
}

FolderLock::~FolderLock() {
  if (descriptor_ >= 0) close(descriptor_);  // closing releases the lock
}
