// The film's write path: pieces written on the writer's thread stay readable until they reach
// the file, a refused write stops the film, a close writes what was queued, and the progress
// file never names a block whose bytes are not in the file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "engine/core/EngineContext.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/Person.h"
#include "engine/session/FileSessionTestUtil.h"

namespace session_test {
namespace {

constexpr uint32_t kBlock = CFileSession::kBlockSize;

class FilmWriterTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    m_film = MakeFilm(8 * kBlock + 5000, 71);
    ASSERT_TRUE(GetEngineContext().HashDb().saveHash2Block(m_film.hashText.c_str(), m_film.table.data(), m_film.table.size()));
    m_path = m_cache + "/" + m_film.hashText + ".mp4";
  }
  // A film started on this thread, its writer held (a disk that has not taken anything yet).
  CFileSession* OpenHeld() {
    CFileSession* s = NewSession(m_film, m_path, nullptr);
    s->init();
    EXPECT_EQ(s->GetState(), CFileSession::kStateRunning);
    s->Storage().Writer().HoldForTest(true);
    return s;
  }
  static void Close(CFileSession* s) {
    s->DestroyFileSession(false);
    s->deinit();
    s->Release();
  }
  bool FileHolds(uint32_t nBlock) const {
    const Bytes disk = ReadAll(m_path);
    const uint64_t at = uint64_t(nBlock) * kBlock;
    const size_t len = std::min<size_t>(kBlock, m_film.size() - at);
    return disk.size() >= at + len && std::memcmp(disk.data() + at, m_film.data.data() + at, len) == 0;
  }
  Bytes Slice(uint32_t nBlock) const {
    const size_t at = size_t(nBlock) * kBlock;
    return Bytes(m_film.data.begin() + long(at),
                 m_film.data.begin() + long(std::min<size_t>(at + kBlock, m_film.size())));
  }
  Film m_film;
  std::string m_path;
};

// Blocks handed to the writer but not yet in the file read back whole, for the player, for
// peers and for the block check, from the writer's runs.
TEST_F(FilmWriterTest, QueuedBlocksReadFromTheWriter) {
  m_settings.bCrc2Player = false;  // the player reads pieces before their block is checked
  ApplySettings();
  CFileSession* s = OpenHeld();
  FeedBlocks(s, m_film, 0, 3);
  // Half of block 3: its pieces are queued as a run, the block is not yet checked.
  for (uint32_t p = 0; p < 32; ++p)
    s->OnPieceArrived(nullptr, 3, p * CFileSession::kPieceSize, m_film.data.data() + 3 * kBlock + p * 4096, 4096);
  ASSERT_TRUE(s->SavePieces(false));
  EXPECT_EQ(s->GetPendingPieceCount(), 0u);
  EXPECT_TRUE(s->Storage().Writer().HasRuns());
  EXPECT_FALSE(FileHolds(0));
  EXPECT_FALSE(FileHolds(2));

  Bytes block(kBlock);
  for (uint32_t b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    ASSERT_TRUE(s->ReadCompleteBlock2Buffer(b, block.data()));
    EXPECT_EQ(block, Slice(b));
    Bytes piece(4096);
    ASSERT_TRUE(s->ReadPieceFromCache(piece.data(), b, 8192, 4096, nullptr));
    EXPECT_EQ(0, std::memcmp(piece.data(), m_film.data.data() + b * kBlock + 8192, 4096));
  }
  // The player's read of the half block stops where its pieces end.
  int got = 0;
  ASSERT_TRUE(s->ReadPieceAlign(3, 0, 64, block.data(), got));
  EXPECT_EQ(got, 32 * 4096);
  EXPECT_EQ(0, std::memcmp(block.data(), m_film.data.data() + 3 * kBlock, size_t(got)));
  // The rest of block 3 arrives: its check reads the queued half back and passes.
  for (uint32_t p = 32; p < 64; ++p)
    EXPECT_EQ(s->OnPieceArrived(nullptr, 3, p * 4096, m_film.data.data() + 3 * kBlock + p * 4096, 4096),
              p == 63 ? CFileSession::kPieceBlockVerified : CFileSession::kPieceStored);

  s->Storage().Writer().HoldForTest(false);
  ASSERT_TRUE(s->SavePieces(true));
  EXPECT_FALSE(s->Storage().Writer().HasRuns());
  for (uint32_t b = 0; b < 4; ++b) EXPECT_TRUE(FileHolds(b)) << b;
  Close(s);
}

