// netsweep-merge OUTPUT SHARD_DIR...: joins the results files of a sweep's shards.

#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <vector>

#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/shard_merge.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = takeMergeCommandLine(argc, argv, std::cout, std::cerr)) {
    return *status;
  }
  const std::vector<std::filesystem::path> shardDirectories(argv + 2, argv + argc);
  try {
    return mergeShards(argv[1], shardDirectories, std::cerr, std::cout);
  } catch (const std::bad_alloc&) {
    std::cerr << "netsweep-merge: out of memory: an allocation failed (std::bad_alloc); nothing "
                 "was written"
              << std::endl;
    return exitOutOfMemory;
  }
}
