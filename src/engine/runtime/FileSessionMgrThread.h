// CFileSessionMgrThread: one thread of the film-session pool. It owns a set of films, turns
// their timers, handles every message addressed to them and serves their peers' sockets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "port/PortLock.h"
#include "port/PortThread.h"

class IEngineFileSession;

// Messages of the pool threads. Film-addressed messages carry the IEngineFileSession* as
// their target.
enum : int32_t {
  FSM_MSG_SET_PLAYING_POS = 1624,
  FSM_MSG_PAUSE = 1631,
  FSM_MSG_RESUME = 1632,
  FSM_MSG_DOWNLOAD_RSP = 1635,
  FSM_MSG_FINISH = 1637,
  FSM_MSG_TRACKER_UDP_REPLY = 1639,  // wParam: stZRS_UDP_PACKET*, always given back to its pool
  FSM_MSG_TRACKER_TCP_REPLY = 1640,  // wParam: malloc'ed buffer (always freed), lParam: length
  FSM_MSG_DESTROY_REQUEST = 1646,
  FSM_MSG_DESTROY_CONFIRM = 1647,
  FSM_MSG_DESTROY_PERSON = 1648,
  FSM_MSG_UDX_CONNECT = 1754,
  FSM_MSG_UDX_SEND = 1755,
  FSM_MSG_UDX_CLOSE = 1756,
  FSM_MSG_UDX_RECEIVE = 1757,
  FSM_MSG_ACCEPT_CONN = 1824,
  FSM_MSG_DOWNLOAD_REQ = 1825,
  FSM_MSG_PEER_INFO = 1826,
  FSM_MSG_RETRY_CONN = 1829,
  FSM_MSG_ZRS_PEER_LIST = 1830,
  FSM_MSG_ACCEPT_SESSION = 1874,   // wParam and target: the session
  FSM_MSG_DESTROY_SESSION = 1875,
  FSM_MSG_RELEASE_SESSION = 1876,
  FSM_MSG_TCP_SYN_CONNECT = 2084,
  FSM_MSG_ANNOUNCE_ALL = 2184,     // target 0
  FSM_MSG_READ_FILE = 2194,
};

class CFileSessionMgrThread : public CPortThread {
 public:
  // Most pool threads the engine makes before it shares them (1..19 settable).
  static int m_nMaxFileSessionMgrThread;

  CFileSessionMgrThread();  // self-deleting; starts its thread at once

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
  void FileSessionAnnounceTask();
  void OnAcceptFileSession(IEngineFileSession* pSession);
  void OnDestroyFileSession(IEngineFileSession* pSession);
  void OnReleaseFileSession(IEngineFileSession* pSession);
  bool HoldsSession(IEngineFileSession* pSession) const;
  void DiscardQueuedMessages();

  CPortLock m_csPeerLock1;
  CPortLock m_csPeerLock2;
  std::map<std::string, IEngineFileSession*> m_mapSessions;  // pool thread only
  int m_nPending = 0;          // under ThreadLock
  bool m_bDestroying = false;  // under ThreadLock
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
