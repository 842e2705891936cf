// The per-peer protocol engine: time-out settings, the handshake in each state (accept, refuse,
// repeat, restart), keep-alive and idle ticks, round-trip reports, and hostile handshake and
// control datagrams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Datagrams.h"

namespace {

struct Two : ::testing::Test {
  Two() : world(5) {
    a = world.AddPeer("127.0.0.1", 3001);
    b = world.AddPeer("127.0.0.2", 3002);
    UdxSimPathParams p;
    p.delayMs = 20;
    world.SetAllPaths(p);
  }
  bool Connect() {
    a->StartConnect(b->Addr());
    return world.RunUntil([&] { return a->IsConnected() && b->IsConnected(); }, 3000);
  }
  std::vector<Bytes> Sent(CUdxSimPeer* p, int type) {
    std::vector<Bytes> r;
    for (auto& d : p->sentLog)
      if (UdxCtrlType(UdxRd16(d.data() + 10)) == type) r.push_back(d);
    p->sentLog.clear();
    return r;
  }
  CUdxSimWorld world;
  CUdxSimPeer* a;
  CUdxSimPeer* b;
};

}  // namespace

TEST(UdxSocket, TimerTimeoutsAreAtLeastSixSeconds) {
  struct Row {
    int connect, idle, eConnect, eIdle;
  };
  for (const Row& r :
       {Row{0, 4, 6000, 6000}, Row{10, 10, 10000, 10000}, Row{6, 30, 6000, 30000}, Row{-1, 5, 6000, 6000}}) {
    CUdxSocket s;
    s.SetTimerTimeout(r.connect, r.idle);
    EXPECT_EQ(s.GetConnectTimeout(), r.eConnect);
    EXPECT_EQ(s.GetIdleTimeout(), r.eIdle);
  }
  CUdxSocket d;
  EXPECT_EQ(d.GetConnectTimeout(), 10000);
  EXPECT_EQ(d.GetIdleTimeout(), 10000);
}

TEST_F(Two, HandshakeMeasuresRoundTripAndReportsIt) {
  b->recordSent = true;
  const uint8_t cd[3] = {9, 8, 7};
  a->PutData(cd, 3);
  ASSERT_TRUE(Connect());
  // r = 40 ms (20 each way): minimum r, smoothed 1.5 r, time-out 2 r; three reports follow.
  // Each report sets the acceptor's figures to x, 2x and 3x.
  CRtt* rb = b->sock.GetRtt();
  world.RunFor(100);
  EXPECT_FLOAT_EQ(rb->GetMinTTL(), 40.0f);
  EXPECT_FLOAT_EQ(rb->GetRTT(), 80.0f);
  EXPECT_FLOAT_EQ(rb->GetRto(), 120.0f);
  ASSERT_EQ(b->connectData.size(), 1u);
  EXPECT_EQ(b->connectData[0], Bytes(cd, cd + 3));
  EXPECT_EQ(b->sock.GetUdxCfg()->nWndSize, 128);
  EXPECT_TRUE(a->sock.SendsKeepAlive());
  EXPECT_FALSE(b->sock.SendsKeepAlive());
}

TEST_F(Two, RefusedRequestEndsInRefusedStateThenIdle) {
  b->acceptConnects = false;
  a->recordSent = true;
  a->StartConnect(b->Addr());
  ASSERT_TRUE(world.RunUntil([&] { return a->Count(UdxSimEvent::kEnject) == 1; }, 1000));
  EXPECT_EQ(a->sock.GetState(), CUdxSocket::UDX_REFUSED);
  EXPECT_EQ(b->sock.GetState(), CUdxSocket::UDX_REFUSED);
  EXPECT_EQ(Sent(a, UDX_CLOSE).size(), 3u);
  // The refused states fall back to idle after the idle time-out.
  world.RunFor(12000);
  EXPECT_EQ(a->sock.GetState(), CUdxSocket::UDX_INIT);
  EXPECT_EQ(b->sock.GetState(), CUdxSocket::UDX_INIT);
  EXPECT_EQ(a->Count(UdxSimEvent::kBroken), 0);
}

