// End to end on loopback in a private network namespace: a seeding vexo-peer with the query
// and tracker doubles, this process's engine through the bridge, and the segment manager
// remuxing the film's vxfilm:// URL while the film arrives: the segments are the same as those
// made from the local file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "../SeedingPeer.h"
#include "RemuxTestSupport.h"
#include "engine/session/FilmSeeder.h"
#include "media/FileSessionSink.h"
#include "media/HashNameDecoder.h"
#include "media/TransmitLayerSink.h"
#include "media/Utilities.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "media/VxFilmFile.h"
#include "media/remux/Remuxer.h"
#include "media/remux/TransCodecManager.h"

namespace {

class RemuxEndToEndTest : public mediatest::MediaTest {
 protected:
  void TearDown() override {
    CVxFilmFile::SetTimingForTest(1000, 100);
    MediaTest::TearDown();
  }
  // One job of the player's kind, run to its own end and collected. The run may still be
  // finishing when the stop comes: its segment is then recorded on the main thread, as the
  // player waits for before it asks for the next one.
  void Segment(TransCodecManager& m, int64_t start, int64_t end, const std::string& hash) {
    bTransStopAutoFlag = 0;
    m.TransCodecFromStartEndAuto(start, end, hash.c_str());
    ASSERT_TRUE(PumpUntil([] { return bTransStopAutoFlag.load() == 1; }, 120));
    m.StopTranscodeThread();
    ASSERT_TRUE(PumpUntil([&] { return !m.StopPending(); }, 30));
  }
};

TEST_F(RemuxEndToEndTest, ArrivingFilmGivesTheSegmentsOfTheLocalFile) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
  const std::string film = remuxtest::H264AacFilm("mkv", 60);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program with libx264 is needed";
  const std::string work = m_home + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);

  std::vector<uint8_t> table;
  uint64_t filmSize = 0;
  std::string hash, err;
  ASSERT_TRUE(CFilmSeeder::ComputeBlockHashes(film.c_str(), table, filmSize, hash, err)) << err;

  // Addresses of this test's own (other tests' servers may run beside it in the namespace).
  const mediatest::SeedingPeerConfig cfg = mediatest::SeedingPeerConfig::OnNet(21);
  mediatest::SeedingPeer peer(cfg);
  std::string why;
  ASSERT_TRUE(peer.Seed(VEXO_PEER_BIN, work, {film}, &why)) << why;
  const std::string link = peer.links()[0];
  ASSERT_FALSE(link.empty()) << "the seed printed no link";

  std::string linkHash, name;
  unsigned long long size = 0;
  HashNameDecoder(link.c_str(), linkHash, name, size);
  ASSERT_EQ(linkHash, hash);

  VXFilmOffLineDownLoad downloader;
  ASSERT_TRUE(peer.StartEngine(m_home, &why)) << why;

  // The player's segment path: the film's sink, its URL as the remux source.
  const std::string path = Utilities::changeFilePathToSandbox() + "/" + hash + Utilities::getFileType(name.c_str());
  CFileSessionSink* sink = gTransmitLayerSinker.SetDownloadFileInfo(link, hash, path, size, 1);
  ASSERT_NE(sink, nullptr);
  sink->SetPlayerType(2);
  CVxFilmFile::SetTimingForTest(200, 20);
  const std::string dir = m_home + "/tmp/mp4Documents/" + hash;
  std::filesystem::create_directories(dir);
  TransCodecManager m;
  m.SetSourcePath(MakeVxFilmUrl(path, sink->GetSinkId()), dir);
  m.SetTaskType(1);

  // The first job starts before any of the film has arrived: its reads wait for the engine.
  EXPECT_FALSE(sink->GetCurFileComplete());
  unsigned long long have = 0, up = 0;
  unsigned down = 0, upRate = 0, percent = 0;
  long long total = 0;
  signed char complete = 0;
  gTransmitLayerSinker.GetDownloadInfo(hash, have, up, down, upRate, percent, total, complete);
  EXPECT_LT(have, size);
  Segment(m, 0, 30, hash);
  Segment(m, 30, 60, hash);

  // The segments of the local file.
  const std::string local = work + "/local";
  ASSERT_EQ(mkdir(local.c_str(), 0700), 0);
  for (int start : {0, 30}) {
    const std::string out = local + "/" + std::to_string(start) + ".mp4";
    ASSERT_EQ(mkv2mp4(film.c_str(), out.c_str(), start, start + 30), 0);
  }
  ASSERT_EQ(m.GetSegmentCount(), 2u);
  for (int i = 0; i < 2; ++i) {
    const AVPlayerInformation& seg = m.GetSegment(i);
    SCOPED_TRACE(seg.GetDestPath());
    EXPECT_EQ(seg.GetStartTime(), 30 * i);
    bool ok = false;
    const auto got = remuxtest::ReadPackets(seg.GetDestPath(), &ok);
    EXPECT_TRUE(ok);
    const auto want = remuxtest::ReadPackets(local + "/" + std::to_string(30 * i) + ".mp4");
    ASSERT_GT(want.size(), 1000u);
    EXPECT_TRUE(got == want) << got.size() << " packets, " << want.size() << " from the local file";
  }
  bool found = false;
  auto info = m.ScanIdealAVInfo(45, &found);
  EXPECT_TRUE(found);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetStartTime(), 30);

  EXPECT_EQ(gTransmitLayerSinker.DeleteTask(hash, true), 1);
  EXPECT_TRUE(PumpUntil([&] { return gTransmitLayerSinker.GetCurFileSessionSink(hash) == nullptr; }, 30));
  peer.StopEngine();
  EXPECT_NE(peer.process().Stop(), -1);
#endif
}

}  // namespace
