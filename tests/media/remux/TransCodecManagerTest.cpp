// The segment manager: jobs on background queues record segments when stopped, the look-up
// finds the segment covering a second or proposes the span to make next, records and files
// are removed; a source that cannot be read ends the film's engine session; a stop never blocks
// the main thread, and a run that will not end is given up without blocking the next; and the
// audio check over generated MP4s.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "RemuxTestSupport.h"
#include "media/FileSessionSink.h"
#include "media/TransmitLayerSink.h"
#include "media/VxFilmFile.h"
#include "media/remux/AudioCodecSuitQT.h"
#include "media/remux/Remuxer.h"
#include "media/remux/TransCodecManager.h"

namespace {

const std::string H = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class TransCodecManagerTest : public mediatest::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    m_dir = m_home + "/tmp/mp4Documents/" + H;
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override {
    TransCodecManager::SetStopWaitForTest(8, 4);
    MediaTest::TearDown();
  }
  // Runs a job to its own end (the end-second rule or the end of the input), then collects it.
  void RunJob(TransCodecManager& m, int64_t start, int64_t end) {
    bTransStopAutoFlag = 0;
    m.TransCodecFromStartEndAuto(start, end, H.c_str());
    EXPECT_TRUE(m.GetHaveTaskStatus());
    EXPECT_TRUE(m.GetPreareTaskStatus());
    ASSERT_TRUE(PumpUntil([] { return bTransStopAutoFlag.load() == 1; }, 60));
    m.StopTranscodeThread();
    EXPECT_FALSE(m.GetHaveTaskStatus());
    EXPECT_FALSE(m.GetPreareTaskStatus());
    // The run may still be writing its last bytes: its segment comes on the main thread.
    ASSERT_TRUE(PumpUntil([&] { return !m.StopPending(); }, 10));
  }
  std::string m_dir;
};

TEST_F(TransCodecManagerTest, SegmentsAreRecordedFoundAndRemoved) {
  const std::string film = remuxtest::H264AacFilm("mkv", 60);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  TransCodecManager m;
  m.SetSourcePath(film, m_dir);
  m.SetTaskType(0);
  EXPECT_EQ(m.GetTaskType(), 0);
  bool found = true;
  EXPECT_EQ(m.ScanIdealAVInfo(5, &found), nullptr);
  EXPECT_FALSE(found);
  EXPECT_TRUE(m.GetPreareTaskStatus());

  RunJob(m, 0, 10);
  RunJob(m, 40, 50);
  ASSERT_EQ(m.GetSegmentCount(), 2u);
  EXPECT_EQ(m.GetDuration(), 60);
  const AVPlayerInformation a = m.GetSegment(0), b = m.GetSegment(1);
  EXPECT_EQ(a.GetStartTime(), 0);
  EXPECT_GE(a.GetEndTime(), 10);
  EXPECT_LE(a.GetEndTime(), 13);
  EXPECT_EQ(std::string(a.GetDestPath()), m_dir + "/0.mp4");
  EXPECT_EQ(std::string(a.GetSourcePath()), film);
  EXPECT_EQ(b.GetStartTime(), 40);
  EXPECT_EQ(std::string(b.GetDestPath()), m_dir + "/40.mp4");
  EXPECT_TRUE(Exists(a.GetDestPath()));
  EXPECT_TRUE(Exists(b.GetDestPath()));

  const struct {
    int64_t t;
    bool found;
    int64_t start, end;  // -1: no record
  } lookups[] = {
      {0, true, 0, a.GetEndTime()},
      {5, true, 0, a.GetEndTime()},
      {a.GetEndTime(), false, a.GetEndTime(), 40},  // the gap up to the next segment
      {39, false, 39, 40},
      {45, true, 40, b.GetEndTime()},
      {b.GetEndTime(), false, b.GetEndTime(), 60},  // after every segment: to the film's end
      {60, false, -1, -1},
      {75, false, -1, -1},
  };
  for (const auto& l : lookups) {
    SCOPED_TRACE(l.t);
    auto info = m.ScanIdealAVInfo(l.t, &found);
    EXPECT_EQ(found, l.found);
    EXPECT_EQ(m.GetPreareTaskStatus(), !l.found);
    if (l.start < 0) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetStartTime(), l.start);
    EXPECT_EQ(info->GetEndTime(), l.end);
    EXPECT_EQ(std::string(info->GetDestPath()), m_dir + "/" + std::to_string(l.found ? l.start : l.t) + ".mp4");
    EXPECT_EQ(std::string(info->GetSourcePath()), film);
  }

  // A stop without a pending job does not wait and records the last run's figures again.
  m.StopTranscodeThread();
  ASSERT_EQ(m.GetSegmentCount(), 3u);
  m.RemoveAVPlayerInformation(m.GetSegment(2));  // both records of 40.mp4
  ASSERT_EQ(m.GetSegmentCount(), 1u);
  EXPECT_EQ(m.GetSegment(0).GetStartTime(), 0);
  // A start beyond the film is refused without a job.
  m.TransCodecFromStartEndAuto(61, 70, H.c_str());
  EXPECT_FALSE(m.GetHaveTaskStatus());
  EXPECT_FALSE(m.GetPreareTaskStatus());
  Pump(0.2);
  EXPECT_FALSE(Exists(m_dir + "/61.mp4"));

  m.RemoveDestMp4File(a);
  EXPECT_FALSE(Exists(a.GetDestPath()));
  EXPECT_EQ(m.GetSegmentCount(), 1u);
  m.RemoveDestMp4File(a);  // already gone: nothing happens
  m.removeAllMp4File();
  EXPECT_EQ(m.GetSegmentCount(), 0u);
  EXPECT_TRUE(Exists(b.GetDestPath()));  // no longer a record of the list
}

