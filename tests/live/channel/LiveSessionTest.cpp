// The live channel on a live thread: tracker replies (both layouts, LAN allowance, self-skip,
// spare list, hostile lengths), accepted connections, negotiation requests, fetch tasks and
// piece filing, stream generations, idle destruction and the destruction rules.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "LiveChannelTestSupport.h"
#include "live/LiveThreadMsg.h"
#include "live/channel/LiveAcceptConnInfo.h"
#include "live/channel/LiveTrackerReply.h"

namespace {

using namespace chantest;

// A channel's generation (the const query).
uint64_t Gen(const CLiveSession* s) { return s->GetDataID(); }

// ---------------------------------------------------------------------------------------------
// The reply parser alone

TEST(LiveTrackerReply, LayoutsAndHostileLengths) {
  const TrackerRecord a{PeerId(11), 2, 0x0A000001, 1001, 0xC0A80001, 2001};
  const TrackerRecord b{PeerId(12), 1, 0x0A000002, 1002, 0xC0A80002, 2002};
  const TrackerRecord c{PeerId(13), 1, 0x0A000003, 1003, 0xC0A80003, 2003};
  std::vector<uint8_t> past = TrackerReply(60, {a});
  past[28] = 0x01;  // offset 28 + 256 + ...: past the end
  past.push_back(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    size_t records;
    uint32_t interval;
  };
  std::vector<uint8_t> trailing = TrackerReply(60, {a, b}, 12);
  trailing.resize(trailing.size() + 20, 0);  // part of a third record
  const Case cases[] = {
      {"three records from byte 28", TrackerReply(60, {a, b, c}), true, 3, 60},
      {"two records from byte 40 (offset 12)", TrackerReply(120, {a, b}, 12), true, 2, 120},
      {"a partial record is not read", trailing, true, 2, 60},
      {"no records", TrackerReply(60, {}), true, 0, 60},
      {"interval raised to 10 s", TrackerReply(0, {}), true, 0, 10},
      {"interval lowered to an hour", TrackerReply(999999, {a}), true, 1, 3600},
      {"empty", {}, false, 0, 0},
      {"27 bytes", std::vector<uint8_t>(27, 0), false, 0, 0},
      {"29 bytes: no room for the offset", std::vector<uint8_t>(29, 0), false, 0, 0},
      {"offset past the end", past, false, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    LiveTrackerReply out;
    out.nIntervalSeconds = 12345;
    ASSERT_EQ(CLiveTrackerReplyParser::Parse(k.bytes.data(), static_cast<int>(k.bytes.size()), out), k.ok);
    if (!k.ok) {
      EXPECT_EQ(out.nIntervalSeconds, 12345u) << "a refused reply changes nothing";
      continue;
    }
    EXPECT_EQ(out.nIntervalSeconds, k.interval);
    ASSERT_EQ(out.records.size(), k.records);
  }
  // The fields are big-endian and land where the record layout puts them.
  LiveTrackerReply out;
  const std::vector<uint8_t> one = TrackerReply(60, {a}, 12);
  ASSERT_TRUE(CLiveTrackerReplyParser::Parse(one.data(), static_cast<int>(one.size()), out));
  ASSERT_EQ(out.records.size(), 1u);
  const LiveTrackerPeerRecord& r = out.records[0];
  EXPECT_EQ(0, std::memcmp(r.peerId, a.peerId.data(), 20));
  EXPECT_EQ(r.wNatType, 2);
  EXPECT_EQ(r.dwExternalIP, 0x0A000001u);
  EXPECT_EQ(r.wExternalPort, 1001);
  EXPECT_EQ(r.dwLocalIP, 0xC0A80001u);
  EXPECT_EQ(r.wLocalPort, 2001);
}

// ---------------------------------------------------------------------------------------------
// A running client channel on a live thread

class LiveSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLiveEngineServices(&engine); }
  void TearDown() override {
    mgr.deinit();
    EXPECT_EQ(mgr.GetLiveThreadCount(), 0u);
    SetLiveEngineServices(nullptr);
    PortTickResetOffsetForTest();
  }

  CLiveSession* Start(uint8_t hashByte = 1, long long size = 0) {
    hash = HashText(hashByte);
    auto* s = static_cast<CLiveSession*>(mgr.StartLiveSession("rtmp://src/live/ch", hash.c_str(), size, &sink));
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    sink.session = s;
    thread = s->GetThread();
    // The start message went first: once a closure ran, the channel runs.
    EXPECT_TRUE(RunOn(thread, [s] { return s->IsRunning(); }));
    return s;
  }
  // A list of n records whose addresses reach the fixture's listener, which completes the
  // connects and never speaks (the peers wait for a handshake): WAN unless extIP is our own.
  std::vector<TrackerRecord> Records(uint32_t firstUid, int n, uint32_t extIP = kListenIP) {
    std::vector<TrackerRecord> v;
    for (int i = 0; i < n; ++i) {
      TrackerRecord r;
      r.peerId = PeerId(firstUid + static_cast<uint32_t>(i));
      r.extIP = extIP;
      r.localIP = kListenIP;
      r.extPort = r.localPort = listener.port();
      v.push_back(r);
    }
    return v;
  }
  static constexpr uint32_t kListenIP = 0x7F000003;
  SilentListener listener{kListenIP};
  static void Reply(CLiveSession* s, const std::vector<uint8_t>& bytes) {
    s->OnTrackerReply(bytes.data(), static_cast<int>(bytes.size()), false);
  }

