// The worker threads of the Threads key, the memory limit of the control group (read from a tree
// of files made for each case) and the decision whether the program may wait for a key.

#include "sweep/platform.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t mebibyte = 1024 * 1024;

struct LimitCase {
  const char* name;
  std::map<std::string, std::string> files;  // path under the root: content
  std::uint64_t expectedLimit;
};

const LimitCase limitCases[] = {
    {"NoControlGroups", {}, 0},
    {"VersionTwoWithoutALimit",
     {{"proc/self/cgroup", "0::/user.slice/job.scope\n"},
      {"sys/fs/cgroup/user.slice/job.scope/memory.max", "max\n"},
      {"sys/fs/cgroup/user.slice/memory.max", "max\n"}},
     0},
    // A batch job's limit may be set on a group above the program's own.
    {"VersionTwoLimitAbove",
     {{"proc/self/cgroup", "0::/user.slice/job.scope\n"},
      {"sys/fs/cgroup/user.slice/job.scope/memory.max", "max\n"},
      {"sys/fs/cgroup/user.slice/memory.max", "4294967296\n"}},
     4096 * mebibyte},
    {"VersionTwoSmallestOnTheWay",
     {{"proc/self/cgroup", "0::/a/b/c\n"},
      {"sys/fs/cgroup/a/b/c/memory.max", "3221225472\n"},
      {"sys/fs/cgroup/a/b/memory.max", "1073741824\n"},
      {"sys/fs/cgroup/a/memory.max", "2147483648\n"}},
     1024 * mebibyte},
    // v1 writes no limit as a count near 2^63.
    {"VersionOne",
     {{"proc/self/cgroup", "5:cpuset:/\n4:memory:/slurm/uid_1/job_7\n0::/\n"},
      {"sys/fs/cgroup/memory/slurm/uid_1/job_7/memory.limit_in_bytes", "536870912\n"},
      {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
     512 * mebibyte},
    {"VersionOneSharedHierarchy",
     {{"proc/self/cgroup", "3:cpu,memory:/job\n"},
      {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "268435456\n"}},
     256 * mebibyte},
    // A container shows its own group as the root of the hierarchy, not the path it names.
    {"GroupHiddenByAContainer",
     {{"proc/self/cgroup", "4:memory:/docker/0123abcd\n"},
      {"sys/fs/cgroup/memory/memory.limit_in_bytes", "805306368\n"}},
     768 * mebibyte},
    {"BothVersionsTheSmaller",
     {{"proc/self/cgroup", "4:memory:/job\n0::/job\n"},
      {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "805306368\n"},
      {"sys/fs/cgroup/job/memory.max", "536870912\n"}},
     512 * mebibyte},
    {"UnreadableValues",
     {{"proc/self/cgroup", "0::/job\nbroken line\n4:memory:/job\n"},
      {"sys/fs/cgroup/job/memory.max", "12 MiB\n"},
      {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "-1\n"}},
     0},
};

class ControlGroupLimitTest : public testing::TestWithParam<LimitCase> {
 protected:
  ScratchDirectory root_{"netsweep_cgroup"};
};

TEST_P(ControlGroupLimitTest, SmallestLimitOfTheGroupAndThoseAbove) {
  for (const auto& [path, content] : GetParam().files) {
    fs::create_directories((root_.path() / path).parent_path());
    root_.write(path, content);
  }
  EXPECT_EQ(controlGroupMemoryLimit(root_.path()), GetParam().expectedLimit);
}

INSTANTIATE_TEST_SUITE_P(Trees, ControlGroupLimitTest, testing::ValuesIn(limitCases),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(WaitsForKey, OnlyOnATerminalWhoseForegroundIsTheProgram) {
  EXPECT_TRUE(waitsForKey(true, 4711, 4711));
  EXPECT_FALSE(waitsForKey(true, 4712, 4711));  // a background job
  EXPECT_FALSE(waitsForKey(true, -1, 4711));    // the terminal's group cannot be read
  EXPECT_FALSE(waitsForKey(false, 4711, 4711));
}

TEST(WorkerThreadCount, ZeroMeansTheCoresThisProcessMayRunOn) {
  cpu_set_t original;
  CPU_ZERO(&original);
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(workerThreadCount(0), static_cast<unsigned>(CPU_COUNT(&original)));
  EXPECT_EQ(workerThreadCount(5), 5u);

  // As a batch system that allots one core would leave it.
  int first = 0;
  while (!CPU_ISSET(first, &original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned narrowed = workerThreadCount(0);
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(narrowed, 1u);
}

}  // namespace
