// CPeerSet under hostile peers: links per address, idle links making room in a full set,
// refused links retried within bounds, the fetchers a finished film keeps, and a peer that
// never reads what we send.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"
#include "engine/peer/Connection.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/Person.h"
#include "port/PortTick.h"

namespace {

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A TCP link from 127.0.0.K: [0] the accepted end, [1] the remote peer's end.
bool LoopbackPair(const char* fromIp, int fd[2]) {
  fd[0] = fd[1] = -1;
  const int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 4) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(ls);
    return false;
  }
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, fromIp, &from.sin_addr);
  if (bind(c, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(c);
    close(ls);
    return false;
  }
  fd[0] = accept(ls, nullptr, nullptr);
  fd[1] = c;
  close(ls);
  fcntl(fd[1], F_SETFL, fcntl(fd[1], F_GETFL) | O_NONBLOCK);
  return fd[0] >= 0;
}

class PeerSetTest : public ::testing::Test {
 protected:
  PeerSetTest() : session(40), set(GetEngineContext(), &session, nullptr, nullptr, nullptr) {}

  void SetUp() override {
    GetEngineContext().Flow().Reset();
    GetEngineContext().Admission().ResetForTest();
  }
  void TearDown() override {
    set.CloseAll();
    for (int fd : remotes) close(fd);
    GetEngineContext().Flow().Reset();
    GetEngineContext().Admission().ResetForTest();
    GetEngineContext().ReadStrategyInfo("[global]\n");
    PortTickResetOffsetForTest();
  }

  // The remote end (fd) offers a link with a plain handshake from user uid (only the
  // handshake record, no bytes after it, when bBytes is false).
  void Offer(int fd, uint32_t uid, bool bBytes = true) {
    std::vector<uint8_t> id = TestPeerId(uid);
    if (offerStatusBit) id[15] |= 0x20;  // the peer hears why it is refused
    uint8_t hs[68];
    PEER_HANDSHAKE_FLAGS f;
    f.bStartedByUs = true;
    f.bHasHashList = true;
    BuildPeerHandshake(hs, false, f, session.GetInfoHash(), id.data());
    ACCEPT_CONN_INFO info;
    info.fd = fd;
    std::memcpy(info.handshake, hs, 68);
    if (bBytes) {
      info.data.assign(hs, hs + 68);
      info.data.insert(info.data.end(), offerAfter.begin(), offerAfter.end());
    }
    info.bChannelRule = offerChannelRule;
    set.DoAcceptConn(&info);
  }
  // The status code the remote end of uid's link heard (-1: none).
  int64_t HeardStatus(uint32_t uid) const {
    const int fd = remoteOf.at(uid);
    pollfd pfd{fd, POLLIN, 0};
    poll(&pfd, 1, 1000);
    uint8_t buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    uint32_t code = 0;
    std::vector<ZRS_PEER_ADDR_INFO> recs;
    if (n <= 5 || buf[4] != PEER_MSG_STATUS || !ReadPeerStatusMsg(buf, static_cast<uint32_t>(n), &code, recs)) return -1;
    return code;
  }
  int ChannelsOfTypeOne() const {
    int t1, t2, t3, t4;
    GetEngineContext().Admission().GetTotalUsedChannel(t1, t2, t3, t4);
    return t1;
  }
  // A link from fromIp by user uid; true when the set holds it afterwards.
  bool AcceptFrom(const char* fromIp, uint32_t uid) {
    int fd[2];
    if (!LoopbackPair(fromIp, fd)) {
      ADD_FAILURE() << "no loopback link from " << fromIp;
      return false;
    }
    remotes.push_back(fd[1]);
    remoteOf[uid] = fd[1];
    acceptedOf[uid] = fd[0];
    Offer(fd[0], uid);
    return Find(uid) != nullptr;
  }
  // A link over a socket pair (no address).
  CPerson* AcceptPair(uint32_t uid, bool bBytes = true) {
    pairs.emplace_back(new SocketPair);
    SocketPair& sp = *pairs.back();
    remoteOf[uid] = sp.fd[1];
    Offer(sp.fd[0], uid, bBytes);
    return Find(uid);
  }
  CPerson* Find(uint32_t uid) const {
    CPerson* p = set.FindPerson(uid, 0);
    return p && p->GetState() <= CPerson::kStateConnected ? p : nullptr;
  }
  int Held() const {
    int n = 0;
    for (CPerson* p : set.Persons()) n += p->GetState() <= CPerson::kStateConnected ? 1 : 0;
    return n;
  }
  // The remote peer uid sends m; its peer object reads it.
  void Deliver(uint32_t uid, const std::vector<uint8_t>& m) {
    const int fd = remoteOf.at(uid);
    ASSERT_EQ(::send(fd, m.data(), m.size(), MSG_NOSIGNAL), static_cast<ssize_t>(m.size()));
    // Loopback TCP may hand the bytes over a moment later: wait until the accepted end sees them.
    if (auto a = acceptedOf.find(uid); a != acceptedOf.end()) {
      pollfd pfd{a->second, POLLIN, 0};
      poll(&pfd, 1, 1000);
    }
    if (CPerson* p = Find(uid))
      if (p->GetConnection()) p->GetConnection()->OnReceive(0);
  }
  void DeliverId(uint32_t uid, uint8_t id) {
    std::vector<uint8_t> m;
    AppendPeerMsg(m, id);
    Deliver(uid, m);
  }
  // A film still downloading whose block 1 can be served.
  void ServableBlockOnly() {
    for (uint32_t b = 0; b < session.GetNumBlocks(); ++b) session.SetBlockAndPieceState(b, IPeerSession::kBlockMissing);
    session.SetBlockAndPieceState(1, IPeerSession::kBlockComplete);
  }
  // The remote peer uid asks for n pieces of block 1 (served at once by a complete film).
  void Fetch(uint32_t uid, uint32_t n) {
    DeliverId(uid, PEER_MSG_INTERESTED);
    std::vector<uint8_t> m;
    for (uint32_t i = 0; i < n; ++i) AppendPeerRequestMsg(m, PEER_MSG_REQUEST, 1, i * 4096, 4096);
    Deliver(uid, m);
  }

