// Film-session faults: the finish of films whose last block is an early one, resumed blocks
// that were damaged on disk, and writes the disk refuses.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>

#include "crypto/HashText.h"
#include "engine/core/EngineContext.h"
#include "engine/peer/Connection.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/Person.h"
#include "engine/session/FileSessionTestUtil.h"
#include "engine/session/FilmProgress.h"
#include "engine/session/MyFileDataIO.h"

namespace session_test {
namespace {

class FilmFaultsTest : public SessionFixture {
 protected:
  void TearDown() override {
    m_thread.reset();
    SessionFixture::TearDown();
  }
  CFileSession* Start(const Film& f, const std::string& path, RecordingSink& sink) {
    EXPECT_TRUE(GetEngineContext().HashDb().saveHash2Block(f.hashText.c_str(), f.table.data(), f.table.size()));
    if (!m_thread) m_thread = std::make_unique<TestSessionThread>();
    CFileSession* s = NewSession(f, path, &sink);
    s->AddRef();
    m_thread->Accept(s);
    EXPECT_TRUE(WaitFor([&] { return s->GetState() == CFileSession::kStateRunning; }));
    return s;
  }
  void Stop(CFileSession* s, RecordingSink& sink) {
    const int before = m_thread->m_nReleased;
    ASSERT_EQ(s->DestroyRequest(false), 1);
    ASSERT_TRUE(WaitFor([&] { return sink.m_nDestroy > 0; }));
    s->OnDestroyConfirmed();
    ASSERT_TRUE(WaitFor([&] { return m_thread->m_nReleased > before; }));
    s->Release();
  }
  std::unique_ptr<TestSessionThread> m_thread;
};

// The film finishes on the piece that completes it, whichever block that is: small films
// and films whose first blocks (the header test's) arrive last.
TEST_F(FilmFaultsTest, FinishRunsOnTheCompletingPiece) {
  struct Case {
    size_t size;
    std::vector<uint32_t> order;
  };
  const Case cases[] = {
      {1000, {0}},          {262144, {0}},           {262144 + 9, {1, 0}},
      {262144 + 9, {0, 1}}, {3 * 262144, {2, 1, 0}}, {4 * 262144 + 1, {4, 3, 2, 0, 1}},
  };
  uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, last block " << c.order.back());
    const Film f = MakeFilm(c.size, seed++);
    RecordingSink sink;
    CFileSession* s = Start(f, m_cache + "/" + f.hashText + ".mp4", sink);
    for (uint32_t b : c.order) m_thread->RunOnThread([&] { FeedBlocks(s, f, b, 1); });
    // The finish message posted by that piece runs on the next turn.
    m_thread->RunOnThread([] {});
    m_thread->RunOnThread([] {});
    EXPECT_EQ(sink.m_nComplete.load(), 1);
    EXPECT_FALSE(std::filesystem::exists(m_cache + "/" + f.hashText + ".mp4.zrrec"));
    Stop(s, sink);
    EXPECT_EQ(ReadAll(m_cache + "/" + f.hashText + ".mp4"), f.data);
  }
}

// A block the progress file names as complete but whose bytes were damaged on disk is found
// before it is read, served or counted: the film fetches it again and ends sound.
TEST_F(FilmFaultsTest, DamagedResumedBlockIsFetchedAgain) {
  const Film f = MakeFilm(4 * 262144 + 100, 51);
  ASSERT_TRUE(GetEngineContext().HashDb().saveHash2Block(f.hashText.c_str(), f.table.data(), f.table.size()));
  const std::string path = m_cache + "/" + f.hashText + ".mp4";
  {
    auto* s = NewSession(f, path, nullptr);
    s->init();
    FeedBlocks(s, f, 0, 3);
    s->SavePieces(true);
    s->deinit();
    s->Release();
  }
  {
    FILE* fp = fopen(path.c_str(), "r+b");
    ASSERT_NE(fp, nullptr);
    fseek(fp, 262144 + 1234, SEEK_SET);
    fputc(~f.data[262144 + 1234] & 0xFF, fp);
    fclose(fp);
  }
  auto* s = NewSession(f, path, nullptr);
  s->init();
  ASSERT_EQ(s->GetState(), CFileSession::kStateRunning);
  // Reading the damaged block gives nothing of it.
  std::vector<uint8_t> block(262144);
  EXPECT_FALSE(s->ReadCompleteBlock2Buffer(1, block.data()));
  // The rest arrives; the film is not complete until block 1 came again.
  FeedBlocks(s, f, 3, 2);
  EXPECT_FALSE(s->IsFinish());
  bool bad = false;
  EXPECT_EQ(s->GetBlockState(1, bad), CFileSession::kBlockMissing);
  EXPECT_EQ(s->GetBlockState(0, bad), CFileSession::kBlockComplete);
  FeedBlocks(s, f, 1, 1);
  EXPECT_TRUE(s->IsFinish());
  s->DoFinishFileSession();
  s->DestroyFileSession(false);
  s->deinit();
  s->Release();
  EXPECT_EQ(ReadAll(path), f.data);
}

// Wrong bytes are blamed exactly: a failed block whose pieces all came from one peer blames that
// peer at once; a failed block of several senders blames, once the block passes from others,
// only those whose pieces differ from the good copy. A blamed peer is dropped, and neither its
// user id nor its address is taken again for the film; the others stay.
TEST_F(FilmFaultsTest, PeersThatSendWrongDataAreBlamedExactlyAndRefused) {
  const Film f = MakeFilm(4 * 262144, 61);
  ASSERT_TRUE(GetEngineContext().HashDb().saveHash2Block(f.hashText.c_str(), f.table.data(), f.table.size()));
  const std::string path = m_cache + "/" + f.hashText + ".mp4";
  RecordingSink sink;
  auto* s = NewSession(f, path, &sink);
  s->init();
  ASSERT_EQ(s->GetState(), CFileSession::kStateRunning);
  CPeerSet* set = s->GetPeerSet();
  ASSERT_NE(set, nullptr);
  auto record = [](uint32_t uid, uint32_t ip) {
    RES_PEER_INFO r;
    r.nUID = uid;
    r.nNatType = 1;
    r.dwExternalIP = ip;
    r.wExternalPort = 7000;
    return r;
  };
  std::vector<CPerson*> held;
  auto peer = [&](uint32_t uid, uint32_t ip) {
    CPerson* p = set->MakePersonFromRecord(record(uid, ip));
    if (p) {
      p->AddRef();
      held.push_back(p);
    }
    return p;
  };
  auto send = [&](CPerson* p, uint32_t b, uint32_t piece, bool wrong) {
    const size_t off = size_t(b) * CFileSession::kBlockSize + piece * CFileSession::kPieceSize;
    std::vector<uint8_t> bytes(f.data.begin() + static_cast<long>(off),
                               f.data.begin() + static_cast<long>(off + s->GetPieceSize(b, piece)));
    if (wrong) bytes[7] ^= 0x5A;
    return s->OnPieceArrived(p, b, piece * CFileSession::kPieceSize, bytes.data(), static_cast<uint32_t>(bytes.size()));
  };
  auto dropped = [](CPerson* p) { return p->GetState() >= CPerson::kStateDropPending; };
  const uint32_t liarIp = 0x5A010101, partIp = 0x5A010102, honestIp = 0x5A010103, otherIp = 0x5A010104;
  CPerson* liar = peer(7001, liarIp);
  CPerson* partLiar = peer(7002, partIp);
  CPerson* honest = peer(7003, honestIp);
  CPerson* other = peer(7004, otherIp);
  ASSERT_TRUE(liar && partLiar && honest && other);
  const uint32_t pieces = s->GetNumPieces(0);

  // Block 0 wholly from the liar, one piece wrong: it alone is to blame.
  CFileSession::PieceResult last = CFileSession::kPieceStored;
  for (uint32_t p = 0; p < pieces; ++p) last = send(liar, 0, p, p == 5);
  EXPECT_EQ(last, CFileSession::kPieceBlockFailed);
  EXPECT_TRUE(dropped(liar));
  EXPECT_EQ(peer(7001, 0x5A0101F0), nullptr) << "the liar's id is refused for the film";
  EXPECT_EQ(peer(7101, liarIp), nullptr) << "so is its address";
  EXPECT_FALSE(dropped(partLiar) || dropped(honest) || dropped(other));

  // Block 1 from two peers, one wrong piece of the first: nobody can tell yet.
  for (uint32_t p = 0; p < pieces; ++p) last = send(p % 2 ? honest : partLiar, 1, p, p == 10);
  EXPECT_EQ(last, CFileSession::kPieceBlockFailed);
  EXPECT_FALSE(dropped(partLiar) || dropped(honest));
  // It passes from a third: the copy shows who sent the wrong piece.
  for (uint32_t p = 0; p < pieces; ++p) last = send(other, 1, p, false);
  EXPECT_EQ(last, CFileSession::kPieceBlockVerified);
  EXPECT_TRUE(dropped(partLiar));
  EXPECT_FALSE(dropped(honest)) << "its pieces matched the good copy";
  EXPECT_FALSE(dropped(other));
  EXPECT_EQ(peer(7002, partIp), nullptr);
  EXPECT_EQ(set->GetBannedCount(), 2u);

  // Block 0 from the honest peer now passes.
  for (uint32_t p = 0; p < pieces; ++p) last = send(honest, 0, p, false);
  EXPECT_EQ(last, CFileSession::kPieceBlockVerified);
  EXPECT_FALSE(dropped(honest));
  for (CPerson* p : held) p->Release();
  s->DestroyFileSession(false);
  s->deinit();
  s->Release();
}

// An honest seed that put the last piece into a copy of block 0 spoiled by a liar is kept off
// block 0 until it completes another block. With the liar gone, the window's other blocks in and
// many blocks still missing, block 0 must not hold the window: the seed fetches the next blocks,
// is asked for block 0 again after the first of them, and the film completes from it alone.
TEST_F(FilmFaultsTest, HonestSeedKeptOffASpoiledBlockIsAskedForItAgain) {
  constexpr uint32_t kBlocks = 16, kHonestUid = 7301, kLiarUid = 7302;
  const Film f = MakeFilm(kBlocks * CFileSession::kBlockSize, 71);
  ASSERT_TRUE(GetEngineContext().HashDb().saveHash2Block(f.hashText.c_str(), f.table.data(), f.table.size()));
  const std::string path = m_cache + "/" + f.hashText + ".mp4";
  RecordingSink sink;
  auto* s = NewSession(f, path, &sink);
  s->init();
  ASSERT_EQ(s->GetState(), CFileSession::kStateRunning);
  CPeerSet* set = s->GetPeerSet();
  ASSERT_NE(set, nullptr);
  // Blocks 1 to 3, the rest of the first window, are in already.
  FeedBlocks(s, f, 1, 3);

  // The honest seed: a link over a socket pair, a seed of the whole film that unchokes us.
  SocketPair sp;
  {
    const std::vector<uint8_t> id = TestPeerId(kHonestUid);
    PEER_HANDSHAKE_FLAGS flags;
    flags.bStartedByUs = true;
    flags.bHasHashList = true;
    auto* info = new ACCEPT_CONN_INFO;
    BuildPeerHandshake(info->handshake, false, flags, s->GetInfoHash(), id.data());
    info->fd = sp.fd[0];
    info->data.assign(info->handshake, info->handshake + 68);
    set->DoAcceptConn(info);
    delete info;
  }
  CPerson* honest = set->FindPerson(kHonestUid, CPerson::kStateConnected);
  ASSERT_NE(honest, nullptr);
  ASSERT_TRUE(honest->IsHandshaken());
  sp.ReadAll();  // our handshake, address and block map
  auto pump = [&] {
    if (honest->GetConnection()) honest->GetConnection()->OnReceive(0);
  };
  std::vector<uint8_t> hello;
  AppendPeerBitfieldMsg(hello, std::vector<bool>(kBlocks, true));
  AppendPeerMsg(hello, PEER_MSG_UNCHOKE);
  sp.Write(hello);
  pump();
  // What the fetcher asked of the seed since the last look (requests and emergency requests).
  std::vector<uint8_t> in;
  auto takeRequests = [&] {
    std::vector<uint8_t> more = sp.ReadAll();
    in.insert(in.end(), more.begin(), more.end());
    std::vector<PeerBlockRange> asked;
    size_t at = 0;
    while (in.size() - at >= 4 && in.size() - at >= 4 + size_t(GetBE32(in.data() + at))) {
      const uint32_t len = GetBE32(in.data() + at);
      PeerBlockRange r;
      if (len > 0 && (in[at + 4] == PEER_MSG_REQUEST || in[at + 4] == PEER_MSG_EMERGENCY_REQUEST) &&
          ReadPeerRequestMsg(in.data() + at, 4 + len, r))
        asked.push_back(r);
      at += 4 + len;
    }
    in.erase(in.begin(), in.begin() + static_cast<long>(at));
    return asked;
  };
  // The seed answers with the film's own bytes.
  auto answer = [&](const PeerBlockRange& r) {
    std::vector<uint8_t> m(kPieceHeaderLen + r.length);
    PutPeerPieceHeader(m.data(), r.block, r.offset, r.length, 0);
    std::memcpy(m.data() + kPieceHeaderLen, f.data.data() + size_t(r.block) * CFileSession::kBlockSize + r.offset,
                r.length);
    sp.Write(m);
    pump();
  };
  std::vector<PeerBlockRange> asked = takeRequests();
  ASSERT_FALSE(asked.empty());
  ASSERT_EQ(asked.front().block, 0u);

  // The liar's made-up pieces of block 0 arrive (the seed was asked for its first pieces only),
  // then a block wholly its own gives it away: it is dropped before block 0 is whole.
  RES_PEER_INFO rec;
  rec.nUID = kLiarUid;
  rec.nNatType = 1;
  rec.dwExternalIP = 0x5A010201;
  rec.wExternalPort = 7000;
  CPerson* liar = set->MakePersonFromRecord(rec);
  ASSERT_NE(liar, nullptr);
  liar->AddRef();
  auto lie = [&](uint32_t b, uint32_t piece) {
    std::vector<uint8_t> bytes(CFileSession::kPieceSize, 0x5A);
    s->OnPieceArrived(liar, b, piece * CFileSession::kPieceSize, bytes.data(), CFileSession::kPieceSize);
  };
  for (uint32_t piece = 40; piece < 64; ++piece) lie(0, piece);
  for (uint32_t piece = 0; piece < 64; ++piece) lie(8, piece);
  EXPECT_GE(liar->GetState(), CPerson::kStateDropPending);
  EXPECT_EQ(s->GetBadBlockCount(), 1u);

  // The seed answers everything it is asked; the flow pass (every second in the engine) runs
  // whenever it is asked nothing, and a second such pass in a row with nothing asked is a stall.
  bool keptOff = false;
  int idle = 0;
  for (int turn = 0; turn < 20000 && !s->IsFinish() && idle < 2; ++turn) {
    if (asked.empty()) {
      ++idle;
      honest->UpdateFlow();
      asked = takeRequests();
      continue;
    }
    idle = 0;
    for (const PeerBlockRange& r : asked) {
      answer(r);
      if (s->GetBadBlockCount() == 2u && honest->GetBadBlock() == 0) keptOff = true;
    }
    asked = takeRequests();
  }
  EXPECT_TRUE(keptOff) << "the seed completed the spoiled block 0 and was kept off it";
  EXPECT_EQ(s->GetBadBlockCount(), 2u);
  EXPECT_FALSE(honest->GetState() >= CPerson::kStateDropPending) << "the honest seed stays";
  const bool finished = s->IsFinish();
  EXPECT_TRUE(finished) << "the fetch stalled with " << s->GetBlocksLeft() << " blocks missing, block 0 "
                        << (s->Blocks().IsBlockCompleteState(0) ? "not among them" : "among them");
  liar->Release();
  if (finished) s->DoFinishFileSession();
  s->DestroyFileSession(false);
  s->deinit();
  s->Release();
  if (finished) {
    EXPECT_EQ(ReadAll(path), f.data);
  }
}

// A liar serves wrong pieces of the block-hash list beside an honest seed (a list of two pieces:
// a film of 210 blocks). Whoever sent the piece that completes a list that does not match, the
// honest seed keeps its link and is asked for the list again, nothing is said of a mismatch (a
// list that matches may still come), and once the honest seed's list matches, the liar is
// dropped for the wrong pieces it sent.
TEST_F(FilmFaultsTest, ASpoiledBlockHashListDoesNotShutTheHonestSeedOut) {
  constexpr uint32_t kBlocks = 210, kLiar = 7401, kHonest = 7402;
  constexpr uint32_t kList = IPeerSession::kHashBlockBase;
  // Only the list is fetched here: the film's bytes are never read. Each case has a list of its
  // own (a list that matched is kept in the hash library).
  auto filmOfList = [](uint32_t seed) {
    Film f;
    f.data.assign(size_t(kBlocks) * CFileSession::kBlockSize, 0);
    f.table = RandomBytes(kBlocks * 20, seed);
    f.hashText = TableHashText(f.table);
    return f;
  };
  enum Who { kL, kH };
  struct Case {
    const char* name;
    std::vector<std::vector<Who>> lists;  // who sends pieces 0 and 1 of each list in turn
  } cases[] = {
      {"the liar's piece first, the honest seed's last", {{kL, kH}, {kH, kH}}},
      {"the honest seed's piece first, the liar's last", {{kH, kL}, {kL, kL}, {kH, kH}}},
      {"the liar's whole list first", {{kL, kL}, {kH, kH}}},
  };
  uint32_t seed = 79;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Film f = filmOfList(seed++);
    const std::string path = m_cache + "/" + f.hashText + ".mp4";
    RecordingSink sink;
    auto* s = NewSession(f, path, &sink);
    s->init();
    ASSERT_EQ(s->GetState(), CFileSession::kStateRunning);
    ASSERT_EQ(s->GetNumPieces(kList), 2u);
    CPeerSet* set = s->GetPeerSet();
    // Both link to us as seeds holding the list.
    SocketPair links[2];
    CPerson* peers[2] = {};
    for (int i = 0; i < 2; ++i) {
      const uint32_t uid = i == kL ? kLiar : kHonest;
      const std::vector<uint8_t> id = TestPeerId(uid);
      PEER_HANDSHAKE_FLAGS flags;
      flags.bStartedByUs = true;
      flags.bHasHashList = true;
      ACCEPT_CONN_INFO info;
      BuildPeerHandshake(info.handshake, false, flags, s->GetInfoHash(), id.data());
      info.fd = links[i].fd[0];
      info.data.assign(info.handshake, info.handshake + 68);
      set->DoAcceptConn(&info);
      peers[i] = set->FindPerson(uid, CPerson::kStateConnected);
      ASSERT_NE(peers[i], nullptr);
      ASSERT_TRUE(peers[i]->IsHoldHashList());
      peers[i]->AddRef();
    }
    auto send = [&](Who who, uint32_t piece) {
      std::vector<uint8_t> bytes(f.table.begin() + piece * CFileSession::kPieceSize,
                                 f.table.begin() + piece * CFileSession::kPieceSize + s->GetPieceSize(kList, piece));
      if (who == kL) bytes[3] ^= 0x5A;
      s->OnPieceArrived(peers[who], kList, piece * CFileSession::kPieceSize, bytes.data(),
                        static_cast<uint32_t>(bytes.size()));
    };
    for (size_t l = 0; l < c.lists.size(); ++l) {
      SCOPED_TRACE(testing::Message() << "list " << l + 1);
      for (uint32_t piece = 0; piece < 2; ++piece) {
        CPerson* who = peers[c.lists[l][piece]];
        ASSERT_TRUE(who->GetState() == CPerson::kStateConnected && who->IsHoldHashList())
            << (who == peers[kL] ? "the liar" : "the honest seed") << " is not asked for the list now";
        send(c.lists[l][piece], piece);
      }
      EXPECT_EQ(peers[kH]->GetState(), CPerson::kStateConnected) << "the honest seed lost its link";
      EXPECT_EQ(sink.m_nMismatch.load(), 0);
    }
    EXPECT_TRUE(s->IsBlockHashOK());
    EXPECT_GE(peers[kL]->GetState(), CPerson::kStateDropPending) << "the liar stays";
    EXPECT_EQ(set->GetBannedCount(), 1u);
    EXPECT_TRUE(peers[kH]->IsHoldHashList());
    for (CPerson* p : peers) p->Release();
    s->DestroyFileSession(false);
    s->deinit();
    s->Release();
  }
}

