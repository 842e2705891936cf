// CLiveThread: the loop and the message table of a live thread.
#include "live/channel/LiveThread.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "engine/ILiveEngineServices.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "live/LiveThreadMsg.h"
#include "live/channel/LiveAcceptConnInfo.h"
#include "live/channel/LiveManager.h"
#include "live/channel/LiveSession.h"
#include "live/peer/LivePeer.h"
#include "live/rtmp/RtmpClient.h"
#include "live/rtmp/RtmpSerClient.h"
#include "port/PortTick.h"

// Runs a group of live channels on one thread. Each turn gives the channels their timed callback,
// handles the queued messages, then waits on the sockets until the next timer is due. Messages
// bring channels in and take them out, each channel arriving with a reference that belongs to the
// thread; whichever path ends the channel here calls deinit(), lowers m_nAssigned and gives that
// reference back. The loop ends on a quit message, posted at shutdown or once the thread is empty
// and the manager agrees to retire it. What is still queued is then drained, so its references and
// records are freed.
CLiveThread::CLiveThread(CLiveManager* pMgr) : CLiveThread(pMgr, false) { Start(); }

CLiveThread::CLiveThread(CLiveManager* pMgr, bool /*bStart*/) : m_pMgr(pMgr) {
  assert(pMgr != nullptr && "a live thread belongs to a manager");
  m_bSelfDelete.store(true, std::memory_order_release);
  // The idle period counts from construction, so a new thread gets the full kIdleQuitMs to receive
  // its first channel.
  m_u64IdleSinceTick = GetTickCount64();
  // Registration comes before Start(), so the loop never runs on a thread the manager does not
  // list.
  m_pMgr->AddLiveThread(this);
}

void CLiveThread::Start() { m_bStarted.store(CreateThread() == 1, std::memory_order_release); }

CLiveThread::~CLiveThread() { m_pMgr->RemoveLiveThread(this); }

int CLiveThread::init() { return CPortThread::init(); }

int CLiveThread::deinit() { return CPortThread::deinit(); }

int CLiveThread::run() {
  m_u64Tick = GetTickCount64();
  m_nTime = static_cast<uint32_t>(m_u64Tick / 1000);
  std::srand(m_nTime);
  while (!IsQuitting()) {
    m_u64Tick = GetTickCount64();
    m_nTime = static_cast<uint32_t>(m_u64Tick / 1000);
    // A channel's turn can end its own destruction request; the list only changes by messages.
    for (CLiveSession* s : m_vecSessions) s->RunCallBack(m_nTime, m_u64Tick);
    ProcessThreadMsg(kAllMessages);
    // The wait is worked out after the messages are handled, so a channel started in this turn
    // already has its timers counted.
    ProcessSocketEventCallBack(NextWaitMs());
    if (IdleQuitDue()) PostThreadMsg(kMsgQuit, 0, 0, 0);
  }
  // Whatever is still queued carries references and records: channels that arrive now are
  // taken down, the rest is handled (a channel no longer running refuses and frees).
  m_bDraining = true;
  ShutdownSessions();
  // Handling a message may post another, so passes repeat until one finds the queue empty.
  while (ProcessThreadMsg(kAllMessages) > 0) {
  }
  return 0;
}

// Takes the earliest due tick of the channels: due at 10250 with the clock at 10000 gives 250 ms,
// cut to kMaxWaitMs if that is smaller.
unsigned CLiveThread::NextWaitMs() const {
  uint64_t due = UINT64_MAX;
  for (const CLiveSession* s : m_vecSessions) due = std::min(due, s->GetNextDueTick());
  if (m_vecSessions.empty()) {
    // A quitting manager may still have a channel on its way here (the end is refused until
    // it arrives): look again soon.
    if (m_pMgr->IsQuitting()) return kSocketWaitMs;
    // The extra millisecond matches IdleQuitDue(), which still refuses at exactly kIdleQuitMs;
    // without it the loop would wake too early and spin.
    due = m_u64IdleSinceTick + kIdleQuitMs + 1;
  }
  const uint64_t now = GetTickCount64();
  // Tested before the subtraction, which is unsigned and would wrap for a past tick or for the 0
  // that means serve at once.
  if (due <= now) return 0;
  return static_cast<unsigned>(std::min<uint64_t>(due - now, kMaxWaitMs));
}

bool CLiveThread::IdleQuitDue() {
  if (!m_vecSessions.empty()) return false;
  if (!m_pMgr->IsQuitting() && GetTickCount64() - m_u64IdleSinceTick <= kIdleQuitMs) return false;
  // Refused while the manager has a channel on its way here.
  return m_pMgr->TryRetireLiveThread(this);
}

