// Round-trip estimation, retransmission time-outs, the bandwidth filter and the congestion-window
// updates of methods 0, 1 and 2, each checked against its formula over a table of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "udx/Bew.h"
#include "udx/Rtt.h"
#include "udx/sim/UdxSimWorld.h"

namespace {

// A link on the simulated clock whose channel state the cases set directly.
struct Cc : ::testing::Test {
  Cc() : world(1), peer(world.AddPeer("127.0.0.1", 1000)), ch(peer->sock.GetSendChannel()), rtt(*peer->sock.GetRtt()) {}
  CUdxSimWorld world;
  CUdxSimPeer* peer;
  CChannel& ch;
  CRtt& rtt;
};

}  // namespace

TEST(RttTable, SamplesFollowTheFormula) {
  struct Row {
    float srtt, rttvar, minRtt;  // state before
    float sample;
    float eSrtt, eVar, eMin, eRto;
  };
  // SRTT' = min(0.875 SRTT + 0.125 s, 5000); min' = max(1, min(min, s, SRTT'));
  // RTTVAR' = max(1, 0.75 RTTVAR + 0.25 |SRTT' - s|); RTO = SRTT' + 6 RTTVAR'.
  const Row rows[] = {
      {1000, 0, 1000, 100, 887.5f, 196.875f, 100, 887.5f + 6 * 196.875f},
      {1, 0, 1, 40, 5.875f, 8.53125f, 1, 5.875f + 6 * 8.53125f},
      {6000, 0, 1000, 9000, 5000, 1000, 1000, 11000},
      {50, 4, 40, 50, 50, 3, 40, 68},
      {50, 0.5f, 40, 50.5f, 50.0625f, 1, 40, 56.0625f},  // variation floor of 1
      {100, 10, 80, 1.5f, 87.6875f, 29.046875f, 1.5f, 87.6875f + 6 * 29.046875f},
  };
  for (const Row& r : rows) {
    CRtt t;
    t.SetRtt(r.srtt);
    t.SetD(r.rttvar);
    t.SetMinRtt(r.minRtt);
    t.AddSample(r.sample);
    EXPECT_NEAR(t.GetRTT(), r.eSrtt, 1e-3) << r.sample;
    EXPECT_NEAR(t.GetD(), r.eVar, 1e-3) << r.sample;
    EXPECT_NEAR(t.GetMinTTL(), r.eMin, 1e-3) << r.sample;
    EXPECT_NEAR(t.GetRto(), r.eRto, 1e-3) << r.sample;
  }
}

TEST(RttTable, TinyAndHugeSamples) {
  for (float s : {0.0f, 1.0f}) {
    CRtt t;
    t.AddSample(300);
    t.AddSample(s);
    EXPECT_EQ(t.GetRTT(), 1.0f);
    EXPECT_EQ(t.GetMinTTL(), 1.0f);
    EXPECT_EQ(t.GetRto(), 1.0f);
    EXPECT_EQ(t.GetD(), 0.0f);
  }
  CRtt t;
  t.AddSample(12000);  // above 10 s: ignored
  t.AddSample(NAN);
  EXPECT_EQ(t.GetRTT(), 1000.0f);
  EXPECT_EQ(t.GetRto(), 1000.0f);
  // A time code from the future reads as a sample of ~4e9 ms and is ignored too.
  CUdxSimClock clock(50000);
  t.CaculateRto(60000);
  EXPECT_EQ(t.GetRTT(), 1000.0f);
  t.CaculateRto(49900);  // 100 ms
  EXPECT_NEAR(t.GetRTT(), 887.5f, 1e-3);
}