// Pieces that came out of order: some of a block's pieces reached the writer while an earlier
// stretch was still missing, and that stretch and the rest then came and wait in memory. The
// block's check reads the queued pieces past the gap from the writer and passes, and the peer
// that sent them all is not taken for a liar.
TEST_F(FilmWriterTest, BlockCheckReadsQueuedPiecesPastAGap) {
  CFileSession* s = OpenHeld();
  FeedBlocks(s, m_film, 0, 3);
  ASSERT_TRUE(s->SavePieces(false));
  RES_PEER_INFO rec;
  rec.nUID = 7401;
  rec.nNatType = 1;
  rec.dwExternalIP = 0x5A010301;
  rec.wExternalPort = 7000;
  CPerson* sender = s->GetPeerSet()->MakePersonFromRecord(rec);
  ASSERT_NE(sender, nullptr);
  sender->AddRef();
  const uint8_t* block3 = m_film.data.data() + 3 * kBlock;
  auto arrive = [&](uint32_t p) { return s->OnPieceArrived(sender, 3, p * 4096, block3 + p * 4096, 4096); };
  for (uint32_t p = 0; p < 50; ++p) arrive(p);
  for (uint32_t p = 53; p < 56; ++p) arrive(p);
  ASSERT_TRUE(s->SavePieces(false));
  ASSERT_EQ(s->GetPendingPieceCount(), 0u);
  ASSERT_TRUE(s->Storage().Writer().HasRuns());
  for (uint32_t p = 50; p < 53; ++p) EXPECT_EQ(arrive(p), CFileSession::kPieceStored);
  for (uint32_t p = 56; p < 64; ++p)
    EXPECT_EQ(arrive(p), p == 63 ? CFileSession::kPieceBlockVerified : CFileSession::kPieceStored) << p;
  EXPECT_EQ(s->GetBadBlockCount(), 0u);
  EXPECT_EQ(s->GetPeerSet()->GetBannedCount(), 0u);
  EXPECT_LT(sender->GetState(), CPerson::kStateDropPending);
  sender->Release();
  Bytes block(kBlock);
  EXPECT_TRUE(s->ReadCompleteBlock2Buffer(3, block.data()));
  EXPECT_EQ(block, Slice(3));

  s->Storage().Writer().HoldForTest(false);
  ASSERT_TRUE(s->SavePieces(true));
  for (uint32_t b = 0; b < 4; ++b) EXPECT_TRUE(FileHolds(b)) << b;
  Close(s);
}

// While the progress file waits for its spacing, the pieces of an unfinished block stay
// buffered: they reach the writer as one run with their block when it completes, never one
// write per piece.
TEST_F(FilmWriterTest, PiecesReachTheWriterAsBlocksComplete) {
  CFileSession* s = OpenHeld();
  s->Storage().Writer().HoldForTest(false);
  // The first progress file (it names the first block once that is written), then blocks it
  // does not name yet.
  FeedBlocks(s, m_film, 0, 1);
  s->Storage().Writer().Drain();
  ASSERT_TRUE(s->SavePieces(false));
  ASSERT_EQ(s->Storage().GetUnsavedBlocks(), 0u);
  FeedBlocks(s, m_film, 1, 2);
  s->Storage().Writer().Drain();
  ASSERT_TRUE(s->SavePieces(false));
  EXPECT_GT(s->Storage().GetUnsavedBlocks(), 0u);
  ASSERT_EQ(s->GetPendingPieceCount(), 0u);
  s->Storage().Writer().HoldForTest(true);
  for (uint32_t p = 0; p < 64; ++p) {
    SCOPED_TRACE(p);
    s->OnPieceArrived(nullptr, 3, p * 4096, m_film.data.data() + 3 * kBlock + p * 4096, 4096);
    if (p < 63) {
      EXPECT_EQ(s->GetPendingPieceCount(), size_t(p) + 1);
      EXPECT_FALSE(s->Storage().Writer().HasRuns());
    }
  }
  // The block completed: its 64 pieces went as one queued run.
  EXPECT_EQ(s->GetPendingPieceCount(), 0u);
  EXPECT_TRUE(s->Storage().Writer().HasRuns());
  s->Storage().Writer().HoldForTest(false);
  ASSERT_TRUE(s->SavePieces(true));
  for (uint32_t b = 0; b < 4; ++b) EXPECT_TRUE(FileHolds(b)) << b;
  Close(s);
}