// Another run (another film's job, the remux command's) may take the remuxer the moment a job's
// run has returned, and resets the remuxer's figures as it starts: the job records the segment
// its own run made all the same.
TEST_F(TransCodecManagerTest, ARunStartingAsAJobEndsLeavesTheJobItsSegment) {
  const std::string film = remuxtest::H264AacFilm("mkv", 60);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  const std::string other = m_home + "/other.mp4";
  int otherResult = 1;
  TransCodecManager::SetRunReturnedHookForTest([&] { otherResult = mkv2mp4(film.c_str(), other.c_str(), 50, 52); });
  TransCodecManager m;
  m.SetSourcePath(film, m_dir);
  RunJob(m, 0, 10);
  TransCodecManager::SetRunReturnedHookForTest(nullptr);
  EXPECT_EQ(otherResult, 0) << "the other run did not take the remuxer";
  ASSERT_EQ(m.GetSegmentCount(), 1u);
  EXPECT_EQ(m.GetSegment(0).GetStartTime(), 0);
  EXPECT_GE(m.GetSegment(0).GetEndTime(), 10);
  EXPECT_LE(m.GetSegment(0).GetEndTime(), 13);
  EXPECT_EQ(m.GetDuration(), 60);
}

TEST_F(TransCodecManagerTest, UnreadableFilmHasItsSessionDestroyedKeepingFiles) {
  mediatest::FakeEngine engine;
  CTransmitLayerSink::SetEngineForTest(&engine);
  engine.m_nextFilmData = mediatest::RandomBytes(300000, 9);
  const std::string path = m_home + "/Library/Caches/" + H + ".mkv";
  CFileSessionSink* sink = gTransmitLayerSinker.SetDownloadFileInfo("vxfilm://link", H, path, 300000, 1);
  ASSERT_NE(sink, nullptr);
  sink->SetPlayerType(2);
  TransCodecManager m;
  m.SetSourcePath(MakeVxFilmUrl(path, sink->GetSinkId()), m_dir);
  m.SetTaskType(1);
  m.TransCodecFromStartEndAuto(0, 240, H.c_str());
  mediatest::FakeFileSession* session = engine.m_sessions.at(H).get();
  ASSERT_TRUE(PumpUntil([&] { return session->m_nDestroyRequest.load() == 1; }, 30));
  EXPECT_FALSE(session->m_bLastDeleteFiles.load());
  EXPECT_EQ(sink->GetCurTaskHaveDelete(), 1);
  m.StopTranscodeThread();
  EXPECT_EQ(m.GetSegmentCount(), 0u);
  session->JoinDestroyThread();
  gTransmitLayerSinker.ExitInstance();
  CTransmitLayerSink::SetEngineForTest(nullptr);
}

TEST_F(TransCodecManagerTest, StopOnAStalledFilmNeverBlocksAndIsCollectedLater) {
  const std::string film = remuxtest::H264AacFilm("mkv", 60);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  CVxFilmFile::SetTimingForTest(10, 2);
  const mediatest::Bytes bytes = mediatest::ReadFileBytes(film);
  auto* sink = new CFileSessionSink();
  sink->SetCurFileSize(static_cast<long long>(bytes.size()));
  remuxtest::ArrivingSession session(bytes, sink);
  session.m_available = bytes.size() * 4 / 10;
  session.m_tailStart = bytes.size() - 65536;
  sink->AttachSession(&session);

  TransCodecManager m;
  m.SetSourcePath(MakeVxFilmUrl(m_home + "/Library/Caches/film.mkv", sink->GetSinkId()), m_dir);
  TransCodecManager::SetStopWaitForTest(0.5, 10);
  bTransStopAutoFlag = 0;
  m.TransCodecFromStartEndAuto(0, 0, H.c_str());
  const int64_t stalledAt = remuxtest::WaitForStall(session, 60);
  ASSERT_GE(stalledAt, 0) << "the run did not wait for the film";

  // No key frame can come: the stop returns at once; the run is ended after the key-frame
  // wait and its segment collected on the main thread.
  const auto t0 = std::chrono::steady_clock::now();
  m.StopTranscodeThread();
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(waited, 0.2) << "the stop blocked the main thread";
  EXPECT_FALSE(m.GetHaveTaskStatus());
  EXPECT_TRUE(m.StopPending());
  ASSERT_TRUE(PumpUntil([&] { return !m.StopPending(); }, 10));
  const double collected = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(collected, 0.5);
  EXPECT_FALSE(IsTranscodeRunning());
  EXPECT_EQ(sink->GetStopCurReadTask(), 0) << "the film's reads are stopped for good";
  EXPECT_EQ(session.m_nDestroyRequest.load(), 0);
  ASSERT_EQ(m.GetSegmentCount(), 1u);
  EXPECT_EQ(m.GetSegment(0).GetStartTime(), 0);
  EXPECT_GE(m.GetSegment(0).GetEndTime() * 1000, stalledAt - 1000);
  bool ok = false;
  EXPECT_FALSE(remuxtest::ReadPackets(m.GetSegment(0).GetDestPath(), &ok).empty());
  EXPECT_TRUE(ok) << "the segment of an ended run is a finished MP4";
  Pump(0.05);
  sink->DetachSession();
  sink->Release();
  CVxFilmFile::SetTimingForTest(1000, 100);
}

