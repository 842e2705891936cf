// Streams over links on simulated time: opening (on the handshake, on a link that is up, on a
// link still connecting), refusal, data and messages, the send window, closing from either end,
// identifier reuse and exhaustion, round robin between streams, and the time-outs of links and
// silent streams.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include <algorithm>
#include "Datagrams.h"
#include "MgrSimWorld.h"
#include "StreamSinks.h"
#include "port/PortTick.h"
#include "udx/StreamBuffMgr.h"
#include "udx/StreamControl.h"
#include "udx/UdxCfg.h"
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
  ASSERT_TRUE(world.RunUntil(
      [&] { return s1->sink->ConnectCount(0) && s2->sink->ConnectCount(0) && s3->sink->ConnectCount(0); }, 3000));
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
  ASSERT_TRUE(world.RunUntil(
      [&] {
        for (int i = 0; i < kStreams; ++i)
          if (sinkB.At(i).sink->recvBytes < kBytes || s[i]->sink->recvBytes < kBytes / 2) return false;
        return true;
      },
      120000));
  for (int i = 0; i < kStreams; ++i) {
    EXPECT_FALSE(sinkB.At(i).sink->corrupt) << i;
    EXPECT_FALSE(s[i]->sink->corrupt) << i;
  }
}

TEST_F(Pair, ClosingFromEitherEndTellsTheOtherAndKeepsTheLink) {
  Opened* s1 = Open();
  Opened* s2 = Open();
  ASSERT_TRUE(Connected(s1) && Connected(s2));
  ASSERT_TRUE(world.RunUntil([&] { return sinkB.AcceptedCount() == 2; }, 1000));
  s1->conn->UdxClose();
  EXPECT_FALSE(s1->conn->IsUdxConnected());
  EXPECT_EQ(s1->conn->SendBuff("x", 1), 0);
  ASSERT_TRUE(world.RunUntil([&] { return sinkB.At(0).sink->CloseCount(0) == 1; }, 1000));
  EXPECT_EQ(b->mgr->GetStreamCount(), 1);
  sinkB.At(1).conn->UdxClose();
  ASSERT_TRUE(world.RunUntil([&] { return s2->sink->CloseCount(0) == 1; }, 1000));
  // s1 stays filed at its opener until destroyed; s2 left when the peer closed it.
  EXPECT_EQ(a->mgr->GetStreamCount(), 1);
  s1->conn->UdxDestroy();
  opened.pop_front();
  EXPECT_EQ(a->mgr->GetStreamCount(), 0);
  Opened* s3 = Open();
  ASSERT_TRUE(Connected(s3));
  EXPECT_EQ(a->mgr->GetLinkCount(), 1);
}

TEST_F(Pair, APeerReopeningAnIdentifierReplacesTheOldStreamAndKeepsTheNewOne) {
  Opened* s1 = Open();
  ASSERT_TRUE(Connected(s1));
  ASSERT_TRUE(world.RunUntil([&] { return sinkB.AcceptedCount() == 1; }, 1000));
  TestStreamSink* old = sinkB.At(0).sink.get();
  const int id = static_cast<CZrUdxConnect*>(s1->conn)->GetStreamId();
  // The acceptor's link receives "open" again for the identifier (a peer that forgot the first).
  CUdxBuff* cmd = GetEmptyUdxBuff();
  uint8_t* p = cmd->ChangeDataPoint(streamdidlen);
  std::memset(p, 0, UDX_HEAD_LEN);
  UdxWr16(p + UDX_HEAD_LEN, UdxMakeStreamHead(id, UDX_STREAM_OPEN));
  LinkOf(b, a)->OnUdxReadEvent(cmd);
  cmd->Release();
  EXPECT_EQ(old->CloseCount(0), 1);
  ASSERT_EQ(sinkB.AcceptedCount(), 2);
  EXPECT_TRUE(sinkB.At(1).conn->IsUdxConnected());
  EXPECT_EQ(b->mgr->GetStreamCount(), 1);
  // No "closed" goes to the peer for the identifier: its stream stays open and now feeds the
  // new one.
  world.RunFor(500);
  EXPECT_EQ(s1->sink->CloseCount(), 0);
  EXPECT_TRUE(s1->conn->IsUdxConnected());
  PatternSender ps{s1->conn, 0, 5000, 0};
  world.AddPump([&] { return ps.Pump(); });
  ASSERT_TRUE(world.RunUntil([&] { return sinkB.At(1).sink->recvBytes == 5000; }, 2000));
  EXPECT_EQ(old->recvBytes.load(), 0u);
}