// The progress file written while blocks wait for the disk names only blocks already in the
// file; a crash at that moment (the queued bytes never written) loses those blocks' work and
// nothing else, and every block the next run trusts is sound.
TEST_F(FilmWriterTest, ProgressNeverNamesUnwrittenBlocks) {
  CFileSession* s = OpenHeld();
  s->Storage().Writer().HoldForTest(false);
  FeedBlocks(s, m_film, 0, 2);
  ASSERT_TRUE(s->SavePieces(true));
  s->Storage().Writer().HoldForTest(true);
  FeedBlocks(s, m_film, 2, 3);
  ASSERT_TRUE(s->SavePieces(false));
  ASSERT_EQ(s->SaveProgress(true), 1);
  const Bytes progress = ReadAll(m_path + ".zrrec");
  const Bytes data = ReadAll(m_path);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(data.size(), 2u * kBlock);  // blocks 2 to 4 are still queued
  Close(s);                             // writes them; the files are put back as a kill would have left them
  EXPECT_TRUE(FileHolds(4));
  WriteAll(m_path + ".zrrec", progress);
  WriteAll(m_path, data);

  CFileSession* again = NewSession(m_film, m_path, nullptr);
  again->init();
  bool bad = false;
  EXPECT_EQ(again->GetBlockState(0, bad), CFileSession::kBlockComplete);
  EXPECT_EQ(again->GetBlockState(1, bad), CFileSession::kBlockComplete);
  for (uint32_t b = 2; b < 5; ++b) EXPECT_NE(again->GetBlockState(b, bad), CFileSession::kBlockComplete) << b;
  EXPECT_TRUE(again->VerifyResumedBlocks());
  Close(again);
}

// Unforced saves rewrite the progress file only when enough new blocks gathered and a while
// passed since the last one: a steady fetch does not rewrite it per flush.
TEST_F(FilmWriterTest, ProgressRewritesAreSpaced) {
  CFileSession* s = OpenHeld();
  s->Storage().Writer().HoldForTest(false);
  FeedBlocks(s, m_film, 0, 1);
  ASSERT_TRUE(s->SavePieces(true));
  const Bytes first = ReadAll(m_path + ".zrrec");
  ASSERT_FALSE(first.empty());
  FeedBlocks(s, m_film, 1, 5);
  ASSERT_TRUE(s->SavePieces(false));
  EXPECT_EQ(ReadAll(m_path + ".zrrec"), first);  // five blocks are too few to rewrite it
  PortTickAdvanceForTest(uint32_t(CFilmStorage::kProgressMaxAgeMs));
  ASSERT_TRUE(s->SavePieces(false));
  s->Storage().Writer().Drain();
  ASSERT_TRUE(s->SavePieces(false));
  EXPECT_NE(ReadAll(m_path + ".zrrec"), first);  // due by age
  Close(s);
}

// A save due by age while the new blocks are still held in the writer names nothing new: it is
// not made, so once the writer has written them the next unforced look names them (they used to
// count as saved and waited for further blocks).
TEST_F(FilmWriterTest, BlocksStillQueuedAtADueSaveAreNamedOnceWritten) {
  CFileSession* s = OpenHeld();
  s->Storage().Writer().HoldForTest(false);
  FeedBlocks(s, m_film, 0, 1);
  ASSERT_TRUE(s->SavePieces(true));
  const Bytes first = ReadAll(m_path + ".zrrec");
  s->Storage().Writer().HoldForTest(true);
  FeedBlocks(s, m_film, 1, 5);
  PortTickAdvanceForTest(uint32_t(CFilmStorage::kProgressMaxAgeMs));
  ASSERT_TRUE(s->SavePieces(false));
  EXPECT_EQ(ReadAll(m_path + ".zrrec"), first);  // the five are not on disk yet
  EXPECT_EQ(s->Storage().GetUnsavedBlocks(), 5u);
  s->Storage().Writer().HoldForTest(false);
  s->Storage().Writer().Drain();
  ASSERT_TRUE(s->SavePieces(false));
  EXPECT_NE(ReadAll(m_path + ".zrrec"), first);
  EXPECT_EQ(s->Storage().GetUnsavedBlocks(), 0u);
  Close(s);
}

