#include "port/PortSimTime.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PortLoopThread.h"
#include "port/PortEvent.h"
#include "port/PortSocket.h"
#include "port/PortThread.h"
#include "port/PortTick.h"

namespace {

constexpr uint64_t kStart = 1000000;

// A thread with a periodic duty of its own (every nPeriodMs) that answers pings: each ping is
// passed on to the peer through a timed event nDelayMs later, as a link with that one-way delay.
class CPingThread : public CPortThread {
 public:
  static constexpr int32_t kMsgPing = 100;

  CPingThread(uint64_t nPeriodMs, uint64_t nDelayMs) : m_nPeriodMs(nPeriodMs), m_nDelayMs(nDelayMs) {}
  ~CPingThread() override { quitnotify(true); }

  CPingThread* peer = nullptr;
  // Filled on the thread; read after it has ended.
  std::vector<uint64_t> pingsAt;
  std::vector<int64_t> pingNumbers;
  std::vector<uint64_t> dutiesAt;

 protected:
  int run() override {
    uint64_t next = GetTickCount64() + m_nPeriodMs;
    while (!IsQuitting()) {
      const uint64_t now = GetTickCount64();
      if (now >= next) {
        dutiesAt.push_back(now);
        next += m_nPeriodMs;
      }
      ProcessThreadMsg(kAllMessages);
      ProcessSocketEventCallBack(static_cast<unsigned>(PortWaitUntilTick(next, GetTickCount64(), 60000)));
    }
    return 0;
  }

  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortThread::OnThreadMsg(msg);
    if (r < 0) return r;
    if (msg.nMsgID == kMsgPing) {
      pingsAt.push_back(GetTickCount64());
      pingNumbers.push_back(msg.wParam);
      CPingThread* to = peer;
      const intptr_t n = msg.wParam + 1;
      CPortSimTime::AddTimer(GetTickCount64() + m_nDelayMs, [to, n] { to->PostThreadMsg(kMsgPing, n, 0, 0); });
    }
    return 0;
  }

 private:
  uint64_t m_nPeriodMs;
  uint64_t m_nDelayMs;
};

// A thread whose body is one wait of a CPortThread: a readiness pass or a wait for a descriptor.
class CWaitOnceThread : public CPortThread {
 public:
  CWaitOnceThread(bool bPass, int fd) : m_bPass(bPass), m_fd(fd) { CreateThread(); }
  ~CWaitOnceThread() override { quitnotify(true); }
  std::atomic<int> result{-1};
  std::atomic<uint64_t> endedAt{0};

 protected:
  int run() override {
    result = m_bPass ? ProcessSocketEventCallBack(33000) : WaitReadableOrMessage(m_fd, 33000);
    endedAt = GetTickCount64();
    CPortSimTime::WakeDriver();
    return 0;
  }

 private:
  bool m_bPass;
  int m_fd;
};

// Records its turns into a shared log: each turn marks itself inside (so overlapping turns
// show), writes its id, spins a little and sleeps 1 to 3 virtual ms, 40 times (no sleep after
// the last: a thread joined while it sleeps would hold the clock).
class CTurnThread : public CPortThread {
 public:
  struct Shared {
    std::mutex mu;
    std::vector<int> log;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
  };
  CTurnThread(int id, Shared& shared) : m_id(id), m_shared(shared) { CreateThread(); }
  ~CTurnThread() override { quitnotify(true); }

 protected:
  int run() override {
    for (int i = 0; i < 40 && !IsQuitting(); ++i) {
      const int now = m_shared.inside.fetch_add(1) + 1;
      int seen = m_shared.most.load();
      while (now > seen && !m_shared.most.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard<std::mutex> g(m_shared.mu);
        m_shared.log.push_back(m_id);
      }
      for (int k = 0; k < 200; ++k) std::this_thread::yield();
      m_shared.inside.fetch_sub(1);
      if (i + 1 < 40) Sleep(static_cast<unsigned>((m_id + i) % 3 + 1));
    }
    return 0;
  }