// The opener may use every identifier of a link; the accepting side keeps at most
// kMaxAcceptedStreams of them open and refuses the rest, which their openers hear at once.
TEST_F(Pair, AllIdentifiersOpenOnOneLinkTheAcceptorKeepsItsCap) {
  constexpr int kAll = CZrUdxMgr::kStreamIds;
  constexpr int kCap = CZrUdxMgr::kMaxAcceptedStreams;
  std::vector<Opened*> s;
  for (int i = 0; i < kAll; ++i) {
    s.push_back(Open());
    ASSERT_TRUE(s.back()) << i;
  }
  // Every identifier of the link is in use: the next opening fails at once.
  EXPECT_EQ(Open(), nullptr);
  auto settled = [&] {
    int up = 0, refused = 0;
    for (Opened* o : s) {
      up += o->sink->ConnectCount(0) > 0;
      refused += o->sink->CloseCount(0) > 0;
    }
    return up == kCap && refused == kAll - kCap;
  };
  ASSERT_TRUE(world.RunUntil(settled, 30000));
  EXPECT_EQ(sinkB.AcceptedCount(), kCap);
  EXPECT_EQ(b->mgr->GetStreamCount(), kCap);
  EXPECT_EQ(a->mgr->GetLinkCount(), 1);
  // Streams waiting for the link opened in order, so the first kCap were accepted, in order.
  for (int i = 0; i < kAll; ++i) ASSERT_EQ(s[i]->sink->ConnectCount(0) > 0, i < kCap) << i;
  std::vector<PatternSender> out(kCap);
  for (int i = 0; i < kCap; ++i) {
    sinkB.At(i).sink->recvSeed = static_cast<uint64_t>(i);
    out[i] = PatternSender{s[i]->conn, static_cast<uint64_t>(i), 20000, 0};
  }
  world.AddPump([&] {
    int w = 0;
    for (auto& o : out) w += o.Pump();
    return w;
  });
  ASSERT_TRUE(world.RunUntil(
      [&] {
        for (int i = 0; i < kCap; ++i)
          if (sinkB.At(i).sink->recvBytes < 20000) return false;
        return true;
      },
      120000));
  for (int i = 0; i < kCap; ++i) ASSERT_FALSE(sinkB.At(i).sink->corrupt) << i;
  // A stream that ends makes room for a new one.
  s[0]->conn->UdxDestroy();
  ASSERT_TRUE(world.RunUntil([&] { return b->mgr->GetStreamCount() == kCap - 1; }, 5000));
  for (int i = kCap; i < kAll; ++i) s[i]->conn->UdxDestroy();
  std::deque<Opened> keep;
  for (auto& o : opened)
    if (o.conn != s[0]->conn && !(o.sink->CloseCount(0) > 0 && o.sink->ConnectCount(0) == 0))
      keep.push_back(std::move(o));
  opened.swap(keep);
  ASSERT_TRUE(world.RunUntil([&] { return a->mgr->GetStreamCount() == kCap - 1; }, 5000));
  Opened* again = Open();
  ASSERT_TRUE(again);
  EXPECT_TRUE(Connected(again));
  EXPECT_EQ(b->mgr->GetStreamCount(), kCap);
  for (auto& o : opened) o.conn->UdxDestroy();
  opened.clear();
  ASSERT_TRUE(world.RunUntil([&] { return b->mgr->GetStreamCount() == 0; }, 10000));
  EXPECT_EQ(a->mgr->GetStreamCount(), 0);
  for (int i = 0; i < kCap; ++i) ASSERT_EQ(sinkB.At(i).sink->CloseCount(0), 1) << i;
}