TEST_F(Cc, RetransmissionTimeOutTable) {
  struct Row {
    float rto;
    int k;
    uint32_t expected;
  };
  const Row rows[] = {{80, 1, 200},  {4000, 2, 10000}, {30, 1, 200},     {300, 1, 600},
                      {300, 2, 900}, {300, 9, 900},    {6000, 1, 10000}, {150, 0, 300}};
  for (const Row& r : rows) {
    rtt.SetRto(r.rto);
    rtt.SetRtt(1);  // the cached RTO refreshes at most once per SRTT
    world.clock.Advance(2);
    EXPECT_EQ(ch.GetTimeOutTime(r.k), r.expected) << r.rto << " x" << r.k;
  }
  struct QRow {
    float rto;
    uint32_t expected;
  };
  for (const QRow& r : {QRow{30, 62}, QRow{1000, 1250}, QRow{9000, 10000}, QRow{40, 62}}) {
    rtt.SetRto(r.rto);
    world.clock.Advance(2);
    EXPECT_EQ(ch.GetQuickSendTime(), r.expected) << r.rto;
  }
}

TEST_F(Cc, CachedTimeOutRefreshesOncePerRoundTrip) {
  rtt.SetRtt(100);
  rtt.SetRto(300);
  world.clock.Advance(1000);
  EXPECT_EQ(rtt.GetTimeOutRto(), 300.0f);
  rtt.SetRto(500);
  world.clock.Advance(99);
  EXPECT_EQ(rtt.GetTimeOutRto(), 300.0f);
  world.clock.Advance(1);
  EXPECT_EQ(rtt.GetTimeOutRto(), 500.0f);
  rtt.SetRto(20);
  world.clock.Advance(100);
  EXPECT_EQ(rtt.GetTimeOutRto(), 50.0f);  // never below 50
}

TEST_F(Cc, BandwidthFilter) {
  CBew& bew = *peer->sock.GetBew();
  rtt.SetRto(1000);
  bew.SetLastTick(static_cast<uint32_t>(world.Now()));
  bew.OnAck(1280);  // dt 0: nothing
  EXPECT_EQ(bew.GetBew(), 1.0f);
  world.clock.Advance(10);
  bew.OnAck(1280);
  // interval = 0.125 * 10 = 1.25; rate = 1024; bew = 0.85 + 0.1499999762 * 1025 / 2
  EXPECT_NEAR(bew.GetInterval(), 1.25f, 1e-6);
  EXPECT_NEAR(bew.GetBew(), 0.85f + 0.1499999762f * 1025.0f / 2.0f, 1e-3);
  const float before = bew.GetBew();
  world.clock.Advance(4001);  // more than 4 RTO since the last sample: ignored
  bew.OnAck(1280);
  EXPECT_EQ(bew.GetBew(), before);
  // A sample tick "in the future" (the tick passed 2^31 since the last one, or a clock set back)
  // gives a negative interval: ignored rather than read as an enormous rate.
  bew.SetLastTick(static_cast<uint32_t>(world.Now()) + 5000);
  bew.OnAck(1280);
  EXPECT_EQ(bew.GetBew(), before);
}

namespace {

struct WndRow {
  const char* name;
  int method;
  bool ack, timeout;
  float cwnd, ssthresh, srtt, minRtt, bew, mean, maxRate, smooth;
  uint32_t overloadCalls;  // odd before the call: the overload test runs
  float eCwnd, eSsthresh;
};

}  // namespace

