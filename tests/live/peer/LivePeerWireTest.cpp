// The live wire as one peer sees it, the test playing the remote end over loopback TCP: the
// handshake's checks and what a handshake may claim, the length caps, the availability window
// (BitField, Have, BaseIndex), generations, serving and refusing pieces, requesting, stale
// requests and the request depth.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <memory>

#include "live/peer/LiveSocket.h"
#include "live/peer/PeerTestSupport.h"
#include "port/PortTick.h"
#include "support/Wait.h"

namespace livepeertest {
namespace {

using std::chrono::milliseconds;

constexpr uint32_t kRemoteUID = 2000;

class PeerWire : public ::testing::Test {
 public:
  void SetUp() override { svc.natType = 1; }
  void TearDown() override {
    chan.reset();
    thread.Stop();
    PortTickResetOffsetForTest();
  }
  void MakeChannel(bool bSource) {
    chan = std::make_unique<PeerChannelDouble>(&thread, bSource);
    if (bSource) thread.Run([&] { chan->FeedSource(4); });
  }
  // A connection from clientIP adopted by a new peer; setup runs on the peer before that.
  std::unique_ptr<ScriptedRemote> Connect(const char* clientIP = "127.0.0.5",
                                          const std::function<void(CLivePeer*)>& setup = {}) {
    const TcpPair pair = MakeTcpPair(clientIP);
    EXPECT_GE(pair.accepted, 0);
    auto remote = std::make_unique<ScriptedRemote>(pair.client);
    thread.Run([&] {
      CLivePeer* p = chan->NewPeer();
      if (setup) setup(p);
      p->AttachMainSocket(pair.accepted);
    });
    Bytes hs;
    EXPECT_TRUE(remote->ReadHandshake(hs));
    if (hs.size() == 80) {
      ownHandshake = hs;
    }
    return remote;
  }
  Bytes RemoteHandshake(uint8_t role = kLiveRoleClient, uint32_t uid = kRemoteUID, uint8_t bits = 0x80,
                        uint32_t extIP = 0x01020304) {
    uint8_t id[20];
    MakeTestPeerId(uid, 9, bits, id);
    return Handshake(chan->hash, id, role, extIP);
  }
  // Handshake, then the generation of a source channel: its availability list follows.
  void Join(ScriptedRemote& r, uint8_t role = kLiveRoleClient) {
    ASSERT_TRUE(r.Write(RemoteHandshake(role)));
    WireMsg m;
    ASSERT_TRUE(r.WaitFor(1, m));
    ASSERT_TRUE(r.Write(DataIDMsg(chan->dataID)));
    ASSERT_TRUE(r.WaitFor(2, m));
  }
  // A request for a block the store never held: its Peer_Cancel shows that everything sent
  // before it was handled.
  bool Probe(ScriptedRemote& r) {
    if (!r.Write(IdPieceMsg(5, 999999, 0))) return false;
    WireMsg m;
    return r.WaitFor(8, m) && m.payload.size() == 10;
  }
  bool Dropped(int ms = 5000) {
    return testsupport::WaitUntil([&] { return thread.Run([&] { return chan->peers.empty() && chan->destroyed > 0; }); },
                                  milliseconds(ms));
  }
  // Runs f on the channel's only peer.
  template <typename F>
  auto OnPeer(F f) {
    return thread.Run([&] { return f(chan->peers.at(0)); });
  }