TEST_F(Pair, APeerKilledMidTransferEndsItsStreamsWithCode3AfterTheIdleTimeOut) {
  Opened* s = Open();
  ASSERT_TRUE(Connected(s));
  PatternSender out{s->conn, 0, 1ull << 40, 0};
  world.AddPump([&] { return out.Pump(); });
  world.RunFor(2000);
  ASSERT_TRUE(world.RunUntil([&] { return sinkB.AcceptedCount() == 1 && sinkB.At(0).sink->recvBytes > 100000; }, 5000));
  b->down = true;
  const uint64_t killed = world.Now();
  ASSERT_TRUE(world.RunUntil([&] { return s->sink->CloseCount() > 0; }, 20000));
  const uint64_t took = world.Now() - killed;
  EXPECT_EQ(s->sink->CloseCount(3), 1);
  EXPECT_GE(took, 10000u);
  EXPECT_LE(took, 11000u);
  EXPECT_FALSE(s->conn->IsUdxConnected());
  EXPECT_EQ(s->conn->SendBuff("x", 1), 0);
  EXPECT_EQ(a->mgr->GetStreamCount(), 0);
}

TEST_F(Pair, AnUnansweredConnectEndsItsStreamsWithCode3) {
  b->down = true;
  Opened* s1 = Open("x", 1);
  Opened* s2 = Open();  // waits for the same link
  const uint64_t start = world.Now();
  ASSERT_TRUE(world.RunUntil([&] { return s1->sink->CloseCount(3) == 1 && s2->sink->CloseCount(3) == 1; }, 20000));
  EXPECT_GE(world.Now() - start, 10000u);
  EXPECT_LE(world.Now() - start, 10500u);
  EXPECT_EQ(a->mgr->GetStreamCount(), 0);
  EXPECT_EQ(s1->sink->ConnectCount(0), 0);
  // Requests went out about every 200 ms meanwhile.
  EXPECT_GE(a->sent, 45u);
  EXPECT_LE(a->sent, 55u);
}

TEST_F(Pair, AnAcceptedStreamThatNeverSpeaksIsClosedAfterTwentySeconds) {
  Opened* talks = Open("hi", 2);  // spoke with its opening
  Opened* silent = Open();
  Opened* late = Open();
  ASSERT_TRUE(Connected(talks) && Connected(silent) && Connected(late));
  ASSERT_TRUE(world.RunUntil([&] { return sinkB.AcceptedCount() == 3; }, 1000));
  const uint64_t start = world.Now();
  world.RunFor(5000);
  EXPECT_EQ(late->conn->SendBuff("y", 1), 1);
  world.RunFor(14000);
  EXPECT_EQ(sinkB.At(1).sink->CloseCount(), 0);
  ASSERT_TRUE(world.RunUntil([&] { return sinkB.At(1).sink->CloseCount(3) == 1; }, 3000));
  EXPECT_LE(world.Now() - start, 21500u);
  // The opener hears its stream closed; the others live on.
  ASSERT_TRUE(world.RunUntil([&] { return silent->sink->CloseCount(0) == 1; }, 1000));
  world.RunFor(3000);
  EXPECT_EQ(sinkB.At(0).sink->CloseCount(), 0);
  EXPECT_EQ(sinkB.At(2).sink->CloseCount(), 0);
  EXPECT_TRUE(talks->conn->IsUdxConnected());
  EXPECT_TRUE(late->conn->IsUdxConnected());
}