 private:
  const int m_id;
  Shared& m_shared;
};

}  // namespace

// Serial mode: threads whose waits end at the same virtual times take turns one at a time, in
// the order they were woken, so a run's interleaving repeats; and ending the threads (a join
// from a thread that takes part) does not hang.
TEST(PortSimTime, SerialModeRunsOneThreadAtATimeAndRepeats) {
  auto run = [](std::vector<int>& log) {
    CPortSimTime sim(kStart);
    sim.SetSerial(true);
    CTurnThread::Shared shared;
    {
      std::vector<std::unique_ptr<CTurnThread>> threads;
      for (int id = 0; id < 6; ++id) threads.push_back(std::make_unique<CTurnThread>(id, shared));
      EXPECT_TRUE(sim.RunUntil(
          [&] {
            std::lock_guard<std::mutex> g(shared.mu);
            return shared.log.size() == 6 * 40;
          },
          10000, 1));
    }  // each thread's end is joined here, by the driver
    EXPECT_EQ(shared.most.load(), 1) << "two threads ran at once";
    log = shared.log;
  };
  std::vector<int> first, second;
  run(first);
  run(second);
  ASSERT_EQ(first.size(), 240u);
  EXPECT_EQ(first, second);
}

// Two threads ping-pong over a 40 ms "link" for an hour of virtual time, each with its own
// 250 ms duty: every ping and every duty happens at exactly its virtual time, and the hour
// takes a small fraction of a real one.
TEST(PortSimTime, PingPongRunsAnHourAtExactVirtualTimes) {
  constexpr uint64_t kHour = 3600 * 1000;
  const auto wall0 = std::chrono::steady_clock::now();
  CPortSimTime sim(kStart);
  {
    CPingThread a(250, 40), b(250, 40);
    a.peer = &b;
    b.peer = &a;
    a.CreateThread();
    b.CreateThread();
    EXPECT_EQ(sim.Participants(), 3);
    a.PostThreadMsg(CPingThread::kMsgPing, 0, 0, 0);
    EXPECT_TRUE(sim.RunFor(kHour + 1));  // the hour's last millisecond included
    EXPECT_EQ(sim.Now(), kStart + kHour + 1);
    a.quitnotify(true);
    b.quitnotify(true);

    // Ping n reaches its thread at n * 40 ms: a to b, b to a, ...
    const std::vector<uint64_t>* at[2] = {&a.pingsAt, &b.pingsAt};
    const std::vector<int64_t>* num[2] = {&a.pingNumbers, &b.pingNumbers};
    size_t total = 0;
    for (int side = 0; side < 2; ++side) {
      ASSERT_EQ(at[side]->size(), num[side]->size());
      for (size_t i = 0; i < at[side]->size(); ++i) {
        const int64_t n = (*num[side])[i];
        ASSERT_EQ(n % 2, side) << i;
        ASSERT_EQ((*at[side])[i], kStart + 40 * static_cast<uint64_t>(n)) << "ping " << n;
        if (i > 0) {
          ASSERT_EQ(n, (*num[side])[i - 1] + 2);
        }
      }
      total += at[side]->size();
    }
    EXPECT_EQ(total, kHour / 40 + 1);  // pings 0 .. 90000
    for (const CPingThread* t : {&a, &b}) {
      ASSERT_EQ(t->dutiesAt.size(), kHour / 250);  // 250 ms .. the hour
      for (size_t i = 0; i < t->dutiesAt.size(); ++i) ASSERT_EQ(t->dutiesAt[i], kStart + 250 * (i + 1)) << i;
    }
  }
  EXPECT_EQ(sim.Participants(), 1);
  const double wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  RecordProperty("wall_ms", static_cast<int>(wallS * 1000));
  std::printf("an hour of virtual ping-pong took %.3f s of wall time\n", wallS);
}

