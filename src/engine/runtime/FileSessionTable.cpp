// The engine's film table and film-session pool.
#include "engine/runtime/FileSessionTable.h"

#include "engine/core/EngineServices.h"
#include "engine/runtime/FileSessionMgrThread.h"

// The pointer comes back without a reference and the lock is dropped on return, so nothing here
// keeps the film alive for the caller; FindAndAddRef does.
IEngineFileSession* CFileSessionTable::FindFileSession(const char* pHashText) {
  if (!pHashText) return nullptr;
  CAutoPortLock_PTR g(&m_csLock);
  auto it = m_mapFileSessions.find(pHashText);
  return it == m_mapFileSessions.end() ? nullptr : it->second;
}

IEngineFileSession* CFileSessionTable::FindAndAddRef(const char* pHashText) {
  if (!pHashText) return nullptr;
  CAutoPortLock_PTR g(&m_csLock);
  auto it = m_mapFileSessions.find(pHashText);
  if (it == m_mapFileSessions.end()) return nullptr;
  // Taken while the lock is still held: an ending pool thread removes a film from the table before
  // releasing it, so a film found here still has that thread's reference.
  it->second->AddRef();
  return it->second;
}

// Replaces an entry already under that hash without releasing it; the table itself takes no
// reference.
void CFileSessionTable::AddFileSession(const char* pHashText, IEngineFileSession* pSession) {
  if (!pHashText || !pSession) return;
  CAutoPortLock_PTR g(&m_csLock);
  m_mapFileSessions[pHashText] = pSession;
}

bool CFileSessionTable::AddIfAbsent(const char* pHashText, IEngineFileSession* pSession) {
  if (!pHashText || !pSession) return false;
  CAutoPortLock_PTR g(&m_csLock);
  return m_mapFileSessions.emplace(pHashText, pSession).second;
}

// Searches by pointer, not by hash, so a film whose entry was replaced cannot remove its
// successor.
void CFileSessionTable::RemoveFileSession(IEngineFileSession* pSession) {
  CAutoPortLock_PTR g(&m_csLock);
  for (auto it = m_mapFileSessions.begin(); it != m_mapFileSessions.end(); ++it) {
    if (it->second == pSession) {
      m_mapFileSessions.erase(it);
      return;
    }
  }
}

// Choice and reservation happen under one hold of the table's lock, so the next caller already
// counts this film. With loads 2, 1, 1 and a limit of 5, no thread is idle and a new one is made;
// with a limit of 3, index 1 is used.
CFileSessionMgrThread* CFileSessionTable::GetFileSessionMgrThread(bool bReserve) {
  CAutoPortLock_PTR g(&m_csLock);
  if (m_bClosed) return nullptr;
  std::vector<POOL_THREAD_LOAD> loads;
  loads.reserve(m_vecMgrThreads.size());
  for (CFileSessionMgrThread* t : m_vecMgrThreads) {
    t->ThreadLock();
    loads.push_back({t->IsDestroying(), t->GetFileSessionInstances()});
    t->ThreadUnLock();
  }
  const int pick = ChooseFileSessionThread(loads, m_nMaxThreads.load());
  CFileSessionMgrThread* chosen;
  if (pick >= 0) {
    chosen = m_vecMgrThreads[static_cast<size_t>(pick)];
  } else {
    // Counted before construction, because the constructor starts the thread and the destructor
    // counts it down again.
    m_evThreads.pLock();
    ++m_nLiveThreads;
    m_evThreads.pUnLock();
    chosen = new CFileSessionMgrThread(*this);
    m_vecMgrThreads.push_back(chosen);
  }
  // Each reservation must be taken up or given back: the thread's deinit loops until none is
  // pending.
  if (bReserve) {
    chosen->ThreadLock();
    chosen->AddPendingReservation();
    chosen->ThreadUnLock();
  }
  return chosen;
}

void CFileSessionTable::RemoveFileSessionMgrThread(CFileSessionMgrThread* pThread) {
  CAutoPortLock_PTR g(&m_csLock);
  for (auto it = m_vecMgrThreads.begin(); it != m_vecMgrThreads.end(); ++it) {
    if (*it == pThread) {
      m_vecMgrThreads.erase(it);
      return;
    }
  }
}

