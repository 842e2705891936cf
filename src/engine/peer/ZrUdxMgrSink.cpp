// CZrUdxMgrSink: the transport manager on the engine's socket and the hand-over of accepted
// streams.
#include "engine/peer/ZrUdxMgrSink.h"

#include "engine/ILiveManager.h"
#include "engine/core/EngineContext.h"
#include "engine/core/EngineDatagramNet.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/ZrUdxTempConnect.h"
#include "engine/runtime/WorkThread.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "port/PortTick.h"

// Takes accepted reliable-UDP streams from their arrival to a hand-over or their destruction.
// OnAcceptConnect parks each stream in m_vecWaiting and wakes the work thread, where
// ProcessReqTaskFromMainThread offers it through Dispatch to the live or the peer taker. Streams
// given up wait in m_mapDelayDestroy and used temporary connections in m_mapRetired, so that
// callbacks still under way find them alive; m_lock guards this shared state. LoadUdx has to come
// before the attach calls, which do nothing without a manager, and DestroyUdx ends the transport.
CZrUdxMgrSink::CZrUdxMgrSink(CEngineContext& ctx) : m_ctx(ctx) {
  // The live manager is looked up at each call, not here, so it need not exist yet when this sink
  // is constructed.
  m_liveTaker = [&ctx](IZrUdxConnect* conn, const uint8_t* data, int len, bool encrypted) {
    return ctx.LiveManager()->OnAcceptLiveConn(0, reinterpret_cast<const char*>(data), len, conn, encrypted);
  };
}

CZrUdxMgrSink::~CZrUdxMgrSink() {
  CAutoPortLock_PTR g(&m_lock);
  for (CZrUdxTempConnect* t : m_vecWaiting) delete t;
  for (auto& [t, stamp] : m_mapRetired) delete t;
  m_vecWaiting.clear();
  m_mapRetired.clear();
  m_mapDelayDestroy.clear();
}

void CZrUdxMgrSink::LoadUdx() {
  CAutoPortLock_PTR g(&m_lock);
  if (!m_pMgr) m_pMgr = CreateUdxObject(this);
}

IZrUdxMgr* CZrUdxMgrSink::GetMgr() {
  CAutoPortLock_PTR g(&m_lock);
  return m_pMgr;
}

void CZrUdxMgrSink::AttachSocket(int fd) {
  // The engine's receive thread keeps reading the socket and hands transport datagrams over.
  if (IZrUdxMgr* mgr = GetMgr()) mgr->Attach(fd, false);
}

void CZrUdxMgrSink::AttachDatagramNet(IEngineDatagramNet* net, const sockaddr_in& local) {
  IZrUdxMgr* mgr = GetMgr();
  if (!mgr || !net) return;
  // The sender is filled in before the manager learns of it, because __SendUdxBuff uses pNet
  // without a null check.
  m_netSender.pNet = net;
  m_netSender.local = local;
  mgr->AttachSender(&m_netSender, local);
}

int CZrUdxMgrSink::CNetSender::__SendUdxBuff(sockaddr* to, uint8_t* data, int len) {
  // All or nothing: a short count from SendTo is reported as 0, just like a failure.
  return pNet->SendTo(local, *reinterpret_cast<const sockaddr_in*>(to), data, len) == len ? 1 : 0;
}

int CZrUdxMgrSink::OnUdxRecv(stZRS_UDP_PACKET** ppRecords, int nCount) {
  IZrUdxMgr* mgr = GetMgr();
  if (!mgr || !ppRecords || nCount <= 0) return 0;
  std::vector<UdxRecvDatagram> batch;
  batch.reserve(static_cast<size_t>(nCount));
  for (int i = 0; i < nCount; ++i) {
    const stZRS_UDP_PACKET* r = ppRecords[i];
    // Null and empty records are dropped here. Lengths 0, 5 and 0 make a batch of one, and a batch
    // left empty never reaches the manager, though the call still returns 1.
    if (r && r->nLen > 0) batch.push_back({r->addr, r->pData, r->nLen});
  }
  if (!batch.empty()) mgr->OnUdpReceive(batch.data(), static_cast<int>(batch.size()));
  return 1;
}

