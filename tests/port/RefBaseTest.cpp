#include "port/RefBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

namespace {

std::atomic<int> g_nDeleted{0};

class CCounted : public CRefBase {
 public:
  ~CCounted() override { g_nDeleted.fetch_add(1); }
};

}  // namespace

TEST(RefBase, CountsAndSelfDeletion) {
  g_nDeleted = 0;
  CCounted* p = new CCounted;
  EXPECT_EQ(p->AddRef(), 2);
  EXPECT_EQ(p->Release(), 1);
  EXPECT_EQ(g_nDeleted.load(), 0);
  EXPECT_EQ(p->Release(), 0);
  EXPECT_EQ(g_nDeleted.load(), 1);
}

TEST(RefBase, AutoHolderKeepsObjectAliveForItsScope) {
  g_nDeleted = 0;
  CCounted* p = new CCounted;
  {
    CAutoRefBase_PTR hold(p);
    EXPECT_EQ(p->Release(), 1);  // the creator's reference goes while the holder keeps it
    EXPECT_EQ(g_nDeleted.load(), 0);
  }
  EXPECT_EQ(g_nDeleted.load(), 1);
  CAutoRefBase_PTR nothing(nullptr);  // a null holder does nothing
}

// Two threads drop the last two references at the same moment, many times over: every
// object is deleted exactly once and exactly one Release of each pair returns 0.
TEST(RefBase, ConcurrentLastReleasesDeleteOnce) {
  g_nDeleted = 0;
  constexpr int kRounds = 3000;
  CCounted* volatile pShared = nullptr;
  std::atomic<int> nZeroResults{0};
  std::barrier sync(3);
  auto releaser = [&] {
    for (int i = 0; i < kRounds; ++i) {
      sync.arrive_and_wait();  // object ready
      if (pShared->Release() == 0) nZeroResults.fetch_add(1);
      sync.arrive_and_wait();  // both released
    }
  };
  std::thread a(releaser), b(releaser);
  for (int i = 0; i < kRounds; ++i) {
    CCounted* p = new CCounted;
    p->AddRef();  // count 2: one for each releaser
    pShared = p;
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    ASSERT_EQ(g_nDeleted.load(), i + 1);
  }
  a.join();
  b.join();
  EXPECT_EQ(nZeroResults.load(), kRounds);
  EXPECT_EQ(g_nDeleted.load(), kRounds);
}

namespace {
class CForcible : public CRefBase {
 public:
  void ForceCount(int n) { m_cRef = n; }
};
}  // namespace

// A release without a reference left is a broken invariant: stop, naming the condition.
TEST(RefBaseDeathTest, OverReleaseStopsWithTheCondition) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CForcible* p = new CForcible;
  p->ForceCount(0);
  EXPECT_DEATH(p->Release(), "m_cRef > 0");
  p->ForceCount(1);
  EXPECT_EQ(p->Release(), 0);
}
