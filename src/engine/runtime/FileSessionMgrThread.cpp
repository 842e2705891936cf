// The film-session pool threads.
#include "engine/runtime/FileSessionMgrThread.h"

#include <cassert>
#include <cstdlib>
#include <ctime>

#include "engine/core/EngineServices.h"
#include "engine/core/EngineTime.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/runtime/UdpRecvThread.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "port/PortTick.h"

int CFileSessionMgrThread::m_nMaxFileSessionMgrThread = 5;

int ChooseFileSessionThread(const std::vector<POOL_THREAD_LOAD>& loads, int nMax) {
  int candidate = -1;
  int idle = 0;
  for (size_t i = 0; i < loads.size(); ++i) {
    if (loads[i].bDestroying) continue;
    if (candidate < 0 || loads[i].nCount < loads[static_cast<size_t>(candidate)].nCount) candidate = static_cast<int>(i);
    if (loads[i].nCount <= 0) ++idle;
  }
  if (idle > 0 || (static_cast<int>(loads.size()) >= nMax && candidate >= 0)) return candidate;
  return -1;
}

CFileSessionMgrThread::CFileSessionMgrThread() {
  m_bSelfDelete = true;
  CreateThread();
}

CFileSessionMgrThread::~CFileSessionMgrThread() { GetFileSessionTable().OnThreadEnded(); }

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
  std::srand(static_cast<unsigned>(time(nullptr)));
  while (!IsQuitting()) {
    m_nTurnTime = EngineNow();
    m_u64TurnTick = GetTickCount64();
    FileSessionRunCallBack();
    ProcessThreadMsg(kAllMessages);
    ProcessSocketEventCallBack(10);
  }
  return 0;
}

int CFileSessionMgrThread::deinit() {
  GetFileSessionTable().RemoveFileSessionMgrThread(this);
  // Films still held end with the thread.
  for (auto& [hash, session] : m_mapSessions) {
    session->deinit();
    GetFileSessionTable().RemoveFileSession(session);
    session->Release();
  }
  ThreadLock();
  m_mapSessions.clear();
  ThreadUnLock();
  DiscardQueuedMessages();
  return CPortThread::deinit();
}

void CFileSessionMgrThread::DiscardQueuedMessages() {
  // Messages still queued carry references and buffers; give them back.
  std::vector<tagPortThreadMsg> left;
  while (GetThreadMsg(left, kAllMessages) > 0) {
    for (auto& msg : left) {
      if (!msg.IsCheckValid()) continue;
      auto* session = reinterpret_cast<IEngineFileSession*>(msg.pTarget);
      switch (msg.nMsgID) {
        case FSM_MSG_ACCEPT_SESSION:
          if (session) {
            GetFileSessionTable().RemoveFileSession(session);
            session->Release();
          }
          break;
        case FSM_MSG_RELEASE_SESSION:
          if (session) OnReleaseFileSession(session);
          break;
        case FSM_MSG_TRACKER_UDP_REPLY:
          ReturnZrsUdpRecord(reinterpret_cast<stZRS_UDP_PACKET*>(msg.wParam));
          break;
        case FSM_MSG_TRACKER_TCP_REPLY:
          std::free(reinterpret_cast<void*>(msg.wParam));
          break;
        case FSM_MSG_DOWNLOAD_REQ:
        case FSM_MSG_PEER_INFO:
        case FSM_MSG_RETRY_CONN:
        case FSM_MSG_ZRS_PEER_LIST:
          GetEngineServices().pFileSessions->DiscardThreadMsg(msg);
          break;
        default:
          break;
      }
    }
    left.clear();
  }
}

void CFileSessionMgrThread::FileSessionRunCallBack() {
  for (auto& [hash, session] : m_mapSessions) session->RunCallBack(m_nTurnTime, m_u64TurnTick);
}

void CFileSessionMgrThread::FileSessionAnnounceTask() {
  for (auto& [hash, session] : m_mapSessions) session->ForceAnnounce();
}

