// Piece storage variants: the index part of a large Matroska film, the enciphered start of
// a ".bvenc" film, memory mode when space is short, and the buffering window.
#include <thread>

#include "engine/core/EngineContext.h"
#include "engine/session/FileSessionTestUtil.h"
#include "port/Buffer.h"
#include "port/HostInfo.h"

namespace session_test {
namespace {

// Runs real film sessions on a test session thread and checks where their bytes end up: the film
// file, a separate index part, an enciphered file or memory. A test builds a film, then Start
// stores its hash table, hands the session to the thread and waits for it to run. Feed pushes
// blocks in on that thread, and Stop walks the session through its shutdown handshake. The sink's
// counters are the shared state that tells the test thread how far a session has got. The thread
// has to end before the buffer pool and hash library it uses are torn down.
class FileSessionStorageTest : public SessionFixture {
 protected:
  void TearDown() override {
    m_thread.reset();
    CBuffer::Destroy();
    SessionFixture::TearDown();
  }
  CFileSession* Start(const Film& f, const std::string& path) {
    EXPECT_TRUE(GetEngineContext().HashDb().saveHash2Block(f.hashText.c_str(), f.table.data(), f.table.size()));
    m_thread = std::make_unique<TestSessionThread>();
    CFileSession* s = NewSession(f, path, &m_sink);
    // This reference belongs to the test, so the pointer stays usable after the thread has
    // released its own; Stop gives it back.
    s->AddRef();
    m_thread->Accept(s);
    EXPECT_TRUE(WaitFor([&] { return s->GetState() == CFileSession::kStateRunning; }));
    return s;
  }
  void Feed(CFileSession* s, const Film& f, uint32_t first, uint32_t count) {
    // Blocks the test until the feeding is done, so checks right after it see the pieces. Calling
    // it from the session thread itself would wait forever.
    m_thread->RunOnThread([&] { FeedBlocks(s, f, first, count); });
  }
  void Stop(CFileSession* s) {
    // The release counter runs on across sessions of one thread, so the wait below compares with
    // its value before this shutdown.
    const int before = m_thread->m_nReleased;
    ASSERT_EQ(s->DestroyRequest(false), 1);
    // The session first reports through the sink that it is ready to go; only then is the destroy
    // confirmed, and the thread drops its reference.
    ASSERT_TRUE(WaitFor([&] { return m_sink.m_nDestroy > 0; }));
    s->OnDestroyConfirmed();
    ASSERT_TRUE(WaitFor([&] { return m_thread->m_nReleased > before; }));
    s->Release();
  }
  RecordingSink m_sink;
  std::unique_ptr<TestSessionThread> m_thread;
};

// A Matroska start whose SeekHead names the Cues at seekHead + cuesPos.
void PutMkvHead(Bytes& data, uint32_t cuesPos) {
  // The caller's buffer needs at least 66 bytes: 9 go in here, and 26 more from offset 40. The
  // position is written high byte first, so 29 MiB (0x01D00000) becomes 01 D0 00 00.
  const uint8_t head[] = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x86, 0x81, 0x01};
  std::memcpy(data.data(), head, sizeof head);
  const uint8_t seek[] = {0x11,
                          0x4D,
                          0x9B,
                          0x74,
                          0x8F,
                          0x4D,
                          0xBB,
                          0x8B,
                          0x53,
                          0xAB,
                          0x84,
                          0x1C,
                          0x53,
                          0xBB,
                          0x6B,
                          0x53,
                          0xAC,
                          0x84,
                          uint8_t(cuesPos >> 24),
                          uint8_t(cuesPos >> 16),
                          uint8_t(cuesPos >> 8),
                          uint8_t(cuesPos),
                          0x1F,
                          0x43,
                          0xB6,
                          0x75};
  std::memcpy(data.data() + 40, seek, sizeof seek);
}

TEST_F(FileSessionStorageTest, MatroskaIndexPartThenMerged) {
  // With 256 KiB blocks this makes 121 blocks, the last holding only 1000 bytes. The index at 40 +
  // 29 MiB falls in block 116, so block 118 lies past it.
  Bytes data = RandomBytes(30 * 1024 * 1024 + 1000, 31);
  const uint32_t cues = 29 * 1024 * 1024;
  PutMkvHead(data, cues);
  const Film f = MakeFilmFrom(std::move(data));
  const std::string path = m_cache + "/" + f.hashText + ".mkv";
  CFileSession* s = Start(f, path);
  // Holds before any byte of the film has arrived, so the choice does not depend on having read
  // the index position.
  ASSERT_TRUE(s->UsesIndexPart());
  // A block past the index arrives before the index is known, then block 0.
  Feed(s, f, 118, 1);
  Feed(s, f, 0, 1);
  ASSERT_EQ(s->GetIndexOffset(), 40u + cues);
  ASSERT_EQ(s->GetIndexBlock(), (40u + cues) / CFileSession::kBlockSize);
  Feed(s, f, s->GetIndexBlock(), 2);
  m_thread->RunOnThread([&] { s->SavePieces(true); });
  EXPECT_GE(std::filesystem::file_size(path + ".inpart"), 2u * CFileSession::kBlockSize);
  // Kept in a local because Stop gives up the test's reference, after which the old session must
  // not be touched.
  const uint32_t indexBlock = s->GetIndexBlock();
  // Stopped and started again: the index comes back from the progress file and the
  // blocks in the index part still verify.
  Stop(s);
  // Without this reset, the second Stop would see the first session's count and confirm the
  // destroy too early.
  m_sink.m_nDestroy = 0;
  // The hash table is not saved again; the hash library still has it from Start.
  s = NewSession(f, path, &m_sink);
  s->AddRef();
  m_thread->Accept(s);
  ASSERT_TRUE(WaitFor([&] { return s->GetState() == CFileSession::kStateRunning; }));
  EXPECT_EQ(s->GetIndexOffset(), 40u + cues);
  for (uint32_t b : {0u, indexBlock, indexBlock + 1, 118u}) {
    bool ok = false, bad = false;
    m_thread->RunOnThread(
        [&] { ok = s->GetBlockState(b, bad) == CFileSession::kBlockComplete && s->IsBlockComplete(b); });
    EXPECT_TRUE(ok) << b;
  }
  // The rest; the film finishes, the index part is merged and removed.
  Feed(s, f, 1, f.blocks() - 1);
  // The feed above also repeats blocks 116 to 118, which were already complete, so duplicates must
  // not keep the film from finishing.
  ASSERT_TRUE(WaitFor([&] { return m_sink.m_nComplete == 1; }));
  EXPECT_FALSE(std::filesystem::exists(path + ".inpart"));
  EXPECT_FALSE(std::filesystem::exists(path + ".zrrec"));
  Stop(s);
  EXPECT_TRUE(ReadAll(path) == f.data);
}

TEST_F(FileSessionStorageTest, TwentyMebibytesUseNoIndexPart) {
  // Exactly 80 blocks, the largest size shown here to do without an index part.
  Bytes data = RandomBytes(20971520, 32);
  PutMkvHead(data, 19 * 1024 * 1024);
  const Film f = MakeFilmFrom(std::move(data));
  CFileSession* s = Start(f, m_cache + "/" + f.hashText + ".mkv");
  EXPECT_FALSE(s->UsesIndexPart());
  Stop(s);
}

TEST_F(FileSessionStorageTest, EncipheredStartBlocks) {
  // Nine full blocks and a last one of 261844 bytes, so a short final block is covered too.
  const Film f = MakeFilm(10 * CFileSession::kBlockSize - 300, 33);
  const std::string path = m_cache + "/" + f.hashText + ".mp4.bvenc";
  CFileSession* s = Start(f, path);
  Feed(s, f, 0, f.blocks());
  ASSERT_TRUE(WaitFor([&] { return m_sink.m_nComplete == 1; }));
  const Bytes disk = ReadAll(path);
  ASSERT_EQ(disk.size(), f.size());
  const size_t B = CFileSession::kBlockSize;
  // Samples the first, a middle and the last of the eight enciphered blocks; from block 8 on, the
  // file must match the film byte for byte.
  for (size_t b : {0, 3, 7}) EXPECT_NE(0, std::memcmp(disk.data() + b * B, f.data.data() + b * B, B)) << b;
  EXPECT_EQ(0, std::memcmp(disk.data() + 8 * B, f.data.data() + 8 * B, f.size() - 8 * B));
  // The reader sees the film's own bytes.
  std::thread reader([&] {
    std::vector<unsigned char> buf(f.size());
    size_t got = 0;
    for (int i = 0; i < 2000 && got < f.size(); ++i) {
      // A read may return fewer bytes than asked or none yet, so the loop goes on from what it
      // has, with a bounded number of tries.
      const int n = s->ReadFile(buf.data() + got, int(f.size() - got));
      if (n > 0) got += size_t(n);
    }
    EXPECT_EQ(got, f.size());
    EXPECT_EQ(0, std::memcmp(buf.data(), f.data.data(), f.size()));
  });
  reader.join();
  Stop(s);
}

TEST_F(FileSessionStorageTest, ShortSpaceKeepsTheFilmInMemory) {
  // Replaces the fixture's unlimited probe, and must come before Start because storage is already
  // settled once the session runs. The film is only 1.5 MiB, so memory mode sets in even though it
  // would fit in the reported space.
  CFileSessionEnv::SetFreeSpaceProbeForTest([](const char*) -> uint64_t { return 100000000; });
  const Film f = MakeFilm(6 * CFileSession::kBlockSize, 34);
  const std::string path = m_cache + "/" + f.hashText + ".mp4";
  CFileSession* s = Start(f, path);
  EXPECT_TRUE(s->IsMemFile());
  Feed(s, f, 0, 3);
  int percent = 0;
  EXPECT_TRUE(s->IsFileHeaderComplete(percent));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".zrrec"));
  std::thread reader([&] {
    // Sized to the three blocks fed; asking for more would run into data that never arrives.
    std::vector<unsigned char> buf(3 * CFileSession::kBlockSize);
    size_t got = 0;
    for (int i = 0; i < 500 && got < buf.size(); ++i) {
      const int n = s->ReadFile(buf.data() + got, int(buf.size() - got));
      if (n > 0) got += size_t(n);
    }
    EXPECT_EQ(got, buf.size());
    EXPECT_EQ(0, std::memcmp(buf.data(), f.data.data(), buf.size()));
  });
  reader.join();
  Stop(s);
}

