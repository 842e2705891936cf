// Wakes one waiting transport thread (socket, data or connect thread) when work arrives: an
// eventfd written only while the thread sleeps, so posting work to a busy (or spinning) thread
// costs no system call.
#pragma once

#include <poll.h>

#include <atomic>

#include "port/PortSpin.h"

class CUdxWaker {
 public:
  CUdxWaker();
  ~CUdxWaker();
  CUdxWaker(const CUdxWaker&) = delete;
  CUdxWaker& operator=(const CUdxWaker&) = delete;

  // Any thread, after making the work visible: wakes the waiter, or keeps its next wait short.
  void Signal();

  // Microseconds a waiter with no descriptor to watch spins on Signal and ready() before it
  // sleeps (0: none).
  void SetSpin(int us) { m_spin.SetMax(us); }

  // The waiting thread: returns at once when a Signal came since the last wait or ready()
  // holds; otherwise (after its spin, when fd is -1) sleeps until Signal, until fd (when not -1)
  // is readable, or ms milliseconds (-1: no bound).
  // The waiter marks itself asleep before it looks for work and posters mark work before they
  // look for a sleeper (both in one sequentially consistent order), so no wake-up is lost.
  template <class Ready>
  void Wait(int ms, int fd, Ready&& ready) {
    // A Signal is taken only when seen (exchange), so one that comes after ready() held is kept
    // for the next wait.
    if (fd < 0 && ms != 0 && m_spin.Spin([&] {
          return (m_bPending.load(std::memory_order_acquire) &&
                  m_bPending.exchange(false, std::memory_order_acq_rel)) ||
                 ready();
        }))
      return;
    m_bSleeping.store(true, std::memory_order_seq_cst);
    if (!m_bPending.exchange(false, std::memory_order_seq_cst) && !ready()) Sleep(ms, fd);
    m_bSleeping.store(false, std::memory_order_seq_cst);
  }

 private:
  void Sleep(int ms, int fd);

  int m_efd = -1;
  CPortSpin m_spin;  // the waiting thread's only
  std::atomic<bool> m_bSleeping{false};
  std::atomic<bool> m_bPending{false};
};