  EngineDouble engine;
  Identity id;
  TestLiveManager mgr{&id};
  SinkDouble sink;
  std::string hash;
  CLiveThread* thread = nullptr;
};

TEST_F(LiveSessionTest, TrackerRecordsBecomePeersWithTheTrackersAddresses) {
  CLiveSession* s = Start();
  ASSERT_NE(s, nullptr);
  RunOn(thread, [&] {
    TrackerRecord self;  // this engine: own external, local address and port
    self.peerId = PeerId(5000);
    self.extIP = id.extIP;
    self.localIP = id.localIP;
    self.localPort = id.localPort;
    TrackerRecord own = Records(id.uid, 1)[0];  // own UID
    TrackerRecord foreign = Records(1, 1)[0];   // another client family: no UID
    foreign.peerId.assign(20, 0x55);
    std::vector<TrackerRecord> good = Records(100, 2);
    good[1].nat = 2;
    good[1].extPort = 4321;
    good[1].localPort = 1234;
    TrackerRecord dup = good[0];  // listed twice
    dup.extPort = 77;
    Reply(s, TrackerReply(300, {self, own, foreign, good[0], good[1], dup}));
    ASSERT_EQ(s->GetPeerCount(), 2u);
    const CLivePeer* p = s->FindPeer(101);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(0, std::memcmp(p->GetPeerId(), good[1].peerId.data(), 20));
    EXPECT_EQ(p->GetNatType(), 2);
    EXPECT_EQ(p->GetExternalIP(), good[1].extIP);
    EXPECT_EQ(p->GetExternalPort(), 4321);
    EXPECT_EQ(p->GetLocalIP(), good[1].localIP);
    EXPECT_EQ(p->GetLocalPort(), 1234);
    EXPECT_EQ(s->FindPeer(100)->GetExternalPort(), listener.port()) << "the first listing of a UID counts";
    EXPECT_EQ(s->GetAnnounceIntervalSeconds(), 300u);
  });
  uint8_t own[20], other[20];
  std::memset(own, 1, sizeof own);
  std::memset(other, 1, sizeof other);
  other[19] = 2;
  EXPECT_TRUE(s->IsMyHashID(own));
  EXPECT_FALSE(s->IsMyHashID(other));
  EXPECT_EQ(0, std::memcmp(s->GetHash(), own, sizeof own));
}

TEST_F(LiveSessionTest, LanAllowanceThenSpareListThenResourceServers) {
  CLiveSession* s = Start();
  ASSERT_NE(s, nullptr);
  RunOn(thread, [&] {
    Reply(s, TrackerReply(60, Records(100, 50)));
    ASSERT_EQ(s->GetPeerCount(), 50u);
    // Full for WAN records; a LAN record (own external address) has 5 places more.
    std::vector<TrackerRecord> lan = Records(200, 6, id.extIP);
    TrackerRecord wan = Records(300, 1)[0];
    lan.insert(lan.begin(), wan);
    Reply(s, TrackerReply(60, lan));
    EXPECT_EQ(s->GetPeerCount(), 55u);
    ASSERT_NE(s->FindPeer(204), nullptr);
    EXPECT_EQ(s->FindPeer(205), nullptr) << "the 56th is not connected";
    ASSERT_EQ(s->GetSparePeers().size(), 2u);
    EXPECT_EQ(s->GetSparePeers()[0].nUID, 300u);
    EXPECT_EQ(s->GetSparePeers()[1].nUID, 205u);

    // A spare UID listed again replaces its entry; a peer's UID never becomes spare; a newer
    // client without bit 7 gets bits 5 and 7; a resource server is registered, not spared.
    TrackerRecord again = Records(300, 1)[0];
    again.extPort = 555;
    TrackerRecord listed = Records(100, 1)[0];
    TrackerRecord newer;
    newer.peerId = PeerId(400, 0x02070000);
    TrackerRecord res;
    res.peerId = PeerId(500, 0x01000000, {6});
    Reply(s, TrackerReply(60, {again, listed, newer, res}));
    const auto& spare = s->GetSparePeers();
    ASSERT_EQ(spare.size(), 3u);
    EXPECT_EQ(spare[0].nUID, 300u);
    EXPECT_EQ(spare[0].wExternalPort, 555);
    EXPECT_EQ(spare[2].nUID, 400u);
    EXPECT_TRUE(spare[2].bits[5] && spare[2].bits[7]);
    EXPECT_FALSE(spare[1].bits[5] || spare[1].bits[7]) << "an older client keeps its bits";
    std::lock_guard<std::mutex> g(engine.lock);
    EXPECT_EQ(engine.resServers, std::vector<uint32_t>{500});
  });
}