TEST_F(TransCodecManagerTest, ARunThatWillNotEndIsGivenUpAndTheNextRequestStillRuns) {
  const std::string film = remuxtest::H264AacFilm("mkv", 60);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  CVxFilmFile::SetTimingForTest(10, 2);
  const mediatest::Bytes bytes = mediatest::ReadFileBytes(film);
  auto* sink = new CFileSessionSink();
  sink->SetCurFileSize(static_cast<long long>(bytes.size()));
  remuxtest::ArrivingSession session(bytes, sink);
  session.m_available = bytes.size() * 4 / 10;
  session.m_tailStart = bytes.size() - 65536;
  sink->AttachSession(&session);

  TransCodecManager m;
  m.SetSourcePath(MakeVxFilmUrl(m_home + "/Library/Caches/film.mkv", sink->GetSinkId()), m_dir);
  TransCodecManager::SetStopWaitForTest(0.3, 0.3);
  m.TransCodecFromStartEndAuto(0, 0, H.c_str());
  ASSERT_GE(remuxtest::WaitForStall(session, 60), 0) << "the run did not wait for the film";
  // Every read now hangs for 3 s, past what ending the run at once can cut short.
  session.m_nReadDelayMs = 3000;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = std::chrono::steady_clock::now();
  m.StopTranscodeThread();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.2);
  // The stop gives the segment up; the player asks for the next one from the film's file.
  ASSERT_TRUE(PumpUntil([&] { return !m.StopPending(); }, 10));
  EXPECT_TRUE(IsTranscodeRunning()) << "the run ended after all: nothing was shown";
  m.SetSourcePath(film);
  bTransStopAutoFlag = 0;
  m.TransCodecFromStartEndAuto(20, 25, H.c_str());
  ASSERT_TRUE(PumpUntil([&] { return m.TaskRunOver(); }, 30));
  EXPECT_EQ(bTransStopAutoFlag.load(), 1) << "the next request found the remuxer busy";
  m.StopTranscodeThread();
  ASSERT_TRUE(PumpUntil([&] { return !m.StopPending(); }, 10));
  ASSERT_EQ(m.GetSegmentCount(), 1u);
  EXPECT_EQ(m.GetSegment(0).GetStartTime(), 20);
  EXPECT_GE(m.GetSegment(0).GetEndTime(), 25);
  Pump(0.05);
  sink->DetachSession();
  sink->Release();
  CVxFilmFile::SetTimingForTest(1000, 100);
}

TEST(AudioCodecSuitQT, AudioThatTheSystemPlayerTakes) {
  auto make = [](const std::string& name, std::vector<std::string> codec) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=d=0.5:sample_rate=48000"};
    args.insert(args.end(), codec.begin(), codec.end());
    return remuxtest::CachedOutput(name, args);
  };
  const struct {
    std::string name;
    std::vector<std::string> codec;
    int suits;
  } cases[] = {
      {"aac-lc.mp4", {"-c:a", "aac", "-ar", "44100"}, 1},
      {"aac-main.mp4", {"-c:a", "aac", "-profile:a", "aac_main", "-ar", "44100"}, 0},
      {"ac3.mp4", {"-c:a", "ac3", "-ar", "48000"}, 0},
      {"mp3-44k.mp4", {"-c:a", "libmp3lame", "-ar", "44100"}, 0},
      {"mp3-22k.mp4", {"-c:a", "libmp3lame", "-ar", "22050"}, 1},
  };
  for (const auto& c : cases) {
    const std::string path = make(c.name, c.codec);
    if (path.empty()) GTEST_SKIP() << "the ffmpeg program with these encoders is needed";
    EXPECT_EQ(AudioCodecSuitQT(path.c_str()), c.suits) << c.name;
  }
  const std::string videoOnly =
      remuxtest::CachedOutput("video-only.mp4", {"-f", "lavfi", "-i", "testsrc=d=0.5:s=160x120", "-c:v", "mpeg4"});
  EXPECT_EQ(AudioCodecSuitQT(videoOnly.c_str()), 1);
  EXPECT_EQ(AudioCodecSuitQT("/nonexistent/segment.mp4"), 1);
  EXPECT_EQ(AudioCodecSuitQT(""), 1);
  EXPECT_EQ(AudioCodecSuitQT(nullptr), 1);
}

}  // namespace
