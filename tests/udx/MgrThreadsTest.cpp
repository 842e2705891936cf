// Managers with their own threads over real loopback sockets: one reading its socket itself, one
// fed by an application thread that reads a shared socket; transfers on several streams both
// ways, callbacks that call back into the transport, streams destroyed while their callbacks
// run, managers destroyed mid-transfer and streams used after their manager went. Run under
// ThreadSanitizer by the threads label.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "StreamSinks.h"
#include "relay/UdpRelay.h"
#include "udx/UdxGlobals.h"
#include "udx/UdxSocketUtil.h"
#include "udx/UdxStats.h"
#include "udx/ZrUdxMgr.h"

namespace {

int BoundSocket(const char* ip, sockaddr_in& out) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return -1;
  socklen_t l = sizeof(out);
  getsockname(fd, reinterpret_cast<sockaddr*>(&out), &l);
  UdxRaiseSocketBuffers(fd);
  return fd;
}

// A manager on a loopback socket: read by its own socket thread, or (shared) by a thread of the
// application that hands the datagrams over in batches of up to 20, as the engine does.
class RealNode {
 public:
  RealNode(const char* ip, bool shared, IZrUdxMgrSink* sink) : m_shared(shared) {
    m_fd = BoundSocket(ip, addr);
    mgr = CreateUdxObject(sink);
    if (shared) {
      m_stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      m_reader = std::thread([this] { Read(); });
    }
    ok = m_fd >= 0 && mgr->Attach(m_fd, !shared);
  }
  ~RealNode() { Destroy(); }
  void Destroy() {
    if (mgr == nullptr) return;
    if (m_shared) {
      const uint64_t one = 1;
      if (write(m_stop, &one, sizeof(one)) < 0) {
      }
      m_reader.join();
      close(m_stop);
    }
    mgr->Destroy(true);
    mgr = nullptr;
  }
  uint16_t Port() const { return ntohs(addr.sin_port); }

  IZrUdxMgr* mgr = nullptr;
  sockaddr_in addr{};
  bool ok = false;

 private:
  void Read() {
    uint8_t bufs[20][2048];
    UdxRecvDatagram batch[20];
    for (;;) {
      pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      int n = 0;
      while (n < 20) {
        socklen_t fl = sizeof(batch[n].from);
        const ssize_t r = recvfrom(m_fd, bufs[n], sizeof(bufs[n]), 0, reinterpret_cast<sockaddr*>(&batch[n].from), &fl);
        if (r < 0) break;
        batch[n].data = bufs[n];
        batch[n].len = static_cast<int>(r);
        ++n;
      }
      if (n > 0) mgr->OnUdpReceive(batch, n);
    }
  }

  bool m_shared;
  int m_fd = -1;
  int m_stop = -1;
  std::thread m_reader;
};

// Sends a pattern through a stream from a thread of its own, woken by the callbacks of its
// stream's notifier (send room among them).
class SenderThread {
 public:
  SenderThread(IZrUdxConnect* c, TestNotifier* note, uint64_t seed, uint64_t total)
      : m_c(c), m_note(note), m_seed(seed), m_total(total) {
    m_t = std::thread([this] { Run(); });
  }
  ~SenderThread() { Join(); }
  void Join() {
    m_stop = true;
    m_note->Notify();
    if (m_t.joinable()) m_t.join();
  }

 private:
  void Run() {
    char chunk[16 * 1266];
    uint64_t off = 0;
    while (off < m_total && !m_stop) {
      const int len = static_cast<int>(std::min<uint64_t>(sizeof(chunk), m_total - off));
      for (int i = 0; i < len; ++i)
        chunk[i] = static_cast<char>(UdxSimPatternByte(m_seed, off + static_cast<uint64_t>(i)));
      const uint64_t seen = m_note->Gen();
      const int n = m_c->SendBuff(chunk, len);
      if (n > 0) {
        off += static_cast<uint64_t>(n);
        continue;
      }
      // No room: until the next callback (send room comes as one), bounded.
      m_note->WaitChange(seen, 50);
    }
  }

  IZrUdxConnect* m_c;
  TestNotifier* m_note;
  uint64_t m_seed, m_total;
  std::atomic<bool> m_stop{false};
  std::thread m_t;
};

