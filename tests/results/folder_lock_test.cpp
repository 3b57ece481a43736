/*
 * Checks who may hold a folder through its lock, what a refused caller is told, when a hold ends,
 * and what a folder that cannot be opened gives. The tests call FolderLock::take with a mode; a
 * lock kept in a variable holds the folder until that variable ends, while an unnamed one is
 * dropped in the same statement. For a holder killed in another process, a forked child takes the
 * lock and reports over a pipe before the parent tries.
 */
#include "results/folder_lock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/scratch_directory.h"

namespace {

using Mode = FolderLock::Mode;

// Why `lock` was refused, or "" when it was taken.
template <class Lock>
std::string refusalOf(const Checked<Lock>& lock) {
  // Reads the first reason alone, so a refusal has to carry at least one.
  return lock ? "" : lock.refusal().reasons.front();
}

TEST(FolderLock, SecondHolderIsRefusedAndToldWhoHoldsTheFolder) {
  ScratchDirectory folder("folder_lock");
  const Checked<FolderLock> first = FolderLock::take(folder.path(), Mode::exclusive);
  ASSERT_TRUE(first) << refusalOf(first);

  // flock belongs to the open file, so a second lock of this process conflicts like another's.
  const Checked<FolderLock> second = FolderLock::take(folder.path(), Mode::exclusive);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.refusal().kind, Failure::io);
  // A find result of 0 means that the reason begins with this text; what follows it is free.
  EXPECT_EQ(refusalOf(second).find(folder.path().string() + " is in use by process " +
                                   std::to_string(getpid())),
            0u)
      << refusalOf(second);
  EXPECT_FALSE(FolderLock::takeIfLockable(folder.path(), Mode::exclusive))
      << "a holder is a refusal even where an unlockable folder is not";

  EXPECT_FALSE(FolderLock::take(folder.path(), Mode::shared))
      << "a merge must not read a folder that a run writes";
}

TEST(FolderLock, ReadersShareAndKeepWritersOut) {
  ScratchDirectory folder("folder_lock");
  const Checked<FolderLock> reader = FolderLock::take(folder.path(), Mode::shared);
  const Checked<FolderLock> otherReader = FolderLock::take(folder.path(), Mode::shared);
  EXPECT_TRUE(reader && otherReader);
  EXPECT_FALSE(FolderLock::take(folder.path(), Mode::exclusive));
}

TEST(FolderLock, EndOfTheHolderReleasesTheFolderEvenByAKill) {
  ScratchDirectory folder("folder_lock");
  { const Checked<FolderLock> ended = FolderLock::take(folder.path(), Mode::exclusive); }
  {
    // Declared outside the inner block so that the moved lock outlives `taken`, whose end must not
    // free the folder.
    std::optional<FolderLock> moved;
    {
      Checked<FolderLock> taken = FolderLock::take(folder.path(), Mode::exclusive);
      ASSERT_TRUE(taken);
      moved.emplace(std::move(*taken));
    }  // the lock moved from ends here; the folder stays held by the one it was moved to
    EXPECT_FALSE(FolderLock::take(folder.path(), Mode::exclusive));
  }
  EXPECT_TRUE(FolderLock::take(folder.path(), Mode::exclusive));

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const Checked<FolderLock> held = FolderLock::take(folder.path(), Mode::exclusive);
    const char state = held ? 'y' : 'n';
    [[maybe_unused]] const ssize_t sent = write(ready[1], &state, 1);
    // Keeps the child alive with its lock until the kill; `_exit` would leave without running the
    // destructors copied from the parent.
    pause();
    _exit(0);
  }
  char state = 0;
  // Blocks until the child has tried for the lock, so the attempt below cannot come first.
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, 'y');
  const std::string whileHeld = refusalOf(FolderLock::take(folder.path(), Mode::exclusive));
  EXPECT_NE(whileHeld.find("process " + std::to_string(child)), std::string::npos) << whileHeld;
  kill(child, SIGKILL);
  // The kernel drops the lock as it closes the dead child's file; once the child is reaped, that
  // has happened.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(FolderLock::take(folder.path(), Mode::exclusive));
  close(ready[0]);
  close(ready[1]);
}

// Once a second run started while the first still wrote, and destroyed its store.
TEST(FolderLock, HoldsTheFolderAfterItsLockFileWasRemoved) {
  ScratchDirectory folder("folder_lock");
  const Checked<FolderLock> first = FolderLock::take(folder.path(), Mode::exclusive);
  ASSERT_TRUE(first) << refusalOf(first);
  const std::filesystem::path file = folder.path() / lockFileName;
  ASSERT_TRUE(std::filesystem::remove(file));

  EXPECT_EQ(refusalOf(FolderLock::takeIfLockable(folder.path(), Mode::exclusive)),
            folder.path().string() +
                " is in use by another process (it holds the folder; its lock "
                "file " + file.string() + " was removed)");
  EXPECT_FALSE(std::filesystem::exists(file)) << "the refused lock made a lock file again";
  EXPECT_FALSE(FolderLock::take(folder.path(), Mode::shared));
}

TEST(FolderLock, UnusableFolderIsAProblemNotAHolder) {
  const char* const folder = "/nonexistent-folder-of-no-run";
  EXPECT_NE(refusalOf(FolderLock::take(folder, Mode::exclusive))
                .find("cannot open the folder's lock file"),
            std::string::npos);
  // Two layers: the outer one is true as nothing was refused, the inner one is empty as no lock
  // was taken.
  const Checked<std::optional<FolderLock>> lockable =
      FolderLock::takeIfLockable(folder, Mode::exclusive);
  ASSERT_TRUE(lockable);
  EXPECT_FALSE(lockable->has_value());
}

}  // namespace
