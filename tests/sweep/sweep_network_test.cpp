// What a Topology file's links without capacity get, as Missing_capacity says, and what is said
// about them beside the range of the capacities the file gives.

#include "sweep/sweep_network.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "tests/support/named_cases.h"
#include "tests/support/scratch_directory.h"

namespace {

using namedCases::PrintTo;

// A ring of four sites whose capacities span 1000 to 15000, with L3's capacity missing: two of
// its eight directed links, beside a median of 2500.
const char* const mixedRing =
    "NODES ( A B C D )\n"
    "LINKS (\n"
    "  L1 ( A B ) 1000 0 0 0\n"
    "  L2 ( B C ) 15000 0 0 0\n"
    "  L3 ( C D ) 0 0 0 0\n"
    "  L4 ( D A ) 2500 0 0 0\n"
    ")\n";
// Two links make four directed ones, all with capacity 0, which counts as missing, so there is
// neither a range to report nor a median to fill in.
const char* const bareRing =
    "NODES ( A B C )\nLINKS (\n  L1 ( A B ) 0 0 0 0\n  L2 ( B C ) 0 0 0 0\n)\n";
// The only link has its capacity, so even refuse finds nothing to object to.
const char* const fullRing = "NODES ( A B )\nLINKS (\n  L1 ( A B ) 40 0 0 0\n)\n";

// One configuration and what attaching its network must say. The expected texts start at the
// file's name; the test puts the scratch directory in front where the message carries a path.
struct MissingCase {
  const char* name;
  const char* file;  // null: no Topology
  const char* missingCapacity;
  const char* expectedWarnings;
  const char* expectedError;  // "" when the file can be used
  // Compared only when a file is given and accepted, so the refuse rows leave it empty without
  // claiming anything.
  std::optional<double> expectedFill;
};

// In mixedRing each link counts once per direction: the six given capacities are 1000, 1000, 2500,
// 2500, 15000 and 15000, whose median is 2500, and the two missing ones are L3's.
const MissingCase missingCases[] = {
    {"DrawnBesideTheFilesRange", mixedRing, "drawn",
     "net.txt: 2 of 8 directed links have no capacity in the file: theirs are drawn in "
     "Capacity's range, 10 to 100, while the file's 6 capacities range from 1000 to 15000 "
     "(Missing_capacity median gives them the file's median, 2500; refuse refuses the file)\n",
     "", std::nullopt},
    {"Median", mixedRing, "median",
     "net.txt: 2 of 8 directed links have no capacity in the file: they get the median of the "
     "file's capacities, 2500 (Missing_capacity median); the file's 6 capacities range from 1000 "
     "to 15000\n",
     "", 2500.0},
    {"Refuse", mixedRing, "refuse", "",
     "net.txt: 2 of 8 directed links have no capacity in the file, and Missing_capacity refuse "
     "refuses such a file (drawn draws theirs in Capacity's range, median gives them the median "
     "of the file's capacities)",
     std::nullopt},
    {"NoneGivenAreAllDrawn", bareRing, "drawn",
     "net.txt: 4 of 4 directed links have no capacity in the file: theirs are drawn in "
     "Capacity's range, 10 to 100\n",
     "", std::nullopt},
    {"NoneGivenHaveNoMedian", bareRing, "median", "",
     "net.txt: 4 of 4 directed links have no capacity in the file, and none has one: "
     "Missing_capacity median has no median to give them",
     std::nullopt},
    {"EveryCapacityGivenIsNeverRefused", fullRing, "refuse", "", "", std::nullopt},
    {"WithoutAFileChangesNothing", nullptr, "median",
     "config.txt: Missing_capacity median is for the links of a Topology file without capacity, "
     "but no file is named: it changes nothing\n",
     "", std::nullopt},
};

class MissingCapacityTest : public testing::TestWithParam<MissingCase> {
 protected:
  // googletest builds the fixture anew for each case, so the directory exists before the body runs
  // and is destroyed after it.
  ScratchDirectory scratch_{"netsweep_sweep_network"};
};

TEST_P(MissingCapacityTest, SaysTheRangesAndFillsAsTheKeySays) {
  const MissingCase& tested = GetParam();
  std::string configText = std::string("Missing_capacity ") + tested.missingCapacity + "\n";
  // Without a file the Topology line is left out too, which gives a Missing_capacity key that has
  // no network to act on.
  if (tested.file != nullptr) {
    writeFile(scratch_.path() / "net.txt", tested.file);
    configText += "Topology net.txt\n";
  }
  std::istringstream text(configText);
  std::ostringstream readingWarnings;
  ExperimentConfig config = readConfig(text, readingWarnings);
  // Reading must stay silent, so that the warnings compared below can come from attachNetwork
  // alone.
  ASSERT_EQ(readingWarnings.str(), "");

  std::ostringstream warnings;
  const Checked<> attached = attachNetwork(config, scratch_.path(), warnings);
  const std::string error = attached ? std::string() : attached.refusal().reasons.front();
  std::string expectedError = tested.expectedError;
  // Joining the path with the whole message turns "net.txt: 2 of 8" into the directory followed by
  // "/net.txt: 2 of 8". An empty text must be left alone, because joining would make it the
  // directory's path.
  if (!expectedError.empty()) expectedError = (scratch_.path() / expectedError).string();
  std::string expectedWarnings = tested.expectedWarnings;
  // The warning given without a file names config.txt with no directory, so it is compared as it
  // stands.
  if (tested.file != nullptr && !expectedWarnings.empty()) {
    expectedWarnings = (scratch_.path() / expectedWarnings).string();
  }
  EXPECT_EQ(error, expectedError);
  EXPECT_EQ(warnings.str(), expectedWarnings);
  if (error.empty() && tested.file != nullptr) {
    // A fatal check, since the next line dereferences the pointer.
    ASSERT_NE(config.network, nullptr);
    EXPECT_EQ(config.network->missingCapacity, tested.expectedFill);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, MissingCapacityTest, testing::ValuesIn(missingCases),
                         namedCases::caseName);

}  // namespace
