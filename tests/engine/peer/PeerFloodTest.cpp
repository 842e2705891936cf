// A seeding peer object under a flood of valid small messages: a receive turn takes a bounded
// share and the link goes on at the next turn; interest toggles get bounded choke/unchoke
// answers with the latest state answered later; sustained useless control traffic drops the peer.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ostream>
#include <vector>

#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"
#include "engine/peer/Connection.h"
#include "engine/peer/PeerControlGuard.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/Person.h"
#include "port/PortTick.h"

namespace {

constexpr uint32_t kFlooderUid = 778;
constexpr uint32_t kBlocks = 40;

// One accepted peer of a seeding film over a socket pair; the test plays the remote end.
class PeerFloodTest : public ::testing::Test {
 protected:
  PeerFloodTest() : session(kBlocks), set(GetEngineContext(), &session, nullptr, nullptr, nullptr) {}

  void SetUp() override {
    // The guard's windows are one second of the tick: on the real clock a flood that takes
    // longer than that on a busy machine splits across windows and no longer counts as one.
    // The clock moves only by the tests' steps.
    static std::atomic<uint64_t> frozen;
    frozen.store(GetTickCount64());
    PortTickSetSourceForTest([] { return frozen.load(); });
    GetEngineContext().Flow().Reset();
    session.CompleteAll();
    session.m_bFinished = true;
    std::vector<uint8_t> id = TestPeerId(kFlooderUid);
    uint8_t hs[68];
    PEER_HANDSHAKE_FLAGS f;
    f.bStartedByUs = true;
    f.bHasHashList = true;
    BuildPeerHandshake(hs, false, f, session.GetInfoHash(), id.data());
    ACCEPT_CONN_INFO info;
    info.fd = sp.fd[0];
    std::memcpy(info.handshake, hs, 68);
    info.data.assign(hs, hs + 68);
    set.DoAcceptConn(&info);
    ASSERT_EQ(set.Persons().size(), 1u);
    p = set.Persons()[0];
    ASSERT_TRUE(p->IsHandshaken());
    sp.ReadAll();  // the handshake answer, address and bitfield
  }
  void TearDown() override {
    set.CloseAll();
    GetEngineContext().Flow().Reset();
    PortTickSetSourceForTest(nullptr);
    PortTickResetOffsetForTest();
  }

  size_t KernelBytes() const {
    int n = 0;
    ioctl(sp.fd[0], FIONREAD, &n);
    return static_cast<size_t>(n);
  }
  // Runs the link's callbacks as the readiness pass would (a receive while bytes wait in the
  // socket, the re-armed send readiness while a backlog waits) until all was taken; the turns.
  int Drain() {
    int turns = 0;
    for (; turns < 10000 && !Dropped(); ++turns) {
      CConnection* c = p->GetConnection();
      if (!c) break;
      if (c->HasRecvBacklog()) c->OnSend(0);
      else if (KernelBytes() > 0) c->OnReceive(0);
      else break;
    }
    Collect();
    return turns;
  }
  void Collect() {
    std::vector<uint8_t> more = sp.ReadAll();
    sent.insert(sent.end(), more.begin(), more.end());
  }
  size_t CountSent(uint8_t id) const {
    size_t n = 0;
    for (uint8_t m : MessageIds(sent)) n += m == id;
    return n;
  }
  bool Dropped() const { return p->GetState() >= CPerson::kStateDropPending; }

