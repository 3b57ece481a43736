/*
 * A thread sleeps in poll on an eventfd and calls the callback after each tick. The destructor
 * writes to the eventfd, joins the thread and only then closes the descriptor, so a callback
 * already running is finished first.
 */
#include "driver/batch_clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

Checked<std::unique_ptr<BatchClock>> BatchClock::start(std::function<void()> due,
                                                       std::chrono::milliseconds tick) try {
  return std::unique_ptr<BatchClock>(new BatchClock(std::move(due), tick));
} catch (const std::system_error& failure) {
  return refuse(Failure::io, failure.code().message());
}

BatchClock::BatchClock(std::function<void()> due, std::chrono::milliseconds tick)
    : due_(std::move(due)), tick_(tick) {
  wake_ = eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "the batch clock");
  try {
    thread_ = std::thread(&BatchClock::run, this);
  } catch (...) {
    ::close(wake_);
    // The destructor does not run for an object whose constructor throws, so the descriptor is
    // closed here.
    throw;
  }
}

BatchClock::~BatchClock() {
  const std::uint64_t one = 1;
  while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(wake_);
}

void BatchClock::run() {
  pollfd wake{wake_, POLLIN, 0};
  for (;;) {
    const int ready = poll(&wake, 1, static_cast<int>(tick_.count()));
    // Both a timeout and a signal that interrupts poll lead to due_(), so a call can come before
    // the full tick.
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && (wake.revents & POLLIN) != 0) return;
    due_();
  }
}
