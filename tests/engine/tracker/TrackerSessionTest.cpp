// The tracker session against the tracker double on loopback (run inside a private network
// namespace): logon, keep-alives, announces, resends, the TCP and port-80 fallbacks, forged
// replies, back-off, relayed messages and statistics reports. Time moves by the tick test hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "doubles/stats/StatsDouble.h"
#include "doubles/tracker/TrackerDouble.h"
#include "engine/tracker/TrackerHarness.h"
#include "engine/tracker/TrackerTestUtil.h"
#include "port/PortTick.h"
#include "port/WireCursor.h"

namespace {

using vexo_double::CDoubleServer;
using vexo_double::CStatsDouble;
using vexo_double::CTrackerDouble;

constexpr unsigned short kFallback = 8081;  // the "port 80" both sides agree on in these tests

// Each test uses its own 127.61.K.x addresses, so tests may run side by side in one namespace.
struct Addrs {
  std::string tracker, client, stats, other;
};
Addrs ForTest(int k) {
  const std::string base = "127.61." + std::to_string(k) + ".";
  return {base + "1", base + "2", base + "3", base + "4"};
}

class TrackerSessionTest : public ::testing::Test {
 protected:
  // faults runs on the started tracker double before the session exists.
  void Start(int k, const std::function<void(vexo_double::TrackerDoubleConfig&)>& tune = nullptr,
             bool withTrackerList = true, const std::function<void(CTrackerDouble&)>& faults = nullptr) {
    PortTickResetOffsetForTest();
    addrs = ForTest(k);
    vexo_double::TrackerDoubleConfig cfg;
    cfg.ip = addrs.tracker;
    cfg.fallbackPort = kFallback;
    cfg.miniInterval = 2;
    if (tune) tune(cfg);
    tracker = std::make_unique<CTrackerDouble>(cfg);
    ASSERT_TRUE(tracker->Start());
    if (faults) faults(*tracker);
    host = std::make_unique<CFakeTrackerHost>(addrs.client);
    if (withTrackerList) host->trackers = {addrs.tracker};
    thread = std::make_unique<CTrackerTestThread>(host.get(), kFallback);
  }
  void TearDown() override {
    if (thread) thread->Stop();
    thread.reset();
    if (tracker) tracker->Stop();
    PortTickSetSourceForTest(nullptr);
    PortTickResetOffsetForTest();
  }
  int State() {
    return thread->Read<int>([](CTrackerSession* s) { return s->GetState(); });
  }
  bool WaitState(int st, int ms = 3000) {
    return CDoubleServer::WaitFor([&] { return State() == st; }, ms);
  }
  // Moves time on by ms and lets the session take at least one turn.
  void Advance(int64_t ms) {
    PortTickAdvanceForTest(ms);
    thread->Call([] {});
    thread->Call([] {});
  }

  // The tick by which the session next has something to do, asked as the work thread asks.
  // Points the host's statistics server at this test's statistics address, port 5699.
  void UseStatsServer() {
    std::lock_guard<std::mutex> g(host->mu);
    host->statHost = addrs.stats;
    host->statPort = 5699;
  }
  uint64_t NextDue() {
    return thread->Read<uint64_t>([](CTrackerSession* s) { return s->GetNextDueTick(GetTickCount64()); });
  }

