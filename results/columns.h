#pragma once
// A table of the columns of one kind of record, and what is made from it: the header and rows
// of a ";"-separated text file, the store table's CREATE statement with a note per column, its
// column list, and binding and reading a record through a statement. A column may stand in the
// text file only, in the store only, or in both.

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <locale>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "results/store_statement.h"

// A column's value as SQLite types it: INTEGER, REAL or TEXT, or none (NULL) where a column may
// lack one. A text value points into storage that outlives the row (a name).
using ColumnValue = std::variant<std::int64_t, double, std::monostate, std::string_view>;

template <typename Record>
struct Column {
  const char* textName;    // its header name in the text file; nullptr for a store-only column
  const char* sqlName;     // nullptr for a text-only column
  const char* sqlType;     // with its constraints, e.g. "INTEGER NOT NULL"
  const char* schemaNote;  // the comment beside it in the schema; "" for none
  const char* meaning;     // for a text column: what it holds, as the README says
  const char* unit;        // for a text column: its unit, or the range of its values
  ColumnValue (*get)(const Record& record);
  // Reads the stored value back; nullptr where the store does not read it (derived columns).
  void (*set)(Record& record, const ColumnValue& value);
  // The INSERT's expression for this column in place of its own parameter, e.g. a subquery over
  // the other parameters, which are numbered ?1, ?2, ... in the store's column order.
  const char* sqlValue = nullptr;
  // An elapsed time: it differs between two runs of the same case, whatever else agrees.
  bool timing = false;
  // A NaN goes into the store as NULL, not as the text 'NaN' that NOT NULL columns keep.
  bool nanAsNull = false;

  bool inText() const { return textName != nullptr; }
  bool inStore() const { return sqlName != nullptr; }
  bool isInteger() const { return std::string_view(sqlType).starts_with("INTEGER"); }
};

// Members of a record as columns: the getter and setter of an integer or a real member.
#define NETSWEEP_INTEGER_COLUMN(Record, member)                                       \
  [](const Record& r) -> ColumnValue { return static_cast<std::int64_t>(r.member); }, \
      [](Record& r, const ColumnValue& v) {                                          \
        r.member = static_cast<decltype(r.member)>(std::get<std::int64_t>(v));       \
      }
#define NETSWEEP_REAL_COLUMN(Record, member)                   \
  [](const Record& r) -> ColumnValue { return r.member; },      \
      [](Record& r, const ColumnValue& v) { r.member = std::get<double>(v); }

template <typename Record>
std::string textHeader(std::span<const Column<Record>> columns) {
  std::string header;
  for (const Column<Record>& column : columns) {
    if (column.inText()) header += (header.empty() ? "" : ";") + std::string(column.textName);
  }
  return header;
}

// Integers as such, doubles as the console prints them (six significant digits), "." as the
// decimal point, no line end.
template <typename Record>
std::string textRow(std::span<const Column<Record>> columns, const Record& record) {
  std::ostringstream row;
  row.imbue(std::locale::classic());
  bool first = true;
  for (const Column<Record>& column : columns) {
    if (!column.inText()) continue;
    if (!first) row << ';';
    first = false;
    std::visit(
        [&row](auto value) {
          if constexpr (!std::is_same_v<decltype(value), std::monostate>) row << value;
        },
        column.get(record));
  }
  return row.str();
}

// "CREATE TABLE <head>\n", a line per store column (its name in a field of `nameWidth`, its type
// and comma in one of `typeWidth`, at least two blanks before its note), then `constraints`
// (each line indented, no final comma) and ");".
template <typename Record>
std::string tableStatement(std::string_view head, std::span<const Column<Record>> columns,
                           int nameWidth, int typeWidth, std::string_view constraints) {
  std::ostringstream statement;
  statement << "CREATE TABLE " << head << "\n";
  for (const Column<Record>& column : columns) {
    if (!column.inStore()) continue;
    statement << "  " << std::left << std::setw(nameWidth) << column.sqlName;
    const std::string typed = std::string(column.sqlType) + ",";
    if (*column.schemaNote == '\0') {
      statement << typed << "\n";
      continue;
    }
    const int width = std::max<int>(typeWidth, static_cast<int>(typed.size()) + 2);
    statement << std::setw(width) << typed << "-- " << column.schemaNote << "\n";
  }
  statement << constraints << ");\n";
  return statement.str();
}

// "a, b, c": the store's columns in order.
template <typename Record>
std::string storeColumnList(std::span<const Column<Record>> columns) {
  std::string list;
  for (const Column<Record>& column : columns) {
    if (column.inStore()) list += (list.empty() ? "" : ", ") + std::string(column.sqlName);
  }
  return list;
}

// "INSERT INTO <table> (a, b, c) VALUES (?1, ?2, ?3)", a column's sqlValue in place of its own.
template <typename Record>
std::string insertStatement(std::string_view table, std::span<const Column<Record>> columns) {
  std::string values;
  int parameter = 0;
  for (const Column<Record>& column : columns) {
    if (!column.inStore()) continue;
    ++parameter;
    values += (values.empty() ? "" : ", ") +
              (column.sqlValue != nullptr ? std::string(column.sqlValue)
                                          : "?" + std::to_string(parameter));
  }
  return classicText("INSERT INTO ", table, " (", storeColumnList(columns), ") VALUES (", values,
                     ")");
}

// Binds the store columns of `record` to the parameters of insertStatement.
template <typename Record>
void bindColumns(Statement& statement, std::span<const Column<Record>> columns,
                 const Record& record) {
  int parameter = 0;
  for (const Column<Record>& column : columns) {
    if (!column.inStore()) continue;
    ++parameter;
    if (column.sqlValue != nullptr) continue;
    std::visit(
        [&](auto value) {
          if constexpr (std::is_same_v<decltype(value), std::monostate>) {
            statement.bindNull(parameter);
          } else if constexpr (std::is_same_v<decltype(value), double>) {
            if (column.nanAsNull && std::isnan(value)) {
              statement.bindNull(parameter);
            } else {
              statement.bind(parameter, value);
            }
          } else {
            statement.bind(parameter, value);
          }
        },
        column.get(record));
  }
}

// Reads a row selected as storeColumnList into `record`.
template <typename Record>
void readColumns(const Statement& statement, std::span<const Column<Record>> columns,
                 Record& record) {
  int at = 0;
  for (const Column<Record>& column : columns) {
    if (!column.inStore()) continue;
    const int index = at++;
    if (column.set == nullptr) continue;
    if (column.isInteger()) {
      column.set(record, statement.integer(index));
    } else {
      column.set(record, statement.real(index));
    }
  }
}