// Every virtual-time wait ends at exactly its due when nothing wakes it: 33 s on an event (with
// and without a condition), a sleep, a readiness pass, a wait for a real descriptor (which is only
// looked at: one that is readable already ends the wait at once).
TEST(PortSimTime, TimedWaitsEndAtExactlyTheirDue) {
  enum Kind { kWaitFor, kWait, kSleep, kPass, kQuietFd, kReadyFd };
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {{"pWaitFor", kWaitFor}, {"pWait", kWait},       {"Sleep", kSleep},
               {"pass", kPass},        {"quiet fd", kQuietFd}, {"ready fd", kReadyFd}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CPortSimTime sim(kStart);
    CPortEvent ev;
    std::atomic<uint64_t> endedAt{0};
    std::atomic<int> result{-1};
    if (c.kind == kPass || c.kind == kQuietFd || c.kind == kReadyFd) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      if (c.kind == kReadyFd) {
        ASSERT_EQ(write(fds[1], "x", 1), 1);
      }
      {
        CWaitOnceThread t(c.kind == kPass, fds[0]);
        EXPECT_TRUE(sim.RunUntil([&] { return t.endedAt.load() != 0; }, 60000));
        EXPECT_EQ(t.result.load(), c.kind == kReadyFd ? 1 : 0);
        EXPECT_EQ(t.endedAt.load(), c.kind == kReadyFd ? kStart : kStart + 33000);
      }
      close(fds[0]);
      close(fds[1]);
      continue;
    }
    CPortSimTimeTicket ticket;
    std::thread waiter([&, tk = std::move(ticket)]() mutable {
      CPortSimTimeThread part(std::move(tk));
      ev.pLock();
      if (c.kind == kWaitFor) result = ev.pWaitFor(33000, [] { return false; });
      if (c.kind == kWait) {
        int r = 1;
        while (r == 1) r = ev.pWait(33000);  // a wait may end early, never late
        result = r;
      }
      ev.pUnLock();
      if (c.kind == kSleep) {
        Sleep(33000);
        result = 0;
      }
      endedAt = GetTickCount64();
      CPortSimTime::WakeDriver();
    });
    EXPECT_TRUE(sim.RunUntil([&] { return endedAt.load() != 0; }, 60000));
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(endedAt.load(), kStart + 33000);
    EXPECT_EQ(sim.Now(), kStart + 33000);
  }
}

