#include "results/folder_lock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scratch_directory.h"

namespace {

TEST(FolderLock, SecondHolderIsRefusedAndToldWhoHoldsTheFolder) {
  ScratchDirectory folder("folder_lock");
  FolderLock first(folder.path(), FolderLock::Mode::exclusive);
  ASSERT_TRUE(first.held()) << first.problem();

  // flock belongs to the open file, so a second lock of this process conflicts like another's.
  FolderLock second(folder.path(), FolderLock::Mode::exclusive);
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(second.heldByAnother());
  EXPECT_EQ(second.problem().find(folder.path().string() + " is in use by process " +
                                  std::to_string(getpid())),
            0u)
      << second.problem();

  FolderLock reader(folder.path(), FolderLock::Mode::shared);
  EXPECT_FALSE(reader.held()) << "a merge must not read a folder that a run writes";
}

TEST(FolderLock, ReadersShareAndKeepWritersOut) {
  ScratchDirectory folder("folder_lock");
  FolderLock reader(folder.path(), FolderLock::Mode::shared);
  FolderLock otherReader(folder.path(), FolderLock::Mode::shared);
  EXPECT_TRUE(reader.held() && otherReader.held());
  FolderLock writer(folder.path(), FolderLock::Mode::exclusive);
  EXPECT_TRUE(writer.heldByAnother());
}

TEST(FolderLock, EndOfTheHolderReleasesTheFolderEvenByAKill) {
  ScratchDirectory folder("folder_lock");
  { FolderLock ended(folder.path(), FolderLock::Mode::exclusive); }
  EXPECT_TRUE(FolderLock(folder.path(), FolderLock::Mode::exclusive).held());

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FolderLock held(folder.path(), FolderLock::Mode::exclusive);
    const char state = held.held() ? 'y' : 'n';
    [[maybe_unused]] const ssize_t sent = write(ready[1], &state, 1);
    pause();
    _exit(0);
  }
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, 'y');
  FolderLock whileHeld(folder.path(), FolderLock::Mode::exclusive);
  EXPECT_NE(whileHeld.problem().find("process " + std::to_string(child)), std::string::npos)
      << whileHeld.problem();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(FolderLock(folder.path(), FolderLock::Mode::exclusive).held());
  close(ready[0]);
  close(ready[1]);
}

// Once a second run started while the first still wrote, and destroyed its store.
TEST(FolderLock, HoldsTheFolderAfterItsLockFileWasRemoved) {
  ScratchDirectory folder("folder_lock");
  FolderLock first(folder.path(), FolderLock::Mode::exclusive);
  ASSERT_TRUE(first.held()) << first.problem();
  const std::filesystem::path file = folder.path() / lockFileName;
  ASSERT_TRUE(std::filesystem::remove(file));

  FolderLock second(folder.path(), FolderLock::Mode::exclusive);
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(second.heldByAnother());
  EXPECT_EQ(second.problem(), folder.path().string() +
                                  " is in use by another process (it holds the folder; its lock "
                                  "file " + file.string() + " was removed)");
  EXPECT_FALSE(std::filesystem::exists(file)) << "the refused lock made a lock file again";
  EXPECT_FALSE(FolderLock(folder.path(), FolderLock::Mode::shared).held());
}

TEST(FolderLock, UnusableFolderIsAProblemNotAHolder) {
  FolderLock lock("/nonexistent-folder-of-no-run", FolderLock::Mode::exclusive);
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(lock.heldByAnother());
  EXPECT_NE(lock.problem().find("cannot open the folder's lock file"), std::string::npos);
}

}  // namespace
