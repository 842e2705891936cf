// The main run loop: nested pumps inside a timer callback, ordering of timers, delayed blocks
// and notifications from worker threads, self-invalidating timers and dropped missed fires.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "port/PortTick.h"
#include "ui/DispatchQueue.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"

using ui::RunLoop;
using ui::Timer;

namespace {

std::atomic<uint64_t> gVirtualMs{1000000};
uint64_t virtualClock() { return gVirtualMs.load(); }

class RunLoopTest : public uitest::UiTest {
 protected:
  void useVirtualClock() { PortTickSetSourceForTest(&virtualClock); }
  void advance(uint64_t ms) {
    gVirtualMs += ms;
    RunLoop::clockChangedForTest();
  }
  std::vector<std::string> log_;
};

TEST_F(RunLoopTest, NestedPumpsInsideATimerRunEverythingInOrderWithoutReentry) {
  useVirtualClock();
  const uint64_t base = gVirtualMs.load();
  ui::NotificationCenter center;
  int outerCalls = 0;
  bool inOuter = false;
  bool reentered = false;
  std::shared_ptr<Timer> inner;

  // Observers: N1 pumps one level deeper, N2 another, N3 just logs.
  center.addObserver(this, "N1", [&](const ui::Notification& n) {
    log_.push_back("N1:" + n["seq"].stringValue());
    EXPECT_EQ(RunLoop::depth(), 2);
    RunLoop::runOnce(0);  // depth 3
  });
  center.addObserver(this, "N2", [&](const ui::Notification& n) {
    log_.push_back("N2:" + n["seq"].stringValue());
    EXPECT_EQ(RunLoop::depth(), 3);
    // Depth 4: the delayed block and the inner timer are due; then let the outer timer fall
    // due too, and wait for a notification a worker posts while we pump.
    RunLoop::runOnce(0);
    advance(2000);
    std::thread worker([&center] { center.post("N3", nullptr, ui::Dictionary{{"seq", 3}}); });
    worker.join();
    RunLoop::runUntil([&] { return log_.back() == "N3:3"; }, 5.0);
  });
  center.addObserver(this, "N3", [&](const ui::Notification& n) { log_.push_back("N3:" + n["seq"].stringValue()); });

  auto outer = RunLoop::scheduleTimer(1.0, true, [&](Timer&) {
    if (inOuter) reentered = true;
    inOuter = true;
    ++outerCalls;
    log_.push_back("outer" + std::to_string(outerCalls));
    if (outerCalls == 1) {
      int innerFires = 0;
      inner = RunLoop::scheduleTimer(0.1, true, [&, innerFires](Timer& t) mutable {
        log_.push_back("T" + std::to_string(++innerFires));
        if (innerFires == 2) t.invalidate();
      });
      RunLoop::postAfter(0.05, [&] { log_.push_back("D"); });
      std::thread worker([&center] {
        center.post("N1", nullptr, ui::Dictionary{{"seq", 1}});
        center.post("N2", nullptr, ui::Dictionary{{"seq", 2}});
      });
      worker.join();
      advance(100);
      RunLoop::runOnce(0);  // depth 2
      log_.push_back("outer-end");
    }
    inOuter = false;
  });

  advance(1000);
  EXPECT_EQ(RunLoop::runOnce(0), RunLoop::RunResult::HandledSource);
  const std::vector<std::string> expected = {"outer1", "N1:1", "N2:2", "D", "T1", "T2", "N3:3", "outer-end"};
  EXPECT_EQ(log_, expected);
  EXPECT_FALSE(reentered);
  EXPECT_EQ(outerCalls, 1);
  EXPECT_FALSE(inner->isValid());

  // The outer timer missed its fire while it ran: it fires once at the next point of its grid.
  const uint64_t next = outer->fireTimeMs();
  EXPECT_GT(next, RunLoop::nowMs());
  EXPECT_EQ((next - (base + 1000)) % 1000, 0u);
  advance(next - RunLoop::nowMs());
  RunLoop::runOnce(0);
  EXPECT_EQ(outerCalls, 2);
  // The self-invalidated timer stays silent however far the clock moves.
  advance(10000);
  RunLoop::runOnce(0);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "T3"), 0);
  EXPECT_EQ(outerCalls, 3);  // ten missed seconds: one fire, not ten
  outer->invalidate();
}

TEST_F(RunLoopTest, RealTimeNestedWaitWakesForWorkerPostsAndTimers) {
  // A one-shot timer fired by Qt's own timer; inside it a blocking nested wait must still be
  // woken by a post from a worker thread and by another of our timers.
  bool gotPost = false, gotTimer = false, done = false;
  RunLoop::scheduleTimer(0.02, false, [&](Timer&) {
    std::thread worker([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ui::dispatchMainAsync([] {});
    });
    const auto t0 = std::chrono::steady_clock::now();
    ui::dispatchMainAfter(0.06, [&] { gotTimer = true; });
    worker.join();
    ui::dispatchMainAsync([&] { gotPost = true; });
    EXPECT_TRUE(RunLoop::runUntil([&] { return gotPost && gotTimer; }, 5.0));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    done = true;
  });
  EXPECT_TRUE(RunLoop::runUntil([&] { return done; }, 10.0));
}

