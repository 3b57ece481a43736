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
  CaseWork work{};
  work.record.point = {number, 0.5, 10, 1, 1.0};
  return work;
}

// The record a fake job hands back for a case: the case's own, numbered as it came.
std::string rowOf(const CaseRecord& record) {
  return "row " + std::to_string(record.point.nodeCount);
}

// Later cases finish first, so handing back in order has to wait for the earlier ones.
TimedRun slowFirstRun(const CaseWork& work, std::ostream& console) {
  const std::uint32_t number = work.record.point.nodeCount;
  std::this_thread::sleep_for(std::chrono::microseconds(200 * ((number * 7) % 11)));
  console << "case " << number << " line 1\n" << "case " << number << " line 2\n";
  return TimedRun{};
}

// A job of one part per case, that part being `run`.
template <typename Run>
ParallelRunner::CaseJob wholeCases(Run run) {
  ParallelRunner::CaseJob job;
  job.runPart = [run](const CaseWork& work, unsigned, std::ostream& console) {
    return run(work, console);
  };
  job.join = [](const CaseWork& work, const std::vector<TimedRun>&, std::ostream&) {
    return work.record;
  };
  return job;
}

struct Delivered {
  std::string console;
  std::vector<std::string> rows;
  ParallelRunner::Delivery recorder() {
    return [this](const std::string& text, const CaseRecord* finished) {
      console += text;
      if (finished != nullptr) rows.push_back(rowOf(*finished));
      return true;
    };
  }
};