struct Streams {
  std::vector<IZrUdxConnect*> conns;
  std::vector<std::unique_ptr<TestStreamSink>> sinks;
  IZrUdxConnect* Open(IZrUdxMgr* from, const sockaddr_in& to, TestNotifier* n, const char* data = nullptr,
                      int len = 0) {
    sinks.push_back(std::make_unique<TestStreamSink>(0, n));
    IZrUdxConnect* c = from->CreateConnect(sinks.back().get(), false);
    conns.push_back(c);
    char ip[32];
    inet_ntop(AF_INET, &to.sin_addr, ip, sizeof(ip));
    return c->UdxConnect(ip, static_cast<short>(ntohs(to.sin_port)), data, len) ? c : nullptr;
  }
  void DestroyAll() {
    for (IZrUdxConnect*& c : conns)
      if (c) {
        c->UdxDestroy();
        c = nullptr;
      }
  }
};

class ThreadedMgr : public ::testing::Test {
 protected:
  void SetUp() override { GlobalAddRef(); }
  void TearDown() override { GlobalRelease(); }
};

}  // namespace

TEST_F(ThreadedMgr, FourStreamsEachWayArriveIntactThroughALossyRelay) {
  TestNotifier note;
  TestMgrSink sinkA, sinkB;
  sinkA.notify = sinkB.notify = &note;
  Streams sa;
  {
    RealNode a("127.0.0.1", true, &sinkA), b("127.0.0.4", false, &sinkB);
    ASSERT_TRUE(a.ok && b.ok);
    RelayConfig cfg;
    cfg.listen.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &cfg.listen.sin_addr);
    cfg.target = b.addr;
    cfg.seed = 5;
    cfg.toTarget.delayMs = cfg.toClient.delayMs = 2;
    cfg.toTarget.lossRate = cfg.toClient.lossRate = 0.02;
    CUdpRelay relay(cfg);
    ASSERT_TRUE(relay.Start());
    const sockaddr_in via = relay.ListenAddr();
    constexpr int kStreams = 4;
    constexpr uint64_t kOut = 1 << 20, kBack = 512 << 10;
    for (int i = 0; i < kStreams; ++i) ASSERT_TRUE(sa.Open(a.mgr, via, &note));
    ASSERT_TRUE(note.WaitFor([&] { return sinkB.AcceptedCount() == kStreams; }, 10000));
    for (int i = 0; i < kStreams; ++i)
      ASSERT_TRUE(note.WaitFor([&] { return sa.sinks[i]->ConnectCount(0) == 1; }, 5000));
    std::vector<std::unique_ptr<SenderThread>> senders;
    for (int i = 0; i < kStreams; ++i) {
      sinkB.At(i).sink->recvSeed = 10 + i;
      sa.sinks[i]->recvSeed = 20 + i;
    }
    for (int i = 0; i < kStreams; ++i) {
      senders.push_back(std::make_unique<SenderThread>(sa.conns[i], &note, 10 + i, kOut));
      senders.push_back(std::make_unique<SenderThread>(sinkB.At(i).conn, &note, 20 + i, kBack));
    }
    EXPECT_TRUE(note.WaitFor(
        [&] {
          for (int i = 0; i < kStreams; ++i)
            if (sinkB.At(i).sink->recvBytes < kOut || sa.sinks[i]->recvBytes < kBack) return false;
          return true;
        },
        60000));
    for (auto& s : senders) s->Join();
    for (int i = 0; i < kStreams; ++i) {
      EXPECT_FALSE(sinkB.At(i).sink->corrupt);
      EXPECT_FALSE(sa.sinks[i]->corrupt);
      EXPECT_EQ(sinkB.At(i).sink->recvBytes.load(), kOut);
    }
    sa.DestroyAll();
    sinkB.DestroyAll();
    relay.Stop();
  }
}