bool CFileSessionMgrThread::HoldsSession(IEngineFileSession* pSession) const {
  if (!pSession) return false;
  auto it = m_mapSessions.find(pSession->GetHashText());
  return it != m_mapSessions.end() && it->second == pSession;
}

void CFileSessionMgrThread::OnAcceptFileSession(IEngineFileSession* pSession) {
  ThreadLock();
  --m_nPending;
  m_bDestroying = false;
  ThreadUnLock();
  pSession->init();
  ThreadLock();
  m_mapSessions[pSession->GetHashText()] = pSession;
  ThreadUnLock();
}

void CFileSessionMgrThread::OnDestroyFileSession(IEngineFileSession* pSession) {
  ThreadLock();
  auto it = m_mapSessions.find(pSession->GetHashText());
  if (it != m_mapSessions.end() && it->second == pSession) m_mapSessions.erase(it);
  ThreadUnLock();
  pSession->deinit();
  PostThreadMsg(FSM_MSG_RELEASE_SESSION, reinterpret_cast<intptr_t>(pSession), 0,
                reinterpret_cast<intptr_t>(pSession));
  // An empty thread may go when another idle one remains; the film table decides under its lock.
  if (GetFileSessionTable().RetireFileSessionMgrThreadIfIdle(this)) PostThreadMsg(kMsgQuit, 0, 0, 0);
}

// The film's own deinit has dropped its pending TCP connects; its last reference goes.
void CFileSessionMgrThread::OnReleaseFileSession(IEngineFileSession* pSession) { pSession->Release(); }

int CFileSessionMgrThread::OnThreadMsg(tagPortThreadMsg& msg) {
  const int r = CPortThread::OnThreadMsg(msg);
  if (r < 0) return r;
  auto* session = reinterpret_cast<IEngineFileSession*>(msg.pTarget);
  switch (msg.nMsgID) {
    case FSM_MSG_ACCEPT_SESSION:
      if (msg.wParam) OnAcceptFileSession(reinterpret_cast<IEngineFileSession*>(msg.wParam));
      return 0;
    case FSM_MSG_DESTROY_SESSION:
      if (msg.wParam) OnDestroyFileSession(reinterpret_cast<IEngineFileSession*>(msg.wParam));
      return 0;
    case FSM_MSG_RELEASE_SESSION:
      if (msg.wParam) OnReleaseFileSession(reinterpret_cast<IEngineFileSession*>(msg.wParam));
      return 0;
    case FSM_MSG_TRACKER_UDP_REPLY: {
      auto* rec = reinterpret_cast<stZRS_UDP_PACKET*>(msg.wParam);
      if (rec && HoldsSession(session)) session->OnTrackerReply(rec->pData, rec->nLen, 0);
      ReturnZrsUdpRecord(rec);
      return 0;
    }
    case FSM_MSG_TRACKER_TCP_REPLY: {
      auto* buf = reinterpret_cast<unsigned char*>(msg.wParam);
      if (buf && msg.lParam > 0 && HoldsSession(session)) {
        session->OnTrackerReply(buf, static_cast<int>(msg.lParam), 1);
      }
      std::free(buf);
      return 0;
    }
    case FSM_MSG_ANNOUNCE_ALL:
      FileSessionAnnounceTask();
      return 0;
    case FSM_MSG_ACCEPT_CONN:
      assert(msg.wParam != 0 && "accepted-connection record");
      break;
    default:
      break;
  }
  if (session) {
    session->OnSessionThreadMsg(msg);
    return 0;
  }
  switch (msg.nMsgID) {
    case FSM_MSG_DOWNLOAD_REQ:
    case FSM_MSG_PEER_INFO:
    case FSM_MSG_RETRY_CONN:
    case FSM_MSG_ZRS_PEER_LIST:
      GetEngineServices().pFileSessions->DiscardThreadMsg(msg);
      break;
    default:
      break;
  }
  return 0;
}
