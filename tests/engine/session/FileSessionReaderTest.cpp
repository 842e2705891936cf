// Seeded films opened complete and read back through ReadFile from a reader thread; the
// life cycle (pause, resume, destroy), the read path's waits, and the engine's DownloadFile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <string>
#include <thread>

#include "engine/Engine.h"
#include "engine/core/EngineContext.h"
#include "crypto/CRC32.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/runtime/TransmitLayerApp.h"
#include "engine/session/FileSessionFactory.h"
#include "engine/session/FileSessionTestUtil.h"
#include "engine/session/FilmSeeder.h"
#include "engine/session/FilmStorage.h"
#include "port/Buffer.h"

namespace session_test {
namespace {

class FileSessionReaderTest : public SessionFixture {
 protected:
  void TearDown() override {
    m_thread.reset();
    CBuffer::Destroy();
    SessionFixture::TearDown();
  }
  // Seeds a local file of the given bytes; returns the film's save path.
  FILM_SEED_INFO Seed(const Bytes& data, const char* name) {
    const std::string local = m_cache + "/" + name;
    WriteAll(local, data);
    FILM_SEED_INFO info;
    std::string err;
    EXPECT_TRUE(CFilmSeeder::SeedLocalFile(GetEngineContext().HashDb(), local.c_str(), m_cache.c_str(), info, err)) << err;
    return info;
  }
  // The seeded film opened on the test's own thread (no session thread).
  static CFileSession* OpenSeededHere(const FILM_SEED_INFO& info, IFileSessionSink* sink) {
    auto* s = new CFileSession(GetEngineContext());
    s->SetInfoHashByHashString(info.strHashText.c_str());
    s->SetSaveFilePath(info.strSavePath.c_str(), info.u64Size);
    s->SetSink(sink);
    s->init();
    return s;
  }
  CFileSession* Start(const FILM_SEED_INFO& info, IFileSessionSink* sink) {
    if (!m_thread) m_thread = std::make_unique<TestSessionThread>();
    auto* s = new CFileSession(GetEngineContext());
    s->SetMaxConnection(40);
    s->SetInfoHashByHashString(info.strHashText.c_str());
    s->SetSaveFilePath(info.strSavePath.c_str(), info.u64Size);
    s->SetSink(sink);
    s->SetDownloadMode(3);
    s->AddRef();  // the test's own reference, dropped after the session is destroyed
    m_thread->Accept(s);
    EXPECT_TRUE(WaitFor([&] {
      return s->GetState() >= CFileSession::kStateOpenFailed && s->GetState() != CFileSession::kStateOpening;
    }));
    return s;
  }
  // The application's side of destruction: request, confirm on OnDestroy, wait the end.
  void Destroy(CFileSession* s, RecordingSink& sink, bool deleteFiles) {
    const int before = m_thread->m_nReleased;
    ASSERT_EQ(s->DestroyRequest(deleteFiles), 1);
    ASSERT_TRUE(WaitFor([&] { return sink.m_nDestroy > 0; }));
    s->OnDestroyConfirmed();
    ASSERT_TRUE(WaitFor([&] { return m_thread->m_nReleased > before; }));
    s->Release();
  }
  std::unique_ptr<TestSessionThread> m_thread;
};

// Reads the whole film from a reader thread: sequential reads of varying sizes, then jumps.
void ReadBack(CFileSession* s, const Bytes& want, uint32_t seed) {
  std::thread reader([&] {
    std::mt19937 rng(seed);
    Bytes got;
    std::vector<unsigned char> buf(300000);
    int idle = 0;
    while (got.size() < want.size() && idle < 2000) {
      const int n = s->ReadFile(buf.data(), 1 + int(rng() % buf.size()));
      if (n <= 0) {
        ++idle;
        usleep(1000);
        continue;
      }
      got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "sequential read differs";
    EXPECT_EQ(s->ReadFile(buf.data(), 10), 0);  // at the end
    for (int i = 0; i < 20; ++i) {
      const uint64_t pos = rng() % want.size();
      ASSERT_EQ(s->SetFilePointer(pos), 1);
      const int len = 1 + int(rng() % 70000);
      const int n = s->ReadFile(buf.data(), len);
      ASSERT_GT(n, 0) << "at " << pos;
      ASSERT_LE(uint64_t(n), want.size() - pos);
      EXPECT_EQ(0, std::memcmp(buf.data(), want.data() + pos, size_t(n))) << "at " << pos;
    }
    EXPECT_EQ(s->SetFilePointer(want.size()), 0);
  });
  reader.join();
}

TEST_F(FileSessionReaderTest, SeededFilmsOpenCompleteAndReadBack) {
  const size_t sizes[] = {1, 262143, 262144, 262145, 5 * 1024 * 1024 + 12345};
  uint32_t seed = 1;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const Bytes data = RandomBytes(size, seed++);
    const FILM_SEED_INFO info = Seed(data, "film.mp4");
    EXPECT_EQ(info.strSavePath, m_cache + "/" + info.strHashText + ".mp4");
    RecordingSink sink;
    CFileSession* s = Start(info, &sink);
    ASSERT_EQ(s->GetState(), CFileSession::kStateCompleteAtOpen);
    // The state is published first, then the sink hears of the completion.
    EXPECT_TRUE(WaitFor([&] { return sink.m_nComplete.load() == 1; }));
    int percent = 0;
    EXPECT_TRUE(s->IsFileHeaderComplete(percent));
    EXPECT_EQ(percent, 100);
    ReadBack(s, data, seed);
    // A seed keeps its timers: flow renewal (send budget, block cache, idle peers) runs.
    EXPECT_TRUE(WaitFor([&] { return s->GetTimerFirings(2) >= 1 && s->GetIdlePeerTimeouts() >= 1; }));
    EXPECT_TRUE(s->IsTimerEnabled(1) && s->IsTimerEnabled(3));
    Destroy(s, sink, false);
    // The data file stays; the progress file is gone, and the film stays complete.
    EXPECT_EQ(ReadAll(info.strSavePath), data);
    EXPECT_FALSE(std::filesystem::exists(info.strSavePath + ".zrrec"));
    RecordingSink sink2;
    CFileSession* again = Start(info, &sink2);
    EXPECT_EQ(again->GetState(), CFileSession::kStateCompleteAtOpen);
    Destroy(again, sink2, true);
    EXPECT_FALSE(std::filesystem::exists(info.strSavePath));
  }
}

// The player and the engine's work thread call in while the session's thread opens the
// film (which sets its size) and renews the flow figures: every answer stays sound.
TEST_F(FileSessionReaderTest, CallersOnOtherThreadsWhileTheFilmOpens) {
  const Bytes data = RandomBytes(3 * 262144 + 777, 21);
  const FILM_SEED_INFO info = Seed(data, "race.mp4");
  RecordingSink sink;
  m_thread = std::make_unique<TestSessionThread>();
  auto* s = new CFileSession(GetEngineContext());
  s->SetInfoHashByHashString(info.strHashText.c_str());
  s->SetSaveFilePath(info.strSavePath.c_str(), info.u64Size);
  s->SetSink(&sink);
  s->AddRef();
  std::atomic<bool> stop{false};
  std::atomic<int> badAnswers{0};
  std::thread caller([&] {
    uint64_t pos = 0;
    while (!stop) {
      pos = (pos + 99991) % (data.size() + 1000);
      if (s->SetFilePointer(pos) != (pos < data.size() ? 1 : 0)) ++badAnswers;
      s->SetBufferingPointer(pos, 300000);
      const int buffering = s->GetBufferingPercent();
      int rtt = INT_MAX, n1 = 0, n2 = 0, n3 = 0;
      s->GetRTTAndConn(rtt, n1, n2, n3);
      if (rtt != 100 && rtt != 2000) ++badAnswers;
      uint64_t have = 0, up = 0;
      uint32_t down = 0, upRate = 0, percent = 0;
      int a = 0, b = 0, c = 0, d = 0;
      s->GetFlowRpt(have, up, down, upRate, percent, a, b, c, d);
      if (percent > 100 || have > data.size() || buffering < 0 || buffering > 100) ++badAnswers;
      int header = 0;
      s->IsFileHeaderComplete(header);
    }
  });
  m_thread->Accept(s);
  // The flow timer has run once the round-trip figure shows no connected peer.
  EXPECT_TRUE(WaitFor([&] {
    int rtt = INT_MAX, n1 = 0, n2 = 0, n3 = 0;
    s->GetRTTAndConn(rtt, n1, n2, n3);
    return rtt == 2000;
  }));
  stop = true;
  caller.join();
  EXPECT_EQ(badAnswers, 0);
  ASSERT_EQ(s->GetState(), CFileSession::kStateCompleteAtOpen);
  EXPECT_EQ(s->SetFilePointer(data.size() - 1), 1);
  EXPECT_EQ(s->SetFilePointer(data.size()), 0);
  unsigned char buf[777];
  ASSERT_EQ(s->SetFilePointer(data.size() - 777), 1);
  EXPECT_EQ(s->ReadFile(buf, 777), 777);
  EXPECT_EQ(0, std::memcmp(buf, data.data() + data.size() - 777, 777));
  Destroy(s, sink, false);
}

TEST_F(FileSessionReaderTest, PauseResumeAndDestroyRules) {
  const Bytes data = RandomBytes(600000, 42);
  const FILM_SEED_INFO info = Seed(data, "a.mkv");
  RecordingSink sink;
  CFileSession* s = Start(info, &sink);
  EXPECT_EQ(s->Resume(), 1);  // not paused
  EXPECT_EQ(s->Pause(), 0);
  ASSERT_TRUE(WaitFor([&] { return s->IsPaused(); }));
  EXPECT_EQ(s->Pause(), 1);  // already paused
  EXPECT_EQ(s->Resume(), 0);
  ASSERT_TRUE(WaitFor([&] { return !s->IsPaused(); }));
  EXPECT_EQ(sink.Status(), (std::vector<std::string>{"暂停", "正在下载"}));
  // A destroy request naming another sink is ignored.
  RecordingSink other;
  m_thread->RunOnThread([&] { s->DoDestroyFileSessionRequest(&other, false); });
  EXPECT_EQ(s->GetState(), CFileSession::kStateRunning);
  EXPECT_EQ(sink.m_nDestroy, 0);
  // With deleteFiles every cache file goes; a second request is refused.
  const int before = m_thread->m_nReleased;
  ASSERT_EQ(s->DestroyRequest(true), 1);
  ASSERT_TRUE(WaitFor([&] { return sink.m_nDestroy > 0; }));
  EXPECT_EQ(s->DestroyRequest(false), 0);
  EXPECT_EQ(s->Pause(), 1);
  s->OnDestroyConfirmed();
  ASSERT_TRUE(WaitFor([&] { return m_thread->m_nReleased > before; }));
  s->Release();
  for (const char* suffix : {"", ".zrrec", ".inpart"})
    EXPECT_FALSE(std::filesystem::exists(info.strSavePath + suffix)) << suffix;
}

TEST_F(FileSessionReaderTest, FilmsThatCannotOpen) {
  RecordingSink sink;
  struct {
    std::string path;
    uint64_t size;
  } cases[] = {
      {m_cache + "/no/such/dir/film.mp4", 1000},
      {m_cache + "/big.mp4", 4ull << 30},  // past what the progress file can describe
  };
  for (auto& c : cases) {
    FILM_SEED_INFO info;
    info.strHashText = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    info.strSavePath = c.path;
    info.u64Size = c.size;
    CFileSession* s = Start(info, &sink);
    EXPECT_EQ(s->GetState(), CFileSession::kStateOpenFailed);
    unsigned char buf[16];
    EXPECT_EQ(s->ReadFile(buf, 16), 0);
    EXPECT_EQ(s->Pause(), 1);
    m_thread->RunOnThread([&] { s->OnSessionThreadMsg(FSM_MSG_PAUSE, 0, 0); });
    sink.m_nDestroy = 0;
    Destroy(s, sink, false);
    EXPECT_FALSE(std::filesystem::exists(c.path + ".zrrec"));  // nothing to keep progress for
  }
  // The engine refuses such a film at DownloadFile already.
  EXPECT_EQ(DefaultEngine().FileSessionFactory()->CreateFileSession(
                (m_cache + "/big.mp4").c_str(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 5ull << 30, &sink, false, nullptr),
            nullptr);
}

// A pool thread that never gets to its messages.
class StalledThread : public CPortThread {
 public:
  StalledThread() { CreateThread(); }
  ~StalledThread() override { quitnotify(true); }

 protected:
  int run() override {
    while (!IsQuitting()) usleep(2000);
    // What it never answered gives back the references its messages hold on the film.
    std::vector<tagPortThreadMsg> left;
    while (GetThreadMsg(left, kAllMessages) > 0) {
      for (auto& msg : left)
        if (CFileSession* film = CFileSession::FromMsgTarget(msg.pTarget)) film->Release();
      left.clear();
    }
    return 0;
  }
};

TEST_F(FileSessionReaderTest, ReadFileNeverWaitsForever) {
  const Bytes data = RandomBytes(300000, 9);
  const FILM_SEED_INFO info = Seed(data, "b.mp4");
  RecordingSink sink;
  CFileSession* s = OpenSeededHere(info, &sink);
  ASSERT_EQ(s->GetState(), CFileSession::kStateCompleteAtOpen);
  unsigned char buf[100];
  // No thread to post to: the read returns at once.
  EXPECT_EQ(s->ReadFile(buf, 100), 0);
  // A thread that never answers: the read returns once the session is torn down.
  StalledThread* stalled = new StalledThread();
  s->SetFileSessionMgrThread(stalled);
  std::atomic<int> result{-1};
  std::thread reader([&] { result = s->ReadFile(buf, 100); });
  usleep(100000);
  EXPECT_EQ(result, -1);
  s->deinit();
  reader.join();
  EXPECT_EQ(result, 0);
  delete stalled;
  s->Release();
}

TEST_F(FileSessionReaderTest, ReadCacheServesWithoutTheThread) {
  const Bytes data = RandomBytes(3 * 262144, 12);
  const FILM_SEED_INFO info = Seed(data, "d.mp4");
  RecordingSink sink;
  CFileSession* s = Start(info, &sink);
  // Fill the one-block cache: a read at 0 goes to the session's thread.
  unsigned char buf[5000];
  ASSERT_EQ(s->ReadFile(buf, 1000), 1000);
  // From now on no message is answered: reads the cache satisfies still complete.
  StalledThread* stalled = new StalledThread();
  m_thread->RunOnThread([&] { s->SetFileSessionMgrThread(stalled); });
  EXPECT_EQ(s->ReadFile(buf, 4000), 4000);
  EXPECT_EQ(0, std::memcmp(buf, data.data() + 1000, 4000));
  EXPECT_EQ(s->SetFilePointer(262144 - 100), 1);
  EXPECT_EQ(s->ReadFile(buf, 100), 100);  // the end of the cached block
  EXPECT_EQ(0, std::memcmp(buf, data.data() + 262144 - 100, 100));
  // Position 0 always asks the thread, even with 0 cached: this read has to wait.
  EXPECT_EQ(s->SetFilePointer(0), 1);
  std::atomic<int> result{-1};
  std::thread reader([&] { result = s->ReadFile(buf, 10); });
  usleep(100000);
  EXPECT_EQ(result, -1);
  m_thread->RunOnThread([&] { s->deinit(); });
  reader.join();
  EXPECT_EQ(result, 0);
  m_thread.reset();  // ends the thread, which releases the session it still tables
  delete stalled;
  s->Release();
}

TEST_F(FileSessionReaderTest, ServingPeersFromTheBlockCache) {
  const Bytes data = RandomBytes(2 * 262144 + 999, 14);
  const FILM_SEED_INFO info = Seed(data, "e.mp4");
  RecordingSink sink;
  CFileSession* s = OpenSeededHere(info, &sink);
  ASSERT_EQ(s->GetState(), CFileSession::kStateCompleteAtOpen);
  uint8_t buf[4096];
  // Two peers, named by addresses the cache only compares.
  int nameA = 0, nameB = 0;
  CPerson* a = reinterpret_cast<CPerson*>(&nameA);
  CPerson* b = reinterpret_cast<CPerson*>(&nameB);
  ASSERT_TRUE(s->ReadPieceFromCache(buf, 2, 0, 999, a));  // the short last block
  EXPECT_EQ(0, std::memcmp(buf, data.data() + 2 * 262144, 999));
  EXPECT_FALSE(s->ReadPieceFromCache(buf, 2, 4096, 100, a));  // past its end
  ASSERT_TRUE(s->ReadPieceFromCache(buf, 1, 4096, 4096, a));
  ASSERT_TRUE(s->ReadPieceFromCache(buf, 1, 8192, 4096, a));
  EXPECT_EQ(0, std::memcmp(buf, data.data() + 262144 + 8192, 4096));
  ASSERT_TRUE(s->ReadPieceFromCache(buf, 1, 0, 4096, b));
  // A peer reading many pieces of a block is one user of it.
  EXPECT_EQ(s->GetCachedBlockUsers(1), 2u);
  // More cached blocks than twice the peers (none): unused ones go, used ones stay.
  s->ReleaseReadBlockCache(2, a);
  s->CheckCachedFileBuffer();
  EXPECT_EQ(s->GetCachedBlockCount(), 1u);
  s->ReleaseReadBlockCache(1, a);
  s->ReleaseReadBlockCache(1, a);
  EXPECT_EQ(s->GetCachedBlockUsers(1), 1u);
  s->ReleaseReadBlockCache(1, b);
  s->CheckCachedFileBuffer();
  EXPECT_EQ(s->GetCachedBlockCount(), 0u);
  // Hash blocks come from the verified table.
  ASSERT_TRUE(s->ReadPieceFromCache(buf, CFileSession::kHashBlockBase, 0, 60, nullptr));
  EXPECT_EQ(0, std::memcmp(buf, s->GetBlockHashes(), 60));
  EXPECT_FALSE(s->ReadPieceFromCache(buf, CFileSession::kHashBlockBase, 0, 61, nullptr));
  s->deinit();
  s->Release();
}

// Blocks leave the cache as peers move on and their slots serve later misses: a piece read
// after its block left and came back carries its own bytes and CRC trailer, never a former
// occupant's.
TEST_F(FileSessionReaderTest, CachedPiecesKeepTheirBytesAndTrailerAcrossEviction) {
  constexpr uint32_t kBlocks = 3 * CFilmStorage::kMinCachedBlocks;
  const Bytes data = RandomBytes(kBlocks * 262144 - 1000, 15);
  const FILM_SEED_INFO info = Seed(data, "f.mp4");
  RecordingSink sink;
  CFileSession* s = OpenSeededHere(info, &sink);
  ASSERT_EQ(s->GetState(), CFileSession::kStateCompleteAtOpen);
  int name = 0;
  CPerson* peer = reinterpret_cast<CPerson*>(&name);
  struct Read {
    uint32_t offset, len;
  };
  // Whole pieces (their trailers are kept), a piece read again, a range inside a piece and the
  // film's short last piece.
  const Read reads[] = {{0, 4096}, {4096, 4096}, {0, 4096}, {258048, 4096}, {100, 333}, {258048, 3096}};
  uint8_t buf[4096];
  for (int pass = 0; pass < 3; ++pass) {
    for (uint32_t b = 0; b < kBlocks; ++b) {
      for (const Read& r : reads) {
        const uint64_t at = uint64_t(b) * 262144 + r.offset;
        const bool last = b == kBlocks - 1;
        if ((r.len == 3096) != last && r.offset == 258048) continue;  // the last piece's own size
        uint32_t crc = 0xdeadbeef;
        ASSERT_TRUE(s->ReadPieceFromCache(buf, b, r.offset, r.len, peer, &crc)) << b << " " << r.offset;
        EXPECT_EQ(0, std::memcmp(buf, data.data() + at, r.len)) << "pass " << pass << " block " << b;
        EXPECT_EQ(crc, CCRC32::Compute(data.data() + at, r.len)) << "pass " << pass << " block " << b;
      }
      s->ReleaseReadBlockCache(b, peer);
      if (pass == 1 && b % 4 == 3) s->CheckCachedFileBuffer();  // drops several at once
    }
    EXPECT_LE(s->GetCachedBlockCount(), size_t(CFilmStorage::kMinCachedBlocks));
  }
  s->deinit();
  s->Release();
}

// A block's piece CRCs outlive its cache entry only for bytes that pass the block's hash again:
// a block whose file bytes changed after it left the cache is refused while the check is on,
// and with the check off its trailers follow the bytes read now.
TEST_F(FileSessionReaderTest, RememberedPieceCrcsNeverOutliveTheBytes) {
  constexpr uint32_t kBlocks = 3 * CFilmStorage::kMinCachedBlocks;
  const Bytes data = RandomBytes(kBlocks * 262144, 16);
  const FILM_SEED_INFO info = Seed(data, "g.mp4");
  RecordingSink sink;
  CFileSession* s = OpenSeededHere(info, &sink);
  ASSERT_EQ(s->GetState(), CFileSession::kStateCompleteAtOpen);
  int name = 0;
  CPerson* peer = reinterpret_cast<CPerson*>(&name);
  uint8_t buf[4096];
  uint32_t crc = 0;
  // Every block served once: the first ones leave the cache with their CRCs remembered.
  for (uint32_t b = 0; b < kBlocks; ++b) {
    ASSERT_TRUE(s->ReadPieceFromCache(buf, b, 4096, 4096, peer, &crc)) << b;
    s->ReleaseReadBlockCache(b, peer);
  }
  // Block 0's second piece changes on disk.
  Bytes changed = ReadAll(info.strSavePath);
  ASSERT_EQ(changed.size(), data.size());
  for (size_t i = 4096; i < 8192; ++i) changed[i] ^= 0x5a;
  WriteAll(info.strSavePath, changed);

  EXPECT_FALSE(s->ReadPieceFromCache(buf, 0, 4096, 4096, peer, &crc));
  m_settings.bCrcb2Send = false;
  ApplySettings();
  crc = 0;
  ASSERT_TRUE(s->ReadPieceFromCache(buf, 0, 4096, 4096, peer, &crc));
  EXPECT_EQ(0, std::memcmp(buf, changed.data() + 4096, 4096));
  EXPECT_EQ(crc, CCRC32::Compute(changed.data() + 4096, 4096));
  s->deinit();
  s->Release();
}

// Sets a file's access and change times this many seconds back.
void DateBack(const std::string& path, int seconds) {
  timespec times[2];
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A block is hashed again every time it comes back to the cache, whether the file had sat
// untouched for a while before or had just been written, whether the change is older than a
// second at the next read or not, and whether the change left any trace in the file's times
// (bytes that decay on the disk, or a writer that puts the modification time back, leave none):
// the changed block is refused, the others still serve their own bytes and CRCs, on every later
// pass as well.
TEST_F(FileSessionReaderTest, BlocksBackInTheCacheAfterTheFileChangedAreHashedAgain) {
  constexpr uint32_t kBlocks = 3 * CFilmStorage::kMinCachedBlocks;
  struct Case {
    const char* name;
    int ageSeconds;        // how long before the first reads the file last changed (0: just now)
    int changeAgeSeconds;  // how long before the later reads the bytes changed (0: just now;
                           // -1: in place, the file's times put back as they were)
    uint32_t block;        // the block whose second piece changes on disk
  };
  const Case cases[] = {{"untouched file, first block changed just now", 120, 0, 0},
                        {"untouched file, a middle block changed a minute back", 120, 60, 5},
                        {"untouched file, the last cached block changed a minute back", 120, 60, kBlocks - 1},
                        {"fresh file, first block changed just now", 0, 0, 0},
                        {"untouched file, a middle block changed in place under its old time", 120, -1, 5},
                        {"untouched file, first block changed in place under its old time", 120, -1, 0}};
  uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = RandomBytes(kBlocks * 262144, ++seed);
    const FILM_SEED_INFO info = Seed(data, (std::string("h") + std::to_string(seed) + ".mp4").c_str());
    if (c.ageSeconds > 0) DateBack(info.strSavePath, c.ageSeconds);
    RecordingSink sink;
    CFileSession* s = OpenSeededHere(info, &sink);
    ASSERT_EQ(s->GetState(), CFileSession::kStateCompleteAtOpen);
    int name = 0;
    CPerson* peer = reinterpret_cast<CPerson*>(&name);
    uint8_t buf[4096];
    uint32_t crc = 0;
    // Two passes over the film: every block leaves the cache and comes back from the file.
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t b = 0; b < kBlocks; ++b) {
        ASSERT_TRUE(s->ReadPieceFromCache(buf, b, 4096, 4096, peer, &crc)) << "pass " << pass << " block " << b;
        EXPECT_EQ(0, std::memcmp(buf, data.data() + uint64_t(b) * 262144 + 4096, 4096));
        s->ReleaseReadBlockCache(b, peer);
      }
    }
    // The last block is still cached: its entry goes so that it too is read from the file again.
    s->CheckCachedFileBuffer();
    Bytes changed = data;
    for (size_t i = 0; i < 4096; ++i) changed[uint64_t(c.block) * 262144 + 4096 + i] ^= 0xa5;
    if (c.changeAgeSeconds >= 0) {
      WriteAll(info.strSavePath, changed);
      if (c.changeAgeSeconds > 0) DateBack(info.strSavePath, c.changeAgeSeconds);
    } else {
      struct stat before {};
      ASSERT_EQ(stat(info.strSavePath.c_str(), &before), 0);
      const int fd = open(info.strSavePath.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      const off_t at = off_t(c.block) * 262144 + 4096;
      EXPECT_EQ(pwrite(fd, changed.data() + at, 4096, at), 4096);
      close(fd);
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, info.strSavePath.c_str(), times, 0), 0);
      struct stat after {};
      ASSERT_EQ(stat(info.strSavePath.c_str(), &after), 0);
      ASSERT_EQ(after.st_ino, before.st_ino);
      ASSERT_EQ(after.st_size, before.st_size);
      ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t b = 0; b < kBlocks; ++b) {
        const bool ok = s->ReadPieceFromCache(buf, b, 4096, 4096, peer, &crc);
        if (b == c.block) {
          EXPECT_FALSE(ok) << "pass " << pass;
          continue;
        }
        ASSERT_TRUE(ok) << "pass " << pass << " block " << b;
        EXPECT_EQ(0, std::memcmp(buf, data.data() + uint64_t(b) * 262144 + 4096, 4096));
        EXPECT_EQ(crc, CCRC32::Compute(data.data() + uint64_t(b) * 262144 + 4096, 4096));
        s->ReleaseReadBlockCache(b, peer);
      }
    }
    s->deinit();
    s->Release();
  }
}

