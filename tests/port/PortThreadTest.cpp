#include "port/PortThread.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PortLoopThread.h"
#include "port/PortEvent.h"
#include "port/PortSocket.h"
#include "port/PortTick.h"

namespace {

// Queue semantics are driven directly from the test thread on an object without a
// thread: ProcessThreadMsg only needs to run on one thread at a time.
class CQueueProbe : public CPortThread {
 public:
  static constexpr int32_t kMsgStop = 5;    // handler answers -5
  static constexpr int32_t kMsgRepost = 6;  // handler posts message 7, then answers -5

  std::vector<int32_t> handled;

  int OnThreadMsg(tagPortThreadMsg& msg) override {
    handled.push_back(msg.nMsgID);
    const int r = CPortThread::OnThreadMsg(msg);
    if (r < 0) return r;
    if (msg.nMsgID == kMsgStop) return -5;
    if (msg.nMsgID == kMsgRepost) {
      PostThreadMsg(7, 0, 0, 0);
      return -5;
    }
    if (msg.nMsgID == 8) PostThreadMsg(9, 0, 0, 0);  // handled next turn
    return 0;
  }

  // Queues a record as it is, check value included.
  void QueueRaw(const tagPortThreadMsg& msg) {
    ThreadLock();
    m_queMsg.push_back(msg);
    m_bHasMsg = true;
    ThreadUnLock();
  }
};

using Ids = std::vector<int32_t>;

}  // namespace

