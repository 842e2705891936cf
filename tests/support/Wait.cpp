/*
 * Polls a condition against the steady clock, which changes to the system time do not affect.
 */
#include "support/Wait.h"

#include <thread>

namespace testsupport {

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last check catches a condition that came true during the final sleep, and tests it once
  // even when the limit is 0.
  return pred();
}

}  // namespace testsupport
