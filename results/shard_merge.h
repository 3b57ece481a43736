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

#include "sweep/checked.h"

// Checks the shards and writes `output` through a temporary file in its directory, so it either
// does not exist or is complete; with the shards' stores (test_db.sqlite), which must record the
// configuration of their config.txt, their cases are joined into the store beside `output`
// (test_db.txt -> test_db.sqlite), written together with it or not at all. Refuses an `output`
// or store that exists, and folders that a run is writing (their lock is held). Every problem goes to
// `errors` as it is found, naming the shard directory, the file and what is wrong; the outcome to
// `console`. Refused (Failure::refused, nothing written) with the lines said, or Failure::io when
// a file could not be read or written.
Checked<> mergeShards(const std::filesystem::path& output,
                      const std::vector<std::filesystem::path>& shardDirectories,
                      std::ostream& errors, std::ostream& console);

// Joins the stores (test_db.sqlite) of complete runs of one configuration, replications with
// different seeds or the shards of one, into the new store `outputStore`. Refusals as above.
Checked<> mergeReplications(const std::filesystem::path& outputStore,
                            const std::vector<std::filesystem::path>& runDirectories,
                            std::ostream& errors, std::ostream& console);
