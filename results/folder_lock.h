#pragma once
// One run per folder. A run holds an exclusive advisory lock on the lock file in its folder for
// the whole sweep; a second copy started there finds it taken and stops before it touches
// anything. The kernel releases the lock when the process ends in any way, a kill included, so
// no stale lock is ever left behind: the lock file itself may stay and means nothing on its own.
// The folder itself is locked as well, so that a lock file removed while a run goes on does not
// let a second run in.

#include <filesystem>
#include <string>

inline constexpr const char* lockFileName = ".netsweep.lock";

class FolderLock {
 public:
  enum class Mode {
    exclusive,  // a run or a merge writes into the folder
    shared,     // a merge reads the folder; it must not be written meanwhile
  };

  // Takes the lock of `folder` without waiting. On failure `held()` is false and `problem()`
  // says why, naming the process that holds the folder when another one does.
  FolderLock(const std::filesystem::path& folder, Mode mode);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return descriptor_ >= 0; }
  // True when another process holds the folder, false for a lock file that cannot be opened.
  bool heldByAnother() const { return heldByAnother_; }
  const std::string& problem() const { return problem_; }

 private:
  void release();

  int descriptor_ = -1;
  int folderDescriptor_ = -1;  // -1 too where the file system cannot lock a directory
  bool heldByAnother_ = false;
  std::string problem_;
};
