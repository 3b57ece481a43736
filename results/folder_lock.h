#pragma once
// One run per folder. A run holds an exclusive advisory lock on the lock file in its folder for
// the whole sweep; a second copy started there finds it taken and stops before it touches
// anything. The kernel releases the lock when the process ends in any way, a kill included, so
// no stale lock is ever left behind: the lock file itself may stay and means nothing on its own.
// The folder itself is locked as well, so that a lock file removed while a run goes on does not
// let a second run in.

#include <filesystem>
#include <optional>
#include <string>

#include "sweep/checked.h"

inline constexpr const char* lockFileName = ".netsweep.lock";

class FolderLock {
 public:
  enum class Mode {
    exclusive,  // a run or a merge writes into the folder
    shared,     // a merge reads the folder; it must not be written meanwhile
  };

  // Takes the lock of `folder` without waiting; refused (Failure::io) with one line that names
  // the process holding the folder when another one does, or says why the lock file cannot be
  // opened or locked.
  static Checked<FolderLock> take(const std::filesystem::path& folder, Mode mode);
  // The same, but a folder whose lock file cannot be opened (a read-only folder, which no run
  // can write into either) gives no lock rather than a refusal: refused only when another
  // process holds the folder.
  static Checked<std::optional<FolderLock>> takeIfLockable(const std::filesystem::path& folder,
                                                           Mode mode);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  FolderLock(const std::filesystem::path& folder, Mode mode);
  void release();

  int descriptor_ = -1;
  int folderDescriptor_ = -1;  // -1 too where the file system cannot lock a directory
  bool heldByAnother_ = false;
  std::string problem_;
};