TEST_F(LiveSessionTest, AnnouncesAtStartThenByTimerAtMostOnceAMinute) {
  CLiveSession* s = Start();
  ASSERT_NE(s, nullptr);
  auto a = engine.Announces();
  ASSERT_EQ(a.size(), 1u) << "a forced start announce";
  EXPECT_EQ(a[0].event, 2);
  EXPECT_EQ(a[0].wanted, -1) << "a client channel asks for peers";
  EXPECT_FALSE(a[0].source);
  // A reply sets the interval to 20 s: the timer fires, but the same event waits a minute.
  RunOn(thread, [&] { Reply(s, TrackerReply(20, {})); });
  PortTickAdvanceForTest(21000);
  RunOn(thread, [] {});
  RunOn(thread, [] {});
  EXPECT_EQ(engine.Announces().size(), 1u);
  PortTickAdvanceForTest(40000);
  RunOn(thread, [] {});
  RunOn(thread, [] {});
  EXPECT_EQ(engine.Announces().size(), 2u);
}

TEST_F(LiveSessionTest, HostileRepliesChangeNothing) {
  CLiveSession* s = Start();
  ASSERT_NE(s, nullptr);
  RunOn(thread, [&] {
    Reply(s, TrackerReply(77, {}));
    std::vector<uint8_t> past = TrackerReply(3000, Records(100, 1));
    past[28] = 0xFF;
    past[29] = 0xFF;
    past.push_back(0);
    const std::vector<std::vector<uint8_t>> bad = {
        {}, std::vector<uint8_t>(27, 0xFF), past, std::vector<uint8_t>(29, 0xFF)};
    for (const auto& b : bad) {
      Reply(s, b);
      EXPECT_EQ(s->GetPeerCount(), 0u);
      EXPECT_EQ(s->GetAnnounceIntervalSeconds(), 77u);
    }
    s->OnTrackerReply(nullptr, 100, true);
    EXPECT_EQ(s->GetPeerCount(), 0u);
  });
}

TEST_F(LiveSessionTest, RepliesArriveByUdpAndTcpThroughTheManager) {
  CLiveSession* s = Start(7);
  ASSERT_NE(s, nullptr);
  stZRS_UDP_PACKET pkt;
  Init_ZRS_UDP_PACKET(&pkt, 2);
  const std::vector<uint8_t> reply = TrackerReply(60, Records(100, 1));
  std::memcpy(pkt.pData, reply.data(), reply.size());
  pkt.nLen = static_cast<int>(reply.size());
  std::memset(pkt.hash, 7, sizeof pkt.hash);
  EXPECT_EQ(mgr.OnAnnounceFromUdpTracker(&pkt), 1000);
  ASSERT_TRUE(engine.WaitReturnedPackets(1, 5000)) << "the record goes back to the receive thread's pool";
  EXPECT_EQ(engine.returnedPackets[0], &pkt);

  stZRS_UDP_PACKET other;
  Init_ZRS_UDP_PACKET(&other, 2);
  std::memset(other.hash, 8, sizeof other.hash);
  EXPECT_EQ(mgr.OnAnnounceFromUdpTracker(&other), 0) << "no channel: the caller keeps the record";

  const std::vector<uint8_t> tcp = TrackerReply(60, Records(200, 2));
  mgr.OnAnnounceFromTcpTracker(hash.c_str(), reinterpret_cast<const char*>(tcp.data()), static_cast<int>(tcp.size()));
  mgr.OnAnnounceFromTcpTracker(HashText(9).c_str(), reinterpret_cast<const char*>(tcp.data()),
                               static_cast<int>(tcp.size()));
  RunOn(thread, [&] {
    EXPECT_NE(s->FindPeer(100), nullptr);
    EXPECT_NE(s->FindPeer(200), nullptr);
    EXPECT_NE(s->FindPeer(201), nullptr);
  });
  EXPECT_EQ(engine.returnedPackets.size(), 1u);
}

TEST_F(LiveSessionTest, APeerStillNegotiatingAfter30SecondsIsDropped) {
  // Behind NATs that allow no TCP either way, a listed peer is asked for through the tracker.
  id.nat = 3;
  CLiveSession* s = Start();
  ASSERT_NE(s, nullptr);
  RunOn(thread, [&] {
    std::vector<TrackerRecord> r = Records(100, 1);
    r[0].nat = 3;
    Reply(s, TrackerReply(60, r));
    ASSERT_NE(s->FindPeer(100), nullptr);
    EXPECT_EQ(s->FindPeer(100)->GetState(), kLivePeerNegotiating);
  });
  EXPECT_EQ(engine.downloadReqs.load(), 1);
  PortTickAdvanceForTest(29000);
  RunOn(thread, [] {});
  EXPECT_TRUE(RunOn(thread, [&] { return s->FindPeer(100) != nullptr; })) << "not yet";
  PortTickAdvanceForTest(2000);
  // A turn's per-second work drops it; its removal is a message of that turn.
  RunOn(thread, [] {});
  RunOn(thread, [] {});
  EXPECT_TRUE(RunOn(thread, [&] { return s->FindPeer(100) == nullptr; }));
}

