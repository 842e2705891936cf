// Film geometry, block and piece states, piece arrival and block verification, the header
// test and the flow report.
#include "engine/core/EngineContext.h"
#include "crypto/CRC32.h"
#include "engine/peer/PeerSet.h"
#include "engine/session/FileSessionTestUtil.h"
#include "port/PortTick.h"

namespace session_test {
namespace {

// A session used only for its geometry and states (no files): released at scope end.
struct GeometrySession {
  explicit GeometrySession(uint64_t size) : s(new CFileSession(GetEngineContext())) { s->SetFileSize(size, false); }
  ~GeometrySession() { s->Release(); }
  CFileSession* s;
};

TEST(FileSessionGeometryTest, BlocksPiecesAndHashBlocks) {
  struct Case {
    uint64_t size;
    uint32_t blocks, hashBlocks, lastBlockSize, lastPieces, lastPieceSize, lastHashBlockSize;
  } cases[] = {
      {1, 1, 1, 1, 1, 1, 20},
      {262143, 1, 1, 262143, 64, 4095, 20},
      {262144, 1, 1, 262144, 64, 4096, 20},
      {262145, 2, 1, 1, 1, 1, 40},
      {0, 1, 1, 262144, 64, 4096, 20},  // 0 is taken as one whole block
      {uint64_t(13108) * 262144, 13108, 2, 262144, 64, 4096, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    GeometrySession g(c.size);
    CFileSession* s = g.s;
    ASSERT_EQ(s->GetNumBlocks(), c.blocks);
    EXPECT_EQ(s->GetBlockHashBlockNum(), c.hashBlocks);
    const uint32_t last = c.blocks - 1;
    EXPECT_EQ(s->GetBlockSize(last), c.lastBlockSize);
    EXPECT_EQ(s->GetNumPieces(last), c.lastPieces);
    EXPECT_EQ(s->GetPieceSize(last, c.lastPieces - 1), c.lastPieceSize);
    EXPECT_EQ(s->GetPieceSize(last, c.lastPieces), 0u);
    const uint32_t lastHash = CFileSession::kHashBlockBase + c.hashBlocks - 1;
    EXPECT_EQ(s->GetBlockSize(lastHash), c.lastHashBlockSize);
    EXPECT_EQ(s->GetPieceOffset(lastHash, 1), int64_t(c.hashBlocks - 1) * 262144 + 4096);
    EXPECT_EQ(s->GetPieceOffset(last, 2), int64_t(last) * 262144 + 8192);
    // Numbers in neither range.
    bool bad = false;
    EXPECT_EQ(s->GetBlockState(c.blocks, bad), 0);
    EXPECT_TRUE(bad);
    EXPECT_EQ(s->GetPieceOffset(CFileSession::kHashBlockBase + c.hashBlocks, 0), -1);
    // Hash blocks start missing, film blocks in state 0 until the opening.
    EXPECT_EQ(s->GetBlockState(CFileSession::kHashBlockBase, bad), CFileSession::kBlockMissing);
    EXPECT_EQ(s->GetBlockState(0, bad), 0);
  }
}

TEST(FileSessionGeometryTest, PieceAndBlockStateRules) {
  GeometrySession g(3 * 262144);
  CFileSession* s = g.s;
  s->SetBlockAndPieceState(1, CFileSession::kBlockComplete);
  // One piece back to missing: the block is missing, its other pieces stay present.
  s->SetPieceState(1, 5, CFileSession::kPieceMissing);
  bool bad = false;
  EXPECT_EQ(s->GetBlockState(1, bad), CFileSession::kBlockMissing);
  EXPECT_EQ(s->GetPieceState(1, 4), CFileSession::kPiecePresent);
  // Every piece missing: missing; a piece beyond the block is ignored and reads 0.
  s->SetBlockAndPieceState(2, CFileSession::kBlockDownloading);
  for (uint32_t p = 0; p < 64; ++p) s->SetPieceState(2, p, CFileSession::kPieceMissing);
  EXPECT_EQ(s->GetBlockState(2, bad), CFileSession::kBlockMissing);
  s->SetPieceState(2, 64, CFileSession::kPiecePresent);
  EXPECT_EQ(s->GetPieceState(2, 64), 0);
  // A downloading block without outstanding requests falls back to missing.
  s->SetBlockAndPieceState(0, CFileSession::kBlockMissing);
  s->SetBlockState(0, CFileSession::kBlockDownloading);
  s->AddPieceRequestNum(0, 3, 0);
  EXPECT_EQ(s->CheckBlockState(0), CFileSession::kBlockDownloading);
  s->DelPieceRequestNum(0, 3);
  EXPECT_EQ(s->CheckBlockState(0), CFileSession::kBlockMissing);
  // Request counts and due ticks stagger by queue depth.
  uint32_t due = 0;
  s->AddPieceRequestNum(0, 7, 3);
  EXPECT_EQ(s->AddPieceRequestNum(0, 7, 0), 2u);
  EXPECT_EQ(s->GetPieceRequestNum(0, 7, due), 2u);
  // Percentage: complete blocks count whole, present pieces of downloading blocks 4096.
  s->SetBlockAndPieceState(1, CFileSession::kBlockComplete);
  s->SetBlockAndPieceState(2, CFileSession::kBlockMissing);
  s->SetBlockState(2, CFileSession::kBlockDownloading);
  s->SetPieceState(2, 0, CFileSession::kPiecePresent);
  uint64_t have = 0;
  EXPECT_EQ(s->GetDownloadPercentage(have), (262144u + 4096u) * 100 / (3 * 262144));
  EXPECT_EQ(have, 262144u + 4096u);
}

class FileSessionArrivalTest : public SessionFixture {
 protected:
  // Opens a session for f (its table in the hash library when withTable) on this thread.
  CFileSession* Open(const Film& f, bool withTable) {
    if (withTable) {
      EXPECT_TRUE(GetEngineContext().HashDb().saveHash2Block(f.hashText.c_str(), f.table.data(), f.table.size()));
    }
    CFileSession* s = NewSession(f, m_cache + "/" + f.hashText + ".mp4", &m_sink);
    s->init();
    return s;
  }
  RecordingSink m_sink;
};

TEST_F(FileSessionArrivalTest, PiecesCompleteBlocksAndBadBlocksAreTakenAgain) {
  const Film f = MakeFilm(3 * 262144 + 5000, 7);
  CFileSession* s = Open(f, true);
  ASSERT_EQ(s->GetState(), CFileSession::kStateRunning);
  ASSERT_TRUE(s->IsBlockHashOK());
  int percent = -1;
  EXPECT_FALSE(s->IsFileHeaderComplete(percent));
  EXPECT_EQ(percent, 0);

  // Block 0 arrives whole; block 1 arrives with one byte flipped.
  FeedBlocks(s, f, 0, 1);
  EXPECT_FALSE(s->IsFileHeaderComplete(percent));
  EXPECT_EQ(percent, 50);
  Bytes corrupt(f.data.begin() + 262144, f.data.begin() + 2 * 262144);
  corrupt[70000] ^= 0x01;
  CFileSession::PieceResult last = CFileSession::kPieceStored;
  for (uint32_t p = 0; p < 64; ++p) last = s->OnPieceArrived(nullptr, 1, p * 4096, corrupt.data() + p * 4096, 4096);
  EXPECT_EQ(last, CFileSession::kPieceBlockFailed);
  bool bad = false;
  EXPECT_EQ(s->GetBlockState(1, bad), CFileSession::kBlockMissing);
  EXPECT_EQ(s->GetPieceState(1, 0), CFileSession::kPieceMissing);
  EXPECT_EQ(s->GetBadBlockCount(), 1u);
  EXPECT_FALSE(s->IsFileHeaderComplete(percent));

  // Fetched again: verified; a second copy of a piece is a duplicate.
  FeedBlocks(s, f, 1, 1);
  EXPECT_EQ(s->GetBlockState(1, bad), CFileSession::kBlockComplete);
  EXPECT_EQ(s->OnPieceArrived(nullptr, 1, 0, f.data.data() + 262144, 4096), CFileSession::kPieceDuplicate);
  EXPECT_TRUE(s->IsFileHeaderComplete(percent));
  EXPECT_EQ(percent, 100);
  // A complete, sound block refuses pieces.
  EXPECT_EQ(s->WritePiece(f.data.data(), 0, 0, 4096), 0);

  // Wrong lengths are dropped unread; a matching CRC-32 trailer is accepted.
  EXPECT_EQ(s->OnPieceArrived(nullptr, 2, 0, f.data.data() + 2 * 262144, 4000), CFileSession::kPieceDropped);
  Bytes withCrc(f.data.begin() + 2 * 262144, f.data.begin() + 2 * 262144 + 4096);
  withCrc.resize(4100, 0);
  EXPECT_EQ(s->OnPieceArrived(nullptr, 2, 0, withCrc.data(), 4100), CFileSession::kPieceDropped);
  CCRC32 crc;
  const uint32_t c = crc.Get_CRC(withCrc.data(), 4096);
  std::memcpy(withCrc.data() + 4096, &c, 4);
  EXPECT_EQ(s->OnPieceArrived(nullptr, 2, 0, withCrc.data(), 4100), CFileSession::kPieceStored);
  EXPECT_EQ(s->GetPieceState(2, 0), CFileSession::kPiecePresent);

  uint64_t have = 0, up = 0;
  uint32_t down = 0, upRate = 0, pct = 0;
  int a = 7, b = 7, c2 = 7, d = 7;
  s->GetFlowRpt(have, up, down, upRate, pct, a, b, c2, d);
  EXPECT_EQ(have, 2u * 262144 + 4096);
  EXPECT_EQ(pct, uint32_t(have * 100 / f.size()));
  EXPECT_EQ(a + b + c2 + d, 28);  // left untouched

  // The short last block (one piece of 5000 - 4096 bytes after a full one).
  FeedBlocks(s, f, 2, 2);
  EXPECT_TRUE(s->IsFinish());
  ASSERT_NE(s->GetPeerSet(), nullptr);
  EXPECT_EQ(s->GetPeerSet()->GetMaxConnection(), 40);
  s->DoFinishFileSession();
  EXPECT_EQ(m_sink.m_nComplete, 1);
  EXPECT_EQ(s->GetPeerSet()->GetMaxConnection(), 15) << "a finished film holds at most 15 peers";
  s->deinit();
  s->Release();
  EXPECT_EQ(ReadAll(m_cache + "/" + f.hashText + ".mp4"), f.data);
}

TEST_F(FileSessionArrivalTest, BlockHashTableFetchedAsHashBlocks) {
  const Film f = MakeFilm(5 * 262144, 11);
  CFileSession* s = Open(f, false);
  ASSERT_FALSE(s->IsBlockHashOK());
  // Without a table blocks count as verified, even a damaged one.
  Bytes damaged = f.data;
  damaged[3 * 262144 + 9] ^= 0x80;
  Film wrong = f;
  wrong.data = damaged;
  FeedBlocks(s, wrong, 0, 4);
  bool bad = false;
  EXPECT_EQ(s->GetBlockState(3, bad), CFileSession::kBlockComplete);
  int percent = 0;
  EXPECT_TRUE(s->IsFileHeaderComplete(percent));  // nothing to verify against yet

  // A table that does not hash to the film's name is thrown away.
  Bytes fake = f.table;
  fake[0] ^= 1;
  s->OnPieceArrived(nullptr, CFileSession::kHashBlockBase, 0, fake.data(), fake.size());
  EXPECT_FALSE(s->IsBlockHashOK());
  EXPECT_EQ(s->GetBlockState(CFileSession::kHashBlockBase, bad), CFileSession::kBlockMissing);

  // The right table is adopted, saved, and the damaged block re-verified away.
  s->OnPieceArrived(nullptr, CFileSession::kHashBlockBase, 0, f.table.data(), f.table.size());
  EXPECT_TRUE(s->IsBlockHashOK());
  EXPECT_EQ(s->GetBlockState(3, bad), CFileSession::kBlockMissing);
  EXPECT_EQ(s->GetBlockState(2, bad), CFileSession::kBlockComplete);
  EXPECT_TRUE(s->IsFileHeaderComplete(percent));
  Bytes out(f.table.size());
  uint32_t len = out.size();
  EXPECT_TRUE(GetEngineContext().HashDb().loadHash2Block(f.hashText.c_str(), out.data(), len));
  s->deinit();
  s->Release();
}

TEST_F(FileSessionArrivalTest, BlockCheckOffSkipsVerification) {
  m_settings.bNotVerifyHashBlock = true;
  ApplySettings();
  const Film f = MakeFilm(2 * 262144, 3);
  CFileSession* s = Open(f, true);
  Film wrong = f;
  wrong.data[100] ^= 1;
  FeedBlocks(s, wrong, 0, 1);
  bool bad = false;
  EXPECT_EQ(s->GetBlockState(0, bad), CFileSession::kBlockComplete);
  s->deinit();
  s->Release();
}

TEST_F(FileSessionArrivalTest, PeerReportedBadBlock) {
  const Film f = MakeFilm(2 * 262144, 5);
  CFileSession* s = Open(f, true);
  FeedBlocks(s, f, 0, 1);
  // A sound block survives the check.
  s->OnBadBlockCheck(0);
  bool bad = false;
  EXPECT_EQ(s->GetBlockState(0, bad), CFileSession::kBlockComplete);
  // Damage block 0 on disk: an incomplete film drops it.
  s->SavePieces(true);
  {
    FILE* fp = fopen((m_cache + "/" + f.hashText + ".mp4").c_str(), "r+b");
    ASSERT_NE(fp, nullptr);
    fseek(fp, 10, SEEK_SET);
    fputc(~f.data[10] & 0xFF, fp);
    fclose(fp);
  }
  // Within the period the check is answered from the block's known state: no re-read.
  s->OnBadBlockCheck(0);
  EXPECT_EQ(s->GetBlockState(0, bad), CFileSession::kBlockComplete);
  // A period later the block is read back once and the damage found.
  PortTickAdvanceForTest(CFileSession::kRecheckPeriodMs + 1);
  s->OnBadBlockCheck(0);
  EXPECT_EQ(s->GetBlockState(0, bad), CFileSession::kBlockMissing);
  PortTickResetOffsetForTest();
  s->deinit();
  s->Release();
}

}  // namespace
}  // namespace session_test
