// The whole engine against the tracker, query and statistics doubles on loopback (run inside a
// private network namespace): user-id registration, the tracker list over UDP, TCP and the
// port-80 form, logon, keep-alive, an announce with its peer list (over UDP, then over TCP when
// UDP is dropped), statistics reports byte for byte, and the logout at exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "doubles/query/QueryDouble.h"
#include "doubles/stats/StatsDouble.h"
#include "doubles/tracker/TrackerDouble.h"
#include "engine/EngineSinkDouble.h"
#include "engine/EngineTestUtil.h"
#include "engine/core/EngineContext.h"
#include "engine/core/EngineServices.h"
#include "engine/query/EngineQueryService.h"
#include "engine/query/EngineStatReports.h"
#include "engine/query/QueryPacket.h"
#include "engine/runtime/TransmitLayerApp.h"
#include "engine/runtime/WorkThread.h"
#include "engine/tracker/EngineTrackerHost.h"
#include "engine/tracker/TrackerSession.h"
#include "engine/tracker/TrackerTestUtil.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "port/PortTick.h"

namespace {

using vexo_double::CDoubleServer;
using vexo_double::CQueryDouble;
using vexo_double::CStatsDouble;
using vexo_double::CTrackerDouble;

constexpr unsigned short kFallback = 8084;

// Film replies and peer messages as the film sessions and the negotiation would take them.
class CRecordingRouting : public ITrackerRouting {
 public:
  bool DeliverFilmReply(const char* hashText, stZRS_UDP_PACKET* rec) override {
    std::lock_guard<std::mutex> g(mu);
    udp.emplace_back(hashText, std::vector<uint8_t>(rec->pData, rec->pData + rec->nLen));
    return false;  // not kept: the session gives the record back
  }
  void DeliverFilmTcpReply(const char* hashText, const uint8_t* data, int len) override {
    std::lock_guard<std::mutex> g(mu);
    tcp.emplace_back(hashText, std::vector<uint8_t>(data, data + len));
  }
  void OnTrackerRecv(const uint8_t*, int, const sockaddr_in&) override {}
  void AddTcpPackets(const uint8_t*, int) override {}
  void SendProbePacket(uint32_t, uint16_t) override {}
  size_t Udp() {
    std::lock_guard<std::mutex> g(mu);
    return udp.size();
  }
  size_t Tcp() {
    std::lock_guard<std::mutex> g(mu);
    return tcp.size();
  }

  std::mutex mu;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> udp, tcp;
};

enum class QueryPath { kUdp, kTcp, kPort80 };

class EngineTrackerTest : public ::testing::TestWithParam<QueryPath> {
 protected:
  void SetUp() override {
    PortTickResetOffsetForTest();
    const int k = static_cast<int>(GetParam());
    base = "127.64." + std::to_string(k) + ".";
    vexo_double::TrackerDoubleConfig tcfg;
    tcfg.ip = base + "1";
    tcfg.fallbackPort = kFallback;
    tcfg.keepAliveInterval = 60;
    tracker = std::make_unique<CTrackerDouble>(tcfg);
    ASSERT_TRUE(tracker->Start());
    vexo_double::QueryDoubleConfig qcfg;
    qcfg.ip = base + "2";
    qcfg.fallbackPort = kFallback;
    qcfg.lists[0] = {base + "1", base + "1"};
    qcfg.lists[2] = {base + "1"};
    query = std::make_unique<CQueryDouble>(qcfg);
    ASSERT_TRUE(query->Start());
    if (GetParam() != QueryPath::kUdp) query->m_bDropUdp.store(true);
    if (GetParam() == QueryPath::kPort80) query->SetTcpRefused(CQueryDouble::kTagMain, true);
    stats = std::make_unique<CStatsDouble>(base + "3", 5699);
    ASSERT_TRUE(stats->Start());

    // The tracker session, query and statistics clients alone: no films.
    ENGINE_SERVICES s;
    s.pfnCreateTrackerSession = CreateEngineTrackerSession;
    s.pQuery = DefaultEngine().QueryService();
    s.pStats = DefaultEngine().StatReports();
    GetEngineContext().SetServices(s);
    GetEngineContext().SetRouting(&routing);
    GetEngineContext().m_wTrackerFallbackPort.store(kFallback);
    GetEngineContext().m_wQueryFallbackPort.store(kFallback);
    GetEngineContext().m_nQueryPollMs.store(5);
    TransmitLayerInit(&sink);
    GetEngineContext().App().SetServerAddrs((base + "2:1865").c_str(), (base + "2:1863").c_str(), (base + "9").c_str(),
                          (base + "3:5699").c_str());
    WriteText(dir.file("profile.cfg"), "[net]\nbindip=" + base + "4\n");
    ASSERT_EQ(GetEngineContext().App().InitInstance(dir.path().c_str(), 0), 1);
  }
  void TearDown() override {
    GetEngineContext().App().ExitInstance();
    GetEngineContext().SetServices(ENGINE_SERVICES{});
    GetEngineContext().SetRouting(nullptr);
    TransmitLayerInit(nullptr);
    if (tracker) tracker->Stop();
    if (query) query->Stop();
    if (stats) stats->Stop();
    PortTickResetOffsetForTest();
  }
  static int State() {
    CTrackerSessionUse tracker(GetEngineContext());
    auto* s = static_cast<CTrackerSession*>(tracker.Get());
    return s ? s->GetState() : -1;
  }
  void Announce(const uint8_t hash[20]) {
    CTrackerSessionUse tracker(GetEngineContext());
    tracker.Get()->SendAnnounce2Tracker(reinterpret_cast<const char*>(hash), 0, 0, 262144, 2, -1, false, false, false,
                                        false, false, false, 0, 0, nullptr);
  }