TEST_F(Pair, GlobalControlMethodOverridesAndRestores) {
  Opened* s = Open();
  ASSERT_TRUE(Connected(s));
  CZrUdxLink* link = LinkOf(a, b);
  s->conn->SetControlMethod(1);
  EXPECT_EQ(link->GetUdxCfg()->nControlMethod, 1);
  a->mgr->SetGlobalControlMethod(2);
  EXPECT_EQ(link->GetUdxCfg()->nControlMethod, 1);  // from the stream's next call on
  s->conn->SetControlMethod(7);
  EXPECT_EQ(link->GetUdxCfg()->nControlMethod, 2);
  EXPECT_EQ(s->conn->GetControlMethod(), 7);
  a->mgr->SetGlobalControlMethod(-1);
  EXPECT_EQ(link->GetUdxCfg()->nControlMethod, 0);  // the stream's own 7, above 2, counts as 0
  s->conn->SetControlMethod(1);
  EXPECT_EQ(link->GetUdxCfg()->nControlMethod, 1);
}

TEST(StreamIds, DrawnFromTheManagersOwnGeneratorNeverReusedBoundedWhenFull) {
  GlobalAddRef();
  CZrUdxMgr* mgr = static_cast<CZrUdxMgr*>(CreateUdxObject(nullptr));
  std::srand(7);
  const int expect = std::rand();
  std::srand(7);
  std::vector<CZrUdxConnect*> conns;
  std::vector<bool> used(CZrUdxMgr::kStreamIds, false);
  const uint64_t key = 0x0102030405060708ull;
  for (int i = 0; i < CZrUdxMgr::kStreamIds; ++i) {
    const int id = mgr->GetNewStreamID(key);
    ASSERT_GE(id, 0);
    ASSERT_LE(id, 4094);
    ASSERT_FALSE(used[id]) << id;
    used[id] = true;
    conns.push_back(mgr->NewConnect());
    conns.back()->SetStreamId(id);
    conns.back()->SetKey(key);
    mgr->AddVirtualConnect(key, id, conns.back());
  }
  EXPECT_EQ(std::rand(), expect);  // the process's generator was left alone
  EXPECT_EQ(mgr->GetNewStreamID(key), -1);
  EXPECT_GE(mgr->GetNewStreamID(key + 1), 0);  // another link has its own identifiers
  ASSERT_TRUE(mgr->RemoveVirtualConnect(key, 1234));
  EXPECT_EQ(mgr->GetNewStreamID(key), 1234);
  for (CZrUdxConnect* c : conns) c->UdxDestroy();
  EXPECT_EQ(mgr->GetStreamCount(), 0);
  mgr->Destroy(false);
  GlobalRelease();
}

TEST(LinkCap, RequestsFromUnknownAddressesMakeLinksOnlyUpToTheCap) {
  MgrSimWorld world(3);
  TestMgrSink sink;
  SimMgrNode* b = world.Add("127.0.0.2", 4002, &sink);
  // Forged requests from 1000 addresses (nobody there hears the replies), and data from 1000
  // more that never asked for anything.
  for (int i = 0; i < 1000; ++i) {
    char ip[32];
    std::snprintf(ip, sizeof(ip), "10.1.%d.%d", i / 250, i % 250 + 1);
    const sockaddr_in from = CUdxSimSwitch::MakeAddr(ip, 5000);
    Bytes req = MakeConnect(UDX_CONNECT_REQUEST, 1, 0, 128, 0, Bytes{0x10, 0x00});
    b->mgr->OnUdpReceive(reinterpret_cast<char*>(req.data()), static_cast<int>(req.size()), false, 0,
                         reinterpret_cast<const sockaddr*>(&from));
    const sockaddr_in other = CUdxSimSwitch::MakeAddr(ip, 6000);
    Bytes data = MakeData(0, 100);
    b->mgr->OnUdpReceive(reinterpret_cast<char*>(data.data()), static_cast<int>(data.size()), false, 0,
                         reinterpret_cast<const sockaddr*>(&other));
  }
  world.Turn();
  EXPECT_EQ(b->mgr->GetLinkCount(), CMultSocketServer::kMaxUnprovenLinks);
  EXPECT_EQ(b->mgr->GetUnprovenCount(), CMultSocketServer::kMaxUnprovenLinks);
  EXPECT_EQ(sink.AcceptedCount(), CMultSocketServer::kMaxUnprovenLinks);
  // Nobody proves it hears us: the links time out, their streams end with code 3, and the
  // table is empty again.
  world.RunFor(21000);
  EXPECT_EQ(b->mgr->GetLinkCount(), 0);
  EXPECT_EQ(b->mgr->GetUnprovenCount(), 0);
  EXPECT_EQ(b->mgr->GetStreamCount(), 0);
  for (int i = 0; i < sink.AcceptedCount(); ++i) EXPECT_EQ(sink.At(i).sink->CloseCount(3), 1) << i;
  // A real peer is served as before.
  TestMgrSink sinkA;
  SimMgrNode* a = world.Add("127.0.0.1", 4001, &sinkA);
  TestStreamSink ss;
  IZrUdxConnect* c = a->mgr->CreateConnect(&ss, false);
  ASSERT_EQ(c->UdxConnect("127.0.0.2", 4002, nullptr, 0), 1);
  EXPECT_TRUE(world.RunUntil([&] { return ss.ConnectCount(0) == 1; }, 2000));
  // Its minimum round-trip reports prove it hears us.
  EXPECT_TRUE(world.RunUntil([&] { return b->mgr->GetUnprovenCount() == 0; }, 1000));
  c->UdxDestroy();
  sink.DestroyAll();
}