  // What Offer sends after the handshake, whether the link is a fetcher's of a film that was
  // complete when it was opened (the engine's admission says so), and whether its peer id asks
  // for status replies.
  std::vector<uint8_t> offerAfter;
  bool offerChannelRule = false;
  bool offerStatusBit = false;
  CFakePeerSession session;
  CPeerSet set;
  std::vector<int> remotes;
  std::vector<std::unique_ptr<SocketPair>> pairs;
  std::map<uint32_t, int> remoteOf;
  std::map<uint32_t, int> acceptedOf;  // the link's end the peer object reads (TCP links)
};

// ---------------------------------------------------------------- links per address

TEST_F(PeerSetTest, OneAddressHoldsAtMostFourLinksAndOtherAddressesCountApart) {
  session.CompleteAll();
  for (uint32_t uid = 101; uid <= 106; ++uid) AcceptFrom("127.0.0.2", uid);
  EXPECT_EQ(Held(), CPeerSet::kMaxLinksPerAddress);
  EXPECT_EQ(set.CountLinksFromAddress(0x7F000002), CPeerSet::kMaxLinksPerAddress);
  EXPECT_TRUE(AcceptFrom("127.0.0.3", 201)) << "a neighbouring loopback address is another host";
  EXPECT_TRUE(AcceptFrom("127.0.0.4", 202));
  EXPECT_EQ(Held(), CPeerSet::kMaxLinksPerAddress + 2);
}

// A host at its limit (a household behind one address) gets a new link in once one of its
// links (each interested, so none is quiet) has been idle for the trim period.
TEST_F(PeerSetTest, AnAddressAtItsLimitMakesRoomFromItsOwnIdleLinks) {
  session.CompleteAll();
  for (uint32_t uid = 101; uid <= 104; ++uid) {
    ASSERT_TRUE(AcceptFrom("127.0.0.2", uid));
    DeliverId(uid, PEER_MSG_INTERESTED);
  }
  ASSERT_TRUE(AcceptFrom("127.0.0.3", 200));
  set.UpdateFlow();
  EXPECT_FALSE(AcceptFrom("127.0.0.2", 105));
  PortTickAdvanceForTest(CPeerSet::kIdleTrimMs + 1000);
  EXPECT_TRUE(AcceptFrom("127.0.0.2", 106));
  EXPECT_EQ(set.CountLinksFromAddress(0x7F000002), CPeerSet::kMaxLinksPerAddress);
  EXPECT_NE(Find(200), nullptr) << "another address's idle link is not taken for it";
}

// ---------------------------------------------------------------- idle links make room

// Made-up user ids from several addresses fill a seeder, unchoke it and say they are
// interested; a real fetcher that arrives later gets in once they have been idle for the trim
// period, and a fetcher that is being served is never the one to go.
TEST_F(PeerSetTest, IdleLinksMakeRoomForAFetcherInAFullSeeder) {
  session.CompleteAll();
  set.SetMaxConnection(2);  // 127.0.0.1x links are private: room for 2 + 15
  EXPECT_TRUE(AcceptFrom("127.0.0.15", 500)) << "a real fetcher among them";
  DeliverId(500, PEER_MSG_INTERESTED);
  uint32_t uid = 1000;
  for (int host = 10; Held() < 17; ++host)
    for (int k = 0; k < CPeerSet::kMaxLinksPerAddress && Held() < 17; ++k) {
      ASSERT_TRUE(AcceptFrom(("127.0.0." + std::to_string(host)).c_str(), uid));
      DeliverId(uid, PEER_MSG_UNCHOKE);
      DeliverId(uid++, PEER_MSG_INTERESTED);
    }
  set.UpdateFlow();
  EXPECT_FALSE(AcceptFrom("127.0.0.16", 600)) << "nobody has been idle long enough yet";

  PortTickAdvanceForTest(CPeerSet::kIdleTrimMs + 1000);
  Fetch(500, 1);
  ASSERT_GT(Find(500)->GetBytesSent(), 0u);
  EXPECT_TRUE(AcceptFrom("127.0.0.17", 601)) << "an idle link made room";
  EXPECT_TRUE(AcceptFrom("127.0.0.18", 602));
  EXPECT_NE(Find(500), nullptr) << "the fetcher being served stays";
  EXPECT_EQ(Held(), 17);
}

