// A callback on every frame (60 a second on the run loop's clock) while it is registered: what
// animations, scrolling and spinners move by.
#pragma once

#include <cstdint>
#include <functional>

namespace ui {

class DisplayLink {
 public:
  // Gets the run loop's time in milliseconds; answer false to stop being called.
  using Callback = std::function<bool(uint64_t nowMs)>;

  static constexpr double kFrameSeconds = 1.0 / 60;

  // Main thread. Answers an id for remove (never 0).
  static uint64_t add(Callback callback);
  static void remove(uint64_t id);
  static bool active();
  // Tests: drops every callback (a run-loop reset has invalidated the timer under them).
  static void resetForTest();
};

}  // namespace ui