// ---------------------------------------------------------------------------------------------
// Accepted connections

// A connected TCP pair on loopback: the accepted end goes to the channel, the other is ours.
struct TcpPair {
  int ours = -1, theirs = -1;
  TcpPair() {
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    socklen_t len = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(l);
      return;
    }
    ours = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(ours, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) theirs = accept(l, nullptr, nullptr);
    close(l);
  }
  ~TcpPair() {
    if (ours >= 0) close(ours);
  }
  // What arrives within ms: the bytes, and whether the stream ended.
  std::pair<size_t, bool> Read(int ms) {
    size_t got = 0;
    uint8_t buf[4096];
    for (;;) {
      pollfd p{ours, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return {got, false};
      const ssize_t n = recv(ours, buf, sizeof buf, 0);
      if (n <= 0) return {got, true};
      got += static_cast<size_t>(n);
      ms = 50;
    }
  }
};

TEST_F(LiveSessionTest, AcceptedConnectionsAreTakenOrClosedWithoutAReply) {
  CLiveSession* s = Start(3);
  ASSERT_NE(s, nullptr);
  uint8_t h[20];
  std::memset(h, 3, sizeof h);
  auto accept = [&](TcpPair& pair, const std::vector<uint8_t>& peerId, size_t len) {
    auto* info = new _tagACCEPT_CONN_INFO;
    const std::vector<uint8_t> hs = Handshake(h, peerId);
    info->nSocket = pair.theirs;
    std::memcpy(info->head, hs.data(), sizeof info->head);
    info->data.assign(hs.begin(), hs.begin() + static_cast<std::ptrdiff_t>(len));
    return RunOn(thread, [&, info] {
      const size_t before = s->GetPeerCount();
      s->DoAcceptConn(*info);
      CloseAcceptedConn(*info, &engine);
      delete info;
      return s->GetPeerCount() > before;
    });
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> peerId;
    bool taken;
    size_t len = 80;
  };
  std::vector<uint8_t> foreign(20, 0x42);
  const Case cases[] = {
      {"a handshake cut short of its peer id", PeerId(700), false, 68},
      {"a new UID", PeerId(700), true},
      {"another client family (no UID)", foreign, false},
      {"the UID of a connected peer", PeerId(700), false},
      {"a second new UID", PeerId(701), true},
  };
  std::vector<std::unique_ptr<TcpPair>> kept;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto pair = std::make_unique<TcpPair>();
    ASSERT_GE(pair->theirs, 0);
    EXPECT_EQ(accept(*pair, k.peerId, k.len), k.taken);
    const auto [bytes, ended] = pair->Read(k.taken ? 2000 : 1000);
    if (k.taken) {
      EXPECT_GE(bytes, 80u) << "the channel's peer answers with its handshake";
      EXPECT_FALSE(ended);
    } else {
      EXPECT_EQ(bytes, 0u) << "refused without a reply";
      EXPECT_TRUE(ended);
    }
    kept.push_back(std::move(pair));
  }
  // Full: a loopback connection (own external address) has 15 places above the peer limit.
  // Both attempts are made in one turn, so the list cannot change between them.
  auto lastFits = std::make_unique<TcpPair>(), overFull = std::make_unique<TcpPair>();
  ASSERT_GE(lastFits->theirs, 0);
  ASSERT_GE(overFull->theirs, 0);
  const std::vector<uint8_t> hs1 = Handshake(h, PeerId(801)), hs2 = Handshake(h, PeerId(802));
  const std::vector<size_t> counts = RunOn(thread, [&] {
    // More peers from the tracker first (limit 10 and 5 LAN places).
    s->SetMaxConnNum(10);
    Reply(s, TrackerReply(60, Records(900, 15, id.extIP)));
    const int n = static_cast<int>(s->GetPeerCount());
    EXPECT_EQ(n, 15);
    s->SetMaxConnNum(n + 1 - 15);
    std::vector<size_t> c;
    const std::pair<TcpPair*, const std::vector<uint8_t>*> attempts[] = {{lastFits.get(), &hs1},
                                                                         {overFull.get(), &hs2}};
    for (const auto& k : attempts) {
      _tagACCEPT_CONN_INFO info;
      info.nSocket = k.first->theirs;
      std::memcpy(info.head, k.second->data(), sizeof info.head);
      info.data = *k.second;
      s->DoAcceptConn(info);
      CloseAcceptedConn(info, &engine);
      c.push_back(s->GetPeerCount());
    }
    return std::vector<size_t>{static_cast<size_t>(n), c[0], c[1]};
  });
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[1], counts[0] + 1) << "the last place is taken";
  EXPECT_EQ(counts[2], counts[1]) << "then the list is full";
  EXPECT_GE(lastFits->Read(2000).first, 80u);
  const auto [bytes, ended] = overFull->Read(1000);
  EXPECT_EQ(bytes, 0u);
  EXPECT_TRUE(ended);
}

