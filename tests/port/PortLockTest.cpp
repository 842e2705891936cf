#include "port/PortLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "port/PortTick.h"

// Locking twice on one thread does not block; the lock is free only after two unlocks.
TEST(PortLock, RecursiveOnOneThreadExclusiveAcrossThreads) {
  CPortLock lock;
  lock.Lock();
  lock.Lock();
  std::atomic<bool> bGot{false};
  std::thread other([&] {
    CAutoPortLock_PTR guard(&lock);
    bGot = true;
  });
  lock.UnLock();
  Sleep(30);
  EXPECT_FALSE(bGot.load());  // still held once
  lock.UnLock();
  other.join();
  EXPECT_TRUE(bGot.load());
}

// Nested guards from several threads keep a plain counter exact (TSan checks the rest).
TEST(PortLock, GuardsSerialiseNestedCriticalSections) {
  CPortLock lock;
  long nCounter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CAutoPortLock_PTR outer(&lock);
        CAutoPortLock_PTR inner(&lock);
        ++nCounter;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(nCounter, 80000);
}