  Addrs addrs;
  std::unique_ptr<CTrackerDouble> tracker;
  std::unique_ptr<CFakeTrackerHost> host;
  std::unique_ptr<CTrackerTestThread> thread;
};

TEST_F(TrackerSessionTest, LogsOnOverUdpAndTakesTheReplyValues) {
  Start(1, [](auto& c) {
    c.keepAliveInterval = 60;
    c.offlineTimeout = 300;
    c.miniInterval = 2;
    c.relayMode = 2;
  });
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  EXPECT_EQ(tracker->Count(ZRS_ACT_LOGON, CTrackerDouble::kUdp), 1);
  const auto logon = tracker->GetReceived()[0];
  EXPECT_TRUE(logon.header);
  ASSERT_EQ(logon.body.size(), static_cast<size_t>(ZRS_LOGON_LEN));
  EXPECT_EQ(ToHex(logon.body.data(), 8), "0000041700001c20");
  EXPECT_EQ(0, std::memcmp(logon.body.data() + 16, host->peerId, 20));
  EXPECT_EQ(GetBE16(logon.body.data() + 48), host->local.port);
  EXPECT_EQ(GetBE32(logon.body.data() + 52), 7u);

  EXPECT_EQ(thread->Read<uint32_t>([](CTrackerSession* s) { return s->GetKeepAliveInterval(); }), 60u);
  EXPECT_EQ(thread->Read<uint32_t>([](CTrackerSession* s) { return s->GetOfflineTimeout(); }), 300u);
  // A mini interval of 2 counts as 5.
  EXPECT_EQ(thread->Read<uint32_t>([](CTrackerSession* s) { return s->GetMiniInterval(); }), 5u);
  const auto replies = host->Get(host->logonReplies);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].relayMode, 2u);
  // The tracker's view of this client's address becomes the external address.
  EXPECT_EQ(host->GetExternalAddr().ip, vexo_double::ParseIp(addrs.client));
  EXPECT_EQ(host->GetExternalAddr().port, host->local.port);
  // The logon reply was acknowledged.
  EXPECT_TRUE(CDoubleServer::WaitFor([&] { return tracker->Count(ZRS_ACT_ACK) >= 1; }, 2000));
}

TEST_F(TrackerSessionTest, KeepAlivesAndMiniKeepAlivesFollowTheirIntervals) {
  Start(2, [](auto& c) {
    c.keepAliveInterval = 60;
    c.miniInterval = 10;
  });
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  Advance(11 * 1000);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return tracker->Count(ZRS_ACT_MINI_KEEPALIVE) >= 1; }, 2000));
  EXPECT_EQ(tracker->Count(ZRS_ACT_KEEPALIVE), 0);
  ZrsPopRecord pop;
  pop.msgId = 31;
  pop.text1 = "t1";
  pop.text3 = "http://p/";
  tracker->QueuePopUp(pop);
  Advance(50 * 1000);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return tracker->Count(ZRS_ACT_KEEPALIVE) == 1; }, 2000));
  const auto recv = tracker->GetReceived();
  const auto ka = std::find_if(recv.begin(), recv.end(), [](auto& r) { return r.action == ZRS_ACT_KEEPALIVE; });
  ASSERT_EQ(ka->body.size(), static_cast<size_t>(ZRS_KEEPALIVE_LEN));
  EXPECT_EQ(GetBE32(ka->body.data() + 50), 123u);  // no details from the application
  EXPECT_EQ(GetBE16(ka->body.data() + 66), 4);     // flow figures from the host
  // The keep-alive reply's pop-up reaches the record and the application once (the session
  // records it, then shows it: wait for both).
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return host->Get(host->shownPops).size() >= 1; }, 2000));
  ASSERT_EQ(host->Get(host->popIds).size(), 1u);
  EXPECT_EQ(host->Get(host->popIds)[0], 31);
  ASSERT_EQ(host->Get(host->shownPops).size(), 1u);
  EXPECT_EQ(host->Get(host->shownPops)[0].text3, "http://p/");
}

TEST_F(TrackerSessionTest, OnlineTheNextDueTickIsTheMiniKeepAlivesSecond) {
  // The work thread sleeps until the session's next due tick: a mini keep-alive must not be
  // due before it, and must go out once it has come.
  Start(17, [](auto& c) {
    c.keepAliveInterval = 60;
    c.miniInterval = 10;
  });
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  // From here the clock moves only by the test's steps: on the real clock the time between
  // reading it and the session's next turn would count, and a millisecond before could be after.
  static std::atomic<uint64_t> frozen;
  frozen.store(GetTickCount64());
  PortTickResetOffsetForTest();
  PortTickSetSourceForTest([] { return frozen.load(); });
  Advance(0);
  const uint64_t now = GetTickCount64();
  const uint64_t due = NextDue();
  ASSERT_GT(due, now);
  ASSERT_LE(due, now + 11 * 1000);
  Advance(static_cast<int64_t>(due - now) - 1);
  EXPECT_EQ(tracker->Count(ZRS_ACT_MINI_KEEPALIVE), 0);
  Advance(1);
  EXPECT_TRUE(CDoubleServer::WaitFor([&] { return tracker->Count(ZRS_ACT_MINI_KEEPALIVE) == 1; }, 2000));
  EXPECT_GT(NextDue(), GetTickCount64());  // done: nothing is due at once
}

