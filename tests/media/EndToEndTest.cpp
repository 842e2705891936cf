// End to end on loopback in a private network namespace: the query and tracker doubles, a
// seeding vexo-peer in its own process, and this process's engine started through the bridge.
// libavformat opens vxfilm://<path>//<sink number> before the film has arrived and demuxes
// exactly the packets of the local source file while the film comes in; buffering
// notifications reach the main thread in order; pause, resume and delete work; ExitInstance
// leaves no engine thread and no sink behind. A second vexo-peer fetches with get --probe.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "MediaTestSupport.h"
#include "SeedingPeer.h"
#include "doubles/query/QueryDouble.h"
#include "engine/query/QueryPacket.h"
#include "engine/session/FilmSeeder.h"
#include "media/FileSessionSink.h"
#include "media/FileSessionSinkRegistry.h"
#include "media/HashNameDecoder.h"
#include "media/MediaInput.h"
#include "media/MediaNotifications.h"
#include "media/TransmitLayerSink.h"
#include "media/Utilities.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "media/VxFilmFile.h"
#include "support/ByteFiles.h"
#include "support/ChildProcess.h"
#include "support/FilmMaker.h"

namespace {

using mediatest::DemuxAll;
using mediatest::NotificationLog;
using mediatest::PacketInfo;
using testsupport::Bytes;
using testsupport::ChildProcess;

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class EndToEndTest : public mediatest::MediaTest {
 protected:
  void TearDown() override {
    CVxFilmFile::SetTimingForTest(1000, 100);
    MediaTest::TearDown();
  }
  unsigned long long Have(const std::string& hash) {
    unsigned long long have = 0, up = 0;
    unsigned down = 0, upRate = 0, percent = 0;
    long long size = 0;
    signed char complete = 0;
    gTransmitLayerSinker.GetDownloadInfo(hash, have, up, down, upRate, percent, size, complete);
    return have;
  }
};

TEST_F(EndToEndTest, FilmThroughTheBridgeWhileItArrives) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
  const std::string work = m_home + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  const std::string film = testsupport::MakeFilm(work, "film.mkv", 8, "2");
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed to make the film";
  const Bytes filmBytes = testsupport::ReadFileBytes(film);
  ASSERT_GT(filmBytes.size(), 6u * 262144u);

  std::vector<uint8_t> table;
  uint64_t filmSize = 0;
  std::string hash, err;
  ASSERT_TRUE(CFilmSeeder::ComputeBlockHashes(film.c_str(), table, filmSize, hash, err)) << err;

  // The query server (registration, tracker list, the film's name), the tracker and the seed
  // in its own process. Addresses of their own, so the test runs beside the swarm test in one
  // namespace.
  const mediatest::SeedingPeerConfig cfg = mediatest::SeedingPeerConfig::OnNet(31);
  mediatest::SeedingPeer peer(cfg);
  std::string why;
  ASSERT_TRUE(peer.Seed(VEXO_PEER_BIN, work, {film}, &why)) << why;
  peer.query().SetFile(VXQ_CMD_FILE_NAME, hash, {"", {12, 3, 2}, "\xB5\xDA\x33\xBC\xAF"});
  const std::string link = peer.links()[0];
  ASSERT_FALSE(link.empty()) << "the seed printed no link";
  ChildProcess& seeder = peer.process();
  seeder.Signal(SIGSTOP);  // nothing reaches us until the test lets it

  std::string linkHash, name;
  unsigned long long size = 0;
  HashNameDecoder(link.c_str(), linkHash, name, size);
  ASSERT_EQ(linkHash, hash);
  ASSERT_EQ(size, filmBytes.size());

  // The application's start-up: folders, the downloader that observes destructions, the
  // engine through the bridge.
  NotificationLog log;
  VXFilmOffLineDownLoad downloader;
  const int threadsBefore = ThreadCount();
  const size_t sinksBefore = CFileSessionSinkRegistry::Count();
  ASSERT_TRUE(peer.StartEngine(m_home, &why)) << why;
  // The bridge hands the live layer to the engine: its RTMP listener for local players runs.
  EXPECT_TRUE(PumpUntil([] { return gpTransmitLayerBase->GetLocalRtmpPort() > 0; }))
      << "the application's engine runs no live manager";