// Every block of a film is here but no block-hash list. While no source has said whether it
// holds one (no peer is connected: blocks taken before, or named by the progress file of an
// earlier run), the film does not complete unchecked, as it may be a short link's first blocks;
// nor while a peer of the swarm without the list is linked (it is fetching the film and will
// hold the list; its word alone must not pass off a copy unchecked). A film whose only sources
// are HTTP sources without a list completes as it came (e2e_httpseed's seed server that
// redirects every request).
TEST_F(FilmFaultsTest, AFilmWithoutAListCompletesUncheckedOnlyOnceItsSourcesHoldNone) {
  const Film f = MakeFilm(5 * 262144 + 100, 55);
  const std::string path = m_cache + "/" + f.hashText + ".mp4";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "the blocks arrive" : "the blocks come from the progress file");
    RecordingSink sink;
    auto* s = NewSession(f, path, &sink);
    s->init();
    ASSERT_EQ(s->GetState(), CFileSession::kStateRunning);
    if (run == 0) FeedBlocks(s, f, 0, f.blocks());
    s->SavePieces(true);
    for (int tick = 0; tick < 3; ++tick) s->UpdateFlow();
    EXPECT_FALSE(s->IsFinish());
    if (run == 1) {
      // A peer of the swarm that holds no list links to us: the film still waits.
      SocketPair link;
      const std::vector<uint8_t> id = TestPeerId(7501);
      PEER_HANDSHAKE_FLAGS flags;
      flags.bStartedByUs = true;
      ACCEPT_CONN_INFO info;
      BuildPeerHandshake(info.handshake, false, flags, s->GetInfoHash(), id.data());
      info.fd = link.fd[0];
      info.data.assign(info.handshake, info.handshake + 68);
      s->GetPeerSet()->DoAcceptConn(&info);
      ASSERT_NE(s->GetPeerSet()->FindPerson(7501, CPerson::kStateConnected), nullptr);
      s->UpdateFlow();
      EXPECT_FALSE(s->IsFinish());
      EXPECT_EQ(sink.m_nComplete.load(), 0);
    }
    s->DestroyFileSession(false);
    s->deinit();
    s->Release();
  }
  EXPECT_EQ(ReadAll(path), f.data);
}

