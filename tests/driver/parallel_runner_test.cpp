#include "driver/parallel_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// A case whose node count numbers it; nothing else is needed when the run is faked.
CaseWork numberedCase(std::uint32_t number) {
  return CaseWork{{number, 0.5, 10, 1, 1.0}, nullptr, {}, nullptr};
}

// Later cases finish first, so handing back in order has to wait for the earlier ones.
std::string slowFirstRun(const CaseWork& work, std::ostream& console) {
  const std::uint32_t number = work.point.nodeCount;
  std::this_thread::sleep_for(std::chrono::microseconds(200 * ((number * 7) % 11)));
  console << "case " << number << " line 1\n" << "case " << number << " line 2\n";
  return "row " + std::to_string(number);
}

struct Delivered {
  std::string console;
  std::vector<std::string> rows;
  ParallelRunner::Delivery recorder() {
    return [this](const std::string& text, const std::string* row) {
      console += text;
      if (row != nullptr) rows.push_back(*row);
      return true;
    };
  }
};

TEST(ParallelRunner, HandsBackCasesAndNoticesInTheOrderTheyCame) {
  Delivered delivered;
  std::string expectedConsole;
  std::vector<std::string> expectedRows;
  {
    ParallelRunner runner(8, ParallelRunner::limitsFor(8), slowFirstRun, delivered.recorder());
    for (std::uint32_t number = 0; number < 60; ++number) {
      ASSERT_TRUE(runner.addCase(numberedCase(number)));
      expectedConsole += "case " + std::to_string(number) + " line 1\ncase " +
                         std::to_string(number) + " line 2\n";
      expectedRows.push_back("row " + std::to_string(number));
      if (number % 13 == 0) {
        ASSERT_TRUE(runner.addNotice("notice after " + std::to_string(number) + "\n"));
        expectedConsole += "notice after " + std::to_string(number) + "\n";
      }
    }
    ASSERT_TRUE(runner.finish());
  }
  EXPECT_EQ(delivered.console, expectedConsole);
  EXPECT_EQ(delivered.rows, expectedRows);
}

TEST(ParallelRunner, RunsAheadOfASlowCaseWithinBothLimits) {
  constexpr ParallelRunner::Limits limits{3, 10};
  std::atomic<int> notYetRun{0};
  int mostWithInstance = 0;
  int handedBack = 0;
  int mostUnwritten = 0;
  const auto run = [&](const CaseWork& work, std::ostream&) {
    // The first case of every twenty is slow, so the fast ones behind it pile up unwritten.
    if (work.point.nodeCount % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --notYetRun;
    return std::string("row");
  };
  ParallelRunner runner(4, limits, run, [&](const std::string&, const std::string* row) {
    if (row != nullptr) ++handedBack;
    return true;
  });
  for (std::uint32_t number = 0; number < 60; ++number) {
    ASSERT_TRUE(runner.addCase(numberedCase(number)));
    mostWithInstance = std::max(mostWithInstance, ++notYetRun);
    mostUnwritten = std::max(mostUnwritten, static_cast<int>(number + 1) - handedBack);
  }
  ASSERT_TRUE(runner.finish());
  EXPECT_EQ(handedBack, 60);
  EXPECT_LE(mostWithInstance, static_cast<int>(limits.withInstance));
  EXPECT_EQ(mostUnwritten, static_cast<int>(limits.unwritten));
}

TEST(ParallelRunner, FailedDeliveryStopsTheRun) {
  int deliveries = 0;
  ParallelRunner runner(3, ParallelRunner::limitsFor(3), slowFirstRun, [&](const std::string&, const std::string* row) {
    if (row == nullptr) return true;
    return ++deliveries < 5;  // the fifth row cannot be written
  });
  bool stopped = false;
  for (std::uint32_t number = 0; number < 50 && !stopped; ++number) {
    stopped = !runner.addCase(numberedCase(number));
  }
  if (!stopped) stopped = !runner.finish();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(deliveries, 5);
}

TEST(ParallelRunner, ExceptionOfACaseComesOutInItsTurn) {
  Delivered delivered;
  const auto run = [](const CaseWork& work, std::ostream& console) -> std::string {
    if (work.point.nodeCount == 7) throw std::bad_alloc();
    return slowFirstRun(work, console);
  };
  ParallelRunner runner(4, {8, 8}, run, delivered.recorder());
  EXPECT_THROW(
      {
        for (std::uint32_t number = 0; number < 30; ++number) runner.addCase(numberedCase(number));
        runner.finish();
      },
      std::bad_alloc);
  // Every case before the failed one was handed back, none after it.
  ASSERT_EQ(delivered.rows.size(), 7u);
  EXPECT_EQ(delivered.rows.back(), "row 6");
}

}  // namespace
