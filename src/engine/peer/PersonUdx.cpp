// CPerson: peer links over reliable-UDP streams: the direct stream attempt, accepted streams, and
// the stream events the transport's threads post to the film session's thread.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/EngineContext.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/Person.h"
#include "engine/peer/UdxEventPayload.h"
#include "engine/peer/ZrUdxMgrSink.h"
#include "port/PortTick.h"

namespace {
bool TraceUdx() {
  static const bool s_on = std::getenv("VEXO_PEER_TRACE") != nullptr;
  return s_on;
}
}  // namespace

bool CPerson::TryAddRef() {
  int32_t n = m_cRef.load();
  while (n > 0) {
    if (m_cRef.compare_exchange_weak(n, n + 1)) return true;
  }
  return false;
}

int CPerson::PostFileSessionThreadMessage(int32_t nMsgID, CConnection* pConn, intptr_t param) {
  // Runs under the connection's stream lock: the peer set is cleared only after the connection
  // forgot this peer under that lock, so it is alive here.
  if (!pConn || !m_pSet || !TryAddRef()) return 0;
  pConn->AddRef();
  auto payload = std::make_unique<CUdxEventPayload>(this, pConn);
  // A post that cannot be made frees the payload, which drops both references at once.
  return m_pSet->PostOwnedFileSessionThreadMessage(nMsgID, std::move(payload), param);
}

int CPerson::StartUdxConnect(uint32_t ip, uint16_t port) {
  if (!m_pConn || ip == 0 || port == 0) return 0;
  const bool enc = m_bCaps[4] && m_bCaps[7] && m_ctx.UseUdxEncryption();
  in_addr a{};
  a.s_addr = htonl(ip);
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &a, text, sizeof text)) return 0;
  m_nState = kStateConnecting;
  m_dwConnectStart = GetTickCount();
  if (!m_pConn->UdxConnect(text, port, nullptr, 0, enc)) {
    m_nState = kStateIdle;
    return 0;
  }
  m_bUdxLink = true;
  m_bUdxEncrypted = enc;
  if (TraceUdx())
    std::fprintf(stderr, "peer %u: reliable-UDP stream to %s:%u (%s)\n", m_nUID, text, port,
                 enc ? "enciphered" : "plain");
  return 1;
}

int CPerson::AttachUdxConn(CConnection* pConn, const uint8_t* pData, uint32_t len, bool bEnciphered) {
  if (!pConn || !pConn->IsUdx()) return 0;
  if (m_nState == kStateConnecting) m_ctx.Admission().TcpConnectionFinish(m_pSet, this);
  pConn->AddRef();
  if (CConnection* old = m_pConn) {
    old->SetOwner(nullptr);
    old->Close();
    old->Release();
  }
  m_pConn = pConn;
  m_pConn->SetOwner(this);
  m_u64RateAvgTime = GetTickCount64() + 60000;
  m_bUdxLink = true;
  m_bUdxEncrypted = bEnciphered;
  m_pConn->AttachInitData(pData, len);
  if (TraceUdx()) std::fprintf(stderr, "peer %u: accepted reliable-UDP stream\n", m_nUID);
  CAutoRefBase_PTR hold(this);
  CAutoRefBase_PTR holdConn(pConn);
  FinishAttach();
  // Bytes that arrived while the stream was on its way here, then a close that came meanwhile.
  if (m_pConn == pConn && pConn->GetOwner() == this) pConn->OnReceive(0);
  if (m_pConn == pConn && pConn->GetOwner() == this && pConn->TakeEarlyClose()) pConn->OnClose(0);
  return 1;
}

void CPerson::OnUdxEvent(int32_t nMsgID, CConnection* pConn, intptr_t param) {
  IPeerSession* s = Session();
  if (!pConn || pConn != m_pConn || pConn->GetOwner() != this || !s || s->GetState() > 7 || m_nState > kStateConnected)
    return;
  CAutoRefBase_PTR hold(this);
  switch (nMsgID) {
    case FSM_MSG_UDX_CONNECT:
      pConn->OnConnect(static_cast<int>(param));
      if (m_pConn == pConn && pConn->GetOwner() == this && pConn->GetConnState() == CConnection::kStateConnected)
        pConn->OnReceive(0);
      break;
    case FSM_MSG_UDX_SEND:
      pConn->ClearSendNotice();
      pConn->OnSend(0);
      break;
    case FSM_MSG_UDX_RECEIVE: pConn->OnReceive(0); break;
    case FSM_MSG_UDX_CLOSE:
      if (TraceUdx())
        std::fprintf(stderr, "peer %u: reliable-UDP stream closed (error %d)\n", m_nUID, static_cast<int>(param));
      if (m_nState == kStateConnecting) pConn->OnConnect(1);
      else pConn->OnClose(0);
      break;
    default: break;
  }
}

void CPerson::Send_StatusInfo2(uint32_t nCode, CConnection* pConn, const std::vector<ZRS_PEER_ADDR_INFO>& recs) {
  if (!pConn) return;
  std::vector<uint8_t> m;
  AppendPeerStatusMsg(m, nCode, recs);
  pConn->SendData(m.data(), static_cast<uint32_t>(m.size()), true);
}
