// The README's table of configuration keys and its tables of the results' columns against the
// program's own tables, and the analysis tools' column names against the columns, so that none
// of them can change without the others.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "results/case_columns.h"
#include "results/routing_columns.h"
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

std::string sourceFile(const char* name) {
  std::ifstream file(std::filesystem::path(NETSWEEP_SOURCE_DIR) / name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The rows of the README's table of a file's columns in `section`: column name to (value, unit).
std::map<std::string, std::vector<std::string>> readmeColumnRows(
    std::string& error, const std::string& section = "## Results file") {
  std::istringstream readme(sourceFile("README.md"));
  std::map<std::string, std::vector<std::string>> rows;
  bool inSection = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) {
      if (inSection) break;
      inSection = line == section;
      continue;
    }
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    const std::vector<std::string> row = cells(line);
    if (row.size() != 3) {
      error = "a column row without three cells: " + line;
      continue;
    }
    rows[row[0].substr(1, row[0].size() - 2)] = {row[1], row[2]};
  }
  if (rows.empty()) error = "no table of columns in \"" + section + "\"";
  return rows;
}

// The README's table of a file's columns in `section`, each with the meaning and unit of the
// program's column table, and the file's header line shown there.
template <class Columns>
void expectReadmeListsColumns(const Columns& columns, const std::string& section,
                              const std::string& header, const std::string& fileName) {
  std::string error;
  const auto rows = readmeColumnRows(error, section);
  ASSERT_EQ(error, "");
  std::size_t textColumns = 0;
  for (const auto& column : columns) {
    if (column.textName == nullptr) continue;
    ++textColumns;
    SCOPED_TRACE(column.textName);
    const auto row = rows.find(column.textName);
    ASSERT_NE(row, rows.end()) << "README.md does not list the column";
    EXPECT_EQ(row->second[0], column.meaning);
    EXPECT_EQ(row->second[1], column.unit);
  }
  EXPECT_EQ(rows.size(), textColumns) << "README.md lists a column " << fileName << " lacks";
  EXPECT_NE(sourceFile("README.md").find("```\n" + header + "\n"), std::string::npos)
      << "README.md does not show the header line of " << fileName;
}

TEST(Readme, ResultsColumnsAreTheProgramsColumns) {
  expectReadmeListsColumns(caseColumns(), "## Results file", resultsHeader(), "test_db.txt");
}

TEST(Readme, RoutingsColumnsAreTheProgramsColumns) {
  expectReadmeListsColumns(routingColumns(), "## Baseline routings", routingsHeader(),
                           "routings_db.txt");
}

TEST(Readme, StoreSchemaIsTheStoresOwn) {
  for (const std::string& table : {casesTableStatement(), routingCasesTableStatement()}) {
    EXPECT_NE(sourceFile("README.md").find(table), std::string::npos)
        << "README.md does not show the table as the store makes it:\n"
        << table;
  }
}

// The text of tools/sweep_results.py's list or dict that begins "`name` = " and ends at `end`;
// nullopt without one.
std::optional<std::string> toolsListing(const std::string& name, char end) {
  static const std::string tools = sourceFile("tools/sweep_results.py");
  const std::size_t start = tools.find("\n" + name + " = ");
  if (start == std::string::npos) return std::nullopt;
  return tools.substr(start, tools.find(end, start) - start);
}

// The (store name, text name) pairs of a list of tools/sweep_results.py.
std::vector<std::pair<std::string, std::string>> storePairs(const std::string& listing) {
  const std::regex pair(R"re(\("([a-z_]+)", "([A-Za-z_]+)"\))re");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto match = std::sregex_iterator(listing.begin(), listing.end(), pair);
       match != std::sregex_iterator(); ++match) {
    pairs.emplace_back((*match)[1], (*match)[2]);
  }
  return pairs;
}

// The text columns a dict of converters of tools/sweep_results.py names, in its order.
std::vector<std::string> convertedColumns(const std::string& listing) {
  const std::regex column(R"re("([A-Za-z_]+)": )re");
  std::vector<std::string> names;
  for (auto match = std::sregex_iterator(listing.begin(), listing.end(), column);
       match != std::sregex_iterator(); ++match) {
    names.push_back((*match)[1]);
  }
  return names;
}

// tools/sweep_results.py names the store's columns after the results file's: each pair it maps
// must be a column of the table, under the text name the table gives it.
TEST(AnalysisTools, StoreColumnsTheyReadAreTheStoresColumns) {
  const std::optional<std::string> mapping = toolsListing("STORE_COLUMNS", ']');
  ASSERT_TRUE(mapping);
  const auto pairs = storePairs(*mapping);
  for (const auto& [sqlName, name] : pairs) {
    SCOPED_TRACE(sqlName);
    const CaseColumn* found = nullptr;
    for (const CaseColumn& column : caseColumns()) {
      if (column.sqlName == sqlName) found = &column;
    }
    ASSERT_NE(found, nullptr) << "the store has no such column";
    EXPECT_EQ(name, found->textName != nullptr ? found->textName : found->sqlName);
  }
  EXPECT_GT(pairs.size(), 0u);

  // The results file's columns they read, by name, are columns of the file.
  const std::optional<std::string> converters = toolsListing("CONVERTERS", '}');
  ASSERT_TRUE(converters);
  const std::vector<std::string> names = convertedColumns(*converters);
  for (const std::string& name : names) {
    bool found = false;
    for (const CaseColumn& caseColumn : caseColumns()) {
      found = found || (caseColumn.inText() && name == caseColumn.textName);
    }
    EXPECT_TRUE(found) << name << " is no column of test_db.txt";
  }
  EXPECT_GT(names.size(), 0u);
}

// The routings' columns that tools/sweep_results.py reads: the file's, in the file's order, and
// the store's under the file's names.
TEST(AnalysisTools, RoutingColumnsTheyReadAreTheRoutingColumns) {
  const std::optional<std::string> converters = toolsListing("ROUTING_CONVERTERS", '}');
  ASSERT_TRUE(converters);
  std::string header;
  for (const std::string& name : convertedColumns(*converters)) {
    header += (header.empty() ? "" : ";") + name;
  }
  EXPECT_EQ(header, routingsHeader());

  const std::optional<std::string> mapping = toolsListing("ROUTING_STORE_COLUMNS", ']');
  ASSERT_TRUE(mapping);
  const auto pairs = storePairs(*mapping);
  for (const auto& [sqlName, name] : pairs) {
    SCOPED_TRACE(sqlName);
    const RoutingColumn* found = nullptr;
    for (const RoutingColumn& routingColumn : routingColumns()) {
      if (routingColumn.inStore() && routingColumn.sqlName == sqlName) found = &routingColumn;
    }
    ASSERT_NE(found, nullptr) << "routing_cases has no such column";
    ASSERT_TRUE(found->inText());
    EXPECT_EQ(name, found->textName);
  }
  EXPECT_GT(pairs.size(), 0u);
}

}  // namespace
