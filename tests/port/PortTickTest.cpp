#include "port/PortTick.h"

#include <gtest/gtest.h>

TEST(PortTick, MonotonicAndOffsetHook) {
  const uint64_t a = GetTickCount64();
  Sleep(20);
  const uint64_t b = GetTickCount64();
  EXPECT_GE(b - a, 19u);

  // An offset past 2^31 ms keeps the 64-bit tick increasing and positive.
  PortTickAdvanceForTest(int64_t{1} << 32);
  const uint64_t c = GetTickCount64();
  EXPECT_GE(c, b + (uint64_t{1} << 32));
  EXPECT_EQ(GetTickCount(), static_cast<uint32_t>(GetTickCount64()));
  PortTickResetOffsetForTest();
  EXPECT_LT(GetTickCount64(), c);
}

namespace {
uint64_t g_fake = 1000;
uint64_t FakeClock() { return g_fake; }
}  // namespace

TEST(PortTick, ReplaceableSource) {
  PortTickSetSourceForTest(&FakeClock);
  EXPECT_EQ(GetTickCount64(), 1000u);
  g_fake = 86400u * 1000u + 1000u;
  EXPECT_EQ(GetTickCount64(), 86401000u);
  PortTickSetSourceForTest(nullptr);
}

// The wait a thread makes so that it looks again when its next timer is due.
TEST(PortTick, WaitUntilTickIsTheTimeLeftWithinItsBounds) {
  struct Case {
    uint64_t due, now;
    int max, want;
  } cases[] = {
      {100, 100, 1000, 0},          // due now
      {50, 100, 1000, 0},           // overdue
      {130, 100, 1000, 30},         // the time left
      {5000, 100, 1000, 1000},      // capped
      {UINT64_MAX, 100, 250, 250},  // nothing due
      {UINT64_MAX, 0, -5, 0},       // a negative bound waits not at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.due << " " << c.now << " " << c.max);
    EXPECT_EQ(PortWaitUntilTick(c.due, c.now, c.max), c.want);
  }
  // A replaced clock moves unseen: the wait is one short turn at most.
  PortTickSetSourceForTest(&FakeClock);
  EXPECT_TRUE(PortTickIsReplaced());
  EXPECT_EQ(PortWaitUntilTick(UINT64_MAX, 0, 1000), kPortShortTurnMs);
  EXPECT_EQ(PortWaitUntilTick(3, 0, 1000), 3);
  PortTickSetSourceForTest(nullptr);
  EXPECT_FALSE(PortTickIsReplaced());
}
