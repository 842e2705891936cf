// The playing position following the reader: which moves are seeks, and a seek that skips
// missing blocks plans its requests again from the new position.
#include <memory>

#include "engine/core/EngineContext.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/Person.h"
#include "engine/session/FileSessionTestUtil.h"

namespace session_test {
namespace {

constexpr uint32_t kBlocks = 60;
constexpr uint32_t kSentinel = 57;  // an in-progress block far from every position used

class FilmSeekTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    m_film = MakeFilm(size_t(kBlocks) * CFileSession::kBlockSize, 61);
    ASSERT_TRUE(GetEngineContext().HashDb().saveHash2Block(m_film.hashText.c_str(), m_film.table.data(), m_film.table.size()));
    m_thread = std::make_unique<TestSessionThread>();
    m_session = NewSession(m_film, m_cache + "/" + m_film.hashText + ".mp4", &m_sink);
    m_session->AddRef();
    m_thread->Accept(m_session);
    ASSERT_TRUE(WaitFor([&] { return m_session->GetState() == CFileSession::kStateRunning; }));
  }
  void TearDown() override {
    m_thread.reset();  // tears the film down
    m_session->Release();
    SessionFixture::TearDown();
  }
  // The reader moves to the block; the film follows (as a read or message 1624 does).
  void MoveTo(uint32_t block) {
    ASSERT_EQ(m_session->SetFilePointer(uint64_t(block) * CFileSession::kBlockSize), 1);
    m_thread->RunOnThread([&] { m_session->SetPlayingPosition(); });
  }
  // Blocks marked complete (their states only: nothing is read here).
  void Complete(uint32_t first, uint32_t last) {
    m_thread->RunOnThread([&] {
      for (uint32_t b = first; b <= last; ++b) m_session->SetBlockAndPieceState(b, CFileSession::kBlockComplete);
    });
  }
  // A block under way: in progress, state 3, with a piece stored (a piece marked requested
  // would need a peer holding the request). A re-plan makes it missing again and empties the
  // list, so the requests start from the new position's window.
  void InProgress(uint32_t block) {
    m_thread->RunOnThread([&] {
      m_session->SetPieceState(block, 0, CFileSession::kPiecePresent);
      m_session->SetBlockState(block, CFileSession::kBlockDownloading);
      m_session->Blocks().CacheBlock(block);
    });
  }
  bool Replanned() {
    bool inList = false;
    uint8_t state = 0;
    m_thread->RunOnThread([&] {
      const auto& list = m_session->Blocks().CachedBlocks();
      inList = std::find(list.begin(), list.end(), kSentinel) != list.end();
      bool bad = false;
      state = m_session->GetBlockState(kSentinel, bad);
    });
    EXPECT_EQ(inList, state == CFileSession::kBlockDownloading) << "list and state disagree";
    return !inList;
  }

  Film m_film;
  RecordingSink m_sink;
  std::unique_ptr<TestSessionThread> m_thread;
  CFileSession* m_session = nullptr;
};

TEST(FilmSeekRule, ContinuousMovesAndSeeks) {
  struct Case {
    uint32_t from, to;
    uint64_t index;
    bool seek;
  };
  const uint64_t idx = 50ull * CFileSession::kBlockSize;
  const Case cases[] = {
      {13, 17, 0, false},                                            // four blocks on: reading on
      {13, 18, 0, true},                                             // five on: a seek
      {13, 12, 0, true},                                             // back: a seek
      {3, 9, 0, false},                                              // both in the first blocks
      {10, 0, 0, false},    {11, 0, 0, true}, {20, 52, idx, false},  // to the index: the reader looks at it
      {52, 20, idx, false},                                          // back from the index
      {30, 20, idx, true},                                           // before the index, not from it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " index " << c.index);
    EXPECT_EQ(CFileSession::IsSeek(c.from, 0, c.to, 0, c.index), c.seek);
  }
}

