#include "results/previous_results.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "sweep/classic_text.h"
#include "sweep/platform.h"

namespace fs = std::filesystem;

namespace {

// Complete or partial lines below the header; a header alone (or a cut header) keeps nothing.
unsigned long long rowsBelowHeader(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  unsigned long long lineEnds = 0;
  bool textAfterLastEnd = false;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      if (buffer[i] == '\n') {
        ++lineEnds;
        textAfterLastEnd = false;
      } else {
        textAfterLastEnd = true;
      }
    }
  }
  const unsigned long long lines = lineEnds + (textAfterLastEnd ? 1 : 0);
  return lines > 1 ? lines - 1 : 0;
}

// "test_db.txt" -> "test_db.previous-<stamp>.txt".
std::string keptName(const std::string& name, const std::string& stamp) {
  const fs::path path(name);
  return classicText(path.stem().string(), ".previous-", stamp, path.extension().string());
}

bool present(const fs::path& file) {
  std::error_code ignored;
  return fs::symlink_status(file, ignored).type() != fs::file_type::not_found;
}

}  // namespace

PreviousResults::PreviousResults(fs::path folder, std::vector<std::string> files)
    : folder_(std::move(folder)), files_(std::move(files)) {}

Checked<> PreviousResults::setAside(const std::string& utcStamp, std::uint64_t storedCases) {
  moved_.clear();
  const fs::path results = folder_ / files_.front();
  std::error_code statusError;
  // Only a regular file can hold rows; a device such as /dev/null is written as it is.
  const bool resultsFile = fs::is_regular_file(results, statusError);
  rows_ = resultsFile ? rowsBelowHeader(results) : 0;
  // A store of cases is kept even when its rows are gone: once a fresh run emptied a store of
  // another sweep's 1500 cases beside a results file without rows.
  storedCases_ = files_.size() > 1 ? storedCases : 0;
  if (rows_ == 0 && storedCases_ == 0) return {};

  std::string stamp = utcStamp;
  for (unsigned attempt = 2;; ++attempt) {
    bool free = true;
    for (const std::string& name : files_) free = free && !present(folder_ / keptName(name, stamp));
    if (free) break;
    stamp = classicText(utcStamp, "-", attempt);
  }
  for (const std::string& name : files_) {
    if (!present(folder_ / name) || (name == files_.front() && !resultsFile)) continue;
    const std::string kept = keptName(name, stamp);
    if (std::rename((folder_ / name).c_str(), (folder_ / kept).c_str()) != 0) {
      Refusal failed = refuse(Failure::io, classicText(name, ": cannot keep it as ", kept, " (",
                                                       std::strerror(errno), ")"));
      putBack();
      return failed;
    }
    moved_.emplace_back(name, kept);
  }
  return {};
}

void PreviousResults::putBack() {
  for (auto file = moved_.rbegin(); file != moved_.rend(); ++file) {
    std::rename((folder_ / file->second).c_str(), (folder_ / file->first).c_str());
  }
  moved_.clear();
}

std::string PreviousResults::notice() const {
  if (moved_.empty()) return {};
  // The file whose content decided: the results file's rows, else the store's cases.
  const std::string& decided = rows_ > 0 ? files_.front() : files_[1];
  std::string text =
      rows_ > 0 ? classicText(decided, " held ", rows_, rows_ == 1 ? " row" : " rows",
                              " of an earlier run")
                : classicText(decided, " held ", storedCases_,
                              storedCases_ == 1 ? " case" : " cases", " of an earlier run, ",
                              files_.front(), " no row");
  std::vector<const std::pair<std::string, std::string>*> others;
  for (const auto& file : moved_) {
    if (file.first == decided) {
      text += classicText("; kept as ", file.second);
    } else {
      others.push_back(&file);
    }
  }
  for (std::size_t i = 0; i < others.size(); ++i) {
    text += classicText(i + 1 == others.size() ? " and " : ", ", others[i]->first, " as ",
                        others[i]->second);
  }
  return text;
}

std::string utcFileStamp() { return utcNowText("%Y%m%dT%H%M%SZ"); }
