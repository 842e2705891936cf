// Several engines in one process, each with its own live manager: a channel reaches only its
// own manager's engine services (identity, announces, tracker records, TCP connects, byte
// counts), a manager without services answers with the default engine's, and one manager's
// exit leaves the other's channels running.
#include "LiveChannelTestSupport.h"
#include "live/ILiveSourceStore.h"

namespace {

using namespace chantest;

// The store settings of both ends: 8 KB blocks, fetched 1 KB at a time.
void SetBlockSizes(CLiveSession* s) {
  RunOn(s->GetThread(), [&] { s->SetLiveSessionInfo(80, 60, 8, 1, true, true); });
}

// Fills a source channel's store on its live thread, as its RTMP source client would:
// metadata, codec header and nBlocks 8 KB blocks (four 2 KB messages each; the next key frame
// cuts a block).
void FeedSource(CLiveSession* s, int nBlocks) {
  RunOn(s->GetThread(), [&] {
    ILiveSourceStore& st = s->GetRtmpBuffers();
    std::vector<uint8_t> meta(300), header(1500), msg(2048);
    for (size_t i = 0; i < meta.size(); ++i) meta[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i * 13 + 1);
    st.SetMetaData(meta.data(), static_cast<uint32_t>(meta.size()));
    st.SetHeaderData(header.data(), static_cast<uint32_t>(header.size()), false);
    for (int b = 0; b <= nBlocks; ++b) {
      for (int m = 0; m < 4; ++m) {
        for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(b * 31 + m * 5 + i);
        st.WriteRtmpPacket(m == 0 ? kLivePacketVideoKeyFrame : kLivePacketVideo, msg.data(),
                           static_cast<uint32_t>(msg.size()));
      }
    }
    st.SetRealBitrateFromSource(80 * 1024);
  });
}

// A tracker record handed to a manager as the engine's UDP receive thread does; true when the
// record came back to that engine's pool.
bool UdpRecordComesBack(CLiveManager& mgr, EngineDouble& engine, uint8_t hashByte, stZRS_UDP_PACKET& pkt) {
  Init_ZRS_UDP_PACKET(&pkt, 2);
  const std::vector<uint8_t> reply = TrackerReply(60, {});
  std::memcpy(pkt.pData, reply.data(), reply.size());
  pkt.nLen = static_cast<int>(reply.size());
  std::memset(pkt.hash, hashByte, sizeof pkt.hash);
  const size_t before = [&] {
    std::lock_guard<std::mutex> g(engine.lock);
    return engine.returnedPackets.size();
  }();
  if (mgr.OnAnnounceFromUdpTracker(&pkt) != 1000) return false;
  if (!engine.WaitReturnedPackets(before + 1, 5000)) return false;
  std::lock_guard<std::mutex> g(engine.lock);
  return engine.returnedPackets.back() == &pkt;
}

class LiveManagerEngines : public ::testing::Test {
 protected:
  // Whatever reaches the default engine's services lands here.
  void SetUp() override { SetLiveEngineServices(&byDefault); }
  void TearDown() override {
    SetLiveEngineServices(nullptr);
    PortTickResetOffsetForTest();
  }
  // Each engine has its own UID and external address (none the loopback address the peers
  // really use, so their traffic counts as the internet's).
  static void Name(EngineDouble& e, uint32_t uid, uint32_t extIP, uint16_t port) {
    e.identity.uid = uid;
    e.identity.extIP = e.identity.localIP = extIP;
    e.identity.extPort = e.identity.localPort = port;
  }
  // Nothing of any engine reached the default one.
  void ExpectDefaultUntouched() {
    EXPECT_TRUE(byDefault.Announces().empty());
    EXPECT_EQ(byDefault.inStat.load(), 0);
    EXPECT_EQ(byDefault.outStat.load(), 0);
    EXPECT_EQ(byDefault.tcpConnectsAsked.load(), 0);
    std::lock_guard<std::mutex> g(byDefault.lock);
    EXPECT_TRUE(byDefault.returnedPackets.empty());
  }