TEST(PortThreadQueue, TurnsHandleInOrderAndStopOnNegativeAnswers) {
  struct Case {
    const char* name;
    Ids posted;
    Ids firstTurn;   // handled by the first ProcessThreadMsg(kAllMessages)
    Ids secondTurn;  // handled by the next one
    bool bQuit;
  };
  const Case cases[] = {
      {"in order", {1, 2, 3}, {1, 2, 3}, {}, false},
      {"message 18 leaves the rest queued", {1, 18, 3}, {1, 18}, {3}, true},
      {"negative answer requeues the rest at the head", {1, 5, 3, 4}, {1, 5}, {3, 4}, false},
      {"requeued ahead of messages posted meanwhile", {6, 3}, {6}, {3, 7}, false},
      {"posted by a handler waits for the next turn", {8, 1}, {8, 1}, {9}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CQueueProbe q;
    for (int32_t id : c.posted) EXPECT_EQ(q.PostThreadMsg(id, 0, 0, 0), 1);
    EXPECT_EQ(q.ProcessThreadMsg(CPortThread::kAllMessages), static_cast<int>(c.firstTurn.size()));
    EXPECT_EQ(q.handled, c.firstTurn);
    q.handled.clear();
    EXPECT_EQ(q.ProcessThreadMsg(CPortThread::kAllMessages), static_cast<int>(c.secondTurn.size()));
    EXPECT_EQ(q.handled, c.secondTurn);
    EXPECT_EQ(q.IsQuitting(), c.bQuit);
    q.handled.clear();
    EXPECT_EQ(q.ProcessThreadMsg(CPortThread::kAllMessages), 0);
  }
}

TEST(PortThreadQueue, TakesAtMostNMessagesPerCall) {
  CQueueProbe q;
  for (int32_t id : {1, 2, 3}) q.PostThreadMsg(id, 0, 0, 0);
  EXPECT_EQ(q.ProcessThreadMsg(2), 2);
  EXPECT_EQ(q.ProcessThreadMsg(1), 1);
  EXPECT_EQ(q.ProcessThreadMsg(1), 0);
  EXPECT_EQ(q.handled, (Ids{1, 2, 3}));
}

// A tampered record is dropped with -100 and the messages behind it wait a turn.
TEST(PortThreadQueue, TamperedCheckIsDroppedWithMinus100) {
  CQueueProbe q;
  tagPortThreadMsg bad{4, 11, 22, 33, tagPortThreadMsg::CheckOf(4, 11, 22, 33)};
  EXPECT_EQ(q.OnThreadMsg(bad), 0);
  bad.lParam ^= 1;
  EXPECT_EQ(q.OnThreadMsg(bad), -100);

  q.handled.clear();
  q.PostThreadMsg(1, 0, 0, 0);
  q.QueueRaw(bad);
  q.PostThreadMsg(3, 0, 0, 0);
  EXPECT_EQ(q.ProcessThreadMsg(CPortThread::kAllMessages), 2);
  EXPECT_EQ(q.handled, (Ids{1, 4}));
  q.handled.clear();
  EXPECT_EQ(q.ProcessThreadMsg(CPortThread::kAllMessages), 1);
  EXPECT_EQ(q.handled, (Ids{3}));
  EXPECT_FALSE(q.IsQuitting());
}

// Pointer-sized parameters pass through whole and the check wraps without overflow.
TEST(PortThreadQueue, PointerSizedParametersAndWrappingCheck) {
  struct Seen : CPortThread {
    tagPortThreadMsg last{};
    int OnThreadMsg(tagPortThreadMsg& msg) override {
      last = msg;
      return CPortThread::OnThreadMsg(msg);
    }
  } q;
  int target = 0;
  const intptr_t big = INTPTR_MAX, small = INTPTR_MIN;
  q.PostThreadMsg(INT32_MAX, big, big, reinterpret_cast<intptr_t>(&target));
  q.PostThreadMsg(INT32_MIN, small, small, -1);
  EXPECT_EQ(q.ProcessThreadMsg(1), 1);
  EXPECT_EQ(q.last.wParam, big);
  EXPECT_EQ(reinterpret_cast<int*>(q.last.pTarget), &target);
  EXPECT_TRUE(q.last.IsCheckValid());
  EXPECT_EQ(q.ProcessThreadMsg(1), 1);
  EXPECT_EQ(q.last.lParam, small);
  EXPECT_TRUE(q.last.IsCheckValid());
  EXPECT_FALSE(q.IsQuitting());
}

namespace {

// A real thread: records what ran where, ends on message 18 or the quit flag.
class CLifeThread : public CPortThread {
 public:
  struct Log {
    CPortEvent ev;
    bool bInit = false, bRun = false, bDeinit = false, bDeleted = false;  // under ev
    bool bSelfInRun = false, bCurrentInRun = false;
  };

  CLifeThread(Log* pLog, bool bFailInit, bool bSelfDelete) : m_pLog(pLog), m_bFailInit(bFailInit) {
    m_bSelfDelete = bSelfDelete;
    CreateThread();
  }
  ~CLifeThread() override {
    m_pLog->ev.pLock();
    m_pLog->bDeleted = true;
    m_pLog->ev.ResetEvent();
    m_pLog->ev.pUnLock();
  }

 protected:
  void Mark(bool Log::*flag) {
    m_pLog->ev.pLock();
    m_pLog->*flag = true;
    m_pLog->ev.ResetEvent();
    m_pLog->ev.pUnLock();
  }
  int init() override {
    if (CPortThread::init()) return -1;
    Mark(&Log::bInit);
    return m_bFailInit ? 1 : 0;
  }
  int run() override {
    m_pLog->ev.pLock();
    m_pLog->bSelfInRun = IsSelfThread() == 1;
    m_pLog->bCurrentInRun = GetCurrentPortThread() == this;
    m_pLog->ev.pUnLock();
    Mark(&Log::bRun);
    while (!IsQuitting()) {
      ProcessThreadMsg(kAllMessages);
      ProcessSocketEventCallBack(10);
    }
    return 0;
  }
  int deinit() override {
    Mark(&Log::bDeinit);
    return CPortThread::deinit();
  }

 private:
  Log* m_pLog;
  bool m_bFailInit;
};

bool WaitFlag(CLifeThread::Log& log, bool CLifeThread::Log::*flag, unsigned ms = 5000) {
  log.ev.pLock();
  const int r = log.ev.pWaitFor(ms, [&] { return log.*flag; });
  log.ev.pUnLock();
  return r == 1;
}

bool WaitKeyGone() {
  for (int i = 0; i < 500 && CPortThread::ThreadKeyExists(); ++i) Sleep(2);
  return !CPortThread::ThreadKeyExists();
}

}  // namespace

TEST(PortThreadLife, MessageEighteenEndsTheLoopAndOwnerJoins) {
  CLifeThread::Log log;
  CLifeThread* t = new CLifeThread(&log, false, false);
  ASSERT_TRUE(WaitFlag(log, &CLifeThread::Log::bRun));
  EXPECT_TRUE(log.bSelfInRun);
  EXPECT_TRUE(log.bCurrentInRun);
  EXPECT_EQ(t->IsSelfThread(), 0);
  EXPECT_EQ(CPortThread::GetCurrentPortThread(), nullptr);
  t->PostThreadMsg(CPortThread::kMsgQuit, 0, 0, 0);
  EXPECT_TRUE(WaitFlag(log, &CLifeThread::Log::bDeinit));
  EXPECT_NE(t->GetThreadHandle(), pthread_t{});
  EXPECT_EQ(t->quitnotify(true), 0);
  EXPECT_EQ(t->GetThreadHandle(), pthread_t{});
  delete t;
  EXPECT_TRUE(log.bDeleted);
}

// quitnotify(false) alone ends the loop within about one turn; the destructor then
// reclaims the ended thread.
TEST(PortThreadLife, QuitFlagAloneEndsWithinATurn) {
  CLifeThread::Log log;
  CLifeThread* t = new CLifeThread(&log, false, false);
  ASSERT_TRUE(WaitFlag(log, &CLifeThread::Log::bRun));
  const uint64_t t0 = GetTickCount64();
  EXPECT_EQ(t->quitnotify(false), 0);
  EXPECT_TRUE(WaitFlag(log, &CLifeThread::Log::bDeinit));
  EXPECT_LT(GetTickCount64() - t0, 500u);  // one turn is about 10 ms
  delete t;
}

TEST(PortThreadLife, FailedInitSkipsRunAndDeinitButSelfDeletes) {
  CLifeThread::Log log;
  new CLifeThread(&log, true, true);
  ASSERT_TRUE(WaitFlag(log, &CLifeThread::Log::bDeleted));
  EXPECT_TRUE(log.bInit);
  EXPECT_FALSE(log.bRun);
  EXPECT_FALSE(log.bDeinit);
  EXPECT_TRUE(WaitKeyGone());
}

// The owner of a self-deleting thread may end it with quitnotify(true): the call joins
// and the thread frees itself exactly once, however the two race.
TEST(PortThreadLife, SelfDeletingThreadEndedByQuitnotifyWait) {
  for (int i = 0; i < 20; ++i) {
    CLifeThread::Log log;
    CLifeThread* t = new CLifeThread(&log, false, true);
    if (i % 2) {
      ASSERT_TRUE(WaitFlag(log, &CLifeThread::Log::bRun));
    }
    EXPECT_EQ(t->quitnotify(true), 0);
    // Joined: the thread has run deinit and deleted itself.
    log.ev.pLock();
    EXPECT_TRUE(log.bDeleted);
    EXPECT_EQ(log.bRun, log.bDeinit);
    log.ev.pUnLock();
  }
  EXPECT_TRUE(WaitKeyGone());
}

TEST(PortThreadLife, ThreadKeyLivesWithTheObjects) {
  ASSERT_TRUE(WaitKeyGone());
  {
    CQueueProbe a;
    EXPECT_TRUE(CPortThread::ThreadKeyExists());
    {
      CQueueProbe b;
      EXPECT_TRUE(CPortThread::ThreadKeyExists());
    }
    EXPECT_TRUE(CPortThread::ThreadKeyExists());
  }
  EXPECT_FALSE(CPortThread::ThreadKeyExists());
  EXPECT_EQ(CPortThread::GetCurrentPortThread(), nullptr);
  // A thread made after the key was deleted gets a fresh one.
  CLifeThread::Log log;
  CLifeThread* t = new CLifeThread(&log, false, false);
  ASSERT_TRUE(WaitFlag(log, &CLifeThread::Log::bRun));
  EXPECT_TRUE(log.bCurrentInRun);
  t->quitnotify(true);
  delete t;
  EXPECT_FALSE(CPortThread::ThreadKeyExists());
}

// Messages from two producers reach a running thread once each and in each producer's
// order, with negative answers (requeues) sprinkled in.
TEST(PortThreadLife, RunningThreadKeepsOrderAcrossRequeues) {
  struct CSink : CPortLoopThread {
    CSink() : CPortLoopThread(10, false) { CreateThread(); }
    std::vector<std::vector<intptr_t>> seen = std::vector<std::vector<intptr_t>>(2);  // thread only until joined
    int OnThreadMsg(tagPortThreadMsg& msg) override {
      const int r = CPortLoopThread::OnThreadMsg(msg);
      if (r < 0 || msg.nMsgID != 50) return r;
      seen[static_cast<size_t>(msg.lParam)].push_back(msg.wParam);
      return msg.wParam % 293 == 0 ? -2 : 0;
    }
  };
  CSink* t = new CSink;
  constexpr int kEach = 3000;
  std::vector<std::thread> producers;
  for (intptr_t p = 0; p < 2; ++p) {
    producers.emplace_back([t, p] {
      for (intptr_t i = 0; i < kEach; ++i) t->PostThreadMsg(50, i, p, 0);
    });
  }
  for (auto& th : producers) th.join();
  t->Call([] {});  // queued behind every message posted so far
  t->quitnotify(true);
  for (const auto& v : t->seen) {
    ASSERT_EQ(v.size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(v[static_cast<size_t>(i)], i);
  }
  delete t;
}

namespace {

// A thread whose readiness pass waits two minutes: only a wake-up from PostThreadMsg lets it
// handle a message sooner. Message 1000 counts; message 1001 registers a UDP socket on the
// thread, so the pass waits on a socket batch rather than on no socket at all. With a spin time
// the pass over no socket spins on the queue first.
class CLongPassThread : public CPortThread {
 public:
  static constexpr unsigned kPassMs = 120000;

  explicit CLongPassThread(int spinUs = 0) {
    m_spin.SetMax(spinUs);
    CreateThread();
  }
  ~CLongPassThread() override { quitnotify(true); }

  bool WaitHandled(int n, unsigned ms) {
    std::unique_lock<std::mutex> g(m_mu);
    return m_cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_nHandled >= n; });
  }

 protected:
  int run() override {
    while (!IsQuitting()) {
      ProcessThreadMsg(kAllMessages);
      ProcessSocketEventCallBack(kPassMs);
    }
    m_pSocket.reset();
    return 0;
  }
  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortThread::OnThreadMsg(msg);
    if (r < 0) return r;
    if (msg.nMsgID == 1001) {
      m_pSocket = std::make_unique<CPortSocket>();
      m_pSocket->Create(0, SOCK_DGRAM, "127.0.0.1");
      m_pSocket->AsyncSelect(1);
      m_bHasSocket = m_mapSocket.size() == 1;
    }
    std::lock_guard<std::mutex> g(m_mu);
    ++m_nHandled;
    m_cv.notify_all();
    return 0;
  }

 public:
  std::atomic<bool> m_bHasSocket{false};

 private:
  std::unique_ptr<CPortSocket> m_pSocket;
  std::mutex m_mu;
  std::condition_variable m_cv;
  int m_nHandled = 0;
};

}  // namespace