TEST_F(RunLoopTest, MainQueueIsFifoAcrossThreadsAndSyncWaitsForTheMainThread) {
  std::vector<int> order;
  std::vector<std::thread> workers;
  std::atomic<int> posted{0};
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) ui::dispatchMainAsync([&order, w, i] { order.push_back(w * 1000 + i); });
      posted++;
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_TRUE(RunLoop::runUntil([&] { return order.size() == 200; }, 10.0));
  // Per producer, FIFO.
  std::vector<int> last(4, -1);
  for (int v : order) {
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
  // dispatchMainSync from a worker returns only after the main thread ran the block.
  std::atomic<bool> ran{false}, returned{false};
  std::thread t([&] {
    ui::dispatchMainSync([&] {
      EXPECT_TRUE(RunLoop::isMainThread());
      ran = true;
    });
    EXPECT_TRUE(ran.load());
    returned = true;
  });
  EXPECT_TRUE(RunLoop::runUntil([&] { return returned.load(); }, 10.0));
  t.join();
  // On the main thread it runs inline.
  bool inline_ = false;
  ui::dispatchMainSync([&] { inline_ = true; });
  EXPECT_TRUE(inline_);
}

TEST_F(RunLoopTest, TimersInvalidatedBeforeOrDuringTheirFireAndStopEndsRun) {
  useVirtualClock();
  int fires = 0;
  auto t = RunLoop::scheduleTimer(0.5, true, [&](Timer&) { ++fires; });
  t->invalidate();
  advance(5000);
  RunLoop::runOnce(0);
  EXPECT_EQ(fires, 0);
  // A repeating timer that invalidates another timer due in the same pass: the other one
  // does not fire.
  std::shared_ptr<Timer> b;
  int aFires = 0, bFires = 0;
  auto a = RunLoop::scheduleTimer(1.0, false, [&](Timer&) {
    ++aFires;
    b->invalidate();
  });
  b = RunLoop::scheduleTimer(1.0, false, [&](Timer&) { ++bFires; });
  advance(1000);
  RunLoop::runOnce(0);
  EXPECT_EQ(aFires, 1);
  EXPECT_EQ(bFires, 0);
  EXPECT_FALSE(a->isValid());  // a one-shot timer is done after its fire
  // run() returns after stop() from a queued block.
  RunLoop::post([] { RunLoop::stop(); });
  RunLoop::run();
  // Nothing ready: runOnce times out after about its time-out, in real time although the
  // virtual clock stands still.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(RunLoop::runOnce(0.05), RunLoop::RunResult::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));
}

TEST_F(RunLoopTest, AnIdleRunWakesForWhatOtherThreadsHandItAndForAStop) {
  // The outermost run has no turn of its own: only a block, a timer's fire or stop() wakes it,
  // so each of them must reach it from any thread however long it has been waiting.
  std::vector<std::string> seen;
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RunLoop::scheduleTimer(0.05, false, [&](Timer&) { seen.push_back("timer"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RunLoop::post([&] { seen.push_back("block"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RunLoop::stop();  // nothing queued with it
  });
  RunLoop::run();
  worker.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"timer", "block"}));
}

TEST_F(RunLoopTest, AWaitingTimerFollowsAClockThatMovedUnderItAtTheNextWakeUp) {
  // The loop's timer stays armed across passes while the next fire is unchanged; when the
  // clock has moved meanwhile (a test's offset, with no clockChangedForTest), the next pass
  // must arm it again for the fire's new distance.
  std::atomic<bool> fired{false};
  auto t = RunLoop::scheduleTimer(10.0, false, [&](Timer&) {
    fired.store(true);
    RunLoop::stop();
  });
  bool late = false;
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PortTickAdvanceForTest(9000);  // the timer is now a second or less away
    RunLoop::post([] {});          // the only wake-up the loop gets
    for (int i = 0; i < 400 && !fired.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    late = !fired.load();
    RunLoop::stop();  // the timer did not come in 4 s
  });
  RunLoop::run();
  worker.join();
  EXPECT_FALSE(late);
}

// Times this thread has gone to sleep so far (its voluntary context switches).
long sleepsOfThisThread() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

TEST_F(RunLoopTest, ASteadyCadenceKeepsItsGridAndTheLoopSleepsOnceItEnds) {
  // A frame-like repeating timer, then a gap until a one-shot: the loop's Qt timer may keep
  // repeating while the cadence lasts, but once it ends the loop must sleep through the gap
  // until the one-shot, not wake at every tick of the cadence that is gone.
  std::vector<uint64_t> fires;
  long sleepsAtEnd = -1, sleepsAtOneShot = -1;
  RunLoop::scheduleTimer(0.01, true, [&](Timer& t) {
    fires.push_back(t.fireTimeMs());
    if (fires.size() == 5) {
      t.invalidate();
      sleepsAtEnd = sleepsOfThisThread();
      RunLoop::scheduleTimer(0.3, false, [&](Timer&) {
        sleepsAtOneShot = sleepsOfThisThread();
        RunLoop::stop();
      });
    }
  });
  RunLoop::run();
  ASSERT_EQ(fires.size(), 5u);
  for (size_t i = 1; i < fires.size(); ++i) EXPECT_EQ((fires[i] - fires[0]) % 10, 0u) << i;
  ASSERT_GE(sleepsAtEnd, 0);
  ASSERT_GE(sleepsAtOneShot, sleepsAtEnd);
  // One sleep for the gap, with room for a spurious wake-up or two; a cadence left running
  // through the 0.3 s gap would add about thirty.
  EXPECT_LE(sleepsAtOneShot - sleepsAtEnd, 5);
}

}  // namespace
