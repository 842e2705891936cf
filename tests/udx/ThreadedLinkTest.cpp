// Protocol engines used the way the transport's threads use them, over real loopback UDP through
// the seeded relay: per end a socket thread (datagrams in, sending passes, 26 ms timer), a data
// thread (deliveries and acknowledgements), a connect thread (200 ms requests) and application
// threads sending data and messages. Run under ThreadSanitizer by the threads label.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "port/PortEvent.h"
#include "port/PortTick.h"
#include "relay/UdpRelay.h"
#include "udx/IMultSocket.h"
#include "udx/UdxBuffReciever.h"
#include "udx/UdxGlobals.h"
#include "udx/UdxSocket.h"
#include "udx/UdxSocketUtil.h"
#include "udx/sim/UdxSimPeer.h"

namespace {

using namespace std::chrono_literals;

class ThreadedEnd : public IMultSocket, public IUdxSink, public IUdxConnectData, public IRowUdp {
 public:
  explicit ThreadedEnd(const char* ip) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(m_addr);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_addr), &l);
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
  ~ThreadedEnd() override {
    Stop();
    m_recv.Clear();
    close(m_fd);
    close(m_wake);
  }

  void Start(const sockaddr_in* connectTo) {
    m_socketThread = std::thread([this] { SocketLoop(); });
    m_dataThread = std::thread([this] { DataLoop(); });
    if (connectTo) {
      m_target = *connectTo;
      m_connectThread = std::thread([this] { ConnectLoop(); });
    }
  }
  void Stop() {
    m_stop = true;
    Wake();
    m_dataEvent.ResetEvent();
    for (std::thread* t : {&m_socketThread, &m_dataThread, &m_connectThread})
      if (t->joinable()) t->join();
  }

  const sockaddr_in& Addr() const { return m_addr; }
  CUdxSocket sock;
  std::atomic<uint64_t> recvBytes{0};
  std::atomic<bool> corrupt{false};
  std::atomic<int> messages{0};
  std::atomic<int> connected{0};
  std::atomic<int> broken{0};
  uint64_t recvSeed = 0;

  // IMultSocket
  const char* GetDebugStr() override { return ""; }
  void SetDebugStr(const char*) override {}
  bool IsConnected() override { return sock.IsConnected(); }
  int GetBuffWindow() override { return sock.GetBuffWindow(); }
  void SetBuffWindow(int n) override { sock.SetBuffWindow(n); }
  void ClearBuffWindow() override { sock.ClearBuffWindow(); }
  bool IsFullBuffs() override { return sock.IsFullBuffs(); }
  void Close() override { sock.Close(); }
  int SendBuff(uint8_t* d, int l) override { return sock.SendBuff(d, l, UDX_DATA); }
  int SendMsg(uint8_t* d, int l) override { return sock.SendBuff(d, l, UDX_MSG); }
  int GetLocalAddr(sockaddr& a) override {
    std::memcpy(&a, &m_addr, sizeof(a));
    return 1;
  }
  int GetRemoteAddr(sockaddr&) override { return 0; }
  void SetSink(IUdxSink*) override {}
  CUdxInfo* GetUdxInfo() override { return sock.GetUdxInfo(); }
  UdxCfg* GetUdxCfg() override { return sock.GetUdxCfg(); }
  IUdxConnectData* GetIConnectData() override { return this; }
  uint64_t GetKey() override { return Addr2Int64(&m_addr); }
  CUdxSocket* GetUdxSocket() override { return &sock; }
  // IUdxConnectData
  int PutData(const uint8_t*, int) override { return 0; }
  uint8_t* GetByte() override { return nullptr; }
  int GetLen() override { return 0; }
  // IUdxSink (socket, connect and data threads)
  bool TryAcceptConnect(sockaddr*, uint8_t*, int) override { return true; }
  void OnConnected(sockaddr*, int error, uint8_t*, int) override {
    if (error == 0) ++connected;
  }
  void OnRemoteBroken(int) override { ++broken; }
  int OnUdxReadEvent(CUdxBuff* b) override {
    const uint8_t* p = b->GetDataPoint();
    const int n = b->GetDataLen();
    const uint64_t at = recvBytes.load();
    for (int i = 0; i < n; ++i)
      if (p[i] != UdxSimPatternByte(recvSeed, at + static_cast<uint64_t>(i))) corrupt = true;
    recvBytes += static_cast<uint64_t>(n);
    return 0;
  }
  int OnUdxReadMsgEvent(CUdxBuff*) override {
    ++messages;
    return 0;
  }
  // IRowUdp (any thread)
  int __SendUdxBuff(sockaddr* to, uint8_t* data, int len) override { return UdxSendDatagram(m_fd, to, data, len); }
  void PostIORequst(bool on, bool write) override {
    if (on && write) {
      m_writePending = true;
      Wake();
    }
  }
  void SetRead(bool) override {}

 private:
  void Wake() {
    const uint64_t one = 1;
    if (write(m_wake, &one, sizeof(one)) < 0) {
      // The loop wakes every few milliseconds anyway.
    }
  }
  void SocketLoop() {
    uint8_t buf[4096];
    uint64_t lastTimer = GetTickCount64();
    while (!m_stop) {
      for (;;) {
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        const ssize_t r = recvfrom(m_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (r < 0) break;
        sock._OnRead(reinterpret_cast<sockaddr*>(&from), buf, static_cast<int>(r));
      }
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
  void DataLoop() {
    std::vector<CUdxBuff*> v;
    while (!m_stop) {
      m_dataEvent.pLock();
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
  void ConnectLoop() {
    while (!m_stop && !sock.IsConnected() && !sock.IsTimeOut() && sock.GetState() == CUdxSocket::UDX_INIT) {
      sock.TryConnect(&m_target);
      std::this_thread::sleep_for(200ms);
    }
  }

  int m_fd = -1;
  int m_wake = -1;
  sockaddr_in m_addr{};
  sockaddr_in m_target{};
  CUdxBuffReciever m_recv;
  CPortEvent m_dataEvent;
  std::atomic<bool> m_writePending{false};
  std::atomic<bool> m_stop{false};
  std::thread m_socketThread, m_dataThread, m_connectThread;
};

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

}  // namespace

TEST(ThreadedLink, DataAndMessagesBothWaysThroughTheRelay) {
  GlobalAddRef();
  {
    ThreadedEnd a("127.0.0.1"), b("127.0.0.4");
    RelayConfig cfg;
    cfg.listen.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &cfg.listen.sin_addr);
    cfg.target = b.Addr();
    cfg.seed = 17;
    cfg.toTarget.delayMs = cfg.toClient.delayMs = 3;
    cfg.toTarget.lossRate = cfg.toClient.lossRate = 0.03;
    cfg.toTarget.reorderRate = 0.02;
    cfg.toTarget.reorderDelayMs = 4;
    CUdpRelay relay(cfg);
    ASSERT_TRUE(relay.Start());
    const sockaddr_in via = relay.ListenAddr();
    a.recvSeed = 21;
    b.recvSeed = 22;
    b.Start(nullptr);
    a.Start(&via);
    ASSERT_TRUE(WaitFor([&] { return a.sock.IsConnected() && b.sock.IsConnected(); }, 5000ms));

    const uint64_t total = 1u << 20;
    auto sender = [](ThreadedEnd& from, uint64_t seed, uint64_t bytes) {
      uint8_t chunk[UDX_MAX_DATALEN * 2];
      uint64_t off = 0;
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (off < bytes && std::chrono::steady_clock::now() < end) {
        if (from.sock.IsFullBuffs()) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        const int len = static_cast<int>(std::min<uint64_t>(sizeof(chunk), bytes - off));
        for (int i = 0; i < len; ++i) chunk[i] = UdxSimPatternByte(seed, off + static_cast<uint64_t>(i));
        if (!from.sock.SendBuff(chunk, len, UDX_DATA)) break;
        off += static_cast<uint64_t>(len);
      }
      uint8_t msg[32] = {1};
      for (int i = 0; i < 20; ++i) from.sock.SendBuff(msg, 32, UDX_MSG);
    };
    std::thread ta([&] { sender(a, 22, total); });
    std::thread tb([&] { sender(b, 21, total / 2); });
    ta.join();
    tb.join();
    EXPECT_TRUE(WaitFor([&] { return b.recvBytes == total && a.recvBytes == total / 2; }, 30000ms))
        << a.recvBytes << " " << b.recvBytes;
    EXPECT_TRUE(WaitFor([&] { return a.messages == 20 && b.messages == 20; }, 10000ms));
    EXPECT_FALSE(a.corrupt || b.corrupt);
    EXPECT_EQ(a.broken + b.broken, 0);
    // Closing from the application's thread ends the peer's side.
    a.sock.Close();
    EXPECT_TRUE(WaitFor([&] { return b.broken == 1; }, 3000ms));
    a.Stop();
    b.Stop();
    relay.Stop();
  }
  GlobalRelease();
}