TEST_F(Two, RequestToARefusedSocketIsRefusedWithoutAskingAgain) {
  b->acceptConnects = false;
  b->recordSent = true;
  const sockaddr_in c = CUdxSimSwitch::MakeAddr("127.0.0.3", 3003);
  Inject(b, c, MakeConnect(UDX_CONNECT_REQUEST, 1, 0, 128, 0));
  ASSERT_EQ(b->sock.GetState(), CUdxSocket::UDX_REFUSED);
  Inject(b, c, MakeConnect(UDX_CONNECT_REQUEST, 2, 0, 128, 0));
  EXPECT_EQ(b->Count(UdxSimEvent::kAccept), 1);
  auto replies = Sent(b, UDX_CONNECT);
  ASSERT_EQ(replies.size(), 2u);
  for (auto& r : replies) {
    EXPECT_EQ(r[18], 0);
    EXPECT_EQ(UdxRd32(r.data() + 6), UDX_CONNECT_REPLY);
  }
  EXPECT_EQ(UdxRd32(replies[1].data() + 2), 2u);  // echoes the request's time code
}

TEST_F(Two, ConnectedAcceptorAnswersRepeatsAndIgnoresStrangers) {
  ASSERT_TRUE(Connect());
  b->recordSent = true;
  Inject(b, a->Addr(), MakeConnect(UDX_CONNECT_REQUEST, 55, 0, 128, 0, Bytes{0x10, 0x20, 0x30}));
  auto r = Sent(b, UDX_CONNECT);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][18], 1);
  EXPECT_EQ(UdxRd32(r[0].data() + 19), 2u);  // no connect data of its own: the request's first 2 bytes
  EXPECT_EQ(r[0][23], 0x10);
  EXPECT_EQ(r[0][24], 0x20);
  EXPECT_TRUE(b->IsConnected());
  // From another address while connected: ignored.
  Inject(b, CUdxSimSwitch::MakeAddr("127.0.0.9", 1), MakeConnect(UDX_CONNECT_REQUEST, 56, 0, 128, 0));
  EXPECT_TRUE(Sent(b, UDX_CONNECT).empty());
  EXPECT_TRUE(b->IsConnected());
  // A reply while connected: ignored.
  Inject(b, a->Addr(), MakeConnect(UDX_CONNECT_REPLY, 57, 0, 0, 1));
  EXPECT_TRUE(b->IsConnected());
  EXPECT_EQ(b->Count(UdxSimEvent::kBroken), 0);
}

TEST_F(Two, CloseEndsTheLinkOnBothSides) {
  ASSERT_TRUE(Connect());
  a->recordSent = true;
  a->sock.Close();
  EXPECT_EQ(Sent(a, UDX_CLOSE).size(), 4u);
  ASSERT_TRUE(world.RunUntil([&] { return b->Count(UdxSimEvent::kBroken, 0) == 1; }, 1000));
  EXPECT_EQ(b->sock.GetState(), CUdxSocket::UDX_INIT);
  EXPECT_EQ(a->sock.SendBuffs(), 0);  // closed by this side: no more sending passes
}

TEST_F(Two, KeepAliveTicksAndStaleTickReplies) {
  ASSERT_TRUE(Connect());
  a->recordSent = true;
  world.RunFor(4000);
  auto ticks = Sent(a, UDX_TICK);
  ASSERT_GE(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].size(), 19u);
  EXPECT_EQ(UdxRd32(ticks[0].data() + 6), 1u);
  const uint32_t seq = a->sock.GetTickSeq();
  EXPECT_EQ(seq, 2u);
  // A reply to an older tick keeps the link alive but gives no round-trip sample.
  world.RunFor(2000);
  ASSERT_GT(a->sock.GetIdleTicks(), 10);
  CRtt* r = a->sock.GetRtt();
  const float srtt = r->GetRTT();
  Bytes stale = Dgram(UDX_TICK_REPLY, static_cast<uint32_t>(world.Now() - 500), seq - 2, 0, 7);
  Inject(a, b->Addr(), Seal(stale));
  EXPECT_EQ(a->sock.GetIdleTicks(), 0);
  EXPECT_EQ(r->GetRTT(), srtt);
  Bytes fresh = Dgram(UDX_TICK_REPLY, static_cast<uint32_t>(world.Now() - 500), seq - 1, 0, 7);
  Inject(a, b->Addr(), Seal(fresh));
  EXPECT_NE(r->GetRTT(), srtt);
}