// Links that handshake (some with an unchoke) and then do nothing fill a seeder from many
// addresses: each newcomer takes the place of the quiet link held longest, at once, while a
// fetcher that showed interest keeps its place.
TEST_F(PeerSetTest, QuietLinksMakeRoomAtOnce) {
  session.CompleteAll();
  set.SetMaxConnection(2);  // room for 2 + 15
  ASSERT_TRUE(AcceptFrom("127.0.0.15", 500));
  DeliverId(500, PEER_MSG_INTERESTED);
  uint32_t uid = 1000;
  for (int host = 120; Held() < 17; ++host, ++uid) {
    ASSERT_TRUE(AcceptFrom(("127.0.0." + std::to_string(host)).c_str(), uid));
    if (uid % 2) DeliverId(uid, PEER_MSG_UNCHOKE);
    PortTickAdvanceForTest(10);
  }
  set.UpdateFlow();
  for (uint32_t k = 0; k < 20; ++k) {
    EXPECT_TRUE(AcceptFrom(("127.0.0." + std::to_string(160 + k)).c_str(), 600 + k)) << "newcomer " << k;
    PortTickAdvanceForTest(10);
  }
  EXPECT_EQ(Held(), 17);
  EXPECT_NE(Find(500), nullptr) << "the interested fetcher stays";
  EXPECT_EQ(Find(1000), nullptr) << "the quiet link held longest went first";
  EXPECT_NE(Find(619), nullptr);
}

// An address whose links are dropped as quiet again and again is refused for a while; other
// addresses are not.
TEST_F(PeerSetTest, AnAddressWhoseLinksAreDroppedAsQuietIsRefusedForAWhile) {
  session.CompleteAll();
  uint32_t uid = 100;
  for (int k = 0; k < CPeerSet::kMaxLinksPerAddress; ++k, ++uid) {
    ASSERT_TRUE(AcceptFrom("127.0.0.2", uid));
    PortTickAdvanceForTest(10);
  }
  // Each link past the address's limit takes the place of its oldest quiet link; the second
  // drop bars the address.
  for (int k = 0; k < CPeerSet::kDropsToBar; ++k, ++uid) {
    ASSERT_TRUE(AcceptFrom("127.0.0.2", uid)) << k;
    PortTickAdvanceForTest(10);
  }
  EXPECT_TRUE(set.IsAddressBarred(0x7F000002));
  EXPECT_FALSE(AcceptFrom("127.0.0.2", uid++));
  EXPECT_TRUE(AcceptFrom("127.0.0.3", 900)) << "another address is not barred";
  PortTickAdvanceForTest(static_cast<int64_t>(CPeerSet::kAddressBarMs) - 1000);
  EXPECT_FALSE(AcceptFrom("127.0.0.2", uid++)) << "still barred";
  PortTickAdvanceForTest(2000);
  EXPECT_TRUE(AcceptFrom("127.0.0.2", uid++)) << "the bar has run out";
}

// A peer that unchokes a complete seeder but never asks for anything is idle and goes after
// 120 s like any silent peer.
TEST_F(PeerSetTest, UnchokingPeerOfACompleteSeederCountsAsIdle) {
  session.CompleteAll();
  ASSERT_NE(AcceptPair(300), nullptr);
  DeliverId(300, PEER_MSG_UNCHOKE);
  for (int s = 0; s < 130; ++s) set.UpdateFlow();  // 5 s of handshake rates, then 121 idle
  EXPECT_EQ(Find(300), nullptr);
}

// Links whose first bytes, sent with the handshake, already ask for pieces (before they could
// have been unchoked: a request flood) fill a seeder from many addresses; a fetcher that
// arrives at once, before any of them has flooded past honest bounds, takes the place of one of
// them, whose address is then turned away for a while.
TEST_F(PeerSetTest, LinksThatAskWithTheirHandshakeMakeRoomForAFetcher) {
  session.CompleteAll();
  set.SetMaxConnection(2);  // room for 2 + 15
  AppendPeerMsg(offerAfter, PEER_MSG_INTERESTED);
  for (uint32_t i = 0; i < 8; ++i) AppendPeerRequestMsg(offerAfter, PEER_MSG_REQUEST, 1, i * 4096, 4096);
  uint32_t uid = 1000;
  for (int host = 120; Held() < 17; ++host, ++uid)
    ASSERT_TRUE(AcceptFrom(("127.0.0." + std::to_string(host)).c_str(), uid));
  offerAfter.clear();
  AppendPeerMsg(offerAfter, PEER_MSG_INTERESTED);
  EXPECT_TRUE(AcceptFrom("127.0.0.200", 600)) << "a fetcher that waits to be unchoked gets in";
  EXPECT_TRUE(AcceptFrom("127.0.0.201", 601));
  EXPECT_EQ(Held(), 17);
  EXPECT_EQ(Find(1000), nullptr);
  EXPECT_TRUE(set.IsAddressBarred(0x7F000078)) << "the flooder's address is turned away";
  // A fetcher that asked properly is not taken for a flooder.
  EXPECT_TRUE(AcceptFrom("127.0.0.202", 602));
  EXPECT_NE(Find(600), nullptr);
  EXPECT_NE(Find(601), nullptr);
}

