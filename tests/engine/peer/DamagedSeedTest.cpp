// A seeding vexo-peer process whose copy of the film is damaged in one block after it started:
// the seed says which block, and a fetcher from it goes on with every other block and says
// which block no peer can serve; a vexo-peer that comes to fetch afterwards gets every other
// block too and ends saying how many blocks no peer could serve. A block that decays on the
// seed's disk after it served it once, with nothing in the file's times to show it, is caught
// when the seed loads it again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineAssembly.h"
#include "engine/EngineSinkDouble.h"
#include "engine/EngineTestUtil.h"
#include "engine/FilmFetchUtil.h"
#include "engine/IFileSessionBase.h"
#include "engine/IFileSessionSink.h"
#include "engine/ITransmitLayerBase.h"
#include "engine/peer/PeerTestUtil.h"
#include "support/ChildProcess.h"

namespace {

// Standard error of this process goes to a file while the object lives.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    std::fflush(stderr);
    m_saved = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 2);
      close(fd);
    }
  }
  ~StderrToFile() {
    std::fflush(stderr);
    if (m_saved >= 0) {
      dup2(m_saved, 2);
      close(m_saved);
    }
  }

 private:
  int m_saved = -1;
};

#if defined(VEXO_PEER_BIN)
// A seeding vexo-peer of a random film of kBlocks blocks (from filmSeed), listed with the
// doubles on `servers`: its link, the film's hash and the seed's own copy of the film (in its
// cache).
struct DamagedSeed {
  static constexpr uint32_t kBlock = 262144, kDamaged = 3, kBlocks = 12;
  std::string film, link, hash, copy;
};

void StartDamagedSeed(const TempDir& dir, uint32_t filmSeed, const std::string& servers, const std::string& seedIp,
                      uint16_t seedPort, uint32_t uid, testsupport::ChildProcess& seed, DamagedSeed& out) {
  out.film = RandomFilm(DamagedSeed::kBlocks * DamagedSeed::kBlock, filmSeed);
  WriteText(dir.file("film.bin"), out.film);
  ASSERT_TRUE(
      seed.StartWithOutput(SeedingPeerArgs(VEXO_PEER_BIN, servers, seedIp, seedPort, uid, dir.file("seed-config"),
                                           dir.file("seed-cache"), dir.file("film.bin")),
                           dir.file("seed.err")));
  uint64_t size = 0;
  out.link = seed.ReadLine(60000);
  ASSERT_TRUE(ReadSeedLink(out.link, out.hash, size)) << ReadText(dir.file("seed.err"));
  for (const auto& e : std::filesystem::directory_iterator(dir.file("seed-cache")))
    if (e.path().filename().string().rfind(out.hash, 0) == 0 && e.file_size() == out.film.size())
      out.copy = e.path().string();
  ASSERT_FALSE(out.copy.empty());
}

// One byte of block DamagedSeed::kDamaged of the seed's copy changes, in place.
void DamageSeedCopy(const DamagedSeed& s) {
  const int fd = open(s.copy.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const uint64_t at = uint64_t(DamagedSeed::kDamaged) * DamagedSeed::kBlock + 100;
  const char bad = static_cast<char>(~s.film[at]);
  EXPECT_EQ(pwrite(fd, &bad, 1, off_t(at)), 1);
  close(fd);
}
#endif

TEST(DamagedSeedTest, FetchGoesOnPastABlockNoPeerCanServeAndBothSidesSayWhich) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  constexpr uint32_t kBlock = DamagedSeed::kBlock, kDamaged = DamagedSeed::kDamaged;
  TempDir dir;
  const std::string servers = "127.0.0.81", seedIp = "127.0.0.82";
  const uint16_t seedPort = 7141;
  LoopbackDoubles doubles(servers, 9400);
  ASSERT_TRUE(doubles.Start());

  testsupport::ChildProcess seed;
  DamagedSeed d;
  ASSERT_NO_FATAL_FAILURE(StartDamagedSeed(dir, 77, servers, seedIp, seedPort, 4401, seed, d));
  const std::string &film = d.film, &link = d.link, &hash = d.hash;
  // The seed's own copy (in its cache) loses one byte of block kDamaged.
  ASSERT_NO_FATAL_FAILURE(DamageSeedCopy(d));

  doubles.ListSeed(hash, 4401, seedIp, seedPort);

  uint64_t have = 0;
  {
    StderrToFile log(dir.file("fetch.err"));
    CTestTransmitSink app;
    ITransmitLayerBase* engine = EngineStart(&app, LoopbackEngineOptions(dir.path(), servers));
    ASSERT_NE(engine, nullptr);
    CWaitingFilmSink sink;
    IFileSessionBase* session =
        engine->DownloadFile(dir.file(hash + ".bin").c_str(), hash.c_str(), film.size(), &sink, false, false);
    ASSERT_NE(session, nullptr);
    // Every block but the damaged one arrives.
    const uint64_t want = film.size() - kBlock;
    for (int i = 0; i < 300 && have < want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      uint64_t up = 0;
      uint32_t down = 0, upRate = 0, percent = 0;
      int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
      session->GetFlowRpt(have, up, down, upRate, percent, n1, n2, n3, n4);
    }
    EngineStop();
  }
  // A fetcher after the seed withdrew the block: its window goes past the block nobody has.
  testsupport::ChildProcess late;
  ASSERT_TRUE(late.Start(FetchingPeerArgs(VEXO_PEER_BIN, servers, "127.0.0.83", 4402, dir.file("late-config"),
                                          dir.file("late-cache"), link, 10),
                         "/dev/null", dir.file("late.err")));
  ASSERT_TRUE(late.WaitExit(60000));
  const int lateStatus = late.Stop();
  seed.Stop();
  doubles.Stop();
  const std::string seedLog = ReadText(dir.file("seed.err")), fetchLog = ReadText(dir.file("fetch.err"));
  EXPECT_EQ(have, film.size() - kBlock) << fetchLog;
  EXPECT_NE(seedLog.find("block " + std::to_string(kDamaged) + " of the file is damaged"), std::string::npos)
      << seedLog;
  EXPECT_NE(fetchLog.find("block " + std::to_string(kDamaged) + ": no peer can serve it"), std::string::npos)
      << fetchLog;
  const std::string lateLog = ReadText(dir.file("late.err"));
  EXPECT_EQ(lateStatus, 3) << lateLog;
  EXPECT_NE(lateLog.find("the rest of the film did not arrive: no peer could serve 1 of its blocks"), std::string::npos)
      << lateLog;
#endif
}

