// Fames and the peer set's self-check: a block's fame is the number of listed peers whose map
// shows it, so a peer whose link closes, and every peer of a set that closes (a paused film),
// takes its fame with it; a fame or a requested piece that no listed peer accounts for stops
// the process in builds with the checks.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/Person.h"

namespace {

// A film that counts its blocks' fames as the engine's film does.
class CFameCountingSession : public CFakePeerSession {
 public:
  explicit CFameCountingSession(uint32_t nBlocks) : CFakePeerSession(nBlocks), m_fame(nBlocks, 0) {}
  void AddBlockFame(uint32_t b) override {
    if (b < m_fame.size()) ++m_fame[b];
  }
  void RemoveBlockFame(uint32_t b) override {
    if (b < m_fame.size() && m_fame[b] > 0) --m_fame[b];
  }
  uint32_t GetBlockFame(uint32_t b) const override { return b < m_fame.size() ? m_fame[b] : 0; }
  std::vector<uint32_t> m_fame;
};

class PeerFameTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kBlocks = 6;
  PeerFameTest() : session(kBlocks), set(GetEngineContext(), &session, nullptr, nullptr, nullptr) {}
  void SetUp() override {
    GetEngineContext().Flow().Reset();
    GetEngineContext().Admission().ResetForTest();
  }
  void TearDown() override {
    set.CloseAll();
    GetEngineContext().Flow().Reset();
    GetEngineContext().Admission().ResetForTest();
  }
  // A link over a socket pair from user uid whose map shows the blocks in have.
  CPerson* Link(uint32_t uid, const std::vector<bool>& have) {
    pairs.emplace_back(new SocketPair);
    SocketPair& sp = *pairs.back();
    const std::vector<uint8_t> id = TestPeerId(uid);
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
    CPerson* p = set.FindPerson(uid, CPerson::kStateConnected);
    if (!p) return nullptr;
    std::vector<uint8_t> m;
    AppendPeerBitfieldMsg(m, have);
    sp.Write(m);
    p->GetConnection()->OnReceive(0);
    return p;
  }
  // The remote end of link i goes away; the peer reads the end of its stream.
  void CloseRemote(size_t i, CPerson* p) {
    ::close(pairs[i]->fd[1]);
    pairs[i]->fd[1] = -1;
    p->GetConnection()->OnReceive(0);
  }
  std::vector<uint32_t> Fames() const { return session.m_fame; }

  CFameCountingSession session;
  CPeerSet set;
  std::vector<std::unique_ptr<SocketPair>> pairs;
};

const std::vector<bool> kHaveEven = {true, false, true, false, true, false};
const std::vector<bool> kHaveFirstTwo = {true, true, false, false, false, false};

TEST_F(PeerFameTest, APeerWhoseLinkClosesTakesItsFameWithIt) {
  CPerson* a = Link(301, kHaveEven);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(Link(302, kHaveFirstTwo), nullptr);
  EXPECT_EQ(Fames(), (std::vector<uint32_t>{2, 1, 1, 0, 1, 0}));
  CloseRemote(0, a);
  EXPECT_EQ(Fames(), (std::vector<uint32_t>{1, 1, 0, 0, 0, 0})) << "only the peer still linked counts";
  set.RunPendingDestroys();
  EXPECT_EQ(Fames(), (std::vector<uint32_t>{1, 1, 0, 0, 0, 0})) << "the drop lowers nothing twice";
}

// A paused film closes its set and links afresh when it resumes: the peers of before count no more.
TEST_F(PeerFameTest, ClosingTheSetTakesEveryPeersFame) {
  ASSERT_NE(Link(401, kHaveEven), nullptr);
  ASSERT_NE(Link(402, kHaveFirstTwo), nullptr);
  set.CloseAll();
  EXPECT_EQ(Fames(), std::vector<uint32_t>(kBlocks, 0));
  ASSERT_NE(Link(403, kHaveFirstTwo), nullptr);
  EXPECT_EQ(Fames(), (std::vector<uint32_t>{1, 1, 0, 0, 0, 0}));
}

struct BrokenSetCase {
  const char* what;
  std::function<void(CFameCountingSession&)> change;
  const char* message;  // a regular expression the report must match
};

class PeerSetInvariantDeathTest : public PeerFameTest, public ::testing::WithParamInterface<BrokenSetCase> {};

TEST_P(PeerSetInvariantDeathTest, NextChangeOfTheSetStopsWithTheRuleAndTheFigures) {
#ifndef VEXO_INVARIANTS
  GTEST_SKIP() << "self-checks are compiled out of this build";
#endif
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  ASSERT_NE(Link(501, kHaveFirstTwo), nullptr);
  const BrokenSetCase& c = GetParam();
  EXPECT_DEATH(
      {
        c.change(session);
        set.UpdateFlow();
      },
      c.message)
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerSetInvariantDeathTest,
    ::testing::Values(
        BrokenSetCase{"a fame counted for a peer that is gone",
                      [](CFameCountingSession& s) { s.AddBlockFame(3); },
                      "invariant .*broken.*block 3 .of 6.: fame 1, 0 of the 1 listed peers have it"},
        BrokenSetCase{"a fame lowered for a peer that still shows the block",
                      [](CFameCountingSession& s) { s.RemoveBlockFame(1); },
                      "block 1 .of 6.: fame 0, 1 of the 1 listed peers have it"},
        BrokenSetCase{"a piece marked requested that no peer was asked for",
                      [](CFameCountingSession& s) {
                        s.SetPieceState(4, 9, IPeerSession::kPieceRequested);
                        s.AddPieceRequestNum(4, 9, 0);
                      },
                      "block 4 piece 9 requested: held by none of the 1 listed peers, request count 1"}));

}  // namespace
