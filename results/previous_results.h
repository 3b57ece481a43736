#pragma once
// A fresh run never destroys results. When the results file of the folder holds rows, it is set
// aside under a name that says what it is before the new run creates its own, together with the
// files that belong to it (the results store); if the new run cannot start after all, they are
// put back, so a failing start leaves the folder as it was.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sweep/checked.h"

class PreviousResults {
 public:
  // `files` are names in `folder`: the results file first, which decides whether there is
  // anything to keep (a row below its header), then the files that go with it. Nothing is
  // moved yet.
  PreviousResults(std::filesystem::path folder, std::vector<std::string> files);

  // Renames every present file `name.ext` to `name.previous-<stamp>.ext`, the same free stamp
  // for all (the UTC time, with a counter when that name is taken). Fails (Failure::io, one
  // line), whatever was moved put back, when a rename fails. Nothing is moved when the results
  // file holds no row and `storedCases`, the cases that the second file (the store) holds, is 0:
  // a store of cases is kept even without its rows.
  Checked<> setAside(const std::string& utcStamp, std::uint64_t storedCases = 0);

  // Moves the files back to their names; for a run that could not start.
  void putBack();

  // "test_db.txt held 12 rows; they are kept as test_db.previous-….txt" (and the other files),
  // empty when nothing was set aside.
  std::string notice() const;

 private:
  std::filesystem::path folder_;
  std::vector<std::string> files_;
  std::vector<std::pair<std::string, std::string>> moved_;  // (name, kept as)
  unsigned long long rows_ = 0;
  std::uint64_t storedCases_ = 0;
};

// The current UTC time as 20261222T074000Z, for names of kept files.
std::string utcFileStamp();
