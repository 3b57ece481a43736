/*
 * Checks what is recorded about a run and how that record is used later. A configuration becomes a
 * map from key to text, repeated timings are reduced to a fastest and a median value, and a stored
 * record is compared with the present configuration and program version to accept or refuse a
 * resume.
 */
#include "results/run_recording.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "results/program_version.h"
#include "tests/support/reasons.h"

namespace {

TEST(ConfigRecord, StatesEveryKeyExactly) {
  ExperimentConfig config;
  config.Dense.beg = 0.1 + 0.2;  // prints as 0.3 in the results file
  // The extremes of a double: 5e-324 is the smallest positive one. With 17 significant digits,
  // each text reads back as the same bits.
  config.Goals_size = {2.5, 1e300, 5e-324};
  config.New_rand = false;
  config.Shard = {3, 4};
  const ConfigRecord record = configRecord(config);
  // Compared with the key list rather than a number, so a key added there but not recorded fails
  // here.
  EXPECT_EQ(record.size(), configKeys().size());
  EXPECT_EQ(record.at("Dense"), "0.30000000000000004 1 0.10000000000000001");
  EXPECT_EQ(record.at("Goals_size"), "2.5 1.0000000000000001e+300 4.9406564584124654e-324");
  EXPECT_EQ(record.at("Capacity"), "10 100");
  EXPECT_EQ(record.at("Nodes"), "10 100 10");
  EXPECT_EQ(record.at("Cap_increase"), "4");
  EXPECT_EQ(record.at("New_rand"), "0");
  EXPECT_EQ(record.at("Shard"), "3 4");
}

TEST(RunTimes, FastestAndMedian) {
  struct Case {
    std::vector<double> milliseconds;
    double fastest;
    double median;
  };
  const Case cases[] = {
      // Ten runs out of order: the median is the mean of the fifth and sixth fastest.
      {{9, 1, 8, 2, 7, 3, 6, 4, 5, 10}, 1, 5.5},
      {{4, 4, 4, 4, 4, 4, 4, 4, 4, 1}, 1, 4},
      {{3, 1, 2}, 1, 2},
      {{0.25}, 0.25, 0.25},
  };
  for (const Case& c : cases) {
    // Exact comparison works because the expected values, such as (5 + 6) / 2 = 5.5, have exact
    // binary forms.
    EXPECT_EQ(fastestRun(c.milliseconds), c.fastest);
    EXPECT_EQ(medianRun(c.milliseconds), c.median);
  }
}

TEST(ResumeRefusal, NamesWhatDiffersFromTheStoresLastRun) {
  ExperimentConfig stored;
  stored.New_rand = false;
  stored.Shard = {1, 2};
  RunRecord recorded = startRecord(stored, std::nullopt, 42, 1);
  EXPECT_FALSE(recorded.configText.has_value());

  struct Case {
    const char* what;
    ExperimentConfig now;
    std::string version;
    std::string message;
  };
  ExperimentConfig moreThreads = stored;
  // Threads and Resume may differ from the stored run without a refusal.
  moreThreads.Threads = 8;
  moreThreads.Resume = true;
  ExperimentConfig otherCapacity = stored;
  otherCapacity.Capacity = {20, 100};
  ExperimentConfig otherShard = stored;
  otherShard.Shard = {0, 2};
  const std::string version(programVersion());
  const Case cases[] = {
      {"how it runs only", moreThreads, version, ""},
      {"another capacity", otherCapacity, version,
       "test_db.sqlite was made with Capacity 10 100; config.txt now says Capacity 20 100"},
      {"another shard", otherShard, version,
       "test_db.sqlite holds shard 1 of 2; config.txt now says Shard 0 2"},
      {"another version", stored, "0.9.0",
       "test_db.sqlite was made by netsweep 0.9.0; this is netsweep " + version +
           ", whose results may differ: start a fresh run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Overwritten on each pass, so one record serves all cases; the empty message stands for an
    // accepted resume.
    recorded.version = c.version;
    EXPECT_EQ(reasonOf(resumeRefusal(recorded, c.now)), c.message);
  }
}

}  // namespace
