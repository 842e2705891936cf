// PlayerEventQueue: the events the decoding core hands to one player's event loop (quit, first
// seek), queued from any thread; each push wakes the main run loop so the loop sees it at once.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

class PlayerEventQueue {
 public:
  // wake: how a push wakes the loop (default: an empty block on the main run loop).
  explicit PlayerEventQueue(std::function<void()> wake = {});

  void Push(int event);
  // The oldest event, or false when none is queued.
  bool TryPop(int* event);
  void Clear();
  void Wake() const;

 private:
  std::mutex m_;
  std::deque<int> q_;
  std::function<void()> wake_;
};
