// A group of jobs to wait for or to be told about when all have left: enter/leave pairs,
// jobs queued through the group, a blocking wait and completion blocks.
#pragma once

#include <functional>
#include <memory>

namespace ui {

class DispatchQueue;

class DispatchGroup {
 public:
  DispatchGroup();  // copies share one group

  void enter();
  // One leave per enter; an extra leave is refused with a diagnostic line.
  void leave();
  // Queues the job on q, inside the group.
  void async(const std::shared_ptr<DispatchQueue>& q, std::function<void()> job);
  // Waits until the group is empty; timeoutSeconds < 0 waits for ever. False on time-out.
  bool wait(double timeoutSeconds = -1) const;
  // Runs the block once the group is empty (at once if it is): on the main thread, or on q.
  void notify(std::function<void()> block);
  void notify(const std::shared_ptr<DispatchQueue>& q, std::function<void()> block);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ui
