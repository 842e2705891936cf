// Recursive mutex shared by every table the engine's threads touch, and its scoped guard.
// The owning thread may lock again and must unlock as often; no errors are reported.
#pragma once

#include <pthread.h>

class CPortEvent;

class CPortLock {
 public:
  CPortLock();
  ~CPortLock();
  CPortLock(const CPortLock&) = delete;
  CPortLock& operator=(const CPortLock&) = delete;

  // Results of the POSIX calls; every caller ignores them.
  int Lock();
  int UnLock();

 private:
  friend class CPortEvent;  // waits on the mutex with its condition variable
  pthread_mutex_t m_mutex;
};

// Holds a CPortLock locked for the enclosing scope. The lock must be non-null.
class CAutoPortLock_PTR {
 public:
  explicit CAutoPortLock_PTR(CPortLock* pLock);
  ~CAutoPortLock_PTR();
  CAutoPortLock_PTR(const CAutoPortLock_PTR&) = delete;
  CAutoPortLock_PTR& operator=(const CAutoPortLock_PTR&) = delete;

 private:
  CPortLock* m_pLock;
};