TEST_F(FileSessionReaderTest, DownloadFileThroughTheEngine) {
  ENGINE_SERVICES services;
  services.pFileSessions = DefaultEngine().FileSessionFactory();
  GetEngineContext().SetServices(services);
  // An engine that ended in an earlier test places no film until it starts again.
  GetEngineContext().Films().ReopenForFilms();
  const Bytes data = RandomBytes(700000, 77);
  const FILM_SEED_INFO info = Seed(data, "c.flv");
  RecordingSink sink;
  IFileSessionBase* base =
      GetEngineContext().App().DownloadFile(info.strSavePath.c_str(), info.strHashText.c_str(), info.u64Size, &sink, false, false);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(GetEngineContext().App().DownloadFile(info.strSavePath.c_str(), info.strHashText.c_str(), info.u64Size, &sink, false, false),
            nullptr);  // already running
  ASSERT_TRUE(WaitFor([&] { return sink.m_nComplete == 1; }));
  std::vector<unsigned char> buf(data.size());
  size_t got = 0;
  for (int i = 0; i < 1000 && got < data.size(); ++i) {
    const int n = base->ReadFile(buf.data() + got, int(data.size() - got));
    if (n > 0) got += size_t(n);
  }
  EXPECT_EQ(got, data.size());
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data(), data.size()));
  // Held across the destruction so the test sees when the engine let go of it.
  CFileSession* session = static_cast<CFileSession*>(base);
  session->AddRef();
  ASSERT_EQ(base->DestroyRequest(false), 1);
  ASSERT_TRUE(WaitFor([&] { return sink.m_nDestroy == 1; }));
  base->OnDestroyConfirmed();
  EXPECT_TRUE(WaitFor([&] { return GetEngineContext().Films().FindFileSession(info.strHashText.c_str()) == nullptr; }));
  EXPECT_TRUE(WaitFor([&] {
    const int held = session->AddRef();  // the probe, ours, and the engine's while it holds one
    session->Release();
    return held == 2;
  }));
  session->Release();
  GetEngineContext().SetServices(ENGINE_SERVICES());
}

}  // namespace
}  // namespace session_test
