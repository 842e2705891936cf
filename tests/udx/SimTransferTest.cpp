// Whole links on the simulated switch: connecting (also by simultaneous open), bulk transfer at
// several loss rates with reordering and duplication, outages, time-outs and peer restarts.
#include <gtest/gtest.h>

#include <cstdio>

#include "udx/UdxStats.h"
#include "udx/sim/UdxSimWorld.h"

namespace {

// Two peers, a and b, on one simulated world, with the same path settings in every direction.
// Tests start a connection, queue bytes under a seed, give the receiver that seed, and then move
// virtual time with RunFor or RunUntil. The world is built first because both peers are added to
// it, and a and b are plain pointers that no test deletes. The checks read the peers' byte counts
// and recorded events, and most limits are virtual milliseconds.
struct Pair {
  explicit Pair(uint64_t seed, const UdxSimPathParams& p = UdxSimPathParams()) : world(seed) {
    world.SetAllPaths(p);
    a = world.AddPeer("127.0.0.1", 5001);
    b = world.AddPeer("127.0.0.2", 5002);
  }
  // Only a starts; b gets its link by answering. The wait covers both ends because they become
  // connected at different moments. Returns false if maxMs of virtual time pass first.
  bool Connect(uint64_t maxMs = 5000) {
    a->StartConnect(b->Addr());
    return world.RunUntil([&] { return a->IsConnected() && b->IsConnected(); }, maxMs);
  }
  CUdxSimWorld world;
  CUdxSimPeer* a;
  CUdxSimPeer* b;
};

}  // namespace

TEST(SimTransfer, Smoke) {
  UdxSimPathParams p;
  p.delayMs = 20;
  Pair s(1, p);
  ASSERT_TRUE(s.Connect());
  s.a->QueueSend(1 << 20, 7);
  // Must equal the seed given to QueueSend, or intact data would count as corrupt. Setting it
  // after queuing is early enough, as nothing can cross the 20 ms path until the world runs.
  s.b->recvSeed = 7;
  const uint64_t t0 = s.world.Now();
  // Equality also catches surplus bytes: a count that jumps past 1048576 never matches, and the
  // wait fails.
  ASSERT_TRUE(s.world.RunUntil([&] { return s.b->recvBytes == (1u << 20); }, 120000)) << s.b->recvBytes;
  std::printf("1 MiB in %llu ms simulated\n", static_cast<unsigned long long>(s.world.Now() - t0));
  EXPECT_FALSE(s.b->recvCorrupt);
}

// One row of the bulk test. The rates are fractions of 1 (0.05 is five in a hundred) and jitter is
// in milliseconds. The seed drives both the world and the byte pattern. The name becomes the
// test's suffix, so it must be unique and use just letters, digits and underscores.
struct LossCase {
  const char* name;
  double loss;
  double burstEnter;
  double reorder;
  double duplicate;
  uint32_t jitter;
  uint64_t seed;
};

class SimBulk : public ::testing::TestWithParam<LossCase> {};

TEST_P(SimBulk, TenMegabytesIntact) {
  const LossCase& c = GetParam();
  UdxSimPathParams p;
  p.delayMs = 15;
  p.jitterMs = c.jitter;
  p.lossRate = c.loss;
  p.burstEnter = c.burstEnter;
  p.reorderRate = c.reorder;
  p.reorderDelayMs = 12;
  p.duplicateRate = c.duplicate;
  Pair s(c.seed, p);
  ASSERT_TRUE(s.Connect(20000));
  const uint64_t total = 10u << 20;
  s.a->QueueSend(total, c.seed);
  s.b->recvSeed = c.seed;
  const uint64_t t0 = s.world.Now();
  // Waits for the acknowledgements as well as the data, since the last ones reach a after b has
  // everything. The limit is one hour of virtual time.
  const bool done = s.world.RunUntil([&] { return s.b->recvBytes >= total && s.a->ackedBytes >= total; }, 3600000);
  CUdxInfo* info = s.a->sock.GetUdxInfo();
  std::printf("%s: %llu ms simulated, sent %u, resent %u, cwnd %.1f srtt %.1f, switch lost %llu\n", c.name,
              static_cast<unsigned long long>(s.world.Now() - t0), info->m_nSendPackets, info->m_nResendCount,
              static_cast<double>(s.a->sock.GetSendChannel().m_fCwnd),
              static_cast<double>(s.a->sock.GetRtt()->GetRTT()),
              static_cast<unsigned long long>(s.world.sw.Stats().lost));
  // Asserted after the printf, so the figures of a run that timed out are still shown.
  ASSERT_TRUE(done) << "received " << s.b->recvBytes << " acked " << s.a->ackedBytes;
  // The wait accepted any count from total upwards; this makes a surplus fail.
  EXPECT_EQ(s.b->recvBytes, total);
  EXPECT_FALSE(s.b->recvCorrupt) << "first bad byte at " << s.b->firstCorruptAt;
  EXPECT_TRUE(s.a->IsConnected());
  EXPECT_TRUE(s.b->IsConnected());
  EXPECT_EQ(s.a->Count(UdxSimEvent::kBroken), 0);
  EXPECT_GE(s.a->Count(UdxSimEvent::kDataEmpty), 1);
}

