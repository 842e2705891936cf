// Labelled background queues (serial, one per kind of slow job, or concurrent), and the
// hand-offs to the main thread: async, sync and delayed.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ui {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  // A serial queue: jobs run one at a time, in FIFO order, on a thread of the queue's own.
  // The queue may be dropped right after queueing: it lives until its jobs have run.
  static std::shared_ptr<DispatchQueue> serial(std::string label);
  // Up to width jobs at once, started in FIFO order.
  static std::shared_ptr<DispatchQueue> concurrent(std::string label, int width);
  // The process-wide background queue (concurrent) for short jobs without a queue of their own.
  static std::shared_ptr<DispatchQueue> global();

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const { return label_; }
  void async(std::function<void()> job);
  // Runs the job on the queue and waits for it. Called from a job of this very queue (which
  // would wait for itself for ever) the job runs inline instead, with a diagnostic line.
  void sync(std::function<void()> job);
  // True on a thread that is running a job of this queue.
  bool isCurrent() const;
  // Label of the queue whose job the calling thread runs, or "" off every queue.
  static std::string currentLabel();

  // Waits until every job queued anywhere in the process has run (jobs they queue included)
  // and every queue thread has ended, at most timeoutSeconds; false when some still run then.
  // Tests, and the client's termination before the process exits.
  static bool waitForIdle(double timeoutSeconds);

 private:
  struct State;
  DispatchQueue(std::string label, int width);
  void worker();

  std::string label_;
  std::unique_ptr<State> state_;
};

// Main-thread hand-offs (any thread). Sync runs inline when called on the main thread; from
// another thread it waits until the main loop has run the block.
void dispatchMainAsync(std::function<void()> block);
void dispatchMainSync(std::function<void()> block);
void dispatchMainAfter(double seconds, std::function<void()> block);

}  // namespace ui
