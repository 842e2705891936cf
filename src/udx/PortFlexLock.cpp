/*
 * A mutex that costs one flag test while disabled, with a per-thread count of enabled holds across
 * all locks.
 */
#include "udx/PortFlexLock.h"

#include "udx/UdxAssert.h"

namespace {
thread_local int t_nHeld = 0;
}  // namespace

int CPortFlexLock::HeldByThisThread() { return t_nHeld; }

CPortFlexLock::CPortFlexLock() = default;

CPortFlexLock::~CPortFlexLock() {
  if (m_bInited) pthread_mutex_destroy(&m_mutex);
}

void CPortFlexLock::EnableLock(bool on) {
  m_bEnabled = on ? 1 : 0;
  // Switching on again reuses the mutex; initialising it twice would be undefined.
  if (on && !m_bInited) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    m_bInited = 1;
  }
}

void CPortFlexLock::Lock() {
  if (!m_bEnabled) return;
  UDX_ASSERT(m_bInited);
  pthread_mutex_lock(&m_mutex);
  // Counted only once the mutex is held, so waiting does not count.
  ++t_nHeld;
}

void CPortFlexLock::UnLock() {
  if (!m_bEnabled) return;
  UDX_ASSERT(m_bInited);
  --t_nHeld;
  pthread_mutex_unlock(&m_mutex);
}