// A link refused because the set is full is turned away at the listener until an honest peer
// would try again (ten seconds on), so that it cannot take the next place that frees up.
TEST_F(PeerSetTest, AnAddressRefusedAsFullIsTurnedAwayAtTheDoorUntilAnHonestRetry) {
  session.CompleteAll();
  set.SetMaxConnection(0);  // room for 10 links from other hosts
  uint32_t uid = 1000;
  for (int host = 30; Held() < 10; ++host, ++uid) {
    ASSERT_TRUE(AcceptFrom(("127.0.1." + std::to_string(host)).c_str(), uid));
    DeliverId(uid, PEER_MSG_INTERESTED);  // not quiet
  }
  EXPECT_FALSE(AcceptFrom("127.0.1.99", uid));
  CPeerAdmission& door = GetEngineContext().Admission();
  EXPECT_TRUE(door.IsAddressBarred(0x7F000163));
  EXPECT_FALSE(door.IsAddressBarred(0x7F000164)) << "another address";
  PortTickAdvanceForTest(static_cast<int64_t>(CPeerSet::kRefusalMemoryMs) - 500);
  EXPECT_TRUE(door.IsAddressBarred(0x7F000163));
  PortTickAdvanceForTest(1000);
  EXPECT_FALSE(door.IsAddressBarred(0x7F000163)) << "its retry finds the door open";
}

// ---------------------------------------------------------------- channels of a finished film

// A finished film with cnl N: N fetchers each take a channel (given back as they go), the next
// fetcher is refused with code 9 while they all ask for pieces, and a link that opened no
// fetch of its own (handshake byte 21 clear) gets in without a channel.
TEST_F(PeerSetTest, FinishedFilmGivesEachFetcherAChannelAndRefusesThoseBeyondCnl) {
  GetEngineContext().ReadStrategyInfo("[global]\ncnl=3\n");
  session.CompleteAll();
  offerChannelRule = offerStatusBit = true;
  // Fetchers as our client is one: its address and block map come with its handshake.
  PeerAddrRecord addr;
  addr.natType = 1;
  AppendPeerInfoMsg(offerAfter, addr);
  AppendPeerBitfieldMsg(offerAfter, std::vector<bool>(session.GetNumBlocks(), false));
  for (uint32_t uid = 700; uid < 703; ++uid) {
    ASSERT_TRUE(AcceptFrom(("127.0.0." + std::to_string(uid - 600)).c_str(), uid));
    EXPECT_EQ(Find(uid)->GetChannelType(), 1) << uid;
    Fetch(uid, 1);
  }
  EXPECT_EQ(ChannelsOfTypeOne(), 3);
  EXPECT_FALSE(AcceptFrom("127.0.0.103", 703));
  EXPECT_EQ(HeardStatus(703), 9);
  offerChannelRule = false;
  ASSERT_TRUE(AcceptFrom("127.0.0.104", 704));
  EXPECT_EQ(Find(704)->GetChannelType(), 0);
  EXPECT_EQ(ChannelsOfTypeOne(), 3);
  set.DestroyPersonDelay(Find(700));
  EXPECT_EQ(ChannelsOfTypeOne(), 2) << "a peer that goes gives its channel back at once";
  offerChannelRule = true;
  EXPECT_TRUE(AcceptFrom("127.0.0.105", 705));
  set.CloseAll();
  EXPECT_EQ(ChannelsOfTypeOne(), 0);
}

// More silent links than cnl handshake as fetchers and never ask for anything: an honest
// fetcher is not kept out. Links that only handshake make room at once, and so do links that
// say they are interested without having shown a block map; links that showed their map and say
// they are interested hold their channels for the grace period only.
TEST_F(PeerSetTest, LinksThatNeverAskDoNotKeepAFetcherOutOfTheChannels) {
  GetEngineContext().ReadStrategyInfo("[global]\ncnl=3\n");
  session.CompleteAll();
  offerChannelRule = offerStatusBit = true;
  std::vector<uint8_t> opening;
  PeerAddrRecord addr;
  addr.natType = 1;
  AppendPeerInfoMsg(opening, addr);
  AppendPeerBitfieldMsg(opening, std::vector<bool>(session.GetNumBlocks(), false));
  struct Case {
    const char* name;
    bool interested;  // the squatters say they are interested (so they are not quiet)
    bool map;         // with their address record and block map after the handshake
  } cases[] = {{"handshake only", false, false},
               {"interested without a map", true, false},
               {"a map, then interested", true, true}};
  uint32_t uid = 800;
  int host = 100;
  for (const Case& c : cases) {
    offerAfter = c.map ? opening : std::vector<uint8_t>{};
    for (int k = 0; k < 4; ++k, ++uid, ++host) {
      AcceptFrom(("127.0.0." + std::to_string(host)).c_str(), uid);
      if (c.interested && Find(uid)) DeliverId(uid, PEER_MSG_INTERESTED);
    }
    EXPECT_EQ(ChannelsOfTypeOne(), 3) << c.name;
    const uint32_t fetcher = uid++;
    const std::string fetcherIp = "127.0.0." + std::to_string(host++);
    offerAfter.clear();
    if (c.map) {
      EXPECT_FALSE(AcceptFrom(fetcherIp.c_str(), fetcher)) << c.name;
      EXPECT_EQ(HeardStatus(fetcher), 9) << c.name;
      PortTickAdvanceForTest(static_cast<int64_t>(CPeerSet::kChannelGraceMs));
      set.UpdateFlow();
      set.RunPendingDestroys();
      EXPECT_EQ(ChannelsOfTypeOne(), 0) << c.name << ": the squatters gave their channels back";
    }
    ASSERT_TRUE(AcceptFrom(fetcherIp.c_str(), fetcher)) << c.name;
    EXPECT_EQ(Find(fetcher)->GetChannelType(), 1) << c.name;
    Fetch(fetcher, 2);
    EXPECT_GT(Find(fetcher)->GetBytesSent(), 0u) << c.name;
    PortTickAdvanceForTest(static_cast<int64_t>(CPeerSet::kChannelGraceMs));
    set.UpdateFlow();
    EXPECT_NE(Find(fetcher), nullptr) << c.name << ": a fetcher keeps its channel";
    set.CloseAll();
    GetEngineContext().Admission().ResetForTest();
  }
}