TEST_F(TrackerSessionTest, AnnounceOfEvent2ReceivesItsPeerList) {
  Start(3);
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  uint8_t hash[20];
  TestHash(hash);
  ZrsPeerRecord seed;
  TestPeerId(seed.peerId);
  seed.natType = 1;
  seed.external = ZrsAddr{0x7F3D0309, 4567};
  tracker->AddSeed(hash, seed);
  const uint8_t bitmap[3] = {0xFF, 0x0F, 0x01};
  thread->Call([&] {
    thread->Session()->SendAnnounce2Tracker(reinterpret_cast<const char*>(hash), 100, 200, 300, 2, -1, false, false,
                                            false, false, true, false, 9, 3, bitmap);
  });
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return host->Get(host->filmReplies).size() == 1; }, 3000));
  const auto reply = host->Get(host->filmReplies)[0];
  ZrsAnnounceReply r;
  ASSERT_TRUE(ZrsParseAnnounceReply(reply.data(), static_cast<int>(reply.size()), r));
  ASSERT_EQ(r.recordCount, 1);
  ZrsPeerRecord p;
  ASSERT_TRUE(ZrsGetPeerRecord(reply.data(), static_cast<int>(reply.size()), r, 0, p));
  EXPECT_EQ(p.external.port, 4567);
  const auto recv = tracker->GetReceived();
  const auto ann = std::find_if(recv.begin(), recv.end(), [](auto& x) { return x.action == ZRS_ACT_ANNOUNCE; });
  ASSERT_EQ(ann->body.size(), static_cast<size_t>(ZRS_ANNOUNCE_LEN + 3));
  EXPECT_EQ(GetBE64(ann->body.data() + 56), 100u);  // held
  EXPECT_EQ(GetBE64(ann->body.data() + 64), 300u);  // missing
  EXPECT_EQ(GetBE64(ann->body.data() + 72), 200u);  // uploaded
  EXPECT_EQ(GetBE32(ann->body.data() + 106), 0x10u);
  // The announce ended its resending: it waits in the acknowledged list for later replies.
  EXPECT_EQ(thread->Read<size_t>([](CTrackerSession* s) { return s->GetAckedAnnounceCount(); }), 1u);
}

TEST_F(TrackerSessionTest, UnansweredLogonGoesOverTcpAfterItsUdpSendings) {
  Start(4, nullptr, true, [](CTrackerDouble& t) { t.m_bDropUdp.store(true); });
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return host->udpSent.load() >= 1; }, 2000));
  for (int i = 0; i < 6 && State() != TRACKER_STATE_ONLINE; ++i) Advance(3000);
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  EXPECT_EQ(tracker->Count(ZRS_ACT_LOGON, CTrackerDouble::kTcp), 1);
  EXPECT_EQ(tracker->Count(ZRS_ACT_LOGON, CTrackerDouble::kUdp), 0);  // dropped, not recorded
  EXPECT_EQ(host->udpSent.load(), 6);  // the logon's own sending and five resends 3 s apart
  // Over TCP: three times the reply's intervals, mini keep-alives at six times its keep-alive.
  EXPECT_EQ(thread->Read<uint32_t>([](CTrackerSession* s) { return s->GetKeepAliveInterval(); }), 540u);
  EXPECT_EQ(thread->Read<uint32_t>([](CTrackerSession* s) { return s->GetOfflineTimeout(); }), 2700u);
  EXPECT_EQ(thread->Read<uint32_t>([](CTrackerSession* s) { return s->GetMiniInterval(); }), 1080u);
  EXPECT_TRUE(host->Get(host->logonViaTcp)[0]);
}

TEST_F(TrackerSessionTest, RefusedTcpPortFallsBackToPort80WithThePreamble) {
  Start(5, nullptr, true, [](CTrackerDouble& t) {
    t.m_bDropUdp.store(true);
    t.SetTcpRefused(CTrackerDouble::kTagMain, true);
  });
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return host->udpSent.load() >= 1; }, 2000));
  for (int i = 0; i < 6 && State() != TRACKER_STATE_ONLINE; ++i) Advance(3000);
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  const auto recv = tracker->GetReceived();
  ASSERT_EQ(recv.size(), 1u);
  EXPECT_EQ(recv[0].transport, CTrackerDouble::kTcp80);
  EXPECT_EQ(recv[0].preamble, "GET /TRACKER");
  EXPECT_EQ(recv[0].action, ZRS_ACT_LOGON);
}

