#include "port/PortSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PortLoopThread.h"
#include "port/PortEvent.h"
#include "port/PortTick.h"

namespace {

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

// Counts every callback; optional hooks run inside them.
class CProbe : public CPortSocket {
 public:
  int nAccept = 0, nConnectOk = 0, nConnectFail = 0, nReceive = 0, nSend = 0;
  std::function<void(CProbe*)> onReceive;

  int OnAccept(int e) override {
    ++nAccept;
    const int fd = Accept(nullptr, nullptr);
    if (fd >= 0) accepted.push_back(fd);
    return e;
  }
  int OnConnect(int e) override {
    ++(e ? nConnectFail : nConnectOk);
    return e;
  }
  int OnReceive(int e) override {
    ++nReceive;
    char buf[2048];
    while (Receive(buf, sizeof(buf)) > 0) {
    }
    if (onReceive) onReceive(this);
    return e;
  }
  int OnSend(int e) override {
    ++nSend;
    return e;
  }
  ~CProbe() override {
    for (int fd : accepted) close(fd);
  }
  std::vector<int> accepted;
};

// A plain blocking UDP sender that lives on the test thread.
class CUdpSender {
 public:
  CUdpSender() : m_fd(socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~CUdpSender() { close(m_fd); }
  void SendTo(unsigned short port) {
    const sockaddr_in sa = Loopback(port);
    ASSERT_EQ(sendto(m_fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)), 1);
  }

 private:
  int m_fd;
};

unsigned short UnusedTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  socklen_t len = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace

// 130 readable sockets: one pass waits three times (64, 64, 2) and calls each one once.
TEST(PortSocketPass, ServesLargeRegistryInBatchesOf64) {
  CPortLoopThread t;
  std::vector<std::unique_ptr<CProbe>> socks;
  std::vector<unsigned short> ports;
  t.Call([&] {
    for (int i = 0; i < 130; ++i) {
      socks.push_back(std::make_unique<CProbe>());
      ASSERT_EQ(socks.back()->Create(0, SOCK_DGRAM, "127.0.0.1"), 0);
      ports.push_back(socks.back()->GetLocalPort());
    }
  });
  ASSERT_EQ(ports.size(), 130u);
  CUdpSender sender;
  t.Call([&] {
    // Sent from inside a call, so the thread's own passes cannot serve them first.
    for (unsigned short p : ports) sender.SendTo(p);
    EXPECT_EQ(t.RegisteredSockets(), 130u);
    EXPECT_EQ(t.ProcessSocketEventCallBack(0), 130);
    EXPECT_EQ(t.LastPassBatches(), (std::vector<int>{64, 64, 2}));
    for (auto& s : socks) EXPECT_EQ(s->nReceive, 1);
    socks.clear();  // closed on their own thread
    EXPECT_EQ(t.RegisteredSockets(), 0u);
  });
}

// More sockets than one batch: the pass waits once over all of them, at most its time in all,
// and a datagram to a socket of the last batch ends that wait.
TEST(PortSocketPass, OneWaitCoversEveryBatch) {
  CPortLoopThread t;
  std::vector<std::unique_ptr<CProbe>> socks;
  std::vector<unsigned short> ports;
  t.Call([&] {
    for (int i = 0; i < 130; ++i) {
      socks.push_back(std::make_unique<CProbe>());
      ASSERT_EQ(socks.back()->Create(0, SOCK_DGRAM, "127.0.0.1"), 0);
      ports.push_back(socks.back()->GetLocalPort());
    }
  });
  ASSERT_EQ(ports.size(), 130u);
  using Clock = std::chrono::steady_clock;
  auto msSince = [](Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  };
  t.Call([&] {
    // Nothing arrives: one wait of the pass's time, not one per batch (three here).
    const auto t0 = Clock::now();
    EXPECT_EQ(t.ProcessSocketEventCallBack(400), 0);
    const auto waited = msSince(t0);
    EXPECT_GE(waited, 390);
    EXPECT_LT(waited, 1000);
    EXPECT_EQ(t.LastPassBatches(), (std::vector<int>{64, 64, 2}));
  });
  CUdpSender sender;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sender.SendTo(ports.back());
  });
  t.Call([&] {
    // A datagram to the last socket, sent while the pass waits, ends the wait and is served.
    const auto t0 = Clock::now();
    EXPECT_EQ(t.ProcessSocketEventCallBack(20000), 1);
    EXPECT_LT(msSince(t0), 10000);
    EXPECT_EQ(socks.back()->nReceive, 1);
    socks.clear();
  });
  late.join();
}

