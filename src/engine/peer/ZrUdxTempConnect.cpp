// CZrUdxTempConnect: an accepted reliable-UDP stream waiting for its first bytes.
#include "engine/peer/ZrUdxTempConnect.h"

#include <cstring>

#include "crypto/ZrIdea.h"
#include "engine/ILiveManager.h"
#include "engine/core/EngineContext.h"
#include "engine/peer/PeerHandshake.h"
#include "port/PortTick.h"

CZrUdxTempConnect::CZrUdxTempConnect(CEngineContext& ctx, IZrUdxConnect* pConn, bool bEncrypted)
    : m_ctx(ctx),
      m_pConn(pConn), m_bEncrypted(bEncrypted), m_u64Created(GetTickCount64()) {
  m_buf.reserve(kInitialCapacity);
}

CZrUdxTempConnect::~CZrUdxTempConnect() {
  if (m_pForwardKeep) m_pForwardKeep->Release();
}

void CZrUdxTempConnect::SetForward(IZrUdxConnectSink* pSink, CRefBase* pKeep) {
  if (pKeep) pKeep->AddRef();
  if (m_pForwardKeep) m_pForwardKeep->Release();
  m_pForward = pSink;
  m_pForwardKeep = pKeep;
}

int CZrUdxTempConnect::OnUdxReceive(IUdxPacket* packet) {
  IZrUdxConnectSink* forward = nullptr;
  {
    CAutoPortLock_PTR g(&m_lock);
    if (m_bClosed) forward = m_pForward;
  }
  // Arrived while the stream changed hands: its new sink takes it, in order.
  if (forward) return forward->OnUdxReceive(packet);
  CAutoPortLock_PTR g(&m_lock);
  if (m_bClosed || packet == nullptr) return 0;
  const int n = packet->GetPacketLen();
  if (n > 0) {
    Append(packet->GetPacketPoint(), static_cast<uint32_t>(n));
    Recognise();
  }
  // The payload is copied: the transport takes the packet back at once.
  return 0;
}

void CZrUdxTempConnect::OnUdxClose(int error) {
  IZrUdxConnectSink* forward = nullptr;
  {
    CAutoPortLock_PTR g(&m_lock);
    if (m_bClosed) forward = m_pForward;
  }
  if (forward) {
    forward->OnUdxClose(error);
    return;
  }
  // The stream's fate is the work thread's: a silent stream times out there, one with bytes is
  // handed over and its taker learns of the close through its own sink.
}

void CZrUdxTempConnect::AttachInitData(const uint8_t* pData, uint32_t len) {
  if (pData == nullptr || len == 0) return;
  CAutoPortLock_PTR g(&m_lock);
  Append(pData, len);
  Recognise();
}

void CZrUdxTempConnect::Append(const uint8_t* pData, uint32_t len) { m_buf.insert(m_buf.end(), pData, pData + len); }

void CZrUdxTempConnect::Recognise() {
  if (m_bRecognised || m_buf.size() < kPeerHandshakeLen) return;
  m_bRecognised = true;
  const uint8_t* p = m_buf.data();
  if (ILiveManager::IsLiveHandshake(reinterpret_cast<const char*>(p), static_cast<int>(m_buf.size()))) return;
  if (IsPeerHandshakeProtocol(p, kPeerHandshakeLen, nullptr)) return;
  // Only the 68 bytes that arrived are deciphered (in a copy, kept when it reads as a handshake).
  uint8_t copy[kPeerHandshakeLen];
  std::memcpy(copy, p, kPeerHandshakeLen);
  CZrIdea idea;
  idea.SetKeyByUIDAndPwd(m_ctx.m_dwUID.load(), m_ctx.GetHandshakePassword());
  idea.Idea_Decrypto(copy, static_cast<int>(kPeerHandshakeLen));
  if (IsPeerHandshakeProtocol(copy, kPeerHandshakeLen, nullptr)) std::memcpy(m_buf.data(), copy, kPeerHandshakeLen);
}

CZrUdxTempConnect::Turn CZrUdxTempConnect::Examine(uint64_t nowMs, uint64_t silentLimitMs) {
  CAutoPortLock_PTR g(&m_lock);
  if (m_bClosed) return Turn::kClosed;
  if (!m_buf.empty()) return Turn::kHandOver;
  return nowMs - m_u64Created > silentLimitMs ? Turn::kTimedOut : Turn::kWait;
}

void CZrUdxTempConnect::DestroyStream() {
  IZrUdxConnect* conn = nullptr;
  {
    CAutoPortLock_PTR g(&m_lock);
    m_bClosed = true;
    conn = m_pConn;
    m_pConn = nullptr;
  }
  if (conn) conn->UdxDestroy();
}

bool CZrUdxTempConnect::IsClosed() {
  CAutoPortLock_PTR g(&m_lock);
  return m_bClosed;
}

uint32_t CZrUdxTempConnect::GetLength() {
  CAutoPortLock_PTR g(&m_lock);
  return static_cast<uint32_t>(m_buf.size());
}

std::vector<uint8_t> CZrUdxTempConnect::GetBytes() {
  CAutoPortLock_PTR g(&m_lock);
  return m_buf;
}