TEST_F(TrackerSessionTest, ForgedRepliesFromOtherAddressesAreDropped) {
  Start(6, nullptr, true, [](CTrackerDouble& t) { t.m_bSilent.store(true); });
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return tracker->Count(ZRS_ACT_LOGON) == 1; }, 2000));
  const uint32_t tid = tracker->GetReceived()[0].tid;
  // A second tracker double on another address sends logon replies, matched and unmatched.
  vexo_double::TrackerDoubleConfig cfg;
  cfg.ip = addrs.other;
  cfg.fallbackPort = 0;
  CTrackerDouble forger(cfg);
  ASSERT_TRUE(forger.Start());
  const sockaddr_in to = vexo_double::MakeAddr(host->local.ip, host->local.port);
  for (uint32_t id : {tid, tid + 100}) {
    std::vector<uint8_t> reply(70, 0);
    PutBE32(reply.data(), ZRS_PROTOCOL_ID_HIGH);
    PutBE32(reply.data() + 8, ZRS_ACT_LOGON);
    PutBE32(reply.data() + 12, id);
    PutBE32(reply.data() + 32, 60);
    forger.SendRaw(reply, to);
  }
  // A relayed message from a non-tracker address and one too short from the tracker itself.
  std::vector<uint8_t> relay(ZRS_PEER_MSG_LEN, 0);
  PutBE32(relay.data(), ZRS_PROTOCOL_ID_HIGH);
  PutBE32(relay.data() + 8, ZRS_ACT_RELAY_MSG);
  forger.SendRaw(relay, to);
  relay.resize(40);
  tracker->SendRaw(relay, to);
  CDoubleServer::WaitFor([] { return false; }, 200);
  EXPECT_EQ(State(), TRACKER_STATE_LOGON_SENT);
  EXPECT_TRUE(host->Get(host->logonReplies).empty());
  EXPECT_TRUE(host->Get(host->peerMessages).empty());
  forger.Stop();
  // The same reply from the tracker's own address is taken.
  tracker->m_bSilent.store(false);
  relay.resize(ZRS_PEER_MSG_LEN);
  tracker->SendRaw(relay, to);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return host->Get(host->peerMessages).size() == 1; }, 2000));
}

TEST_F(TrackerSessionTest, UnreachableTrackerIsTriedAgainEvery121Seconds) {
  Start(7, nullptr, true, [](CTrackerDouble& t) {
    t.m_bDropUdp.store(true);
    t.SetTcpRefused(CTrackerDouble::kTagMain, true);
    t.SetTcpRefused(CTrackerDouble::kTagFallback, true);
  });
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return host->udpSent.load() >= 1; }, 2000));
  // UDP and TCP both fail each time: logged off, and the next logon waits 121 s from the
  // previous one, the same gap however many logons failed before.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 6; ++i) Advance(3000);
    ASSERT_TRUE(WaitState(TRACKER_STATE_LOGGED_OFF)) << "round " << round;
    const long first = thread->Read<long>([](CTrackerSession* s) { return s->GetLastLogon(); });
    // The work thread sleeps until the session says: never past the next logon's second.
    const uint64_t due = NextDue();
    EXPECT_GT(due, GetTickCount64()) << "round " << round;
    EXPECT_LE(due, EngineSecondTick(first + CTrackerSession::kLogonGapSec)) << "round " << round;
    Advance(100 * 1000 - 18 * 1000);
    EXPECT_EQ(State(), TRACKER_STATE_LOGGED_OFF);
    Advance(22 * 1000);
    ASSERT_TRUE(WaitState(TRACKER_STATE_LOGON_SENT)) << "round " << round;
    const long second = thread->Read<long>([](CTrackerSession* s) { return s->GetLastLogon(); });
    EXPECT_GE(second - first, CTrackerSession::kLogonGapSec) << "round " << round;
    EXPECT_LE(second - first, CTrackerSession::kLogonGapSec + 5) << "round " << round;
  }
}

