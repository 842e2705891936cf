// Labelled serial queues, the global queue, semaphores and groups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "ui/DispatchGroup.h"
#include "ui/DispatchQueue.h"
#include "ui/OperationQueue.h"
#include "ui/RunLoop.h"
#include "ui/Semaphore.h"

namespace {

using DispatchTest = uitest::UiTest;

TEST_F(DispatchTest, SerialQueueRunsJobsInOrderOneAtATimeOnItsOwnThread) {
  auto q = ui::DispatchQueue::serial("removeQueue");
  std::vector<int> seen;
  std::atomic<int> concurrent{0}, maxConcurrent{0};
  ui::Semaphore done;
  for (int i = 0; i < 100; ++i) {
    q->async([&, i] {
      const int c = ++concurrent;
      maxConcurrent = std::max(maxConcurrent.load(), c);
      EXPECT_TRUE(q->isCurrent());
      EXPECT_EQ(ui::DispatchQueue::currentLabel(), "removeQueue");
      seen.push_back(i);
      --concurrent;
      if (i == 99) done.signal();
    });
  }
  ASSERT_TRUE(done.wait(10));
  EXPECT_EQ(maxConcurrent.load(), 1);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
  EXPECT_FALSE(q->isCurrent());
  EXPECT_EQ(ui::DispatchQueue::currentLabel(), "");
}

TEST_F(DispatchTest, QueueDroppedRightAfterQueueingStillRunsItsJob) {
  ui::Semaphore done;
  std::atomic<bool> ran{false};
  {
    auto q = ui::DispatchQueue::serial("checkQueue");
    q->async([&] {
      ran = true;
      done.signal();
    });
  }
  ASSERT_TRUE(done.wait(10));
  EXPECT_TRUE(ran.load());
}

// What a job leaves to its thread's end (here a thread-local object whose destructor saves
// something) has happened once waitForIdle returns: the process may exit right after it.
// serial(label) makes a new queue each call, so a sync on it waits for nothing queued before.
std::atomic<int> gThreadEndsSaved{0};
struct SavesAtThreadEnd {
  ~SavesAtThreadEnd() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ++gThreadEndsSaved;
  }
};

TEST_F(DispatchTest, WaitForIdleReturnsOnceEveryQueueThreadHasEnded) {
  gThreadEndsSaved = 0;
  std::atomic<bool> jobDone{false};
  ui::Semaphore release;
  ui::DispatchQueue::serial("sqliteQueue")->async([&] {
    release.wait(10);
    thread_local SavesAtThreadEnd saver;
    (void)saver;
    jobDone = true;
  });
  for (int i = 0; i < 3; ++i)
    ui::DispatchQueue::serial("offLineDownLoad")->async([] {
      thread_local SavesAtThreadEnd saver;
      (void)saver;
    });
  ui::DispatchQueue::serial("sqliteQueue")->sync([] {});
  EXPECT_FALSE(jobDone.load()) << "a new queue of the same label does not wait for the first";
  release.signal();
  ASSERT_TRUE(ui::DispatchQueue::waitForIdle(10));
  EXPECT_TRUE(jobDone.load());
  EXPECT_EQ(gThreadEndsSaved.load(), 4);
}

TEST_F(DispatchTest, SyncWaitsAndRunsInlineFromItsOwnQueue) {
  auto q = ui::DispatchQueue::serial("WriteQueue");
  int value = 0;
  q->sync([&] { value = 1; });
  EXPECT_EQ(value, 1);
  ui::Semaphore done;
  q->async([&] {
    q->sync([&] { value = 2; });  // would wait for itself: runs inline
    done.signal();
  });
  ASSERT_TRUE(done.wait(10));
  EXPECT_EQ(value, 2);
}

TEST_F(DispatchTest, SemaphoreCountsAndTimesOut) {
  ui::Semaphore s(2);
  EXPECT_TRUE(s.wait(0));
  EXPECT_TRUE(s.wait(0));
  EXPECT_FALSE(s.wait(0.02));
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.signal();
  });
  EXPECT_TRUE(s.wait(10));
  t.join();
}

TEST_F(DispatchTest, GroupWaitsForEveryJobAndNotifiesOnMain) {
  ui::DispatchGroup g;
  std::atomic<int> ran{0};
  auto q = ui::DispatchQueue::serial("ShowQueue");
  auto global = ui::DispatchQueue::global();
  for (int i = 0; i < 10; ++i) {
    g.async(q, [&] { ++ran; });
    g.async(global, [&] { ++ran; });
  }
  bool notified = false;
  g.notify([&] {
    EXPECT_TRUE(ui::RunLoop::isMainThread());
    EXPECT_EQ(ran.load(), 20);
    notified = true;
  });
  EXPECT_TRUE(g.wait(10));
  EXPECT_EQ(ran.load(), 20);
  EXPECT_TRUE(ui::RunLoop::runUntil([&] { return notified; }, 10));
  // An empty group notifies at once; an extra leave is refused without harm.
  bool again = false;
  g.notify([&] { again = true; });
  g.leave();
  EXPECT_TRUE(ui::RunLoop::runUntil([&] { return again; }, 10));
  EXPECT_TRUE(g.wait(0));
  // enter without leave: wait times out.
  g.enter();
  EXPECT_FALSE(g.wait(0.02));
  g.leave();
}

TEST_F(DispatchTest, OperationQueueWaitReturnsOnlyOnceItsOperationsHaveLeftTheQueue) {
  // The wait returns after the queue has let go of each operation, not merely after the
  // operation has flagged itself finished: a count read right after it is zero.
  for (int round = 0; round < 200; ++round) {
    ui::OperationQueue queue("CountQueue", round % 2 ? 1 : 3);
    for (int i = 0; i < 4; ++i) queue.addOperation([] {});
    queue.waitUntilAllOperationsAreFinished();
    ASSERT_EQ(queue.operationCount(), 0u) << "round " << round;
  }
}

}  // namespace