TEST_F(LiveSessionTest, ManagerRoutesOnlyActiveChannelsHandshakes) {
  CLiveSession* s = Start(4);
  ASSERT_NE(s, nullptr);
  uint8_t known[20], unknown[20];
  std::memset(known, 4, sizeof known);
  std::memset(unknown, 5, sizeof unknown);
  TcpPair a, b;
  ASSERT_GE(a.theirs, 0);
  ASSERT_GE(b.theirs, 0);
  const std::vector<uint8_t> hsUnknown = Handshake(unknown, PeerId(900));
  EXPECT_FALSE(mgr.OnAcceptLiveConn(b.theirs, reinterpret_cast<const char*>(hsUnknown.data()), 80, nullptr, false));
  // Refused: the caller still owns the descriptor.
  EXPECT_EQ(fcntl(b.theirs, F_GETFD), 0);
  close(b.theirs);
  const std::vector<uint8_t> hsKnown = Handshake(known, PeerId(900));
  EXPECT_FALSE(mgr.OnAcceptLiveConn(a.theirs, reinterpret_cast<const char*>(hsKnown.data()), 79, nullptr, false));
  EXPECT_TRUE(mgr.OnAcceptLiveConn(a.theirs, reinterpret_cast<const char*>(hsKnown.data()), 80, nullptr, false));
  EXPECT_GE(a.Read(2000).first, 80u);
  EXPECT_TRUE(RunOn(thread, [&] { return s->FindPeer(900) != nullptr; }));
}

// ---------------------------------------------------------------------------------------------
// Negotiation requests

TEST_F(LiveSessionTest, NegotiationRequestsConnectOrAnswer) {
  CLiveSession* s = Start();
  ASSERT_NE(s, nullptr);
  auto request = [&](uint32_t uid, bool wantsList, uint32_t extIP = kListenIP) {
    auto* req = new LIVE_DOWNLOAD_REQ;
    req->nUID = uid;
    req->nNatType = 1;
    req->dwExternalIP = extIP;
    req->wExternalPort = listener.port();
    const auto pid = PeerId(uid, 0x01000000, wantsList ? std::vector<int>{5} : std::vector<int>{});
    std::memcpy(req->peerId, pid.data(), 20);
    std::strcpy(req->szTransport, "tcp");
    ASSERT_TRUE(s->PostLiveSessionThreadMessage(kLiveMsgDownloadFileReq, reinterpret_cast<intptr_t>(req), 0));
  };
  request(600, false);
  RunOn(thread, [&] { EXPECT_NE(s->FindPeer(600), nullptr) << "the connection attempt is the answer"; });
  request(600, false);  // already a peer: result 9 as text
  request(600, true);   // already a peer: result 9 with the peer list
  s->SetMaxConnNum(0);
  RunOn(thread, [&] {
    // Fill the 10 WAN places.
    for (uint32_t uid = 610; s->GetPeerCount() < 10; ++uid) {
      LIVE_DOWNLOAD_REQ r;
      r.nUID = uid;
      r.nNatType = 1;
      r.dwExternalIP = kListenIP;
      r.wExternalPort = listener.port();
      const auto pid = PeerId(uid);
      std::memcpy(r.peerId, pid.data(), 20);
      s->OnDownloadFileReq(r);
    }
  });
  request(650, false);  // full: result 4
  RunOn(thread, [] {});
  {
    std::lock_guard<std::mutex> g(engine.lock);
    ASSERT_EQ(engine.answers.size(), 3u);
    EXPECT_EQ(engine.answers[0].result, 9u);
    EXPECT_EQ(engine.answers[0].listLen, -1);
    EXPECT_EQ(engine.answers[1].result, 9u);
    EXPECT_EQ(engine.answers[1].listLen, 4) << "an empty list: the requester itself is left out";
    EXPECT_EQ(engine.answers[2].result, 4u);
  }
  // The engine's answer to our own request for a peer: that peer goes.
  ASSERT_TRUE(s->PostLiveSessionThreadMessage(kLiveMsgDownloadFileRsp, 600, 4));
  RunOn(thread, [] {});
  EXPECT_TRUE(RunOn(thread, [&] { return s->FindPeer(600) == nullptr && s->FindPeer(610) != nullptr; }));
}

// ---------------------------------------------------------------------------------------------
// Fetch tasks and piece filing