TEST_F(TrackerSessionTest, OfflineAfterTheTimeoutIsFinal) {
  Start(8, [](auto& c) {
    c.offlineTimeout = 100;
    c.keepAliveInterval = 50;
    c.miniInterval = 1000;
  });
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  tracker->m_bSilent.store(true);
  Advance(101 * 1000);
  ASSERT_TRUE(WaitState(TRACKER_STATE_OFFLINE));
  // The tracker answers again, but the session neither logs on nor keeps alive any more.
  tracker->m_bSilent.store(false);
  const int keepAlives = tracker->Count(ZRS_ACT_KEEPALIVE);
  for (int i = 0; i < 20; ++i) Advance(200 * 1000);
  EXPECT_EQ(State(), TRACKER_STATE_OFFLINE);
  EXPECT_EQ(tracker->Count(ZRS_ACT_LOGON), 1);
  EXPECT_EQ(tracker->Count(ZRS_ACT_KEEPALIVE), keepAlives);
  EXPECT_EQ(thread->Read<int>([](CTrackerSession* s) { return s->Login(); }), -1);
}

TEST_F(TrackerSessionTest, LogoutReplyEndsTheSessionForGood) {
  Start(9);
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  thread->Call([&] { thread->Session()->Logout(); });
  ASSERT_TRUE(WaitState(TRACKER_STATE_OFFLINE));
  Advance(2000 * 1000);
  EXPECT_EQ(State(), TRACKER_STATE_OFFLINE);
  EXPECT_EQ(tracker->Count(ZRS_ACT_LOGON), 1);
  EXPECT_EQ(tracker->Count(ZRS_ACT_LOGOUT), 1);
}

TEST_F(TrackerSessionTest, MessagesToPeersFollowTheRelayMode) {
  Start(10);
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  uint8_t target[20];
  TestHash(target);
  const char payload[] = "1,2,3";
  host->relayMode.store(0);
  EXPECT_FALSE(thread->Read<bool>([&](CTrackerSession* s) {
    return s->SendMsg2Peer(1, reinterpret_cast<const char*>(target), 0, 9, 0x7F000001, 5000, payload, 6);
  }));
  host->relayMode.store(1);
  host->nat.store(8);  // behind a NAT: a probe goes first
  EXPECT_TRUE(thread->Read<bool>([&](CTrackerSession* s) {
    return s->SendMsg2Peer(1, reinterpret_cast<const char*>(target), 0, 9, 0x7F000001, 5000, payload, 6);
  }));
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return tracker->Count(ZRS_ACT_RELAY_MSG) == 1; }, 2000));
  EXPECT_EQ(host->probes.load(), 1);
  const auto recv = tracker->GetReceived();
  const auto m = std::find_if(recv.begin(), recv.end(), [](auto& x) { return x.action == ZRS_ACT_RELAY_MSG; });
  ASSERT_EQ(m->body.size(), static_cast<size_t>(ZRS_PEER_MSG_LEN + 6));
  EXPECT_EQ(0, std::memcmp(m->body.data() + 36, target, 20));
  EXPECT_STREQ(reinterpret_cast<const char*>(m->body.data() + 64), "1,2,3");
}

TEST_F(TrackerSessionTest, DuplicatePacketsAreAcknowledgedAgainAndHandledOnce) {
  Start(11);
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  std::vector<uint8_t> msg(ZRS_PEER_MSG_LEN, 0);
  PutBE32(msg.data(), ZRS_PROTOCOL_ID_HIGH);
  PutBE32(msg.data() + 8, ZRS_ACT_RELAY_MSG);
  PutBE32(msg.data() + 12, 0x4242);
  const sockaddr_in to = vexo_double::MakeAddr(host->local.ip, host->local.port);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return tracker->Count(ZRS_ACT_ACK) == 1; }, 2000));  // the logon reply's
  const int acks = 1;
  tracker->SendRaw(msg, to);
  tracker->SendRaw(msg, to);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return tracker->Count(ZRS_ACT_ACK) == acks + 2; }, 2000));
  // Both reach the negotiation (it keeps its own filter), the session's filter holds one entry.
  // A packet is acknowledged before it is handed on: the second may still be on its way.
  EXPECT_TRUE(CDoubleServer::WaitFor([&] { return host->Get(host->peerMessages).size() >= 2u; }, 2000));
  EXPECT_EQ(host->Get(host->peerMessages).size(), 2u);
  EXPECT_GE(thread->Read<size_t>([](CTrackerSession* s) { return s->GetDupFilterSize(); }), 2u);
}

