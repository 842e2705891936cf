/*
 * Counts jobs in flight and, when the count falls to zero, wakes the waiters and hands the stored
 * completion blocks to their queues. Copies of a group hold the same State, whose mutex guards
 * both the count and the blocks. async() wraps a job in an enter/leave pair, while code that calls
 * enter() itself must pair it with a leave().
 */
#include "ui/DispatchGroup.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "ui/DispatchQueue.h"

namespace ui {

struct DispatchGroup::State {
  std::mutex m;
  std::condition_variable cv;
  long count = 0;
  // Completion blocks with the queue they go to (null: the main thread).
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifies;
};

namespace {

void deliver(std::shared_ptr<DispatchQueue> q, std::function<void()> block) {
  if (q) q->async(std::move(block));
  else dispatchMainAsync(std::move(block));
}

}  // namespace

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
  std::lock_guard<std::mutex> lock(state_->m);
  ++state_->count;
}

void DispatchGroup::leave() {
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> ready;
  {
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->count <= 0) {
      std::fprintf(stderr, "ui: DispatchGroup::leave without a matching enter\n");
      return;
    }
    if (--state_->count == 0) {
      state_->cv.notify_all();
      ready.swap(state_->notifies);
    }
  }
  // Handed over after the lock is dropped, since queueing takes other locks and may join ended
  // threads. The swap emptied the stored list, so a reused group does not deliver these blocks
  // again.
  for (auto& n : ready) deliver(std::move(n.first), std::move(n.second));
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& q, std::function<void()> job) {
  if (!q || !job) return;
  // Entered before queueing, so a wait() or notify() that follows at once counts the job even if
  // it has not started.
  enter();
  DispatchGroup self = *this;
  q->async([self, job = std::move(job)]() mutable {
    job();
    self.leave();
  });
}

bool DispatchGroup::wait(double timeoutSeconds) const {
  std::unique_lock<std::mutex> lock(state_->m);
  auto empty = [this] { return state_->count == 0; };
  if (timeoutSeconds < 0) {
    state_->cv.wait(lock, empty);
    return true;
  }
  return state_->cv.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), empty);
}

void DispatchGroup::notify(std::function<void()> block) { notify(nullptr, std::move(block)); }

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& q, std::function<void()> block) {
  if (!block) return;
  {
    // The check and the storing share one lock; otherwise the last leave() could come between them
    // and miss the block.
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->count > 0) {
      state_->notifies.emplace_back(q, std::move(block));
      return;
    }
  }
  deliver(q, std::move(block));
}

}  // namespace ui
