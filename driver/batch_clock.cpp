#include "driver/batch_clock.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace {

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

const sigset_t& HeldStopSignals::signals() {
  static const sigset_t set = stopSignalSet();
  return set;
}

HeldStopSignals::HeldStopSignals() { pthread_sigmask(SIG_BLOCK, &signals(), &previous_); }

HeldStopSignals::~HeldStopSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

BatchClock::BatchClock(std::function<void()> due, std::function<void(int signal)> stopping,
                       std::chrono::milliseconds tick)
    : due_(std::move(due)), stopping_(std::move(stopping)), tick_(tick) {
  signals_ = signalfd(-1, &HeldStopSignals::signals(), SFD_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC);
  if (signals_ < 0 || wake_ < 0) {
    const int error = errno;
    if (signals_ >= 0) ::close(signals_);
    if (wake_ >= 0) ::close(wake_);
    throw std::system_error(error, std::generic_category(), "the batch clock");
  }
  try {
    thread_ = std::thread(&BatchClock::run, this);
  } catch (...) {
    ::close(signals_);
    ::close(wake_);
    throw;
  }
}

BatchClock::~BatchClock() {
  const std::uint64_t one = 1;
  while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(signals_);
  ::close(wake_);
}

void BatchClock::run() {
  pollfd watched[2] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    const int ready = poll(watched, 2, static_cast<int>(tick_.count()));
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && (watched[1].revents & POLLIN) != 0) return;
    if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signalNumber = static_cast<int>(info.ssi_signo);
        stopping_(signalNumber);
        // The program ends as the signal would have ended it untouched.
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset(&defaultAction.sa_mask);
        sigaction(signalNumber, &defaultAction, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signalNumber);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(signalNumber);
        _exit(128 + signalNumber);  // not reached: the default action ends the program
      }
    }
    due_();
  }
}