// Anyone may send control packets with ever new transaction ids: the filter that catches
// repeats stays bounded within its keep time.
TEST_F(TrackerSessionTest, DuplicateFilterStaysBoundedUnderAFloodOfNewIds) {
  Start(16);
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  const size_t flood = CTrackerSession::kMaxDupEntries + 5000;
  const sockaddr_in from = vexo_double::MakeAddr(vexo_double::ParseIp(addrs.other), 9);
  size_t most = 0;
  thread->Call([&] {
    CTrackerSession* s = thread->Session();
    for (size_t i = 0; i < flood; ++i) {
      auto* rec = new stZRS_UDP_PACKET;
      Init_ZRS_UDP_PACKET(rec, 2);
      std::memset(rec->pData, 0, ZRS_PEER_MSG_LEN);
      PutBE32(rec->pData, ZRS_PROTOCOL_ID_HIGH);
      PutBE32(rec->pData + 8, ZRS_ACT_PEER_MSG);
      PutBE32(rec->pData + 12, static_cast<uint32_t>(i + 1));
      rec->nLen = ZRS_PEER_MSG_LEN;
      rec->addr = from;
      s->AddZrsUdpRecvPackets(rec);
      if (i % 1000 == 999 || i + 1 == flood) {
        s->AddZrsUdpRecvPacketsEnd();
        s->RunCallBack(EngineNow());
        most = std::max(most, s->GetDupFilterSize());
      }
    }
  });
  EXPECT_LE(most, CTrackerSession::kMaxDupEntries);
}

TEST_F(TrackerSessionTest, AnnouncesWaitForATrackerListUnsent) {
  Start(12, nullptr, false);
  uint8_t hash[20];
  TestHash(hash);
  thread->Call([&] {
    thread->Session()->SendAnnounce2Tracker(reinterpret_cast<const char*>(hash), 0, 0, 0, 2, -1, false, false, false,
                                            false, false, false, 0, 0, nullptr);
  });
  // A turn took it from the waiting list: with no tracker known, nothing was sent.
  thread->Call([] {});
  thread->Call([] {});
  EXPECT_EQ(host->udpSent.load(), 0);
  {
    std::lock_guard<std::mutex> g(host->mu);
    host->trackers = {addrs.tracker};
  }
  // Its next sending (it never heard over UDP, so it has two) finds the tracker.
  Advance(3000);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return tracker->Count(ZRS_ACT_ANNOUNCE) >= 1; }, 2000));
}

TEST_F(TrackerSessionTest, StatisticsReportFallsBackToTcpWithoutPort80) {
  Start(13);
  CStatsDouble stats(addrs.stats, 5699);
  ASSERT_TRUE(stats.Start());
  UseStatsServer();
  const char payload[7] = {0, 0, 0, 7, 'a', 0, 0};
  EXPECT_EQ(thread->Read<int>([&](CTrackerSession* s) { return s->SendMsg2StatServer(3, payload, 7); }), 1);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return stats.Count() == 1; }, 2000));
  auto reports = stats.GetReports();
  EXPECT_EQ(reports[0].type, 3);
  EXPECT_EQ(ToHex(reports[0].payload.data(), 7), "00000007610000");
  EXPECT_EQ(0, std::memcmp(reports[0].peerId.data(), host->peerId, 20));
  // Acknowledged: no resending.
  ASSERT_TRUE(CDoubleServer::WaitFor(
      [&] { return thread->Read<size_t>([](CTrackerSession* s) { return s->GetResendQueueSize(); }) == 0; }, 2000));
  Advance(3000);
  EXPECT_EQ(stats.Count(), 1);

  stats.m_bDropUdp.store(true);
  EXPECT_EQ(thread->Read<int>([&](CTrackerSession* s) { return s->SendMsg2StatServer(5, payload, 4); }), 1);
  for (int i = 0; i < 7 && stats.Count(CStatsDouble::kTcp) == 0; ++i) Advance(3000);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return stats.Count(CStatsDouble::kTcp) == 1; }, 2000));
  reports = stats.GetReports();
  EXPECT_EQ(reports.back().type, 5);
  EXPECT_EQ(ToHex(reports.back().payload.data(), 4), "00000007");

  // The statistics server's TCP link carries reports only: a keep-alive reply on it (which
  // would set the external address) is not taken.
  const uint32_t externalBefore = host->GetExternalAddr().ip;
  stats.m_dwForgedExternalIp.store(0x01020304u);
  EXPECT_EQ(thread->Read<int>([&](CTrackerSession* s) { return s->SendMsg2StatServer(6, payload, 4); }), 1);
  for (int i = 0; i < 7 && stats.Count(CStatsDouble::kTcp) < 2; ++i) Advance(3000);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return stats.Count(CStatsDouble::kTcp) == 2; }, 2000));
  // The report's acknowledgement, sent before the forged reply, ends its resending.
  ASSERT_TRUE(CDoubleServer::WaitFor(
      [&] { return thread->Read<size_t>([](CTrackerSession* s) { return s->GetResendQueueSize(); }) == 0; }, 2000));
  Advance(100);
  thread->Read<int>([](CTrackerSession*) { return 0; });
  EXPECT_EQ(host->GetExternalAddr().ip, externalBefore);
  stats.Stop();
}