bool CFileSessionTable::CanDestroyFileSessionMgrThread(CFileSessionMgrThread*) {
  CAutoPortLock_PTR g(&m_csLock);
  int idle = 0;
  // The asking thread counts too if it is idle: loads 0, 0, 3 give true, loads 0, 2, 3 give false.
  for (CFileSessionMgrThread* t : m_vecMgrThreads) {
    t->ThreadLock();
    if (!t->IsDestroying() && t->GetFileSessionInstances() <= 0) ++idle;
    t->ThreadUnLock();
  }
  return idle > 1;
}

bool CFileSessionTable::RetireFileSessionMgrThreadIfIdle(CFileSessionMgrThread* pThread) {
  // Held across check and mark, so of two threads emptied together the first stops counting as
  // idle and the second stays. CanDestroyFileSessionMgrThread takes this lock again, so it must be
  // re-entrant.
  CAutoPortLock_PTR g(&m_csLock);
  pThread->ThreadLock();
  const bool empty = pThread->GetFileSessionInstances() <= 0;
  pThread->ThreadUnLock();
  if (!empty || !CanDestroyFileSessionMgrThread(pThread)) return false;
  pThread->ThreadLock();
  pThread->SetDestroying(true);
  pThread->ThreadUnLock();
  return true;
}

void CFileSessionTable::DestroyAllFileSessionMgrThread() {
  {
    CAutoPortLock_PTR g(&m_csLock);
    // Set under the same lock as the posts, so no thread can join the list after the quit messages
    // went out.
    m_bClosed = true;
    for (CFileSessionMgrThread* t : m_vecMgrThreads) t->PostThreadMsg(CPortThread::kMsgQuit, 0, 0, 0);
  }
  // Each ending thread takes the table's lock to remove itself, so the wait is made without it.
  WaitForNoThreads(CPortEvent::kInfinite);
}

void CFileSessionTable::ReopenForFilms() {
  CAutoPortLock_PTR g(&m_csLock);
  m_bClosed = false;
}

void CFileSessionTable::OnlineNotify2FileSessions() {
  CAutoPortLock_PTR g(&m_csLock);
  for (CFileSessionMgrThread* t : m_vecMgrThreads) t->PostThreadMsg(FSM_MSG_ANNOUNCE_ALL, 0, 0, 0);
}

bool CFileSessionTable::GetFileSessionMinRTTAndConn(int& nMinRtt, int& n1, int& n2, int& n3) {
  CAutoPortLock_PTR g(&m_csLock);
  bool any = false;
  for (auto& [hash, session] : m_mapFileSessions) {
    if (!session->IsDownloading()) continue;
    any = true;
    // Starts from the caller's value, which acts as a ceiling: 500 with films at 120 and 80 ends
    // as 80.
    int rtt = nMinRtt, a = 0, b = 0, c = 0;
    session->GetRTTAndConn(rtt, a, b, c);
    if (rtt < nMinRtt) nMinRtt = rtt;
    n1 += a;
    n2 += b;
    n3 += c;
  }
  return any;
}

size_t CFileSessionTable::GetFileSessionMgrThreadCount() {
  CAutoPortLock_PTR g(&m_csLock);
  return m_vecMgrThreads.size();
}

std::vector<CFileSessionMgrThread*> CFileSessionTable::GetFileSessionMgrThreads() {
  CAutoPortLock_PTR g(&m_csLock);
  return m_vecMgrThreads;
}

void CFileSessionTable::OnThreadEnded() {
  m_evThreads.pLock();
  --m_nLiveThreads;
  m_evThreads.ResetEvent();  // wakes every waiter
  m_evThreads.pUnLock();
}

bool CFileSessionTable::WaitForNoThreads(unsigned nTimeoutMs) {
  m_evThreads.pLock();
  // Waits on the object count, not the list: a thread leaves the list in deinit, before its
  // destructor last uses this table.
  const int r = m_evThreads.pWaitFor(nTimeoutMs, [this] { return m_nLiveThreads <= 0; });
  m_evThreads.pUnLock();
  return r == 1;
}
