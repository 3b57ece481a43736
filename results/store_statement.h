/*
 * Wraps the SQLite C calls so that a caller prepares a query once, binds its parameters, steps
 * through its rows, reads their columns and resets it for the next use. The throwing paths take
 * their message from the connection's last error, so it is read straight after the call that
 * failed. Neither class owns the connection, which must stay open until both are gone. Parameters
 * count from 1, columns from 0.
 */
#pragma once
// The store's statement helpers: a prepared statement and a write transaction, each failure of
// which throws StoreError naming the file and what was being done. Shared by the results store
// and the tables other programs keep in it (the validator's).

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <limits>
#include <string>
#include <string_view>

#include "results/store_error.h"
#include "sweep/classic_text.h"

// "FILE: cannot WHAT (SQLite's message)".
inline std::string storeFailure(const std::filesystem::path& file, std::string_view what,
                                sqlite3* database) {
  // SQLite leaves a null handle when it cannot allocate the connection itself, so there is none to
  // ask for a message.
  return classicText(file.string(), ": cannot ", what, " (",
                     database != nullptr ? sqlite3_errmsg(database) : "out of memory", ")");
}

// One prepared statement; every failure names the file and what was being done.
class Statement {
 public:
  Statement(sqlite3* database, const std::filesystem::path& file, const std::string& sql,
            std::string_view what)
      : database_(database), file_(file), what_(what) {
    // A throw here skips the destructor, but a failed prepare leaves the statement null, so
    // nothing leaks.
    if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
      throw StoreError(storeFailure(file_, what_, database_));
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(statement_); }

  Statement& bindNull(int index) { return check(sqlite3_bind_null(statement_, index)); }
  Statement& bind(int index, std::int64_t value) {
    return check(sqlite3_bind_int64(statement_, index, value));
  }
  Statement& bind(int index, double value) {
    // SQLite would store a NaN double as NULL; as text it stays distinct from a missing value, and
    // real() turns it back.
    if (std::isnan(value)) return bind(index, std::string_view("NaN"));
    return check(sqlite3_bind_double(statement_, index, value));
  }
  Statement& bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go before step().
    return check(sqlite3_bind_text(statement_, index, value.data(),
                                   static_cast<int>(value.size()), SQLITE_TRANSIENT));
  }
  Statement& bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : check(sqlite3_bind_null(statement_, index));
  }
  Statement& bind(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : check(sqlite3_bind_null(statement_, index));
  }

  // True while there is a row to read.
  bool step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw StoreError(storeFailure(file_, what_, database_));
  }
  void reset() {
    // Resetting keeps the old bindings; clearing them makes a parameter not bound again NULL
    // instead of the previous row's value.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  double real(int column) const {
    // Any text reads as NaN, while NULL falls through and reads as 0.
    if (sqlite3_column_type(statement_, column) == SQLITE_TEXT) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return sqlite3_column_double(statement_, column);
  }
  std::optional<std::string> optionalText(int column) const {
    // Fetched before the byte count, since this call may convert the value to text and so change
    // its length.
    const unsigned char* text = sqlite3_column_text(statement_, column);
    if (text == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  std::string text(int column) const { return optionalText(column).value_or(""); }

 private:
  Statement& check(int result) {
    if (result != SQLITE_OK) throw StoreError(storeFailure(file_, what_, database_));
    return *this;
  }

  sqlite3* database_;
  std::filesystem::path file_;
  std::string what_;
  sqlite3_stmt* statement_ = nullptr;
};

inline void executeOn(sqlite3* database, const std::filesystem::path& file, const char* sql, std::string_view what) {
  if (sqlite3_exec(database, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw StoreError(storeFailure(file, what, database));
  }
}

// A write transaction that is rolled back unless committed.
class Transaction {
 public:
  Transaction(sqlite3* database, const std::filesystem::path& file, std::string_view what)
      : database_(database), file_(file), what_(what) {
    // IMMEDIATE takes the write lock now, so a competing writer shows up here and not halfway
    // through the changes.
    executeOn(database_, file_, "BEGIN IMMEDIATE", what_);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (!committed_) sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    executeOn(database_, file_, "COMMIT", what_);
    // Reached only if COMMIT succeeded; after a failed one the destructor still rolls back.
    committed_ = true;
  }

 private:
  sqlite3* database_;
  std::filesystem::path file_;
  std::string what_;
  bool committed_ = false;
};