// The disk refuses the writer's writes (a file-size limit stands in for a full disk): the film
// hears it at its next look, stops with the write failure, and the refused blocks are missing.
TEST_F(FilmWriterTest, RefusedQueuedWriteStopsTheFilm) {
  CFileSession* s = OpenHeld();
  s->Storage().Writer().HoldForTest(false);
  FeedBlocks(s, m_film, 0, 2);
  ASSERT_TRUE(s->SavePieces(true));
  s->Storage().Writer().HoldForTest(true);
  FeedBlocks(s, m_film, 4, 2);
  ASSERT_TRUE(s->SavePieces(false));

  {
    FileSizeLimit full(3 * kBlock);
    ASSERT_TRUE(full.IsSet());
    s->Storage().Writer().Drain();
  }

  EXPECT_FALSE(s->SavePieces(false));
  EXPECT_TRUE(s->HasStoppedOnWriteFailure());
  bool bad = false;
  EXPECT_EQ(s->GetBlockState(4, bad), CFileSession::kBlockMissing);
  EXPECT_EQ(s->GetBlockState(1, bad), CFileSession::kBlockComplete);
  Close(s);
}

// A film closed with runs still queued writes them before its files close, and the progress
// file written at the close names them.
TEST_F(FilmWriterTest, CloseWritesQueuedRuns) {
  CFileSession* s = OpenHeld();
  FeedBlocks(s, m_film, 0, 4);
  ASSERT_TRUE(s->SavePieces(false));
  EXPECT_FALSE(FileHolds(0));
  Close(s);
  for (uint32_t b = 0; b < 4; ++b) EXPECT_TRUE(FileHolds(b)) << b;
  CFileSession* again = NewSession(m_film, m_path, nullptr);
  again->init();
  bool bad = false;
  for (uint32_t b = 0; b < 4; ++b) EXPECT_EQ(again->GetBlockState(b, bad), CFileSession::kBlockComplete) << b;
  EXPECT_TRUE(again->VerifyResumedBlocks());
  Close(again);
}

// A run the system takes only in part (the disk filled in the middle of a block: a file-size
// limit stands in) is refused, and the room its first bytes took is given back, so that a full
// disk still has room for the progress file that names what was written before.
TEST_F(FilmWriterTest, ARunTakenInPartGivesItsRoomBack) {
  const std::string path = m_cache + "/partial.bin";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const Bytes block = Slice(0);
  CFilmWriter writer;
  CFilmWriter::Outcome out;
  {
    FileSizeLimit full(kBlock / 2 + 10000);
    ASSERT_TRUE(full.IsSet());
    ASSERT_TRUE(writer.Queue(fd, 0, 0, 0, block.data(), kBlock));
    writer.Drain();
  }
  writer.Reap(out);
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_EQ(out.failed[0].first, 0u);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_blocks, 0) << st.st_blocks * 512 << " bytes of the refused run still take room";
  writer.Stop();
  ::close(fd);
}

// A run the system refused is not on disk until the film reaps it: it stays among the blocks
// on their way, so a progress file made between the refusal and the reap does not name its block
// (one made so named a block whose bytes never reached the file).
TEST_F(FilmWriterTest, ARefusedRunNotReapedYetIsStillOnItsWay) {
  const std::string path = m_cache + "/refused.bin";
  ASSERT_TRUE(std::filesystem::exists(m_cache));
  {
    std::ofstream touch(path);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // every write refused
  ASSERT_GE(fd, 0);
  const Bytes block = Slice(3);
  CFilmWriter writer;
  ASSERT_TRUE(writer.Queue(fd, 3 * uint64_t(kBlock), 3 * uint64_t(kBlock), 3, block.data(), kBlock));
  writer.Drain();
  EXPECT_EQ(writer.PendingBlocks(), std::vector<uint32_t>{3});
  CFilmWriter::Outcome out;
  writer.Reap(out);
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_TRUE(writer.PendingBlocks().empty());
  writer.Stop();
  ::close(fd);
}

}  // namespace
}  // namespace session_test