// A report handed over by another thread whose acknowledgement the session reads before that
// thread has returned: the acknowledgement still finds the report, which is not sent again.
TEST_F(TrackerSessionTest, AnAcknowledgementThatBeatsTheCallerStillEndsTheResending) {
  Start(18);
  CStatsDouble stats(addrs.stats, 5699);
  ASSERT_TRUE(stats.Start());
  UseStatsServer();
  // A caller that sends is held after its sending until the session has read the answer (the
  // hook is set on the session's thread, which reads it).
  std::thread::id sessionThread;
  thread->Call([&] {
    sessionThread = std::this_thread::get_id();
    host->afterSend = [&] {
      if (std::this_thread::get_id() == sessionThread) return;
      CDoubleServer::WaitFor([&] { return stats.Count() == 1; }, 2000);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      thread->Call([] {});
      thread->Call([] {});
    };
  });
  const char payload[4] = {0, 0, 0, 9};
  EXPECT_EQ(thread->Session()->SendMsg2StatServer(4, payload, 4), 1);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return stats.Count() == 1; }, 2000));
  ASSERT_TRUE(CDoubleServer::WaitFor(
      [&] { return thread->Read<size_t>([](CTrackerSession* s) { return s->GetResendQueueSize(); }) == 0; }, 2000));
  Advance(3000);
  Advance(3000);
  EXPECT_EQ(stats.Count(), 1);
  thread->Call([&] { host->afterSend = nullptr; });
  stats.Stop();
}

TEST_F(TrackerSessionTest, AnnounceRepliesMatchWithinEightIdsUntilCleanedUp) {
  Start(14, [](auto& c) {
    c.announceReplyIdOffset = 3;
    c.keepAliveInterval = 100000;  // no keep-alive replies (and their acknowledgements) meanwhile
  });
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  uint8_t hash[20];
  TestHash(hash);
  auto announce = [&](int event) {
    thread->Call([&] {
      thread->Session()->SendAnnounce2Tracker(reinterpret_cast<const char*>(hash), 0, 0, 0, event, 0, false, false,
                                              false, false, false, false, 0, 0, nullptr);
    });
  };
  auto queued = [&] { return thread->Read<size_t>([](CTrackerSession* s) { return s->GetResendQueueSize(); }); };
  // Another event: the tracker's acknowledgement only ends the resending.
  announce(1);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return tracker->Count(ZRS_ACT_ANNOUNCE) == 1 && queued() == 0; }, 2000));
  EXPECT_TRUE(host->Get(host->filmReplies).empty());
  // Event 2: a reply 3 ids on reaches the film.
  announce(2);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return host->Get(host->filmReplies).size() == 1; }, 2000));
  uint32_t tid = 0;
  for (const auto& r : tracker->GetReceived())
    if (r.action == ZRS_ACT_ANNOUNCE) tid = r.tid;
  const sockaddr_in to = vexo_double::MakeAddr(host->local.ip, host->local.port);
  std::vector<uint8_t> reply(28, 0);
  PutBE32(reply.data(), ZRS_PROTOCOL_ID_HIGH);
  PutBE32(reply.data() + 8, ZRS_ACT_ANNOUNCE);
  // 200 s later a further reply packet, id 5 on, still reaches it.
  Advance(200 * 1000);
  PutBE32(reply.data() + 12, tid + 5);
  tracker->SendRaw(reply, to);
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return host->Get(host->filmReplies).size() == 2; }, 2000));
  // Every packet is acknowledged with its own id; once the session thread has also finished the
  // packet (a call queued behind it returns), what it did with it can be read.
  auto acked = [&](uint32_t id) {
    for (const auto& r : tracker->GetReceived())
      if (r.action == ZRS_ACT_ACK && r.tid == id) return true;
    return false;
  };
  auto handled = [&](uint32_t id) {
    if (!CDoubleServer::WaitFor([&] { return acked(id); }, 2000)) return false;
    thread->Call([] {});
    return true;
  };
  // An id 8 on is not one of its replies.
  PutBE32(reply.data() + 12, tid + 8);
  tracker->SendRaw(reply, to);
  ASSERT_TRUE(handled(tid + 8));
  EXPECT_EQ(host->Get(host->filmReplies).size(), 2u);
  // Once the clean-up found the announce older than 279999 ms, a late reply is only acknowledged.
  Advance(101 * 1000);
  EXPECT_EQ(thread->Read<size_t>([](CTrackerSession* s) { return s->GetAckedAnnounceCount(); }), 0u);
  PutBE32(reply.data() + 12, tid + 6);
  tracker->SendRaw(reply, to);
  ASSERT_TRUE(handled(tid + 6));
  EXPECT_EQ(host->Get(host->filmReplies).size(), 2u);
}

