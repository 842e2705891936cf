// Recursive POSIX mutex and its scoped guard.
#include "port/PortLock.h"

CPortLock::CPortLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // CPortEvent::SetEvent locks again inside a caller's pLock(); a non-recursive mutex could
  // deadlock there.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &attr);
  // The initialised mutex no longer depends on the attribute object, so it can go at once.
  pthread_mutexattr_destroy(&attr);
}

CPortLock::~CPortLock() { pthread_mutex_destroy(&m_mutex); }

int CPortLock::Lock() { return pthread_mutex_lock(&m_mutex); }

int CPortLock::UnLock() { return pthread_mutex_unlock(&m_mutex); }

CAutoPortLock_PTR::CAutoPortLock_PTR(CPortLock* pLock) : m_pLock(pLock) { m_pLock->Lock(); }

CAutoPortLock_PTR::~CAutoPortLock_PTR() { m_pLock->UnLock(); }
