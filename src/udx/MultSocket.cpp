/*
 * Ties one peer address to its protocol engine and keeps the connect data its handshake carries.
 * The constructor wires the engine to the server and to this link, then Reset gives it the state a
 * reused link also starts from. Connect data change under the engine's logic lock, the debug text
 * under a lock of its own.
 */
#include "udx/MultSocket.h"

#include <algorithm>
#include <cstring>

#include "udx/MultSocketServer.h"
#include "udx/UdxAssert.h"

CMultSocket::CMultSocket(CMultSocketServer* server) : m_pServer(server) {
  UDX_ASSERT(m_pServer);
  m_lockDebug.EnableLock(true);
  m_tcplogic.SetBuffReciever(m_pServer->GetBuffReciever());
  m_tcplogic.SetSender(m_pServer);
  m_tcplogic.SetSink(this);
  m_tcplogic.SetUdx(this);
  m_tcplogic.InitPoint();
  Reset();
}

CMultSocket::~CMultSocket() = default;

const char* CMultSocket::GetDebugStr() { return m_szDebug; }

void CMultSocket::SetDebugStr(const char* text) {
  CAutoPortFlexLock_PTR guard(&m_lockDebug);
  std::memset(m_szDebug, 0, sizeof(m_szDebug));
  if (text) std::strncpy(m_szDebug, text, sizeof(m_szDebug) - 1);
}

int CMultSocket::GetLocalAddr(sockaddr& addr) { return m_pServer->GetLocalAddr(addr); }

int CMultSocket::GetRemoteAddr(sockaddr& addr) {
  CAutoPortFlexLock_PTR guard(m_tcplogic.GetLogicLock());
  std::memcpy(&addr, m_tcplogic.GetPeerAddr(), sizeof(addr));
  return 1;
}

void CMultSocket::SetSink(IUdxSink*) { UDX_ASSERT(false); }

// Built from the filing address, not the connect target, so SetAddr has to come first.
uint64_t CMultSocket::GetKey() { return Addr2Int64(&m_addr); }

int CMultSocket::PutData(const uint8_t* data, int len) {
  // A refusal leaves the earlier connect data untouched; length 0 is accepted and clears them.
  if (len < 0 || len > kMaxConnectData || (len > 0 && data == nullptr)) return 0;
  CAutoPortFlexLock_PTR guard(m_tcplogic.GetLogicLock());
  m_connectData.assign(data, data + len);
  return 1;
}

void CMultSocket::BeginAcceptReply(const uint8_t* head) {
  CAutoPortFlexLock_PTR guard(m_tcplogic.GetLogicLock());
  // Only the first call saves: a second one before EndAcceptReply would otherwise put the reply's
  // sub-header in place of this side's own data.
  if (!m_bReplying) m_savedConnectData.swap(m_connectData);
  m_bReplying = true;
  m_connectData.assign(head, head + streamdidlen);
}

void CMultSocket::EndAcceptReply() {
  CAutoPortFlexLock_PTR guard(m_tcplogic.GetLogicLock());
  if (!m_bReplying) return;
  m_connectData.swap(m_savedConnectData);
  m_savedConnectData.clear();
  m_bReplying = false;
}

int CMultSocket::CheckConnect() {
  // Only an idle link asks; a refused or timed-out one waits for the connect thread to drop it.
  if (m_tcplogic.GetState() != CUdxSocket::UDX_INIT) return 0;
  return m_tcplogic.TryConnect(&m_addrTarget);
}

// A link stays pending only while it is in UDX_INIT, not connected and not timed out.
bool CMultSocket::IsCanDrop() {
  return m_tcplogic.IsTimeOut() || m_tcplogic.IsConnected() || m_tcplogic.GetState() != CUdxSocket::UDX_INIT;
}

void CMultSocket::OnTimer() {
  m_tcplogic.OnTimer();
  // Counts timer calls in a row without a connection; the server's RemoveUnused works with a limit
  // in these ticks.
  if (m_tcplogic.IsConnected()) m_nNotConnectedTicks.store(0, std::memory_order_relaxed);
  else m_nNotConnectedTicks.fetch_add(1, std::memory_order_relaxed);
}

void CMultSocket::Reset() {
  m_tcplogic.Reset();
  m_tcplogic.SetTimerTimeout(m_pServer->GetConnectTimeoutSec(), m_pServer->GetIdleTimeoutSec());
  {
    CAutoPortFlexLock_PTR guard(m_tcplogic.GetLogicLock());
    m_connectData.clear();
    m_savedConnectData.clear();
    m_bReplying = false;
    m_tcplogic.SetVer(0);
    m_tcplogic.GetUdxCfg()->nWndSize = kLinkWindow;
  }
  m_nNotConnectedTicks.store(0, std::memory_order_relaxed);
  std::memset(&m_addr, 0, sizeof(m_addr));
  m_addrTarget = sockaddr_in{};
  m_dwLastTry = 0;
  m_bTried = false;
  // Clears the mark without telling the server, so its count of unproven links must be lowered
  // through EndUnproven before the link is released, as RemoveUnused does.
  m_bUnproven.store(false, std::memory_order_relaxed);
  SetDebugStr("");
}

void CMultSocket::SetAddr(const sockaddr_in& addr) { m_addr = addr; }