  ServicesDouble svc;
  LiveTestThread thread;
  std::unique_ptr<PeerChannelDouble> chan;
  Bytes ownHandshake;
};

// ---------------------------------------------------------------- handshake

TEST_F(PeerWire, OwnHandshakeLayout) {
  MakeChannel(true);
  svc.externalIP = 0x0A0B0C0D;
  svc.externalPort = 4321;
  auto r = Connect("127.0.0.5", [](CLivePeer* p) { p->SetIpPortInfo(1, 0x01020304, 5555, 0, 0); });
  const Bytes& h = ownHandshake;
  ASSERT_EQ(80u, h.size());
  auto u16 = [&](size_t o) { return static_cast<uint16_t>(h[o] | h[o + 1] << 8); };
  auto u32 = [&](size_t o) { return static_cast<uint32_t>(h[o] | h[o + 1] << 8 | h[o + 2] << 16) | uint32_t{h[o + 3]} << 24; };
  EXPECT_EQ(CLivePeer::kHandshakeMagic, u32(0));
  EXPECT_EQ(CLivePeer::kHandshakeTag, u32(4));
  EXPECT_EQ(1, h[8]);
  EXPECT_EQ(5555, u16(10));
  EXPECT_EQ(0x01020304u, u32(12));
  EXPECT_EQ(0x0A0B0C0Du, u32(20));
  EXPECT_EQ(4321, u16(28));
  EXPECT_EQ(1, h[32]);
  EXPECT_EQ(kLiveRoleSource, h[33]);
  EXPECT_EQ(u16(10), u16(34));
  EXPECT_EQ(0, u16(38));
  EXPECT_EQ(0, std::memcmp(h.data() + 40, chan->hash, 20));
}

TEST_F(PeerWire, HandshakeChecks) {
  struct Row {
    const char* name;
    std::function<Bytes(PeerWire&)> make;
    bool bCloseAfter;  // the remote ends its side after sending
    bool bAccepted;
  };
  const Row rows[] = {
      {"valid", [](PeerWire& t) { return t.RemoteHandshake(); }, false, true},
      {"79 bytes then the end",
       [](PeerWire& t) {
         Bytes b = t.RemoteHandshake();
         b.pop_back();
         return b;
       },
       true, false},
      {"bytes 38-39 set",
       [](PeerWire& t) {
         Bytes b = t.RemoteHandshake();
         b[39] = 1;
         return b;
       },
       false, false},
      {"wrong magic, the channel's hash",
       [](PeerWire& t) {
         Bytes b = t.RemoteHandshake();
         b[0] ^= 0xFF;
         return b;
       },
       false, true},
      {"wrong magic, another hash",
       [](PeerWire& t) {
         Bytes b = t.RemoteHandshake();
         b[0] ^= 0xFF;
         b[45] ^= 0xFF;
         return b;
       },
       false, false},
      {"ports at 10 and 34 differ, another hash",
       [](PeerWire& t) {
         Bytes b = t.RemoteHandshake();
         b[34] ^= 0xFF;
         b[45] ^= 0xFF;
         return b;
       },
       false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeChannel(true);
    auto r = Connect();
    ASSERT_TRUE(r->Write(row.make(*this)));
    if (row.bCloseAfter) shutdown(r->fd(), SHUT_WR);
    WireMsg m;
    if (row.bAccepted) {
      ASSERT_TRUE(r->WaitFor(1, m));
      EXPECT_EQ(16u, m.payload.size());
      EXPECT_TRUE(OnPeer([](CLivePeer* p) { return p->IsHandshakeRead(); }));
    } else {
      EXPECT_FALSE(r->WaitFor(1, m, 3000)) << "a refused handshake gets no DataID";
      EXPECT_TRUE(Dropped());
    }
    chan.reset();
  }
}

TEST_F(PeerWire, FullChannelRefusesTheHandshake) {
  MakeChannel(true);
  auto r = Connect();
  thread.Run([&] { chan->full = true; });
  ASSERT_TRUE(r->Write(RemoteHandshake()));
  EXPECT_TRUE(Dropped());
  EXPECT_TRUE(r->WaitClosed());
}

// What a handshake declares about its sender against what the tracker listed. The channel
// sets a tracker record before it starts a connection; for an accepted connection it sets the
// real remote address and the handshake's own peer id before adopting it.
TEST_F(PeerWire, HandshakeClaimsAreCheckedAgainstTheTracker) {
  uint8_t trackerId[20], claimedId[20];
  MakeTestPeerId(kRemoteUID, 9, 0x00, trackerId);  // no reliable UDP, no resource server
  MakeTestPeerId(kRemoteUID, 9, 0xC0, claimedId);
  // Listed: this side asked through the tracker and the peer connects back.
  auto listed = [&](CLivePeer* p) {
    p->SetPeerId(trackerId);
    p->SetIpPortInfo(3, 0x05060708, 4000, 0x0A000009, 4001);
    EXPECT_EQ(0, p->MakeConnection2Peer("tcp", true));
    EXPECT_EQ(kLivePeerNegotiating, p->GetState());
    p->SetIpPortInfo(0, 0x7F000005, 50000, 0, 0);
    p->SetPeerId(claimedId);
  };
  struct Seen {
    uint32_t ext, local;
    uint16_t port;
    int nat;
    uint8_t role;
    bool res, udx;
    uint32_t uid;
  };
  auto seen = [&] {
    return OnPeer([](CLivePeer* p) {
      int a = 0, b = 0;
      return Seen{p->GetExternalIP(), p->GetLocalIP(), p->GetExternalPort(), p->GetNatType(), p->GetRole(),
                  p->IsResServer(), p->GetUdxConnRTT(a, b) >= 0, p->GetUID()};
    });
  };
  // Listed: the tracker's addresses and bits stay, the declared role is believed.
  MakeChannel(true);
  {
    auto r = Connect("127.0.0.5", listed);
    ASSERT_TRUE(r->Write(RemoteHandshake(kLiveRoleRelay, kRemoteUID, 0xC0, 0x01020304)));
    WireMsg m;
    ASSERT_TRUE(r->WaitFor(1, m));
    const Seen v = seen();
    EXPECT_EQ(0x05060708u, v.ext);
    EXPECT_EQ(4000, v.port);
    EXPECT_EQ(0x0A000009u, v.local);
    EXPECT_EQ(3, v.nat);
    EXPECT_EQ(kLiveRoleRelay, v.role);
    EXPECT_FALSE(v.res);
    EXPECT_EQ(kRemoteUID, v.uid);
  }
  chan.reset();
  // Listed, but the handshake names another UID: refused.
  MakeChannel(true);
  {
    auto r = Connect("127.0.0.5", listed);
    ASSERT_TRUE(r->Write(RemoteHandshake(kLiveRoleClient, kRemoteUID + 1)));
    EXPECT_TRUE(Dropped());
  }
  chan.reset();
  // Not listed (accepted, the channel's own settings from the connection): the real source
  // counts, a source or relay role is not believed, and a resource-server bit the engine does
  // not know is not taken.
  MakeChannel(true);
  {
    auto r = Connect("127.0.0.5", [&](CLivePeer* p) {
      p->SetIpPortInfo(0, 0x7F000005, 50000, 0, 0);
      p->SetPeerId(claimedId);
    });
    ASSERT_TRUE(r->Write(RemoteHandshake(kLiveRoleSource, kRemoteUID, 0xC0, 0x01020304)));
    WireMsg m;
    ASSERT_TRUE(r->WaitFor(1, m));
    const Seen v = seen();
    EXPECT_EQ(0x7F000005u, v.ext);
    EXPECT_EQ(7000, v.port) << "the port the sender listens on";
    EXPECT_EQ(0u, v.local) << "a public sender's local address is not taken";
    EXPECT_EQ(3, v.nat);
    EXPECT_EQ(kLiveRoleClient, v.role);
    EXPECT_FALSE(v.res);
    EXPECT_EQ(kRemoteUID, v.uid);
    EXPECT_EQ(0, OnPeer([](CLivePeer* p) { return p->IsSourceOrSuperNodePeerType(); }));
  }
}

// ---------------------------------------------------------------- length caps

TEST_F(PeerWire, OverlongMessagesDropThePeerBeforeTheirBytesArrive) {
  struct Row {
    uint8_t type;
    uint32_t len;
    bool bDropped;
  };
  const uint32_t piece = 13 + 8192;  // the double's store: 8 KB blocks
  const Row rows[] = {
      {7, piece + 1, true},      {7, 0xFFFFFFFF, true}, {2, 29 + 3 * 2048 + 1, true}, {1, 17 + 17, true},
      {5, 11 + 17, true},        {6, 11 + 17, true},    {8, 11 + 17, true},         {3, 13 + 17, true},
      {9, 13 + 17, true},        {4, 1 + 17, true},     {77, 4097, true},           {7, piece, false},
      {2, 29 + 3 * 2048, false}, {1, 17 + 16, false},   {77, 4096, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << int{row.type} << " length " << row.len);
    MakeChannel(true);
    auto r = Connect();
    Join(*r);
    Bytes head = {static_cast<uint8_t>(row.len >> 24), static_cast<uint8_t>(row.len >> 16),
                  static_cast<uint8_t>(row.len >> 8), static_cast<uint8_t>(row.len), row.type};
    ASSERT_TRUE(r->Write(head));
    if (row.bDropped) {
      EXPECT_TRUE(Dropped());
      EXPECT_TRUE(r->WaitClosed());
    } else {
      // The rest of the message, then the probe: the peer went on.
      Bytes rest(row.len - 1, 0);
      if (row.type == 2) rest[25] = 2048 >> 8;  // a list of 2048 entries
      ASSERT_TRUE(r->Write(rest));
      EXPECT_TRUE(Probe(*r));
      EXPECT_EQ(1u, thread.Run([&] { return chan->peers.size(); }));
    }
    chan.reset();
  }
}

TEST_F(PeerWire, ShortMessagesAreSkipped) {
  MakeChannel(true);
  auto r = Connect();
  Join(*r);
  // Each is shorter than its type's fields; a zero length is a keep-alive.
  for (uint8_t type = 1; type <= 9; ++type) ASSERT_TRUE(r->Write(Msg(type, Bytes(type == 2 ? 20 : 3, 0xFF))));
  ASSERT_TRUE(r->Write(Bytes{0, 0, 0, 0}));
  EXPECT_TRUE(Probe(*r));
  OnPeer([](CLivePeer* p) {
    EXPECT_EQ(kLivePeerConnected, p->GetState());
    EXPECT_FALSE(p->IsBitFieldReceived());
    return 0;
  });
}

// ---------------------------------------------------------------- the availability window

TEST_F(PeerWire, AvailabilityWindow) {
  constexpr uint64_t S = 60000;
  struct Row {
    const char* name;
    std::vector<Bytes> msgs;
    bool bDropped;
    uint64_t base;
    uint32_t entries;
    uint64_t highest;
    std::vector<uint64_t> held;  // HasBlock true
  };
  const Entry no{8192, false, false}, yes{8192, true, true};
  const Bytes list = BitFieldMsg(S, {{300, false, true}, {1500, false, true}, no, no, yes});
  const Row rows[] = {
      {"list", {list}, false, S, 3, S + 2, {S + 2}},
      {"have far ahead moves the window", {list, HaveMsg(S + 3000, 8192, true)}, false, S + 1362, 1639, S + 3000,
       {S + 3000}},
      {"have inside the window", {list, HaveMsg(S + 10, 8192, false)}, false, S, 11, S + 10, {S + 2, S + 10}},
      {"have below the window", {list, HaveMsg(S - 1, 8192, false)}, false, S, 3, S + 2, {S + 2}},
      {"base index 500 behind", {list, BaseIndexMsg(S - 500, 0, 10)}, false, S, 3, S + 2, {S + 2}},
      {"base index 501 behind", {list, BaseIndexMsg(S - 501, 0, 10)}, true, 0, 0, 0, {}},
      {"base index 2 ahead", {list, BaseIndexMsg(S + 2, 0, 10)}, false, S + 2, 1, S + 2, {S + 2}},
      {"base index 2048 ahead", {list, BaseIndexMsg(S + 2048, 0, 10)}, false, S + 2048, 0, S + 2, {}},
      {"base index 2049 ahead", {list, BaseIndexMsg(S + 2049, 0, 10)}, true, 0, 0, 0, {}},
      {"count below 2", {BitFieldMsg(S, {{300, false, true}}, 1)}, true, 0, 0, 0, {}},
      {"count above 2048", {BitFieldMsg(S, {{300, false, true}, {1, false, true}}, 2049)}, true, 0, 0, 0, {}},
      {"count beyond its entries", {BitFieldMsg(S, {{300, false, true}, {1, false, true}, yes}, 4)}, true, 0, 0, 0,
       {}},
      {"negative count", {BitFieldMsg(S, {{300, false, true}, {1, false, true}}, -3)}, true, 0, 0, 0, {}},
      {"bytes beyond its count", {BitFieldMsg(S, {{300, false, true}, {1, false, true}, yes, yes}, 3)}, false, S, 1,
       S, {S}},
      {"start at the top of the id range", {BitFieldMsg(~0ull - 1, {{300, false, true}, {1, false, true}, yes})},
       false, 0, 0, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeChannel(true);
    auto r = Connect();
    Join(*r);
    for (const Bytes& m : row.msgs) ASSERT_TRUE(r->Write(m));
    if (row.bDropped) {
      EXPECT_TRUE(Dropped());
    } else {
      ASSERT_TRUE(Probe(*r));
      struct Seen {
        uint64_t base, highest;
        uint32_t entries;
        std::vector<int> held;
        int beyond;
      };
      const Seen seen = OnPeer([&](CLivePeer* p) {
        Seen v{p->GetPeerBaseIndex(), p->GetPeerMaxIndex(), p->GetPeerEntryCount(), {}, 0};
        for (uint64_t id : row.held) v.held.push_back(p->HasBlock(id));
        v.beyond = p->HasBlock(v.base + 1000);
        return v;
      });
      EXPECT_EQ(row.base, seen.base);
      EXPECT_EQ(row.entries, seen.entries);
      EXPECT_EQ(row.highest, seen.highest);
      EXPECT_EQ(std::vector<int>(row.held.size(), 1), seen.held);
      EXPECT_EQ(0, seen.beyond) << "not announced";
    }
    chan.reset();
  }
}

// ---------------------------------------------------------------- generations

TEST_F(PeerWire, Generations) {
  MakeChannel(true);
  auto r = Connect();
  Join(*r);
  // The same generation again changes nothing (no second list).
  ASSERT_TRUE(r->Write(DataIDMsg(chan->dataID)));
  ASSERT_TRUE(Probe(*r));
  // An older one is ignored.
  ASSERT_TRUE(r->Write(DataIDMsg(chan->dataID - 1)));
  ASSERT_TRUE(Probe(*r));
  EXPECT_EQ(chan->dataID, OnPeer([](CLivePeer* p) { return p->GetPeerDataID(); }));
  // A newer one on a source channel: a source never follows; the peer goes.
  ASSERT_TRUE(r->Write(DataIDMsg(chan->dataID + 1)));
  EXPECT_TRUE(Dropped());
}

TEST_F(PeerWire, MessagesOfAnotherGenerationAreIgnored) {
  MakeChannel(true);
  auto r = Connect();
  ASSERT_TRUE(r->Write(RemoteHandshake()));
  WireMsg m;
  ASSERT_TRUE(r->WaitFor(1, m));
  ASSERT_TRUE(r->Write(DataIDMsg(chan->dataID - 5)));
  ASSERT_TRUE(r->Write(BitFieldMsg(6000, {{300, false, true}, {1500, false, true}, {8192, true, true}})));
  ASSERT_TRUE(r->Write(BaseIndexMsg(1, 0, 0)));  // would drop the peer if acted on
  ASSERT_TRUE(r->Write(IdPieceMsg(5, 999999, 0)));
  EXPECT_FALSE(r->WaitFor(8, m, 1500));
  OnPeer([](CLivePeer* p) {
    EXPECT_EQ(kLivePeerConnected, p->GetState());
    EXPECT_FALSE(p->IsBitFieldReceived());
    EXPECT_EQ(0u, p->GetPeerRequestCount());
    return 0;
  });
}

// ---------------------------------------------------------------- serving

TEST_F(PeerWire, ServesPiecesAndRefusesWhatItDoesNotHold) {
  MakeChannel(true);
  auto r = Connect();
  Join(*r);
  const uint64_t id = thread.Run([&] { return chan->CompleteDataBlocks().at(1); });
  const Bytes want = thread.Run([&] {
    const uint8_t* p = nullptr;
    const uint32_t n = chan->store.ReadPieceData(p, id, 3);
    return Bytes(p, p + n);
  });
  ASSERT_EQ(1024u, want.size());
  ASSERT_TRUE(r->Write(IdPieceMsg(5, id, 3)));
  WireMsg m;
  ASSERT_TRUE(r->WaitFor(7, m));
  ASSERT_EQ(12u + 1024u, m.payload.size());
  EXPECT_EQ(id, m.payload[0] | uint64_t{m.payload[1]} << 8 | uint64_t{m.payload[2]} << 16);
  EXPECT_EQ(3u * 1024, m.payload[8] | m.payload[9] << 8 | m.payload[10] << 16);
  EXPECT_EQ(want, Bytes(m.payload.begin() + 12, m.payload.end()));
  // A piece past the block's end and a block never held are both refused.
  ASSERT_TRUE(r->Write(IdPieceMsg(5, id, 9)));
  ASSERT_TRUE(r->WaitFor(8, m));
  EXPECT_EQ(9, m.payload[8]);
  EXPECT_TRUE(Probe(*r));
  EXPECT_GE(thread.Run([&] { return chan->uploaded; }), 1024u + 17u);
  EXPECT_GE(svc.outStat.load(), 1024 + 17);
}

TEST_F(PeerWire, ServesALongQueueOfRequestsInOrder) {
  MakeChannel(true);
  auto r = Connect();
  Join(*r);
  const std::vector<uint64_t> ids = thread.Run([&] { return chan->CompleteDataBlocks(); });
  ASSERT_GE(ids.size(), 3u);
  std::vector<std::pair<uint64_t, uint16_t>> asked;
  Bytes all;
  for (int i = 0; i < 600; ++i) {
    asked.emplace_back(ids[i % 3], static_cast<uint16_t>(i % 8));
    const Bytes one = IdPieceMsg(5, asked.back().first, asked.back().second);
    all.insert(all.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(r->Write(all));
  for (size_t i = 0; i < asked.size(); ++i) {
    WireMsg m;
    ASSERT_TRUE(r->WaitFor(7, m)) << i;
    uint64_t id = 0;
    for (int b = 7; b >= 0; --b) id = id << 8 | m.payload[b];
    const uint32_t offset = m.payload[8] | m.payload[9] << 8 | m.payload[10] << 16;
    ASSERT_EQ(asked[i].first, id) << i;
    ASSERT_EQ(asked[i].second * 1024u, offset) << i;
    ASSERT_EQ(12u + 1024u, m.payload.size()) << i;
  }
  EXPECT_EQ(0u, OnPeer([](CLivePeer* p) { return p->GetPeerRequestCount(); }));
}

TEST_F(PeerWire, NoPiecesWhileTheOutgoingBudgetIsSpent) {
  MakeChannel(true);
  auto r = Connect();
  Join(*r);
  const uint64_t id = thread.Run([&] { return chan->CompleteDataBlocks().at(0); });
  svc.out = 0;
  ASSERT_TRUE(r->Write(IdPieceMsg(5, id, 0)));
  WireMsg m;
  EXPECT_FALSE(r->WaitFor(7, m, 1500));
  EXPECT_EQ(1u, OnPeer([](CLivePeer* p) { return p->GetPeerRequestCount(); }));
  svc.out = 1 << 20;  // the next second's flow work asks for room again
  ASSERT_TRUE(r->WaitFor(7, m));
  EXPECT_EQ(0u, OnPeer([](CLivePeer* p) { return p->GetPeerRequestCount(); }));
}

TEST_F(PeerWire, FloodOfRequestsDropsThePeer) {
  MakeChannel(true);
  auto r = Connect();
  Join(*r);
  svc.out = 0;  // nothing is served: requests pile up
  Bytes flood;
  for (size_t i = 0; i <= CLivePeer::kMaxPeerRequests; ++i) {
    const Bytes one = IdPieceMsg(5, 999999, static_cast<uint16_t>(i));
    flood.insert(flood.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(r->Write(flood));
  EXPECT_TRUE(Dropped());
}

// ---------------------------------------------------------------- requesting (relay)

class RelayWire : public PeerWire {
 protected:
  static constexpr uint64_t kGen = 0x5000000000ull;
  static constexpr uint64_t S = 7000;
  // The remote plays a source: handshake, a newer generation, then its list of three data
  // blocks of 3000 bytes; the relay asks for pieces.
  std::unique_ptr<ScriptedRemote> JoinAsSource() {
    MakeChannel(false);
    uint8_t id[20];
    MakeTestPeerId(kRemoteUID, 9, 0x80, id);
    auto r = Connect("127.0.0.6", [&](CLivePeer* p) {
      p->SetPeerId(id);
      p->SetIpPortInfo(1, 0x7F000006, 9000, 0, 0);
    });
    EXPECT_TRUE(r->Write(Handshake(chan->hash, id, kLiveRoleSource, 0x7F000006, 9000)));
    EXPECT_TRUE(r->Write(DataIDMsg(kGen, 8, 1)));
    WireMsg m;
    EXPECT_TRUE(r->WaitFor(1, m));  // the relay follows and announces the generation
    EXPECT_TRUE(r->Write(BitFieldMsg(S, {{0, false, false}, {0, false, false}, {3000, true, true},
                                         {3000, false, true}, {3000, false, true}})));
    return r;
  }
  std::vector<std::pair<uint64_t, uint16_t>> ReadRequests(ScriptedRemote& r, size_t n) {
    std::vector<std::pair<uint64_t, uint16_t>> out;
    WireMsg m;
    while (out.size() < n && r.WaitFor(5, m)) {
      uint64_t id = 0;
      for (int i = 7; i >= 0; --i) id = id << 8 | m.payload[i];
      out.emplace_back(id, static_cast<uint16_t>(m.payload[8] | m.payload[9] << 8));
    }
    return out;
  }
};

TEST_F(RelayWire, RequestsPiecesAndFilesAPieceMessageOfTwoPieces) {
  auto r = JoinAsSource();
  const auto reqs = ReadRequests(*r, 2);
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ(std::make_pair(S, uint16_t{0}), reqs[0]);
  EXPECT_EQ(std::make_pair(S, uint16_t{1}), reqs[1]);
  EXPECT_EQ(2u, OnPeer([](CLivePeer* p) { return p->GetMyRequestCount(); }));
  // One Piece carrying pieces 0 and 1, then the last one: the block is filed.
  Bytes block(3000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 5 + 3);
  ASSERT_TRUE(r->Write(PieceMsg(S, 0, Bytes(block.begin(), block.begin() + 2048))));
  const auto more = ReadRequests(*r, 1);
  ASSERT_EQ(1u, more.size());
  EXPECT_EQ(std::make_pair(S, uint16_t{2}), more[0]);
  ASSERT_TRUE(r->Write(PieceMsg(S, 2048, Bytes(block.begin() + 2048, block.end()))));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return thread.Run([&] { return chan->store.FindCompleteBlock(S) != nullptr; }); }, milliseconds(5000)));
  const Bytes got = thread.Run([&] {
    const CLiveBlock* b = chan->store.FindCompleteBlock(S);
    return Bytes(b->Data(), b->Data() + b->Length());
  });
  EXPECT_EQ(block, got);
  // Data past the end of a block being fetched, in the same message as a good piece, is not
  // filed; a Piece for a block not being fetched is ignored. The peer stays.
  ASSERT_TRUE(r->Write(PieceMsg(S + 1, 2 * 1024, Bytes(3000, 1))));
  ASSERT_TRUE(r->Write(PieceMsg(S + 100, 0xFFFFFC00u, Bytes(1024, 1))));
  // A Have after them shows they were handled.
  ASSERT_TRUE(r->Write(HaveMsg(S + 5, 3000, false)));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return OnPeer([](CLivePeer* p) { return p->HasBlock(S + 5); }) == 1; },
                                     milliseconds(5000)));
  EXPECT_EQ(1u, thread.Run([&] { return chan->peers.size(); }));
  EXPECT_EQ(nullptr, thread.Run([&] { return chan->store.FindCompleteBlock(S + 1); }));
  // A piece index beyond the block being fetched, or an offset no piece starts at: dropped.
  ASSERT_TRUE(r->Write(PieceMsg(S + 1, 3 * 1024, Bytes(1024, 1))));
  EXPECT_TRUE(Dropped());
}

TEST_F(RelayWire, MisalignedPieceDropsThePeer) {
  auto r = JoinAsSource();
  ASSERT_EQ(2u, ReadRequests(*r, 2).size());
  ASSERT_TRUE(r->Write(PieceMsg(S, 100, Bytes(1024, 1))));
  EXPECT_TRUE(Dropped());
}

TEST_F(RelayWire, StaleRequestsAreCancelledAndReleased) {
  auto r = JoinAsSource();
  const auto reqs = ReadRequests(*r, 2);
  ASSERT_EQ(2u, reqs.size());
  PortTickAdvanceForTest(10001);
  WireMsg m;
  ASSERT_TRUE(r->WaitFor(6, m));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return OnPeer([](CLivePeer* p) { return p->GetMyRequestCount(); }) == 0; },
                                     milliseconds(5000)));
  // The fetch task's pieces are free again (requested anew only by a later turn).
  const uint32_t outstanding = thread.Run([&] {
    auto it = chan->tasks.find(S);
    return it == chan->tasks.end() ? 99u : it->second.nOutstanding;
  });
  EXPECT_LE(outstanding, 1u);
}