TEST_F(ThreadedMgr, CallbacksMayCallAnyOperationOfTheTransport) {
  TestNotifier note;
  TestMgrSink sinkA, sinkB;
  sinkA.notify = sinkB.notify = &note;
  std::atomic<int> echoes{0};
  // The acceptor echoes every packet back from its receive callback, sends a message from its
  // connect callback, and destroys its stream from its close callback.
  sinkB.onAccept = [&](IZrUdxConnect* c, TestStreamSink* s) {
    s->onConnect = [c](int) { c->SendMsg("hi", 2); };
    s->onReceive = [c, &echoes](IUdxPacket* p) {
      if (c->SendBuff(reinterpret_cast<char*>(p->GetPacketPoint()), p->GetPacketLen()) > 0) ++echoes;
    };
    s->onClose = [c](int) { c->UdxDestroy(); };
    c->SetSendWinSize(64);
  };
  RealNode a("127.0.0.1", false, &sinkA), b("127.0.0.4", true, &sinkB);
  ASSERT_TRUE(a.ok && b.ok);
  // The opener opens a second stream from the first one's connect callback and closes the first
  // from its receive callback once the echo is back.
  TestStreamSink firstSink(0, &note), secondSink(0, &note);
  std::atomic<IZrUdxConnect*> second{nullptr};
  IZrUdxConnect* first = a.mgr->CreateConnect(&firstSink, false);
  firstSink.onConnect = [&](int) {
    IZrUdxConnect* c = a.mgr->CreateConnect(&secondSink, false);
    c->UdxConnect("127.0.0.4", static_cast<short>(b.Port()), nullptr, 0);
    second = c;
  };
  firstSink.onReceive = [&](IUdxPacket*) {
    if (firstSink.recvBytes >= 3000) first->UdxClose();
  };
  ASSERT_EQ(first->UdxConnect("127.0.0.4", static_cast<short>(b.Port()), "go", 2), 1);
  ASSERT_TRUE(note.WaitFor([&] { return firstSink.ConnectCount(0) == 1 && second.load() != nullptr; }, 5000));
  std::vector<char> pattern(3000);
  for (int i = 0; i < 3000; ++i) pattern[i] = static_cast<char>(UdxSimPatternByte(0, i));
  ASSERT_EQ(first->SendBuff(pattern.data(), 3000), 3000);
  EXPECT_TRUE(note.WaitFor([&] { return firstSink.recvBytes >= 3000 && sinkB.AcceptedCount() == 2; }, 5000));
  EXPECT_TRUE(note.WaitFor([&] { return sinkB.At(0).sink->CloseCount(0) == 1; }, 5000));
  EXPECT_FALSE(firstSink.corrupt);
  EXPECT_GE(echoes.load(), 1);
  EXPECT_TRUE(
      note.WaitFor([&] { return sinkB.At(1).sink->ConnectCount(0) == 1 && secondSink.ConnectCount(0) == 1; }, 5000));
  EXPECT_TRUE(note.WaitFor([&] { return secondSink.MsgCount() == 1; }, 5000));
  second.load()->UdxDestroy();
  first->UdxDestroy();
  // The first accepted stream destroyed itself; the second is the test's to destroy.
  sinkB.At(0).conn = nullptr;
  sinkB.DestroyAll();
  a.Destroy();
  b.Destroy();
}

TEST_F(ThreadedMgr, StreamsDestroyedWhileTheirCallbacksRunStopCallingBack) {
  TestNotifier note;
  TestMgrSink sinkA, sinkB;
  sinkA.notify = sinkB.notify = &note;
  Streams sa;
  std::vector<std::unique_ptr<SenderThread>> senders;
  {
    RealNode a("127.0.0.1", true, &sinkA), b("127.0.0.4", false, &sinkB);
    ASSERT_TRUE(a.ok && b.ok);
    constexpr int kStreams = 8;
    for (int i = 0; i < kStreams; ++i) ASSERT_TRUE(sa.Open(a.mgr, b.addr, &note));
    ASSERT_TRUE(note.WaitFor([&] { return sinkB.AcceptedCount() == kStreams; }, 5000));
    for (int i = 0; i < kStreams; ++i)
      ASSERT_TRUE(note.WaitFor([&] { return sa.sinks[i]->ConnectCount(0) == 1; }, 5000));
    // Half the receiving streams destroy themselves from inside a receive callback.
    std::vector<std::atomic<bool>> selfDestroyed(kStreams);
    for (int i = 0; i < kStreams; i += 2) {
      IZrUdxConnect* c = sinkB.At(i).conn;
      TestStreamSink* s = sinkB.At(i).sink.get();
      s->onReceive = [c, s, &selfDestroyed, i](IUdxPacket*) {
        if (s->recvBytes > 200000 && !selfDestroyed[i].exchange(true)) c->UdxDestroy();
      };
    }
    for (int i = 0; i < kStreams; ++i)
      senders.push_back(std::make_unique<SenderThread>(sa.conns[i], &note, 0, 1ull << 40));
    ASSERT_TRUE(note.WaitFor(
        [&] {
          for (int i = 0; i < kStreams; i += 2)
            if (!selfDestroyed[i]) return false;
          return true;
        },
        20000));
    // The other half are destroyed from this thread while data keeps arriving.
    for (int i = 1; i < kStreams; i += 2) {
      ASSERT_TRUE(note.WaitFor([&] { return sinkB.At(i).sink->recvBytes > 100000; }, 10000));
      sinkB.At(i).conn->UdxDestroy();
    }
    for (int i = 0; i < kStreams; ++i) sinkB.At(i).conn = nullptr;
    // A callback under way when the destroy came finishes; after that the streams are silent
    // while their openers keep sending.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<int> counts;
    for (int i = 0; i < kStreams; ++i) counts.push_back(sinkB.At(i).sink->callbacks.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < kStreams; ++i) EXPECT_EQ(sinkB.At(i).sink->callbacks.load(), counts[i]) << i;
    // The openers hear their streams closed.
    EXPECT_TRUE(note.WaitFor(
        [&] {
          for (int i = 0; i < kStreams; ++i)
            if (sa.sinks[i]->CloseCount(0) != 1) return false;
          return true;
        },
        5000));
    for (auto& s : senders) s->Join();
    senders.clear();
    sa.DestroyAll();
  }
}

