// Condition-variable wake-up signal on the monotonic clock.
#include "port/PortEvent.h"

CPortEvent::CPortEvent(signed char /*bIgnored*/) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Deadlines must not move when the wall clock is set.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&m_cond, &attr);
  pthread_condattr_destroy(&attr);
}

CPortEvent::~CPortEvent() { pthread_cond_destroy(&m_cond); }

void CPortEvent::SetEvent() {
  m_lock.Lock();
  // A virtual-time waiter is the one woken when there is one (busy before this call returns).
  if (m_pSimWaiters) PortSimListWake(&m_pSimWaiters, false);
  else pthread_cond_signal(&m_cond);
  m_lock.UnLock();
}

void CPortEvent::ResetEvent() {
  m_lock.Lock();
  if (m_pSimWaiters) PortSimListWake(&m_pSimWaiters, true);
  pthread_cond_broadcast(&m_cond);
  m_lock.UnLock();
}

void CPortEvent::pLock() { m_lock.Lock(); }

void CPortEvent::pUnLock() { m_lock.UnLock(); }

timespec CPortEvent::NowMonotonic() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

timespec CPortEvent::DeadlineAfter(const timespec& now, unsigned ms) {
  timespec t = now;
  // ms < 2^32, so ms / 1000 fits in time_t and (ms % 1000) * 1e6 < 1e9 fits in long.
  t.tv_sec += static_cast<time_t>(ms / 1000u);
  t.tv_nsec += static_cast<long>(ms % 1000u) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

int CPortEvent::WaitUntil(const timespec* pDeadline) {
  if (!pDeadline) return pthread_cond_wait(&m_cond, &m_lock.m_mutex) == 0 ? 1 : 0;
  const int rc = pthread_cond_timedwait(&m_cond, &m_lock.m_mutex, pDeadline);
  return rc == 0 ? 1 : 0;
}

int CPortEvent::SimWait(uint64_t due) {
  PortSimPart* p = PortSimCurrent();
  if (!p) return -1;
  // Listed under the mutex before it is released: a SetEvent from then on finds this waiter, and
  // one that comes before the wait itself begins makes the wait return at once.
  PortSimListPush(&m_pSimWaiters, p);
  m_lock.UnLock();
  const int r = PortSimWait(p, due);
  m_lock.Lock();
  PortSimListRemove(&m_pSimWaiters, p);
  return r;
}

int CPortEvent::pWait(unsigned ms) {
  if (PortSimOn()) {
    const int r = SimWait(PortSimDueAfter(ms));
    if (r >= 0) return r == 0 ? 0 : 1;
  }
  if (ms == kInfinite) {
    WaitUntil(nullptr);
    return 1;
  }
  const timespec deadline = DeadlineAfter(NowMonotonic(), ms);
  return WaitUntil(&deadline);
}