TEST_F(RelayWire, PeerCancelReleasesTheRequest) {
  auto r = JoinAsSource();
  const auto reqs = ReadRequests(*r, 2);
  ASSERT_EQ(2u, reqs.size());
  thread.Run([&] { chan->perSecond = false; });
  ASSERT_TRUE(r->Write(IdPieceMsg(8, reqs[0].first, reqs[0].second)));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return OnPeer([](CLivePeer* p) { return p->GetMyRequestCount(); }) == 1; },
                                     milliseconds(5000)));
  EXPECT_EQ(kLivePieceNotRequested, thread.Run([&] { return chan->tasks.at(S).pPieceStates[0].nState; }));
}

TEST_F(RelayWire, ClosedPeerWithdrawsItsBlocksAndAFastOneIsRemembered) {
  auto r = JoinAsSource();
  ASSERT_EQ(2u, ReadRequests(*r, 2).size());
  auto haves = [&] {
    return thread.Run([&] {
      std::vector<int> v;
      for (uint64_t id = S; id < S + 3; ++id) {
        const _stLiveBlockInfo* info = chan->store.FindBlockInfo(id);
        v.push_back(info ? info->nHaveCount : -1);
      }
      return v;
    });
  };
  EXPECT_EQ((std::vector<int>{1, 1, 1}), haves());
  thread.Run([&] { chan->perSecond = false; });  // the test runs the turns itself
  // A second of fast traffic (keep-alives count as received bytes), then the per-second work.
  ASSERT_TRUE(r->Write(Bytes(64 * 1024, 0)));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return OnPeer([](CLivePeer* p) { return p->GetSocket()->GetDataLength(); }) == 0u; }, milliseconds(5000)));
  // The channel takes the averages before the flow work: the peak shows a turn later.
  thread.Run([&] { chan->OnSecond(); });
  EXPECT_GT(OnPeer([](CLivePeer* p) { return p->GetLastBpsIn(); }), 2048u);
  thread.Run([&] { chan->OnSecond(); });
  r.reset();  // the remote ends the stream
  EXPECT_TRUE(Dropped());
  EXPECT_EQ((std::vector<int>{0, 0, 0}), haves());
  EXPECT_EQ(1, thread.Run([&] { return chan->retries; }));
  // The fetch task lost its outstanding requests with the peer.
  EXPECT_EQ(0u, thread.Run([&] { return chan->tasks.at(S).nOutstanding; }));
}

TEST(LivePeerDepth, FollowsTheSmoothedDownloadRate) {
  struct Row {
    uint32_t rate;
    bool bResServer;
    int depth;
  };
  const Row rows[] = {{0, false, 2},     {2047, false, 2},  {2047, true, 5},   {2048, false, 3},
                      {4096, false, 3},  {4097, false, 4},  {10239, false, 4}, {10240, false, 5},
                      {20479, false, 5}, {20480, false, 6}, {20480, true, 6}};
  for (const Row& row : rows)
    EXPECT_EQ(row.depth, CLivePeer::RequestDepthFor(row.rate, row.bResServer)) << row.rate << " " << row.bResServer;
}

}  // namespace
}  // namespace livepeertest
