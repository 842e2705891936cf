// CPerson over a real socket pair with an in-memory film: handshake, message rules, hostile
// input, requests and their time-outs, serving under budgets, and piece picking.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"
#include "engine/peer/Connection.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/Person.h"
#include "port/PortTick.h"

namespace {

constexpr uint32_t kRemoteUid = 777;

std::vector<uint8_t> RemotePeerId() { return TestPeerId(kRemoteUid); }

class PersonTest : public ::testing::Test {
 protected:
  explicit PersonTest(uint32_t blocks = 80) : session(blocks), set(GetEngineContext(), &session, nullptr, nullptr, nullptr) {}

  void SetUp() override {
    GetEngineContext().Flow().Reset();
    Accept(false);
  }
  void TearDown() override {
    set.CloseAll();
    GetEngineContext().Flow().Reset();
    PortTickSetSourceForTest(nullptr);
    PortTickResetOffsetForTest();
  }
  // From here the clock moves only by the test's steps: on the real clock the time between
  // a request and the test's look at it would count, and a millisecond before a limit could
  // already be after it on a busy machine.
  static void FreezeClock() {
    static std::atomic<uint64_t> frozen;
    frozen.store(GetTickCount64());
    PortTickSetSourceForTest([] { return frozen.load(); });
  }

  // The remote end connects with a plain handshake for the film; the link is admitted.
  void Accept(bool bStd) {
    std::vector<uint8_t> id = RemotePeerId();
    uint8_t hs[68];
    PEER_HANDSHAKE_FLAGS f;
    f.bStartedByUs = true;
    f.bHasHashList = true;
    BuildPeerHandshake(hs, bStd, f, session.GetInfoHash(), id.data());
    auto* info = new ACCEPT_CONN_INFO;
    info->fd = sp.fd[0];
    std::memcpy(info->handshake, hs, 68);
    info->data.assign(hs, hs + 68);
    set.DoAcceptConn(info);
    delete info;
    ASSERT_EQ(set.Persons().size(), 1u);
    p = set.Persons()[0];
    ASSERT_TRUE(p->IsHandshaken());
    hello = sp.ReadAll();
  }
  // Delivers what the remote end wrote to the peer object (its socket callback).
  void Pump() {
    if (p->GetConnection()) p->GetConnection()->OnReceive(0);
    std::vector<uint8_t> more = sp.ReadAll();
    sent.insert(sent.end(), more.begin(), more.end());
  }
  void Send(const std::vector<uint8_t>& m) {
    sp.Write(m);
    Pump();
  }
  void SendId(uint8_t id) {
    std::vector<uint8_t> m;
    AppendPeerMsg(m, id);
    Send(m);
  }
  void SendAllBlocks() {
    std::vector<uint8_t> m;
    AppendPeerBitfieldMsg(m, std::vector<bool>(session.GetNumBlocks(), true));
    Send(m);
  }
  std::vector<uint8_t> TakeSent() {
    std::vector<uint8_t> more = sp.ReadAll();
    sent.insert(sent.end(), more.begin(), more.end());
    std::vector<uint8_t> v;
    v.swap(sent);
    return v;
  }
  bool Dropped() const { return p->GetState() >= CPerson::kStateDropPending; }

