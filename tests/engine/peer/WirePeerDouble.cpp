/*
 * Carries bytes between one peer link and a test's handlers. ListenUdx, ListenTcp or ConnectUdx
 * opens the link and starts a single worker thread in Run, which gathers received bytes, has
 * TakeInput cut them into handshake and messages, then lets FlushOut send what is queued.
 * Transport callbacks and Send only touch the queues and wake that thread; m_mu guards both queues
 * and m_bPoked. Handlers are read without a lock, so set them before opening the link.
 */
#include "engine/peer/WirePeerDouble.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "engine/peer/PeerWire.h"
#include "port/PortSocket.h"

namespace {

// Port 0 lets the kernel pick a free port. SO_REUSEADDR has to be set before bind to have an
// effect on it.
int BoundSocket(int type, uint32_t ip, uint16_t port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = PortMakeAddr(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool CWirePeerDouble::ListenUdx(uint32_t ip, uint16_t port) {
  m_nUdpFd = BoundSocket(SOCK_DGRAM, ip, port);
  if (m_nUdpFd < 0) return false;
  m_pMgr = CreateUdxObject(this);
  if (!m_pMgr || !m_pMgr->Attach(m_nUdpFd, true)) return false;
  m_thread = std::thread([this] { Run(); });
  return true;
}

bool CWirePeerDouble::ListenTcp(uint32_t ip, uint16_t port) {
  m_nListenFd = BoundSocket(SOCK_STREAM, ip, port);
  if (m_nListenFd < 0 || listen(m_nListenFd, 4) != 0) return false;
  m_thread = std::thread([this] { Run(); });
  return true;
}

bool CWirePeerDouble::ConnectUdx(uint32_t ip, uint32_t toIp, uint16_t toPort) {
  m_nUdpFd = BoundSocket(SOCK_DGRAM, ip, 0);
  if (m_nUdpFd < 0) return false;
  m_pMgr = CreateUdxObject(this);
  if (!m_pMgr || !m_pMgr->Attach(m_nUdpFd, true)) return false;
  IZrUdxConnect* c = m_pMgr->CreateConnect(this, false);
  if (!c) return false;
  // Stored before UdxConnect, so that once OnUdxConnect marks the link up, FlushOut finds the
  // stream.
  m_pStream.store(c);
  char text[INET_ADDRSTRLEN] = {};
  const in_addr a{htonl(toIp)};
  inet_ntop(AF_INET, &a, text, sizeof text);
  // The cast keeps the port's 16 bits: 40000 passes as -25536.
  if (!c->UdxConnect(text, static_cast<short>(toPort), nullptr, 0)) return false;
  m_thread = std::thread([this] { Run(); });
  return true;
}

void CWirePeerDouble::Send(const std::vector<uint8_t>& bytes) {
  {
    // The lock ends before Poke, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> g(m_mu);
    m_outQueue.insert(m_outQueue.end(), bytes.begin(), bytes.end());
  }
  Poke();
}

void CWirePeerDouble::Stop() {
  // The flag goes up before the wake-up, and the join comes before the stream is destroyed, since
  // FlushOut may still be using it. A handler must not call this: the thread would join itself.
  m_bStop.store(true);
  Poke();
  if (m_thread.joinable()) m_thread.join();
  if (IZrUdxConnect* c = m_pStream.exchange(nullptr)) c->UdxDestroy();
  if (m_pMgr) {
    m_pMgr->Destroy(true);  // closes the socket it was given
    m_pMgr = nullptr;
    m_nUdpFd = -1;
  }
  for (int* fd : {&m_nUdpFd, &m_nListenFd, &m_nTcpFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

IZrUdxConnectSink* CWirePeerDouble::OnAcceptConnect(IZrUdxConnect* c, bool, sockaddr*, char*, int& len) {
  len = 0;
  IZrUdxConnect* none = nullptr;
  // The pointer stays set after a close, so a later stream is turned away too, until Stop.
  if (!m_pStream.compare_exchange_strong(none, c)) return nullptr;  // one link at a time
  m_bLinked.store(true);
  return this;
}

int CWirePeerDouble::OnUdxConnect(int error, IUdxPacket*) {
  if (error == 0) m_bLinked.store(true);
  Poke();
  return 0;
}

int CWirePeerDouble::OnUdxReceive(IUdxPacket* p) {
  {
    std::lock_guard<std::mutex> g(m_mu);
    m_inQueue.insert(m_inQueue.end(), p->GetPacketPoint(), p->GetPacketPoint() + p->GetPacketLen());
  }
  Poke();
  return 0;
}

void CWirePeerDouble::Poke() {
  std::lock_guard<std::mutex> g(m_mu);
  // Remembers a wake-up that comes while Run is busy; without it the notice would be lost and the
  // wait would last its full 20 ms.
  m_bPoked = true;
  m_cv.notify_all();
}

void CWirePeerDouble::Run() {
  std::vector<uint8_t> in;
  while (!m_bStop.load()) {
    if (m_nListenFd >= 0 || m_nTcpFd >= 0) {
      // TCP: the socket itself is waited on, with short turns for bytes queued by Send.
      pollfd p{m_nTcpFd >= 0 ? m_nTcpFd : m_nListenFd, POLLIN, 0};
      if (poll(&p, 1, 5) > 0) {
        if (m_nTcpFd < 0) {
          m_nTcpFd = accept(m_nListenFd, nullptr, nullptr);
          if (m_nTcpFd >= 0) {
            // With a full send buffer, send must fail at once rather than block the thread that
            // also reads.
            fcntl(m_nTcpFd, F_SETFL, O_NONBLOCK);
            const int one = 1;
            setsockopt(m_nTcpFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            m_bLinked.store(true);
          }
        } else {
          uint8_t buf[65536];
          const ssize_t n = recv(m_nTcpFd, buf, sizeof buf, 0);
          if (n > 0) {
            std::lock_guard<std::mutex> g(m_mu);
            m_inQueue.insert(m_inQueue.end(), buf, buf + n);
          } else if (n == 0) {
            m_bLinked.store(false);
            close(m_nTcpFd);
            m_nTcpFd = -1;
          }
        }
      }
    } else {
      std::unique_lock<std::mutex> g(m_mu);
      m_cv.wait_for(g, std::chrono::milliseconds(20), [this] { return m_bPoked || m_bStop.load(); });
      m_bPoked = false;
    }
    {
      std::lock_guard<std::mutex> g(m_mu);
      // What TakeInput left of a partial message is still in front, so new bytes complete it. The
      // lock is released before handlers run, which lets them call Send.
      in.insert(in.end(), m_inQueue.begin(), m_inQueue.end());
      m_inQueue.clear();
    }
    TakeInput(in);
    FlushOut();
  }
}

void CWirePeerDouble::TakeInput(std::vector<uint8_t>& in) {
  size_t at = 0;
  if (!m_bHandshakeSeen) {
    if (in.size() < 68) return;
    m_bHandshakeSeen = true;
    m_u64In.fetch_add(68);
    if (onHandshake) onHandshake(in.data());
    at = 68;
  }
  for (;;) {
    uint32_t total = 0;
    // For 76 bytes, a handshake, a 5-byte unchoke and 3 more, both handlers run once, BytesIn
    // gives 73 and the 3 bytes wait for the next turn.
    const PeerFrame f = PeekPeerFrame(in.data() + at, in.size() - at, &total);
    if (f == PeerFrame::kNeedMore || f == PeerFrame::kTooLong) break;
    if (f == PeerFrame::kMessage && onMessage) onMessage(in.data() + at, total);
    at += total;
    m_u64In.fetch_add(total);
  }
  in.erase(in.begin(), in.begin() + static_cast<long>(at));
}

void CWirePeerDouble::FlushOut() {
  // Only this thread sends: the queue is taken whole and what the link does not take yet goes
  // back in front of anything queued meanwhile.
  std::vector<uint8_t> out;
  {
    std::lock_guard<std::mutex> g(m_mu);
    out.swap(m_outQueue);
  }
  size_t sent = 0;
  while (sent < out.size()) {
    const size_t left = out.size() - sent;
    ssize_t n = 0;
    if (m_nTcpFd >= 0) {
      n = ::send(m_nTcpFd, out.data() + sent, left, MSG_NOSIGNAL);
    } else if (IZrUdxConnect* c = m_pStream.load(); c && m_bLinked.load()) {
      n = c->SendBuff(reinterpret_cast<const char*>(out.data() + sent), static_cast<int>(left));
    }
    // Also reached with n still 0 when no link is up, so bytes queued early wait for it.
    if (n <= 0) break;  // no room now: the rest goes at a later turn
    sent += static_cast<size_t>(n);
  }
  if (sent == out.size()) return;
  std::lock_guard<std::mutex> g(m_mu);
  // If 60 of 100 bytes went out, the other 40 return ahead of newer ones, keeping the stream in
  // order.
  m_outQueue.insert(m_outQueue.begin(), out.begin() + static_cast<long>(sent), out.end());
}
