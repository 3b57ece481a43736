#pragma once
// Reads a results store past the store's own code, so that tests see what any SQLite reader sees.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scratch_directory.h"

// The first column of the first row that `sql` selects from `file`; none without a row.
inline std::optional<std::string> selectText(const std::filesystem::path& file,
                                             const std::string& sql) {
  sqlite3* database = nullptr;
  sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::optional<std::string> value;
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(statement);
  sqlite3_close(database);
  return value;
}

// One integer that `sql` selects from `file`; -1 without a row, 0 for NULL.
inline std::int64_t selectInteger(const std::filesystem::path& file, const std::string& sql) {
  const std::optional<std::string> text = selectText(file, sql);
  if (!text) return -1;
  return text->empty() ? 0 : std::stoll(*text);
}

// Damages a store on disk as a failing disk may: the first b-tree page of its cases is
// overwritten near its end, where the cells lie, while the other tables still read.
inline void damageCasesPage(const std::filesystem::path& store) {
  const std::int64_t page =
      selectInteger(store, "SELECT rootpage FROM sqlite_master WHERE name = 'cases'");
  const std::int64_t pageSize = selectInteger(store, "PRAGMA page_size");
  std::string bytes = readFile(store);
  ASSERT_GT(page, 0);
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(page * pageSize));
  bytes.replace(static_cast<std::size_t>(page * pageSize - 200), 100, 100, '\xff');
  writeFile(store, bytes);
}