TEST_F(Two, IdleLinkBreaksAfterMoreThan400Ticks) {
  ASSERT_TRUE(Connect());
  world.sw.SetDown(a->Addr(), b->Addr(), true);
  world.sw.DropAllPending();
  Bytes tick(UDX_TICK_LEN);
  UdxBuildTick(tick.data(), 1, 1);
  Inject(b, a->Addr(), Seal(tick));  // the last datagram: idle count back to 0
  ASSERT_EQ(b->sock.GetIdleTicks(), 0);
  for (int i = 0; i < 400; ++i) b->sock.OnTimer();
  EXPECT_TRUE(b->IsConnected());
  b->sock.OnTimer();
  EXPECT_FALSE(b->IsConnected());
  EXPECT_EQ(b->Count(UdxSimEvent::kBroken, 3), 1);
}

TEST_F(Two, HostileRequestWindowIsClamped) {
  struct Row {
    uint16_t window;
    int expected;
  };
  for (const Row& r : {Row{0, 8}, Row{7, 8}, Row{8, 8}, Row{300, 300}, Row{1024, 1024}, Row{65535, 1024}}) {
    CUdxSimPeer* v = world.AddPeer("127.0.0.5", static_cast<uint16_t>(4000 + r.window % 1000));
    const sockaddr_in from = CUdxSimSwitch::MakeAddr("127.0.0.6", 1);
    Inject(v, from, MakeConnect(UDX_CONNECT_REQUEST, 1, 0, r.window, 0));
    ASSERT_TRUE(v->IsConnected());
    EXPECT_EQ(v->sock.GetUdxCfg()->nWndSize, r.expected) << r.window;
    EXPECT_EQ(v->sock.GetReadChannel().m_nWindow, r.expected);
    EXPECT_EQ(v->sock.GetReadChannel().GetAckLen(), UDX_ACK_HEAD + r.expected / 8);
    // Data far ahead of the clamped window is not kept.
    Inject(v, from, MakeData(static_cast<uint32_t>(r.expected), 10));
    Inject(v, from, MakeData(60000, 10));
    EXPECT_EQ(v->sock.GetReadChannel().GetReadMap().GetCount(), 0);
    world.sw.Detach(v->Addr());
  }
}

TEST_F(Two, HostileRoundTripReports) {
  ASSERT_TRUE(Connect());
  world.RunFor(200);
  CRtt* r = b->sock.GetRtt();
  const float min0 = r->GetMinTTL(), srtt0 = r->GetRTT(), rto0 = r->GetRto();
  auto bitsOf = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  // Not finite or negative: refused.
  for (uint32_t bits : {bitsOf(NAN), bitsOf(INFINITY), bitsOf(-INFINITY), bitsOf(-5.0f), 0xFFFFFFFFu}) {
    Inject(b, a->Addr(), MakeMinRttBits(bits));
    EXPECT_EQ(r->GetMinTTL(), min0);
    EXPECT_EQ(r->GetRTT(), srtt0);
    EXPECT_EQ(r->GetRto(), rto0);
  }
  // Finite but out of range: kept within what our own samples can be.
  Inject(b, a->Addr(), MakeMinRttBits(bitsOf(1e30f)));
  EXPECT_EQ(r->GetMinTTL(), 10000.0f);
  EXPECT_EQ(r->GetRto(), 30000.0f);
  Inject(b, a->Addr(), MakeMinRttBits(bitsOf(0.0f)));
  EXPECT_EQ(r->GetMinTTL(), 1.0f);
  Inject(b, a->Addr(), MakeMinRttBits(bitsOf(25.0f)));
  EXPECT_EQ(r->GetMinTTL(), 25.0f);
  EXPECT_EQ(r->GetRTT(), 50.0f);
  EXPECT_EQ(r->GetRto(), 75.0f);
  // The link still works after all that.
  a->QueueSend(200000, 4);
  b->recvSeed = 4;
  EXPECT_TRUE(world.RunUntil([&] { return b->recvBytes == 200000; }, 30000));
}