  CFakePeerSession session;
  CPeerSet set;
  SocketPair sp;
  CPerson* p = nullptr;
  std::vector<uint8_t> sent;
};

TEST_F(PeerFloodTest, OneReceiveTurnTakesABoundedShareAndTheLinkGoesOnNextTurn) {
  const uint32_t n = 3 * CConnection::kMaxMessagesPerTurn;
  std::vector<uint8_t> m(4 * n, 0);  // keep-alives
  AppendPeerMsg(m, PEER_MSG_INTERESTED);
  sp.Write(m);
  CConnection* c = p->GetConnection();
  c->OnReceive(0);
  EXPECT_FALSE(p->IsPeerInterested()) << "one turn took the whole flood";
  EXPECT_TRUE(c->HasRecvBacklog());
  EXPECT_NE(c->GetEventMask() & CConnection::kEvWrite, 0) << "the link was not re-armed";
  EXPECT_EQ(c->GetDataLength(), m.size() - 4 * CConnection::kMaxMessagesPerTurn);
  EXPECT_EQ(Drain(), 3);
  EXPECT_TRUE(p->IsPeerInterested());
  EXPECT_FALSE(c->HasRecvBacklog());
  EXPECT_EQ(c->GetDataLength(), 0u);
  EXPECT_EQ(MessageIds(sent), std::vector<uint8_t>{PEER_MSG_UNCHOKE}) << "an honest answer, at once";
}

TEST_F(PeerFloodTest, InterestTogglesGetBoundedAnswersAndTheLatestStateIsAnsweredNextSecond) {
  std::vector<uint8_t> m;
  for (int i = 0; i < 500; ++i) {
    AppendPeerMsg(m, PEER_MSG_INTERESTED);
    AppendPeerMsg(m, PEER_MSG_NOT_INTERESTED);
  }
  AppendPeerMsg(m, PEER_MSG_INTERESTED);
  sp.Write(m);
  Drain();
  EXPECT_FALSE(Dropped());
  const size_t answers = CountSent(PEER_MSG_CHOKE) + CountSent(PEER_MSG_UNCHOKE);
  EXPECT_EQ(answers, CPeerControlGuard::kMaxInterestAnswersPerWindow) << "one answer per toggle";
  EXPECT_TRUE(p->IsPeerInterested());
  EXPECT_TRUE(p->IsChokingPeer()) << "the answers ran out on a choke";
  sent.clear();
  p->UpdateFlow();  // the same second: still owed
  Collect();
  EXPECT_TRUE(sent.empty());
  PortTickAdvanceForTest(static_cast<int64_t>(CPeerControlGuard::kWindowMs));
  p->UpdateFlow();
  Collect();
  EXPECT_EQ(MessageIds(sent), std::vector<uint8_t>{PEER_MSG_UNCHOKE});
  EXPECT_FALSE(p->IsChokingPeer());
}

// Each kind of useless control message, sent at the bound in two seconds running, keeps the
// peer; one more in the second second drops it.
struct WasteCase {
  const char* name;
  void (*append)(std::vector<uint8_t>& out, uint32_t i);
};

class PeerWasteTest : public PeerFloodTest, public ::testing::WithParamInterface<WasteCase> {};

TEST_P(PeerWasteTest, SustainedUselessControlDropsThePeerAndTheBoundDoesNot) {
  // The peer holds every block but the last (a seed would be dropped by a finished film).
  std::vector<bool> held(kBlocks, true);
  held.back() = false;
  std::vector<uint8_t> map;
  AppendPeerBitfieldMsg(map, held);
  sp.Write(map);
  Drain();
  ASSERT_FALSE(Dropped());
  const uint32_t bound = CPeerControlGuard::kMaxControlPerWindow;
  auto send = [&](uint32_t n) {
    std::vector<uint8_t> m;
    for (uint32_t i = 0; i < n; ++i) GetParam().append(m, i);
    sp.Write(m);
    Drain();
  };
  send(bound);
  PortTickAdvanceForTest(static_cast<int64_t>(CPeerControlGuard::kWindowMs));
  send(bound);
  EXPECT_FALSE(Dropped()) << "dropped at the bound";
  PortTickAdvanceForTest(static_cast<int64_t>(CPeerControlGuard::kWindowMs));
  send(bound + 1);
  EXPECT_FALSE(Dropped()) << "one busy second is not abuse";
  PortTickAdvanceForTest(static_cast<int64_t>(CPeerControlGuard::kWindowMs));
  send(bound + 1);
  EXPECT_TRUE(Dropped());
  EXPECT_EQ(set.GetProtocolErrors(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PeerWasteTest,
    ::testing::Values(WasteCase{"KeepAlive", [](std::vector<uint8_t>& m, uint32_t) { m.insert(m.end(), 4, 0); }},
                      WasteCase{"HaveOfAKnownBlock",
                                [](std::vector<uint8_t>& m, uint32_t i) {
                                  AppendPeerU32Msg(m, PEER_MSG_HAVE, i % (kBlocks - 1));
                                }},
                      WasteCase{"InterestToggle",
                                [](std::vector<uint8_t>& m, uint32_t i) {
                                  AppendPeerMsg(m, i % 2 ? PEER_MSG_NOT_INTERESTED : PEER_MSG_INTERESTED);
                                }},
                      WasteCase{"CancelOfNothing",
                                [](std::vector<uint8_t>& m, uint32_t i) {
                                  AppendPeerRequestMsg(m, PEER_MSG_CANCEL, i % kBlocks, 0, 4096);
                                }}),
    [](const ::testing::TestParamInfo<WasteCase>& i) { return std::string(i.param.name); });

// Requests with no use (while choked, past the queue, of a piece already waiting or served
// twice) and bad-block checks are control traffic: sustained, they drop the peer; a fetcher
// asking for the whole film twice over in one second is no abuse.
struct RequestFloodCase {
  const char* name;
  bool interested;  // the peer is unchoked first
  uint32_t perWindow;
  bool dropped;
  void (*append)(std::vector<uint8_t>& out, uint32_t i);
};

void PrintTo(const RequestFloodCase& c, std::ostream* os) { *os << c.name; }

class PeerRequestFloodTest : public PeerFloodTest, public ::testing::WithParamInterface<RequestFloodCase> {};

TEST_P(PeerRequestFloodTest, UselessRequestsAndChecksCountAsControlTraffic) {
  const RequestFloodCase& c = GetParam();
  std::vector<bool> held(kBlocks, true);
  held.back() = false;
  std::vector<uint8_t> m;
  AppendPeerBitfieldMsg(m, held);
  if (c.interested) AppendPeerMsg(m, PEER_MSG_INTERESTED);
  sp.Write(m);
  Drain();
  ASSERT_FALSE(Dropped());
  ASSERT_EQ(p->IsChokingPeer(), !c.interested);
  for (int w = 0; w < 3 && !Dropped(); ++w) {
    std::vector<uint8_t> flood;
    for (uint32_t i = 0; i < c.perWindow; ++i) c.append(flood, w * c.perWindow + i);
    // Written in slices the size of the socket's buffer, as the peer's own sends would arrive.
    for (size_t at = 0; at < flood.size() && !Dropped(); at += 65536) {
      sp.Write(std::vector<uint8_t>(flood.begin() + static_cast<long>(at),
                                    flood.begin() + static_cast<long>(std::min(flood.size(), at + 65536))));
      Drain();
    }
    PortTickAdvanceForTest(static_cast<int64_t>(CPeerControlGuard::kWindowMs));
  }
  EXPECT_EQ(Dropped(), c.dropped);
  EXPECT_LE(p->GetUploadQueueCount(), CPerson::kMaxUploadQueue);
}

constexpr uint32_t kFloodCount = 2 * CPeerControlGuard::kMaxControlPerWindow;
constexpr uint32_t kFilmPieces = (kBlocks - 1) * kPeerPiecesPerBlock;

INSTANTIATE_TEST_SUITE_P(
    Kinds, PeerRequestFloodTest,
    ::testing::Values(RequestFloodCase{"RequestWhileChoked", false, kFloodCount, true,
                                       [](std::vector<uint8_t>& m, uint32_t i) {
                                         AppendPeerRequestMsg(m, PEER_MSG_REQUEST, i % (kBlocks - 1), 0, 4096);
                                       }},
                      RequestFloodCase{"SamePieceOverAndOver", true, kFloodCount, true,
                                       [](std::vector<uint8_t>& m, uint32_t) {
                                         AppendPeerRequestMsg(m, PEER_MSG_REQUEST, 3, 8192, 4096);
                                       }},
                      RequestFloodCase{"EveryPieceOverAndOver", true, kFloodCount, true,
                                       [](std::vector<uint8_t>& m, uint32_t i) {
                                         const uint32_t k = i % kFilmPieces;
                                         AppendPeerRequestMsg(m, PEER_MSG_REQUEST, k / kPeerPiecesPerBlock,
                                                              (k % kPeerPiecesPerBlock) * 4096, 4096);
                                       }},
                      RequestFloodCase{"BadBlockChecks", true, kFloodCount, true,
                                       [](std::vector<uint8_t>& m, uint32_t i) {
                                         AppendPeerU32Msg(m, PEER_MSG_BAD_BLOCK_CHECK, i % kBlocks);
                                       }},
                      RequestFloodCase{"TheFilmTwiceOver", true, 2 * kFilmPieces / 3, false,
                                       [](std::vector<uint8_t>& m, uint32_t i) {
                                         const uint32_t k = i % kFilmPieces;
                                         AppendPeerRequestMsg(m, PEER_MSG_REQUEST, k / kPeerPiecesPerBlock,
                                                              (k % kPeerPiecesPerBlock) * 4096, 4096);
                                       }}),
    [](const ::testing::TestParamInfo<RequestFloodCase>& i) { return std::string(i.param.name); });

TEST(PeerControlGuardTest, AQuietSecondBetweenBusyOnesBreaksTheRun) {
  CPeerControlGuard g;
  const uint64_t w = CPeerControlGuard::kWindowMs;
  uint64_t t = 5000;
  // An established peer (its first seconds were ordinary).
  ASSERT_TRUE(g.CountControl(t));
  t += 2 * w;
  for (uint32_t i = 0; i <= CPeerControlGuard::kMaxControlPerWindow; ++i) ASSERT_TRUE(g.CountControl(t));
  t += 2 * w;  // nothing for a whole window
  for (uint32_t i = 0; i <= CPeerControlGuard::kMaxControlPerWindow; ++i) ASSERT_TRUE(g.CountControl(t));
  t += w;
  bool kept = true;
  for (uint32_t i = 0; i <= CPeerControlGuard::kMaxControlPerWindow; ++i) kept = g.CountControl(t) && kept;
  EXPECT_FALSE(kept) << "two busy windows running";
}

// A peer whose control traffic passes the bound in its very first second has no busy-second
// excuse; past a quarter of the bound it is the first to make room, for that window and the
// next.
TEST(PeerControlGuardTest, AFloodFromTheFirstSecondIsAbuseAtOnce) {
  const uint64_t w = CPeerControlGuard::kWindowMs;
  uint64_t t = 5000;
  CPeerControlGuard g;
  bool kept = true;
  for (uint32_t i = 0; i <= CPeerControlGuard::kHonestControlPerWindow; ++i) kept = g.CountControl(t) && kept;
  EXPECT_TRUE(kept);
  EXPECT_TRUE(g.IsPastHonestUse(t));
  EXPECT_TRUE(g.IsPastHonestUse(t + w)) << "the window after";
  EXPECT_FALSE(g.IsPastHonestUse(t + 2 * w)) << "a quiet window since";
  for (uint32_t i = 0; i < CPeerControlGuard::kMaxControlPerWindow; ++i) kept = g.CountControl(t) && kept;
  EXPECT_FALSE(kept) << "past the bound in its first second";

  CPeerControlGuard honest;
  for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(honest.CountControl(t));
  EXPECT_FALSE(honest.IsPastHonestUse(t));
}

}  // namespace