// Work handed from one thread to another never lets the clock move between the hand-over and
// the receiver's look at it: the consumer always reads the time the item was produced, while a
// third thread with its own short timers keeps giving the clock a reason to move.
TEST(PortSimTime, HandOverNeverLetsTimeMove) {
  enum How { kSetEvent, kResetEvent, kPost, kWake };
  const struct {
    const char* name;
    How how;
  } cases[] = {{"SetEvent", kSetEvent}, {"ResetEvent", kResetEvent}, {"PostThreadMsg", kPost}, {"Wake", kWake}};
  constexpr int kItems = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Item {
      int n;
      uint64_t producedAt;
    };
    struct Shared {
      CPortEvent ev;
      std::deque<Item> items;  // under ev's mutex
      bool bDone = false;
      std::vector<int64_t> lateness;  // consumer only
    } sh;

    // The consumer: an event waiter (std::thread) or a CPortThread fed by messages or Wake().
    class CConsumer : public CPortThread {
     public:
      explicit CConsumer(Shared* p) : m_p(p) { CreateThread(); }
      ~CConsumer() override { quitnotify(true); }
      std::atomic<int> got{0};

     protected:
      int run() override {
        while (!IsQuitting()) {
          ProcessThreadMsg(kAllMessages);
          Drain();
          ProcessSocketEventCallBack(5);  // short passes: the clock has its own reasons to move
        }
        return 0;
      }
      int OnThreadMsg(tagPortThreadMsg& msg) override {
        const int r = CPortThread::OnThreadMsg(msg);
        if (r < 0) return r;
        m_p->lateness.push_back(static_cast<int64_t>(GetTickCount64() - static_cast<uint64_t>(msg.lParam)));
        got++;
        return 0;
      }
      void Drain() {
        m_p->ev.pLock();
        while (!m_p->items.empty()) {
          m_p->lateness.push_back(static_cast<int64_t>(GetTickCount64() - m_p->items.front().producedAt));
          m_p->items.pop_front();
          got++;
        }
        m_p->ev.pUnLock();
      }

     private:
      Shared* m_p;
    };

    CPortSimTime sim(kStart);
    std::atomic<int> consumed{0};
    std::unique_ptr<CConsumer> threadConsumer;
    std::thread eventConsumer;
    if (c.how == kSetEvent || c.how == kResetEvent) {
      CPortSimTimeTicket ticket;
      eventConsumer = std::thread([&, tk = std::move(ticket)]() mutable {
        CPortSimTimeThread part(std::move(tk));
        sh.ev.pLock();
        for (;;) {
          sh.ev.pWaitFor(CPortEvent::kInfinite, [&] { return !sh.items.empty() || sh.bDone; });
          if (sh.items.empty()) break;
          sh.lateness.push_back(static_cast<int64_t>(GetTickCount64() - sh.items.front().producedAt));
          sh.items.pop_front();
          consumed++;
        }
        sh.ev.pUnLock();
      });
    } else {
      threadConsumer = std::make_unique<CConsumer>(&sh);
    }
    // Noise: a thread that wakes every 3 ms.
    CPortSimTimeTicket noiseTicket;
    std::atomic<bool> stopNoise{false};
    std::thread noise([&, tk = std::move(noiseTicket)]() mutable {
      CPortSimTimeThread part(std::move(tk));
      while (!stopNoise) Sleep(3);
    });
    // The producer: one item every 1..7 ms, handed over as the case says.
    CPortSimTimeTicket producerTicket;
    std::atomic<bool> produced{false};
    std::thread producer([&, tk = std::move(producerTicket)]() mutable {
      CPortSimTimeThread part(std::move(tk));
      for (int i = 0; i < kItems; ++i) {
        Sleep(1 + static_cast<uint32_t>(i % 7));
        const uint64_t now = GetTickCount64();
        if (c.how == kPost) {
          threadConsumer->PostThreadMsg(200, i, static_cast<intptr_t>(now), 0);
          continue;
        }
        sh.ev.pLock();
        sh.items.push_back(Item{i, now});
        if (c.how == kSetEvent) sh.ev.SetEvent();
        if (c.how == kResetEvent) sh.ev.ResetEvent();
        sh.ev.pUnLock();
        if (c.how == kWake) threadConsumer->Wake();
      }
      produced = true;
    });
    auto count = [&] { return threadConsumer ? threadConsumer->got.load() : consumed.load(); };
    EXPECT_TRUE(sim.RunUntil([&] { return produced && count() == kItems; }, 60000, 1));
    producer.join();
    if (eventConsumer.joinable()) {
      sh.ev.pLock();
      sh.bDone = true;
      sh.ev.SetEvent();
      sh.ev.pUnLock();
      eventConsumer.join();
    }
    threadConsumer.reset();
    stopNoise = true;
    EXPECT_TRUE(sim.RunFor(10));
    noise.join();
    ASSERT_EQ(sh.lateness.size(), static_cast<size_t>(kItems));
    for (size_t i = 0; i < sh.lateness.size(); ++i) ASSERT_EQ(sh.lateness[i], 0) << "item " << i;
  }
}