// Posting wakes a thread that waits in its readiness pass, with no socket and with sockets;
// ending it (message 18) does too, so the owner's join does not wait out the pass. A thread that
// spins before it sleeps takes posts that land in its spin, and posts that come after it (while
// it sleeps, or skips spinning after failed spins) still wake it.
TEST(PortThreadWake, PostedMessagesEndTheReadinessWait) {
  for (const int spinUs : {0, 300}) {
    SCOPED_TRACE(spinUs);
    const uint32_t t0 = GetTickCount();
    {
      CLongPassThread t(spinUs);
      for (int i = 1; i <= 20; ++i) {
        // Some posts land while the thread spins or already waits.
        if (i % 4 == 0) Sleep(2);
        if (i % 4 == 1) std::this_thread::sleep_for(std::chrono::microseconds(100));
        t.PostThreadMsg(1000, 0, 0, 0);
        ASSERT_TRUE(t.WaitHandled(i, 30000)) << "message " << i << " waited for the pass";
      }
      t.PostThreadMsg(1001, 0, 0, 0);
      ASSERT_TRUE(t.WaitHandled(21, 30000));
      EXPECT_TRUE(t.m_bHasSocket.load());
      for (int i = 22; i <= 40; ++i) {
        Sleep(i % 4 == 0 ? 2 : 0);
        t.PostThreadMsg(1000, 0, 0, 0);
        ASSERT_TRUE(t.WaitHandled(i, 30000)) << "message " << i << " waited for the socket pass";
      }
    }
    EXPECT_LT(GetTickCount() - t0, CLongPassThread::kPassMs / 2);
  }
}

