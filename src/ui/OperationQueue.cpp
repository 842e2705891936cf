/*
 * Runs operations at most once each and schedules them on a dispatch queue. Adding an operation
 * lists it as pending, then queues a block that starts it, takes it off the list and wakes the
 * waiters. That list lives in a shared State which the blocks hold too, so they can finish after
 * the OperationQueue is gone. Each operation guards its own flags with its own mutex, separate
 * from the one for the list.
 */
#include "ui/OperationQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <vector>

#include "ui/DispatchQueue.h"

namespace ui {

Operation::~Operation() = default;

void Operation::cancel() { cancelled_.store(true); }

bool Operation::isExecuting() const {
  std::lock_guard<std::mutex> lock(m_);
  return executing_;
}

bool Operation::isFinished() const {
  std::lock_guard<std::mutex> lock(m_);
  return finished_;
}

bool Operation::waitUntilFinished(double timeoutSeconds) const {
  std::unique_lock<std::mutex> lock(m_);
  if (timeoutSeconds < 0) {
    // The predicate is tested before sleeping, so an operation that has already finished returns
    // at once.
    cv_.wait(lock, [this] { return finished_; });
    return true;
  }
  return cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [this] { return finished_; });
}

void Operation::setCompletion(std::function<void()> completion) {
  std::lock_guard<std::mutex> lock(m_);
  completion_ = std::move(completion);
}

void Operation::start() {
  {
    std::lock_guard<std::mutex> lock(m_);
    // Test and set share one lock, so of two threads calling start() only one gets to main().
    if (executing_ || finished_) return;  // runs once
    executing_ = true;
  }
  if (!isCancelled()) main();
  std::function<void()> completion;
  {
    std::lock_guard<std::mutex> lock(m_);
    // Moved out so that the callback runs without m_ held and may itself call isFinished() or
    // setCompletion().
    completion = std::move(completion_);
  }
  if (completion) completion();
  {
    std::lock_guard<std::mutex> lock(m_);
    executing_ = false;
    // Set only after the completion has returned, so whoever waits for the operation also sees
    // what the completion did.
    finished_ = true;
  }
  cv_.notify_all();
}

struct OperationQueue::State {
  std::shared_ptr<DispatchQueue> queue;
  std::mutex m;
  std::condition_variable left;                     // signalled when an operation leaves pending
  std::vector<std::shared_ptr<Operation>> pending;  // added, not finished
};

OperationQueue::OperationQueue(std::string name, int maxConcurrent)
    : name_(std::move(name)), state_(std::make_shared<State>()) {
  // Zero and negative limits also give a serial queue.
  state_->queue = maxConcurrent <= 1 ? DispatchQueue::serial(name_) : DispatchQueue::concurrent(name_, maxConcurrent);
}

OperationQueue::~OperationQueue() = default;

void OperationQueue::addOperation(std::shared_ptr<Operation> op) {
  if (!op) return;
  {
    std::lock_guard<std::mutex> lock(state_->m);
    // Listed before it is queued; otherwise a fast block could try to erase it before it was
    // there.
    state_->pending.push_back(op);
  }
  state_->queue->async([op, state = state_] {
    op->start();
    {
      std::lock_guard<std::mutex> lock(state->m);
      state->pending.erase(std::remove(state->pending.begin(), state->pending.end(), op), state->pending.end());
    }
    state->left.notify_all();
  });
}

void OperationQueue::addOperation(std::function<void()> block) {
  addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

void OperationQueue::cancelAllOperations() {
  std::vector<std::shared_ptr<Operation>> ops;
  {
    std::lock_guard<std::mutex> lock(state_->m);
    // Copied because cancel() is virtual: an override may call back into this queue, which would
    // deadlock under the lock.
    ops = state_->pending;
  }
  for (auto& op : ops) op->cancel();
}

// Returns once every operation queued at the call has finished and left the queue, so the
// count no longer holds them.
void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock<std::mutex> lock(state_->m);
  // Operations added later do not prolong the wait. Holding the pointers also keeps a new
  // operation from reusing a finished one's address and being mistaken for it.
  const std::vector<std::shared_ptr<Operation>> ops = state_->pending;
  state_->left.wait(lock, [&] {
    return std::none_of(ops.begin(), ops.end(), [&](const std::shared_ptr<Operation>& op) {
      return std::find(state_->pending.begin(), state_->pending.end(), op) != state_->pending.end();
    });
  });
}

size_t OperationQueue::operationCount() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->pending.size();
}

}  // namespace ui