// A film whose blocks all came from an HTTP source without a list, beside a peer of the swarm
// that claims the list and every block and answers nothing. Asked for the list, that peer holds
// none once it let the longest repeat wait pass without a piece of it: the film then completes
// unchecked. Not before that wait, and not when a block has a piece from a peer of the swarm.
TEST_F(FilmFaultsTest, AMutePeerBesideAnHttpSourceWithoutAListDoesNotHoldTheFilmBack) {
  struct Case {
    const char* name;
    uint64_t waitMs;      // time past the list requests before the film's flow pass
    bool swarmPiece;      // one piece of the last block came from the peer of the swarm
    bool completes;
  } cases[] = {
      {"silent past the repeat wait", 60000, false, true},
      {"still within the repeat wait", 1000, false, false},
      {"a piece of a block came from the peer of the swarm", 60000, true, false},
  };
  uint32_t seed = 91;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Film f = MakeFilm(3 * 262144 + 500, seed++);
    const std::string path = m_cache + "/" + f.hashText + ".mp4";
    RecordingSink sink;
    auto* s = NewSession(f, path, &sink);
    s->init();
    ASSERT_EQ(s->GetState(), CFileSession::kStateRunning);
    CPeerSet* set = s->GetPeerSet();
    // The peer of the swarm: a seed of the whole film holding the list, unchoking us.
    constexpr uint32_t kMuteUid = 7601;
    SocketPair link;
    const std::vector<uint8_t> id = TestPeerId(kMuteUid);
    PEER_HANDSHAKE_FLAGS flags;
    flags.bStartedByUs = true;
    flags.bHasHashList = true;
    ACCEPT_CONN_INFO info;
    BuildPeerHandshake(info.handshake, false, flags, s->GetInfoHash(), id.data());
    info.fd = link.fd[0];
    info.data.assign(info.handshake, info.handshake + 68);
    const uint32_t blocks = f.blocks();
    const uint8_t bitfield[] = {0, 0, 0, 2, 5, static_cast<uint8_t>(0xFF00u >> blocks)};
    const uint8_t unchoke[] = {0, 0, 0, 1, 1};
    info.data.insert(info.data.end(), bitfield, bitfield + sizeof bitfield);
    info.data.insert(info.data.end(), unchoke, unchoke + sizeof unchoke);
    set->DoAcceptConn(&info);
    CPerson* mute = set->FindPerson(kMuteUid, CPerson::kStateConnected);
    ASSERT_NE(mute, nullptr);
    mute->AddRef();
    bool askedForList = false;
    for (const REQ_CACHE& r : mute->GetOutstanding())
      askedForList = askedForList || r.nBlock >= IPeerSession::kHashBlockBase;
    ASSERT_TRUE(askedForList) << "the case needs the peer asked for the list";
    // The HTTP source: a plain URL, linked.
    RES_PEER_INFO rec;
    rec.nUID = 7602;
    rec.nNatType = 1;
    rec.dwExternalIP = 0x7F000005;
    rec.wExternalPort = 8081;
    CPerson* http = set->MakePersonFromRecord(rec);
    ASSERT_NE(http, nullptr);
    http->AddRef();
    ASSERT_TRUE(http->SetSPURL("http://127.0.0.5:8081/film.mp4", nullptr, false));
    http->SetState(CPerson::kStateConnected);
    ASSERT_TRUE(http->IsHttpPeer() && !http->IsHoldHashList());
    for (uint32_t b = 0; b < blocks; ++b)
      for (uint32_t p = 0; p < s->GetNumPieces(b); ++p) {
        const uint64_t off = uint64_t(b) * CFileSession::kBlockSize + p * CFileSession::kPieceSize;
        CPerson* from = c.swarmPiece && b == blocks - 1 && p == 0 ? mute : http;
        s->OnPieceArrived(from, b, p * CFileSession::kPieceSize, f.data.data() + off, s->GetPieceSize(b, p));
      }
    s->UpdateFlow();
    EXPECT_FALSE(s->IsFinish()) << "the peer was asked for the list a moment ago";
    // The film's flow passes, once a second.
    for (uint64_t t = 0; t < c.waitMs; t += 1000) {
      PortTickAdvanceForTest(1000);
      s->UpdateFlow();
    }
    EXPECT_EQ(s->IsFileComplete(), c.completes);
    EXPECT_EQ(s->IsWholeWithoutHashList(), !c.completes);
    EXPECT_EQ(s->IsSilentOnHashList(kMuteUid), c.waitMs > CFileSession::kListAnswerMs);
    mute->Release();
    http->Release();
    s->DestroyFileSession(false);
    s->deinit();
    s->Release();
    if (c.completes) {
      EXPECT_EQ(ReadAll(path), f.data);
    }
  }
}