TEST_F(FileSessionStorageTest, BufferingWindowPercent) {
  const Film f = MakeFilm(8 * CFileSession::kBlockSize, 35);
  CFileSession* s = Start(f, m_cache + "/" + f.hashText + ".mp4");
  // The window starts at piece 2 of block 2 and spans 100 pieces: 62 to the end of that block and
  // 38 in block 3.
  s->SetBufferingPointer(2 * CFileSession::kBlockSize + 8192, 100 * 4096);
  EXPECT_EQ(s->GetBufferingPercent(), 0);
  s->SetBufferingPointer(f.size(), 10);  // ignored
  Feed(s, f, 2, 1);                      // 62 of the window's 100 pieces
  EXPECT_EQ(s->GetBufferingPercent(), 62);
  Feed(s, f, 3, 1);
  EXPECT_EQ(s->GetBufferingPercent(), 100);
  Stop(s);
}

TEST_F(FileSessionStorageTest, SeekToMissingDataMovesThePlayingPosition) {
  const Film f = MakeFilm(6 * CFileSession::kBlockSize, 36);
  CFileSession* s = Start(f, m_cache + "/" + f.hashText + ".mp4");
  Feed(s, f, 0, 2);
  unsigned char buf[64];
  EXPECT_EQ(s->SetFilePointer(4 * CFileSession::kBlockSize + 5), 1);
  EXPECT_EQ(s->ReadFile(buf, 64), 0);  // not there yet: the session follows the reader
  EXPECT_TRUE(WaitFor([&] {
    uint32_t block = 0;
    m_thread->RunOnThread([&] { block = s->GetPlayBlock(); });  // a session-thread member
    return block == 4;
  }));
  Feed(s, f, 4, 1);
  // Counts from the playing block: block 4 is there and block 5 is not, giving 1. Blocks 0 and 1
  // lie behind and do not count.
  EXPECT_EQ(s->GetCompleteFromPlay(), 1u);
  EXPECT_EQ(s->ReadFile(buf, 64), 64);
  EXPECT_EQ(0, std::memcmp(buf, f.data.data() + 4 * CFileSession::kBlockSize + 5, 64));
  Stop(s);
}

TEST(FileSessionEnvTest, FreeSpaceIsMeasuredWhereTheFilmLives) {
  const std::string dir = MakeTempDir("space");
  uint64_t blockSize = 0;
  const uint64_t here = GetFreeDiskSpaceInBytes(dir.c_str(), &blockSize);
  // The film file does not exist, so the measurement has to come from its folder.
  const uint64_t measured = CFileSessionEnv::GetFreeSpace((dir + "/film.mp4").c_str());
  // The same file system: equal up to what other writers changed meanwhile.
  EXPECT_NEAR(double(measured), double(here), 64.0 * 1024 * 1024);
  // A missing folder gives the same value as the fixture's unlimited probe, so unknown space does
  // not look like short space.
  EXPECT_EQ(CFileSessionEnv::GetFreeSpace("/no/such/folder/film.mp4"), ~0ull);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace session_test