  std::string base;
  TempDir dir;
  CTestTransmitSink sink;
  CRecordingRouting routing;
  std::unique_ptr<CTrackerDouble> tracker;
  std::unique_ptr<CQueryDouble> query;
  std::unique_ptr<CStatsDouble> stats;
};

TEST_P(EngineTrackerTest, RegistersFetchesTrackersLogsOnAnnouncesAndReports) {
  const int transport = static_cast<int>(GetParam());  // the double's numbering of UDP, TCP, port 80
  // Registration, then the tracker list, by the path the query double leaves open.
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return query->Count(VXQ_CMD_TRACKER_LIST, transport) >= 1; }, 15000));
  EXPECT_EQ(query->Count(VXQ_CMD_REGISTER, transport), 1);
  EXPECT_EQ(GetEngineContext().m_dwUID.load(), 1000u);
  EXPECT_NE(ReadText(dir.file("profile.cfg")).find("uid=1000"), std::string::npos);
  if (GetParam() == QueryPath::kPort80) {
    EXPECT_EQ(query->GetReceived().back().preamble, "GET /QUERY");
  }

  // Logon to the tracker the list names.
  ASSERT_TRUE(CDoubleServer::WaitFor([] { return State() == TRACKER_STATE_ONLINE; }, 5000));
  const auto logon = tracker->GetReceived()[0];
  ASSERT_EQ(logon.action, static_cast<uint32_t>(ZRS_ACT_LOGON));
  uint8_t peerId[20];
  GetEngineContext().GetPeerID(reinterpret_cast<char*>(peerId));
  EXPECT_EQ(0, std::memcmp(logon.body.data() + 16, peerId, 20));
  EXPECT_EQ(peerId[3], 0xE8);  // the registered user id 1000, little-endian, in the peer id
  EXPECT_EQ(peerId[4], 0x03);

  // Keep-alive after the tracker's interval.
  PortTickAdvanceForTest(61 * 1000);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return tracker->Count(ZRS_ACT_KEEPALIVE) >= 1; }, 3000));

  // An announce of a film the tracker knows a seed of (a complete film never announces).
  uint8_t hash[20];
  TestHash(hash);
  ZrsPeerRecord seed;
  TestPeerId(seed.peerId);
  seed.natType = 1;
  seed.external = ZrsAddr{0x7F400063, 6881};
  tracker->AddSeed(hash, seed);
  Announce(hash);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return routing.Udp() == 1; }, 3000));
  {
    std::lock_guard<std::mutex> g(routing.mu);
    EXPECT_EQ(routing.udp[0].first, "UCQ2FI5EUWTKPKFJVKV2ZLNOV6YLDMVT");
    ZrsAnnounceReply r;
    const auto& b = routing.udp[0].second;
    ASSERT_TRUE(ZrsParseAnnounceReply(b.data(), static_cast<int>(b.size()), r));
    ASSERT_EQ(r.recordCount, 1);
    ZrsPeerRecord p;
    ASSERT_TRUE(ZrsGetPeerRecord(b.data(), static_cast<int>(b.size()), r, 0, p));
    EXPECT_EQ(p.external.port, 6881);
  }

  // Statistics reports, byte for byte.
  const std::string token(64, 'k');
  GetEngineContext().App().iOSNotifySet(token.c_str(), false);
  GetEngineContext().App().clickReport2StatServer("a", nullptr, 7);
  GetEngineContext().App().adshowReport2AppServer(1, 2, 3, 4, nullptr, 5, nullptr);
  GetEngineContext().App().playerSessionReport2StatServer(1, 2);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return stats->Count() == 4; }, 3000));
  auto reports = stats->GetReports();
  std::sort(reports.begin(), reports.end(), [](auto& a, auto& b) { return a.type < b.type; });
  EXPECT_EQ(reports[0].type, 1);
  EXPECT_EQ(ToHex(reports[0].payload.data(), static_cast<int>(reports[0].payload.size())),
            "00" + ToHex(reinterpret_cast<const uint8_t*>(token.data()), 64) + "00");
  EXPECT_EQ(ToHex(reports[1].payload.data(), 7), "00000007610000");
  EXPECT_EQ(reports[1].payload.size(), 7u);
  EXPECT_EQ(ToHex(reports[2].payload.data(), 8), "0000000100000002");
  EXPECT_EQ(ToHex(reports[3].payload.data(), 12), "000100020003000400050000");
  EXPECT_EQ(0, std::memcmp(reports[0].peerId.data(), peerId, 20));

  // With UDP dropped the announce goes over TCP after its UDP sendings, and so does a report.
  tracker->m_bDropUdp.store(true);
  stats->m_bDropUdp.store(true);
  Announce(hash);
  GetEngineContext().App().playEndReport2StatServer("xy", 1, 2);
  // Each step of the clock is given time to be served before the next one: two steps taken
  // together would count as one late retry, and the TCP turn would come after the loop.
  auto bothOverTcp = [&] { return routing.Tcp() != 0 && stats->Count(CStatsDouble::kTcp) != 0; };
  for (int i = 0; i < 16 && !bothOverTcp(); ++i) {
    PortTickAdvanceForTest(3000);
    CDoubleServer::WaitFor(bothOverTcp, 250);
  }
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return routing.Tcp() == 1; }, 3000));
  EXPECT_EQ(tracker->Count(ZRS_ACT_ANNOUNCE, CTrackerDouble::kTcp), 1);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return stats->Count(CStatsDouble::kTcp) == 1; }, 3000))
      << "reports over UDP " << stats->Count(CStatsDouble::kUdp) << ", over TCP " << stats->Count(CStatsDouble::kTcp);
  reports = stats->GetReports();
  EXPECT_EQ(ToHex(reports.back().payload.data(), 11), "0000000100000002787900");

  // The logout leaves at exit.
  tracker->m_bDropUdp.store(false);
  GetEngineContext().App().ExitInstance();
  EXPECT_TRUE(CDoubleServer::WaitFor([&] { return tracker->Count(ZRS_ACT_LOGOUT) == 1; }, 2000));
}

INSTANTIATE_TEST_SUITE_P(QueryPaths, EngineTrackerTest,
                         ::testing::Values(QueryPath::kUdp, QueryPath::kTcp, QueryPath::kPort80), [](const auto& info) {
                           switch (info.param) {
                             case QueryPath::kUdp: return std::string("Udp");
                             case QueryPath::kTcp: return std::string("Tcp");
                             default: return std::string("Port80");
                           }
                         });

}  // namespace