INSTANTIATE_TEST_SUITE_P(Loss, SimBulk,
                         ::testing::Values(LossCase{"clean", 0.0, 0.0, 0.0, 0.0, 0, 11},
                                           LossCase{"loss5_reorder", 0.05, 0.0, 0.05, 0.01, 4, 12},
                                           LossCase{"loss20_reorder", 0.20, 0.0, 0.05, 0.01, 4, 13},
                                           LossCase{"burst", 0.02, 0.01, 0.02, 0.0, 2, 14}),
                         [](const ::testing::TestParamInfo<LossCase>& i) { return std::string(i.param.name); });

// The process-wide counters follow the link's own: every data packet sent and resent, and every
// duplicate the switch made, is counted once; a clean path shows no resend and no duplicate.
TEST(SimTransfer, ProcessCountersMatchTheLink) {
  struct Case {
    double loss, duplicate;
  };
  for (const Case c : {Case{0.0, 0.0}, Case{0.05, 0.03}}) {
    // Adds the loss rate to each failure message, which tells the two rounds of the loop apart.
    SCOPED_TRACE(c.loss);
    UdxSimPathParams p;
    p.delayMs = 10;
    p.lossRate = c.loss;
    p.duplicateRate = c.duplicate;
    Pair s(21, p);
    ASSERT_TRUE(s.Connect(20000));
    UdxStatsEnable(true);
    UDX_STATS& st = UdxStats();
    // The counters keep what earlier tests and the previous round added, so differences are
    // compared. The link's own totals are used below without a baseline, which relies on them
    // being zero right after connecting.
    const uint64_t sent0 = st.sent.load(), resent0 = st.resentTimeout.load() + st.resentLost.load();
    const uint64_t recv0 = st.received.load(), dup0 = st.duplicates.load();
    const uint64_t total = 2u << 20;
    s.a->QueueSend(total, 5);
    s.b->recvSeed = 5;
    ASSERT_TRUE(s.world.RunUntil([&] { return s.b->recvBytes >= total && s.a->ackedBytes >= total; }, 600000));
    const CUdxInfo* a = s.a->sock.GetUdxInfo();
    const CUdxInfo* b = s.b->sock.GetUdxInfo();
    // The counter covers both ends, yet it can be compared with a alone because b queues no data.
    EXPECT_EQ(st.sent.load() - sent0, a->m_nSendPackets);
    // The process splits resends by cause, time-out or loss, while the link keeps one sum.
    EXPECT_EQ(st.resentTimeout.load() + st.resentLost.load() - resent0, a->m_nResendCount);
    const uint64_t dups = st.duplicates.load() - dup0;
    // Received packets include the duplicates, so these come off before comparing with what b's
    // link delivered. With 1000 received and 30 duplicates, b must show 970.
    EXPECT_EQ(st.received.load() - recv0 - dups, b->m_nDelivered);
    if (c.loss == 0.0) {
      EXPECT_EQ(a->m_nResendCount, 0u);
      EXPECT_EQ(dups, 0u);
    } else {
      EXPECT_GT(a->m_nResendCount, 0u);
      EXPECT_GT(dups, 0u);
    }
  }
  UdxStatsEnable(false);
}

