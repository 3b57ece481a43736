#include "driver/parallel_runner.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <utility>

#include "sweep/platform.h"

ParallelRunner::Limits ParallelRunner::limitsFor(unsigned workerCount) {
  return {2 * std::size_t{workerCount}, 32 * std::size_t{workerCount}};
}

Checked<std::unique_ptr<ParallelRunner>> ParallelRunner::start(unsigned workerCount,
                                                                Limits limits, CaseJob job,
                                                                Delivery deliver) try {
  return std::unique_ptr<ParallelRunner>(
      new ParallelRunner(workerCount, limits, std::move(job), std::move(deliver)));
} catch (const std::system_error& failure) {
  return refuse(Failure::io, failure.code().message());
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
    open_.clear();
  }
  workQueued_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void ParallelRunner::forget(Slot* slot) {
  const auto at = std::find(open_.begin(), open_.end(), slot);
  if (at != open_.end()) open_.erase(at);  // stopWorkers may have cleared them all
}

bool ParallelRunner::claimPart(std::unique_lock<std::mutex>& lock, Slot*& slot, unsigned& part) {
  for (;;) {
    if (stopping_) return false;
    // A case of its own where there is one; else help with the oldest that has parts left.
    Slot* own = nullptr;
    Slot* oldest = nullptr;
    for (Slot* candidate : open_) {
      if (candidate->nextPart.load(std::memory_order_relaxed) >= candidate->parts) continue;
      if (oldest == nullptr) oldest = candidate;
      if (!candidate->started) {
        own = candidate;
        break;
      }
    }
    Slot* const chosen = own != nullptr ? own : oldest;
    if (chosen == nullptr) {
      ++idleWorkers_;
      workQueued_.wait(lock);
      --idleWorkers_;
      continue;
    }
    chosen->started = true;
    // Claimed with the lock held: the case cannot end, and its slot be reused, before this
    // part has run.
    part = chosen->nextPart.fetch_add(1, std::memory_order_relaxed);
    if (part >= chosen->parts) continue;  // its owner claimed the last one meanwhile
    if (part + 1 == chosen->parts) forget(chosen);
    slot = chosen;
    return true;
  }
}

void ParallelRunner::workLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  Slot* slot = nullptr;
  unsigned part = 0;
  while (claimPart(lock, slot, part)) {
    lock.unlock();
    const unsigned parts = slot->parts;
    while (part < parts) part = runPart(*slot, part);
    lock.lock();
  }
}

unsigned ParallelRunner::runPart(Slot& slot, unsigned part) {
  const unsigned parts = slot.parts;
  try {
    std::ostringstream console;
    console.imbue(std::locale::classic());
    slot.partResults[part] = job_.runPart(*slot.work, part, console);
    slot.partConsoles[part] = console.str();
  } catch (...) {
    slot.partFailures[part] = std::current_exception();
  }
  // The next part is claimed while this one still holds the case open: without a lock, and
  // without a slot that another worker may have ended.
  unsigned next = parts;
  if (!stopping_) {
    next = std::min(slot.nextPart.fetch_add(1, std::memory_order_relaxed), parts);
    if (next + 1 == parts) {
      const std::lock_guard<std::mutex> lock(mutex_);
      forget(&slot);
    }
  }
  if (slot.partsLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) return next;
  // Every other part of the case has filled in its entries before its own count.
  join(slot);
  slot.work.reset();  // the case's matrices go as soon as it has run
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    slot.done.store(true, std::memory_order_release);
    --casesWithInstance_;
    ++casesRun_;
  }
  caseDone_.notify_one();
  return parts;  // no part of it was left to claim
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
    if (!first.done.load(std::memory_order_acquire)) {
      if (!waitForFirst) return true;
      std::unique_lock<std::mutex> lock(mutex_);
      caseDone_.wait(lock, [&first] { return first.done.load(std::memory_order_relaxed); });
    }
    std::unique_ptr<Slot> slot = std::move(inOrder_.front());
    inOrder_.pop_front();
    if (slot->isCase) --unwrittenCases_;
    if (slot->failure) std::rethrow_exception(slot->failure);
    const bool goOn = deliver_(slot->console, slot->isCase ? &slot->finished : nullptr);
    spare_.push_back(std::move(slot));
    if (!goOn) return false;
    waitForFirst = false;
  }
  return true;
}

std::unique_ptr<ParallelRunner::Slot> ParallelRunner::freshSlot() {
  if (spare_.empty()) return std::make_unique<Slot>();
  std::unique_ptr<Slot> slot = std::move(spare_.back());
  spare_.pop_back();
  slot->isCase = false;
  slot->work.reset();
  slot->parts = 0;
  slot->nextPart.store(0, std::memory_order_relaxed);
  slot->partsLeft.store(0, std::memory_order_relaxed);
  slot->started = false;
  slot->done.store(false, std::memory_order_relaxed);
  slot->console.clear();
  slot->failure = nullptr;
  return slot;
}

bool ParallelRunner::addCase(CaseWork work) {
  for (;;) {
    if (!deliver(false)) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (casesWithInstance_ < limits_.withInstance && unwrittenCases_ < limits_.unwritten) break;
    const std::uint64_t runBefore = casesRun_;
    caseDone_.wait(lock, [&] { return casesRun_ != runBefore; });
  }
  std::unique_ptr<Slot> slot = freshSlot();
  slot->isCase = true;
  slot->work.emplace(std::move(work));
  const unsigned parts = std::max(job_.parts, 1u);
  slot->parts = parts;
  slot->partConsoles.resize(parts);
  slot->partResults.assign(parts, TimedRun{});
  slot->partFailures.assign(parts, nullptr);
  slot->partsLeft.store(parts, std::memory_order_relaxed);
  std::size_t idle = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_.push_back(slot.get());
    ++casesWithInstance_;
    idle = idleWorkers_;
  }
  inOrder_.push_back(std::move(slot));
  ++unwrittenCases_;
  // Busy workers find the case themselves; idle ones are woken, all of them when they can share
  // its parts.
  if (idle == 1 || (idle > 1 && parts == 1)) {
    workQueued_.notify_one();
  } else if (idle > 1) {
    workQueued_.notify_all();
  }
  return true;
}

bool ParallelRunner::addNotice(std::string console) {
  std::unique_ptr<Slot> slot = freshSlot();
  slot->console = std::move(console);
  slot->done.store(true, std::memory_order_relaxed);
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