// A film whose only source is an HTTP source without a list, stopped part-way and started
// again: blocks the first run took from such sources alone count as theirs again (the progress
// file names them), and so do those of a film recorded as finished; the film completes unchecked
// without fetching them again. Blocks the first run took from a peer of the swarm, or that an
// older progress file names without their sources, are fetched again from the HTTP source once
// they alone hold the film back (never taken unchecked).
TEST_F(FilmFaultsTest, BlocksKeptByAnEarlierRunCountAsTheirSourcesDid) {
  enum Kept { kFromHttp, kFromSwarm, kOlderFile, kFinished };
  struct Case {
    const char* name;
    Kept kept;
    bool fetchedAgain;  // the kept blocks become missing in the second run
  } cases[] = {
      {"kept from an HTTP source without a list", kFromHttp, false},
      {"kept from a peer of the swarm", kFromSwarm, true},
      {"kept by an older progress file that names no sources", kOlderFile, true},
      {"finished unchecked in the first run", kFinished, false},
  };
  constexpr uint32_t kKept = 2;  // blocks 0 and 1 come in the first run
  uint32_t seed = 131;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Film f = MakeFilm(5 * 262144 + 300, seed++);
    const std::string path = m_cache + "/" + f.hashText + ".mp4";
    // An HTTP source of a plain URL, linked to the session's peer set.
    auto linkHttpSource = [](CFileSession* s) {
      RES_PEER_INFO rec;
      rec.nUID = 7701;
      rec.nNatType = 1;
      rec.dwExternalIP = 0x7F000005;
      rec.wExternalPort = 8081;
      CPerson* http = s->GetPeerSet()->MakePersonFromRecord(rec);
      EXPECT_NE(http, nullptr);
      if (!http) return http;
      http->AddRef();
      EXPECT_TRUE(http->SetSPURL("http://127.0.0.5:8081/film.mp4", nullptr, false));
      http->SetState(CPerson::kStateConnected);
      EXPECT_TRUE(http->IsHttpPeer() && !http->IsHoldHashList());
      return http;
    };
    auto feed = [&f](CFileSession* s, CPerson* from, uint32_t first, uint32_t count) {
      for (uint32_t b = first; b < first + count; ++b)
        for (uint32_t p = 0; p < s->GetNumPieces(b); ++p) {
          const uint64_t off = uint64_t(b) * CFileSession::kBlockSize + p * CFileSession::kPieceSize;
          s->OnPieceArrived(from, b, p * CFileSession::kPieceSize, f.data.data() + off, s->GetPieceSize(b, p));
        }
    };
    auto end = [](CFileSession* s, CPerson* http) {
      if (http) http->Release();
      s->DestroyFileSession(false);
      s->deinit();
      s->Release();
    };
    {
      RecordingSink sink;
      auto* s = NewSession(f, path, &sink);
      s->init();
      ASSERT_EQ(s->GetState(), CFileSession::kStateRunning);
      CPerson* http = linkHttpSource(s);
      // A null sender stands for a peer of the swarm.
      feed(s, c.kept == kFromSwarm ? nullptr : http, 0, c.kept == kFinished ? f.blocks() : kKept);
      s->UpdateFlow();
      ASSERT_EQ(s->IsFileComplete(), c.kept == kFinished);
      if (c.kept == kFinished) s->DoFinishFileSession();
      s->SavePieces(true);
      end(s, http);
    }
    if (c.kept == kOlderFile) {
      // The same progress file as an older build writes it: no section naming sources.
      CMyFileDataIO in((path + ".zrrec").c_str());
      CFilmProgress::Image image;
      uint8_t hash[20];
      ASSERT_TRUE(HashFromString(f.hashText.c_str(), hash));
      ASSERT_EQ(CFilmProgress::Parse(in, path, hash, f.size(), f.blocks(), image), CFilmProgress::kOk);
      ASSERT_EQ(image.httpRuns.size(), 1u);
      image.httpRuns.clear();
      CMyFileDataIO out(8192);
      CFilmProgress::Build(image, out);
      WriteAll(path + ".zrrec", Bytes(out.GetDataBuf(), out.GetDataBuf() + out.GetDataSize()));
    }
    RecordingSink sink;
    auto* s = NewSession(f, path, &sink);
    s->init();
    ASSERT_EQ(s->GetState(), CFileSession::kStateRunning);
    const uint32_t kept = c.kept == kFinished ? f.blocks() : kKept;
    bool bad = false;
    for (uint32_t b = 0; b < kept; ++b) EXPECT_EQ(s->GetBlockState(b, bad), CFileSession::kBlockComplete) << b;
    CPerson* http = linkHttpSource(s);
    feed(s, http, kept, f.blocks() - kept);
    s->UpdateFlow();
    for (uint32_t b = 0; b < kept; ++b)
      EXPECT_EQ(s->GetBlockState(b, bad), c.fetchedAgain ? CFileSession::kBlockMissing : CFileSession::kBlockComplete)
          << b;
    EXPECT_EQ(s->IsFileComplete(), !c.fetchedAgain);
    if (c.fetchedAgain) {
      // Once they came again from the HTTP source, the film completes.
      feed(s, http, 0, kept);
      s->UpdateFlow();
      EXPECT_TRUE(s->IsFileComplete());
    }
    end(s, http);
    EXPECT_EQ(ReadAll(path), f.data);
  }
}

