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
