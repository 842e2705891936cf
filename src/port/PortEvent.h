// Wake-up signal between threads: a recursive mutex plus a condition variable with a
// millisecond wait on the monotonic clock. It keeps NO signalled state (see below).
#pragma once

#include <ctime>

#include "port/PortLock.h"
#include "port/PortSimTime.h"

// CPortEvent has no signalled state: a SetEvent() while nobody waits is lost, and
// pWait() may also return 1 without any SetEvent (a spurious wake-up). So the event
// never carries the news by itself; a condition guarded by the event's mutex does.
//
// Wait protocol (a reader posting a request to a worker thread and waiting for it):
//
//   waiter:                                   worker (another thread):
//     ev.pLock();                               ev.pLock();
//     req.bDone = false;                        ... fill req's result ...
//     hand &req to the worker                   req.bDone = true;
//       (e.g. PostThreadMsg)                    ev.SetEvent();
//     int ok = ev.pWaitFor(ms, [&] {            ev.pUnLock();
//       return req.bDone; });
//     ... ok ? read req : time-out ...
//     ev.pUnLock();
//
// Rules:
//  - The waiter tests its condition while holding the event's mutex, from before the
//    hand-over until it has read the result. Because SetEvent() needs the same mutex,
//    the worker cannot signal between the test and the sleep, so no wake-up is lost.
//  - The worker changes the condition and the result while holding the event's mutex
//    (the mutex is recursive, so SetEvent() inside pLock()/pUnLock() is fine).
//  - The waiter holds the mutex exactly once when it waits: pWait() releases one level.
//  - SetEvent() wakes one waiter, which may be one whose condition is still false.
//    When several threads may wait on one event for different conditions, signal with
//    ResetEvent() (wakes all; each re-tests its own condition).
//  - A waiter that times out must make sure the worker no longer writes into a request
//    that lives on the waiter's stack (e.g. clear the worker's pointer under the mutex).
//  - In virtual time (PortSimTime.h) a thread that takes part waits on the virtual clock (ms are
//    virtual ms) and counts as idle only while it waits; SetEvent/ResetEvent mark the woken
//    waiters busy before they return. Threads that do not take part wait in real time.
class CPortEvent {
 public:
  static constexpr unsigned kInfinite = 0xFFFFFFFFu;

  // The argument is accepted for source compatibility and ignored: there is neither
  // manual nor automatic reset, since there is no signalled state at all.
  explicit CPortEvent(signed char bIgnored = 0);
  ~CPortEvent();
  CPortEvent(const CPortEvent&) = delete;
  CPortEvent& operator=(const CPortEvent&) = delete;

  // Wakes at most one waiter (takes and releases the event's mutex).
  void SetEvent();
  // Wakes every waiter, despite its name; used when what waiters depend on is torn down.
  void ResetEvent();

  void pLock();
  void pUnLock();

  // Called with the event's mutex held once. kInfinite waits without a time limit and
  // returns 1. Any other value waits until woken or until now + ms on the monotonic
  // clock: 1 when woken (possibly spuriously), 0 when the deadline passed or the wait
  // failed. The mutex is held again on return.
  int pWait(unsigned ms);

  // pWait with the protocol's loop built in: with the mutex held, waits until done()
  // is true (returns 1) or until the one deadline now + ms passes with done() still
  // false (returns 0). done() is evaluated under the mutex, first before any wait.
  template <class Pred>
  int pWaitFor(unsigned ms, Pred&& done) {
    if (done()) return 1;
    if (PortSimOn() && PortSimCurrent()) {
      const uint64_t due = PortSimDueAfter(ms);
      for (;;) {
        const int r = SimWait(due);
        if (done()) return 1;
        if (r == 0) return 0;
        if (r < 0) break;  // virtual time ended: the rest is a real wait of the same length
      }
    }
    if (ms == kInfinite) {
      while (!done()) WaitUntil(nullptr);
      return 1;
    }
    const timespec deadline = DeadlineAfter(NowMonotonic(), ms);
    while (!done()) {
      if (!WaitUntil(&deadline)) return done() ? 1 : 0;
    }
    return 1;
  }

  // now + ms with the nanoseconds carried into the seconds (tv_nsec stays below 1e9).
  static timespec DeadlineAfter(const timespec& now, unsigned ms);
  static timespec NowMonotonic();

 private:
  // 1 when woken, 0 on time-out or failure; null deadline waits without limit.
  int WaitUntil(const timespec* pDeadline);
  // Virtual-time wait of a thread that takes part, with the mutex held once: 1 woken, 0 due
  // reached, -1 not in virtual time (nothing waited).
  int SimWait(uint64_t due);

  CPortLock m_lock;
  pthread_cond_t m_cond;
  PortSimPart* m_pSimWaiters = nullptr;  // virtual-time waiters, oldest first (under m_lock)
};
