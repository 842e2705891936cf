// Transport primitives: the switchable lock, counted and pooled objects with the 5000 ms
// quarantine, guarded buffers, member-function threads and the process-wide pools.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "udx/FifoArray.h"
#include "udx/PortFlexLock.h"
#include "udx/Ref.h"
#include "udx/SmartBuff.h"
#include "udx/Thread.h"
#include "udx/TransBuff.h"
#include "udx/UdxBuff.h"
#include "udx/UdxGlobals.h"
#include "udx/UdxWaker.h"
#include "udx/sim/UdxSimClock.h"

namespace {

std::atomic<int> g_liveObjects{0};

struct Counted : CRef {
  Counted() { ++g_liveObjects; }
  ~Counted() override { --g_liveObjects; }
  void Reset() override { ++resets; }
  int resets = 0;
};

}  // namespace

TEST(FlexLock, DisabledIsNoOpAndEnabledIsRecursive) {
  CPortFlexLock off;
  off.Lock();  // nothing happens: no mutex exists
  off.UnLock();
  EXPECT_FALSE(off.IsLockEnabled());

  CPortFlexLock on;
  on.EnableLock(true);
  on.Lock();
  on.Lock();  // same thread again: no deadlock
  std::atomic<bool> got{false};
  std::thread t([&] {
    CAutoPortFlexLock_PTR g(&on);
    got = true;
  });
  on.UnLock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load());  // still held once
  on.UnLock();
  t.join();
  EXPECT_TRUE(got.load());
  on.EnableLock(false);  // switching off keeps the mutex; locking is a no-op again
  on.Lock();
  on.UnLock();
}

TEST(RefCount, UnpooledObjectDeletesItselfOnLastRelease) {
  auto* c = new Counted();
  EXPECT_EQ(c->AddRef(), 1);
  EXPECT_EQ(c->AddRef(), 2);
  EXPECT_EQ(c->Release(), 1);
  EXPECT_EQ(g_liveObjects.load(), 1);
  EXPECT_EQ(c->Release(), 0);
  EXPECT_EQ(g_liveObjects.load(), 0);
}

TEST(RefPool, ReissuesOldestOnlyAfterQuarantine) {
  CUdxSimClock clock(100000);
  auto* pool = new CTemplRefPool<Counted>();
  pool->AddRef();
  IRef* a = pool->GetNewRef();
  IRef* b = pool->GetNewRef();
  EXPECT_NE(a, b);
  EXPECT_EQ(static_cast<Counted*>(a)->GetRefCount(), 1);
  EXPECT_EQ(a->Release(), 0);  // back to the pool, reset, stamped 100000
  EXPECT_EQ(static_cast<Counted*>(a)->resets, 1);
  EXPECT_EQ(a->GetLastReleaseTick(), 100000u);
  clock.Advance(1000);
  EXPECT_EQ(b->Release(), 0);  // stamped 101000
  EXPECT_EQ(pool->GetFreeCount(), 2);

  clock.Set(105000);  // a released exactly 5000 ms ago: not yet
  IRef* c = pool->GetNewRef();
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  clock.Set(105001);  // a now more than 5000 ms ago; b not
  IRef* d = pool->GetNewRef();
  EXPECT_EQ(d, a);
  IRef* e = pool->GetNewRef();
  EXPECT_NE(e, b);
  clock.Set(106001);
  IRef* f = pool->GetNewRef();
  EXPECT_EQ(f, b);
  for (IRef* r : {c, d, e, f}) r->Release();
  EXPECT_EQ(g_liveObjects.load(), 4);
  pool->Release();  // last reference: the pool empties itself and goes
  EXPECT_EQ(g_liveObjects.load(), 0);
}

TEST(RefPool, TickWrapReissuesAtOnce) {
  CUdxSimClock clock(0xFFFFFF00ull);
  CTemplRefPool<Counted> pool;
  IRef* a = pool.GetNewRef();
  a->Release();
  clock.Set(0x100000010ull);  // the 32-bit tick wrapped: release tick lies "after" now
  EXPECT_EQ(pool.GetNewRef(), a);
  a->Release();
}

TEST(RefPool, ConcurrentReleaseReturnsEachObjectOnce) {
  CTemplRefPool<Counted> pool;
  std::vector<IRef*> objs;
  for (int i = 0; i < 200; ++i) {
    IRef* r = pool.GetNewRef();
    r->AddRef();  // two references, dropped by two threads at once
    objs.push_back(r);
  }
  std::thread t1([&] {
    for (IRef* r : objs) r->Release();
  });
  std::thread t2([&] {
    for (auto it = objs.rbegin(); it != objs.rend(); ++it) (*it)->Release();
  });
  t1.join();
  t2.join();
  EXPECT_EQ(pool.GetFreeCount(), 200);
  for (IRef* r : objs) EXPECT_EQ(static_cast<Counted*>(r)->resets, 1);
}