// The disk refuses the film's writes (a file-size limit stands in for a full disk): the film
// stops with an error the application can show and fetches nothing more, and its progress file
// names every block that reached its file, those written since the last progress file too (as
// a stop on a signal does), and none that was refused: the next run fetches only those.
TEST_F(FilmFaultsTest, RefusedWritesStopTheFilmAndItsProgressFileNamesWhatWasStored) {
  const Film f = MakeFilm(12 * 262144, 52);
  const std::string path = m_cache + "/" + f.hashText + ".mp4";
  RecordingSink sink;
  CFileSession* s = Start(f, path, sink);
  m_thread->RunOnThread([&] {
    FeedBlocks(s, f, 0, 2);
    s->SavePieces(true);
  });
  const Bytes progress = ReadAll(path + ".zrrec");
  ASSERT_FALSE(progress.empty());
  // Four more blocks reach the file; the progress file is not due yet.
  m_thread->RunOnThread([&] {
    FeedBlocks(s, f, 2, 4);
    s->SavePieces(false);
  });
  ASSERT_EQ(ReadAll(path + ".zrrec"), progress) << "the case needs blocks written after the last progress file";
  {
    FileSizeLimit full(6 * 262144);
    ASSERT_TRUE(full.IsSet());
    m_thread->RunOnThread([&] {
      FeedBlocks(s, f, 7, 2);
      s->SavePieces(true);
    });
  }
  EXPECT_TRUE(s->HasStoppedOnWriteFailure());
  EXPECT_TRUE(WaitFor([&] {
    const auto st = sink.Status();
    return std::find(st.begin(), st.end(), kFilmStatusWriteFailed) != st.end();
  }));
  bool bad = false;
  EXPECT_NE(s->GetBlockState(7, bad), CFileSession::kBlockComplete);
  Stop(s, sink);

  // Opened again: what was stored is there, what was refused is fetched.
  RecordingSink sink2;
  CFileSession* again = Start(f, path, sink2);
  for (uint32_t b = 0; b < 6; ++b)
    EXPECT_EQ(again->GetBlockState(b, bad), CFileSession::kBlockComplete) << "block " << b << " is fetched again";
  EXPECT_EQ(again->GetBlockState(7, bad), CFileSession::kBlockMissing);
  EXPECT_EQ(again->GetBlockState(8, bad), CFileSession::kBlockMissing);
  m_thread->RunOnThread([&] { EXPECT_TRUE(again->VerifyResumedBlocks()); });
  Stop(again, sink2);
}