// Request flooders reach a finished film in the same moment as an honest fetcher and take every
// channel on what the listener read of them (their handshake and interest): the hundreds of
// requests that follow wait unread in their links, sent before any answer of ours, or just
// after it. The fetcher that arrives next is not refused: before it would be, the film reads
// what the holders sent, finds the flood, and one flooder makes room (its address turned away).
TEST_F(PeerSetTest, FloodersThatArriveWithAFetcherDoNotTakeItsChannel) {
  GetEngineContext().ReadStrategyInfo("[global]\ncnl=3\n");
  struct Case {
    const char* name;
    bool beforeAnswer;  // the flood is in the link before the film attaches it
  } cases[] = {{"asked before our answer", true}, {"asked right after our answer", false}};
  std::vector<uint8_t> flood;
  for (uint32_t i = 0; i < 300; ++i) AppendPeerRequestMsg(flood, PEER_MSG_REQUEST, i / 64, (i % 64) * 4096, 4096);
  uint32_t uid = 1100;
  int host = 40;
  for (const Case& c : cases) {
    session.CompleteAll();
    offerChannelRule = offerStatusBit = true;
    offerAfter.clear();
    AppendPeerMsg(offerAfter, PEER_MSG_INTERESTED);
    std::vector<std::pair<uint32_t, uint32_t>> flooders;  // uid, address
    for (int k = 0; k < 3; ++k, ++uid, ++host) {
      const std::string ip = "127.0.2." + std::to_string(host);
      int fd[2];
      ASSERT_TRUE(LoopbackPair(ip.c_str(), fd));
      remotes.push_back(fd[1]);
      remoteOf[uid] = fd[1];
      acceptedOf[uid] = fd[0];
      auto sendFlood = [&] {
        ASSERT_EQ(::send(fd[1], flood.data(), flood.size(), MSG_NOSIGNAL), static_cast<ssize_t>(flood.size()));
        pollfd pfd{fd[0], POLLIN, 0};
        poll(&pfd, 1, 1000);
      };
      if (c.beforeAnswer) sendFlood();
      Offer(fd[0], uid);
      if (!c.beforeAnswer) sendFlood();
      ASSERT_NE(Find(uid), nullptr) << c.name;
      flooders.emplace_back(uid, 0x7F000200u + static_cast<uint32_t>(host));
    }
    EXPECT_EQ(ChannelsOfTypeOne(), 3) << c.name;
    // The fetcher sends what an honest peer sends before our answer: its address and block map.
    const uint32_t fetcher = uid++;
    const std::string fetcherIp = "127.0.2." + std::to_string(host++);
    offerAfter.clear();
    PeerAddrRecord addr;
    addr.natType = 1;
    AppendPeerInfoMsg(offerAfter, addr);
    AppendPeerBitfieldMsg(offerAfter, std::vector<bool>(session.GetNumBlocks(), false));
    ASSERT_TRUE(AcceptFrom(fetcherIp.c_str(), fetcher)) << c.name << ": refused with " << HeardStatus(fetcher);
    EXPECT_EQ(Find(fetcher)->GetChannelType(), 1) << c.name;
    int gone = 0;
    for (const auto& [f, ip] : flooders) {
      if (Find(f)) continue;
      ++gone;
      EXPECT_TRUE(set.IsAddressBarred(ip)) << c.name << ": flooder " << f << "'s address is turned away";
    }
    EXPECT_EQ(gone, 1) << c.name;
    set.CloseAll();
    GetEngineContext().Admission().ResetForTest();
  }
}

