#include "driver/parallel_runner.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <utility>

#include "sweep/platform.h"

ParallelRunner::Limits ParallelRunner::limitsFor(unsigned workerCount) {
  return {2 * std::size_t{workerCount}, 32 * std::size_t{workerCount}};
}

ParallelRunner::ParallelRunner(unsigned workerCount, Limits limits, CaseJob job, Delivery deliver)
    : job_(std::move(job)),
      deliver_(std::move(deliver)),
      limits_{std::max<std::size_t>(limits.withInstance, 1),
              std::max<std::size_t>(limits.unwritten, 1)} {
  try {
    for (unsigned worker = 0; worker < workerCount; ++worker) {
      workers_.emplace_back(&ParallelRunner::workLoop, this);
    }
  } catch (...) {
    stopWorkers();
    throw;
  }
}

ParallelRunner::~ParallelRunner() { stopWorkers(); }

void ParallelRunner::stopWorkers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  workQueued_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void ParallelRunner::workLoop() {
  for (;;) {
    Part part{};
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workQueued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      part = queue_.front();
      queue_.pop_front();
    }
    runPart(part);
  }
}

void ParallelRunner::runPart(const Part& part) {
  Slot& slot = *part.slot;
  try {
    std::ostringstream console;
    console.imbue(std::locale::classic());
    slot.partResults[part.index] = job_.runPart(*slot.work, part.index, console);
    slot.partConsoles[part.index] = console.str();
  } catch (...) {
    slot.partFailures[part.index] = std::current_exception();
  }
  bool last = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    last = --slot.partsLeft == 0;
  }
  if (!last) return;
  // Every other part of the case released mutex_ after filling in its entries.
  join(slot);
  slot.work.reset();  // the case's matrices go as soon as it has run
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    slot.done = true;
    --casesWithInstance_;
    ++casesRun_;
  }
  caseDone_.notify_one();
}

void ParallelRunner::join(Slot& slot) {
  for (const std::exception_ptr& failure : slot.partFailures) {
    if (failure) {
      slot.failure = failure;  // the first in part order, as a run in a row would meet it
      return;
    }
  }
  try {
    std::ostringstream console;
    console.imbue(std::locale::classic());
    for (const std::string& text : slot.partConsoles) console << text;
    slot.finished = job_.join(*slot.work, slot.partResults, console);
    slot.console = console.str();
  } catch (...) {
    slot.failure = std::current_exception();
  }
}

bool ParallelRunner::deliver(bool waitForFirst) {
  while (!inOrder_.empty()) {
    Slot& first = *inOrder_.front();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (waitForFirst) {
        caseDone_.wait(lock, [&first] { return first.done; });
      } else if (!first.done) {
        return true;
      }
    }
    const std::unique_ptr<Slot> slot = std::move(inOrder_.front());
    inOrder_.pop_front();
    if (slot->isCase) --unwrittenCases_;
    if (slot->failure) std::rethrow_exception(slot->failure);
    if (!deliver_(slot->console, slot->isCase ? &slot->finished : nullptr)) return false;
    waitForFirst = false;
  }
  return true;
}

bool ParallelRunner::addCase(CaseWork work) {
  for (;;) {
    if (!deliver(false)) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (casesWithInstance_ < limits_.withInstance && unwrittenCases_ < limits_.unwritten) break;
    const std::uint64_t runBefore = casesRun_;
    caseDone_.wait(lock, [&] { return casesRun_ != runBefore; });
  }
  auto slot = std::make_unique<Slot>();
  slot->isCase = true;
  slot->work.emplace(std::move(work));
  const unsigned parts = std::max(job_.parts, 1u);
  slot->partConsoles.resize(parts);
  slot->partResults.resize(parts);
  slot->partFailures.resize(parts);
  slot->partsLeft = parts;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (unsigned index = 0; index < parts; ++index) queue_.push_back({slot.get(), index});
    ++casesWithInstance_;
  }
  inOrder_.push_back(std::move(slot));
  ++unwrittenCases_;
  if (parts == 1) {
    workQueued_.notify_one();
  } else {
    workQueued_.notify_all();
  }
  return true;
}

bool ParallelRunner::addNotice(std::string console) {
  auto slot = std::make_unique<Slot>();
  slot->console = std::move(console);
  slot->done = true;
  inOrder_.push_back(std::move(slot));
  return deliver(false);
}

bool ParallelRunner::deliverFinished() { return deliver(false); }

bool ParallelRunner::finish() {
  while (!inOrder_.empty()) {
    if (!deliver(true)) return false;
  }
  return true;
}