// A callback that deletes sockets later in its batch and in the next batch: those get
// no callback; every other socket is served exactly once and the next batch starts
// at the right place.
TEST(PortSocketPass, CallbackClosingLaterSocketsSkipsThem) {
  CPortLoopThread t;
  std::vector<CProbe*> socks;
  std::vector<unsigned short> ports;
  t.Call([&] {
    for (int i = 0; i < 70; ++i) {
      socks.push_back(new CProbe);
      ASSERT_EQ(socks.back()->Create(0, SOCK_DGRAM, "127.0.0.1"), 0);
      ports.push_back(socks.back()->GetLocalPort());
    }
    // Sockets are served in descriptor order, which here is creation order.
    socks[0]->onReceive = [&](CProbe*) {
      delete socks[5];
      socks[5] = nullptr;
      delete socks[65];
      socks[65] = nullptr;
    };
  });
  CUdpSender sender;
  t.Call([&] {
    for (unsigned short p : ports) sender.SendTo(p);
    EXPECT_EQ(t.ProcessSocketEventCallBack(0), 68);
    EXPECT_EQ(t.LastPassBatches(), (std::vector<int>{64, 5}));
    for (CProbe* s : socks) {
      if (s) {
        EXPECT_EQ(s->nReceive, 1);
      }
      delete s;
    }
  });
}

TEST(PortSocketPass, ConnectAcceptAndOneShotSend) {
  CPortLoopThread t;
  auto listener = std::make_unique<CProbe>();
  auto client = std::make_unique<CProbe>();
  auto refused = std::make_unique<CProbe>();
  unsigned short port = 0;
  t.Call([&] {
    sockaddr_in sa = Loopback(0);
    const int fd = CPortSocket::CreateTcpListenSocket(reinterpret_cast<sockaddr*>(&sa));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(listener->Attach(fd, true), 0);
    port = listener->GetLocalPort();
    ASSERT_EQ(client->Create(0, SOCK_STREAM, nullptr), 0);
    const int rc = client->Connect("127.0.0.1", port);
    EXPECT_TRUE(rc == 0 || errno == EINPROGRESS);
    ASSERT_EQ(refused->Create(0, SOCK_STREAM, "127.0.0.1"), 0);
    refused->Connect("127.0.0.1", UnusedTcpPort());
  });
  // Let a few turns pass.
  for (int i = 0; i < 100; ++i) {
    bool bDone = false;
    t.Call([&] { bDone = client->nConnectOk && listener->nAccept && refused->nConnectFail; });
    if (bDone) break;
    Sleep(5);
  }
  t.Call([&] {
    for (int i = 0; i < 5; ++i) t.ProcessSocketEventCallBack(1);
    EXPECT_EQ(client->nConnectOk, 1);
    EXPECT_EQ(client->nConnectFail, 0);
    EXPECT_EQ(client->nSend, 0);
    EXPECT_EQ(refused->nConnectFail, 1);
    EXPECT_EQ(refused->nConnectOk, 0);
    EXPECT_EQ(refused->nSend, 0);
    EXPECT_EQ(listener->nAccept, 1);
    EXPECT_EQ(listener->nReceive, 0);
    EXPECT_FALSE(client->IsConnecting());

    // One-shot OnSend: armed once, called once however many passes follow.
    client->EnableOnSendCallBack(true);
    for (int i = 0; i < 3; ++i) t.ProcessSocketEventCallBack(1);
    EXPECT_EQ(client->nSend, 1);
    EXPECT_EQ(client->AsyncSelect(2), 1);
    for (int i = 0; i < 3; ++i) t.ProcessSocketEventCallBack(1);
    EXPECT_EQ(client->nSend, 2);
    client->AsyncSelect(2);
    client->AsyncSelect(1);  // disarms
    for (int i = 0; i < 3; ++i) t.ProcessSocketEventCallBack(1);
    EXPECT_EQ(client->nSend, 2);
    listener.reset();
    client.reset();
    refused.reset();
  });
}