// A flooder's requests are not always in what the listener read with its handshake: they come in
// the link's next segment, read as the link is attached or just after, or once the flooder has
// heard our answer (it waits for it, then sends interest, an unchoke and its requests at once).
// Each flooder took a channel before the fetcher came; whatever of the flood was read by then,
// the fetcher is not refused: a link that asked before our unchoke could have reached it, or that
// asks without ever having shown its block map, makes room (its address turned away).
TEST_F(PeerSetTest, FloodersWhoseRequestsFollowTheirHandshakeDoNotTakeAFetchersChannel) {
  GetEngineContext().ReadStrategyInfo("[global]\ncnl=3\n");
  struct Case {
    const char* name;
    bool waitsForAnswer;     // the first bytes are the handshake alone; the flood follows our answer
    bool readBeforeFetcher;  // the flood was read before the fetcher's link came
    bool requestsApart;      // after our answer: interest and unchoke read first, the requests later
  } cases[] = {
      {"interest at once, requests read before the fetcher", false, true, false},
      {"interest at once, requests unread when the fetcher comes", false, false, false},
      {"waits for our answer, requests read before the fetcher", true, true, false},
      {"waits for our answer, requests unread when the fetcher comes", true, false, false},
      {"waits for our answer, its requests read after its interest", true, true, true},
  };
  std::vector<uint8_t> interest, requests;
  AppendPeerMsg(interest, PEER_MSG_INTERESTED);
  AppendPeerMsg(interest, PEER_MSG_UNCHOKE);
  // Block 0's pieces: fewer than an honest queue holds, so the volume alone gives nothing away.
  for (uint32_t i = 0; i < 64; ++i) AppendPeerRequestMsg(requests, PEER_MSG_REQUEST, 0, i * 4096, 4096);
  uint32_t uid = 1200;
  int host = 60;
  for (const Case& c : cases) {
    session.CompleteAll();
    offerChannelRule = offerStatusBit = true;
    offerAfter = c.waitsForAnswer ? std::vector<uint8_t>{} : interest;
    std::vector<std::pair<uint32_t, uint32_t>> flooders;  // uid, address
    for (int k = 0; k < 3; ++k, ++uid, ++host) {
      const std::string ip = "127.0.2." + std::to_string(host);
      int fd[2];
      ASSERT_TRUE(LoopbackPair(ip.c_str(), fd));
      remotes.push_back(fd[1]);
      remoteOf[uid] = fd[1];
      acceptedOf[uid] = fd[0];
      Offer(fd[0], uid);
      ASSERT_NE(Find(uid), nullptr) << c.name;
      std::vector<uint8_t> flood = requests;
      if (c.waitsForAnswer) {
        // Our answer (handshake, address, block map) reaches the flooder first.
        pollfd in{fd[1], POLLIN, 0};
        ASSERT_EQ(poll(&in, 1, 1000), 1) << c.name;
        uint8_t buf[4096];
        while (::recv(fd[1], buf, sizeof buf, 0) > 0) {
        }
        if (c.requestsApart) Deliver(uid, interest);
        else flood.insert(flood.begin(), interest.begin(), interest.end());
      }
      ASSERT_EQ(::send(fd[1], flood.data(), flood.size(), MSG_NOSIGNAL), static_cast<ssize_t>(flood.size()));
      pollfd pfd{fd[0], POLLIN, 0};
      poll(&pfd, 1, 1000);
      if (c.readBeforeFetcher) Find(uid)->GetConnection()->OnReceive(0);
      ASSERT_NE(Find(uid), nullptr) << c.name;
      flooders.emplace_back(uid, 0x7F000200u + static_cast<uint32_t>(host));
    }
    EXPECT_EQ(ChannelsOfTypeOne(), 3) << c.name;
    const uint32_t fetcher = uid++;
    const std::string fetcherIp = "127.0.2." + std::to_string(host++);
    offerAfter.clear();
    PeerAddrRecord addr;
    addr.natType = 1;
    AppendPeerInfoMsg(offerAfter, addr);
    AppendPeerBitfieldMsg(offerAfter, std::vector<bool>(session.GetNumBlocks(), false));
    if (AcceptFrom(fetcherIp.c_str(), fetcher)) {
      EXPECT_EQ(Find(fetcher)->GetChannelType(), 1) << c.name;
      int gone = 0;
      for (const auto& [f, ip] : flooders) {
        if (Find(f)) continue;
        ++gone;
        EXPECT_TRUE(set.IsAddressBarred(ip)) << c.name << ": flooder " << f << "'s address is turned away";
      }
      EXPECT_EQ(gone, 1) << c.name;
    } else {
      ADD_FAILURE() << c.name << ": the fetcher was refused with " << HeardStatus(fetcher);
    }
    set.CloseAll();
    GetEngineContext().Admission().ResetForTest();
  }
}

