// Wakes one waiting transport thread (socket, data or connect thread) when work arrives: an
// eventfd written only while the thread sleeps, so posting work to a busy (or spinning) thread
// costs no system call. In virtual time (port/PortSimTime.h) a waiter that takes part waits on
// the virtual clock instead, and Signal wakes it through the scheduler.
#pragma once

#include <poll.h>

#include <atomic>
#include <mutex>

#include "port/PortSimTime.h"
#include "port/PortSpin.h"

class CUdxWaker {
 public:
  CUdxWaker();
  ~CUdxWaker();
  CUdxWaker(const CUdxWaker&) = delete;
  CUdxWaker& operator=(const CUdxWaker&) = delete;

  // Virtual time: the longest virtual sleep of a waiter that watches a real socket.
  static constexpr int kSimFdLookMs = 20;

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
  // In virtual time, on a thread that takes part: no spin; fd is only polled without blocking
  // (before the wait), and the sleep is a virtual one of ms (no bound for -1), which Signal ends.
  // Nothing in virtual time wakes the waiter for a datagram on a real socket, so with fd the
  // virtual sleep lasts at most kSimFdLookMs: the socket is looked at again after that.
  template <class Ready>
  void Wait(int ms, int fd, Ready&& ready) {
    if (PortSimOn()) {
      if (PortSimPart* p = PortSimCurrent()) {
        SimWait(p, ms, fd, ready);
        return;
      }
    }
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

  // The waiter's record is filed under m_simMu before it looks for work, and Signal (after it
  // marked work) looks for it under the same mutex: a Signal either finds the record, which the
  // scheduler then wakes or keeps the next wait short, or its mark is seen by the look.
  template <class Ready>
  void SimWait(PortSimPart* p, int ms, int fd, Ready& ready) {
    {
      std::lock_guard<std::mutex> lk(m_simMu);
      m_pSimWaiter = p;
    }
    m_bSleeping.store(true, std::memory_order_seq_cst);
    if (!m_bPending.exchange(false, std::memory_order_seq_cst) && !ready() && !Readable(fd) && ms != 0) {
      if (fd >= 0 && (ms < 0 || ms > kSimFdLookMs)) ms = kSimFdLookMs;
      const uint64_t due = ms < 0 ? CPortSimTime::kNever : PortSimDueAfter(static_cast<uint32_t>(ms));
      // Virtual time uninstalled meanwhile: the wait goes on in real time (Signal writes the
      // descriptor again once it finds no record in virtual time).
      if (PortSimWait(p, due) < 0) Sleep(ms, fd);
    }
    m_bSleeping.store(false, std::memory_order_seq_cst);
    std::lock_guard<std::mutex> lk(m_simMu);
    m_pSimWaiter = nullptr;
  }
  // Whether fd (when not -1) has something to read, without waiting.
  static bool Readable(int fd);
  // What Signal does in virtual time: true when the scheduler took the wake-up.
  bool SimSignal();

  int m_efd = -1;
  CPortSpin m_spin;  // the waiting thread's only
  std::atomic<bool> m_bSleeping{false};
  std::atomic<bool> m_bPending{false};
  std::mutex m_simMu;
  PortSimPart* m_pSimWaiter = nullptr;  // under m_simMu: the waiter inside a virtual wait
};
