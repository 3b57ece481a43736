// netsweep-merge OUTPUT SHARD_DIR...: joins the results files of a sweep's shards.

#include <filesystem>
#include <iostream>
#include <new>
#include <vector>

#include "driver/exit_status.h"
#include "driver/shard_merge.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: netsweep-merge OUTPUT SHARD_DIR...\n"
                 "Joins the test_db.txt files of a sweep's shards, each SHARD_DIR holding one "
                 "shard's config.txt and test_db.txt, into OUTPUT, the file the whole run would "
                 "have written. OUTPUT must not exist yet."
              << std::endl;
    return exitConfigRefused;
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
