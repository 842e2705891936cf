// Waiting in tests for a condition another thread or process makes true, with a bound.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Checks pred every 2 ms until it holds or limit passes; pred's last answer.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit);

}  // namespace testsupport