TEST(ParallelRunner, HandsBackCasesAndNoticesInTheOrderTheyCame) {
  Delivered delivered;
  std::string expectedConsole;
  std::vector<std::string> expectedRows;
  {
    const std::unique_ptr<ParallelRunner> runner = *ParallelRunner::start(
        8, ParallelRunner::limitsFor(8), wholeCases(slowFirstRun), delivered.recorder());
    for (std::uint32_t number = 0; number < 60; ++number) {
      ASSERT_TRUE(runner->addCase(numberedCase(number)));
      expectedConsole += "case " + std::to_string(number) + " line 1\ncase " +
                         std::to_string(number) + " line 2\n";
      expectedRows.push_back("row " + std::to_string(number));
      if (number % 13 == 0) {
        ASSERT_TRUE(runner->addNotice("notice after " + std::to_string(number) + "\n"));
        expectedConsole += "notice after " + std::to_string(number) + "\n";
      }
    }
    ASSERT_TRUE(runner->finish());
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
    if (work.record.point.nodeCount % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --notYetRun;
    return TimedRun{};
  };
  const std::unique_ptr<ParallelRunner> runner = *ParallelRunner::start(
      4, limits, wholeCases(run), [&](const std::string&, const CaseRecord* row) {
        if (row != nullptr) ++handedBack;
        return true;
      });
  for (std::uint32_t number = 0; number < 60; ++number) {
    ASSERT_TRUE(runner->addCase(numberedCase(number)));
    mostWithInstance = std::max(mostWithInstance, ++notYetRun);
    mostUnwritten = std::max(mostUnwritten, static_cast<int>(number + 1) - handedBack);
  }
  ASSERT_TRUE(runner->finish());
  EXPECT_EQ(handedBack, 60);
  EXPECT_LE(mostWithInstance, static_cast<int>(limits.withInstance));
  EXPECT_EQ(mostUnwritten, static_cast<int>(limits.unwritten));
}

TEST(ParallelRunner, FailedDeliveryStopsTheRun) {
  int deliveries = 0;
  const std::unique_ptr<ParallelRunner> runner = *ParallelRunner::start(
      3, ParallelRunner::limitsFor(3), wholeCases(slowFirstRun),
      [&](const std::string&, const CaseRecord* row) {
        if (row == nullptr) return true;
        return ++deliveries < 5;  // the fifth row cannot be written
      });
  bool stopped = false;
  for (std::uint32_t number = 0; number < 50 && !stopped; ++number) {
    stopped = !runner->addCase(numberedCase(number));
  }
  if (!stopped) stopped = !runner->finish();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(deliveries, 5);
}

// Parts that wait for one another: each case's parts only finish once all of them have
// started, which they can only do on different workers at the same time. Each case comes alone,
// as the last cases of a sweep do, when idle workers take parts of the cases under way.
TEST(ParallelRunner, RunsThePartsOfALoneCaseAtOnceAndJoinsThemInPartOrder) {
  constexpr unsigned parts = 4;
  std::vector<std::atomic<unsigned>> started(6);
  std::atomic<bool> allMet{true};
  ParallelRunner::CaseJob job;
  job.parts = parts;
  job.runPart = [&](const CaseWork& work, unsigned part, std::ostream& console) {
    std::atomic<unsigned>& caseStarted = started[work.record.point.nodeCount];
    ++caseStarted;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (caseStarted < parts && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (caseStarted < parts) allMet = false;
    // Later parts finish first.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (parts - part)));
    console << "case " << work.record.point.nodeCount << " part " << part << "\n";
    return TimedRun{1.5 * part};
  };
  job.join = [](const CaseWork& work, const std::vector<TimedRun>& results,
                std::ostream& console) {
    console << "parts";
    for (const TimedRun& result : results) console << " " << result.milliseconds;
    console << "\n";
    return work.record;
  };
  Delivered delivered;
  std::string expectedConsole;
  std::vector<std::string> expectedRows;
  {
    const std::unique_ptr<ParallelRunner> runner = *ParallelRunner::start(
        parts, ParallelRunner::limitsFor(parts), job, delivered.recorder());
    for (std::uint32_t number = 0; number < started.size(); ++number) {
      ASSERT_TRUE(runner->addCase(numberedCase(number)));
      for (unsigned part = 0; part < parts; ++part) {
        expectedConsole +=
            "case " + std::to_string(number) + " part " + std::to_string(part) + "\n";
      }
      expectedConsole += "parts 0 1.5 3 4.5\n";
      expectedRows.push_back("row " + std::to_string(number));
      ASSERT_TRUE(runner->finish());
    }
  }
  EXPECT_TRUE(allMet);
  EXPECT_EQ(delivered.console, expectedConsole);
  EXPECT_EQ(delivered.rows, expectedRows);
}

// Many cases of many parts, short and of uneven length, as a sweep of small networks has: the
// workers claim parts without a lock and reuse the slots of cases handed back, and still every
// case's parts are joined in part order and every case is handed back once, in order.
TEST(ParallelRunner, ManyShortPartsKeepTheirCasesAndTheirOrder) {
  constexpr unsigned parts = 10;
  ParallelRunner::CaseJob job;
  job.parts = parts;
  job.runPart = [](const CaseWork& work, unsigned part, std::ostream& console) {
    const std::uint32_t number = work.record.point.nodeCount;
    if ((number + part) % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    console << number << "." << part << " ";
    return TimedRun{static_cast<double>(number * parts + part)};
  };
  job.join = [](const CaseWork& work, const std::vector<TimedRun>& results,
                std::ostream& console) {
    CaseRecord record = work.record;
    for (const TimedRun& result : results) record.timeMean += result.milliseconds;
    console << "\n";
    return record;
  };
  Delivered delivered;
  std::string expectedConsole;
  std::vector<std::string> expectedRows;
  std::vector<double> sums;
  ParallelRunner::Delivery recorder = delivered.recorder();
  {
    const std::unique_ptr<ParallelRunner> runner = *ParallelRunner::start(
        6, ParallelRunner::limitsFor(6), job,
        [&](const std::string& text, const CaseRecord* finished) {
          if (finished != nullptr) sums.push_back(finished->timeMean);
          return recorder(text, finished);
        });
    for (std::uint32_t number = 0; number < 600; ++number) {
      ASSERT_TRUE(runner->addCase(numberedCase(number)));
      for (unsigned part = 0; part < parts; ++part) {
        expectedConsole += std::to_string(number) + "." + std::to_string(part) + " ";
      }
      expectedConsole += "\n";
      expectedRows.push_back("row " + std::to_string(number));
      ASSERT_TRUE(runner->deliverFinished());
      if (number == 300) {
        ASSERT_TRUE(runner->finish());  // the workers go idle, then on again
      }
    }
    ASSERT_TRUE(runner->finish());
  }
  EXPECT_EQ(delivered.console, expectedConsole);
  EXPECT_EQ(delivered.rows, expectedRows);
  ASSERT_EQ(sums.size(), 600u);
  for (std::uint32_t number = 0; number < 600; ++number) {
    EXPECT_EQ(sums[number], 10.0 * (number * parts) + 45.0) << "case " << number;
  }
}

TEST(ParallelRunner, ExceptionOfACaseComesOutInItsTurn) {
  Delivered delivered;
  ParallelRunner::CaseJob job;
  job.parts = 3;
  job.runPart = [](const CaseWork& work, unsigned part, std::ostream& console) {
    if (work.record.point.nodeCount == 7 && part == 1) throw std::bad_alloc();
    return slowFirstRun(work, console);
  };
  bool joinedTheFailed = false;
  job.join = [&](const CaseWork& work, const std::vector<TimedRun>&, std::ostream&) {
    if (work.record.point.nodeCount == 7) joinedTheFailed = true;
    return work.record;
  };
  const std::unique_ptr<ParallelRunner> runner =
      *ParallelRunner::start(4, {8, 8}, job, delivered.recorder());
  EXPECT_THROW(
      {
        for (std::uint32_t number = 0; number < 30; ++number) runner->addCase(numberedCase(number));
        runner->finish();
      },
      std::bad_alloc);
  // Every case before the failed one was handed back, none after it.
  ASSERT_EQ(delivered.rows.size(), 7u);
  EXPECT_EQ(delivered.rows.back(), "row 6");
  EXPECT_FALSE(joinedTheFailed);
}

}  // namespace
