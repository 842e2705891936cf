// The player's event queue.
#include "player/PlayerEventQueue.h"

#include "ui/RunLoop.h"

// Events pass through a mutex-guarded FIFO, and each push then calls wake_, which defaults to
// posting an empty block.
PlayerEventQueue::PlayerEventQueue(std::function<void()> wake) : wake_(std::move(wake)) {
  if (!wake_) wake_ = [] { ui::RunLoop::post([] {}); };
}

void PlayerEventQueue::Push(int event) {
  {
    std::lock_guard<std::mutex> g(m_);
    q_.push_back(event);
  }
  // Runs outside the lock, so wake_ may itself call TryPop without deadlocking.
  wake_();
}

bool PlayerEventQueue::TryPop(int* event) {
  std::lock_guard<std::mutex> g(m_);
  if (q_.empty()) return false;
  *event = q_.front();
  q_.pop_front();
  return true;
}

void PlayerEventQueue::Clear() {
  std::lock_guard<std::mutex> g(m_);
  q_.clear();
}

void PlayerEventQueue::Wake() const { wake_(); }