TEST(StreamBuffMgr, EachStreamGivesOnePacketPerRoundInIdentifierOrder) {
  GlobalAddRef();
  {
    CStreamBuffMgr m;
    auto add = [&](int id, int n) {
      for (int i = 0; i < n; ++i) {
        CUdxBuff* b = GetEmptyUdxBuff();
        b->ChangeDataPoint(2);
        b->m_dwMaxSendSeq = static_cast<uint32_t>(id);  // the stream it came from
        m.AddBuff(id, b);
        b->Release();
      }
    };
    auto take = [&](int n) {
      std::vector<int> order;
      for (int i = 0; i < n; ++i) {
        CUdxBuff* b = m.GetBuff();
        if (!b) break;
        order.push_back(static_cast<int>(b->m_dwMaxSendSeq));
        b->Release();
      }
      return order;
    };
    add(5, 3);
    add(2, 1);
    add(9, 2);
    EXPECT_EQ(m.GetBuffSize(5), 3);
    EXPECT_EQ(m.GetBuffSize(7), 0);
    EXPECT_EQ(take(1), std::vector<int>({2}));
    add(1, 1);  // new in this round: sends from the next one on
    EXPECT_EQ(take(10), std::vector<int>({5, 9, 1, 5, 9, 5}));
    // A stream that waited with an empty queue for many rounds does not make up for them.
    add(7, 1);
    take(1);
    add(5, 40);
    take(30);
    add(7, 3);
    EXPECT_EQ(take(6), std::vector<int>({7, 5, 7, 5, 7, 5}));
    m.RemoveStreamBuffs(5);
    EXPECT_EQ(m.GetTotal(), 0);
    EXPECT_EQ(m.GetBuff(), nullptr);
    add(3, 2);
    m.Clear();
    EXPECT_EQ(m.GetTotal(), 0);
  }
  GlobalRelease();
}

TEST(Handshake, AReplyOpensOnlyALinkThatAskedAndOnlyFromTheAddressAsked) {
  CUdxSimWorld world(9);
  CUdxSimPeer* a = world.AddPeer("127.0.0.1", 3001);
  CUdxSimPeer* b = world.AddPeer("127.0.0.2", 3002);
  const sockaddr_in stranger = CUdxSimSwitch::MakeAddr("127.0.0.9", 3009);
  // Not connecting: a reply is ignored, whoever sends it.
  Inject(a, b->Addr(), MakeConnect(UDX_CONNECT_REPLY, 1, 0, 0, 1));
  EXPECT_EQ(a->sock.GetState(), CUdxSocket::UDX_INIT);
  // Connecting to b: a third party's reply is ignored; b's own opens the link.
  world.sw.SetDown(a->Addr(), b->Addr(), true);
  a->StartConnect(b->Addr());
  world.RunFor(50);
  Inject(a, stranger, MakeConnect(UDX_CONNECT_REPLY, GetTickCount(), 0, 0, 1));
  EXPECT_EQ(a->sock.GetState(), CUdxSocket::UDX_INIT);
  EXPECT_EQ(a->Count(UdxSimEvent::kConnected), 0);
  world.sw.SetDown(a->Addr(), b->Addr(), false);
  ASSERT_TRUE(world.RunUntil([&] { return a->IsConnected() && b->IsConnected(); }, 2000));
  EXPECT_EQ(a->Count(UdxSimEvent::kConnected, 0), 1);
}

