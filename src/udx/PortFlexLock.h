// The transport's switchable recursive mutex: each owner enables it where threads meet and
// leaves it disabled where one thread owns the data. Plus its scoped guard.
#pragma once

#include <pthread.h>

#include <cstdint>

class CPortFlexLock {
 public:
  CPortFlexLock();
  ~CPortFlexLock();
  CPortFlexLock(const CPortFlexLock&) = delete;
  CPortFlexLock& operator=(const CPortFlexLock&) = delete;

  // Switch the lock on or off. The mutex is created (recursive) the first time it is switched
  // on and kept when switched off. Owners switch before the object is shared between threads.
  void EnableLock(bool on);
  bool IsLockEnabled() const { return m_bEnabled != 0; }

  // No-ops while disabled. An enabled lock whose mutex was never created stops the process.
  void Lock();
  void UnLock();

  // Enabled transport locks the calling thread holds (each level of a recursive hold counts).
  // The transport calls applications' sinks only where this is 0, so a sink may call any
  // operation of the transport without meeting a lock its caller holds.
  static int HeldByThisThread();

 private:
  pthread_mutex_t m_mutex;
  uint8_t m_bEnabled = 0;
  uint8_t m_bInited = 0;
};

class CAutoPortFlexLock_PTR {
 public:
  explicit CAutoPortFlexLock_PTR(CPortFlexLock* lock) : m_pLock(lock) { m_pLock->Lock(); }
  ~CAutoPortFlexLock_PTR() { m_pLock->UnLock(); }
  CAutoPortFlexLock_PTR(const CAutoPortFlexLock_PTR&) = delete;
  CAutoPortFlexLock_PTR& operator=(const CAutoPortFlexLock_PTR&) = delete;

 private:
  CPortFlexLock* m_pLock;
};