  // The film's name from the query server, decoded from GB 18030.
  ASSERT_EQ(gTransmitLayerSinker.AsyncTranslateFileName(size, hash.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return log.Count(media::kP2PVideoInfoNotify) == 1; }, 30));
  EXPECT_EQ(log.Entries().back().userInfo["now"].stringValue(),
            "\xE7\xAC\xAC"
            "3\xE9\x9B\x86");
  EXPECT_EQ(log.Entries().back().userInfo["nowVideoIDKey"].stringValue(), "12");

  // The player's opening: the sink, then the demuxer on its own thread.
  const std::string path = Utilities::changeFilePathToSandbox() + "/" + hash + Utilities::getFileType(name.c_str());
  CFileSessionSink* sink = gTransmitLayerSinker.SetDownloadFileInfo(link, hash, path, size, 1);
  ASSERT_NE(sink, nullptr);
  sink->SetPlayerType(0);
  CVxFilmFile::SetTimingForTest(200, 100);
  const std::string url = MakeVxFilmUrl(path, sink->GetSinkId());
  std::atomic<bool> opened{false}, done{false};
  std::atomic<int> openResult{1};
  std::vector<PacketInfo> got;
  std::thread demuxer([&] {
    AVFormatContext* ic = nullptr;
    openResult = media_open_input(&ic, url.c_str(), nullptr, nullptr);
    opened = true;
    if (openResult == 0) {
      got = DemuxAll(ic);
      media_close_input(&ic);
    }
    done = true;
  });

  // The open waits for the header, posting 0 on the main thread.
  ASSERT_TRUE(PumpUntil([&] { return log.BufferingPercents().size() >= 2; }, 30));
  EXPECT_FALSE(opened);
  // Paused, the film does not come even with the seed running.
  EXPECT_EQ(gTransmitLayerSinker.PauseTask(hash), 0);
  EXPECT_EQ(sink->GetTaskStatus(), 1);
  seeder.Signal(SIGCONT);
  Pump(2.0);
  EXPECT_EQ(Have(hash), 0u);
  EXPECT_FALSE(opened);
  EXPECT_EQ(gTransmitLayerSinker.ResumeTask(hash), 1);

  // The header arrives: stop the seed at once, so the rest is still missing while the
  // demuxer reads.
  ASSERT_TRUE(PumpUntil([&] { return sink->IsHeaderBufferingComplete(); }, 60));
  seeder.Signal(SIGSTOP);
  EXPECT_LT(Have(hash), filmBytes.size());
  Pump(1.0);
  EXPECT_FALSE(done) << "the demuxer finished a film that had not arrived";
  EXPECT_FALSE(sink->GetCurFileComplete());
  seeder.Signal(SIGCONT);

  ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 120));
  demuxer.join();
  EXPECT_EQ(openResult, 0);

  // The same packets as from the local file.
  AVFormatContext* local = nullptr;
  ASSERT_EQ(media_open_input(&local, film.c_str(), nullptr, nullptr), 0);
  const auto want = DemuxAll(local);
  media_close_input(&local);
  ASSERT_GT(want.size(), 100u);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);

  // Buffering notifications: all on the main thread, zeros while the open waited, and each
  // read's figures rising to its 100.
  Pump(0.2);
  const std::vector<int> percents = log.BufferingPercents();
  ASSERT_GE(percents.size(), 4u);
  EXPECT_EQ(percents[0], 0);
  EXPECT_EQ(percents.back(), 100);
  for (size_t i = 1; i < percents.size(); ++i)
    EXPECT_TRUE(percents[i] >= percents[i - 1] || percents[i - 1] == 100)
        << i << ": " << percents[i - 1] << " -> " << percents[i];
  for (const auto& e : log.Entries()) EXPECT_TRUE(e.onMain) << e.name;

  // The film completes and the cache file is the source.
  ASSERT_TRUE(PumpUntil([&] { return sink->GetCurFileComplete() == 1; }, 60));
  EXPECT_TRUE(testsupport::ReadFileBytes(path) == filmBytes);

  // Delete: the handshake runs through the downloader's observer and the files go.
  EXPECT_EQ(gTransmitLayerSinker.DeleteTask(hash, true), 1);
  ASSERT_TRUE(PumpUntil([&] { return gTransmitLayerSinker.GetCurFileSessionSink(hash) == nullptr; }, 30));
  EXPECT_EQ(log.Count(media::kOnFileDestroy), 1u);
  EXPECT_TRUE(PumpUntil([&] { return !testsupport::FileExists(path); }, 10));

  // vexo-peer get --probe: another peer fetches the film and prints what the player's input
  // reads from it while it arrives.
  const std::string probe = testsupport::ProgramOutput({VEXO_PEER_BIN,
                                                        "--query",
                                                        "127.0.0.31:1865",
                                                        "--tracker-fallback-port",
                                                        "0",
                                                        "--query-fallback-port",
                                                        "0",
                                                        "--config",
                                                        work + "/probe/config",
                                                        "--cache",
                                                        work + "/probe/cache",
                                                        "--uid",
                                                        "4002",
                                                        "--bind",
                                                        "127.0.0.33",
                                                        "--timeout",
                                                        "120",
                                                        "--quiet",
                                                        "--probe",
                                                        "get",
                                                        link});
  EXPECT_NE(probe.find("container: matroska,webm\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("duration: 8."), std::string::npos) << probe;
  EXPECT_NE(probe.find("stream 0: video mpeg4 320x240\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("stream 1: audio mp2 44100 Hz 1 ch\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find(work + "/probe/cache/" + hash + ".mkv\n"), std::string::npos) << probe;

  // A second film handle left running at exit: ExitInstance ends it and every engine thread.
  ASSERT_NE(gTransmitLayerSinker.SetDownloadFileInfo(link, hash, path, size, 1), nullptr);
  peer.StopEngine();
  EXPECT_EQ(gTransmitLayerSinker.GetSinkCount(), 0u);
  EXPECT_EQ(CFileSessionSinkRegistry::Count(), sinksBefore);
  EXPECT_TRUE(PumpUntil([&] { return ThreadCount() <= threadsBefore; }, 20))
      << ThreadCount() << " threads, " << threadsBefore << " before the engine";
  // The seed ends on SIGTERM (its exit status belongs to the peer program's own tests).
  EXPECT_NE(seeder.Stop(), -1);
#endif
}

}  // namespace