TEST_F(Cc, WindowUpdateTable) {
  const WndRow rows[] = {
      // method 0: acknowledgements (overload test skipped on odd calls)
      {"m0 slow start", 0, true, false, 4, 64, 100, 50, 1, 0, 1, 128, 0, 5, 64},
      {"m0 avoidance", 0, true, false, 70, 64, 100, 50, 1, 0, 1, 128, 0, 70 + 1.0f / 70, 64},
      {"m0 overloaded", 0, true, false, 20, 64, 100, 50, 1, 0, 1000, 10, 1, 19, 64},
      {"m0 overloaded avoidance", 0, true, false, 80, 64, 100, 50, 1, 0, 5000, 10, 1, 80 - 1.0f / 80, 64},
      // method 0: losses (once per SRTT)
      {"m0 fast resend", 0, false, false, 40, 64, 100, 50, 2, 100, 1, 128, 0, 37, 38},
      {"m0 time-out", 0, false, true, 40, 64, 100, 50, 2, 100, 1, 128, 0, 19, 38},
      {"m0 bandwidth floor", 0, false, false, 10, 64, 100, 50, 1000, 2000, 1, 128, 0, 99, 1000 * 50 / 1280.0f},
      // method 1
      {"m1 slow start", 1, true, false, 4, 64, 100, 50, 1, 0, 1, 128, 0, 5, 64},
      {"m1 time-out", 1, false, true, 40, 64, 100, 50, 1, 0, 1, 128, 0, 1, 20},
      {"m1 fast resend", 1, false, false, 40, 64, 100, 50, 1, 0, 1, 128, 0, 0.55f * 40 + 3, 22},
      {"m1 ssthresh floor", 1, false, true, 3, 64, 100, 50, 1, 0, 1, 128, 0, 1, 2},
      // method 2 (min 50 ms: expected - actual against 3/0.05 = 60 and 1/0.05 = 20 per second)
      {"m2 queueing above ssthresh", 2, true, false, 20, 10, 100, 50, 1, 0, 1, 128, 0, 19.95f, 9.975f},
      {"m2 queueing below ssthresh", 2, false, false, 8, 10, 200, 50, 1, 0, 1, 128, 0, 7, 9.5f},
      {"m2 room", 2, true, false, 2, 10, 60, 50, 1, 0, 1, 128, 0, 3, 10},
      {"m2 room avoidance", 2, true, false, 30, 10, 51, 50, 1, 0, 1, 128, 0, 30 + 1.0f / 30, 10},
      {"m2 steady", 2, true, false, 5, 10, 100, 50, 1, 0, 1, 128, 0, 5, 10},
      // unknown method: only the clamps
      {"m7 clamps", 7, true, false, 500, 1, 100, 50, 1, 0, 1, 128, 0, 128, 2},
      {"m0 never below 1", 0, false, true, 1, 64, 100, 50, 0, 0, 1, 128, 0, 1, 2},
  };
  for (const WndRow& r : rows) {
    peer->sock.GetUdxCfg()->nControlMethod = r.method;
    ch.m_fCwnd = r.cwnd;
    ch.m_fSsthresh = r.ssthresh;
    ch.m_fMeanRate = r.mean;
    ch.m_fMaxRate = r.maxRate;
    ch.m_fSmoothWnd = r.smooth;
    ch.m_nOverloadCalls = r.overloadCalls;
    ch.m_dwLastLossTick = static_cast<uint32_t>(world.Now());
    rtt.SetRtt(r.srtt);
    rtt.SetMinRtt(r.minRtt);
    peer->sock.GetBew()->SetBew(r.bew);
    world.clock.Advance(1000);  // past one SRTT since the last loss reaction
    ch.IncreaseWndSize(r.ack, r.timeout);
    EXPECT_NEAR(ch.m_fCwnd, r.eCwnd, 1e-3) << r.name;
    EXPECT_NEAR(ch.m_fSsthresh, r.eSsthresh, 1e-3) << r.name;
  }
}

TEST_F(Cc, LossReactionAtMostOncePerRoundTrip) {
  for (int method : {0, 1}) {
    peer->sock.GetUdxCfg()->nControlMethod = method;
    rtt.SetRtt(100);
    rtt.SetMinRtt(50);
    ch.m_fCwnd = 40;
    ch.m_fSsthresh = 64;
    ch.m_dwLastLossTick = 0;
    world.clock.Advance(1000);
    ch.IncreaseWndSize(false, true);
    const float after = ch.m_fCwnd;
    EXPECT_LT(after, 40.0f);
    world.clock.Advance(99);
    ch.IncreaseWndSize(false, true);  // within one SRTT: no second reaction
    EXPECT_EQ(ch.m_fCwnd, after) << method;
    world.clock.Advance(1);
    ch.IncreaseWndSize(false, true);
    EXPECT_LT(ch.m_fCwnd, after + 1e-6f) << method;
  }
}