class FetchTaskTest : public LiveSessionTest {
 protected:
  // Three blocks the peers announced: ids base, base + 1, base + 2 of 10000 bytes (3 pieces:
  // 4096, 4096, 1808).
  void Announce(CLiveSession* s) {
    CRtmpBuffers& st = s->GetRtmpBuffers();
    base = st.GetBaseId();
    for (uint64_t i = 0; i < 3; ++i) st.PeerHaveNotify(base + i, kLen, i == 0);
  }
  static std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
  }
  // Runs probe on the channel's thread until it holds (5 s at most).
  bool WaitFor(const std::function<bool()>& probe) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      if (RunOn(thread, probe)) return true;
    }
    return false;
  }
  static constexpr uint32_t kLen = 10000;
  uint64_t base = 0;
};

TEST_F(FetchTaskTest, PiecesFillTasksAndACompleteBlockIsFiled) {
  CLiveSession* s = Start();
  ASSERT_NE(s, nullptr);
  RunOn(thread, [&] {
    Announce(s);
    s->GetReqBlockTask();
    LiveReqBlockMap& tasks = s->GetReqBlockTasks();
    ASSERT_EQ(tasks.size(), 3u);
    ASSERT_EQ(tasks.begin()->first, base);
    const std::vector<uint8_t> block = Bytes(kLen, 1);

    // Two pieces in one message; a requested piece loses its request count.
    _stREQ_BLOCK_INFO& t = tasks[base];
    ASSERT_EQ(t.nPieceCount, 3);
    t.pPieceStates[1].nState = kLivePieceRequested;
    t.pPieceStates[1].nMyRequests = 1;
    t.nOutstanding = 1;
    EXPECT_EQ(s->WritePieceData(base, 0, block.data(), 8192), 2);
    EXPECT_EQ(t.nRecvCount, 2);
    EXPECT_EQ(t.nOutstanding, 0u);
    EXPECT_EQ(t.pPieceStates[1].nMyRequests, 0);
    // Again: already received, nothing handled.
    EXPECT_EQ(s->WritePieceData(base, 0, block.data(), 4096), 0);
    // Outside the task's pieces, or for a block without a task: not filed.
    EXPECT_EQ(s->WritePieceData(base, 3, block.data(), 4096), 0);
    EXPECT_EQ(s->WritePieceData(base + 10, 0, block.data(), 4096), 0);
    // The last piece shorter than its size is not copied.
    EXPECT_EQ(s->WritePieceData(base, 2, block.data() + 8192, 1000), 0);
    EXPECT_EQ(t.nRecvCount, 2);

    // Requests out to two peers for the last piece: the one that answers takes one off, the
    // other is called back.
    t.pPieceStates[2].nState = kLivePieceRequested;
    t.pPieceStates[2].nMyRequests = 2;
    t.nOutstanding = 2;
    EXPECT_EQ(s->WritePieceData(base, 2, block.data() + 8192, kLen - 8192), 1);
    EXPECT_EQ(tasks.count(base), 0u) << "a complete task leaves the map";
    const CLiveBlock* filed = s->GetRtmpBuffers().FindCompleteBlock(base);
    ASSERT_NE(filed, nullptr);
    ASSERT_EQ(filed->Length(), kLen);
    EXPECT_EQ(0, std::memcmp(filed->Data(), block.data(), kLen));
    EXPECT_TRUE(filed->IsKeyFrame());

    // Topping up starts after the highest task; five at most.
    for (uint64_t i = 3; i < 10; ++i) s->GetRtmpBuffers().PeerHaveNotify(base + i, kLen, false);
    s->GetReqBlockTask();
    ASSERT_EQ(tasks.size(), 5u);
    EXPECT_EQ(tasks.begin()->first, base + 1);
    EXPECT_EQ(tasks.rbegin()->first, base + 5);
  });
}

TEST_F(FetchTaskTest, ReleasingARequestAndDiscardingOldTasks) {
  CLiveSession* s = Start();
  ASSERT_NE(s, nullptr);
  RunOn(thread, [&] {
    Announce(s);
    s->GetReqBlockTask();
    LiveReqBlockMap& tasks = s->GetReqBlockTasks();
    _stREQ_BLOCK_INFO& t = tasks[base + 1];
    t.pPieceStates[0] = {kLivePieceRequested, 2, 0};
    t.nOutstanding = 2;
    s->ReleaseMyRequestRef(base + 1, 0);
    EXPECT_EQ(t.pPieceStates[0].nState, kLivePieceRequested);
    EXPECT_EQ(t.nOutstanding, 1u);
    s->ReleaseMyRequestRef(base + 1, 0);
    EXPECT_EQ(t.pPieceStates[0].nState, kLivePieceNotRequested) << "no request left: back to state 0";
    EXPECT_EQ(t.nOutstanding, 0u);
    s->ReleaseMyRequestRef(base + 1, 0);  // none out: nothing changes
    s->ReleaseMyRequestRef(base + 1, 99);
    s->ReleaseMyRequestRef(base + 77, 0);
    EXPECT_EQ(t.nOutstanding, 0u);

    s->DiscardOldReqBlockTask(base + 2);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks.begin()->first, base + 2);
  });
}

