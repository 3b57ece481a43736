#pragma once
// Optimizes cases on worker threads while the sweep goes on drawing the next ones, and hands
// every case's console text and row back in the order the cases came in.
//
// Each case runs into its own string stream, so its case line, diagnostics and result lines
// stay together; handing back happens on the thread that adds the cases, so the console and the
// results file are only ever written from there.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "driver/sweep_walker.h"

// The worker threads that `Threads` asks for: 0 means one per available core, at least one.
unsigned workerThreadCount(std::uint32_t threadsKey);

class ParallelRunner {
 public:
  // Runs one case on a worker thread, writing its console text to the stream it is given (classic
  // locale), and returns its row.
  using CaseRun = std::function<std::string(const CaseWork& work, std::ostream& console)>;
  // Console text in sweep order, with the row of a case (none for a notice). Returning false
  // stops the run.
  using Delivery = std::function<bool(const std::string& console, const std::string* row)>;

  // How many cases may be held. A case holds its instance (its scaled capacities and goals)
  // from being added until it has run, and then only its console text and row until it is
  // handed back; a long case at the head of the order keeps the later ones waiting.
  struct Limits {
    std::size_t withInstance;  // queued or running
    std::size_t unwritten;     // added, not yet handed back
  };
  // Both limits for `workerCount` workers: each can have a case waiting behind the one it runs,
  // and many finished ones may wait for a long case at the head.
  static Limits limitsFor(unsigned workerCount);

  // Starts `workerCount` threads that run cases with `run`. Throws std::system_error when a
  // thread cannot be started, with none left running.
  ParallelRunner(unsigned workerCount, Limits limits, CaseRun run, Delivery deliver);
  ParallelRunner(const ParallelRunner&) = delete;
  ParallelRunner& operator=(const ParallelRunner&) = delete;
  // Stops the workers once their current cases end; cases not handed back are dropped.
  ~ParallelRunner();

  // Queues a case, first handing back those finished in order; waits while a limit is reached.
  // An exception thrown by a case's run (std::bad_alloc) comes out here, in its case's turn.
  // Returns false when a delivery stopped the run.
  bool addCase(CaseWork work);
  // Console text that belongs after the cases added so far.
  bool addNotice(std::string console);
  // Hands back what has finished in order, without waiting.
  bool deliverFinished();
  // Waits for every case and hands it back.
  bool finish();

 private:
  // A case, or a notice that is done from the start. The worker fills in a case's results
  // before it sets `done`; the adding thread reads them only after it has seen `done`.
  struct Slot {
    bool isCase = false;
    std::optional<CaseWork> work;  // released by the worker once the case has run
    bool done = false;
    std::string console;
    std::string row;
    std::exception_ptr failure;
  };

  void workLoop();
  bool deliver(bool waitForFirst);
  void stopWorkers();

  CaseRun run_;
  Delivery deliver_;
  Limits limits_;
  std::size_t unwrittenCases_ = 0;              // added, not handed back
  std::deque<std::unique_ptr<Slot>> inOrder_;   // touched by the adding thread only
  std::mutex mutex_;                            // guards the fields below and Slot::done
  std::condition_variable workQueued_;
  std::condition_variable caseDone_;
  std::deque<Slot*> queue_;
  std::size_t casesWithInstance_ = 0;           // queued or running
  std::uint64_t casesRun_ = 0;                  // tells the adding thread that one has finished
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};
