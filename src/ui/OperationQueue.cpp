#include "ui/OperationQueue.h"

#include <algorithm>
#include <chrono>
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
    if (executing_ || finished_) return;  // runs once
    executing_ = true;
  }
  if (!isCancelled()) main();
  std::function<void()> completion;
  {
    std::lock_guard<std::mutex> lock(m_);
    completion = std::move(completion_);
  }
  if (completion) completion();
  {
    std::lock_guard<std::mutex> lock(m_);
    executing_ = false;
    finished_ = true;
  }
  cv_.notify_all();
}

struct OperationQueue::State {
  std::shared_ptr<DispatchQueue> queue;
  std::mutex m;
  std::vector<std::shared_ptr<Operation>> pending;  // added, not finished
};

OperationQueue::OperationQueue(std::string name, int maxConcurrent)
    : name_(std::move(name)), state_(std::make_shared<State>()) {
  state_->queue = maxConcurrent <= 1 ? DispatchQueue::serial(name_) : DispatchQueue::concurrent(name_, maxConcurrent);
}

OperationQueue::~OperationQueue() = default;

void OperationQueue::addOperation(std::shared_ptr<Operation> op) {
  if (!op) return;
  {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->pending.push_back(op);
  }
  std::weak_ptr<State> weak = state_;
  state_->queue->async([op, state = state_] {
    op->start();
    std::lock_guard<std::mutex> lock(state->m);
    state->pending.erase(std::remove(state->pending.begin(), state->pending.end(), op), state->pending.end());
  });
}

void OperationQueue::addOperation(std::function<void()> block) {
  addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

void OperationQueue::cancelAllOperations() {
  std::vector<std::shared_ptr<Operation>> ops;
  {
    std::lock_guard<std::mutex> lock(state_->m);
    ops = state_->pending;
  }
  for (auto& op : ops) op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::vector<std::shared_ptr<Operation>> ops;
  {
    std::lock_guard<std::mutex> lock(state_->m);
    ops = state_->pending;
  }
  for (auto& op : ops) op->waitUntilFinished();
}

size_t OperationQueue::operationCount() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->pending.size();
}

}  // namespace ui
