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

namespace {

// netsweep-merge but for its exit status; every refusal has been said on standard error.
Checked<> runMerge(int argc, char** argv) {
  const Checked<bool> answered = takeMergeCommandLine(argc, argv, std::cout, std::cerr);
  if (!answered) return answered.refusal();
  if (*answered) return {};
  const bool replications = std::string_view(argv[1]) == replicationsOption;
  const int first = replications ? 2 : 1;
  const std::vector<std::filesystem::path> directories(argv + first + 1, argv + argc);
  try {
    return replications ? mergeReplications(argv[first], directories, std::cerr, std::cout)
                        : mergeShards(argv[first], directories, std::cerr, std::cout);
  } catch (const std::bad_alloc&) {
    const Refusal outOfMemory =
        refuse(Failure::outOfMemory,
               "netsweep-merge: out of memory: an allocation failed (std::bad_alloc); nothing "
               "was written");
    writeReasons(std::cerr, outOfMemory);
    return outOfMemory;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Checked<> outcome = runMerge(argc, argv);
  // The one place that chooses the exit status.
  return outcome ? exitSuccess : exitStatusFor(outcome.refusal().kind);
}