// Another program fills the cache's file system to its last page while the film runs (a tmpfs
// of the test's own, mounted in the test's private mount namespace): the film's next write is
// refused and the film stops, and its progress file, which now has no page to grow into, still
// names every block that reached the file, the blocks written since the last progress file too.
// Filled before the first progress file, the blocks written so far are named as well.
TEST_F(FilmFaultsTest, AFileSystemAnotherProgramFillsCostsNoVerifiedBlock) {
  struct Case {
    const char* name;
    uint32_t savedFirst;  // blocks written and named before the disk fills (0: no progress file yet)
    uint32_t writtenAfter;
  } cases[] = {
      {"blocks written since the last progress file", 2, 3},
      {"no progress file yet", 0, 3},
  };
  uint32_t seed = 95;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = m_cache + "/full" + std::to_string(seed);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3m") != 0)
      GTEST_SKIP() << "mounting a tmpfs needs root in a mount namespace of its own: " << std::strerror(errno);
    struct Unmount {
      std::string d;
      ~Unmount() { ::umount2(d.c_str(), MNT_DETACH); }
    } unmount{dir};
    const Film f = MakeFilm(8 * 262144, seed++);
    const std::string path = dir + "/" + f.hashText + ".mp4";
    RecordingSink sink;
    CFileSession* s = Start(f, path, sink);
    if (c.savedFirst > 0)
      m_thread->RunOnThread([&] {
        FeedBlocks(s, f, 0, c.savedFirst);
        s->SavePieces(true);
      });
    const uint32_t stored = c.savedFirst + c.writtenAfter;
    m_thread->RunOnThread([&] {
      FeedBlocks(s, f, c.savedFirst, c.writtenAfter);
      s->SavePieces(false);
      s->Storage().Writer().Drain();
    });
    // The other program takes every page left.
    {
      const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      off_t at = 0;
      for (off_t step = 1 << 20; step >= 4096; step /= 2)
        while (::fallocate(fd, 0, at, step) == 0) at += step;
      ::close(fd);
      struct statvfs v;
      ASSERT_EQ(::statvfs(dir.c_str(), &v), 0);
      ASSERT_EQ(v.f_bavail, 0u) << "the case needs a full file system";
    }
    m_thread->RunOnThread([&] {
      FeedBlocks(s, f, stored, 2);
      s->SavePieces(true);
    });
    EXPECT_TRUE(s->HasStoppedOnWriteFailure());
    Stop(s, sink);
    std::filesystem::remove(dir + "/filler");
    // Opened again: every block that reached the file is there, none is fetched again.
    RecordingSink sink2;
    CFileSession* again = Start(f, path, sink2);
    bool bad = false;
    for (uint32_t b = 0; b < stored; ++b)
      EXPECT_EQ(again->GetBlockState(b, bad), CFileSession::kBlockComplete) << "block " << b << " is fetched again";
    m_thread->RunOnThread([&] { EXPECT_TRUE(again->VerifyResumedBlocks()); });
    Stop(again, sink2);
  }
}

