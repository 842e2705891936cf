// Streams over links on simulated time: opening (on the handshake, on a link that is up, on a
// link still connecting), refusal, data and messages, the send window, closing from either end,
// identifier reuse and exhaustion, round robin between streams, and the time-outs of links and
// silent streams.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <cstring>
#include <memory>
#include <string>

#include "MgrSimWorld.h"
#include "StreamSinks.h"
#include "udx/UdxGlobals.h"
#include "udx/ZrUdxLink.h"

namespace {

struct Pair : ::testing::Test {
  Pair() : world(11) {
    UdxSimPathParams p;
    p.delayMs = 10;
    world.SetAllPaths(p);
    a = world.Add("127.0.0.1", 4001, &sinkA);
    b = world.Add("127.0.0.2", 4002, &sinkB);
  }
  ~Pair() override {
    for (auto& o : opened) o.conn->UdxDestroy();
    sinkA.DestroyAll();
    sinkB.DestroyAll();
  }
  struct Opened {
    IZrUdxConnect* conn;
    std::unique_ptr<TestStreamSink> sink;
  };
  // A stream from a to b; nullptr when UdxConnect refused at once.
  Opened* Open(const char* data = nullptr, int len = 0, SimMgrNode* from = nullptr, SimMgrNode* to = nullptr) {
    from = from ? from : a;
    to = to ? to : b;
    auto s = std::make_unique<TestStreamSink>();
    IZrUdxConnect* c = from->mgr->CreateConnect(s.get(), false);
    if (!c->UdxConnect(to->Ip(), static_cast<short>(to->Port()), data, len)) {
      c->UdxDestroy();
      return nullptr;
    }
    opened.push_back({c, std::move(s)});
    return &opened.back();
  }
  bool Connected(Opened* o, uint64_t ms = 3000) {
    return world.RunUntil([&] { return o->sink->ConnectCount(0) > 0; }, ms);
  }
  CZrUdxLink* LinkOf(SimMgrNode* at, SimMgrNode* peer) {
    CMultSocket* l = at->mgr->GetSocket(peer->addr);
    if (l) l->Release();  // the address map keeps it
    return static_cast<CZrUdxLink*>(l);
  }

  MgrSimWorld world;
  TestMgrSink sinkA, sinkB;
  SimMgrNode* a;
  SimMgrNode* b;
  std::deque<Opened> opened;
};

}  // namespace

