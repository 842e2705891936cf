// The film-session pool threads.
#include "engine/runtime/FileSessionMgrThread.h"

#include <algorithm>

#include "crypto/CryptoThread.h"
#include "engine/core/EngineServices.h"
#include "engine/core/EngineTime.h"
#include "engine/core/ThreadPayload.h"
#include "engine/runtime/FileSessionTable.h"
#include "port/PortSpin.h"
#include "port/PortSimTime.h"
#include "port/PortTick.h"
#include "port/PortUtil.h"


int ChooseFileSessionThread(const std::vector<POOL_THREAD_LOAD>& loads, int nMax) {
  int candidate = -1;
  int idle = 0;
  for (size_t i = 0; i < loads.size(); ++i) {
    if (loads[i].bDestroying) continue;
    if (candidate < 0 || loads[i].nCount < loads[static_cast<size_t>(candidate)].nCount)
      candidate = static_cast<int>(i);
    if (loads[i].nCount <= 0) ++idle;
  }
  if (idle > 0 || (static_cast<int>(loads.size()) >= nMax && candidate >= 0)) return candidate;
  return -1;
}

CFileSessionMgrThread::CFileSessionMgrThread(CFileSessionTable& table) : m_table(table) {
  m_bSelfDelete = true;
  // Peer data over reliable UDP arrives as posted messages in quick succession: a short spin
  // before sleeping takes the next one without a wake-up.
  m_spin.SetMax(PortSpinMicros(kSpinUs));
  CreateThread();
}

CFileSessionMgrThread::~CFileSessionMgrThread() { m_table.OnThreadEnded(); }

CEngineContext& CFileSessionMgrThread::Context() const { return m_table.Context(); }

int CFileSessionMgrThread::GetFileSessionInstances() {
  ThreadLock();
  const int n = m_nPending + static_cast<int>(m_mapSessions.size());
  ThreadUnLock();
  return n;
}

bool CFileSessionMgrThread::IsDestroying() {
  ThreadLock();
  const bool b = m_bDestroying;
  ThreadUnLock();
  return b;
}

int CFileSessionMgrThread::init() {
  const int r = CPortThread::init();
  m_nTurnTime = 0;
  m_u64TurnTick = 0;
  return r;
}

int CFileSessionMgrThread::run() {
  // A seed of this process's own, so engines started in the same second draw apart (in virtual
  // time a fixed one: the draws repeat from run to run).
  SeedRandomGenerator();
  while (!IsQuitting()) {
    m_nTurnTime = EngineNow();
    m_u64TurnTick = GetTickCount64();
    FileSessionRunCallBack();
    ProcessThreadMsg(kAllMessages);
    ProcessSocketEventCallBack(static_cast<unsigned>(TurnWaitMs()));
  }
  return 0;
}

int CFileSessionMgrThread::deinit() {
  // Films still held end with the thread (each saves what it verified); the thread leaves the
  // pool list only once they are torn down and the references its queue held are given back.
  for (auto& [hash, session] : m_mapSessions) {
    session->deinit();
    m_table.RemoveFileSession(session);
    session->Release();
  }
  ThreadLock();
  m_mapSessions.clear();
  ThreadUnLock();
  // A film reserved on this thread before the engine began to end is still to be posted here
  // (or given back): the thread waits for it, so the post never reaches a thread that has gone.
  for (;;) {
    DiscardQueuedMessages();
    ThreadLock();
    const bool pending = m_nPending > 0;
    ThreadUnLock();
    if (!pending) break;
    Sleep(1);
  }
  m_table.RemoveFileSessionMgrThread(this);
  // The engine's stop waits for the pool threads' objects, not for the threads' exits: what the
  // crypto library keeps for this thread (its films hashed and enciphered here) goes now.
  CryptoThreadEnd();
  return CPortThread::deinit();
}

void CFileSessionMgrThread::DiscardQueuedMessages() {
  // Messages still queued hold references and payloads: each is given back.
  std::vector<tagPortThreadMsg> left;
  while (GetThreadMsg(left, kAllMessages) > 0) {
    for (auto& msg : left) {
      if (!msg.IsCheckValid()) continue;
      auto* session = reinterpret_cast<IEngineFileSession*>(msg.wParam);
      switch (msg.nMsgID) {
        case FSM_MSG_ACCEPT_SESSION:
          ThreadLock();
          --m_nPending;  // the reservation it took up
          ThreadUnLock();
          if (session) {
            m_table.RemoveFileSession(session);
            session->Release();
          }
          continue;
        case FSM_MSG_RELEASE_SESSION:
          if (session) OnReleaseFileSession(session);
          continue;
        case FSM_MSG_DESTROY_SESSION: continue;
        default: break;
      }
      auto* film = reinterpret_cast<IEngineFileSession*>(msg.pTarget);
      if (film) film->DropUnhandledMsg(msg);
      DropOwnedMsg(msg);
      if (film) film->Release();
    }
    left.clear();
  }
}

