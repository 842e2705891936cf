// The end game between two peers of one film: a peer with nothing left to ask in the window takes
// over (cancels at the holder, then asks itself) a piece that a far slower or silent peer holds,
// and leaves a piece with a peer about as quick as itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

constexpr uint32_t kHolder = 801, kTaker = 802;

struct TakeOverCase {
  const char* name;
  uint32_t holderRate;  // bytes a flow tick
  uint64_t silentMs;    // how long the holder has owed its pieces when the taker asks
  bool takenOver;
};

void PrintTo(const TakeOverCase& c, std::ostream* os) { *os << c.name; }

class TakeOverTest : public ::testing::TestWithParam<TakeOverCase> {
 protected:
  TakeOverTest() : session(4), set(GetEngineContext(), &session, nullptr, nullptr, nullptr) {}
  void SetUp() override {
    GetEngineContext().Flow().Reset();
    static std::atomic<uint64_t> frozen;
    frozen.store(GetTickCount64());
    PortTickSetSourceForTest([] { return frozen.load(); });
    session.m_bDueTicks = true;
  }
  void TearDown() override {
    set.CloseAll();
    GetEngineContext().Flow().Reset();
    PortTickSetSourceForTest(nullptr);
    PortTickResetOffsetForTest();
  }
  CPerson* Accept(uint32_t uid) {
    links.emplace_back(new SocketPair);
    const std::vector<uint8_t> id = TestPeerId(uid);
    uint8_t hs[68];
    PEER_HANDSHAKE_FLAGS f;
    f.bStartedByUs = true;
    f.bHasHashList = true;
    BuildPeerHandshake(hs, false, f, session.GetInfoHash(), id.data());
    ACCEPT_CONN_INFO info;
    info.fd = links.back()->fd[0];
    std::memcpy(info.handshake, hs, 68);
    info.data.assign(hs, hs + 68);
    set.DoAcceptConn(&info);
    CPerson* p = set.FindPerson(uid, 0);
    if (p) remote[p] = links.back().get();
    return p;
  }
  // The remote end of p announces every block and unchokes us: p asks for what it may.
  void Unchoke(CPerson* p) {
    std::vector<uint8_t> m;
    AppendPeerBitfieldMsg(m, std::vector<bool>(session.GetNumBlocks(), true));
    AppendPeerMsg(m, PEER_MSG_UNCHOKE);
    remote[p]->Write(m);
    p->GetConnection()->OnReceive(0);
  }
  // The message ids p's remote end got since the last look.
  std::vector<uint8_t> Heard(CPerson* p) { return MessageIds(remote[p]->ReadAll()); }

  CFakePeerSession session;
  CPeerSet set;
  std::vector<std::unique_ptr<SocketPair>> links;
  std::map<CPerson*, SocketPair*> remote;
};

TEST_P(TakeOverTest, APieceGoesToTheIdlePeerOnlyFromAFarSlowerOrSilentHolder) {
  const TakeOverCase& c = GetParam();
  // Everything is here but pieces 0 and 1 of block 0: the window holds nothing else to ask.
  for (uint32_t b = 1; b < session.GetNumBlocks(); ++b) session.SetBlockAndPieceState(b, IPeerSession::kBlockComplete);
  for (uint32_t piece = 2; piece < 64; ++piece) session.SetPieceState(0, piece, IPeerSession::kPiecePresent);
  session.SetBlockState(0, IPeerSession::kBlockDownloading);
  CPerson* holder = Accept(kHolder);
  CPerson* taker = Accept(kTaker);
  ASSERT_TRUE(holder && taker);
  Unchoke(holder);
  ASSERT_EQ(holder->GetOutstandingCount(), 2u) << "the holder was asked for both pieces";
  Heard(holder);
  holder->SetSmoothRecvRateForTest(c.holderRate);
  taker->SetSmoothRecvRateForTest(500000);
  PortTickAdvanceForTest(c.silentMs);
  Unchoke(taker);

  const std::vector<uint8_t> heard = Heard(holder);
  const size_t cancels = static_cast<size_t>(std::count(heard.begin(), heard.end(), PEER_MSG_CANCEL));
  if (c.takenOver) {
    EXPECT_EQ(taker->GetOutstandingCount(), 2u);
    EXPECT_EQ(holder->GetOutstandingCount(), 0u);
    EXPECT_EQ(cancels, 2u) << "the holder is told each piece taken over";
    for (uint32_t piece = 0; piece < 2; ++piece) {
      uint32_t due = 0;
      EXPECT_EQ(session.GetPieceRequestNum(0, piece, due), 1u) << "one peer holds piece " << piece;
      EXPECT_TRUE(taker->IsPiecesRequested(0, piece));
    }
  } else {
    EXPECT_EQ(taker->GetOutstandingCount(), 0u);
    EXPECT_EQ(holder->GetOutstandingCount(), 2u);
    EXPECT_EQ(cancels, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, TakeOverTest,
    ::testing::Values(TakeOverCase{"slow_holder_6000_B_a_tick", 6000, 0, true},
                      TakeOverCase{"holder_as_quick_as_the_taker", 500000, 0, false},
                      TakeOverCase{"quick_holder_a_moment_silent", 500000, 100, false},
                      TakeOverCase{"quick_holder_silent_a_second", 500000, 1000, true},
                      TakeOverCase{"holder_measured_at_nothing", 0, 0, true}),
    [](const ::testing::TestParamInfo<TakeOverCase>& i) { return std::string(i.param.name); });

}  // namespace
