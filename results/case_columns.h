#pragma once
// The one table of a case's columns: each column's name in test_db.txt (none for the store's
// own), its SQL name, type and schema note, its meaning and unit, and the member of CaseRecord it
// holds. The results header and rows, the store's cases table, its INSERT and SELECT, the output
// part of --help and the README's table all come from it, so a new column is one row here and
// the figure that fills it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "results/columns.h"
#include "sweep/case_record.h"

using CaseColumn = Column<CaseRecord>;

// The columns in the store's order; the text columns among them are in test_db.txt's order.
std::span<const CaseColumn> caseColumns();

// "Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;Overall_num_ways;Time".
const std::string& resultsHeader();
// How many fields a row of test_db.txt has, and how many of them name the case.
std::size_t resultsFieldCount();
inline constexpr std::size_t caseFieldCount = 5;

// The fields of a row of test_db.txt that its case's runs found, neither naming the case nor
// timing it ("0.0179865;1;14"): what optimizing the same case again must give. An incomplete row
// gives the fields it has.
std::string resultFieldsOf(std::string_view row);

// The record's row of test_db.txt, without its line end: integers as such, doubles as the console
// prints them (six significant digits), "." as the decimal point, fields separated by ";".
std::string resultsRow(const CaseRecord& record);

// The store's table of cases: CREATE TABLE with a line per column and its note, so that
// `.schema` shows readers what each column means.
std::string casesTableStatement();
// "run_id, position, ...", the columns in the store's order.
const std::string& casesColumnList();

// The test_db.txt fields for --help: "Nodes, Dense, ..., Time (ms)".
std::string resultsFieldsHelp();
