#pragma once
// While the sweep runs, a thread of its own commits the batch of finished cases once it is due,
// so that a row appears soon after its case ends even while the next case takes minutes.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "sweep/checked.h"

class BatchClock {
 public:
  // Calls `due` every `tick` on the clock's thread. Fails (Failure::io, the system's reason) when
  // the thread cannot be started.
  static Checked<std::unique_ptr<BatchClock>> start(
      std::function<void()> due, std::chrono::milliseconds tick = std::chrono::milliseconds(50));
  BatchClock(const BatchClock&) = delete;
  BatchClock& operator=(const BatchClock&) = delete;
  // Stops the thread at once.
  ~BatchClock();

 private:
  // Throws std::system_error, which start() turns into its failure.
  BatchClock(std::function<void()> due, std::chrono::milliseconds tick);
  void run();

  std::function<void()> due_;
  std::chrono::milliseconds tick_;
  int wake_ = -1;  // eventfd that stops the thread
  std::thread thread_;
};