TEST_F(Pair, FirstStreamRidesOnTheHandshakeLaterOnesOnCommands) {
  Opened* s1 = Open("hello", 5);
  ASSERT_TRUE(s1);
  ASSERT_TRUE(Connected(s1));
  ASSERT_EQ(sinkB.AcceptedCount(), 1);
  // The accepting side sees the opening bytes twice: in the accept call and with its first
  // connect callback; the opener's connect carries nothing.
  EXPECT_EQ(sinkB.At(0).initial, Bytes({'h', 'e', 'l', 'l', 'o'}));
  ASSERT_TRUE(world.RunUntil([&] { return sinkB.At(0).sink->ConnectCount(0) == 1; }, 1000));
  EXPECT_EQ(sinkB.At(0).sink->connectPackets[0], Bytes({'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(s1->sink->connectPackets[0], Bytes());
  EXPECT_TRUE(s1->conn->IsUdxConnected());
  EXPECT_TRUE(sinkB.At(0).conn->IsUdxConnected());

  // A second stream to the same address shares the link: command 3, then "opened".
  const uint64_t handshakes = world.sw.Stats().sent;
  Opened* s2 = Open("ignored", 7);
  ASSERT_TRUE(s2);
  ASSERT_TRUE(Connected(s2));
  ASSERT_EQ(sinkB.AcceptedCount(), 2);
  EXPECT_EQ(sinkB.At(1).initial, Bytes());  // only a handshake carries bytes
  EXPECT_EQ(a->mgr->GetLinkCount(), 1);
  EXPECT_EQ(b->mgr->GetLinkCount(), 1);
  EXPECT_LT(world.sw.Stats().sent - handshakes, 10u);

  sockaddr_in local{}, remote{};
  ASSERT_EQ(s2->conn->GetLocalAddr(reinterpret_cast<sockaddr&>(local)), 1);
  ASSERT_EQ(s2->conn->GetRemoteAddr(reinterpret_cast<sockaddr&>(remote)), 1);
  EXPECT_EQ(local.sin_port, a->addr.sin_port);
  EXPECT_EQ(remote.sin_port, b->addr.sin_port);
  int minRtt = 0, rtt = 0;
  ASSERT_EQ(s2->conn->GetRTTValue(minRtt, rtt), 1);
  EXPECT_GE(minRtt, 19);
}

TEST_F(Pair, StreamsWaitingForAConnectingLinkOpenWhenItIsUp) {
  Opened* s1 = Open("x", 1);
  Opened* s2 = Open();
  Opened* s3 = Open();
  ASSERT_TRUE(s1 && s2 && s3);
  ASSERT_TRUE(world.RunUntil([&] {
    return s1->sink->ConnectCount(0) && s2->sink->ConnectCount(0) && s3->sink->ConnectCount(0);
  }, 3000));
  EXPECT_EQ(sinkB.AcceptedCount(), 3);
  EXPECT_EQ(b->mgr->GetStreamCount(), 3);
  EXPECT_EQ(a->mgr->GetStreamCount(), 3);
}

TEST_F(Pair, UnreachableTargetsAreRefusedAtOnce) {
  auto s = std::make_unique<TestStreamSink>();
  IZrUdxConnect* c = a->mgr->CreateConnect(s.get(), false);
  EXPECT_EQ(c->UdxConnect("127.0.0.1", 4001, nullptr, 0), 0);  // this manager
  EXPECT_EQ(c->UdxConnect("no-such-host.invalid", 4002, nullptr, 0), 0);
  EXPECT_EQ(c->UdxConnect("127.0.0.2", 4002, "x", 1267), 0);  // more than a handshake carries
  c->UdxDestroy();
  c->UdxDestroy();  // a second destroy changes nothing
  EXPECT_EQ(a->mgr->GetStreamCount(), 0);
}

TEST_F(Pair, RefusedStreamsAreToldBothOnTheHandshakeAndOnALinkThatIsUp) {
  sinkB.refuse = true;
  Opened* s1 = Open("a", 1);
  ASSERT_TRUE(world.RunUntil([&] { return s1->sink->ConnectCount(2) == 1; }, 3000));
  // The refusal packet carries the whole reply data, sub-header included.
  ASSERT_GE(s1->sink->connectPackets[0].size(), 2u);
  EXPECT_EQ(a->mgr->GetStreamCount(), 0);
  EXPECT_FALSE(s1->conn->IsUdxConnected());

  // On a link that is up, a refused command 3 ends the opener's stream instead of leaving it
  // waiting for ever.
  world.RunFor(11000);  // the refused link times out
  sinkB.refuse = false;
  Opened* s2 = Open();
  ASSERT_TRUE(Connected(s2));
  sinkB.refuse = true;
  Opened* s3 = Open();
  ASSERT_TRUE(world.RunUntil([&] { return s3->sink->CloseCount(0) == 1; }, 2000));
  EXPECT_EQ(s3->sink->ConnectCount(0), 0);
  EXPECT_TRUE(s2->conn->IsUdxConnected());
  EXPECT_EQ(b->mgr->GetStreamCount(), 1);
}

TEST_F(Pair, SendBuffTakesWhatTheStreamWindowAllows) {
  Opened* s = Open();
  ASSERT_TRUE(Connected(s));
  std::string big(20000, 'z');
  // Window 8 and nothing queued: 8 packets of 1266 bytes.
  EXPECT_EQ(s->conn->GetSendWinSize(), 8);
  EXPECT_EQ(s->conn->SendBuff(big.data(), 20000), 10128);
  EXPECT_EQ(s->conn->SendBuff(big.data(), 20000), 0);
  int queued = -1;
  EXPECT_TRUE(s->conn->IsFullSendBuf(queued));
  EXPECT_EQ(queued, 8);
  world.RunFor(200);
  EXPECT_EQ(s->conn->GetSendingBufferSize(), 0);
  struct Row {
    int len, packets;
  };
  for (Row r : {Row{1266, 1}, Row{1267, 2}, Row{1, 1}}) {
    EXPECT_EQ(s->conn->SendBuff(big.data(), r.len), r.len);
    EXPECT_EQ(s->conn->GetSendingBufferSize(), r.packets) << r.len;
    world.RunFor(200);
  }
  // A window lowered below what is queued leaves no room (it is not an error).
  EXPECT_EQ(s->conn->SendBuff(big.data(), 5000), 5000);
  s->conn->SetSendWinSize(1);
  EXPECT_EQ(s->conn->SendBuff(big.data(), 10), 0);
  world.RunFor(200);
  EXPECT_EQ(sinkB.At(0).sink->recvBytes.load(), 10128u + 1266 + 1267 + 1 + 5000);
}

TEST_F(Pair, MessagesUpTo1265BytesArriveInOrder) {
  Opened* s = Open();
  ASSERT_TRUE(Connected(s));
  std::string m(1266, 'm');
  EXPECT_EQ(s->conn->SendMsg(m.data(), 1266), 0);
  for (int i = 0; i < 5; ++i) {
    m[0] = static_cast<char>('0' + i);
    EXPECT_EQ(s->conn->SendMsg(m.data(), 1265 - i), 1265 - i);
  }
  ASSERT_TRUE(world.RunUntil([&] { return sinkB.At(0).sink->msgs.size() == 5; }, 3000));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(sinkB.At(0).sink->msgs[i].size(), static_cast<size_t>(1265 - i));
    EXPECT_EQ(sinkB.At(0).sink->msgs[i][0], '0' + i);
  }
}

TEST_F(Pair, DataBothWaysOnSeveralStreamsArrivesIntactAndShared) {
  UdxSimPathParams p;
  p.delayMs = 15;
  p.lossRate = 0.03;
  p.reorderRate = 0.02;
  p.reorderDelayMs = 5;
  world.SetAllPaths(p);
  constexpr int kStreams = 4;
  constexpr uint64_t kBytes = 300000;
  std::vector<PatternSender> out(kStreams), back(kStreams);
  std::vector<Opened*> s;
  sinkB.recvSeed = 0;
  for (int i = 0; i < kStreams; ++i) s.push_back(Open());
  ASSERT_TRUE(world.RunUntil([&] { return sinkB.AcceptedCount() == kStreams; }, 3000));
  for (int i = 0; i < kStreams; ++i) {
    ASSERT_TRUE(Connected(s[i]));
    // The n-th accepted stream is the n-th opened: they opened in order on one link, and
    // commands travel in order. Each checks the pattern of its own seed.
    sinkB.At(i).sink->recvSeed = 100 + i;
    s[i]->sink->recvSeed = 200 + i;
    out[i] = PatternSender{s[i]->conn, 100u + i, kBytes, 0};
    back[i] = PatternSender{sinkB.At(i).conn, 200u + i, kBytes / 2, 0};
  }
  world.AddPump([&] {
    int w = 0;
    for (auto& o : out) w += o.Pump();
    for (auto& o : back) w += o.Pump();
    return w;
  });
  ASSERT_TRUE(world.RunUntil([&] {
    for (int i = 0; i < kStreams; ++i)
      if (sinkB.At(i).sink->recvBytes < kBytes || s[i]->sink->recvBytes < kBytes / 2) return false;
    return true;
  }, 120000));
  for (int i = 0; i < kStreams; ++i) {
    EXPECT_FALSE(sinkB.At(i).sink->corrupt) << i;
    EXPECT_FALSE(s[i]->sink->corrupt) << i;
  }
}
