// The rows of test_db.txt as the column table makes them, and the fields of a row that the
// optimizer's results fill.

#include "results/case_columns.h"

#include <gtest/gtest.h>

#include <string>

namespace {

CaseRecord someCase() {
  CaseRecord record;
  record.runId = 3;
  record.position = 17;
  record.point = {10, 0.1 + 0.2, 10, 10, 5};
  record.capacityScale = 1.04;
  record.goalFunction = 0.0179865312;
  record.transferRatio = 1;
  record.ways = 14;
  record.timeMean = 0.12574712;
  record.timeMin = 0.1;
  record.timeMedian = 0.12;
  return record;
}

TEST(CaseColumns, RowIsTheTextColumnsInTheConsolesFormat) {
  EXPECT_EQ(resultsHeader(),
            "Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;Overall_num_ways;Time");
  EXPECT_EQ(resultsFieldCount(), 9u);
  EXPECT_EQ(resultsRow(someCase()), "10;0.3;10;10;5;0.0179865;1;14;0.125747");
  CaseRecord stoppedEarly = someCase();
  stoppedEarly.goalFunction = 1e40;
  stoppedEarly.transferRatio = 0;
  stoppedEarly.ways = 0;
  EXPECT_EQ(resultsRow(stoppedEarly), "10;0.3;10;10;5;1e+40;0;0;0.125747");
}

TEST(CaseColumns, ResultFieldsAreThoseNeitherNamingNorTimingTheCase) {
  const struct {
    const char* row;
    const char* fields;
  } cases[] = {
      {"10;0.3;10;10;5;0.0179865;1;14;0.125747", "0.0179865;1;14"},
      {"10;0.3;10;10;5;1e+40;0;0;0", "1e+40;0;0"},
      {"10;0.3;10;10;5;0.0179865", "0.0179865"},  // an incomplete row: what it has
      {"10;0.3", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resultFieldsOf(c.row), c.fields) << c.row;
  }
}

}  // namespace