TEST_F(ThreadedMgr, ManagersDestroyedMidTransferLeaveTheirStreamsInert) {
  TestNotifier note;
  TestMgrSink sinkA, sinkB;
  sinkA.notify = sinkB.notify = &note;
  Streams sa;
  std::vector<std::unique_ptr<SenderThread>> senders;
  auto a = std::make_unique<RealNode>("127.0.0.1", false, &sinkA);
  auto b = std::make_unique<RealNode>("127.0.0.4", true, &sinkB);
  ASSERT_TRUE(a->ok && b->ok);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sa.Open(a->mgr, b->addr, &note));
  ASSERT_TRUE(note.WaitFor([&] { return sinkB.AcceptedCount() == 4; }, 5000));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(note.WaitFor([&] { return sa.sinks[i]->ConnectCount(0) == 1; }, 5000));
  for (int i = 0; i < 4; ++i) senders.push_back(std::make_unique<SenderThread>(sa.conns[i], &note, 0, 1ull << 40));
  ASSERT_TRUE(note.WaitFor([&] { return sinkB.At(3).sink->recvBytes > 300000; }, 10000));
  // The receiving manager goes while data arrives and its streams' callbacks run.
  b->Destroy();
  EXPECT_FALSE(sinkB.At(0).conn->IsUdxConnected());
  EXPECT_EQ(sinkB.At(0).conn->SendBuff("x", 1), 0);
  sinkB.DestroyAll();  // after its manager: inert, and freed
  // The sending side hears of it (the closing datagrams) and its senders stop on their own.
  EXPECT_TRUE(note.WaitFor(
      [&] {
        for (int i = 0; i < 4; ++i)
          if (sa.sinks[i]->CloseCount() == 0) return false;
        return true;
      },
      5000));
  // Then the sending manager goes while its application still holds the streams.
  a->Destroy();
  for (auto& s : senders) s->Join();
  for (IZrUdxConnect* c : sa.conns) {
    EXPECT_EQ(c->SendBuff("x", 1), 0);
    EXPECT_EQ(c->UdxConnect("127.0.0.4", 1000, nullptr, 0), 0);
  }
  sa.DestroyAll();
}

