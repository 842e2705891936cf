// Wakes one waiting transport thread (socket, data or connect thread) when work arrives: an
// eventfd written only while the thread sleeps, so posting work to a busy thread costs no
// system call.
#pragma once

#include <poll.h>

#include <atomic>

class CUdxWaker {
 public:
  CUdxWaker();
  ~CUdxWaker();
  CUdxWaker(const CUdxWaker&) = delete;
  CUdxWaker& operator=(const CUdxWaker&) = delete;

  // Any thread, after making the work visible (a flag or a queue count): wakes the waiter.
  void Signal();

  // The waiting thread: marks itself asleep, then returns at once when ready() already holds;
  // otherwise sleeps until Signal, until fd (when not -1) is readable, or ms milliseconds.
  // ready() reads the same flags or counts the posters set before they call Signal, so no
  // wake-up is lost between the test and the sleep.
  template <class Ready>
  void Wait(int ms, int fd, Ready&& ready) {
    m_bSleeping.store(true, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!ready()) Sleep(ms, fd);
    m_bSleeping.store(false, std::memory_order_relaxed);
  }

 private:
  void Sleep(int ms, int fd);

  int m_efd = -1;
  std::atomic<bool> m_bSleeping{false};
};
