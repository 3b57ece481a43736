// netsweep-merge OUTPUT SHARD_DIR...: joins the results files of a sweep's shards;
// netsweep-merge --replications OUTPUT_STORE RUN_DIR...: joins the stores of complete runs.

#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "results/exit_status.h"
#include "results/shard_merge.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = takeMergeCommandLine(argc, argv, std::cout, std::cerr)) {
    return *status;
  }
  const bool replications = std::string_view(argv[1]) == replicationsOption;
  const int first = replications ? 2 : 1;
  const std::vector<std::filesystem::path> directories(argv + first + 1, argv + argc);
  try {
    return replications ? mergeReplications(argv[first], directories, std::cerr, std::cout)
                        : mergeShards(argv[first], directories, std::cerr, std::cout);
  } catch (const std::bad_alloc&) {
    std::cerr << "netsweep-merge: out of memory: an allocation failed (std::bad_alloc); nothing "
                 "was written"
              << std::endl;
    return exitOutOfMemory;
  }
}
