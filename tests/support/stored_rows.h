#pragma once
// The cases of a run's results store as its results rows show them, to compare the two files.

#include <filesystem>
#include <string>

#include "sweep/classic_text.h"
#include "results/results_file.h"
#include "results/results_store.h"

// The header and every case of `store`, each written as test_db.txt writes its row.
inline std::string storedRows(const std::filesystem::path& store) {
  std::string rows = resultsHeader() + "\n";
  const Checked<ResultsStore> opened =
      ResultsStore::open(store, ResultsStore::Opening::readExisting);
  for (const CaseRecord& c : *opened->cases()) {
    rows += classicText(c.point.nodeCount, ";", c.point.density, ";", c.point.bufferSize, ";", c.point.goalCount, ";", c.point.goalSize, ";",
                        c.goalFunction, ";", c.transferRatio, ";", c.ways, ";", c.timeMean, "\n");
  }
  return rows;
}