TEST_F(Two, MalformedHandshakesAreIgnored) {
  const sockaddr_in from = CUdxSimSwitch::MakeAddr("127.0.0.7", 7);
  // Shorter than 24 bytes.
  Bytes shortReq = MakeConnect(UDX_CONNECT_REQUEST, 1, 0, 128, 0);
  shortReq.resize(23);
  Seal(shortReq);
  Inject(b, from, shortReq);
  // n larger than what follows.
  Bytes lying = MakeConnect(UDX_CONNECT_REQUEST, 1, 0, 128, 0, Bytes{1, 2, 3});
  UdxWr32(lying.data() + 19, 4);
  Inject(b, from, Seal(lying));
  UdxWr32(lying.data() + 19, 0xFFFFFFFFu);
  Inject(b, from, Seal(lying));
  // Unknown kinds, types 0 and 12-15.
  Inject(b, from, MakeConnect(7, 1, 0, 128, 0));
  for (int type : {0, 12, 13, 14, 15}) {
    Bytes d = Dgram(type, 0, 0, 0, 4);
    Inject(b, from, Seal(d));
  }
  // Shorter than the header and wrong checksums.
  Bytes tiny(11, 0);
  Inject(b, from, tiny);
  Bytes bad = MakeData(0, 10);
  bad[0] ^= 1;
  Inject(b, from, bad);
  EXPECT_EQ(b->Count(UdxSimEvent::kAccept), 0);
  EXPECT_EQ(b->sock.GetState(), CUdxSocket::UDX_INIT);
  // A well-formed request from there is still accepted.
  Inject(b, from, MakeConnect(UDX_CONNECT_REQUEST, 1, 0, 128, 0, Bytes{4, 5}));
  EXPECT_TRUE(b->IsConnected());
}

TEST_F(Two, NoSinkAcceptsByReplyOnly) {
  CUdxSocket s;
  s.SetSender(a);
  s.SetUdx(a);
  s.InitPoint();
  a->recordSent = true;
  Bytes req = MakeConnect(UDX_CONNECT_REQUEST, 9, 0, 128, 0);
  sockaddr_in from = b->Addr();
  s._OnRead(reinterpret_cast<sockaddr*>(&from), req.data(), static_cast<int>(req.size()));
  auto r = Sent(a, UDX_CONNECT);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][18], 1);
  EXPECT_EQ(s.GetState(), CUdxSocket::UDX_INIT);
}

TEST_F(Two, TicksAreEchoedOnlyWhileConnected) {
  Bytes tick(UDX_TICK_LEN);
  UdxBuildTick(tick.data(), 1234, 1);
  Seal(tick);
  // An idle socket would never send the echo: a flood of ticks must not pile up.
  for (int i = 0; i < 5000; ++i) Inject(b, a->Addr(), tick);
  EXPECT_EQ(b->sock.GetImmediateCount(), 0);
  ASSERT_TRUE(Connect());
  b->recordSent = true;
  Inject(b, a->Addr(), tick);
  b->WritePasses();
  auto replies = Sent(b, UDX_TICK_REPLY);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(UdxRd32(replies[0].data() + 2), 1234u);  // the tick's own time code
  EXPECT_EQ(replies[0].size(), 19u);
}
