#pragma once
// While the sweep runs, a thread of its own commits the batch of finished cases once it is due,
// so that a row appears soon after its case ends even while the next case takes minutes.

#include <chrono>
#include <functional>
#include <thread>

class BatchClock {
 public:
  // Calls `due` every `tick` on the clock's thread. Throws std::system_error when the thread
  // cannot be started.
  explicit BatchClock(std::function<void()> due,
                      std::chrono::milliseconds tick = std::chrono::milliseconds(50));
  BatchClock(const BatchClock&) = delete;
  BatchClock& operator=(const BatchClock&) = delete;
  // Stops the thread at once.
  ~BatchClock();

 private:
  void run();

  std::function<void()> due_;
  std::chrono::milliseconds tick_;
  int wake_ = -1;  // eventfd that stops the thread
  std::thread thread_;
};