TEST(SmartBuff, GrowDiscardsShrinkKeeps) {
  CSmartBuff b;
  uint8_t* p = b.ChangePoint(16);
  for (int i = 0; i < 16; ++i) p[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(b.GetCapacity(), 19);
  uint8_t* q = b.ChangePoint(8);
  EXPECT_EQ(q, p);  // same block, content kept
  EXPECT_EQ(b.GetLen(), 8);
  EXPECT_EQ(q[7], 7);
  EXPECT_EQ(b.ChangePoint(16), p);  // still fits the first block
  uint8_t* r = b.ChangePoint(17);   // larger: a new block of 20 bytes
  EXPECT_EQ(b.GetCapacity(), 20);
  EXPECT_EQ(b.GetLen(), 17);
  r[16] = 1;
  EXPECT_NE(b.ChangePoint(CSmartBuff::kMaxLen), nullptr);  // 10,485,759 bytes is allowed
  EXPECT_EQ(b.GetLen(), 10485759);
}

TEST(SmartBuffDeath, LimitAndGuardBytes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CSmartBuff b;
  EXPECT_DEATH(b.ChangePoint(10485760), "iLen < 10240\\*1024");
  uint8_t* p = b.ChangePoint(4);
  p[4 + 1] = 0;  // damages the 0xEF guard byte
  EXPECT_DEATH(b.GetBuff(), "\"false\"");
  p[4 + 1] = 0xEF;
}

TEST(RefDeath, ReleaseBelowZeroStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Counted c;
  EXPECT_DEATH(c.Release(), "m_cRef > 0");
}

namespace {
struct Worker {
  void Run() { ran.fetch_add(1); }
  std::atomic<int> ran{0};
};
struct Thrower : CThread {
  int Run() override { throw 1; }
};
}  // namespace

TEST(Thread, RunsMemberAndWaits) {
  Worker w;
  CCustCallThread<Worker> t;
  ASSERT_EQ(t.StartEx(&w, &Worker::Run), 0);
  EXPECT_EQ(t.Wait(), 1);
  EXPECT_EQ(w.ran.load(), 1);
  ASSERT_EQ(t.StartEx(&w, &Worker::Run), 0);  // waits for any earlier run first
  ASSERT_EQ(t.StartEx(&w, &Worker::Run), 0);
  t.Wait();
  EXPECT_EQ(w.ran.load(), 3);
}

TEST(ThreadDeath, EscapingExceptionStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Thrower t;
        t.Start();
        t.Wait();
      },
      "\"false\"");
}

// A waiter that spins before it sleeps returns for work handed over during its spin and for
// work that comes while it sleeps (or skips its spin after failed ones); no wake-up is lost, so
// no wait runs out its bound.
TEST(UdxWaker, SpinningWaiterMissesNoWork) {
  for (const int spinUs : {0, 200}) {
    SCOPED_TRACE(spinUs);
    CUdxWaker waker;
    waker.SetSpin(spinUs);
    std::atomic<int> posted{0};
    constexpr int kRounds = 60;
    std::thread poster([&] {
      for (int i = 1; i <= kRounds; ++i) {
        if (i % 3 == 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (i % 3 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        posted.store(i, std::memory_order_release);
        waker.Signal();
      }
    });
    int seen = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (seen < kRounds) {
      waker.Wait(20000, -1, [&] { return posted.load(std::memory_order_acquire) > seen; });
      seen = posted.load(std::memory_order_acquire);
    }
    poster.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
}

TEST(Globals, PoolsLiveWhileReferencedAndComeBackFresh) {
  GlobalAddRef();
  CTemplRefPool<CUdxBuff>* pool = GetUdxBuffPool();
  CUdxBuff* b = GetEmptyUdxBuff();
  EXPECT_EQ(b->GetRefCount(), 1);
  b->Release();
  EXPECT_EQ(pool->GetFreeCount(), 1);
  EXPECT_EQ(GetTimer()->GetTickRate(), 1000u);
  GlobalAddRef();
  GlobalRelease();
  EXPECT_EQ(GetUdxBuffPool(), pool);  // still referenced once
  GlobalRelease();
  CTemplRefPool<CUdxBuff>* fresh = GetUdxBuffPool();
  EXPECT_EQ(fresh->GetFreeCount(), 0);  // the old one went with its buffers
  GlobalAddRef();
  GlobalRelease();
}

TEST(FifoArray, OrderReferencesAndBytes) {
  CFifoArray q(false);
  CUdxBuff* a = new CUdxBuff();
  CUdxBuff* b = new CUdxBuff();
  a->AddRef();
  b->AddRef();
  a->ChangePoint(20);
  b->ChangePoint(30);
  q.AddBuff(a);
  q.AddBuff(b);
  EXPECT_EQ(a->GetRefCount(), 2);
  EXPECT_EQ(q.GetCount(), 2);
  EXPECT_EQ(q.GetByteLen(), 50);
  CUdxBuff* first = q.GetBuff();
  EXPECT_EQ(first, a);
  q.AddBuffFront(first);  // back at the head
  first->Release();
  std::vector<CUdxBuff*> out;
  EXPECT_EQ(q.GetBuff(out, 5), 2);
  EXPECT_EQ(out[0], a);
  EXPECT_EQ(out[1], b);
  EXPECT_EQ(q.GetByteLen(), 0);
  for (CUdxBuff* x : out) x->Release();
  a->Release();
  b->Release();
}

TEST(TransBuff, CopiesBoundedBelow64K) {
  CTransBuff t;
  t.AddRef();
  std::vector<uint8_t> big(40000, 1);
  EXPECT_EQ(t.AddBuff(big.data(), 40000), 1);
  EXPECT_EQ(t.AddBuff(big.data(), 25535), 1);  // 65535 in all
  EXPECT_EQ(t.AddBuff(big.data(), 1), 0);
  EXPECT_EQ(t.GetBuffCount(), 2);
  EXPECT_EQ(t.GetMaxBuffLong(), 40000);
  int len = 0;
  EXPECT_NE(t.GetBuffPoint(1, len), nullptr);
  EXPECT_EQ(len, 25535);
  EXPECT_EQ(t.GetBuffPoint(2, len), nullptr);
}