// Every thread waiting with nothing that could wake it is reported as a stall, at once and without
// moving the clock; the threads carry on once someone wakes them.
TEST(PortSimTime, StallIsReportedInsteadOfHanging) {
  CPortSimTime sim(kStart);
  std::atomic<int> stalls{0};
  sim.SetStallHandler([&] { stalls++; });
  CPortEvent ev;
  bool bGo = false;  // under ev's mutex
  std::atomic<uint64_t> wokeAt{0};
  CPortSimTimeTicket ticket;
  std::thread waiter([&, tk = std::move(ticket)]() mutable {
    CPortSimTimeThread part(std::move(tk));
    Sleep(500);
    ev.pLock();
    ev.pWaitFor(CPortEvent::kInfinite, [&] { return bGo; });
    ev.pUnLock();
    wokeAt = GetTickCount64();
    CPortSimTime::WakeDriver();
  });
  EXPECT_FALSE(sim.RunUntil([] { return false; }, 10 * 60 * 1000));
  EXPECT_TRUE(sim.Stalled());
  EXPECT_EQ(stalls.load(), 1);
  EXPECT_EQ(sim.Now(), kStart + 500);

  ev.pLock();
  bGo = true;
  ev.SetEvent();
  ev.pUnLock();
  EXPECT_TRUE(sim.RunUntil([&] { return wokeAt.load() != 0; }, 1000));
  EXPECT_FALSE(sim.Stalled());
  waiter.join();
  EXPECT_EQ(wokeAt.load(), kStart + 500);
}

// The driver alone, waiting without a deadline for a thread outside virtual time: a stall is
// reported, and the outside thread's SetEvent still wakes it.
TEST(PortSimTime, DriverWaitingForAnOutsideThread) {
  CPortSimTime sim(kStart);
  std::atomic<int> stalls{0};
  sim.SetStallHandler([&] { stalls++; });
  CPortEvent ev;
  bool bGo = false;  // under ev's mutex
  std::thread outside([&] {
    while (stalls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ev.pLock();
    bGo = true;
    ev.SetEvent();
    ev.pUnLock();
  });
  ev.pLock();
  EXPECT_EQ(ev.pWaitFor(CPortEvent::kInfinite, [&] { return bGo; }), 1);
  ev.pUnLock();
  outside.join();
  EXPECT_EQ(stalls.load(), 1);
  EXPECT_EQ(sim.Now(), kStart);
}

// A real socket on a thread in virtual time is only polled: a datagram that arrives while the
// thread waits out a 1 s pass is served by the next pass, at exactly the next virtual second.
TEST(PortSimTime, RealSocketsArePolledBetweenVirtualWaits) {
  class CRecorder : public CPortSocket {
   public:
    std::atomic<uint64_t> at{0};
    int OnReceive(int e) override {
      char buf[64];
      while (Receive(buf, sizeof buf) > 0) {
      }
      at = GetTickCount64();
      return e;
    }
  };
  CPortSimTime sim(kStart);
  CPortLoopThread t(1000);
  std::unique_ptr<CRecorder> sock;
  unsigned short port = 0;
  t.Call([&] {
    sock = std::make_unique<CRecorder>();
    ASSERT_EQ(sock->Create(0, SOCK_DGRAM, "127.0.0.1"), 0);
    port = sock->GetLocalPort();
  });
  ASSERT_NE(port, 0);
  sim.RunFor(300);  // the thread waits in its first 1 s pass
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 1);
  close(fd);
  EXPECT_TRUE(sim.RunUntil([&] { return sock->at.load() != 0; }, 5000, 100));
  EXPECT_EQ(sock->at.load(), kStart + 1000);
  t.Call([&] { sock.reset(); });  // closed on its own thread
}

