#include "engine/peer/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "crypto/ZrIdea.h"
#include "engine/core/EngineContext.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerHandshake.h"
#include "port/PortTick.h"
#include "port/WireCursor.h"

namespace {
constexpr uint32_t kLiveHandshakeLen = 80;
}  // namespace

CTcpAcceptClient::CTcpAcceptClient(CTcpListener* pListener)
    : m_pListener(pListener), m_nLen(0), m_u64Created(GetTickCount64()) {
  std::memset(m_Buf, 0, sizeof m_Buf);
}

int CTcpAcceptClient::OnClose(int) {
  Close();
  CTcpListener* l = m_pListener;
  m_pListener = nullptr;
  if (l && l->RemoveAcceptClient(this)) delete this;
  return 0;
}

int CTcpAcceptClient::OnReceive(int nErrorCode) {
  if (m_nLen >= kBufLen) return 0;
  const ssize_t n = Receive(m_Buf + m_nLen, kBufLen - m_nLen);
  if (n < 0) return 0;
  if (n == 0) {
    OnClose(nErrorCode);
    return 0;
  }
  m_nLen += static_cast<uint32_t>(n);
  if (m_nLen < kPeerHandshakeLen) return 0;
  if (GetLE32(m_Buf) == 0xA973F984u && GetLE32(m_Buf + 4) == 0xD258u) {
    // A live handshake is handed over whole: its 80 bytes may arrive in pieces.
    if (m_nLen >= kLiveHandshakeLen) HandOver();
    return 0;
  }
  if (IsPeerHandshakeProtocol(m_Buf, m_nLen, nullptr)) {
    HandOver();
    return 0;
  }
  uint8_t copy[kPeerHandshakeLen];
  std::memcpy(copy, m_Buf, kPeerHandshakeLen);
  CZrIdea idea;
  if (!m_pListener) {
    HandOver();  // the listener is gone: nothing takes the link
    return 0;
  }
  CEngineContext& ctx = m_pListener->Context();
  idea.SetKeyByUIDAndPwd(ctx.m_dwUID.load(), ctx.GetHandshakePassword());
  idea.Idea_Decrypto(copy, static_cast<int>(kPeerHandshakeLen));
  if (IsPeerHandshakeProtocol(copy, kPeerHandshakeLen, nullptr)) {
    std::memcpy(m_Buf, copy, kPeerHandshakeLen);
    HandOver();
    return 0;
  }
  if (m_nLen >= 96) HandOver();
  return 0;
}

void CTcpAcceptClient::HandOver() {
  const int fd = GetSocket();
  Detach();
  if (m_pListener) m_pListener->Deliver(fd, m_Buf, static_cast<int>(m_nLen));
  else ::close(fd);
  OnClose(0);
}

CTcpListener::CTcpListener(CEngineContext& ctx) : m_ctx(ctx) {
  m_handler = [&ctx](int fd, const uint8_t* data, int len) { return ctx.Admission().OnAcceptTcpConn(fd, data, len); };
}

CTcpListener::~CTcpListener() { Reset(); }

int CTcpListener::AttachListenSocket(int fd) {
  Reset();
  const int r = Attach(fd, true);
  LengthenAcceptQueue();
  return r;
}

void CTcpListener::LengthenAcceptQueue() {
  if (m_bQueueLengthened || GetSocket() < 0) return;
  m_bQueueLengthened = true;
  // Listening again only changes the queue's length.
  ::listen(GetSocket(), kListenBacklog);
}

void CTcpListener::Reset() {
  Close();
  m_bQueueLengthened = false;
  while (!m_vecClients.empty()) {
    CTcpAcceptClient* c = m_vecClients.back();
    m_vecClients.pop_back();
    c->Close();
    delete c;
  }
}

int CTcpListener::RemoveAcceptClient(CTcpAcceptClient* pClient) {
  auto it = std::find(m_vecClients.begin(), m_vecClients.end(), pClient);
  if (it == m_vecClients.end()) return 0;
  m_vecClients.erase(it);
  return 1;
}

bool CTcpListener::Deliver(int fd, const uint8_t* data, int len) {
  if (!m_handler) {
    ::close(fd);
    return false;
  }
  return m_handler(fd, data, len);
}

void CTcpListener::CloseSilentClients() {
  LengthenAcceptQueue();  // a listening socket its owner attached directly
  const uint64_t now = GetTickCount64();
  for (size_t i = m_vecClients.size(); i-- > 0;) {
    CTcpAcceptClient* c = m_vecClients[i];
    if (now - c->GetCreateTick() >= CPeerAdmission::kAcceptSilenceMs) {
      m_vecClients.erase(m_vecClients.begin() + static_cast<long>(i));
      c->Close();
      delete c;
    }
  }
}

int CTcpListener::OnAccept(int) {
  CloseSilentClients();
  // Every connection waiting is taken at once: the system's queue of finished connections is
  // short, and under a flood of links an honest peer's connection that finds it full is lost
  // until its next attempt a second later.
  for (int n = 0; n < kMaxAcceptsPerCall; ++n) {
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const int fd = Accept(reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (fd < 0) return 0;
    // An address a film refuses for a while (it flooded it) is let go at the door.
    if (from.sin_family == AF_INET && m_ctx.Admission().IsAddressBarred(ntohl(from.sin_addr.s_addr))) {
      ::close(fd);
      continue;
    }
    if (static_cast<int>(m_vecClients.size()) >= CPeerAdmission::kMaxPendingAccepts) {
      // Too many links that have not said what they are: the oldest one makes room.
      CTcpAcceptClient* oldest = m_vecClients.front();
      m_vecClients.erase(m_vecClients.begin());
      oldest->Close();
      delete oldest;
    }
    CTcpAcceptClient* c = new CTcpAcceptClient(this);
    if (c->Attach(fd, false) != 0) {
      ::close(fd);
      delete c;
      continue;
    }
    m_vecClients.push_back(c);
    // What the peer sent with its connect is read now: a link that says what it is at once is
    // handed over (the client goes) and never waits among the pending ones, where a burst of
    // links could push it out as the oldest before its turn to be read came.
    c->OnReceive(0);
  }
  return 0;
}