// Links that open with their handshake alone hold every channel of a finished film when a
// fetcher comes, its address record and block map with its handshake. Each holder has heard our
// answer and said what its case says, read before the fetcher came. A holder that spoke before
// showing a map (interest, an unchoke) is no fetcher and makes room, its address turned away,
// even while its requests are still on their way; one that said nothing is quiet and goes too.
// A holder whose address record and map merely came in a later read than its handshake opened
// as a fetcher does: it keeps its channel and the newcomer hears that the channels are full.
TEST_F(PeerSetTest, HoldersThatOpenedWithAHandshakeAloneMakeRoomForAFetcher) {
  GetEngineContext().ReadStrategyInfo("[global]\ncnl=3\n");
  std::vector<uint8_t> interest, unchoke, opening;
  AppendPeerMsg(interest, PEER_MSG_INTERESTED);
  AppendPeerMsg(unchoke, PEER_MSG_UNCHOKE);
  PeerAddrRecord addr;
  addr.natType = 1;
  AppendPeerInfoMsg(opening, addr);
  AppendPeerBitfieldMsg(opening, std::vector<bool>(session.GetNumBlocks(), false));
  struct Case {
    const char* name;
    std::vector<uint8_t> said;  // after our answer
    bool fetcherIn;
  } cases[] = {
      {"nothing more", {}, true},
      {"interest and an unchoke, its requests not here yet", Cat(interest, unchoke), true},
      {"an unchoke, then interest", Cat(unchoke, interest), true},
      {"its address and map in the next read, then interest", Cat(opening, interest), false},
  };
  uint32_t uid = 1400;
  int host = 100;
  for (const Case& c : cases) {
    session.CompleteAll();
    offerChannelRule = offerStatusBit = true;
    offerAfter.clear();
    std::vector<std::pair<uint32_t, uint32_t>> holders;  // uid, address
    for (int k = 0; k < 3; ++k, ++uid, ++host) {
      const std::string ip = "127.0.2." + std::to_string(host);
      ASSERT_TRUE(AcceptFrom(ip.c_str(), uid)) << c.name;
      // Our answer (handshake, address, block map) reaches the holder before it says more.
      const int fd = remoteOf.at(uid);
      pollfd in{fd, POLLIN, 0};
      ASSERT_EQ(poll(&in, 1, 1000), 1) << c.name;
      uint8_t buf[4096];
      while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
      }
      if (!c.said.empty()) Deliver(uid, c.said);
      ASSERT_NE(Find(uid), nullptr) << c.name;
      holders.emplace_back(uid, 0x7F000200u + static_cast<uint32_t>(host));
    }
    ASSERT_EQ(ChannelsOfTypeOne(), 3) << c.name;
    const uint32_t fetcher = uid++;
    const std::string fetcherIp = "127.0.2." + std::to_string(host++);
    offerAfter = opening;
    const bool in = AcceptFrom(fetcherIp.c_str(), fetcher);
    int gone = 0;
    for (const auto& [h, ip] : holders) {
      if (Find(h)) continue;
      ++gone;
      if (c.said.empty()) continue;  // a quiet link takes a strike, not a bar
      EXPECT_TRUE(set.IsAddressBarred(ip)) << c.name << ": holder " << h << "'s address is turned away";
    }
    if (c.fetcherIn) {
      EXPECT_TRUE(in) << c.name << ": the fetcher was refused with " << HeardStatus(fetcher);
      if (in) {
        EXPECT_EQ(Find(fetcher)->GetChannelType(), 1) << c.name;
      }
      EXPECT_EQ(gone, 1) << c.name;
    } else {
      EXPECT_FALSE(in) << c.name;
      EXPECT_EQ(HeardStatus(fetcher), 9) << c.name;
      EXPECT_EQ(gone, 0) << c.name;
    }
    set.CloseAll();
    GetEngineContext().Admission().ResetForTest();
  }
}

// An honest fetcher that holds a channel keeps it when the next fetcher comes: it showed its
// block map before its interest and asked only once our unchoke had reached it.
TEST_F(PeerSetTest, AnHonestFetcherKeepsItsChannelWhenAnotherComes) {
  GetEngineContext().ReadStrategyInfo("[global]\ncnl=1\n");
  session.CompleteAll();
  offerChannelRule = offerStatusBit = true;
  PeerAddrRecord addr;
  addr.natType = 1;
  AppendPeerInfoMsg(offerAfter, addr);
  AppendPeerBitfieldMsg(offerAfter, std::vector<bool>(session.GetNumBlocks(), false));
  ASSERT_TRUE(AcceptFrom("127.0.2.90", 1300));
  Fetch(1300, 4);
  ASSERT_GT(Find(1300)->GetBytesSent(), 0u);
  EXPECT_FALSE(AcceptFrom("127.0.2.91", 1301));
  EXPECT_EQ(HeardStatus(1301), 9);
  EXPECT_NE(Find(1300), nullptr);
}

// ---------------------------------------------------------------- retries after a refusal

TEST_F(PeerSetTest, RefusedLinkIsTriedAgainLater) {
  CPerson* p = AcceptPair(400);
  ASSERT_NE(p, nullptr);
  p->SetStartedByUs(true);  // as if we had opened it
  std::vector<uint8_t> m;
  AppendPeerStatusMsg(m, 4, {});
  Deliver(400, m);
  EXPECT_EQ(set.GetRetryPeerCount(), 1u);
  ::shutdown(remoteOf.at(400), SHUT_RDWR);
  p->GetConnection()->OnReceive(0);
  set.RunPendingDestroys();
  ASSERT_EQ(set.FindPerson(400, 0), nullptr);

  PortTickAdvanceForTest(9000);
  set.CheckRetryPeers();
  EXPECT_EQ(set.FindPerson(400, 0), nullptr) << "not before 10 s";
  PortTickAdvanceForTest(31000);
  set.CheckRetryPeers();
  EXPECT_NE(set.FindPerson(400, 0), nullptr) << "tried again within 40 s";
  EXPECT_EQ(set.GetRetryPeerCount(), 0u);
}