TEST_F(TrackerSessionTest, LiveChannelReplyReachesTheLiveLayerNamingItsChannel) {
  Start(15);
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  uint8_t channel[20] = {};
  for (int i = 0; i < 16; ++i) channel[i] = static_cast<uint8_t>(0x50 + i);
  thread->Call([&] {
    thread->Session()->SendAnnounce2Tracker(reinterpret_cast<const char*>(channel), 0, 0, 0, 2, -1, true, true, false,
                                            false, false, false, 0, 0, nullptr);
  });
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return !host->Get(host->liveReplyHashes).empty(); }, 2000));
  EXPECT_EQ(host->Get(host->liveReplyHashes)[0], std::vector<uint8_t>(channel, channel + 20))
      << "the live layer finds the channel by the reply record's hash";
  EXPECT_TRUE(host->Get(host->filmReplies).empty());
}

TEST_F(TrackerSessionTest, LiveChannelTrackerListBecomesItsCustomList) {
  Start(15);
  ASSERT_TRUE(WaitState(TRACKER_STATE_ONLINE));
  uint8_t channel[20] = {};  // live channel ids are 16 bytes padded with zeros
  for (int i = 0; i < 16; ++i) channel[i] = static_cast<uint8_t>(0x30 + i);
  const uint32_t trackerIp = vexo_double::ParseIp(addrs.tracker);
  tracker->SetLiveTrackers(channel, {trackerIp});
  thread->Call([&] {
    thread->Session()->SendAnnounce2Tracker(reinterpret_cast<const char*>(channel), 0, 0, 0, 2, -1, true, true, false,
                                            false, false, false, 0, 0, nullptr);
  });
  // The tracker-list reply makes the list the channel's own and the announce goes again to it.
  ASSERT_TRUE(CDoubleServer::WaitFor([&] { return tracker->Count(ZRS_ACT_ANNOUNCE) == 2; }, 2000));
  std::vector<uint32_t> ips;
  EXPECT_TRUE(thread->Read<bool>([&](CTrackerSession* s) { return s->GetCustomTrackerList(channel, ips); }));
  EXPECT_EQ(ips, std::vector<uint32_t>{trackerIp});
  const auto recv = tracker->GetReceived();
  const auto again = std::find_if(recv.rbegin(), recv.rend(), [](auto& r) { return r.action == ZRS_ACT_ANNOUNCE; });
  ASSERT_EQ(again->body.size(), static_cast<size_t>(ZRS_ANNOUNCE_LEN));
  EXPECT_EQ(GetBE32(again->body.data() + 80), 2u);
  EXPECT_EQ(GetBE32(again->body.data() + 106), 3u);  // the request's first two flags
  EXPECT_TRUE(host->Get(host->filmReplies).empty());
  // Custom lists are dropped 1800 s after they came (checked every 300 s).
  Advance(2101 * 1000);
  EXPECT_FALSE(thread->Read<bool>([&](CTrackerSession* s) { return s->GetCustomTrackerList(channel, ips); }));
}

}  // namespace
