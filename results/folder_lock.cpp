#include "results/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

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

// The same for a folder that another process holds, whose lock file may have been removed.
std::string folderHolder(const std::filesystem::path& folder, const std::filesystem::path& file) {
  const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) {
    return classicText(folder.string(), " is in use by another process (it holds the folder; its ",
                       "lock file ", file.string(), " was removed)");
  }
  const std::string holder = recordedHolder(descriptor);
  close(descriptor);
  return classicText(folder.string(), " is in use by ", holder, " (it holds ", file.string(), ")");
}

std::string thisProcess() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return classicText("process ", getpid(), host[0] != '\0' ? " on " : "", host);
}

// Whether `descriptor` is still the file at `file`: a lock file removed (or replaced) after it
// was opened locks nothing that a later run would see.
bool stillAtPath(int descriptor, const std::filesystem::path& file) {
  struct stat opened {};
  struct stat atPath {};
  return fstat(descriptor, &opened) == 0 && lstat(file.c_str(), &atPath) == 0 &&
         opened.st_dev == atPath.st_dev && opened.st_ino == atPath.st_ino;
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder, Mode mode) {
  const int operation = (mode == Mode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const std::filesystem::path file = folder / lockFileName;
  // The folder itself is locked first: the lock file can be removed while a run goes on, the
  // folder cannot be while its files are in it. Where the file system cannot lock a directory
  // (some network file systems), the lock file alone has to do.
  const int folderDescriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderDescriptor >= 0 && flock(folderDescriptor, operation) != 0) {
    const int error = errno;
    close(folderDescriptor);
    if (error == EWOULDBLOCK) {
      heldByAnother_ = true;
      problem_ = folderHolder(folder, file);
      return;
    }
  } else if (folderDescriptor >= 0) {
    folderDescriptor_ = folderDescriptor;
  }

  for (;;) {
    // O_NOFOLLOW: a planted link must not make the run write a holder's name through it.
    const int descriptor = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0) {
      problem_ = classicText(file.string(), ": cannot open the folder's lock file (",
                             std::strerror(errno), ")");
      release();
      return;
    }
    if (flock(descriptor, operation) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        heldByAnother_ = true;
        problem_ = classicText(folder.string(), " is in use by ", recordedHolder(descriptor),
                               " (it holds ", file.string(), ")");
      } else {
        problem_ = classicText(file.string(), ": cannot lock it (", std::strerror(error), ")");
      }
      close(descriptor);
      release();
      return;
    }
    // Removed between the opening and the lock: lock the file that is there now.
    if (!stillAtPath(descriptor, file)) {
      close(descriptor);
      continue;
    }
    descriptor_ = descriptor;
    break;
  }
  if (mode == Mode::exclusive) {
    // Only for the message a second copy gives; the lock itself is the kernel's.
    const std::string holder = thisProcess() + "\n";
    if (ftruncate(descriptor_, 0) == 0) {
      [[maybe_unused]] const ssize_t written = pwrite(descriptor_, holder.data(), holder.size(), 0);
    }
  }
}

void FolderLock::release() {
  if (descriptor_ >= 0) close(descriptor_);  // closing releases the lock
  if (folderDescriptor_ >= 0) close(folderDescriptor_);
  descriptor_ = -1;
  folderDescriptor_ = -1;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : descriptor_(other.descriptor_),
      folderDescriptor_(other.folderDescriptor_),
      heldByAnother_(other.heldByAnother_),
      problem_(std::move(other.problem_)) {
  other.descriptor_ = -1;
  other.folderDescriptor_ = -1;
}

FolderLock::~FolderLock() { release(); }

Checked<FolderLock> FolderLock::take(const std::filesystem::path& folder, Mode mode) {
  FolderLock lock(folder, mode);
  if (lock.descriptor_ < 0) return refuse(Failure::io, std::move(lock.problem_));
  return lock;
}

Checked<std::optional<FolderLock>> FolderLock::takeIfLockable(const std::filesystem::path& folder,
                                                              Mode mode) {
  FolderLock lock(folder, mode);
  if (lock.heldByAnother_) return refuse(Failure::io, std::move(lock.problem_));
  if (lock.descriptor_ < 0) return std::optional<FolderLock>();
  return std::optional<FolderLock>(std::move(lock));
}
