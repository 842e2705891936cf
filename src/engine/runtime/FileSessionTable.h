// CFileSessionTable: the engine's running films by hash text and the film-session threads that
// run them, with the pool rule that places a new film on a thread. One lock guards both.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "port/PortEvent.h"
#include "port/PortLock.h"

class CEngineContext;
class CFileSessionMgrThread;
class IEngineFileSession;

class CFileSessionTable {
 public:
  // Most pool threads the engine makes before it shares them (1..19 settable).
  static constexpr int kDefaultMaxThreads = 5;

  explicit CFileSessionTable(CEngineContext& ctx) : m_ctx(ctx) {}
  CFileSessionTable(const CFileSessionTable&) = delete;
  CFileSessionTable& operator=(const CFileSessionTable&) = delete;

  CEngineContext& Context() const { return m_ctx; }
  void SetMaxThreads(int n) { m_nMaxThreads = n; }
  int GetMaxThreads() const { return m_nMaxThreads; }

  // Lock order: the table's lock, then a pool thread's lock.
  IEngineFileSession* FindFileSession(const char* pHashText);
  // The film of that hash with one reference taken for the caller, or null.
  IEngineFileSession* FindAndAddRef(const char* pHashText);
  void AddFileSession(const char* pHashText, IEngineFileSession* pSession);
  // Inserts the session unless its hash is taken; false when it is.
  bool AddIfAbsent(const char* pHashText, IEngineFileSession* pSession);
  void RemoveFileSession(IEngineFileSession* pSession);

  // The pool thread for a new film (made when the rule asks for one); with bReserve set the
  // thread counts one film more until the film arrives with message 1874. Null while the
  // engine ends or after it ended: no thread outlives the engine's exit.
  CFileSessionMgrThread* GetFileSessionMgrThread(bool bReserve);
  void RemoveFileSessionMgrThread(CFileSessionMgrThread* pThread);
  // True when more than one thread of the list is idle.
  bool CanDestroyFileSessionMgrThread(CFileSessionMgrThread* pThread);
  // For a pool thread that just lost a film: when it now holds nothing and may go, marks it
  // destroying (so it is no longer chosen) and returns true.
  bool RetireFileSessionMgrThreadIfIdle(CFileSessionMgrThread* pThread);
  // Posts message 18 to every thread and returns when all of them have ended. From then on no
  // thread is made (GetFileSessionMgrThread answers null) until ReopenForFilms.
  void DestroyAllFileSessionMgrThread();
  // The engine starts (again): films may be placed on threads.
  void ReopenForFilms();
  // Posts message 2184 (announce every film) to every thread.
  void OnlineNotify2FileSessions();
  // Lowers nMinRtt to the smallest round-trip time of the films that are downloading and
  // adds their figures to n1..n3; false when none is downloading.
  bool GetFileSessionMinRTTAndConn(int& nMinRtt, int& n1, int& n2, int& n3);
  size_t GetFileSessionMgrThreadCount();
  std::vector<CFileSessionMgrThread*> GetFileSessionMgrThreads();
  // Called by a pool thread object as it is destroyed: the last thing it does to engine state.
  void OnThreadEnded();
  // Waits until every pool thread object is gone, at most nTimeoutMs (CPortEvent::kInfinite:
  // no limit); true when none is left.
  bool WaitForNoThreads(unsigned nTimeoutMs);

 private:
  CEngineContext& m_ctx;
  std::atomic<int> m_nMaxThreads{kDefaultMaxThreads};
  CPortLock m_csLock;
  std::map<std::string, IEngineFileSession*> m_mapFileSessions;
  std::vector<CFileSessionMgrThread*> m_vecMgrThreads;
  CPortEvent m_evThreads;
  int m_nLiveThreads = 0;  // pool thread objects not yet destroyed; under m_evThreads
  bool m_bClosed = false;  // the engine ends or ended; under m_csLock
};
