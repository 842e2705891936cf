// Threaded managers in virtual time: the waker and the transport's threads on the virtual clock,
// and managers that send through a port of the caller's (AttachSender) over the in-memory switch,
// which delivers every datagram as a timed event of the scheduler.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "StreamSinks.h"
#include "port/PortSimTime.h"
#include "port/PortTick.h"
#include "udx/Thread.h"
#include "udx/UdxGlobals.h"
#include "udx/UdxStats.h"
#include "udx/UdxWaker.h"
#include "udx/ZrUdxMgr.h"
#include "udx/sim/UdxSimSwitch.h"

namespace {

constexpr uint64_t kStart = 1000000;

// ------------------------------------------------------------------ the waker and CThread

// A thread of the transport's kind that waits once on a waker and notes the virtual time it
// started and ended its wait. With hold set it stays busy after its wait until held is cleared:
// a woken waiter that ran straight to its end would leave virtual time and no longer count.
struct WaitOnce {
  CUdxWaker waker;
  int ms = -1;
  int fd = -1;
  std::atomic<bool> work{false};
  std::atomic<uint64_t> began{0}, ended{0};
  std::atomic<bool> done{false};
  std::atomic<bool> held{false};
  void Body() {
    began = GetTickCount64();
    waker.Wait(ms, fd, [&] { return work.load(); });
    ended = GetTickCount64();
    while (held.load()) std::this_thread::yield();  // busy: not a wait of virtual time
    done = true;
  }
};

class UdxWakerSimTime : public ::testing::Test {
 protected:
  CPortSimTime sim{kStart};
};

// The wait lasts exactly its virtual bound, and the driver's own bound lets the clock run past it
// without any real sleep: the waker never polls its descriptor.
TEST_F(UdxWakerSimTime, BoundedWaitEndsAtItsVirtualDeadline) {
  WaitOnce w;
  w.ms = 5000;
  CCustCallThread<WaitOnce> t;
  const bool statsWereOn = UdxStatsOn();
  UdxStatsEnable(true);
  const uint64_t sleeps = UdxStats().sleeps.load();
  ASSERT_EQ(t.StartEx(&w, &WaitOnce::Body), 0);
  EXPECT_TRUE(sim.RunUntil([&] { return w.done.load(); }, 60000, 1000));
  t.Wait();
  EXPECT_EQ(UdxStats().sleeps.load(), sleeps);
  UdxStatsEnable(statsWereOn);
  EXPECT_EQ(w.began.load(), kStart);
  EXPECT_EQ(w.ended.load(), kStart + 5000);
  EXPECT_EQ(sim.Participants(), 1);  // the thread left virtual time when its body ended
}

// A Signal from a timed event wakes a thread waiting without a bound at that virtual time: the
// thread counts as busy before Signal returns, so the clock stays there until it ran. The woken
// thread is held after its wait until the count was read: the event runs on the thread that
// moved the clock, beside the woken one, which could otherwise end (and stop counting) first.
TEST_F(UdxWakerSimTime, SignalWakesAnUnboundedWaiterAtTheSignalsTime) {
  WaitOnce w;
  w.held = true;
  CCustCallThread<WaitOnce> t;
  ASSERT_EQ(t.StartEx(&w, &WaitOnce::Body), 0);
  CPortSimTime::AddTimer(kStart + 700, [&] {
    w.work = true;
    w.waker.Signal();
    EXPECT_GE(sim.Busy(), 2);  // the timed event's own count and the woken waiter
    w.held = false;
  });
  EXPECT_TRUE(sim.RunUntil([&] { return w.done.load(); }, 60000, 100));
  t.Wait();
  EXPECT_EQ(w.ended.load(), kStart + 700);
  EXPECT_FALSE(sim.Stalled());
}

// Work marked and signalled before the wait begins is taken without waiting at all.
TEST_F(UdxWakerSimTime, SignalBeforeTheWaitIsNotLost) {
  WaitOnce w;
  w.waker.Signal();
  CCustCallThread<WaitOnce> t;
  ASSERT_EQ(t.StartEx(&w, &WaitOnce::Body), 0);
  EXPECT_TRUE(sim.RunUntil([&] { return w.done.load(); }, 60000, 100));
  t.Wait();
  EXPECT_EQ(w.ended.load(), kStart);
}

// A thread that watches a real descriptor: readable at the start, the wait ends at once; else the
// descriptor is looked at again every kSimFdLookMs virtual ms, so data that comes meanwhile is
// seen at the next look instead of holding the clock or stalling it.
TEST_F(UdxWakerSimTime, RealDescriptorIsLookedAtWithoutBlocking) {
  const int efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(efd, 0);
  const uint64_t one = 1;
  ASSERT_EQ(write(efd, &one, sizeof(one)), static_cast<ssize_t>(sizeof(one)));
  {
    WaitOnce w;
    w.fd = efd;
    CCustCallThread<WaitOnce> t;
    ASSERT_EQ(t.StartEx(&w, &WaitOnce::Body), 0);
    EXPECT_TRUE(sim.RunUntil([&] { return w.done.load(); }, 60000, 100));
    t.Wait();
    EXPECT_EQ(w.ended.load(), kStart);
  }
  uint64_t v = 0;
  ASSERT_EQ(read(efd, &v, sizeof(v)), static_cast<ssize_t>(sizeof(v)));
  {
    WaitOnce w;
    w.fd = efd;
    CCustCallThread<WaitOnce> t;
    ASSERT_EQ(t.StartEx(&w, &WaitOnce::Body), 0);
    EXPECT_TRUE(sim.RunFor(1000));
    EXPECT_EQ(w.ended.load() - w.began.load(), static_cast<uint64_t>(CUdxWaker::kSimFdLookMs));
    t.Wait();
  }
  close(efd);
}

// A started thread counts as busy from Start until it waits: the clock does not move while its
// body runs, however long that takes in real time.
TEST_F(UdxWakerSimTime, StartedThreadHoldsTheClockUntilItWaits) {
  struct Slow {
    std::atomic<uint64_t> seenAfterWork{0};
    CUdxWaker waker;
    void Body() {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // real work, not a wait
      seenAfterWork = GetTickCount64();
      waker.Wait(100, -1, [] { return false; });
    }
  } s;
  CCustCallThread<Slow> t;
  ASSERT_EQ(t.StartEx(&s, &Slow::Body), 0);
  EXPECT_TRUE(sim.RunFor(50));
  EXPECT_EQ(s.seenAfterWork.load(), kStart);
  EXPECT_TRUE(sim.RunFor(100));
  t.Wait();
  EXPECT_EQ(sim.Participants(), 1);
}

// Virtual time uninstalled under a waiter without a bound: the waiter goes on waiting in real
// time, and a Signal after the uninstall still wakes it.
TEST(UdxWakerSimTimeEnd, WaiterOutlivesVirtualTimeAndIsStillWoken) {
  WaitOnce w;
  CCustCallThread<WaitOnce> t;
  {
    CPortSimTime sim(kStart);
    ASSERT_EQ(t.StartEx(&w, &WaitOnce::Body), 0);
    CPortSimTime::AddTimer(kStart + 1000, [] {});  // something ahead, so the idle waiter is no stall
    EXPECT_TRUE(sim.RunFor(50));
    EXPECT_FALSE(w.done.load());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it reach its real wait
  EXPECT_FALSE(w.done.load());
  w.work = true;
  w.waker.Signal();
  t.Wait();
  EXPECT_TRUE(w.done.load());
}

// ------------------------------------------------------------------ managers on the switch

// A manager that sends through the switch from its own address and is fed what the switch
// delivers there.
class SwitchNode : public IRowUdp, public IUdxSimEndpoint {
 public:
  SwitchNode(CUdxSimSwitch* sw, int index, IZrUdxMgrSink* sink) : m_sw(sw) {
    std::snprintf(ip, sizeof(ip), "127.0.0.%d", index + 1);
    port = static_cast<uint16_t>(5000 + index);
    addr = CUdxSimSwitch::MakeAddr(ip, port);
    mgr = CreateUdxObject(sink);
    m_sw->Attach(addr, this);
    ok = mgr->AttachSender(this, addr);
  }
  ~SwitchNode() override { Destroy(); }
  // The switch forgets the address first: nothing is delivered to a manager that goes.
  void Destroy() {
    if (mgr == nullptr) return;
    m_sw->Detach(addr);
    mgr->Destroy(false);
    mgr = nullptr;
  }

  // --- IRowUdp: any of the manager's threads.
  int __SendUdxBuff(sockaddr* to, uint8_t* data, int len) override {
    if (to == nullptr || data == nullptr || len <= 0 || to->sa_family != AF_INET) return 0;
    m_sw->Send(addr, *reinterpret_cast<const sockaddr_in*>(to), data, len);
    sent.fetch_add(1, std::memory_order_relaxed);
    return 1;
  }
  void PostIORequst(bool, bool) override {}
  void SetRead(bool) override {}

  // --- IUdxSimEndpoint: on the thread that moves the clock.
  void OnSimDatagram(const sockaddr_in& from, const uint8_t* data, int len) override {
    const UdxRecvDatagram d{from, data, len};
    mgr->OnUdpReceive(&d, 1);
  }

  IZrUdxMgr* mgr = nullptr;
  sockaddr_in addr{};
  char ip[32] = {};
  uint16_t port = 0;
  bool ok = false;
  std::atomic<uint64_t> sent{0};

 private:
  CUdxSimSwitch* m_sw;
};

// One stream from a node to another carrying `total` pattern bytes, pumped from the sender's
// callbacks (connect and send room, on the transport's threads); the receiver notes the virtual
// time the last byte arrived.
struct Transfer {
  TestStreamSink out;
  TestMgrSink in;
  IZrUdxConnect* conn = nullptr;
  std::mutex mu;
  PatternSender sender;  // under mu
  std::atomic<uint64_t> total{0};
  std::atomic<uint64_t> doneAt{0};

  Transfer(uint64_t seed, uint64_t bytes) : out(seed + 1), total(bytes) {
    in.recvSeed = seed;
    sender.seed = seed;
    sender.total = bytes;
    out.onConnect = [this](int error) {
      if (error == 0) Pump();
    };
    out.onSend = [this] { Pump(); };
    in.onAccept = [this](IZrUdxConnect*, TestStreamSink* s) {
      s->onReceive = [this, s](IUdxPacket*) {
        if (s->recvBytes.load() >= total && doneAt.load() == 0) doneAt = GetTickCount64();
      };
    };
  }
  void Pump() {
    std::lock_guard<std::mutex> g(mu);
    sender.Pump();
  }
  bool Open(SwitchNode& from, const SwitchNode& to) {
    conn = from.mgr->CreateConnect(&out, false);
    {
      std::lock_guard<std::mutex> g(mu);
      sender.conn = conn;
    }
    return conn->UdxConnect(to.ip, static_cast<short>(to.port), "hi", 2) != 0;
  }
  uint64_t Received() {
    std::lock_guard<std::mutex> g(in.mu);
    return in.accepted.empty() ? 0 : in.accepted[0].sink->recvBytes.load();
  }
  bool Corrupt() {
    std::lock_guard<std::mutex> g(in.mu);
    return !in.accepted.empty() && in.accepted[0].sink->corrupt.load();
  }
  int Closes() {
    std::lock_guard<std::mutex> g(in.mu);
    return out.CloseCount() + (in.accepted.empty() ? 0 : in.accepted[0].sink->CloseCount());
  }
  // Streams go before their managers.
  void Destroy() {
    if (conn) conn->UdxDestroy();
    conn = nullptr;
    in.DestroyAll();
  }
};

class SimTimeMgr : public ::testing::Test {
 protected:
  void SetUp() override { GlobalAddRef(); }
  void TearDown() override { GlobalRelease(); }
};

UdxSimPathParams LossyPath() {
  UdxSimPathParams p;
  p.lossRate = 0.02;
  p.delayMs = 20;
  return p;
}

struct PairRun {
  uint64_t ms = 0;  // virtual ms from the stream's opening to its last byte
  uint64_t sentA = 0, sentB = 0;
  UdxSimStats stats;
  bool intact = false;
};

// Node 0 sends `bytes` to node 1 over a path of 2 % loss and 20 ms one way.
PairRun RunPair(uint64_t seed, uint64_t bytes) {
  PairRun r;
  CPortSimTime sim(kStart);
  CUdxSimSwitch sw(seed);
  sw.SetDefaultParams(LossyPath());
  sw.SetSimTimeDelivery(true);
  Transfer t(seed, bytes);
  {
    SwitchNode a(&sw, 0, nullptr), b(&sw, 1, &t.in);
    EXPECT_TRUE(a.ok && b.ok);
    EXPECT_TRUE(t.Open(a, b));
    const uint64_t opened = sim.Now();
    EXPECT_TRUE(sim.RunUntil([&] { return t.doneAt.load() != 0; }, 600000, 100)) << "got " << t.Received();
    r.ms = t.doneAt.load() - opened;
    r.intact = t.Received() == bytes && !t.Corrupt() && t.Closes() == 0;
    r.sentA = a.sent.load();
    r.sentB = b.sent.load();
    r.stats = sw.Stats();
    t.Destroy();
  }
  return r;
}

}  // namespace

// AttachSender's refusals and the address it reports; a manager that sends through a port of
// the caller's takes no descriptor later.
TEST_F(SimTimeMgr, AttachSenderRefusesWhatItCannotRun) {
  CPortSimTime sim(kStart);
  CUdxSimSwitch sw(1);
  sw.SetSimTimeDelivery(true);
  SwitchNode n(&sw, 0, nullptr);
  ASSERT_TRUE(n.ok);
  sockaddr got{};
  ASSERT_EQ(n.mgr->GetLocalAddr(got), 1);
  const sockaddr_in& in = *reinterpret_cast<const sockaddr_in*>(&got);
  EXPECT_EQ(in.sin_addr.s_addr, n.addr.sin_addr.s_addr);
  EXPECT_EQ(in.sin_port, n.addr.sin_port);
  EXPECT_FALSE(n.mgr->AttachSender(&n, n.addr));  // runs already
  const int efd = eventfd(0, EFD_CLOEXEC);
  EXPECT_FALSE(n.mgr->Attach(efd, false));  // no descriptor to replace
  close(efd);

  IZrUdxMgr* idle = CreateUdxObject(nullptr);
  EXPECT_FALSE(idle->AttachSender(nullptr, n.addr));
  idle->Destroy(false);
  // The manager's socket, data and connect threads take part beside the driver, until it goes.
  EXPECT_EQ(sim.Participants(), 4);
  n.Destroy();
  EXPECT_EQ(sim.Participants(), 1);
}

// A few MB over a path with 2 % loss and 20 ms each way arrive intact, in a virtual time that
// fits the path: more than the handshake's and a window's round trips, less than a crawl.
TEST_F(SimTimeMgr, TransferThroughALossyPathArrivesIntact) {
  constexpr uint64_t kBytes = 4 << 20;
  const auto wallStart = std::chrono::steady_clock::now();
  const PairRun r = RunPair(11, kBytes);
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
  EXPECT_TRUE(r.intact);
  EXPECT_GT(r.stats.lost, 0u);
  // Every payload datagram carries at most 1266 bytes.
  EXPECT_GE(r.sentA, kBytes / 1266);
  EXPECT_GT(r.sentB, 0u);
  // The handshake and the first data take two round trips of 40 ms at least.
  EXPECT_GE(r.ms, 80u);
  EXPECT_LE(r.ms, 120000u);
  std::printf("4 MiB: %llu virtual ms, %llu + %llu datagrams, %llu lost, %.0f ms wall\n",
              static_cast<unsigned long long>(r.ms), static_cast<unsigned long long>(r.sentA),
              static_cast<unsigned long long>(r.sentB), static_cast<unsigned long long>(r.stats.lost), wallMs);
}

// Four managers in a ring, each sending to the next at once: every stream arrives intact.
TEST_F(SimTimeMgr, RingOfManagersTransfersAtOnce) {
  constexpr int kNodes = 4;
  constexpr uint64_t kBytes = 512 << 10;
  CPortSimTime sim(kStart);
  CUdxSimSwitch sw(3);
  sw.SetDefaultParams(LossyPath());
  sw.SetSimTimeDelivery(true);
  std::vector<std::unique_ptr<Transfer>> transfers;
  for (int i = 0; i < kNodes; ++i) transfers.push_back(std::make_unique<Transfer>(100 + i, kBytes));
  {
    std::vector<std::unique_ptr<SwitchNode>> nodes;
    // Node i accepts the stream of node i - 1.
    for (int i = 0; i < kNodes; ++i)
      nodes.push_back(std::make_unique<SwitchNode>(&sw, i, &transfers[(i + kNodes - 1) % kNodes]->in));
    for (int i = 0; i < kNodes; ++i) {
      ASSERT_TRUE(nodes[i]->ok);
      ASSERT_TRUE(transfers[i]->Open(*nodes[i], *nodes[(i + 1) % kNodes]));
    }
    EXPECT_TRUE(sim.RunUntil(
        [&] {
          for (auto& t : transfers)
            if (t->doneAt.load() == 0) return false;
          return true;
        },
        600000, 100));
    for (int i = 0; i < kNodes; ++i) {
      EXPECT_EQ(transfers[i]->Received(), kBytes) << "stream " << i;
      EXPECT_FALSE(transfers[i]->Corrupt()) << "stream " << i;
      EXPECT_EQ(transfers[i]->Closes(), 0) << "stream " << i;
    }
    for (auto& t : transfers) t->Destroy();
  }
}

// Idle links let virtual time run: ten virtual minutes with an open stream and nothing to send
// pass with keep-alives both ways, no link times out, and the stream still carries data after.
TEST_F(SimTimeMgr, IdleLinksLetTheClockRunWithKeepAlives) {
  CPortSimTime sim(kStart);
  CUdxSimSwitch sw(5);
  UdxSimPathParams p;
  p.delayMs = 20;
  sw.SetDefaultParams(p);
  sw.SetSimTimeDelivery(true);
  Transfer t(7, 64 << 10);
  {
    SwitchNode a(&sw, 0, nullptr), b(&sw, 1, &t.in);
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_TRUE(t.Open(a, b));
    ASSERT_TRUE(sim.RunUntil([&] { return t.doneAt.load() != 0; }, 60000, 100));
    const uint64_t sentA = a.sent.load(), sentB = b.sent.load();
    const auto wallStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(sim.RunFor(10 * 60 * 1000));
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
    // A keep-alive every few seconds each way (3.5 s of silence), answered.
    EXPECT_GE(a.sent.load() - sentA, 100u);
    EXPECT_GE(b.sent.load() - sentB, 100u);
    EXPECT_EQ(t.Closes(), 0);
    EXPECT_TRUE(t.conn->IsUdxConnected());
    std::printf("10 idle virtual minutes: %.0f ms wall, %llu + %llu datagrams\n", wallMs,
                static_cast<unsigned long long>(a.sent.load() - sentA),
                static_cast<unsigned long long>(b.sent.load() - sentB));
    // Still a working stream.
    const uint64_t more = 32 << 10;
    t.total = (64 << 10) + more;
    t.doneAt = 0;
    {
      std::lock_guard<std::mutex> g(t.mu);
      t.sender.total += more;
    }
    t.Pump();
    EXPECT_TRUE(sim.RunUntil([&] { return t.doneAt.load() != 0; }, 60000, 100));
    EXPECT_FALSE(t.Corrupt());
    t.Destroy();
  }
}

// Managers on real loopback sockets that their socket threads read, in virtual time: the sockets
// are looked at without blocking and between looks the threads wait on the virtual clock, so a
// stream still opens and carries its bytes, and the virtual time stays within the looks' bounds.
TEST_F(SimTimeMgr, ReadingManagersOnRealSocketsWorkInVirtualTime) {
  CPortSimTime sim(kStart);
  Transfer t(31, 256 << 10);
  IZrUdxMgr* a = CreateUdxObject(nullptr);
  IZrUdxMgr* b = CreateUdxObject(&t.in);
  ASSERT_TRUE(a->Create(0));
  ASSERT_TRUE(b->Create(0));
  EXPECT_EQ(sim.Participants(), 7);
  sockaddr got{};
  ASSERT_EQ(b->GetLocalAddr(got), 1);
  const uint16_t port = ntohs(reinterpret_cast<const sockaddr_in*>(&got)->sin_port);
  t.conn = a->CreateConnect(&t.out, false);
  {
    std::lock_guard<std::mutex> g(t.mu);
    t.sender.conn = t.conn;
  }
  ASSERT_TRUE(t.conn->UdxConnect("127.0.0.1", static_cast<short>(port), "hi", 2));
  EXPECT_TRUE(sim.RunUntil([&] { return t.doneAt.load() != 0; }, 120000, 100)) << "got " << t.Received();
  EXPECT_EQ(t.Received(), 256u << 10);
  EXPECT_FALSE(t.Corrupt());
  // Loopback adds no delay: each hop waits at most one look (20 ms) of the receiving socket thread.
  EXPECT_LE(t.doneAt.load() - kStart, 5000u);
  t.Destroy();
  a->Destroy(true);
  b->Destroy(true);
  EXPECT_EQ(sim.Participants(), 1);
}