// The film's last block arrives after another program filled the file system (its file and its
// progress file had their room already): the film is whole, but the hash library cannot record
// its finish. Its progress file then stays, naming every block, so the next run takes the film
// as complete instead of starting over.
TEST_F(FilmFaultsTest, AFinishTheFullFileSystemCannotRecordKeepsTheProgressFile) {
  const std::string dir = m_cache + "/full";
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3m") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root in a mount namespace of its own: " << std::strerror(errno);
  struct Unmount {
    std::string d, config;
    ~Unmount() {
      GetEngineContext().HashDb().deinit();
      GetEngineContext().HashDb().init(config.c_str());
      ::umount2(d.c_str(), MNT_DETACH);
    }
  } unmount{dir, m_config};
  // The hash library lives on the same file system, as the application's does.
  const std::string config = dir + "/config";
  ASSERT_TRUE(std::filesystem::create_directory(config));
  GetEngineContext().HashDb().deinit();
  ASSERT_TRUE(GetEngineContext().HashDb().init(config.c_str()));
  const Film f = MakeFilm(6 * 262144, 97);
  const std::string path = dir + "/" + f.hashText + ".mp4";
  RecordingSink sink;
  CFileSession* s = Start(f, path, sink);
  m_thread->RunOnThread([&] {
    FeedBlocks(s, f, 0, f.blocks() - 1);
    s->SavePieces(true);
  });
  {
    // The film's file has its pages; then the other program takes every page left.
    const int data = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(data, 0);
    ASSERT_EQ(::fallocate(data, 0, 0, static_cast<off_t>(f.size())), 0);
    ::close(data);
    const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    off_t at = 0;
    for (off_t step = 1 << 20; step >= 4096; step /= 2)
      while (::fallocate(fd, 0, at, step) == 0) at += step;
    ::close(fd);
  }
  m_thread->RunOnThread([&] { FeedBlocks(s, f, f.blocks() - 1, 1); });
  ASSERT_TRUE(WaitFor([&] { return sink.m_nComplete.load() == 1; }));
  m_thread->RunOnThread([] {});
  EXPECT_FALSE(GetEngineContext().HashDb().isFileFinished(path.c_str(), f.hashText.c_str(), f.size()))
      << "the case needs a finish the hash library could not record";
  EXPECT_TRUE(std::filesystem::exists(path + ".zrrec"));
  Stop(s, sink);
  std::filesystem::remove(dir + "/filler");
  // Opened again: complete at once, recorded now, nothing fetched again.
  RecordingSink sink2;
  if (!m_thread) m_thread = std::make_unique<TestSessionThread>();
  CFileSession* again = NewSession(f, path, &sink2);
  again->AddRef();
  m_thread->Accept(again);
  ASSERT_TRUE(WaitFor([&] { return again->GetState() >= CFileSession::kStateRunning; }));
  EXPECT_EQ(again->GetState(), CFileSession::kStateCompleteAtOpen);
  EXPECT_TRUE(GetEngineContext().HashDb().isFileFinished(path.c_str(), f.hashText.c_str(), f.size()));
  Stop(again, sink2);
  EXPECT_FALSE(std::filesystem::exists(path + ".zrrec"));
  EXPECT_EQ(ReadAll(path), f.data);
}

