// Channels in one process, each with its own manager, work thread and live thread: a source
// channel pulls nginx's RTMP module (fed by ffmpeg), a relay channel learns the source from a
// tracker reply, fetches its blocks through real live peers over TCP, ffprobe plays the relay
// through the relay's built-in RTMP server, and a second relay follows the first.
#include "LiveChannelTestSupport.h"
#include "LiveTestSupport.h"

namespace {

using namespace chantest;

TEST(LiveChannelShare, ARelayFetchesFromTheSourceAndAPlayerPlaysIt) {
  if (!livetest::HaveNginxRtmp() || !livetest::HaveProgram(livetest::kFfmpeg) ||
      !livetest::HaveProgram(livetest::kFfprobe)) {
    GTEST_SKIP() << "nginx with its RTMP module, ffmpeg or ffprobe is not installed";
  }
  EngineDouble engine;
  SetLiveEngineServices(&engine);
  Identity srcId, relayId;
  srcId.uid = 2001;
  srcId.localPort = srcId.extPort = 7001;
  relayId.uid = 2002;
  relayId.localPort = relayId.extPort = 7002;

  const char* nginxIp = "127.0.0.11";
  livetest::NginxRtmp nginx(nginxIp, std::string(VEXO_RTMP_DOUBLES) + "/nginx-rtmp.conf.in");
  ASSERT_TRUE(nginx.ok()) << nginx.ErrorLog();
  auto args = livetest::PublisherArgs("2");
  for (const char* a : {"-f", "flv"}) args.push_back(a);
  args.push_back(nginx.Url("/live/test"));
  livetest::Child publisher(args, nginx.dir().file("publisher.log"));

  {
    TestLiveManager srcMgr(&srcId), relayMgr(&relayId);
    WorkThread srcWork(&srcMgr, true, &srcId), relayWork(&relayMgr, true, &relayId);
    ASSERT_GT(relayWork.port(), 0);
    LiveAcceptor acceptor(&srcMgr, 0x7F000001);
    ASSERT_GT(acceptor.port(), 0);

    const std::string hash = HashText(0x31);
    SinkDouble srcSink, relaySink;
    auto* source =
        static_cast<CLiveSession*>(srcMgr.StartLiveSession(nginx.Url("/live/test").c_str(), hash.c_str(), 0, &srcSink));
    ASSERT_NE(source, nullptr);
    source->SetLiveSessionInfo(80, 300, 16, 4, false, true);
    auto* relay = static_cast<CLiveSession*>(relayMgr.StartLiveSession(nullptr, hash.c_str(), 0, &relaySink));
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(relay->GetOwnRole(), kLiveRoleRelay);

    ASSERT_TRUE(WaitOnChannel(
        source,
        [&] { return source->GetRtmpBuffers().IsHeaderReady() && source->GetRtmpBuffers().GetCompleteCount() >= 3; },
        30000))
        << nginx.ErrorLog();

    // The tracker lists the source for the relay.
    TrackerRecord r;
    r.peerId = PeerId(srcId.uid);
    r.extIP = r.localIP = 0x7F000001;
    r.extPort = r.localPort = acceptor.port();
    const std::vector<uint8_t> reply = TrackerReply(60, {r});
    relayMgr.OnAnnounceFromTcpTracker(hash.c_str(), reinterpret_cast<const char*>(reply.data()),
                                      static_cast<int>(reply.size()));

    ASSERT_TRUE(WaitOnChannel(
        relay,
        [&] {
          const CRtmpBuffers& st = relay->GetRtmpBuffers();
          return st.IsHeaderReady() && st.IsMetaDataReady() && st.GetCompleteCount() >= 4;
        },
        30000))
        << "handed over: " << acceptor.handedOver.load();
    EXPECT_EQ(acceptor.handedOver.load(), 1);
    EXPECT_EQ(relay->GetDataID(), source->GetDataID()) << "the relay follows the source's generation";
    // Figures of the last per-second work: the relay has its source as a TCP peer of role
    // source, the source counted what it served.
    ASSERT_TRUE(WaitOnChannel(
        relay, [&] { return relay->GetConnectedCount() == 1; }, 5000));
    int rtt = 2000, connected = 0, relays = 0, res = 0;
    EXPECT_TRUE(relayMgr.GetLiveSessionMinRTTAndConn(rtt, connected, relays, res));
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(relays, 1);
    uint64_t have = 0, uploaded = 0;
    uint32_t down = 0, up = 0, pct = 0;
    int tcp = 0, udx = 0, srcOrRelay = 0, n4 = 0;
    relay->GetFlowRpt(have, uploaded, down, up, pct, tcp, udx, srcOrRelay, n4);
    EXPECT_EQ(tcp, 1);
    EXPECT_EQ(udx, 0);
    source->GetFlowRpt(have, uploaded, down, up, pct, tcp, udx, srcOrRelay, n4);
    EXPECT_GT(uploaded, 4u * 16 * 1024) << "at least the blocks the relay holds";

    // A player of the relay's built-in server.
    livetest::TempDir scratch;
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(relayWork.port()) + "/live/" + hash;
    std::string out;
    ASSERT_EQ(0, livetest::RunProgram(
                     {livetest::kFfprobe, "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", url},
                     out, scratch.path()))
        << out;
    EXPECT_NE(std::string::npos, out.find("h264")) << out;
    EXPECT_NE(std::string::npos, out.find("aac")) << out;

    // A second relay fed only by the first: blocks the first files after it sent its
    // availability list reach the second only through its Have broadcasts.
    Identity relay2Id;
    relay2Id.uid = 2003;
    relay2Id.localPort = relay2Id.extPort = 7003;
    TestLiveManager relay2Mgr(&relay2Id);
    WorkThread relay2Work(&relay2Mgr, true, &relay2Id);
    LiveAcceptor relayAcceptor(&relayMgr, 0x7F000001);
    ASSERT_GT(relayAcceptor.port(), 0);
    SinkDouble relay2Sink;
    auto* relay2 = static_cast<CLiveSession*>(relay2Mgr.StartLiveSession(nullptr, hash.c_str(), 0, &relay2Sink));
    ASSERT_NE(relay2, nullptr);
    const uint64_t firstHighest = RunOn(relay->GetThread(), [&] {
      uint64_t lo = 0, hi = 0;
      relay->GetRtmpBuffers().GetCompleteRange(lo, hi);
      return hi;
    });
    TrackerRecord r2;
    r2.peerId = PeerId(relayId.uid);
    r2.extIP = r2.localIP = 0x7F000001;
    r2.extPort = r2.localPort = relayAcceptor.port();
    const std::vector<uint8_t> reply2 = TrackerReply(60, {r2});
    relay2Mgr.OnAnnounceFromTcpTracker(hash.c_str(), reinterpret_cast<const char*>(reply2.data()),
                                       static_cast<int>(reply2.size()));
    ASSERT_TRUE(WaitOnChannel(
        relay2,
        [&] {
          uint64_t lo = 0, hi = 0;
          const CRtmpBuffers& st = relay2->GetRtmpBuffers();
          return st.IsHeaderReady() && st.GetCompleteRange(lo, hi) && hi >= firstHighest + 3;
        },
        30000));
    EXPECT_EQ(relayAcceptor.handedOver.load(), 1);
    // The managers stop with their work threads (the live threads with them).
  }
  publisher.Stop();
  SetLiveEngineServices(nullptr);
}

}  // namespace