// Changes only the list and its count; deinit(), m_nAssigned and the reference are left to the
// caller.
void CLiveThread::RemoveLiveSession(CLiveSession* pSession) {
  auto it = std::find(m_vecSessions.begin(), m_vecSessions.end(), pSession);
  if (it == m_vecSessions.end()) return;
  m_vecSessions.erase(it);
  m_nSessions.store(static_cast<int>(m_vecSessions.size()), std::memory_order_release);
  if (m_vecSessions.empty()) {
    m_u64IdleSinceTick = GetTickCount64();
    if (m_pMgr->IsQuitting() && m_pMgr->TryRetireLiveThread(this)) PostThreadMsg(kMsgQuit, 0, 0, 0);
  }
}

void CLiveThread::StartSession(CLiveSession* pSession) {
  // A channel can leave the made state while its start message is still queued; it is then torn
  // down without ever entering the list.
  if (m_bDraining || m_pMgr->IsQuitting() || pSession->GetState() != kLiveSessionMade) {
    pSession->deinit();
    m_nAssigned.fetch_sub(1, std::memory_order_acq_rel);
    pSession->Release();  // the thread's reference
    return;
  }
  if (!m_pMgr->IsServerMode()) {
    // Works on a copy, so a change to the member list during these calls cannot invalidate the
    // loop.
    const std::vector<CLiveSession*> others = m_vecSessions;
    for (CLiveSession* s : others) s->DestroyIdleSession();
  }
  pSession->init();
  m_vecSessions.push_back(pSession);
  m_nSessions.store(static_cast<int>(m_vecSessions.size()), std::memory_order_release);
}

void CLiveThread::LeaveSession(CLiveSession* pSession) {
  // Makes a repeated remove message harmless: the second finds no entry and returns before the
  // thread's reference could be released twice.
  if (std::find(m_vecSessions.begin(), m_vecSessions.end(), pSession) == m_vecSessions.end()) return;
  pSession->deinit();
  // Lowered before RemoveLiveSession(), which may ask the manager to retire this thread.
  m_nAssigned.fetch_sub(1, std::memory_order_acq_rel);
  RemoveLiveSession(pSession);
  pSession->Release();  // the thread's reference
}

void CLiveThread::ShutdownSessions() {
  std::vector<CLiveSession*> sessions;
  // The member list is empty before the first deinit(), so a remove message handled later finds
  // nothing and a second shutdown does nothing.
  sessions.swap(m_vecSessions);
  m_nSessions.store(0, std::memory_order_release);
  for (CLiveSession* s : sessions) {
    s->deinit();
    m_nAssigned.fetch_sub(1, std::memory_order_acq_rel);
    s->Release();
  }
  m_u64IdleSinceTick = GetTickCount64();
}

int CLiveThread::OnThreadMsg(tagPortThreadMsg& msg) {
  const int r = CPortThread::OnThreadMsg(msg);
  if (r < 0) return r;
  if (msg.nMsgID == kLiveMsgShutdown) {
    ShutdownSessions();
    PostThreadMsg(kMsgQuit, 0, 0, 0);
    return 0;
  }
  auto* pSession = reinterpret_cast<CLiveSession*>(msg.pTarget);
  // The thread may have waited long for this message: the channel works with the time of now.
  if (pSession) pSession->RefreshLiveClock();
  HandleChannelMsg(msg, pSession);
  // Every message aimed at a channel carries a reference on it (taken when posted).
  if (pSession) pSession->Release();
  return 0;
}