  EngineDouble byDefault;
};

TEST_F(LiveManagerEngines, EachChannelReachesOnlyItsOwnEnginesServices) {
  EngineDouble engineA, engineB;
  Name(engineA, 3001, 0x7F000003, 7101);
  Name(engineB, 3002, 0x7F000002, 7102);
  TestLiveManager mgrA, mgrB;
  mgrA.SetEngineServices(&engineA);
  mgrB.SetEngineServices(&engineB);
  EXPECT_EQ(mgrA.GetEngineServices(), &engineA);
  EXPECT_EQ(mgrB.GetEngineServices(), &engineB);

  const std::string hash = HashText(0x41);
  SinkDouble sinkA, sinkB, sinkB2;
  {
    auto workA = std::make_unique<WorkThread>(&mgrA, true);
    WorkThread workB(&mgrB, true);
    LiveAcceptor acceptorA(&mgrA, 0x7F000001);
    ASSERT_GT(acceptorA.port(), 0);

    // A: the root, its source URL unreachable (its store is fed below); B: a relay.
    auto* source =
        static_cast<CLiveSession*>(mgrA.StartLiveSession("rtmp://127.0.0.1:1/live/feed", hash.c_str(), 0, &sinkA));
    ASSERT_NE(source, nullptr);
    SetBlockSizes(source);
    auto* relay = static_cast<CLiveSession*>(mgrB.StartLiveSession(nullptr, hash.c_str(), 0, &sinkB));
    ASSERT_NE(relay, nullptr);
    SetBlockSizes(relay);
    FeedSource(source, 6);
    ASSERT_TRUE(WaitOnChannel(
        source, [&] { return source->GetRtmpBuffers().GetCompleteCount() >= 4; }, 5000));

    // Each channel announced to its own engine's tracker, with its own role.
    ASSERT_FALSE(engineA.Announces().empty());
    ASSERT_FALSE(engineB.Announces().empty());
    for (const auto& a : engineA.Announces()) EXPECT_TRUE(a.source);
    for (const auto& a : engineB.Announces()) EXPECT_FALSE(a.source);

    // Tracker records go back to the pool of the engine that received them.
    stZRS_UDP_PACKET pktA, pktB;
    EXPECT_TRUE(UdpRecordComesBack(mgrA, engineA, 0x41, pktA));
    EXPECT_TRUE(UdpRecordComesBack(mgrB, engineB, 0x41, pktB));
    {
      std::lock_guard<std::mutex> g(engineA.lock);
      EXPECT_EQ(engineA.returnedPackets.size(), 1u);
    }

    // B's tracker lists A (UID 3001): B's handshake must carry B's identity for A to take it,
    // and A's must carry 3001 for B to keep the connection.
    TrackerRecord r;
    r.peerId = PeerId(3001);
    r.extIP = r.localIP = 0x7F000001;
    r.extPort = r.localPort = acceptorA.port();
    const std::vector<uint8_t> reply = TrackerReply(60, {r});
    mgrB.OnAnnounceFromTcpTracker(hash.c_str(), reinterpret_cast<const char*>(reply.data()),
                                  static_cast<int>(reply.size()));
    ASSERT_TRUE(WaitOnChannel(
        relay,
        [&] {
          const CRtmpBuffers& st = relay->GetRtmpBuffers();
          return st.IsHeaderReady() && st.IsMetaDataReady() && st.GetCompleteCount() >= 4;
        },
        20000))
        << "handed over: " << acceptorA.handedOver.load();
    EXPECT_EQ(acceptorA.handedOver.load(), 1);
    EXPECT_EQ(relay->GetDataID(), source->GetDataID());
    RunOn(source->GetThread(), [&] {
      ASSERT_EQ(source->GetPeerCount(), 1u);
      EXPECT_EQ(source->GetPeers()[0]->GetUID(), 3002u) << "B's peer id came from B's services";
    });

    // The connect went through B's throttle; the bytes were counted by the engine that moved them.
    EXPECT_GE(engineB.tcpConnectsAsked.load(), 1);
    EXPECT_EQ(engineA.tcpConnectsAsked.load(), 0);
    EXPECT_GT(engineB.inStat.load(), 4 * 8 * 1024);
    EXPECT_GT(engineA.outStat.load(), 4 * 8 * 1024);
    EXPECT_LT(engineA.inStat.load(), engineB.inStat.load() / 4) << "A only received B's requests";
    EXPECT_LT(engineB.outStat.load(), engineA.outStat.load() / 4);
    ExpectDefaultUntouched();

    // A's engine stops: its manager ends its threads; B's channel runs on and still reaches B.
    workA.reset();
    EXPECT_EQ(mgrA.GetLiveThreadCount(), 0u);
    EXPECT_EQ(mgrA.StartLiveSession(nullptr, HashText(0x42).c_str(), 0, &sinkB2), nullptr);
    EXPECT_TRUE(WaitOnChannel(
        relay, [&] { return relay->GetPeerCount() == 0; }, 10000))
        << "the connection to A ended";
    EXPECT_TRUE(relay->IsActive());
    EXPECT_EQ(mgrB.FindLiveSession(hash.c_str()), relay);
    EXPECT_GE(mgrB.GetLiveThreadCount(), 1u);
    EXPECT_TRUE(RunOn(relay->GetThread(), [&] { return relay->GetRtmpBuffers().GetCompleteCount() >= 4; }));
    stZRS_UDP_PACKET pktB2;
    EXPECT_TRUE(UdpRecordComesBack(mgrB, engineB, 0x41, pktB2));
    auto* another = static_cast<CLiveSession*>(mgrB.StartLiveSession(nullptr, HashText(0x43).c_str(), 0, &sinkB2));
    ASSERT_NE(another, nullptr) << "B still starts channels";
    EXPECT_TRUE(WaitOnChannel(
        another, [&] { return another->IsRunning(); }, 5000));
    ExpectDefaultUntouched();
    // B stops with its work thread.
  }
  EXPECT_EQ(mgrB.GetLiveThreadCount(), 0u);
}

TEST_F(LiveManagerEngines, AManagerWithoutServicesAnswersWithTheDefaultEngines) {
  EngineDouble own;
  TestLiveManager mgr;
  EXPECT_EQ(mgr.GetEngineServices(), &byDefault);
  mgr.SetEngineServices(&own);
  EXPECT_EQ(mgr.GetEngineServices(), &own);
  mgr.SetEngineServices(nullptr);
  EXPECT_EQ(mgr.GetEngineServices(), &byDefault) << "nullptr: the default engine's again";
  SetLiveEngineServices(nullptr);
  EXPECT_EQ(mgr.GetEngineServices(), NullLiveEngineServices()) << "no engine at all: offline";
  SetLiveEngineServices(&byDefault);

  // A channel of a manager without services announces to the default engine, and a channel
  // made without a manager uses it too.
  SinkDouble sink;
  auto* s = static_cast<CLiveSession*>(mgr.StartLiveSession(nullptr, HashText(0x51).c_str(), 0, &sink));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(WaitOnChannel(
      s, [&] { return s->IsRunning(); }, 5000));
  EXPECT_FALSE(byDefault.Announces().empty());
  EXPECT_TRUE(own.Announces().empty());
  auto* loose = new CLiveSession(nullptr, "p", HashText(0x52).c_str(), 0, nullptr, nullptr, false);
  EXPECT_EQ(loose->GetEngineServices(), &byDefault);
  loose->Release();
  mgr.deinit();
  EXPECT_EQ(mgr.GetLiveThreadCount(), 0u);
}

}  // namespace
