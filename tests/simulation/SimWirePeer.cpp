/*
 * Carries one reliable-UDP stream over a simulated datagram network: datagrams from the net are
 * fed to a transport manager, and the manager's own go back out through the net. Received stream
 * bytes are gathered and cut into a handshake and length-prefixed messages for the handlers. Bytes
 * to send wait in a queue, flushed on Send, on connecting and when the link reports room. Listen
 * must come before Open, as it creates the manager.
 */
#include "simulation/SimWirePeer.h"

#include <arpa/inet.h>

#include "engine/peer/PeerWire.h"

namespace vexo_sim {

bool CSimWirePeer::Listen(IEngineDatagramNet& net, const std::string& ip, uint16_t port) {
  m_local = sockaddr_in{};
  m_local.sin_family = AF_INET;
  m_local.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &m_local.sin_addr) != 1) return false;
  if (!net.Bind(m_local, this)) return false;
  // Set only after Bind succeeds, so Stop unbinds nothing that was never bound.
  m_pNet = &net;
  m_pMgr = CreateUdxObject(this);
  return m_pMgr && m_pMgr->AttachSender(this, m_local);
}

bool CSimWirePeer::Open(const std::string& toIp, uint16_t toPort) {
  if (!m_pMgr || m_pStream.load()) return false;
  IZrUdxConnect* c = m_pMgr->CreateConnect(this, false);
  if (!c) return false;
  m_pStream.store(c);
  return c->UdxConnect(toIp.c_str(), static_cast<short>(toPort), nullptr, 0) != 0;
}

void CSimWirePeer::Stop() {
  // Unbinding comes first, while the manager that OnDatagram feeds still exists.
  if (m_pNet) m_pNet->Unbind(m_local);
  m_pNet = nullptr;
  if (IZrUdxConnect* c = m_pStream.exchange(nullptr)) c->UdxDestroy();
  if (m_pMgr) m_pMgr->Destroy(true);
  m_pMgr = nullptr;
  m_bLinked.store(false);
}

void CSimWirePeer::OnDatagram(const sockaddr_in& from, const uint8_t* data, int len) {
  if (!m_pMgr) return;
  const UdxRecvDatagram d{from, data, len};
  m_pMgr->OnUdpReceive(&d, 1);
}

int CSimWirePeer::__SendUdxBuff(sockaddr* to, uint8_t* data, int len) {
  IEngineDatagramNet* net = m_pNet;
  return net && net->SendTo(m_local, *reinterpret_cast<const sockaddr_in*>(to), data, len) == len ? 1 : 0;
}

IZrUdxConnectSink* CSimWirePeer::OnAcceptConnect(IZrUdxConnect* c, bool, sockaddr*, char*, int& len) {
  len = 0;
  IZrUdxConnect* none = nullptr;
  // A stream made by Open fills the same slot, so it too makes later incoming ones be refused.
  if (!m_pStream.compare_exchange_strong(none, c)) return nullptr;  // one link at a time
  m_bLinked.store(true);
  return this;
}

int CSimWirePeer::OnUdxConnect(int error, IUdxPacket*) {
  if (error == 0) {
    m_bLinked.store(true);
    if (onLinked) onLinked();
  }
  FlushOut();
  return 0;
}

int CSimWirePeer::OnUdxReceive(IUdxPacket* p) {
  std::lock_guard<std::mutex> g(m_inMu);
  m_in.insert(m_in.end(), p->GetPacketPoint(), p->GetPacketPoint() + p->GetPacketLen());
  size_t at = 0;
  if (!m_bHandshakeSeen) {
    // A short handshake stays in m_in until later packets complete it.
    if (m_in.size() < 68) return 0;
    m_bHandshakeSeen = true;
    if (onHandshake) onHandshake(m_in.data());
    at = 68;
  }
  for (;;) {
    uint32_t total = 0;
    const PeerFrame f = PeekPeerFrame(m_in.data() + at, m_in.size() - at, &total);
    if (f == PeerFrame::kNeedMore || f == PeerFrame::kTooLong) break;
    if (f == PeerFrame::kMessage && onMessage) onMessage(m_in.data() + at, total);
    at += total;
  }
  // With 75 bytes held, the handshake and a 5-byte message move at to 73; the last 2 bytes stay
  // for the next packet.
  m_in.erase(m_in.begin(), m_in.begin() + static_cast<long>(at));
  return 0;
}

void CSimWirePeer::Send(const std::vector<uint8_t>& bytes) {
  {
    std::lock_guard<std::recursive_mutex> g(m_outMu);
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
  }
  FlushOut();
}

void CSimWirePeer::OnUdxSend(int) {
  FlushOut();
  bool drained = false;
  {
    std::lock_guard<std::recursive_mutex> g(m_outMu);
    // During a flush m_out still holds its bytes, so a nested call from SendBuff does not fire
    // onRoom.
    drained = m_out.empty();
  }
  if (drained && onRoom) onRoom();
}

void CSimWirePeer::FlushOut() {
  std::lock_guard<std::recursive_mutex> g(m_outMu);
  // The link may say it has room from inside SendBuff: the pass under way goes on instead.
  if (m_bFlushing) return;
  IZrUdxConnect* c = m_pStream.load();
  if (!c || !m_bLinked.load()) return;
  m_bFlushing = true;
  size_t sent = 0;
  while (sent < m_out.size()) {
    const int n =
        c->SendBuff(reinterpret_cast<const char*>(m_out.data() + sent), static_cast<int>(m_out.size() - sent));
    if (n <= 0) break;  // no room now: the rest goes when the link has room
    sent += static_cast<size_t>(n);
  }
  // Erased only after the loop: if 600 of 1000 bytes were taken, the last 400 stay queued in
  // order.
  m_out.erase(m_out.begin(), m_out.begin() + static_cast<long>(sent));
  m_bFlushing = false;
}

}  // namespace vexo_sim