  CFakePeerSession session;
  CPeerSet set;
  SocketPair sp;
  CPerson* p = nullptr;
  std::vector<uint8_t> hello;  // what the peer object sent when the link was attached
  std::vector<uint8_t> sent;
};

TEST_F(PersonTest, AnswersWithHandshakeAddressAndBitfieldInThePeersProtocol) {
  ASSERT_GE(hello.size(), 68u);
  uint8_t hs[68];
  std::memcpy(hs, hello.data(), 68);
  DecipherPeerHandshake(GetEngineContext(), hs, kRemoteUid);  // enciphered under the receiver's user id
  bool bStd = true;
  ASSERT_TRUE(IsPeerHandshakeProtocol(hs, 68, &bStd));
  EXPECT_FALSE(bStd) << "answered in the caller's own protocol string";
  EXPECT_EQ(std::memcmp(hs + 28, session.GetInfoHash(), 20), 0);
  EXPECT_EQ(hs[21], 0) << "the accepting side did not start the contact";
  EXPECT_EQ(MessageIds(hello, 68), (std::vector<uint8_t>{PEER_MSG_PEER_INFO, PEER_MSG_BITFIELD}));
}

TEST_F(PersonTest, InterestedPeerIsUnchokedAtOnce) {
  SendId(PEER_MSG_INTERESTED);
  EXPECT_TRUE(p->IsPeerInterested());
  EXPECT_FALSE(p->IsChokingPeer());
  EXPECT_EQ(MessageIds(TakeSent()), std::vector<uint8_t>{PEER_MSG_UNCHOKE});
  SendId(PEER_MSG_NOT_INTERESTED);
  EXPECT_EQ(MessageIds(TakeSent()), std::vector<uint8_t>{PEER_MSG_CHOKE});
}

TEST_F(PersonTest, TwoMessagesAndHalfAThirdInOneRead) {
  std::vector<uint8_t> m;
  AppendPeerU32Msg(m, PEER_MSG_HAVE, 3);
  AppendPeerU32Msg(m, PEER_MSG_HAVE, 4);
  AppendPeerU32Msg(m, PEER_MSG_HAVE, 5);
  m.resize(m.size() - 4);
  Send(m);
  EXPECT_EQ(p->GetBlockState(3), CPerson::kMapHave);
  EXPECT_EQ(p->GetBlockState(4), CPerson::kMapHave);
  EXPECT_EQ(p->GetBlockState(5), CPerson::kMapNone);
  EXPECT_EQ(p->GetConnection()->GetDataLength(), 5u) << "the half message waits";
  Send({0, 0, 0, 5});
  EXPECT_EQ(p->GetBlockState(5), CPerson::kMapHave);
}

class PersonTest79 : public PersonTest {
 protected:
  PersonTest79() : PersonTest(79) {}
};

TEST_F(PersonTest79, BitfieldWithSpareBitsSetIsAccepted) {
  std::vector<uint8_t> m;
  AppendPeerBitfieldMsg(m, std::vector<bool>(79, true));
  m.back() |= 0x01;  // the one spare bit
  Send(m);
  EXPECT_FALSE(Dropped());
  EXPECT_TRUE(p->IsSeed());
  EXPECT_EQ(session.m_nMismatches[IPeerSession::kMismatchMapLength], 0);
}

// A map for another number of blocks: the peer's film of this hash has another size, which the
// film hears of.
TEST_F(PersonTest79, BitfieldOneByteTooLongIsAProtocolError) {
  std::vector<uint8_t> m;
  AppendPeerBitfieldMsg(m, std::vector<bool>(87, true));
  Send(m);
  EXPECT_TRUE(Dropped());
  EXPECT_EQ(set.GetProtocolErrors(), 1);
  EXPECT_EQ(session.m_nMismatches[IPeerSession::kMismatchMapLength], 1);
}

class HostilePeer : public PersonTest {};

TEST_F(HostilePeer, HugeLengthDropsThePeerWithoutGrowingTheBuffer) {
  Send({0x7F, 0xFF, 0xFF, 0xF0, 7, 0, 0, 0});
  EXPECT_TRUE(Dropped());
  EXPECT_EQ(set.GetProtocolErrors(), 1);
}

struct RequestCase {
  uint32_t block, offset, length;
};
class HostileRequest : public PersonTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(HostileRequest, BeyondOnePieceOrTheFilmIsAProtocolError) {
  const RequestCase c = GetParam();
  SendId(PEER_MSG_INTERESTED);
  std::vector<uint8_t> m;
  AppendPeerRequestMsg(m, PEER_MSG_REQUEST, c.block, c.offset, c.length);
  Send(m);
  EXPECT_TRUE(Dropped());
  EXPECT_EQ(set.GetProtocolErrors(), 1);
}
INSTANTIATE_TEST_SUITE_P(Cases, HostileRequest,
                         ::testing::Values(RequestCase{0, 0, 4097}, RequestCase{0, 0, 0xFFFFFFFFu},
                                           RequestCase{80, 0, 4096}, RequestCase{0, 262144 - 100, 4096},
                                           RequestCase{0, 0xFFFFF000u, 4096}, RequestCase{0, 0, 0}),
                         [](const ::testing::TestParamInfo<RequestCase>& i) {
                           return "case" + std::to_string(i.index);
                         });

TEST_F(HostilePeer, HaveAndUnhaveOutsideTheFilmAreProtocolErrors) {
  std::vector<uint8_t> m;
  AppendPeerU32Msg(m, PEER_MSG_HAVE, 80);
  Send(m);
  EXPECT_TRUE(Dropped());
}

// A fetcher announces the hash list it holds with the hash-list block's number: taken
// without an error, as are the numbers of the other hash blocks.
TEST_F(PersonTest, HaveOfTheHashListBlockKeepsTheLink) {
  for (uint32_t block : {0xFFFFFFF0u, 0xFFFFFFF1u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> m;
    AppendPeerU32Msg(m, PEER_MSG_HAVE, block);
    Send(m);
    EXPECT_FALSE(Dropped()) << block;
  }
  EXPECT_EQ(set.GetProtocolErrors(), 0);
}

TEST_F(HostilePeer, BadCountsInListsAreIgnored) {
  std::vector<uint8_t> v(4 + 5 + 36, 0);
  PutBE32(v.data(), 5 + 36);
  v[4] = PEER_MSG_PEER_LIST_RSP;
  PutBE32(v.data() + 5, 1000);
  Send(v);
  std::vector<uint8_t> s(4 + 9, 0);
  PutBE32(s.data(), 9);
  s[4] = PEER_MSG_STATUS;
  PutBE32(s.data() + 9, 0xFFFFFFFFu);
  Send(s);
  EXPECT_FALSE(Dropped());
  EXPECT_EQ(set.GetFreePeerCount(), 0u);
}

TEST_F(PersonTest, CancelNeverRemovesTheRequestBeingServed) {
  session.CompleteAll();
  GetEngineContext().Flow().m_lMaxLimOutBytes.store(0);  // nothing is served: the queue stays as the peer sent it
  SendId(PEER_MSG_INTERESTED);
  std::vector<uint8_t> m;
  for (uint32_t i = 0; i < 3; ++i) AppendPeerRequestMsg(m, PEER_MSG_REQUEST, 1, i * 4096, 4096);
  Send(m);
  ASSERT_EQ(p->GetUploadQueueCount(), 3u);
  std::vector<uint8_t> c;
  AppendPeerRequestMsg(c, PEER_MSG_CANCEL, 1, 0, 4096);
  Send(c);
  EXPECT_EQ(p->GetUploadQueueCount(), 3u);
  c.clear();
  AppendPeerRequestMsg(c, PEER_MSG_CANCEL, 1, 4096, 4096);
  Send(c);
  EXPECT_EQ(p->GetUploadQueueCount(), 2u);
}

// A block we withdraw (our copy of it failed its check) is served no more: what the peer asked of
// it goes, and a request for it that crossed our withdrawal is not queued.
TEST_F(PersonTest, AWithdrawnBlockIsServedNoMore) {
  session.CompleteAll();
  GetEngineContext().Flow().m_lMaxLimOutBytes.store(0);  // nothing is served: the queue stays as the peer sent it
  SendId(PEER_MSG_INTERESTED);
  std::vector<uint8_t> m;
  for (uint32_t i = 0; i < 3; ++i) AppendPeerRequestMsg(m, PEER_MSG_REQUEST, 1, i * 4096, 4096);
  AppendPeerRequestMsg(m, PEER_MSG_REQUEST, 2, 0, 4096);
  Send(m);
  ASSERT_EQ(p->GetUploadQueueCount(), 4u);
  session.SetBlockAndPieceState(1, IPeerSession::kBlockMissing);
  p->Send_UnHave(1);
  EXPECT_EQ(p->GetUploadQueueCount(), 1u);
  m.clear();
  AppendPeerRequestMsg(m, PEER_MSG_REQUEST, 1, 3 * 4096, 4096);
  Send(m);
  EXPECT_EQ(p->GetUploadQueueCount(), 1u);
  EXPECT_FALSE(Dropped());
}

TEST_F(PersonTest, PeerListRequestWithNoOtherPeersSendsNothing) {
  TakeSent();
  std::vector<uint8_t> m;
  AppendPeerListRequestMsg(m, false, {});
  Send(m);
  EXPECT_TRUE(MessageIds(TakeSent()).empty());
}

TEST_F(PersonTest, PeerLimitOfTenKBpsLetsAboutTenKiBOutPerTick) {
  session.CompleteAll();
  std::vector<uint8_t> lim;
  AppendPeerU32Msg(lim, PEER_MSG_LIMIT_SPEED, 10);
  Send(lim);
  p->UpdateFlow();
  ASSERT_EQ(p->GetOutBudget(), 10240);
  SendId(PEER_MSG_INTERESTED);
  TakeSent();
  std::vector<uint8_t> m;
  for (uint32_t i = 0; i < 20; ++i) AppendPeerRequestMsg(m, PEER_MSG_REQUEST, 2, i * 4096, 4096);
  Send(m);
  const size_t out = TakeSent().size();
  EXPECT_GE(out, 10240u);
  EXPECT_LE(out, 10240u + 4109u);
  EXPECT_EQ(p->GetUploadQueueCount(), 20u - out / 4109u);
}

TEST_F(PersonTest, OnlyOneEmergencyPieceBeyondTheBudgets) {
  session.CompleteAll();
  GetEngineContext().Flow().m_lMaxLimOutBytes.store(0);
  GetEngineContext().Flow().m_nOutEmgencyPiecesStat.store(1);
  SendId(PEER_MSG_INTERESTED);
  TakeSent();
  std::vector<uint8_t> m;
  for (uint32_t i = 0; i < 3; ++i) AppendPeerRequestMsg(m, PEER_MSG_EMERGENCY_REQUEST, 2, i * 4096, 4096);
  Send(m);
  EXPECT_EQ(MessageIds(TakeSent()), std::vector<uint8_t>{PEER_MSG_PIECE});
  EXPECT_EQ(GetEngineContext().Flow().m_nOutEmgencyPiecesStat.load(), 0);
}

TEST_F(PersonTest, PipeliningDepthFollowsTheSmoothedRate) {
  struct Case {
    uint32_t rate;
    uint16_t depth;
  } cases[] = {{0, 2}, {2047, 2}, {2048, 3}, {4096, 3}, {4097, 4}, {10240, 5}, {20479, 5}, {20480, 6}};
  for (const Case& c : cases) {
    p->SetSmoothRecvRateForTest(c.rate);
    p->UpdateFlow();
    EXPECT_EQ(p->GetDepth(), c.depth) << c.rate;
  }
  // The top row follows the max_req_depth setting; the rows below keep theirs.
  GetEngineContext().m_custom.nMaxReqDepth = 24;
  p->SetSmoothRecvRateForTest(20480);
  p->UpdateFlow();
  EXPECT_EQ(p->GetDepth(), 24);
  p->SetSmoothRecvRateForTest(20479);
  p->UpdateFlow();
  EXPECT_EQ(p->GetDepth(), 5);
  GetEngineContext().m_custom.nMaxReqDepth = kDefaultMaxReqDepth;
  p->SetFast(false);
  p->UpdateFlow();
  EXPECT_EQ(p->GetDepth(), 2) << "outside the fastest peers";
}

// A fast peer answers every request it had before the flow tick comes: what it sent in the
// period still counts in its smoothed rate, so it qualifies for the end game's repeats (above
// 4096 bytes per tick) and may take a piece another peer holds once that is 2000 ms overdue.
TEST_F(PersonTest, PiecesAnsweredBeforeTheFlowTickCountInTheSmoothedRate) {
  FreezeClock();
  for (uint32_t b = 1; b < session.GetNumBlocks(); ++b) session.SetBlockAndPieceState(b, IPeerSession::kBlockComplete);
  for (uint32_t piece = 2; piece < 64; ++piece) session.SetPieceState(0, piece, IPeerSession::kPiecePresent);
  session.SetBlockState(0, IPeerSession::kBlockDownloading);
  SendAllBlocks();
  SendId(PEER_MSG_UNCHOKE);
  ASSERT_EQ(p->GetOutstandingCount(), 2u);
  std::vector<uint8_t> pieces;
  for (uint32_t piece = 0; piece < 2; ++piece) {
    std::vector<uint8_t> m(kPieceHeaderLen + kPeerPieceSize, 7);
    PutPeerPieceHeader(m.data(), 0, piece * kPeerPieceSize, kPeerPieceSize, 0);
    pieces.insert(pieces.end(), m.begin(), m.end());
  }
  Send(pieces);
  ASSERT_EQ(p->GetOutstandingCount(), 0u) << "nothing is left to ask";
  p->UpdateFlow();
  EXPECT_GT(p->GetSmoothRecvRate(), 4096u);
  // A tick without pieces leaves the rate as it was.
  const uint32_t rate = p->GetSmoothRecvRate();
  p->UpdateFlow();
  EXPECT_EQ(p->GetSmoothRecvRate(), rate);
}

TEST_F(PersonTest, RequestsTimeOutAfterSixtySecondsWhenNotStreaming) {
  FreezeClock();
  session.m_bStreaming = false;
  SendAllBlocks();
  SendId(PEER_MSG_UNCHOKE);
  ASSERT_EQ(p->GetOutstandingCount(), 2u);
  TakeSent();
  PortTickAdvanceForTest(60000);
  p->UpdateFlow();
  EXPECT_EQ(p->GetOutstandingCount(), 2u) << "a request exactly sixty seconds old is kept";
  PortTickAdvanceForTest(1);
  p->UpdateFlow();
  const std::vector<uint8_t> ids = MessageIds(TakeSent());
  EXPECT_NE(std::find(ids.begin(), ids.end(), PEER_MSG_CANCEL), ids.end());
  EXPECT_EQ(p->GetBadBlock(), 0) << "the block of a timed-out request is avoided on this peer";
}

struct WindowCase {
  uint32_t play, complete, first;
};
class PickerWindow : public PersonTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(PickerWindow, FirstRequestIsAtTheWindowStart) {
  const WindowCase c = GetParam();
  session.m_nPlayBlock = c.play;
  for (uint32_t b = c.play; b < c.play + c.complete; ++b)
    session.SetBlockAndPieceState(b, IPeerSession::kBlockComplete);
  SendAllBlocks();
  SendId(PEER_MSG_UNCHOKE);
  ASSERT_GT(p->GetOutstandingCount(), 0u);
  EXPECT_EQ(p->GetOutstanding().front().nBlock, c.first);
}
INSTANTIATE_TEST_SUITE_P(Windows, PickerWindow,
                         ::testing::Values(WindowCase{10, 25, 35}, WindowCase{10, 5, 15}, WindowCase{64, 0, 64},
                                           WindowCase{0, 0, 0}),
                         [](const ::testing::TestParamInfo<WindowCase>& i) {
                           return "play" + std::to_string(i.param.play) + "complete" + std::to_string(i.param.complete);
                         });

}  // namespace