TEST_F(Cc, UploadHoleSwitchesMethodZeroToDelayBased) {
  CUdxInfo* info = peer->sock.GetUdxInfo();
  info->m_u64SendBytes = 300000;
  world.clock.Advance(1000);
  info->UpDateCurrentSpeed();  // one sample of 300000 B/s: current speed 100000 (mean of 3)
  ASSERT_EQ(info->GetCurrentSpeed(1), 100000u);
  UdxCfg* cfg = peer->sock.GetUdxCfg();
  cfg->nControlMethod = 0;
  cfg->bUpHole = 1;
  cfg->dwUpHole = 50000;
  EXPECT_TRUE(ch.IsOverSpeedHole(1));
  // The method-2 row "queueing above ssthresh", reached through method 0.
  ch.m_fCwnd = 20;
  ch.m_fSsthresh = 10;
  rtt.SetRtt(100);
  rtt.SetMinRtt(50);
  ch.IncreaseWndSize(true, false);
  EXPECT_NEAR(ch.m_fCwnd, 19.95f, 1e-4);
  EXPECT_NEAR(ch.m_fSsthresh, 9.975f, 1e-4);
  cfg->dwUpHole = 200000;
  EXPECT_FALSE(ch.IsOverSpeedHole(1));
  cfg->bUpLimit = 1;
  cfg->dwUpLimit = 90000;
  EXPECT_TRUE(ch.IsOverLimitSpeed(1));
  EXPECT_FALSE(ch.IsLessLimitSpeed(1));
}

TEST_F(Cc, OverloadTestFormulaAndDebugLine) {
  rtt.SetRtt(100);
  rtt.SetMinRtt(50);
  peer->sock.GetBew()->SetBew(1);
  ch.m_fCwnd = 20;  // act = 200 packets/s
  ch.m_fMaxRate = 1000;
  ch.m_fSmoothWnd = 10;
  ch.m_fMeanRate = 0;
  ch.m_nOverloadCalls = 0;
  EXPECT_FALSE(ch.IsOverLoadWnd());  // odd call: skipped
  EXPECT_EQ(ch.m_fMeanRate, 0.0f);
  ch.m_dwDecayTick = static_cast<uint32_t>(world.Now());
  world.clock.Advance(5000);
  EXPECT_TRUE(ch.IsOverLoadWnd());  // delt 800 > diff 250, smoothed 10 < cwnd 20
  EXPECT_NEAR(ch.m_fMeanRate, 10.0f, 1e-4);
  EXPECT_NEAR(ch.m_fMaxRate, 975.0f, 1e-3);  // delt above 500 for longer than the RTO: decays
  EXPECT_NE(std::strstr(peer->debugText, "Max:1000.00-Act:200.00-Delt:800.00-Diff:250.00"), nullptr) << peer->debugText;
  // A new maximum pulls the smoothed window towards cwnd and is never "over".
  ch.m_fMaxRate = 100;
  ch.m_fSmoothWnd = 40;
  ch.m_nOverloadCalls = 1;
  EXPECT_FALSE(ch.IsOverLoadWnd());
  EXPECT_NEAR(ch.m_fMaxRate, 0.85f * 100 + 0.15f * 200, 1e-3);
  EXPECT_NEAR(ch.m_fSmoothWnd, 0.25f * 20 + 0.75f * 40, 1e-3);
  // Rate ratio: the mean rate far above the bandwidth estimate.
  ch.m_fCwnd = 12;  // act 120
  ch.m_fMaxRate = 121;
  ch.m_fSmoothWnd = 100;
  ch.m_fMeanRate = 500;
  ch.m_nOverloadCalls = 1;
  EXPECT_TRUE(ch.IsOverLoadWnd());  // mean / bew > 1.35 with cwnd >= 10 and SRTT > 20
}