// A remote peer that has stalled behind the stream: the watchdog jumps the fetch tasks to the
// middle of the peers' windows.
TEST_F(FetchTaskTest, TheWatchdogMovesStalledTasksToThePeersWindow) {
  CLiveSession* s = Start(6);
  ASSERT_NE(s, nullptr);
  uint8_t h[20];
  std::memset(h, 6, sizeof h);
  TcpPair pair;
  ASSERT_GE(pair.theirs, 0);
  const std::vector<uint8_t> hs = Handshake(h, PeerId(950));
  RunOn(thread, [&] {
    _tagACCEPT_CONN_INFO info;
    info.nSocket = pair.theirs;
    std::memcpy(info.head, hs.data(), sizeof info.head);
    info.data = hs;
    s->DoAcceptConn(info);
  });
  auto send = [&](uint8_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m;
    PutBE(m, payload.size() + 1, 4);
    m.push_back(type);
    m.insert(m.end(), payload.begin(), payload.end());
    ASSERT_EQ(::send(pair.ours, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
  };
  auto le = [](std::vector<uint8_t>& v, uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  // The remote's generation: the relay follows it.
  std::vector<uint8_t> dataId;
  le(dataId, 777777, 8);
  le(dataId, 128, 2);
  le(dataId, 4, 2);
  le(dataId, 0, 4);
  send(1, dataId);
  ASSERT_TRUE(WaitFor([&] { return Gen(s) == 777777u; }));
  // Tasks for blocks base .. base + 4, none requested.
  RunOn(thread, [&] {
    CRtmpBuffers& st = s->GetRtmpBuffers();
    base = st.GetBaseId();
    for (uint64_t i = 0; i < 10; ++i) st.PeerHaveNotify(base + i, kLen, true);
    s->GetReqBlockTask();
  });
  // The remote's window starts at base + 3 and holds nothing we lack.
  std::vector<uint8_t> list;
  le(list, 0, 4);
  le(list, 0, 4);
  le(list, 0, 4);
  le(list, 80, 2);
  le(list, 300, 2);
  le(list, base + 3, 8);
  le(list, 2, 4);
  // Its metadata (100 bytes) and codec header (50 bytes), which we lack too.
  for (const uint8_t b : {100, 0, 0x80, 50, 0, 0x80}) list.push_back(b);
  send(2, list);
  ASSERT_TRUE(WaitFor([&] {
    const CLivePeer* p = s->FindPeer(950);
    return p && p->GetPeerBaseIndex() == base + 3;
  }));
  ASSERT_EQ(RunOn(thread, [&] { return s->GetReqBlockTasks().begin()->first; }), base);
  PortTickAdvanceForTest(11000);
  RunOn(thread, [] {});
  RunOn(thread, [] {});
  const std::vector<uint64_t> ids = RunOn(thread, [&] {
    std::vector<uint64_t> v;
    for (const auto& kv : s->GetReqBlockTasks()) v.push_back(kv.first);
    return v;
  });
  // Below the window's middle the stalled tasks go; the free places take the metadata and
  // header first, then blocks from the middle on.
  EXPECT_EQ(ids, (std::vector<uint64_t>{0, 5, base + 3, base + 4, base + 5}));

  // Metadata and header filed, the first availability list goes out; a block filed from
  // pieces after it is announced with a Have.
  const std::vector<uint8_t> block = Bytes(kLen, 9);
  EXPECT_EQ(RunOn(thread,
                  [&] {
                    return s->WritePieceData(0, 0, block.data(), 100) + s->WritePieceData(5, 0, block.data(), 50) +
                           s->WritePieceData(base + 4, 0, block.data(), kLen);
                  }),
            5);
  bool announced = false;
  std::vector<uint8_t> got;
  for (int i = 0; i < 50 && !announced; ++i) {
    pollfd p{pair.ours, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    uint8_t buf[4096];
    const ssize_t n = recv(pair.ours, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
    // The peer's handshake, then length-prefixed messages.
    for (size_t at = 80; at + 5 <= got.size();) {
      const uint32_t len =
          (uint32_t(got[at]) << 24) | (uint32_t(got[at + 1]) << 16) | (uint32_t(got[at + 2]) << 8) | got[at + 3];
      if (at + 4 + len > got.size()) break;
      const uint8_t type = got[at + 4];
      uint64_t id = 0;
      for (int k = 7; k >= 0 && len >= 9; --k) id = (id << 8) | got[at + 5 + static_cast<size_t>(k)];
      if (type == 3 && id == base + 4) announced = true;
      at += 4 + len;
    }
  }
  EXPECT_TRUE(announced);
}

// ---------------------------------------------------------------------------------------------
// Stream generations

uint64_t g_fixedTick = 0;
uint64_t FixedTick() { return g_fixedTick; }

TEST_F(LiveSessionTest, GenerationIdsFromTheTickOrAfterTheGivenSize) {
  CLiveSession* fresh = Start(1, 0);
  ASSERT_NE(fresh, nullptr);
  // The clock stands still (where it is: the channel's timers see no jump) while the id is made.
  g_fixedTick = GetTickCount64();
  PortTickSetSourceForTest(&FixedTick);
  const uint32_t low = static_cast<uint32_t>(g_fixedTick);
  const uint64_t fromTick = RunOn(thread, [&] {
    fresh->GenerateDataID();
    return Gen(fresh);
  });
  PortTickSetSourceForTest(nullptr);
  EXPECT_EQ(fromTick >> 32, (low >> 16) & 0x7FFFu);
  EXPECT_EQ(fromTick & 0xFFFFFFFFu, ((low << 16) | 1u) & 0xFFFFFFFFu) << "the tick's low half, then the counter";
  EXPECT_EQ(RunOn(thread, [&] { return fresh->GetLastAnnouncedDataID(); }), fromTick);

  // Made with size 100: the first id is 101 to 110.
  for (int i = 0; i < 30; ++i) {
    const uint64_t id = RunOn(thread, [&] {
      auto* probe = new CLiveSession(nullptr, "p", HashText(3).c_str(), 100, nullptr, nullptr, false);
      probe->GenerateDataID();
      const uint64_t v = Gen(probe);
      probe->deinit();
      probe->Release();
      return v;
    });
    EXPECT_GE(id, 101u);
    EXPECT_LE(id, 110u);
  }
}

TEST_F(LiveSessionTest, ARelayFollowsOnlyANewerGeneration) {
  CLiveSession* s = Start();
  ASSERT_NE(s, nullptr);
  RunOn(thread, [&] {
    s->UpdateDataID(1000);
    EXPECT_EQ(Gen(s), 1000u);
    CRtmpBuffers& st = s->GetRtmpBuffers();
    const uint64_t base = st.GetBaseId();
    st.PeerHaveNotify(base, 5000, true);
    s->GetReqBlockTask();
    ASSERT_EQ(s->GetReqBlockTasks().size(), 1u);
    s->UpdateDataID(999);
    s->UpdateDataID(1000);
    EXPECT_EQ(Gen(s), 1000u);
    EXPECT_EQ(s->GetReqBlockTasks().size(), 1u) << "an older or equal generation changes nothing";
    s->UpdateDataID(2000);
    EXPECT_EQ(Gen(s), 2000u);
    EXPECT_EQ(s->GetLastAnnouncedDataID(), 1000u) << "announced to peers at the next second";
    EXPECT_TRUE(s->GetReqBlockTasks().empty());
    EXPECT_EQ(st.GetInfoCount(), 0u);
  });
}

// ---------------------------------------------------------------------------------------------
// Destruction

TEST_F(LiveSessionTest, WithoutAPlayerAChannelEndsAfter120Seconds) {
  CLiveSession* s = Start();
  ASSERT_NE(s, nullptr);
  PortTickAdvanceForTest(119000);
  RunOn(thread, [] {});
  RunOn(thread, [] {});
  EXPECT_EQ(sink.Destroyed(), 0);
  PortTickAdvanceForTest(2000);
  ASSERT_TRUE(sink.WaitDestroyed(5000));
  EXPECT_EQ(sink.Destroyed(), 1);
  // The application confirmed: the channel leaves the registry and its thread.
  RunOn(thread, [] {});
  EXPECT_EQ(mgr.FindLiveSession(hash.c_str()), nullptr);
  EXPECT_EQ(thread->GetSessionCount(), 0);
}

TEST_F(LiveSessionTest, DestroyRequestRules) {
  CLiveSession* s = Start();
  ASSERT_NE(s, nullptr);
  sink.confirm = false;
  s->AddRef();  // kept past its removal for the last checks
  EXPECT_EQ(s->DestroyRequest(false), 1);
  ASSERT_TRUE(sink.WaitDestroyed(5000));
  RunOn(thread, [] {});
  EXPECT_EQ(s->GetState(), kLiveSessionDestroying);
  EXPECT_EQ(s->DestroyRequest(false), 0) << "already destroying";
  EXPECT_FALSE(s->IsActive());
  EXPECT_NE(mgr.FindLiveSession(hash.c_str()), nullptr) << "registered until confirmed";
  s->OnDestroyConfirmed();
  s->OnDestroyConfirmed();  // once only
  RunOn(thread, [] {});
  EXPECT_EQ(s->GetState(), kLiveSessionDestroyConfirmed);
  EXPECT_EQ(mgr.FindLiveSession(hash.c_str()), nullptr);
  EXPECT_EQ(sink.Destroyed(), 1);
  EXPECT_FALSE(s->PostLiveSessionThreadMessage(kLiveMsgDestroyRequest, 0, 0)) << "no thread any more";
  s->Release();
}

}  // namespace
