#pragma once
// While the sweep runs, a thread of its own commits the batch of finished cases once it is due,
// so that a row appears soon after its case ends even while the next case takes minutes, and
// commits it at once when SIGINT, SIGTERM or SIGHUP ends the program, which it then ends as the
// signal would have: the finished cases are in both files, and the exit status is the signal's.

#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

// Holds SIGINT, SIGTERM and SIGHUP back from the calling thread, and so from the threads it
// starts while this lives, so that only the clock's thread takes them. A signal that comes
// after the clock has stopped is delivered when this ends.
class HeldStopSignals {
 public:
  HeldStopSignals();
  HeldStopSignals(const HeldStopSignals&) = delete;
  HeldStopSignals& operator=(const HeldStopSignals&) = delete;
  ~HeldStopSignals();

  static const sigset_t& signals();

 private:
  sigset_t previous_;
};

class BatchClock {
 public:
  // Calls `due` every `tick` and, when one of the held signals comes, `stopping` with it before
  // ending the program by that signal. Both run on the clock's thread. The signals must be held
  // (HeldStopSignals) in every thread of the program. Throws std::system_error when the thread
  // cannot be started.
  BatchClock(std::function<void()> due, std::function<void(int signal)> stopping,
             std::chrono::milliseconds tick = std::chrono::milliseconds(50));
  BatchClock(const BatchClock&) = delete;
  BatchClock& operator=(const BatchClock&) = delete;
  // Stops the thread at once; a signal that comes afterwards stays held.
  ~BatchClock();

 private:
  void run();

  std::function<void()> due_;
  std::function<void(int)> stopping_;
  std::chrono::milliseconds tick_;
  int signals_ = -1;  // signalfd
  int wake_ = -1;     // eventfd that stops the thread
  std::thread thread_;
};
