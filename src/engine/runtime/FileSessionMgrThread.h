// CFileSessionMgrThread: one thread of the film-session pool. It owns a set of films, turns
// their timers, handles every message addressed to them and serves their peers' sockets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/EngineMessages.h"
#include "port/PortLock.h"
#include "port/PortSpin.h"
#include "port/PortThread.h"

class CEngineContext;
class CFileSessionTable;
class IEngineFileSession;

class CFileSessionMgrThread : public CPortThread {
 public:
  // Microseconds the thread spins on its queue before it sleeps (when it serves no socket).
  static constexpr int kSpinUs = kPeerDataSpinUs;

  explicit CFileSessionMgrThread(CFileSessionTable& table);  // self-deleting; starts its thread at once

  // The engine this thread serves, and its film table.
  CEngineContext& Context() const;
  CFileSessionTable& Table() const { return m_table; }

  // Films owned plus reservations not yet taken up. Under ThreadLock for the pool choice.
  int GetFileSessionInstances();
  bool IsDestroying();
  // Pool choice helpers, called under ThreadLock by the facade.
  void AddPendingReservation() { ++m_nPending; }
  void RemovePendingReservation() { --m_nPending; }
  void SetDestroying(bool b) { m_bDestroying = b; }

  // The two locks lent to every peer made on this thread.
  CPortLock* GetPeerLock1() { return &m_csPeerLock1; }
  CPortLock* GetPeerLock2() { return &m_csPeerLock2; }
  long GetTurnTime() const { return m_nTurnTime; }
  uint64_t GetTurnTick() const { return m_u64TurnTick; }

  int OnThreadMsg(tagPortThreadMsg& msg) override;

 protected:
  ~CFileSessionMgrThread() override;
  int init() override;
  int run() override;
  int deinit() override;

 private:
  void FileSessionRunCallBack();
  // How long the turn may wait for sockets, messages or a wake-up.
  int TurnWaitMs();
  static constexpr int kMaxTurnWaitMs = 1000;
  void FileSessionAnnounceTask();
  void OnAcceptFileSession(IEngineFileSession* pSession);
  void OnDestroyFileSession(IEngineFileSession* pSession);
  void OnReleaseFileSession(IEngineFileSession* pSession);
  bool HoldsSession(IEngineFileSession* pSession) const;
  void DiscardQueuedMessages();

  CFileSessionTable& m_table;
  CPortLock m_csPeerLock1;
  CPortLock m_csPeerLock2;
  std::map<std::string, IEngineFileSession*> m_mapSessions;  // pool thread only
  int m_nPending = 0;                                        // under ThreadLock
  bool m_bDestroying = false;                                // under ThreadLock
  long m_nTurnTime = 0;
  uint64_t m_u64TurnTick = 0;
};

// The pool rule, on a snapshot of the threads in list order: the index of the thread to
// use, or -1 to make a new one. The candidate is the first thread not being destroyed with
// the smallest count; it is used when some thread is idle (not destroying, count <= 0) or
// when the pool already holds nMax threads or more.
struct POOL_THREAD_LOAD {
  bool bDestroying;
  int nCount;
};
int ChooseFileSessionThread(const std::vector<POOL_THREAD_LOAD>& loads, int nMax);
