// The README's table of configuration keys against the one table of keys in the program, so
// that neither can change without the other.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sweep/experiment_config.h"

namespace {

// The cells of a Markdown table row, without the outer bars and the blanks around each cell.
std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> found;
  std::istringstream in(row.substr(1));
  for (std::string cell; std::getline(in, cell, '|');) {
    const std::size_t first = cell.find_first_not_of(' ');
    const std::size_t last = cell.find_last_not_of(' ');
    found.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return found;
}

// The key rows of the table in the "## Configuration keys" section: key name (between
// backquotes) to the row's cells.
std::map<std::string, std::vector<std::string>> readmeKeyRows(std::string& error) {
  std::ifstream readme(std::filesystem::path(NETSWEEP_SOURCE_DIR) / "README.md");
  std::map<std::string, std::vector<std::string>> rows;
  bool inSection = false;
  bool headerSeen = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) {
      if (inSection) break;
      inSection = line == "## Configuration keys";
      continue;
    }
    if (!inSection || line.rfind("|", 0) != 0) continue;
    const std::vector<std::string> row = cells(line);
    if (!headerSeen) {
      headerSeen = true;
      if (row != std::vector<std::string>{"Key", "Values", "Each value", "Default", "Meaning"}) {
        error = "unexpected table header: " + line;
      }
      continue;
    }
    if (row.front().rfind("---", 0) == 0) continue;
    const std::string& key = row.front();
    if (key.size() < 2 || key.front() != '`' || key.back() != '`') {
      error = "a row without a `Key`: " + line;
      continue;
    }
    rows[key.substr(1, key.size() - 2)] = row;
  }
  if (!inSection) error = "no \"## Configuration keys\" section";
  return rows;
}

TEST(Readme, ConfigurationKeysAreTheProgramsKeys) {
  std::string error;
  const auto rows = readmeKeyRows(error);
  ASSERT_EQ(error, "");
  for (const ConfigKey& key : configKeys()) {
    const std::string name(key.name);
    SCOPED_TRACE(name);
    const auto row = rows.find(name);
    ASSERT_NE(row, rows.end()) << "README.md does not list the key";
    ASSERT_EQ(row->second.size(), 5u);
    std::string fields;
    for (std::string_view field : key.fields) fields += (fields.empty() ? "" : " ") + std::string(field);
    EXPECT_EQ(row->second[1], fields);
    EXPECT_EQ(row->second[2], keyValueKind(key));
    EXPECT_EQ(row->second[3], "`" + defaultKeyValues(key) + "`");
    EXPECT_EQ(row->second[4], key.help);
  }
  for (const auto& [name, row] : rows) {
    EXPECT_NE(findConfigKey(name), nullptr) << "README.md lists " << name << ", which is no key";
  }
}

}  // namespace
