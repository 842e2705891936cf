// Counting semaphore with an optional time-out, as the background jobs and the player's
// server start-up use it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace ui {

class Semaphore {
 public:
  explicit Semaphore(long value = 0) : value_(value) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds one; answers true when a waiting thread was woken.
  bool signal();
  // Takes one, waiting while the count is 0; timeoutSeconds < 0 waits for ever. False on time-out.
  bool wait(double timeoutSeconds = -1);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  long value_;
  long waiters_ = 0;
};

}  // namespace ui
