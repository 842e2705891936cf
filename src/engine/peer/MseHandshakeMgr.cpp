#include "engine/peer/MseHandshakeMgr.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/EngineContext.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerHandshake.h"
#include "port/PortTick.h"


namespace {
bool Trace() {
  static const bool s_on = std::getenv("VEXO_PEER_TRACE") != nullptr;
  return s_on;
}
}  // namespace

// ---------------------------------------------------------------- one link

CMseAcceptLink::CMseAcceptLink(CMSEHandshakeMgr* pMgr, const uint8_t* ownPeerId20)
    : m_pMgr(pMgr), m_hs(CMSEHandshake::kReceiver, nullptr, ownPeerId20), m_u64Created(GetTickCount64()) {}

bool CMseAcceptLink::Begin(int fd, const uint8_t* data, uint32_t len) {
  if (Attach(fd, false) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (len > kBufLen) len = kBufLen;
  if (len > 0) std::memcpy(m_RecvBuf, data, len);
  m_nRecvLen = len;
  return true;
}

void CMseAcceptLink::End() {
  Close();
  CMSEHandshakeMgr* mgr = m_pMgr;
  m_pMgr = nullptr;
  if (mgr && mgr->Remove(this)) delete this;
}

int CMseAcceptLink::OnClose(int) {
  End();
  return 0;
}

int CMseAcceptLink::OnReceive(int) {
  if (m_nRecvLen >= kBufLen) {
    // A whole buffer without a finished exchange is no exchange of ours.
    End();
    return 0;
  }
  const ssize_t n = Receive(m_RecvBuf + m_nRecvLen, kBufLen - m_nRecvLen);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    End();
    return 0;
  }
  if (n < 0) return 0;
  m_nRecvLen += static_cast<uint32_t>(n);
  Drive();
  return 0;
}

int CMseAcceptLink::OnSend(int) {
  if (Flush() && m_nSendLen == 0) Drive();
  return 0;
}

bool CMseAcceptLink::Flush() {
  while (m_nSendLen > 0) {
    const ssize_t n = Send(m_SendBuf, m_nSendLen);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        AsyncSelect(2);  // wake when the socket takes more
        return true;
      }
      End();
      return false;
    }
    if (n == 0) break;
    std::memmove(m_SendBuf, m_SendBuf + n, m_nSendLen - static_cast<uint32_t>(n));
    m_nSendLen -= static_cast<uint32_t>(n);
  }
  if (m_nSendLen > 0) AsyncSelect(2);
  return true;
}

bool CMseAcceptLink::Drive() {
  size_t used = 0;
  const CMSEHandshake::Result r = m_hs.Process(m_RecvBuf, m_nRecvLen, &used);
  if (used > 0) {
    std::memmove(m_RecvBuf, m_RecvBuf + used, m_nRecvLen - used);
    m_nRecvLen -= static_cast<uint32_t>(used);
  }
  std::vector<uint8_t> out;
  m_hs.TakeOutput(out);
  if (!out.empty()) {
    // The exchange writes at most 96 + 512 + 14 + 512 bytes: the buffer always has room.
    if (out.size() > kBufLen - m_nSendLen) {
      End();
      return false;
    }
    std::memcpy(m_SendBuf + m_nSendLen, out.data(), out.size());
    m_nSendLen += static_cast<uint32_t>(out.size());
  }
  if (!Flush()) return false;
  if (r == CMSEHandshake::kFailed) {
    if (Trace()) std::fprintf(stderr, "mse: accepted link refused (state %d)\n", m_hs.GetState());
    End();
    return false;
  }
  if (r == CMSEHandshake::kDone && m_nSendLen == 0) {
    HandOver();
    return false;
  }
  return true;
}

void CMseAcceptLink::HandOver() {
  std::vector<uint8_t> stream;
  const bool rc4 = m_hs.GetSelectedMethod() == CMSEHandshake::kMethodRC4;
  // The peer handshake inside must name the film the exchange was keyed with.
  if (!m_hs.TakeStreamStart(m_RecvBuf, m_nRecvLen, stream) ||
      !IsPeerHandshakeProtocol(stream.data(), static_cast<uint32_t>(stream.size()), nullptr) ||
      std::memcmp(stream.data() + 28, m_hs.GetSkey(), 20) != 0) {
    if (Trace()) std::fprintf(stderr, "mse: accepted link carries no peer handshake for its film\n");
    End();
    return;
  }
  MSE_CIPHERS ciphers;
  if (rc4) {
    ciphers.pEnc.reset(m_hs.getAndResetEncryptor());
    ciphers.pDec.reset(m_hs.getAndResetDecryptor());
  }
  const int fd = GetSocket();
  Detach();
  CMSEHandshakeMgr* mgr = m_pMgr;
  if (!mgr || !mgr->Deliver(fd, stream.data(), static_cast<int>(stream.size()), ciphers)) ::close(fd);
  End();
}

// ---------------------------------------------------------------- the manager

CMSEHandshakeMgr::CMSEHandshakeMgr(CEngineContext& ctx) : m_ctx(ctx) {
  m_handOver = [&ctx](int fd, const uint8_t* data, int len, MSE_CIPHERS& ciphers) {
    return ctx.Admission().DoAcceptTcpConn(fd, data, len, &ciphers);
  };
}

CMSEHandshakeMgr::~CMSEHandshakeMgr() { Destroy(); }

bool CMSEHandshakeMgr::OnAcceptMSEConnection(int fd, const uint8_t* data, int len) {
  if (fd < 0) return false;
  if (m_vecLinks.size() >= kMaxHandshakes) {
    CMseAcceptLink* oldest = m_vecLinks.front();
    m_vecLinks.erase(m_vecLinks.begin());
    oldest->Close();
    delete oldest;
  }
  uint8_t ownPeerId[20];
  m_ctx.GetPeerID(reinterpret_cast<char*>(ownPeerId));
  CMseAcceptLink* link = new CMseAcceptLink(this, ownPeerId);
  if (!link->Begin(fd, data, len > 0 ? static_cast<uint32_t>(len) : 0)) {
    delete link;
    return true;  // the descriptor is closed
  }
  m_vecLinks.push_back(link);
  link->OnSend(0);  // runs the exchange over the bytes the listener read
  return true;
}

bool CMSEHandshakeMgr::Deliver(int fd, const uint8_t* data, int len, MSE_CIPHERS& ciphers) {
  return m_handOver && m_handOver(fd, data, len, ciphers);
}

bool CMSEHandshakeMgr::Remove(CMseAcceptLink* pLink) {
  auto it = std::find(m_vecLinks.begin(), m_vecLinks.end(), pLink);
  if (it == m_vecLinks.end()) return false;
  m_vecLinks.erase(it);
  return true;
}

void CMSEHandshakeMgr::CloseSilentHandshakes() {
  const uint64_t now = GetTickCount64();
  for (size_t i = m_vecLinks.size(); i-- > 0;) {
    CMseAcceptLink* l = m_vecLinks[i];
    if (now - l->GetCreateTick() < kHandshakeTimeoutMs) continue;
    if (Trace()) std::fprintf(stderr, "mse: accepted link timed out in state %d\n", l->Handshake().GetState());
    m_vecLinks.erase(m_vecLinks.begin() + static_cast<long>(i));
    l->Close();
    delete l;
  }
}

void CMSEHandshakeMgr::Destroy() {
  while (!m_vecLinks.empty()) {
    CMseAcceptLink* l = m_vecLinks.back();
    m_vecLinks.pop_back();
    l->Close();
    delete l;
  }
}