void CZrUdxMgrSink::AddUdxPacketPool(std::vector<IUdxPacket*>& packets) {
  if (IZrUdxMgr* mgr = GetMgr()) mgr->AddUdxPacketPool(packets);
}

IZrUdxConnectSink* CZrUdxMgrSink::OnAcceptConnect(IZrUdxConnect* connection, bool encrypted, sockaddr*, char* data,
                                                  int& len) {
  if (!connection) return nullptr;
  auto* t = new CZrUdxTempConnect(m_ctx, connection, encrypted);
  // The opening bytes go in before t is listed or returned as the sink, so they stand ahead of
  // later ones and the work thread's first look already finds them.
  if (data && len > 0) t->AttachInitData(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(len));
  len = 0;
  {
    CAutoPortLock_PTR g(&m_lock);
    m_vecWaiting.push_back(t);
  }
  WakeWorkThread(m_ctx);
  return t;
}

void CZrUdxMgrSink::AddDelayDestroyUdxConn(IZrUdxConnect* conn, CRefBase* pKeep) {
  if (!conn) return;
  conn->SetSink(nullptr);
  // This reference ends in one of three ways: released below when there is no manager, released
  // when conn is already listed, or kept by the map entry until the stream is destroyed.
  if (pKeep) pKeep->AddRef();
  CAutoPortLock_PTR g(&m_lock);
  if (!m_pMgr) {
    // No transport any more (the engine stopped): the stream is inert already.
    conn->UdxDestroy();
    if (pKeep) pKeep->Release();
    return;
  }
  // emplace leaves an existing entry alone, so the first tick counts: entered at 1000 and again at
  // 2500, the stream is still due once the clock passes 4000.
  auto [it, fresh] = m_mapDelayDestroy.emplace(conn, DELAY_DESTROY{GetTickCount64(), pKeep});
  if (!fresh && pKeep) pKeep->Release();  // entered twice: destroyed once
  WakeWorkThread(m_ctx);
}

uint64_t CZrUdxMgrSink::GetNextDueTick(uint64_t now) {
  // Streams waiting for their first bytes, or for their delayed end, are looked at every turn.
  CAutoPortLock_PTR g(&m_lock);
  // The same three containers as in the early return of ProcessReqTaskFromMainThread. One left out
  // here would have its timed work wait until something else wakes the thread.
  if (m_vecWaiting.empty() && m_mapDelayDestroy.empty() && m_mapRetired.empty()) return UINT64_MAX;
  return now + kPortShortTurnMs;
}

void CZrUdxMgrSink::NoteTakenSink(IZrUdxConnectSink* pSink, CRefBase* pKeep) {
  CAutoPortLock_PTR g(&m_lock);
  // Runs inside a taker, while ProcessReqTaskFromMainThread holds m_lock on the same thread, so
  // the lock must be re-entrant. No reference is taken here; SetForward takes it after the taker
  // returns true, and pKeep must live until then.
  m_pTakenSink = pSink;
  m_pTakenKeep = pKeep;
}

void CZrUdxMgrSink::SetPeerTaker(Taker taker) {
  CAutoPortLock_PTR g(&m_lock);
  m_peerTaker = std::move(taker);
}

void CZrUdxMgrSink::SetLiveTaker(Taker taker) {
  CAutoPortLock_PTR g(&m_lock);
  m_liveTaker = std::move(taker);
}

bool CZrUdxMgrSink::Dispatch(IZrUdxConnect* conn, const uint8_t* data, int len, bool encrypted) {
  // The live test comes first. A peer handshake recognised as enciphered was already deciphered in
  // the buffer by CZrUdxTempConnect::Recognise, so the plain test below is enough for it.
  if (ILiveManager::IsLiveHandshake(reinterpret_cast<const char*>(data), len))
    return m_liveTaker && m_liveTaker(conn, data, len, encrypted);
  if (len > 0 && IsPeerHandshakeProtocol(data, static_cast<uint32_t>(len), nullptr))
    return m_peerTaker && m_peerTaker(conn, data, len, encrypted);
  return false;
}