// Timed events and waiters due at one time are taken by time, then in the order they were
// registered; a cancelled event never runs and one set in the past runs at the current time.
TEST(PortSimTime, TiesGoInRegistrationOrder) {
  CPortSimTime sim(kStart);
  std::mutex mu;
  std::vector<std::string> log;
  auto note = [&](const std::string& s) {
    std::lock_guard<std::mutex> lk(mu);
    log.push_back(s + "@" + std::to_string(GetTickCount64() - kStart));
  };
  CPortSimTime::AddTimer(kStart + 20, [&] { note("t20a"); });
  CPortSimTime::AddTimer(kStart + 10, [&] { note("t10"); });
  const uint64_t cancelled = CPortSimTime::AddTimer(kStart + 10, [&] { note("cancelled"); });
  CPortSimTime::AddTimer(kStart + 20, [&] { note("t20b"); });
  EXPECT_TRUE(CPortSimTime::CancelTimer(cancelled));
  EXPECT_FALSE(CPortSimTime::CancelTimer(cancelled));
  // A waiter whose due (20) is registered after t20a and t20b, and a timer it sets in the past.
  CPortSimTimeTicket ticket;
  std::thread t([&, tk = std::move(ticket)]() mutable {
    CPortSimTimeThread part(std::move(tk));
    Sleep(20);
    note("sleeper");
    CPortSimTime::AddTimer(kStart + 5, [&] { note("past"); });
    CPortSimTime::AddTimer(kStart + 20, [&] { note("t20c"); });
  });
  sim.RunFor(100);
  t.join();
  const std::vector<std::string> want = {"t10@10", "t20a@20", "t20b@20", "sleeper@20", "past@20", "t20c@20"};
  std::lock_guard<std::mutex> lk(mu);
  EXPECT_EQ(log, want);
}

// Uninstalling gives the real clock back; a thread that took part and still waits is woken and
// from then on works in real time.
TEST(PortSimTime, UninstallRestoresTheRealClock) {
  constexpr uint64_t kFar = 50000000000ull;  // far beyond any real tick of this process
  auto sim = std::make_unique<CPortSimTime>(kFar);
  EXPECT_TRUE(PortSimOn());
  EXPECT_TRUE(PortTickIsReplaced());
  EXPECT_EQ(GetTickCount64(), kFar);
  CPortLoopThread t(1000);
  std::atomic<uint64_t> seen{0};
  t.Call([&] { seen = GetTickCount64(); });
  EXPECT_EQ(seen.load(), kFar);
  sim->RunFor(5000);  // the loop thread waits in its 1 s passes meanwhile
  EXPECT_EQ(GetTickCount64(), kFar + 5000);
  sim.reset();

  EXPECT_FALSE(PortSimOn());
  EXPECT_FALSE(PortTickIsReplaced());
  const uint64_t real = GetTickCount64();
  EXPECT_LT(real, kFar);
  const auto w0 = std::chrono::steady_clock::now();
  Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - w0, std::chrono::milliseconds(19));
  t.Call([&] { seen = GetTickCount64(); });  // answered at once, not after a pass of 1 s
  EXPECT_GE(seen.load(), real);
  EXPECT_LT(seen.load(), real + 900);
}

// Threads started while virtual time is installed take part until their bodies end; a thread
// started before, or a plain thread without a guard, stays outside it.
TEST(PortSimTime, OnlyThreadsStartedWhileInstalledTakePart) {
  EXPECT_FALSE(PortSimOn());
  EXPECT_EQ(PortSimCurrent(), nullptr);
  CPortLoopThread before(10);
  CPortSimTime sim(kStart);
  EXPECT_NE(PortSimCurrent(), nullptr);  // the driver
  {
    CPortLoopThread a(10);
    CPortLoopThread b(10);
    EXPECT_EQ(sim.Participants(), 3);
    std::atomic<bool> inTime{false};
    a.Call([&] { inTime = PortSimCurrent() != nullptr; });
    EXPECT_TRUE(inTime.load());
    before.Call([&] { inTime = PortSimCurrent() != nullptr; });
    EXPECT_FALSE(inTime.load());
  }
  EXPECT_EQ(sim.Participants(), 1);
  std::thread plain([] { EXPECT_EQ(PortSimCurrent(), nullptr); });
  plain.join();
  EXPECT_EQ(sim.Busy(), 1);
}
