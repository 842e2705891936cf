/*
 * Drives one protocol engine over a loopback UDP socket with up to three threads. The socket
 * thread feeds arriving datagrams to the engine, runs sending passes when m_writePending is set
 * and calls the timer; the data thread takes buffers from m_recv and passes them to the engine,
 * while the sink callbacks check or count what was received. PostIORequst sets the flag and writes
 * to the eventfd, which ends the socket thread's poll early. The threads must be joined before the
 * queue is cleared and the descriptors close, the order the destructor keeps.
 */
#include "support/UdxEndpoint.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "port/PortTick.h"
#include "udx/UdxSocketUtil.h"
#include "udx/sim/UdxSimPeer.h"

namespace testsupport {

int BindUdp(const char* ip, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, ip, &a.sin_addr) != 1 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  UdxRaiseSocketBuffers(fd);
  return fd;
}

sockaddr_in LocalAddr(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return a;
}

UdxLoopbackEnd::UdxLoopbackEnd(const char* ip) {
  m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  // The port was left at 0, so the kernel chose one; reading the address back gives Addr and
  // GetKey the real port.
  m_addr = LocalAddr(m_fd);
  UdxRaiseSocketBuffers(m_fd);
  m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m_recv.SetDataEvent(&m_dataEvent);
  sock.SetBuffReciever(&m_recv);
  sock.SetSender(this);
  sock.SetSink(this);
  sock.SetUdx(this);
  sock.InitPoint();
  sock.Reset();
}

UdxLoopbackEnd::~UdxLoopbackEnd() {
  Stop();
  m_recv.Clear();
  close(m_fd);
  close(m_wake);
}

void UdxLoopbackEnd::Start(const sockaddr_in* connectTo) {
  m_socketThread = std::thread([this] { SocketLoop(); });
  m_dataThread = std::thread([this] { DataLoop(); });
  if (connectTo) {
    // Set before the connect thread starts, so that thread can read it without a lock.
    m_target = *connectTo;
    m_connectThread = std::thread([this] { ConnectLoop(); });
  }
}

void UdxLoopbackEnd::Stop() {
  // The flag goes up before the wake-ups, so a woken loop sees it. The joinable check lets the
  // destructor call this again after an explicit Stop.
  m_stop = true;
  Wake();
  m_dataEvent.ResetEvent();
  for (std::thread* t : {&m_socketThread, &m_dataThread, &m_connectThread})
    if (t->joinable()) t->join();
}

int UdxLoopbackEnd::GetLocalAddr(sockaddr& a) {
  std::memcpy(&a, &m_addr, sizeof(a));
  return 1;
}

uint64_t UdxLoopbackEnd::GetKey() { return Addr2Int64(&m_addr); }

void UdxLoopbackEnd::OnConnected(sockaddr*, int error, uint8_t*, int) {
  if (error == 0) ++connected;
}

int UdxLoopbackEnd::OnUdxReadEvent(CUdxBuff* b) {
  const uint8_t* p = b->GetDataPoint();
  const int n = b->GetDataLen();
  // The offset of this buffer in the whole stream: after 100 bytes, p[0] is compared with pattern
  // byte 100, so lost or reordered data shows up as a mismatch.
  const uint64_t at = recvBytes.load();
  for (int i = 0; i < n; ++i)
    if (p[i] != UdxSimPatternByte(recvSeed, at + static_cast<uint64_t>(i))) corrupt = true;
  recvBytes += static_cast<uint64_t>(n);
  return 0;
}

int UdxLoopbackEnd::OnUdxReadMsgEvent(CUdxBuff*) {
  ++messages;
  return 0;
}

int UdxLoopbackEnd::__SendUdxBuff(sockaddr* to, uint8_t* data, int len) { return UdxSendDatagram(m_fd, to, data, len); }

void UdxLoopbackEnd::PostIORequst(bool on, bool write) {
  if (on && write) {
    m_writePending = true;
    Wake();
  }
}

void UdxLoopbackEnd::Wake() {
  // The eventfd stays readable until it is drained, so a wake sent just before poll is not lost.
  const uint64_t one = 1;
  if (write(m_wake, &one, sizeof(one)) < 0) {
    // The loop wakes every few milliseconds anyway.
  }
}

void UdxLoopbackEnd::SocketLoop() {
  uint8_t buf[4096];
  uint64_t lastTimer = GetTickCount64();
  while (!m_stop) {
    for (;;) {
      sockaddr_in from{};
      socklen_t fl = sizeof(from);
      const ssize_t r = recvfrom(m_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      // The socket does not block, so an error here normally means that the waiting datagrams are
      // used up.
      if (r < 0) break;
      sock._OnRead(reinterpret_cast<sockaddr*>(&from), buf, static_cast<int>(r));
    }
    // The flag is cleared before the passes, so a request made during them is kept for the next
    // round.
    if (m_writePending.exchange(false)) {
      for (int i = 0; i < 100000 && sock.SendBuffs() > 0; ++i) {
      }
    }
    if (GetTickCount64() - lastTimer >= 26) {
      sock.OnTimer();
      lastTimer = GetTickCount64();
    }
    pollfd pf[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    poll(pf, 2, 5);
    uint64_t drain;
    if (pf[1].revents & POLLIN) {
      if (read(m_wake, &drain, sizeof(drain)) < 0) {
        // Nothing to drain.
      }
    }
  }
}

void UdxLoopbackEnd::DataLoop() {
  std::vector<CUdxBuff*> v;
  while (!m_stop) {
    m_dataEvent.pLock();
    // Both kinds of buffer are checked, since the loop below fetches each in turn; the 20 ms limit
    // bounds the wait when no signal comes.
    m_dataEvent.pWaitFor(20, [&] { return m_stop || m_recv.GetCount(true) > 0 || m_recv.GetCount(false) > 0; });
    m_dataEvent.pUnLock();
    for (bool read : {true, false}) {
      v.clear();
      m_recv.GetBuff(v, 500, read);
      for (CUdxBuff* b : v) {
        b->m_pOwner->GetUdxSocket()->ProcessBuff(b, read);
        b->Release();
      }
    }
  }
}

void UdxLoopbackEnd::ConnectLoop() {
  // Requests repeat because a datagram can be lost, and end once the engine leaves its initial
  // state.
  while (!m_stop && !sock.IsConnected() && !sock.IsTimeOut() && sock.GetState() == CUdxSocket::UDX_INIT) {
    sock.TryConnect(&m_target);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace testsupport