void CZrUdxMgrSink::ProcessReqTaskFromMainThread() {
  CAutoPortLock_PTR g(&m_lock);
  if (m_vecWaiting.empty() && m_mapDelayDestroy.empty() && m_mapRetired.empty()) return;
  const uint64_t now = GetTickCount64();
  for (auto it = m_mapDelayDestroy.begin(); it != m_mapDelayDestroy.end();) {
    if (now - it->second.tick > kDelayDestroyMs) {
      it->first->UdxDestroy();
      if (it->second.pKeep) it->second.pKeep->Release();
      it = m_mapDelayDestroy.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = m_mapRetired.begin(); it != m_mapRetired.end();) {
    if (now - it->second > kRetireMs) {
      delete it->first;
      it = m_mapRetired.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<CZrUdxTempConnect*> keep;
  for (CZrUdxTempConnect* t : m_vecWaiting) {
    switch (t->Examine(now, kSilentLimitMs)) {
      // The continue skips the retirement at the loop's end; the other outcomes all reach it.
      case CZrUdxTempConnect::Turn::kWait: keep.push_back(t); continue;
      case CZrUdxTempConnect::Turn::kTimedOut: t->DestroyStream(); break;
      case CZrUdxTempConnect::Turn::kHandOver: {
        IZrUdxConnect* conn = t->GetConnect();
        // Cleared first so that a taker which never calls NoteTakenSink does not have late
        // callbacks forwarded to the sink of an earlier stream.
        m_pTakenSink = nullptr;
        m_pTakenKeep = nullptr;
        const bool taken =
            t->HandOver([this](IZrUdxConnect* c, const uint8_t* d, int n, bool enc) { return Dispatch(c, d, n, enc); },
                        [this](CZrUdxTempConnect& temp) { temp.SetForward(m_pTakenSink, m_pTakenKeep); });
        m_pTakenSink = nullptr;
        m_pTakenKeep = nullptr;
        // Refused: no callbacks from here on; destroyed after the delay.
        if (!taken && conn) {
          conn->SetSink(nullptr);
          m_mapDelayDestroy.emplace(conn, DELAY_DESTROY{now, nullptr});
        }
        break;
      }
      case CZrUdxTempConnect::Turn::kClosed: break;
    }
    // t may still be in use by a transport callback, so it is only listed here: retired at 10000,
    // it is deleted on the first turn after 19000.
    m_mapRetired.emplace(t, now);
  }
  // m_lock has been held since the top, so a stream accepted on a transport thread meanwhile waits
  // for it and is not lost in the swap.
  m_vecWaiting.swap(keep);
}

void CZrUdxMgrSink::DestroyUdx() {
  IZrUdxMgr* mgr = nullptr;
  {
    CAutoPortLock_PTR g(&m_lock);
    if (!m_pMgr) return;
    for (CZrUdxTempConnect* t : m_vecWaiting) {
      if (!t->IsClosed()) t->DestroyStream();
      // The stamp does not matter here: the last loop of this method deletes retired connections
      // whatever their age.
      m_mapRetired.emplace(t, 0);
    }
    m_vecWaiting.clear();
    for (auto& [conn, entry] : m_mapDelayDestroy) {
      conn->UdxDestroy();
      if (entry.pKeep) entry.pKeep->Release();
    }
    m_mapDelayDestroy.clear();
    mgr = m_pMgr;
    // Cleared under the lock, so AddDelayDestroyUdxConn from now on destroys its stream at once
    // and does not list it for a later turn.
    m_pMgr = nullptr;
  }
  // Destroy waits for the transport's threads, whose callbacks may take this sink's lock.
  mgr->Destroy(false);
  CAutoPortLock_PTR g(&m_lock);
  // Only after Destroy has returned is no transport callback left inside a temporary connection,
  // so they are freed here and not above.
  for (auto& [t, stamp] : m_mapRetired) delete t;
  m_mapRetired.clear();
}

size_t CZrUdxMgrSink::GetWaitingCount() {
  CAutoPortLock_PTR g(&m_lock);
  return m_vecWaiting.size();
}

size_t CZrUdxMgrSink::GetDelayDestroyCount() {
  CAutoPortLock_PTR g(&m_lock);
  return m_mapDelayDestroy.size();
}