TEST(SimTransfer, SimultaneousOpen) {
  // Both sides start connecting at the same instant, and with one side late by less than a
  // one-way delay: each time both end connected on one link, and data then flows both ways.
  for (uint64_t lateMs : {0u, 7u}) {
    UdxSimPathParams p;
    p.delayMs = 15;
    Pair s(21 + lateMs, p);
    s.a->StartConnect(s.b->Addr());
    // Seven milliseconds is less than the 15 ms one-way delay, so b starts before a's request has
    // reached it.
    if (lateMs) s.world.RunFor(lateMs);
    s.b->StartConnect(s.a->Addr());
    ASSERT_TRUE(s.world.RunUntil([&] { return s.a->IsConnected() && s.b->IsConnected(); }, 5000)) << lateMs;
    // A further second lets requests and replies still under way arrive; a second connect or a
    // break caused by them would show in the counts below.
    s.world.RunFor(1000);
    EXPECT_TRUE(s.a->IsConnected() && s.b->IsConnected());
    EXPECT_EQ(s.a->Count(UdxSimEvent::kConnected, 0), 1);
    EXPECT_EQ(s.b->Count(UdxSimEvent::kConnected, 0), 1);
    s.a->QueueSend(300000, 1);
    s.b->QueueSend(200000, 2);
    s.b->recvSeed = 1;
    s.a->recvSeed = 2;
    ASSERT_TRUE(s.world.RunUntil([&] { return s.b->recvBytes == 300000 && s.a->recvBytes == 200000; }, 60000));
    EXPECT_FALSE(s.a->recvCorrupt || s.b->recvCorrupt);
    EXPECT_EQ(s.a->Count(UdxSimEvent::kBroken), 0);
    EXPECT_EQ(s.b->Count(UdxSimEvent::kBroken), 0);
  }
}

TEST(SimTransfer, KeepsAliveThroughFiveSecondOutage) {
  UdxSimPathParams p;
  p.delayMs = 10;
  Pair s(31, p);
  ASSERT_TRUE(s.Connect());
  s.world.RunFor(8000);  // idle: keep-alive ticks carry the link
  ASSERT_TRUE(s.a->IsConnected() && s.b->IsConnected());
  EXPECT_GT(s.a->sock.GetTickSeq(), 1u);
  // Cuts both directions. Five seconds is about half of the roughly 10.4 s of silence after which
  // a link breaks.
  s.world.sw.SetDown(s.a->Addr(), s.b->Addr(), true);
  s.world.RunFor(5000);
  s.world.sw.SetDown(s.a->Addr(), s.b->Addr(), false);
  // Longer than the idle time-out, so a link that had not recovered after the outage would have
  // broken by the end of this run.
  s.world.RunFor(15000);
  EXPECT_TRUE(s.a->IsConnected());
  EXPECT_TRUE(s.b->IsConnected());
  EXPECT_EQ(s.a->Count(UdxSimEvent::kBroken), 0);
  EXPECT_EQ(s.b->Count(UdxSimEvent::kBroken), 0);
  // And data still moves.
  s.a->QueueSend(100000, 3);
  s.b->recvSeed = 3;
  EXPECT_TRUE(s.world.RunUntil([&] { return s.b->recvBytes == 100000; }, 30000));
}

TEST(SimTransfer, OutageDuringTransferIsRidden) {
  UdxSimPathParams p;
  p.delayMs = 10;
  Pair s(32, p);
  ASSERT_TRUE(s.Connect());
  s.a->QueueSend(4u << 20, 4);
  s.b->recvSeed = 4;
  // Stops a little past 1 MiB of the 4 MiB, so that the outage falls in the middle of the
  // transfer.
  ASSERT_TRUE(s.world.RunUntil([&] { return s.b->recvBytes > (1u << 20); }, 60000));
  s.world.sw.SetDown(s.a->Addr(), s.b->Addr(), true);
  s.world.RunFor(5000);
  s.world.sw.SetDown(s.a->Addr(), s.b->Addr(), false);
  ASSERT_TRUE(s.world.RunUntil([&] { return s.b->recvBytes == (4u << 20); }, 120000)) << s.b->recvBytes;
  EXPECT_FALSE(s.b->recvCorrupt);
  EXPECT_EQ(s.a->Count(UdxSimEvent::kBroken), 0);
}

