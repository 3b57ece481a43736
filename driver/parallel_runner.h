#pragma once
// Optimizes cases on worker threads while the sweep goes on drawing the next ones, and hands
// every case's console text and row back in the order the cases came in.
//
// A case is run in parts (its timed runs) that may go on at the same time on different workers,
// so that a long case at the end of a sweep does not leave the other workers idle. A worker takes
// a case that no other has started where there is one, and runs its parts one after the other,
// claiming each without a lock; a worker that finds none helps with the oldest case that still
// has parts to run. So while the sweep has cases enough, a case costs a few locks and no
// wake-up, and only its end spreads the last cases' parts over the workers. Each part runs into
// a string stream of its worker's own, and the parts' text is joined in part order, so a case's
// case line, diagnostics and result lines stay together; handing back happens on the thread that
// adds the cases, so the console and the results file are only ever written from there.

#include <atomic>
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

#include "sweep/checked.h"
#include "sweep/sweep_walker.h"

class ParallelRunner {
 public:
  // How a case is run: `parts` parts (its timed runs), each on some worker thread writing its
  // console text to the stream it is given (classic locale), then `join`, on the worker that ran
  // the last part, which may write more console text and returns the case's record. The runner
  // carries both without reading them.
  struct CaseJob {
    unsigned parts = 1;
    std::function<TimedRun(const CaseWork& work, unsigned part, std::ostream& console)> runPart;
    std::function<CaseRecord(const CaseWork& work, const std::vector<TimedRun>& parts,
                             std::ostream& console)>
        join;
  };
  // Console text in sweep order, with the finished case's record (none for a notice). Returning
  // false stops the run.
  using Delivery = std::function<bool(const std::string& console, const CaseRecord* finished)>;

  // How many cases may be held. A case holds its instance (its scaled capacities and goals)
  // from being added until all its parts have run, and then only its console text and row
  // until it is handed back; a long case at the head of the order keeps the later ones waiting.
  struct Limits {
    std::size_t withInstance;  // queued or running
    std::size_t unwritten;     // added, not yet handed back
  };
  // Both limits for `workerCount` workers: each can have a case waiting behind the one it runs,
  // and many finished ones may wait for a long case at the head.
  static Limits limitsFor(unsigned workerCount);

  // Starts `workerCount` threads that run cases as `job` says. Fails (Failure::io, the system's
  // reason) when a thread cannot be started, with none left running.
  static Checked<std::unique_ptr<ParallelRunner>> start(unsigned workerCount, Limits limits,
                                                         CaseJob job, Delivery deliver);
  ParallelRunner(const ParallelRunner&) = delete;
  ParallelRunner& operator=(const ParallelRunner&) = delete;
  // Stops the workers once their current parts end; cases not handed back are dropped.
  ~ParallelRunner();

  // Queues a case, first handing back those finished in order; waits while a limit is reached.
  // An exception thrown by a case's part or join (std::bad_alloc) comes out here, in its case's
  // turn. Returns false when a delivery stopped the run.
  bool addCase(CaseWork work);
  // Console text that belongs after the cases added so far.
  bool addNotice(std::string console);
  // Hands back what has finished in order, without waiting.
  bool deliverFinished();
  // Waits for every case and hands it back.
  bool finish();

 private:
  // Throws std::system_error, which start() turns into its failure.
  ParallelRunner(unsigned workerCount, Limits limits, CaseJob job, Delivery deliver);

  // A case, or a notice that is done from the start. Each part fills in its own entries; the
  // worker that ends the last part joins them and fills in the results before it sets `done`;
  // the adding thread reads them only after it has seen `done`. Slots are kept for the cases
  // that follow, with the room their strings and vectors have.
  struct Slot {
    bool isCase = false;
    std::optional<CaseWork> work;  // released once the case has been joined
    std::vector<std::string> partConsoles;
    std::vector<TimedRun> partResults;
    std::vector<std::exception_ptr> partFailures;
    unsigned parts = 0;
    std::atomic<unsigned> nextPart{0};   // the next part to claim; parts and beyond: none left
    std::atomic<unsigned> partsLeft{0};  // parts not yet run
    bool started = false;                // a worker took it as its own; guarded by mutex_
    std::atomic<bool> done{false};       // set with mutex_ held, read without it
    std::string console;
    CaseRecord finished;
    std::exception_ptr failure;
  };

  void workLoop();
  // With `lock` held, waiting while there is none: a part for the worker to run. False when
  // the workers stop.
  bool claimPart(std::unique_lock<std::mutex>& lock, Slot*& slot, unsigned& part);
  // Runs `part` and returns the next part of the case that the worker claimed, or the case's
  // part count when none was left; then the slot is no longer the worker's to touch.
  unsigned runPart(Slot& slot, unsigned part);
  // Takes a case whose last part was claimed off open_; with mutex_ held.
  void forget(Slot* slot);
  void join(Slot& slot);
  bool deliver(bool waitForFirst);
  void stopWorkers();
  std::unique_ptr<Slot> freshSlot();

  CaseJob job_;
  Delivery deliver_;
  Limits limits_;
  std::size_t unwrittenCases_ = 0;              // added, not handed back
  std::deque<std::unique_ptr<Slot>> inOrder_;   // touched by the adding thread only
  std::vector<std::unique_ptr<Slot>> spare_;    // handed back, kept for later cases; likewise
  std::mutex mutex_;                            // guards the fields below and Slot::started
  std::condition_variable workQueued_;
  std::condition_variable caseDone_;
  std::deque<Slot*> open_;                      // cases with parts left to claim, in order
  std::size_t idleWorkers_ = 0;                 // waiting for workQueued_
  std::size_t casesWithInstance_ = 0;           // queued or running
  std::uint64_t casesRun_ = 0;                  // tells the adding thread that one has finished
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
};