namespace {

// A thread that waits two minutes a turn with no socket and counts its turns.
class CSleeperThread : public CPortThread {
 public:
  static constexpr unsigned kWaitMs = 120000;
  CSleeperThread() { CreateThread(); }
  ~CSleeperThread() override { quitnotify(true); }
  std::atomic<int> m_nTurns{0};
  std::atomic<bool> m_bEnded{false};

 protected:
  int run() override {
    while (!IsQuitting()) {
      m_nTurns.fetch_add(1);
      ProcessThreadMsg(kAllMessages);
      ProcessSocketEventCallBack(kWaitMs);
    }
    m_bEnded.store(true);
    return 0;
  }
};

bool WaitUntil(const std::function<bool()>& ready, unsigned ms = 30000) {
  const uint64_t end = GetTickCount64() + ms;
  while (!ready()) {
    if (GetTickCount64() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

// A thread that sleeps until its next timer is due is woken without a message: by Wake(), by a
// moved clock (its timers are due on the new one) and by the quit flag alone.
TEST(PortThreadWake, WakeClockMovesAndTheQuitFlagEndALongWait) {
  const uint64_t t0 = GetTickCount64();
  CSleeperThread t;
  ASSERT_TRUE(WaitUntil([&] { return t.m_nTurns.load() >= 1; }));
  int turns = t.m_nTurns.load();
  for (int i = 0; i < 20; ++i) {
    t.Wake();
    ASSERT_TRUE(WaitUntil([&] { return t.m_nTurns.load() > turns; })) << "wake-up " << i << " was lost";
    turns = t.m_nTurns.load();
  }
  PortTickAdvanceForTest(5000);
  PortTickResetOffsetForTest();
  ASSERT_TRUE(WaitUntil([&] { return t.m_nTurns.load() > turns; })) << "the moved clock did not wake the thread";
  t.quitnotify(false);
  ASSERT_TRUE(WaitUntil([&] { return t.m_bEnded.load(); })) << "the quit flag waited for the timer";
  EXPECT_LT(GetTickCount64() - t0, CSleeperThread::kWaitMs / 2);
}

namespace {

// A thread that reads a UDP socket of its own and waits on it two minutes at a time: only the
// datagram itself, a posted message or the quit message end a wait sooner.
class CReaderThread : public CPortThread {
 public:
  static constexpr int kWaitMs = 120000;

  explicit CReaderThread(int fd) : m_fd(fd) { CreateThread(); }
  ~CReaderThread() override { quitnotify(true); }

  bool WaitCounts(int datagrams, int messages, unsigned ms) {
    std::unique_lock<std::mutex> g(m_mu);
    return m_cv.wait_for(g, std::chrono::milliseconds(ms),
                         [&] { return m_nDatagrams >= datagrams && m_nMessages >= messages; });
  }

 protected:
  int run() override {
    while (!IsQuitting()) {
      ProcessThreadMsg(kAllMessages);
      if (!WaitReadableOrMessage(m_fd, kWaitMs)) continue;
      char b[64];
      int n = 0;
      while (::recv(m_fd, b, sizeof b, MSG_DONTWAIT) > 0) ++n;
      std::lock_guard<std::mutex> g(m_mu);
      m_nDatagrams += n;
      m_cv.notify_all();
    }
    return 0;
  }
  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortThread::OnThreadMsg(msg);
    if (r < 0) return r;
    std::lock_guard<std::mutex> g(m_mu);
    ++m_nMessages;
    m_cv.notify_all();
    return 0;
  }

 private:
  int m_fd;
  std::mutex m_mu;
  std::condition_variable m_cv;
  int m_nDatagrams = 0;
  int m_nMessages = 0;
};

}  // namespace

// A datagram, a posted message and the quit message each end the wait on a thread's own socket
// at once; a wait without a descriptor is ended by a message too.
TEST(PortThreadWake, OwnSocketWaitEndsOnDataMessagesAndQuit) {
  const int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(rx, 0);
  ASSERT_GE(tx, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t alen = sizeof a;
  ASSERT_EQ(::getsockname(rx, reinterpret_cast<sockaddr*>(&a), &alen), 0);

  const uint32_t t0 = GetTickCount();
  {
    CReaderThread t(rx);
    for (int i = 1; i <= 10; ++i) {
      Sleep(i % 3 == 0 ? 2 : 0);  // some land while the thread already waits
      ASSERT_EQ(::sendto(tx, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 1);
      ASSERT_TRUE(t.WaitCounts(i, 0, 30000)) << "datagram " << i << " waited out the bound";
      t.PostThreadMsg(1000, 0, 0, 0);
      ASSERT_TRUE(t.WaitCounts(i, i, 30000)) << "message " << i << " waited out the bound";
    }
  }
  EXPECT_LT(GetTickCount() - t0, static_cast<uint32_t>(CReaderThread::kWaitMs / 2));

  // No descriptor: a message ends the wait, and the quit message the thread.
  const uint32_t t1 = GetTickCount();
  {
    CReaderThread t(-1);
    t.PostThreadMsg(1000, 0, 0, 0);
    ASSERT_TRUE(t.WaitCounts(0, 1, 30000));
  }
  EXPECT_LT(GetTickCount() - t1, static_cast<uint32_t>(CReaderThread::kWaitMs / 2));
  ::close(rx);
  ::close(tx);
}