TEST(PacketPool, TheQuarantineHoldsAtMostTheCapAndFreesTheRest) {
  GlobalAddRef();
  CTemplRefPool<CUdxBuff>* pool = GetUdxBuffPool();
  std::vector<CUdxBuff*> v;
  for (int i = 0; i < kUdxBuffPoolMaxFree + 500; ++i) v.push_back(GetEmptyUdxBuff());
  for (CUdxBuff* b : v) b->Release();
  EXPECT_EQ(pool->GetFreeCount(), kUdxBuffPoolMaxFree);
  // Those kept (the first released) are still in quarantine: a new request gets a new object.
  CUdxBuff* fresh = GetEmptyUdxBuff();
  EXPECT_EQ(std::count(v.begin(), v.begin() + kUdxBuffPoolMaxFree, fresh), 0);
  fresh->Release();
  GlobalRelease();
}

TEST_F(Pair, PacketsASinkKeepsStayItsOwnUntilGivenBack) {
  Opened* s = Open("first", 5);
  ASSERT_TRUE(Connected(s));
  ASSERT_TRUE(world.RunUntil([&] { return sinkB.AcceptedCount() == 1; }, 1000));
  TestStreamSink* rb = sinkB.At(0).sink.get();
  rb->keepPackets = true;
  PatternSender ps{s->conn, 0, 40000, 0};
  world.AddPump([&] { return ps.Pump(); });
  ASSERT_TRUE(world.RunUntil([&] { return rb->recvBytes == 40000; }, 5000));
  world.RunFor(6000);  // past the pool's quarantine: a packet given back early would be reissued
  uint64_t off = 0;
  for (IUdxPacket* p : rb->kept) {
    for (int i = 0; i < p->GetPacketLen(); ++i) ASSERT_EQ(p->GetPacketPoint()[i], UdxSimPatternByte(0, off + i));
    off += static_cast<uint64_t>(p->GetPacketLen());
  }
  EXPECT_EQ(off, 40000u);
  b->mgr->AddUdxPacketPool(rb->kept);
  rb->kept.clear();
}

TEST_F(Pair, LinksThatNeverConnectLeaveTheTableAfterAboutOneMinute) {
  sinkB.refuse = true;
  Opened* s = Open("a", 1);
  ASSERT_TRUE(world.RunUntil([&] { return s->sink->ConnectCount(2) == 1; }, 3000));
  const uint64_t refused = world.Now();
  // Refused, then idle (state 0 after the idle time-out): filed until it has not been connected
  // for 2400 timer calls, and removed at the next check (every 400 calls).
  world.RunFor(55000);
  EXPECT_EQ(a->mgr->GetLinkCount(), 1);
  ASSERT_TRUE(world.RunUntil([&] { return a->mgr->GetLinkCount() == 0; }, 20000));
  const uint64_t after = world.Now() - refused;
  EXPECT_GE(after, 2400u * 26 - 1000);
  EXPECT_LE(after, 2800u * 26 + 1000);
}