TEST_F(FilmSeekTest, SeekPastMissingBlocksPlansAgainFromTheNewPosition) {
  struct Case {
    const char* what;
    uint32_t from, to;
    uint32_t completeFirst, completeLast;  // blocks made complete first (first > last: none)
    bool replan;
  };
  const Case cases[] = {
      {"reading on", 13, 17, 1, 0, false},
      {"forward over complete blocks", 13, 18, 13, 17, false},
      {"forward over a missing block", 13, 40, 13, 38, true},
      {"far forward, nothing there", 2, 45, 1, 0, true},
      {"back to a missing block", 45, 20, 21, 44, true},
      {"back over complete blocks", 45, 20, 20, 44, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_thread->RunOnThread([&] {
      for (uint32_t b = 0; b < kBlocks; ++b) m_session->SetBlockAndPieceState(b, CFileSession::kBlockMissing);
    });
    MoveTo(c.from);
    if (c.completeFirst <= c.completeLast) Complete(c.completeFirst, c.completeLast);
    InProgress(kSentinel);
    MoveTo(c.to);
    EXPECT_EQ(m_session->GetPlayBlock(), c.to);
    EXPECT_EQ(Replanned(), c.replan);
  }
}

// The blocks of the whole request messages in a byte stream, in order.
std::vector<uint32_t> RequestedBlocks(const std::vector<uint8_t>& v, size_t from) {
  std::vector<uint32_t> blocks;
  size_t i = from;
  while (i + 4 <= v.size()) {
    const uint32_t len = GetBE32(v.data() + i);
    if (i + 4 + len > v.size()) break;
    if (len == 13 && v[i + 4] == PEER_MSG_REQUEST) blocks.push_back(GetBE32(v.data() + i + 5));
    i += 4 + len;
  }
  return blocks;
}

// A peer that holds the whole film is linked to the film over a socket pair. The film asks it
// for the blocks at the playing position; after a seek far ahead, its next requests are for
// the new position's blocks.
TEST_F(FilmSeekTest, AfterASeekRequestsGoToTheNewPositionFirst) {
  SocketPair sp;
  m_thread->RunOnThread([&] {
    std::vector<uint8_t> id(20, 0);
    id[0] = 'v';
    id[1] = 'f';
    id[2] = '-';
    PutLE32(id.data() + 3, 777);
    PutLE32(id.data() + 7, 0x01000000);
    id[15] = 0x80;
    uint8_t hs[68];
    PEER_HANDSHAKE_FLAGS f;
    f.bStartedByUs = true;
    f.bHasHashList = true;
    BuildPeerHandshake(hs, false, f, m_session->GetInfoHash(), id.data());
    auto* info = new ACCEPT_CONN_INFO;
    info->fd = sp.fd[0];
    sp.fd[0] = -1;  // the peer's connection owns it now
    std::memcpy(info->handshake, hs, 68);
    info->data.assign(hs, hs + 68);
    m_session->GetPeerSet()->DoAcceptConn(info);
    delete info;
  });
  ASSERT_EQ(m_session->GetPeerSet()->GetPersonCount(), 1u);
  std::vector<uint8_t> m;
  AppendPeerBitfieldMsg(m, std::vector<bool>(kBlocks, true));
  AppendPeerMsg(m, PEER_MSG_UNCHOKE);
  sp.Write(m);
  std::vector<uint8_t> out;
  ASSERT_TRUE(WaitFor([&] {
    std::vector<uint8_t> more = sp.ReadAll();
    out.insert(out.end(), more.begin(), more.end());
    return !RequestedBlocks(out, 68).empty();
  }));
  EXPECT_LT(RequestedBlocks(out, 68).front(), 5u) << "the first requests are for the film's start";

  // The reader seeks far ahead; the peer delivers nothing of the old requests.
  const size_t seen = out.size();
  MoveTo(40);
  ASSERT_TRUE(WaitFor(
      [&] {
        std::vector<uint8_t> more = sp.ReadAll();
        out.insert(out.end(), more.begin(), more.end());
        return !RequestedBlocks(out, seen).empty();
      },
      3000))
      << "no request after the seek";
  for (uint32_t b : RequestedBlocks(out, seen))
    EXPECT_GE(b, 40u) << "a request after the seek is not for the new position";
  const std::vector<uint8_t> ids = MessageIds(std::vector<uint8_t>(out.begin() + long(seen), out.end()));
  EXPECT_NE(std::find(ids.begin(), ids.end(), PEER_MSG_CANCEL), ids.end()) << "the old requests were not cancelled";
}

}  // namespace
}  // namespace session_test