TEST_F(ThreadedMgr, ALaterAttachSendsThroughTheNewSocketAndDestroyClosesOnlyWhenAsked) {
  TestNotifier note;
  TestMgrSink sinkB;
  sinkB.notify = &note;
  RealNode b("127.0.0.4", false, &sinkB);
  ASSERT_TRUE(b.ok);
  sockaddr_in first{}, second{};
  const int fd1 = BoundSocket("127.0.0.1", first);
  const int fd2 = BoundSocket("127.0.0.1", second);
  IZrUdxMgr* a = CreateUdxObject(nullptr);
  ASSERT_TRUE(a->Attach(fd1, true));
  // The second descriptor replaces the first for sending (and reading); no new threads start.
  ASSERT_TRUE(a->Attach(fd2, true));
  TestStreamSink s(0, &note);
  IZrUdxConnect* c = a->CreateConnect(&s, false);
  ASSERT_EQ(c->UdxConnect("127.0.0.4", static_cast<short>(b.Port()), "x", 1), 1);
  ASSERT_TRUE(note.WaitFor([&] { return s.ConnectCount(0) == 1; }, 5000));
  sockaddr_in seen{};
  ASSERT_EQ(sinkB.At(0).conn->GetRemoteAddr(reinterpret_cast<sockaddr&>(seen)), 1);
  EXPECT_EQ(seen.sin_port, second.sin_port);
  c->UdxDestroy();
  sinkB.DestroyAll();
  // Destroy(false) leaves the shared socket open for its owner.
  a->Destroy(false);
  EXPECT_NE(fcntl(fd2, F_GETFD), -1);
  close(fd1);
  close(fd2);
  // Destroy(true) closes it.
  sockaddr_in third{};
  const int fd3 = BoundSocket("127.0.0.1", third);
  IZrUdxMgr* d = CreateUdxObject(nullptr);
  ASSERT_TRUE(d->Attach(fd3, false));
  d->Destroy(true);
  EXPECT_EQ(fcntl(fd3, F_GETFD), -1);
}

// Managers with nothing to do sleep until work comes: no link and no pending connect means no
// timed wake-up of any of their threads. Work then wakes them: a stream opens and carries data
// both ways, and a link to a peer that never answers still times out, because opening it gives
// the socket thread its timer back.
TEST_F(ThreadedMgr, IdleManagersSleepUntilWorkComesAndNewLinksGetTheirTimerBack) {
  TestNotifier note;
  TestMgrSink sinkA, sinkB;
  sinkA.notify = sinkB.notify = &note;
  Streams sa;
  UdxStatsEnable(true);
  {
    RealNode a("127.0.0.1", true, &sinkA), b("127.0.0.4", false, &sinkB);
    ASSERT_TRUE(a.ok && b.ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the threads reach their waits
    const uint64_t sleeps = UdxStats().sleeps.load(), wakes = UdxStats().wakeWrites.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Six threads on fixed slices would have slept some 180 times in this second.
    EXPECT_LE(UdxStats().sleeps.load() - sleeps, 2u);
    EXPECT_EQ(UdxStats().wakeWrites.load() - wakes, 0u);

    ASSERT_TRUE(sa.Open(a.mgr, b.addr, &note));
    ASSERT_TRUE(note.WaitFor([&] { return sinkB.AcceptedCount() == 1 && sa.sinks[0]->ConnectCount(0) == 1; }, 5000));
    constexpr uint64_t kOut = 256 << 10, kBack = 128 << 10;
    sinkB.At(0).sink->recvSeed = 31;
    sa.sinks[0]->recvSeed = 32;
    {
      SenderThread out(sa.conns[0], &note, 31, kOut), back(sinkB.At(0).conn, &note, 32, kBack);
      EXPECT_TRUE(
          note.WaitFor([&] { return sinkB.At(0).sink->recvBytes == kOut && sa.sinks[0]->recvBytes == kBack; }, 20000));
    }
    EXPECT_FALSE(sinkB.At(0).sink->corrupt);
    EXPECT_FALSE(sa.sinks[0]->corrupt);
    sa.DestroyAll();
    sinkB.DestroyAll();

    // A fresh manager (no link yet, so its socket thread sleeps without a timer) opens a stream
    // to a port nobody reads: the connect time-out, kept by the link's timer, ends it.
    TestMgrSink sinkC;
    RealNode c("127.0.0.5", false, &sinkC);
    ASSERT_TRUE(c.ok);
    c.mgr->SetTimerTimeout(6, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sockaddr_in nobody{};
    const int quiet = BoundSocket("127.0.0.6", nobody);
    ASSERT_GE(quiet, 0);
    Streams sc;
    ASSERT_TRUE(sc.Open(c.mgr, nobody, &note));
    EXPECT_TRUE(note.WaitFor([&] { return sc.sinks[0]->CallbackCount() > 0; }, 15000));
    EXPECT_EQ(sc.sinks[0]->ConnectCount(0), 0);
    sc.DestroyAll();
    close(quiet);
  }
  UdxStatsEnable(false);
}