void CFileSessionMgrThread::FileSessionRunCallBack() {
  for (auto& [hash, session] : m_mapSessions) session->RunCallBack(m_nTurnTime, m_u64TurnTick);
}

int CFileSessionMgrThread::TurnWaitMs() {
  // Links being served keep the short turn; otherwise the thread sleeps until a film's timer is
  // due (messages and socket events end the wait). At most a second, so a change no one
  // announces is seen within one.
  if (HoldsLinkSocket()) return kPortShortTurnMs;
  uint64_t due = UINT64_MAX;
  for (auto& [hash, session] : m_mapSessions) due = std::min(due, session->GetNextDueTick(m_u64TurnTick));
  return PortWaitUntilTick(due, GetTickCount64(), kMaxTurnWaitMs);
}

void CFileSessionMgrThread::FileSessionAnnounceTask() {
  for (auto& [hash, session] : m_mapSessions) session->ForceAnnounce();
}

bool CFileSessionMgrThread::HoldsSession(IEngineFileSession* pSession) const {
  if (!pSession) return false;
  for (const auto& [hash, session] : m_mapSessions)
    if (session == pSession) return true;
  return false;
}

void CFileSessionMgrThread::OnAcceptFileSession(IEngineFileSession* pSession) {
  ThreadLock();
  m_bDestroying = false;
  ThreadUnLock();
  pSession->init();
  // The reservation is given up only as the film joins the map: in between, the thread would
  // count as idle and the pool could place the next film on it as well.
  ThreadLock();
  m_mapSessions[pSession->GetHashText()] = pSession;
  --m_nPending;
  ThreadUnLock();
}

void CFileSessionMgrThread::OnDestroyFileSession(IEngineFileSession* pSession) {
  ThreadLock();
  auto it = m_mapSessions.find(pSession->GetHashText());
  if (it != m_mapSessions.end() && it->second == pSession) m_mapSessions.erase(it);
  ThreadUnLock();
  pSession->deinit();
  PostThreadMsg(FSM_MSG_RELEASE_SESSION, reinterpret_cast<intptr_t>(pSession), 0, 0);
  // An empty thread may go when another idle one remains; the film table decides under its lock.
  if (m_table.RetireFileSessionMgrThreadIfIdle(this)) PostThreadMsg(kMsgQuit, 0, 0, 0);
}

// The film's own deinit has dropped its pending TCP connects; its last reference goes.
void CFileSessionMgrThread::OnReleaseFileSession(IEngineFileSession* pSession) { pSession->Release(); }

int CFileSessionMgrThread::OnThreadMsg(tagPortThreadMsg& msg) {
  const int r = CPortThread::OnThreadMsg(msg);
  if (r < 0) return r;
  auto* session = reinterpret_cast<IEngineFileSession*>(msg.wParam);
  switch (msg.nMsgID) {
    case FSM_MSG_ACCEPT_SESSION:
      if (session) OnAcceptFileSession(session);
      return 0;
    case FSM_MSG_DESTROY_SESSION:
      if (session) OnDestroyFileSession(session);
      return 0;
    case FSM_MSG_RELEASE_SESSION:
      if (session) OnReleaseFileSession(session);
      return 0;
    case FSM_MSG_ANNOUNCE_ALL: FileSessionAnnounceTask(); return 0;
    default: break;
  }
  // A film's message: the film handles it (taking its payload) while this thread still runs the
  // film; a film that has gone hears nothing but gives back what the message held. Whatever
  // payload is left is freed, and the message's reference on the film goes.
  auto* film = reinterpret_cast<IEngineFileSession*>(msg.pTarget);
  if (film && HoldsSession(film)) film->OnSessionThreadMsg(msg);
  else if (film) film->DropUnhandledMsg(msg);
  DropOwnedMsg(msg);
  if (film) film->Release();
  return 0;
}