// The cache's file system runs out of free files (inodes) while it still has pages: the film's
// data goes on being written, and so does its progress file, which needs no new file after the
// film opened (each image goes into a copy kept ahead and swaps places with the progress file;
// the first one leaves a spare behind). With only the data file's and the copy's inodes left at
// opening, the progress file is written in place. With only the data file's, no progress file can
// be made: the film stops and names its progress file as the file that failed.
TEST_F(FilmFaultsTest, AFileSystemWithoutFreeInodesCostsNoVerifiedBlock) {
  struct Case {
    const char* name;
    int leftAtOpen;  // inodes left when the film opens (-1: plenty, all taken once it opened)
    bool copyKept;   // the spare became the temporary copy (else the progress file is written in place)
    bool stops;
  } cases[] = {
      {"the inodes run out once the film opened", -1, true, false},
      {"two inodes left at opening", 2, false, false},
      {"one inode left at opening", 1, false, true},
  };
  uint32_t seed = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = m_cache + "/inodes" + std::to_string(seed);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,nr_inodes=64") != 0)
      GTEST_SKIP() << "mounting a tmpfs needs root in a mount namespace of its own: " << std::strerror(errno);
    struct Unmount {
      std::string d;
      ~Unmount() { ::umount2(d.c_str(), MNT_DETACH); }
    } unmount{dir};
    // Another program takes every free inode with empty files.
    int fillers = 0;
    auto takeEveryInode = [&] {
      for (;;) {
        const int fd =
            ::open((dir + "/filler" + std::to_string(fillers)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
          ASSERT_EQ(errno, ENOSPC);
          break;
        }
        ::close(fd);
        ++fillers;
      }
      struct statvfs v;
      ASSERT_EQ(::statvfs(dir.c_str(), &v), 0);
      ASSERT_EQ(v.f_ffree, 0u) << "the case needs a file system without free inodes";
      ASSERT_GT(v.f_bavail, 0u) << "the case needs free pages";
    };
    if (c.leftAtOpen >= 0) {
      ASSERT_NO_FATAL_FAILURE(takeEveryInode());
      for (int i = 0; i < c.leftAtOpen; ++i)
        ASSERT_TRUE(std::filesystem::remove(dir + "/filler" + std::to_string(--fillers)));
    }
    const Film f = MakeFilm(8 * 262144, seed++);
    const std::string path = dir + "/" + f.hashText + ".mp4";
    RecordingSink sink;
    CFileSession* s = Start(f, path, sink);
    if (c.leftAtOpen < 0) {
      ASSERT_NO_FATAL_FAILURE(takeEveryInode());
    }
    // Three progress writes, the last block left out (a whole film keeps no progress file).
    const uint32_t runs[][2] = {{0, 2}, {2, 3}, {5, 2}};
    for (const auto& run : runs)
      m_thread->RunOnThread([&] {
        FeedBlocks(s, f, run[0], run[1]);
        s->SavePieces(true);
      });
    if (c.stops) {
      EXPECT_TRUE(s->HasStoppedOnWriteFailure());
      bool progress = false;
      EXPECT_EQ(s->GetWriteFailedFile(&progress), path + ".zrrec");
      EXPECT_TRUE(progress);
      Stop(s, sink);
      continue;
    }
    EXPECT_FALSE(s->HasStoppedOnWriteFailure()) << "failed: " << s->GetWriteFailedFile();
    EXPECT_EQ(s->Storage().GetBlocksLostToProgress(), 0u);
    EXPECT_EQ(s->GetWriteFailedFile(), "");
    EXPECT_EQ(std::filesystem::exists(path + ".zrrec.sav"), c.copyKept);
    Stop(s, sink);
    // The film leaves its data and progress files, nothing else.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().rfind("filler", 0) != 0) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{f.hashText + ".mp4", f.hashText + ".mp4.zrrec"}));
    while (fillers > 0) std::filesystem::remove(dir + "/filler" + std::to_string(--fillers));
    // Opened again: every block verified before is there, none is fetched again.
    RecordingSink sink2;
    CFileSession* again = Start(f, path, sink2);
    bool bad = false;
    for (uint32_t b = 0; b < 7; ++b)
      EXPECT_EQ(again->GetBlockState(b, bad), CFileSession::kBlockComplete) << "block " << b << " is fetched again";
    EXPECT_EQ(again->GetBlockState(7, bad), CFileSession::kBlockMissing);
    m_thread->RunOnThread([&] { EXPECT_TRUE(again->VerifyResumedBlocks()); });
    Stop(again, sink2);
  }
}

// The data file's last close at the finish fails (the system did not take its last bytes): the
// film is not recorded as finished, stops with the write-failure status and keeps a progress
// file; opened again, it checks its blocks and finishes once they pass.
TEST_F(FilmFaultsTest, FailedFinalCloseLeavesTheFilmUnfinished) {
  const Film f = MakeFilm(3 * 262144 + 77, 53);
  const std::string path = m_cache + "/" + f.hashText + ".mp4";
  RecordingSink sink;
  CFileSession* s = Start(f, path, sink);
  CFileSessionEnv::SetFinishCloseFaultForTest(true);
  m_thread->RunOnThread([&] { FeedBlocks(s, f, 0, f.blocks()); });
  m_thread->RunOnThread([] {});
  m_thread->RunOnThread([] {});
  CFileSessionEnv::SetFinishCloseFaultForTest(false);
  EXPECT_FALSE(GetEngineContext().HashDb().isFileFinished(path.c_str(), f.hashText.c_str(), f.size()));
  EXPECT_TRUE(s->HasStoppedOnWriteFailure());
  EXPECT_FALSE(s->IsFileComplete());
  EXPECT_TRUE(WaitFor([&] {
    const auto st = sink.Status();
    return std::find(st.begin(), st.end(), kFilmStatusWriteFailed) != st.end();
  }));
  EXPECT_TRUE(std::filesystem::exists(path + ".zrrec"));
  Stop(s, sink);

  // Opened again, every block is checked before the film counts as whole.
  RecordingSink sink2;
  CFileSession* again = NewSession(f, path, &sink2);
  again->AddRef();
  m_thread->Accept(again);
  ASSERT_TRUE(WaitFor([&] { return again->GetState() >= CFileSession::kStateRunning; }));
  m_thread->RunOnThread([&] { EXPECT_TRUE(again->VerifyResumedBlocks()); });
  bool bad = false;
  EXPECT_EQ(again->GetBlockState(2, bad), CFileSession::kBlockComplete);
  Stop(again, sink2);
  EXPECT_EQ(ReadAll(path), f.data);
}

}  // namespace
}  // namespace session_test
