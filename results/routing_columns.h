#pragma once
// The one table of the columns of routings_db.txt and of the store's routing_cases: a row per
// case and routing, the optimizer's own ("queueing") first. The five leading columns name the
// case as test_db.txt does; the others are what the routing's final loading comes to.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "results/columns.h"
#include "sweep/case_record.h"

inline constexpr const char* routingsFileName = "routings_db.txt";

// One routing of one case, as its columns read it.
struct RoutingOfCase {
  const CaseRecord& kase;
  const RoutingRow& row;
};

using RoutingColumn = Column<RoutingOfCase>;

std::span<const RoutingColumn> routingColumns();

// "Nodes;Dense;Buffer;Goals;Goals_size;Routing;Goal_func;...;Time".
const std::string& routingsHeader();
// How many fields a row of routings_db.txt has.
std::size_t routingsFieldCount();
// The row, without its line end, formatted as test_db.txt formats its rows.
std::string routingsRow(const CaseRecord& kase, const RoutingRow& row);
// The label in a row's Routing field ("queueing", "hops", ...); empty for a row with fewer fields.
std::string_view routingFieldOf(std::string_view row);

// The store's table routing_cases, and its INSERT.
std::string routingCasesTableStatement();
const std::string& routingCasesInsert();

// The store's side, on a connection of results_store.h; each failure throws StoreError.
// Whether the store has the table: it is made by the first run with Routings other than none.
bool hasRoutingCasesTable(sqlite3* database, const std::filesystem::path& file);
// Adds the routing rows of `records` within the caller's transaction, making the table first
// when the store lacks it. Nothing for records without routing rows.
void addRoutingRows(sqlite3* database, const std::filesystem::path& file,
                    std::span<const CaseRecord> records);