TEST(SimTransfer, TwelveSecondOutageTimesOutBothSides) {
  UdxSimPathParams p;
  p.delayMs = 10;
  Pair s(33, p);
  ASSERT_TRUE(s.Connect());
  s.world.RunFor(1000);
  s.world.sw.SetDown(s.a->Addr(), s.b->Addr(), true);
  // The silence limit is about 10.4 s, so 12 s is enough for both ends to notice, each by its own
  // timer.
  ASSERT_TRUE(s.world.RunUntil([&] { return !s.a->IsConnected() && !s.b->IsConnected(); }, 12000));
  for (CUdxSimPeer* peer : {s.a, s.b}) {
    ASSERT_EQ(peer->Count(UdxSimEvent::kBroken, 3), 1);
    // Relies on the break being the peer's last event. The silence counts from the last datagram
    // that peer received, not from the moment the path went down.
    const uint64_t quiet = peer->events.back().at - peer->lastRecvAt;
    // More than 400 timer ticks (26 ms apart here) without a datagram.
    EXPECT_GE(quiet, 401u * 26u - 26u);
    EXPECT_LE(quiet, 402u * 26u);
    EXPECT_EQ(peer->sock.GetState(), CUdxSocket::UDX_INIT);
  }
}

TEST(SimTransfer, PeerRestartIsDetected) {
  UdxSimPathParams p;
  p.delayMs = 10;
  Pair s(34, p);
  ASSERT_TRUE(s.Connect());
  s.b->QueueSend(50000, 5);  // the acceptor has sent data on the link
  s.a->recvSeed = 5;
  ASSERT_TRUE(s.world.RunUntil([&] { return s.a->recvBytes == 50000; }, 10000));
  // a restarts: a fresh socket at the same address connects again.
  s.a = s.world.RestartPeer(s.a);
  s.a->StartConnect(s.b->Addr());
  // Code 5 is the break b reports when a request arrives from a peer that has started over; the
  // idle time-out gives code 3 instead. The 2 s limit is far below that time-out, so silence
  // cannot be the cause.
  ASSERT_TRUE(s.world.RunUntil([&] { return s.b->Count(UdxSimEvent::kBroken, 5) == 1; }, 2000));
  // The next request (200 ms later) is accepted afresh.
  ASSERT_TRUE(s.world.RunUntil([&] { return s.a->IsConnected() && s.b->IsConnected(); }, 3000));
  s.b->QueueSend(40000, 6);
  s.a->recvSeed = 6;
  // The restarted peer counts from zero, so the 50000 bytes its predecessor received are not part
  // of this figure.
  EXPECT_TRUE(s.world.RunUntil([&] { return s.a->recvBytes == 40000; }, 10000));
  EXPECT_FALSE(s.a->recvCorrupt);
}

TEST(SimTransfer, LostReplyIsAnsweredAgainWithoutRestart) {
  // The acceptor has sent nothing, so a repeated request means its reply was lost.
  UdxSimPathParams p;
  p.delayMs = 10;
  Pair s(35, p);
  // Path settings belong to one direction. Requests from a still reach b, while what b answers is
  // dropped.
  s.world.sw.PathParams(s.b->Addr(), s.a->Addr()).down = true;  // replies lost
  s.a->StartConnect(s.b->Addr());
  ASSERT_TRUE(s.world.RunUntil([&] { return s.b->IsConnected(); }, 1000));
  s.world.RunFor(500);  // more requests arrive at the connected acceptor
  s.world.sw.PathParams(s.b->Addr(), s.a->Addr()).down = false;
  ASSERT_TRUE(s.world.RunUntil([&] { return s.a->IsConnected(); }, 2000));
  EXPECT_EQ(s.b->Count(UdxSimEvent::kBroken), 0);
  // The repeated requests must not open the link a second time at b, so one successful connect is
  // expected however many arrived.
  EXPECT_EQ(s.b->Count(UdxSimEvent::kConnected, 0), 1);
  EXPECT_GE(s.b->Count(UdxSimEvent::kAcceptEnd), 1);
}

