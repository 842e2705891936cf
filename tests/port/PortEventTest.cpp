#include "port/PortEvent.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "port/PortTick.h"

TEST(PortEvent, DeadlineCarriesNanosecondsIntoSeconds) {
  struct Case {
    time_t sec;
    long nsec;
    unsigned ms;
    time_t wantSec;
    long wantNsec;
  };
  const Case cases[] = {
      {10, 600000000L, 1500, 12, 100000000L},  // microseconds above 500000 plus 1.5 s
      {10, 999999999L, 1, 11, 999999L},
      {10, 0, 0, 10, 0},
      {10, 0, 999, 10, 999000000L},
      {10, 1000000L, 999, 11, 0},
      {0, 999999999L, CPortEvent::kInfinite - 1, 4294968, 293999999L},
  };
  for (const Case& c : cases) {
    const timespec t = CPortEvent::DeadlineAfter(timespec{c.sec, c.nsec}, c.ms);
    EXPECT_EQ(t.tv_sec, c.wantSec) << c.ms;
    EXPECT_EQ(t.tv_nsec, c.wantNsec) << c.ms;
    EXPECT_LT(t.tv_nsec, 1000000000L);
  }
}

// No signalled state: a SetEvent with nobody waiting is lost.
TEST(PortEvent, SignalWithoutWaiterIsLostAndWaitTimesOut) {
  CPortEvent ev(1);
  ev.SetEvent();
  ev.pLock();
  EXPECT_EQ(ev.pWait(0), 0);
  const uint64_t t0 = GetTickCount64();
  EXPECT_EQ(ev.pWait(100), 0);
  EXPECT_GE(GetTickCount64() - t0, 95u);
  ev.pUnLock();
}

// The wait protocol: the worker answers under the event's mutex; no answer is missed
// however the two threads interleave.
TEST(PortEvent, ProtocolNeverLosesAnAnswer) {
  CPortEvent ev;
  struct Request {
    int nValue;
    int nAnswer;
    bool bDone;
  };
  Request* pPending = nullptr;  // guarded by ev's mutex
  bool bStop = false;
  std::thread worker([&] {
    ev.pLock();
    for (;;) {
      ev.pWaitFor(CPortEvent::kInfinite, [&] { return pPending != nullptr || bStop; });
      if (bStop) break;
      pPending->nAnswer = pPending->nValue * 2;
      pPending->bDone = true;
      pPending = nullptr;
      ev.ResetEvent();  // the reader and the worker wait on the same event
    }
    ev.pUnLock();
  });
  for (int i = 0; i < 2000; ++i) {
    Request req{i, -1, false};
    ev.pLock();
    pPending = &req;
    ev.ResetEvent();
    ASSERT_EQ(ev.pWaitFor(10000, [&] { return req.bDone; }), 1);
    ev.pUnLock();
    ASSERT_EQ(req.nAnswer, 2 * i);
  }
  ev.pLock();
  bStop = true;
  ev.ResetEvent();
  ev.pUnLock();
  worker.join();
}

// SetEvent wakes one of several waiters; ResetEvent wakes all the others.
TEST(PortEvent, SetWakesOneResetWakesAll) {
  CPortEvent ev;
  int nWaiting = 0, nWoken = 0;  // guarded by ev's mutex
  std::vector<int> results(3, -1);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      ev.pLock();
      ++nWaiting;
      results[static_cast<size_t>(i)] = ev.pWait(5000);
      ++nWoken;
      ev.pUnLock();
    });
  }
  // Each waiter counts itself and sleeps in one step under the mutex, so once all three
  // are counted all three are asleep.
  for (;;) {
    ev.pLock();
    const bool bAll = nWaiting == 3;
    ev.pUnLock();
    if (bAll) break;
    Sleep(1);
  }
  ev.SetEvent();
  Sleep(100);
  ev.pLock();
  EXPECT_EQ(nWoken, 1);
  ev.pUnLock();
  ev.ResetEvent();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(nWoken, 3);
  for (int r : results) EXPECT_EQ(r, 1);
}

TEST(PortEvent, WaitForReturnsAtOnceWhenConditionHoldsAndTimesOutOtherwise) {
  CPortEvent ev;
  ev.pLock();
  EXPECT_EQ(ev.pWaitFor(0, [] { return true; }), 1);
  const uint64_t t0 = GetTickCount64();
  EXPECT_EQ(ev.pWaitFor(50, [] { return false; }), 0);
  EXPECT_GE(GetTickCount64() - t0, 45u);
  ev.pUnLock();
}
