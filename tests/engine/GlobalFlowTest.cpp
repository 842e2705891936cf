/*
 * Feeds byte counts and round-trip times into the flow counters and checks what Update makes of
 * them: averages, a clamp, budgets and emergency sends. The counters belong to the engine context
 * and outlive a single test, so the fixture resets them before and after each one. The remaining
 * tests check which bytes pass as a live handshake and what the context's live manager answers
 * when it has nothing to offer.
 */
#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/ILiveManager.h"

namespace {

class GlobalFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { GetEngineContext().Flow().Reset(); }
  void TearDown() override { GetEngineContext().Flow().Reset(); }
};

TEST_F(GlobalFlowTest, AveragesOverThreePeriods) {
  // 1 MiB per 2-second period is 512 KiB/s.
  for (int i = 0; i < 3; ++i) {
    // Added anew in each round because Update takes the period's count and leaves zero behind.
    GetEngineContext().Flow().m_nInBytesStat += 1 << 20;
    GetEngineContext().Flow().m_nOutBytesStat += 3 << 20;
    GetEngineContext().Flow().Update(2000, 10);
  }
  EXPECT_EQ(GetEngineContext().Flow().m_nAvgBpsIn.load(), 512);
  EXPECT_EQ(GetEngineContext().Flow().m_nAvgBpsOut.load(), 1536);
  EXPECT_EQ(GetEngineContext().Flow().m_nMaxAvgInKBps.load(), 512);
  EXPECT_EQ(GetEngineContext().Flow().m_nInBytesStat.load(), 0);
  // Three updates bring the index round to 0, so the next one overwrites the oldest period.
  EXPECT_EQ(GetEngineContext().Flow().m_nAvgBpsRingIndex, 0);
  // Quiet periods lower the average; the maximum stays.
  GetEngineContext().Flow().Update(2000, 10);
  // The quiet period replaces one of the three: (512 + 512 + 0) / 3 = 341, fraction dropped.
  EXPECT_EQ(GetEngineContext().Flow().m_nAvgBpsIn.load(), 341);
  EXPECT_EQ(GetEngineContext().Flow().m_nMaxAvgInKBps.load(), 512);
}

TEST_F(GlobalFlowTest, AverageSaturatesInsteadOfWrapping) {
  for (int i = 0; i < 3; ++i) {
    // 2000000000 bytes in 2 seconds is about 976562 KiB/s, far above the 65535 at which the
    // average stops.
    GetEngineContext().Flow().m_nInBytesStat = 2000000000;
    GetEngineContext().Flow().Update(2000, 10);
  }
  EXPECT_EQ(GetEngineContext().Flow().m_nAvgBpsIn.load(), 65535);
}

TEST_F(GlobalFlowTest, BudgetsAndEmergencySends) {
  struct Case {
    int minRtt;
    int limSeconds;
    int expectRtt;
    int expectEmg;
    int expectLimAfter;
  } cases[] = {
      {50, 0, 50, 20, 0},                           // fast links: twice the strategy's count
      {150, 0, 150, 10, 0}, {2000, 0, 100, 10, 0},  // nothing downloading: RTT reads 100
      {50, 5, 50, 0, 3},                            // temporary limit: none
      {50, 1, 50, 0, 0},
  };
  for (const auto& c : cases) {
    GetEngineContext().Flow().m_lMaxLimInBytes = 5;
    // One positive and one negative leftover, to show that Update restores the unlimited budget
    // from either side.
    GetEngineContext().Flow().m_lMaxLimOutBytes = -3;
    // Starts nonzero so that the rows expecting 0 prove Update wrote it. The limit drops by the 2
    // seconds of a period and stops at zero: 5 becomes 3, 1 becomes 0.
    GetEngineContext().Flow().m_nOutEmgencyPiecesStat = 10;
    GetEngineContext().Flow().m_nLimSecondsTemporary = c.limSeconds;
    GetEngineContext().Flow().Update(c.minRtt, 10);
    EXPECT_EQ(GetEngineContext().Flow().m_nCurUdxRTT.load(), c.expectRtt);
    EXPECT_EQ(GetEngineContext().Flow().m_nOutEmgencyPiecesStat.load(), c.expectEmg);
    EXPECT_EQ(GetEngineContext().Flow().m_nLimSecondsTemporary.load(), c.expectLimAfter);
    EXPECT_EQ(GetEngineContext().Flow().m_lMaxLimInBytes.load(), kUnlimitedBudget);
    EXPECT_EQ(GetEngineContext().Flow().m_lMaxLimOutBytes.load(), kUnlimitedBudget);
    EXPECT_EQ(GetEngineContext().Flow().m_lMaxLimInBytesPreCount.load(), kUnlimitedBudget);
  }
}

TEST(LiveManager, HandshakeTest) {
  unsigned char h[80] = {0};
  const unsigned char magic[8] = {0x84, 0xF9, 0x73, 0xA9, 0x58, 0xD2, 0x00, 0x00};
  std::memcpy(h, magic, 8);
  // The pair at bytes 10 and 11 must come again at 34 and 35; changing one copy below is enough to
  // be refused.
  h[10] = 0x12;
  h[11] = 0x34;
  h[34] = 0x12;
  h[35] = 0x34;
  const char* p = reinterpret_cast<const char*>(h);
  EXPECT_TRUE(ILiveManager::IsLiveHandshake(p, 80));
  EXPECT_FALSE(ILiveManager::IsLiveHandshake(p, 79));
  EXPECT_FALSE(ILiveManager::IsLiveHandshake(p, -1));  // a negative length is no handshake
  EXPECT_FALSE(ILiveManager::IsLiveHandshake(nullptr, 80));
  h[35] = 0x35;
  EXPECT_FALSE(ILiveManager::IsLiveHandshake(p, 80));
  // Puts the matching pair back, so the next refusal can only come from byte 6.
  h[35] = 0x34;
  h[6] = 1;  // the word at byte 4 must be exactly 0xD258
  EXPECT_FALSE(ILiveManager::IsLiveHandshake(p, 80));
}

TEST(LiveManager, NullManagerAnswersAsMissing) {
  ILiveManager* m = GetEngineContext().LiveManager();
  ASSERT_NE(m, nullptr);
  unsigned short port = 1935;
  EXPECT_EQ(m->init(port, false, 0), 0);
  EXPECT_EQ(m->StartLiveSession("/a/b", "HASH", 1, nullptr), nullptr);
  EXPECT_EQ(m->FindLiveSession(nullptr), nullptr);
  EXPECT_FALSE(m->OnAcceptLiveConn(3, "x", 1, nullptr, false));
  EXPECT_EQ(m->OnAnnounceFromUdpTracker(nullptr), 0);
  // The preset 2000 must survive the call: a false answer leaves the caller's round-trip time as
  // it was.
  int rtt = 2000, a = 0, b = 0, c = 0;
  EXPECT_FALSE(m->GetLiveSessionMinRTTAndConn(rtt, a, b, c));
  EXPECT_EQ(rtt, 2000);
  EXPECT_EQ(m->GetListenPort(), 0);
}

}  // namespace