TEST(SimTransfer, ConnectTimesOutWithErrorThree) {
  Pair s(36);
  s.world.sw.SetDown(s.a->Addr(), s.b->Addr(), true);
  const uint64_t t0 = s.world.Now();
  s.a->StartConnect(s.b->Addr());
  // A failed attempt is reported as a connect event with error 3, not as a break, because the link
  // was never up.
  ASSERT_TRUE(s.world.RunUntil([&] { return s.a->Count(UdxSimEvent::kConnected, 3) == 1; }, 15000));
  const uint64_t took = s.world.Now() - t0;
  EXPECT_GT(took, 10000u);
  EXPECT_LT(took, 10500u);
  EXPECT_TRUE(s.a->sock.IsTimeOut());
  EXPECT_EQ(s.a->sock.GetState(), CUdxSocket::UDX_INIT);
}

TEST(SimTransfer, MessagesArriveInOrderOverLoss) {
  UdxSimPathParams p;
  p.delayMs = 10;
  p.lossRate = 0.2;
  Pair s(37, p);
  ASSERT_TRUE(s.Connect(20000));
  for (int i = 0; i < 40; ++i) {
    uint8_t msg[64];
    for (int k = 0; k < 64; ++k) msg[k] = static_cast<uint8_t>(i + k);
    // Message i is i + 1 bytes long and starts with the byte i: message 0 is one byte, message 39
    // is forty bytes starting with 39. Length and first byte together show a lost, merged or
    // swapped message.
    ASSERT_EQ(s.a->sock.SendBuff(msg, 1 + i, UDX_MSG), 1);
  }
  ASSERT_TRUE(s.world.RunUntil([&] { return s.b->messages.size() == 40; }, 120000))
      << s.b->messages.size() << " state " << s.a->sock.GetState() << " pending "
      << s.a->sock.GetSendMsgList().GetCount() << " t " << s.world.Now() << [&] {
           // On failure, lists the events of both peers as kind/error@time, first those of a, then
           // those of b.
           std::string r;
           for (CUdxSimPeer* q : {s.a, s.b})
             for (auto& e : q->events)
               r += " " + std::to_string(e.kind) + "/" + std::to_string(e.error) + "@" + std::to_string(e.at);
           return r;
         }();
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(s.b->messages[static_cast<size_t>(i)].size(), static_cast<size_t>(1 + i));
    EXPECT_EQ(s.b->messages[static_cast<size_t>(i)][0], static_cast<uint8_t>(i));
  }
  // The sender's list may still hold messages when the fortieth has arrived, so its emptying is
  // awaited separately.
  EXPECT_TRUE(s.world.RunUntil([&] { return s.a->sock.GetSendMsgList().GetCount() == 0; }, 30000));
}

TEST(SimTransfer, AcrossTheTickWrap) {
  // The 32-bit millisecond tick wraps about 2 s into the transfer.
  CUdxSimWorld world(41, 0xFFFFFFFFull - 2000);
  UdxSimPathParams p;
  p.delayMs = 15;
  p.lossRate = 0.05;
  world.SetAllPaths(p);
  CUdxSimPeer* a = world.AddPeer("127.0.0.1", 5001);
  CUdxSimPeer* b = world.AddPeer("127.0.0.2", 5002);
  a->StartConnect(b->Addr());
  ASSERT_TRUE(world.RunUntil([&] { return a->IsConnected() && b->IsConnected(); }, 5000));
  a->QueueSend(3u << 20, 12);
  b->recvSeed = 12;
  ASSERT_TRUE(world.RunUntil([&] { return b->recvBytes == (3u << 20); }, 120000)) << b->recvBytes;
  // The world's clock is 64 bits wide and simply passes the limit. This proves that the transfer
  // really ran across the wrap.
  EXPECT_GT(world.Now(), 0xFFFFFFFFull);
  EXPECT_FALSE(b->recvCorrupt);
  EXPECT_EQ(a->Count(UdxSimEvent::kBroken), 0);
  // The path's round trip is 30 ms. A time difference taken wrongly across the wrap could come out
  // enormous and would push the estimate past this bound.
  EXPECT_LT(a->sock.GetRtt()->GetRTT(), 200.0f);
}