// The seed served every block once from a file that had sat unchanged for minutes; then one byte
// of a block changes on its disk in place and the file's times are put back as they were (bit
// rot, or a writer that keeps the modification time). The next fetcher's request loads the
// block from the disk again: the seed finds it damaged, says so and withdraws it, and the
// fetcher gets every other block and ends saying how many no peer could serve.
TEST(DamagedSeedTest, ABlockDamagedInPlaceUnderItsOldTimesIsWithdrawnOnItsNextLoad) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  constexpr uint32_t kDamaged = DamagedSeed::kDamaged;
  TempDir dir;
  const std::string servers = "127.0.0.86", seedIp = "127.0.0.87";
  const uint16_t seedPort = 7143;
  LoopbackDoubles doubles(servers, 9420);
  ASSERT_TRUE(doubles.Start());

  testsupport::ChildProcess seed;
  DamagedSeed d;
  ASSERT_NO_FATAL_FAILURE(StartDamagedSeed(dir, 78, servers, seedIp, seedPort, 4411, seed, d));
  const std::string &link = d.link, &copy = d.copy;
  // The seed's copy last changed two minutes ago.
  timespec aged[2];
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &aged[0]), 0);
  aged[0].tv_sec -= 120;
  aged[1] = aged[0];
  ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), aged, 0), 0);
  doubles.ListSeed(d.hash, 4411, seedIp, seedPort);

  // A first fetcher gets the whole film: the seed loads and checks every block.
  testsupport::ChildProcess first;
  ASSERT_TRUE(first.Start(FetchingPeerArgs(VEXO_PEER_BIN, servers, "127.0.0.88", 4412, dir.file("first-config"),
                                           dir.file("first-cache"), link, 60),
                          dir.file("first.out"), dir.file("first.err")));
  ASSERT_TRUE(first.WaitExit(90000));
  ASSERT_EQ(first.Stop(), 0) << ReadText(dir.file("first.err"));
  // With no peer left, the seed's per-second check drops the blocks it held for the fetcher.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  struct stat before {};
  ASSERT_EQ(stat(copy.c_str(), &before), 0);
  ASSERT_NO_FATAL_FAILURE(DamageSeedCopy(d));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(stat(copy.c_str(), &after), 0);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  testsupport::ChildProcess second;
  ASSERT_TRUE(second.Start(FetchingPeerArgs(VEXO_PEER_BIN, servers, "127.0.0.89", 4413, dir.file("second-config"),
                                            dir.file("second-cache"), link, 10),
                           "/dev/null", dir.file("second.err")));
  ASSERT_TRUE(second.WaitExit(60000));
  const int secondStatus = second.Stop();
  seed.Stop();
  doubles.Stop();
  const std::string seedLog = ReadText(dir.file("seed.err")), secondLog = ReadText(dir.file("second.err"));
  EXPECT_NE(seedLog.find("block " + std::to_string(kDamaged) + " of the file is damaged"), std::string::npos)
      << seedLog;
  EXPECT_EQ(secondStatus, 3) << secondLog;
  EXPECT_NE(secondLog.find("the rest of the film did not arrive: no peer could serve 1 of its blocks"),
            std::string::npos)
      << secondLog;
#endif
}

}  // namespace
