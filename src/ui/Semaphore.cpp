/*
 * Keeps a count under one mutex; waiters sleep on a condition variable until signal() raises it.
 */
#include "ui/Semaphore.h"

#include <chrono>

namespace ui {

bool Semaphore::signal() {
  std::lock_guard<std::mutex> lock(m_);
  ++value_;
  const bool woke = waiters_ > 0;
  cv_.notify_one();
  return woke;
}

bool Semaphore::wait(double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(m_);
  ++waiters_;
  bool ok = true;
  if (timeoutSeconds < 0) {
    cv_.wait(lock, [this] { return value_ > 0; });
  } else {
    ok = cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [this] { return value_ > 0; });
  }
  --waiters_;
  // A wait that timed out takes nothing and leaves the count unchanged.
  if (ok) --value_;
  return ok;
}

}  // namespace ui
