// Operations and operation queues: units of background work (feed parsing) that can be
// cancelled, waited for and run a bounded number at a time on the queue's own threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ui {

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  virtual ~Operation();

  // The work; runs on a queue thread (or the thread calling start()).
  virtual void main() = 0;
  // Marks the operation cancelled. One not yet started never runs main(); one running sees
  // isCancelled() and may stop early (subclasses extend this to stop their work, calling up).
  virtual void cancel();

  bool isCancelled() const { return cancelled_.load(); }
  bool isExecuting() const;
  bool isFinished() const;
  // Waits until the operation has finished (run, or skipped because it was cancelled);
  // timeoutSeconds < 0 waits for ever. False on time-out.
  bool waitUntilFinished(double timeoutSeconds = -1) const;
  // Runs after main() on the same thread (also for a cancelled operation).
  void setCompletion(std::function<void()> completion);

  // Runs the operation now on the calling thread (what a queue does with it).
  void start();

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool executing_ = false;
  bool finished_ = false;
  std::function<void()> completion_;
};

// An operation made of a block.
class BlockOperation : public Operation {
 public:
  explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
  void main() override {
    if (block_) block_();
  }

 private:
  std::function<void()> block_;
};

class OperationQueue {
 public:
  // maxConcurrent operations at a time (at least 1), each on a queue thread.
  explicit OperationQueue(std::string name = "OperationQueue", int maxConcurrent = 1);
  // Dropping the queue neither cancels nor waits: queued operations still run.
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  void addOperation(std::shared_ptr<Operation> op);
  void addOperation(std::function<void()> block);
  void cancelAllOperations();
  // Waits until every operation added so far has finished.
  void waitUntilAllOperationsAreFinished();
  size_t operationCount() const;  // added and not yet finished
  const std::string& name() const { return name_; }

 private:
  struct State;
  std::string name_;
  std::shared_ptr<State> state_;
};

}  // namespace ui