// Send on a connection the peer closed reports EPIPE instead of raising SIGPIPE.
TEST(PortSocketPass, PeerCloseGivesErrorNotSignal) {
  CPortLoopThread t;
  auto a = std::make_unique<CProbe>();
  auto b = std::make_unique<CProbe>();
  t.Call([&] {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    a->Attach(sv[0]);
    b->Attach(sv[1]);
    b->Close();
    ssize_t n = 0;
    for (int i = 0; i < 3 && n >= 0; ++i) n = a->Send("data", 4);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EPIPE);
    a.reset();
    b.reset();
  });
}

TEST(PortSocketPass, NoSocketsSleepsThePassTime) {
  struct CIdle : CPortThread {
  } idle;
  const uint64_t t0 = GetTickCount64();
  EXPECT_EQ(idle.ProcessSocketEventCallBack(10), 0);
  EXPECT_GE(GetTickCount64() - t0, 9u);
}

// Descriptors of 1024 and above are served like any other (no fd_set overflow).
TEST(PortSocketPass, ServesDescriptorsAbove1024) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 2100) GTEST_SKIP() << "descriptor limit too low";
  const rlimit saved = lim;
  lim.rlim_cur = 2100;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);

  CPortLoopThread t;
  CProbe low, high;
  unsigned short lowPort = 0, highPort = 0;
  t.Call([&] {
    ASSERT_EQ(low.Create(0, SOCK_DGRAM, "127.0.0.1"), 0);
    CProbe tmp;
    ASSERT_EQ(tmp.Create(0, SOCK_DGRAM, "127.0.0.1"), 0);
    const int fd = tmp.Detach();
    ASSERT_EQ(dup2(fd, 2050), 2050);
    close(fd);
    ASSERT_EQ(high.Attach(2050), 0);
    lowPort = low.GetLocalPort();
    highPort = high.GetLocalPort();
  });
  CUdpSender sender;
  t.Call([&] {
    sender.SendTo(highPort);
    sender.SendTo(lowPort);
    t.ProcessSocketEventCallBack(0);
    EXPECT_EQ(low.nReceive, 1);
    EXPECT_EQ(high.nReceive, 1);
    low.Close();
    high.Close();
  });
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(PortSocketStatic, TcpListenerOnABusyPortReportsBindError) {
  const int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = Loopback(0);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  socklen_t len = sizeof(sa);
  getsockname(busy, reinterpret_cast<sockaddr*>(&sa), &len);

  testing::internal::CaptureStderr();
  const int fd = CPortSocket::CreateTcpListenSocket(reinterpret_cast<sockaddr*>(&sa));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(err, "tcp socket bind: error\n");
  close(busy);

  // A fresh port works: non-blocking is the only status flag, and UDP needs no listen.
  sockaddr_in any = Loopback(0);
  const int tcp = CPortSocket::CreateTcpListenSocket(reinterpret_cast<sockaddr*>(&any));
  ASSERT_GE(tcp, 0);
  EXPECT_EQ(fcntl(tcp, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  close(tcp);
  const int udp = CPortSocket::CreateUdpListenSocket(reinterpret_cast<sockaddr*>(&any), 0);
  ASSERT_GE(udp, 0);
  close(udp);
}

// The UDP listener writes the TCP listener's lines: they are the system's own texts.
TEST(PortSocketStatic, UdpListenerOnABusyPortWritesTheListenersBindLine) {
  const int busy = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa = Loopback(0);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  socklen_t len = sizeof(sa);
  getsockname(busy, reinterpret_cast<sockaddr*>(&sa), &len);
  testing::internal::CaptureStderr();
  EXPECT_EQ(CPortSocket::CreateUdpListenSocket(reinterpret_cast<sockaddr*>(&sa), 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tcp socket bind: error\n");
  close(busy);
}

TEST(PortSocketStatic, CreateAndConnectRefuseBadAddresses) {
  CPortSocket s;
  EXPECT_EQ(s.Create(0, SOCK_DGRAM, "not-an-address"), -1);
  EXPECT_EQ(s.GetSocket(), -1);
  EXPECT_EQ(s.Send("x", 1), 0);                         // no descriptor
  ASSERT_EQ(s.Create(0, SOCK_STREAM, "127.0.0.1"), 0);  // not a CPortThread: never served
  EXPECT_EQ(s.Connect(static_cast<const char*>(nullptr), 80), -1);
  EXPECT_EQ(errno, EHOSTUNREACH);
  EXPECT_FALSE(s.IsConnecting());
  EXPECT_EQ(s.Attach(-1), -1);
  EXPECT_EQ(s.Close(), -1);
}

// ---------------------------------------------------------------------------------
// Echo over loopback: one worker thread serves a listener and 150 accepted sockets
// (three batches per pass) while another drives 150 clients, some with messages large
// enough to need OnSend re-arming on both sides.

namespace {

class CEchoConn : public CPortSocket {
 public:
  bool bClosed = false;

  int OnReceive(int) override {
    char buf[65536];
    for (;;) {
      const ssize_t n = Receive(buf, sizeof(buf));
      if (n > 0) {
        m_out.append(buf, static_cast<size_t>(n));
        if (m_out.size() > (1u << 20)) break;  // let the peer drain first
        continue;
      }
      if (n == 0) return OnClose(0);
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return OnClose(errno);
    }
    Flush();
    return 0;
  }
  int OnSend(int) override {
    Flush();
    return 0;
  }
  int OnClose(int e) override {
    Close();
    bClosed = true;  // deleted by the thread's turn, never inside its own callback
    return e;
  }

 private:
  void Flush() {
    while (!m_out.empty()) {
      const ssize_t n = Send(m_out.data(), m_out.size());
      if (n <= 0) break;
      m_out.erase(0, static_cast<size_t>(n));
    }
    if (!m_out.empty()) EnableOnSendCallBack(true);
  }
  std::string m_out;
};

class CEchoListener : public CPortSocket {
 public:
  std::vector<std::unique_ptr<CEchoConn>> conns;
  int nAccepted = 0;
  int OnAccept(int) override {
    for (;;) {
      const int fd = Accept(nullptr, nullptr);
      if (fd < 0) break;
      auto c = std::make_unique<CEchoConn>();
      c->Attach(fd);
      conns.push_back(std::move(c));
      ++nAccepted;
    }
    return 0;
  }
  int OnReceive(int) override {
    ADD_FAILURE() << "listener got OnReceive";
    return 0;
  }
};

struct EchoResults {
  CPortEvent ev;
  int nDone = 0, nFailed = 0;  // under ev
};

class CEchoClient : public CPortSocket {
 public:
  CEchoClient(int id, EchoResults* pResults) : m_pResults(pResults) {
    for (int i = 0; i < 3; ++i) {
      size_t len = 1 + static_cast<size_t>(id * 131 + i * 977) % 3000;
      if (id % 30 == 0 && i == 1) len = 1u << 20;  // needs several OnSend turns
      std::string m(len, '\0');
      for (size_t j = 0; j < len; ++j) m[j] = static_cast<char>(id * 31 + i * 7 + static_cast<int>(j));
      m_msgs.push_back(std::move(m));
    }
  }
  int nConnect = 0;

  int OnConnect(int e) override {
    ++nConnect;
    if (e) return Finish(false);
    SendMore();
    return 0;
  }
  int OnSend(int) override {
    SendMore();
    return 0;
  }
  int OnReceive(int) override {
    char buf[65536];
    for (;;) {
      const ssize_t n = Receive(buf, sizeof(buf));
      if (n > 0) {
        m_got.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return Finish(false);  // the server never closes first
    }
    const std::string& want = m_msgs[m_cur];
    if (m_got.size() > want.size()) return Finish(false);
    if (m_got.size() < want.size()) return 0;
    if (m_got != want) return Finish(false);
    m_got.clear();
    m_sent = 0;
    if (++m_cur == m_msgs.size()) return Finish(true);
    SendMore();
    return 0;
  }

 private:
  void SendMore() {
    const std::string& m = m_msgs[m_cur];
    while (m_sent < m.size()) {
      const ssize_t n = Send(m.data() + m_sent, m.size() - m_sent);
      if (n <= 0) break;
      m_sent += static_cast<size_t>(n);
    }
    if (m_sent < m.size()) EnableOnSendCallBack(true);
  }
  // A finished client keeps its connection until the test ends, so the server serves
  // every connection at once; a failed one closes.
  int Finish(bool bOk) {
    if (!bOk) Close();
    m_pResults->ev.pLock();
    ++m_pResults->nDone;
    if (!bOk) ++m_pResults->nFailed;
    m_pResults->ev.ResetEvent();
    m_pResults->ev.pUnLock();
    return 0;
  }

  EchoResults* m_pResults;
  std::vector<std::string> m_msgs;
  size_t m_cur = 0, m_sent = 0;
  std::string m_got;
};

}  // namespace

TEST(PortSocketEcho, WorkerThreadsServeMoreThan130Sockets) {
  constexpr int kClients = 150;
  CPortLoopThread server, clients;
  CEchoListener* listener = nullptr;
  unsigned short port = 0;
  size_t nMostBatches = 0;  // server thread only until the end
  server.Call([&] {
    listener = new CEchoListener;
    // A backlog for 150 simultaneous connects (CreateTcpListenSocket's is 5).
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = Loopback(0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    ASSERT_EQ(listen(fd, kClients), 0);
    ASSERT_EQ(listener->Attach(fd, true), 0);
    port = listener->GetLocalPort();
    // Timer duty: drop closed connections, note the widest pass.
    server.m_fnTurn = [&] {
      auto& v = listener->conns;
      std::erase_if(v, [](const std::unique_ptr<CEchoConn>& c) { return c->bClosed; });
      nMostBatches = std::max(nMostBatches, server.LastPassBatches().size());
    };
  });
  ASSERT_NE(port, 0);

  EchoResults results;
  std::vector<std::unique_ptr<CEchoClient>> conns;
  clients.Call([&] {
    for (int i = 0; i < kClients; ++i) {
      conns.push_back(std::make_unique<CEchoClient>(i, &results));
      ASSERT_EQ(conns.back()->Create(0, SOCK_STREAM, "127.0.0.1"), 0);
      conns.back()->Connect("127.0.0.1", port);
    }
  });

  results.ev.pLock();
  const int ok = results.ev.pWaitFor(60000, [&] { return results.nDone == kClients; });
  const int nFailed = results.nFailed;
  results.ev.pUnLock();
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(nFailed, 0);

  clients.Call([&] {
    for (auto& c : conns) EXPECT_EQ(c->nConnect, 1);
    conns.clear();
  });
  // The server sees every client's end and drops the connection.
  for (int i = 0; i < 1000; ++i) {
    size_t left = 1;
    server.Call([&] { left = listener->conns.size(); });
    if (left == 0) break;
    Sleep(5);
  }
  server.Call([&] {
    EXPECT_EQ(listener->nAccepted, kClients);
    EXPECT_TRUE(listener->conns.empty());
    EXPECT_GE(nMostBatches, 3u);
    server.m_fnTurn = nullptr;
    delete listener;
  });
}

// Detach on one thread and Attach on another moves the socket: only the new owner
// serves it, and the descriptor stays open in between.
TEST(PortSocketPass, DetachAndAttachMoveASocketBetweenThreads) {
  CPortLoopThread a, b;
  CProbe s;
  unsigned short port = 0;
  int fd = -1;
  a.Call([&] {
    ASSERT_EQ(s.Create(0, SOCK_DGRAM, "127.0.0.1"), 0);
    port = s.GetLocalPort();
    EXPECT_EQ(a.RegisteredSockets(), 1u);
    fd = s.Detach();
    EXPECT_EQ(s.GetSocket(), -1);
    EXPECT_EQ(a.RegisteredSockets(), 0u);
  });
  ASSERT_GE(fd, 0);
  CUdpSender sender;
  b.Call([&] {
    ASSERT_EQ(s.Attach(fd), 0);
    EXPECT_EQ(s.GetLocalPort(), port);
    sender.SendTo(port);
    b.ProcessSocketEventCallBack(0);
    EXPECT_EQ(s.nReceive, 1);
    s.Close();
    EXPECT_EQ(b.RegisteredSockets(), 0u);
  });
}
