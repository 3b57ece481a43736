#pragma once
// Joins the results files of the shards of one sweep into the file the whole run would have
// written, in sweep order.
//
// Each shard directory holds the shard's config.txt and test_db.txt. The configurations must be
// equal but for the keys that only say how a run is carried out (Threads, Resume, Shard), have
// New_rand 0, and their Shard entries must name every index below one common count exactly once.
// The sweep's cases are listed again by drawing its instances (skipped networks have no case),
// and every shard must hold exactly the rows of its own cases, complete and in order.

#include <filesystem>
#include <ostream>
#include <vector>

// The keys that may differ between shards.
inline constexpr const char* keysThatMayDiffer[] = {"Threads", "Resume", "Shard"};

// Checks the shards and writes `output` through a temporary file in its directory, so it either
// does not exist or is complete. Refuses an `output` that exists. Every problem goes to
// `errors`, naming the shard directory, the file and what is wrong; the outcome to `console`.
// Returns 0, 2 for a refusal (nothing written) or 1 for a file that could not be read or written.
int mergeShards(const std::filesystem::path& output,
                const std::vector<std::filesystem::path>& shardDirectories, std::ostream& errors,
                std::ostream& console);