TEST_F(Pair, BothEndsOpeningAtOnceEachGetTheirStream) {
  // A rendezvous: each side asks the other in the same instant, so each takes the other's request
  // before it hears the answer to its own.
  Opened* fromA = Open("a", 1, a, b);
  Opened* fromB = Open("b", 1, b, a);
  ASSERT_TRUE(fromA && fromB);
  ASSERT_TRUE(world.RunUntil(
      [&] {
        return fromA->sink->ConnectCount(0) == 1 && fromB->sink->ConnectCount(0) == 1 && sinkA.AcceptedCount() == 1 &&
               sinkB.AcceptedCount() == 1;
      },
      3000));
  EXPECT_EQ(sinkB.At(0).initial, Bytes({'a'}));
  EXPECT_EQ(sinkA.At(0).initial, Bytes({'b'}));
  EXPECT_EQ(a->mgr->GetLinkCount(), 1);
  // Both streams carry data.
  PatternSender pa{fromA->conn, 0, 30000, 0}, pb{fromB->conn, 0, 30000, 0};
  world.AddPump([&] { return pa.Pump() + pb.Pump(); });
  ASSERT_TRUE(world.RunUntil(
      [&] { return sinkB.At(0).sink->recvBytes == 30000 && sinkA.At(0).sink->recvBytes == 30000; }, 5000));
  EXPECT_FALSE(sinkB.At(0).sink->corrupt || sinkA.At(0).sink->corrupt);
}

TEST_F(Pair, UploadControlSharesItsBudgetAmongConnectedLinks) {
  Opened* s = Open();
  ASSERT_TRUE(Connected(s));
  CStreamControl* sc = a->mgr->GetStreamControl();
  a->mgr->SetUploadSpeed(10);  // KiB/s
  EXPECT_EQ(sc->GetUpLimit(), 10240u);
  world.RunFor(1500);
  EXPECT_FALSE(sc->IsRunning());  // stored only, until control is switched on
  sc->EnableControl(true, true);
  UdxCfg* cfg = LinkOf(a, b)->GetUdxCfg();
  EXPECT_EQ(cfg->bUpLimit, 1);
  EXPECT_EQ(cfg->bUpHole, 1);
  world.RunFor(1100);  // the controller runs every 40 timer calls
  ASSERT_TRUE(sc->IsRunning());
  EXPECT_EQ(sc->GetBudget(), 10240u);  // it starts from the limit
  EXPECT_EQ(cfg->dwUpLimit, 10240u);   // one link, none above its share
  // Sending well above the limit makes the budget shrink by 5 % a second.
  PatternSender ps{s->conn, 0, 300000, 0};
  world.AddPump([&] { return ps.Pump(); });
  world.RunFor(2100);
  EXPECT_LT(sc->GetBudget(), 10240u * 96 / 100);
  EXPECT_EQ(cfg->dwUpLimit, sc->GetBudget());
  // Upload control off and download control on: the controller stops and the links' upload
  // switches go off.
  sc->EnableControl(true, false);
  sc->EnableControl(false, true);
  world.RunFor(1100);
  EXPECT_FALSE(sc->IsRunning());
  EXPECT_EQ(cfg->bUpLimit, 0);
  EXPECT_EQ(cfg->bDownLimit, 1);
}

TEST_F(Pair, AnAnswerCarriesOnlyTheAcceptedStreamNotConnectDataOfItsOwn) {
  // a opens the link carrying "hello"; the peer goes, comes back, and opens a link to a: a's
  // link (still filed, with the connect data of its own old request) answers with the accepted
  // stream's sub-header alone.
  Opened* s = Open("hello", 5);
  ASSERT_TRUE(Connected(s));
  for (auto& n : world.nodes)
    if (n.get() == b) n.reset();
  std::erase_if(world.nodes, [](const std::unique_ptr<SimMgrNode>& n) { return n == nullptr; });
  sinkB.DestroyAll();  // streams of the manager that went: inert, freed now
  sinkB.accepted.clear();
  ASSERT_TRUE(world.RunUntil([&] { return s->sink->CloseCount() == 1; }, 2000));
  b = world.Add("127.0.0.2", 4002, &sinkB);
  Opened* back = Open(nullptr, 0, b, a);
  ASSERT_TRUE(world.RunUntil([&] { return back->sink->ConnectCount(0) == 1; }, 3000));
  EXPECT_EQ(back->sink->connectPackets[0], Bytes());
  EXPECT_EQ(a->mgr->GetLinkCount(), 1);
}