// The remote closes a link we opened before answering its handshake (a full peer that
// answers nothing): the peer goes on the retry list too.
TEST_F(PeerSetTest, LinkClosedBeforeTheHandshakeIsRetried) {
  CPerson* p = AcceptPair(401, false);
  ASSERT_NE(p, nullptr);
  ASSERT_FALSE(p->IsHandshaken());
  p->SetStartedByUs(true);
  ::shutdown(remoteOf.at(401), SHUT_RDWR);
  p->GetConnection()->OnReceive(0);
  EXPECT_EQ(set.GetRetryPeerCount(), 1u);
}

TEST_F(PeerSetTest, RetriesOfOnePeerAreBounded) {
  const std::vector<uint8_t> id = TestPeerId(402);
  int tries = 0;
  for (int round = 0; round < CPeerSet::kMaxRetryAttempts + 3; ++round) {
    set.AddRetryPeer(id.data(), 0, 0, 0, 0, 0);
    PortTickAdvanceForTest(40000ull << round);
    set.CheckRetryPeers();
    if (CPerson* p = set.FindPerson(402, 0)) {
      ++tries;
      set.DestroyPersonDelay(p);
      set.RunPendingDestroys();
    }
  }
  EXPECT_EQ(tries, CPeerSet::kMaxRetryAttempts);
  EXPECT_EQ(set.GetRetryPeerCount(), 0u);
}

// ---------------------------------------------------------------- a finished film's peers

TEST_F(PeerSetTest, FinishedFilmKeepsTheFetchersItServedEachWithAChannel) {
  ServableBlockOnly();
  for (uint32_t uid : {701u, 702u, 703u, 704u}) ASSERT_NE(AcceptPair(uid), nullptr);
  Fetch(701, 3);
  Fetch(702, 1);
  std::vector<uint8_t> all;
  AppendPeerBitfieldMsg(all, std::vector<bool>(session.GetNumBlocks(), true));
  Deliver(704, all);  // a seed
  Fetch(704, 2);
  set.UpdateFlow();  // rates of the second just passed
  ASSERT_TRUE(Find(704)->IsSeed());
  session.CompleteAll();

  EXPECT_EQ(set.KeepPeersOnFinish(), 2);
  for (uint32_t uid : {701u, 702u}) {
    ASSERT_NE(Find(uid), nullptr) << uid;
    EXPECT_EQ(Find(uid)->GetChannelType(), 1) << uid;
  }
  EXPECT_EQ(Find(703), nullptr) << "never served";
  EXPECT_EQ(Find(704), nullptr) << "a seed needs nothing from us";
  int t1, t2, t3, t4;
  GetEngineContext().Admission().GetTotalUsedChannel(t1, t2, t3, t4);
  EXPECT_EQ(t1, 2);
  set.CloseAll();
  GetEngineContext().Admission().GetTotalUsedChannel(t1, t2, t3, t4);
  EXPECT_EQ(t1, 0) << "the channels go back with the peers";
}

// The number kept is bounded by 15 and by the engine's free channels.
TEST_F(PeerSetTest, FinishedFilmKeepsAtMostFifteenAndNoMoreThanTheChannelsAllow) {
  struct Case {
    const char* strategy;
    int kept;
  } cases[] = {{"[global]\ncnl=40\n", 15}, {"[global]\ncnl=6\n", 6}};
  for (const Case& c : cases) {
    GetEngineContext().ReadStrategyInfo(c.strategy);
    set.CloseAll();
    GetEngineContext().Admission().ResetForTest();
    ServableBlockOnly();
    set.SetMaxConnection(40);
    for (uint32_t uid = 800; uid < 818; ++uid) {
      ASSERT_NE(AcceptPair(uid), nullptr);
      Fetch(uid, 1);
    }
    set.UpdateFlow();
    session.CompleteAll();
    EXPECT_EQ(set.KeepPeersOnFinish(), c.kept) << c.strategy;
    EXPECT_EQ(Held(), c.kept) << c.strategy;
  }
}

// ---------------------------------------------------------------- a peer that never reads

// A peer asks for peer lists over and over and reads none of the answers: once the unsent
// answers pass the send cap its link closes as an error and the film keeps its other peer.
TEST_F(PeerSetTest, PeerThatNeverReadsIsDroppedAtTheSendCap) {
  ASSERT_NE(AcceptPair(900), nullptr);
  for (uint32_t uid = 901; uid <= 920; ++uid) {
    ASSERT_NE(AcceptPair(uid), nullptr);
    PeerAddrRecord addr;
    addr.natType = 1;
    addr.externalIp = 0x0A000000 + uid;
    addr.externalPort = 7000;
    std::vector<uint8_t> info;
    AppendPeerInfoMsg(info, addr);
    Deliver(uid, info);  // known address: it goes in the lists
  }
  std::vector<uint8_t> burst;
  for (int i = 0; i < 2048; ++i) AppendPeerListRequestMsg(burst, false, {});
  for (int round = 0; round < 400 && Find(900); ++round) {
    Deliver(900, burst);
    if (CPerson* p = Find(900)) {
      ASSERT_LE(p->GetConnection()->GetSendLength(), CConnection::kMaxSendBuffered);
    }
  }
  EXPECT_EQ(Find(900), nullptr);
  EXPECT_NE(Find(901), nullptr);
}

}  // namespace