// The message's own reference keeps s alive through this call, even when a case drops the thread's
// reference. Records passed in wParam are freed here even when s is null.
void CLiveThread::HandleChannelMsg(tagPortThreadMsg& msg, CLiveSession* s) {
  switch (msg.nMsgID) {
    case kLiveMsgDownloadFileRsp:
      if (s) s->OnDownloadFileRsp(static_cast<uint32_t>(msg.wParam), static_cast<uint32_t>(msg.lParam));
      break;
    case kLiveMsgTrackerReplyUdp: {
      auto* pkt = reinterpret_cast<stZRS_UDP_PACKET*>(msg.wParam);
      if (!pkt) break;
      // The reply is read only where the record's buffer holds it.
      const size_t off = pkt->pData >= pkt->buf ? static_cast<size_t>(pkt->pData - pkt->buf) : sizeof pkt->buf + 1;
      // A data pointer before the buffer gives an offset one past its size and fails here. The
      // offset is checked before the subtraction, which could otherwise wrap. In a 100-byte
      // buffer, data at offset 20 may be at most 80 bytes long.
      if (s && pkt->nLen >= 0 && off <= sizeof pkt->buf && static_cast<size_t>(pkt->nLen) <= sizeof pkt->buf - off) {
        s->OnTrackerReply(pkt->pData, pkt->nLen, false);
      }
      m_pMgr->GetEngineServices()->AddZrsUdpMemBuf(pkt);
      break;
    }
    case kLiveMsgTrackerReplyTcp: {
      auto* copy = reinterpret_cast<uint8_t*>(msg.wParam);
      if (s && copy) s->OnTrackerReply(copy, static_cast<int>(msg.lParam), true);
      delete[] copy;
      break;
    }
    case kLiveMsgDestroyPeer:
      if (s && msg.wParam) s->DoDestroyPeer(reinterpret_cast<CLivePeer*>(msg.wParam));
      break;
    case kLiveMsgUdxConnect:
      if (msg.wParam) reinterpret_cast<CLivePeer*>(msg.wParam)->UdxOnConnectCallback(static_cast<int>(msg.lParam));
      break;
    case kLiveMsgUdxSend:
      if (msg.wParam)
        reinterpret_cast<CLivePeer*>(msg.wParam)->UdxOnSendCallback(reinterpret_cast<CLiveSocket*>(msg.lParam));
      break;
    case kLiveMsgUdxClose:
      if (msg.wParam)
        reinterpret_cast<CLivePeer*>(msg.wParam)->UdxOnCloseCallback(reinterpret_cast<CLiveSocket*>(msg.lParam));
      break;
    case kLiveMsgUdxData:
      if (msg.wParam)
        reinterpret_cast<CLivePeer*>(msg.wParam)->UdxOnReceiveCallback(reinterpret_cast<CLiveSocket*>(msg.lParam));
      break;
    case kLiveMsgAcceptConn: {
      auto* info = reinterpret_cast<_tagACCEPT_CONN_INFO*>(msg.wParam);
      if (!info) break;
      if (s) s->DoAcceptConn(*info);
      CloseAcceptedConn(*info, m_pMgr->GetEngineServices());  // nothing left when the channel took it
      delete info;
      break;
    }
    case kLiveMsgDownloadFileReq: {
      auto* req = reinterpret_cast<LIVE_DOWNLOAD_REQ*>(msg.wParam);
      if (s && req) s->OnDownloadFileReq(*req);
      delete req;
      break;
    }
    case kLiveMsgTcpSynConnect: {
      auto* peer = reinterpret_cast<CLivePeer*>(msg.wParam);
      if (!peer) break;
      if (s) s->OnTcpSynConnect(peer, msg.lParam);
      else m_pMgr->GetEngineServices()->TcpConnectionFinish(peer);
      // The message carries a reference on the peer, given back with or without a channel.
      peer->Release();
      break;
    }
    case kLiveMsgStartSession:
      if (s) StartSession(s);
      break;
    case kLiveMsgDestroyRequest:
      if (s) s->DoDestroyLiveSessionRequest(reinterpret_cast<IFileSessionSink*>(msg.wParam));
      break;
    case kLiveMsgRemoveSession:
      if (s) LeaveSession(s);
      break;
    case kLiveMsgRtmpSerClientAccept: {
      auto* c = reinterpret_cast<CRtmpSerClient*>(msg.wParam);
      const int fd = static_cast<int>(msg.lParam);
      if (!s) {
        if (fd >= 0) ::close(fd);
        if (c) c->Release();
        break;
      }
      // A null wParam means only the descriptor was handed over, so the connection object is made
      // here.
      if (!c) c = new CRtmpSerClient(&m_pMgr->GetRtmpServer());
      // On failure the descriptor and the reference are still this case's to close and release.
      if (c->AttachOnChannelThread(fd, s) != 0) {
        if (fd >= 0) ::close(fd);
        c->Release();
        break;
      }
      // The reference passes to the channel, hence no Release() on this path.
      s->AcceptRtmpSerClient(c);
      break;
    }
    case kLiveMsgRtmpSerClientClosed: {
      auto* c = reinterpret_cast<CRtmpSerClient*>(msg.wParam);
      if (!c) break;
      if (s) s->DestroyRtmpSerClient(c);
      // Released last, so the pointer stays valid while the channel lets go of the connection.
      c->Release();
      break;
    }
    case kLiveMsgRtmpClientClosed: {
      auto* c = reinterpret_cast<CRtmpClient*>(msg.wParam);
      if (!c) break;
      if (s) s->DestroyRtmpClient(c);
      c->Release();
      break;
    }
    default: break;
  }
}