TEST_F(Cc, WindowStaysInBoundsUnderAnySequence) {
  // Random acknowledgements, losses and time-outs with random estimator states, for each method:
  // cwnd never leaves 1..window and ssthresh never falls below 2.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int method : {0, 1, 2}) {
    peer->sock.GetUdxCfg()->nControlMethod = method;
    for (int i = 0; i < 20000; ++i) {
      if (i % 50 == 0) {
        rtt.SetRtt(1.0f + 500.0f * u(rng));
        rtt.SetMinRtt(1.0f + 100.0f * u(rng));
        peer->sock.GetBew()->SetBew(0.001f + 5000.0f * u(rng));
      }
      world.clock.Advance(static_cast<uint64_t>(u(rng) * 50));
      const float r = u(rng);
      ch.IncreaseWndSize(r<0.8f, r> 0.95f);
      ASSERT_GE(ch.m_fCwnd, 1.0f);
      ASSERT_LE(ch.m_fCwnd, static_cast<float>(ch.m_nWindow));
      ASSERT_GE(ch.m_fSsthresh, 2.0f);
      ASSERT_TRUE(std::isfinite(ch.m_fCwnd));
    }
  }
}

TEST_F(Cc, SequenceOrderWithThe1024Rule) {
  struct Row {
    uint32_t prevBase, a, b;
    bool before;
  };
  const Row rows[] = {
      {0, 1, 2, true},
      {0, 2, 1, false},
      {0, 0, 5, true},
      {0, 0xFFFFFFF0u, 0, true},                // just below the previous base counts as before it
      {0, 0xFFFFF000u, 0, false},               // far below: plain comparison with 0 shifted
      {100, 0xFFFFFFFFu, 5, false},             // neither is the previous base: plain unsigned
      {0xFFFFFF00u, 0xFFFFFF00u, 0x10u, true},  // across the wrap, measured from the previous base
      {0xFFFFFF00u, 0x10u, 0xFFFFFF00u, false},
  };
  for (const Row& r : rows) {
    ch.m_dwPrevBase = r.prevBase;
    EXPECT_EQ(ch.Before(r.a, r.b), r.before) << r.prevBase << " " << r.a << " " << r.b;
  }
}

TEST(UdxInfo, SpeedTextAndCurrentSpeeds) {
  CUdxSimClock clock(10000);
  CUdxInfo info;
  char buf[32];
  struct Row {
    uint64_t bytesPerSecond;
    const char* text;
  };
  for (const Row& r :
       {Row{0, "0B"}, Row{1024, "1024B"}, Row{1025, "1.00KB"}, Row{1048576, "1024.00KB"}, Row{1048577 * 3, "3.00MB"}}) {
    info.Reset();
    // One 1-second sample of this rate three times over: the upload speed is their mean.
    for (int i = 0; i < 3; ++i) {
      info.m_u64SendBytes += r.bytesPerSecond;
      clock.Advance(1000);
      info.UpDateCurrentSpeed();
    }
    info.GetSpeedStr(buf, 1, true);
    EXPECT_STREQ(buf, r.text) << r.bytesPerSecond;
  }
  // Download: smoothed, 0.85 of the old value plus 0.15 of the sample mean.
  info.Reset();
  info.m_u64RecvBytes = 3000;
  clock.Advance(1000);
  info.UpDateCurrentSpeed();
  EXPECT_EQ(info.GetCurrentSpeed(0), 150u);  // 0.15 * (3000 + 0 + 0) / 3
  clock.Advance(100);
  info.m_u64RecvBytes = 999999;
  info.UpDateCurrentSpeed();  // under 250 ms since the last sample: no new one
  EXPECT_EQ(info.GetCurrentSpeed(0), 150u);
  EXPECT_NE(std::strstr(info.GetInfo(), "w:"), nullptr);
}
