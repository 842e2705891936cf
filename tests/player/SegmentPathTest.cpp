// The segment path over generated Matroska films played from their finished local copy: the
// first segment, segment switches at item ends with a continuous position, seeks inside and
// outside the playing segment, the film's end, the stop that deletes the segment folder, and
// the fall-back of an AC-3 film to the decoding path at its start position; and a film from a
// seeding peer played through the engine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

#include "../media/MediaTestSupport.h"
#include "../media/SeedingPeer.h"
#include "PlayerTestSupport.h"
#include "media/FileSessionSink.h"
#include "media/TransmitLayerSink.h"
#include "media/Utilities.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "media/VxFilmFile.h"
#include "media/remux/TransCodecManager.h"
#include "player/PlayerNotifications.h"
#include "player/QueuePlayerViewController.h"
#include "port/PortTick.h"
#include "ui/NotificationCenter.h"
#include "ui/Paths.h"

namespace {

const std::string H = "SEGMENTSHASHIJKLMNOPQRSTUVWXYZ23";

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void SlideTo(double t) {
  ui::NotificationCenter::defaultCenter().post(player::kChangeTimePositionKey, nullptr,
                                               ui::Value(ui::Dictionary{{player::kChangeTimePositionKey, t}}));
}

class SegmentPathTest : public playertest::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    CTransmitLayerSink::SetEngineForTest(&m_engine);
    m_downloader = std::make_unique<VXFilmOffLineDownLoad>();
    m_app.downloaded = true;  // the finished local copy plays (task type 0)
  }
  void TearDown() override {
    ui::RunLoop::resetForTest();
    if (m_player) {
      m_player->currentTimer()->invalidate();
      m_player->StopAVPlayer();
      m_player.reset();
    }
    gTransmitLayerSinker.ExitInstance();
    CTransmitLayerSink::SetEngineForTest(nullptr);
    m_downloader.reset();
    Pump(0.05);
    PlayerTest::TearDown();
  }
  // A film of that length and audio codec in the cache, as a finished download of the link.
  std::string MakeCachedFilm(int seconds, const std::string& acodec = "aac") {
    playertest::FilmSpec spec{"film.mkv", seconds};
    spec.size = "160x120";
    spec.fps = 10;
    spec.gop = 10;
    spec.acodec = acodec;
    const std::string film = playertest::MakeFilm(Work(), spec);
    if (film.empty()) return film;
    const std::string cached = Utilities::changeFilePathToSandbox() + "/" + H + ".mkv";
    std::filesystem::copy_file(film, cached);
    return "vxfilm://hashid=" + H + "|name=film.mkv|size=" + std::to_string(std::filesystem::file_size(film));
  }
  bool Open(const std::string& link, double start = 0) {
    PlayerBackends backends;
    backends.audio_output = &playertest::PacedAudioOutput::Create;
    backends.audio_tap = m_audio.Tap();
    m_player = MyPlayer::InitWithMovePath2(link, "77001", "", m_display, start, &m_app, backends);
    return m_player != nullptr;
  }
  bool Started() {
    return PumpUntil([&] { return m_player->HaveStartPlayer(); }, 8 * playertest::kTimingScale);
  }
  std::vector<std::string> BufferTexts() const {
    std::vector<std::string> t;
    for (const auto& b : m_app.buffers)
      if (b[player::kBufferKey].boolValue()) t.push_back(b[player::kBufferPercentKey].stringValue());
    return t;
  }

  mediatest::FakeEngine m_engine;
  std::unique_ptr<VXFilmOffLineDownLoad> m_downloader;
  playertest::FakeAppDelegate m_app;
  AudioRecorder m_audio;
  std::shared_ptr<RecordingDisplaySink> m_display = std::make_shared<RecordingDisplaySink>();
  std::shared_ptr<MyPlayer> m_player;
};

// Watches the film position every pump: it only moves forward, by no more than the time passed
// plus the one-second joins between segments, except right after a seek.
struct PositionWatch {
  double last = -1;
  double lastAt = 0;
  std::vector<std::string> faults;
  void Sample(double position, double now) {
    if (last >= 0) {
      const double step = position - last;
      if (step < -0.3 || step > (now - lastAt) + 1.3)
        faults.push_back(std::to_string(last) + " -> " + std::to_string(position));
    }
    last = position;
    lastAt = now;
  }
  void Reset() { last = -1; }
};

TEST_F(SegmentPathTest, CrossesSegmentsSeeksAndEnds) {
  const std::string link = MakeCachedFilm(100);
  if (link.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  ASSERT_TRUE(Open(link));
  ASSERT_EQ(m_player->GetPlayerType(), MyPlayer::kPathSegments);
  ASSERT_EQ(m_player->TaskType(), 0);
  const std::string folder = m_player->Mp4DocumentPath();
  ASSERT_TRUE(m_player->PlayerAVPlayer());
  ASSERT_TRUE(Started());
  ASSERT_EQ(m_player->GetPlayerType(), MyPlayer::kPathSegments) << "an H.264/AAC film stays on the segment path";
  QueuePlayerViewController* c = m_player->myQueryPlayerController();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(m_player->currentPlay().GetStartTime(), 0);
  EXPECT_GE(m_player->currentPlay().GetEndTime(), 30);
  EXPECT_EQ(m_display->ImageNames().back(), "screen2.png");
  EXPECT_EQ(m_player->qtPlayerStat(), 1);
  EXPECT_TRUE(m_player->isPlay());

  // Three segment ends. The first time a slider seek inside the segment to a second before its
  // end; then item seeks to just before the item's end. Each end switches to the next segment,
  // which the look-ahead has made.
  PositionWatch watch;
  std::vector<int64_t> starts = {m_player->currentPlay().GetStartTime()};
  for (int crossing = 0; crossing < 3; ++crossing) {
    SCOPED_TRACE(crossing);
    ASSERT_TRUE(PumpUntil(
        [&] {
          return m_player->myTransCodecManager()->GetHaveTaskStatus() && m_player->myTransCodecManager()->TaskRunOver();
        },
        8 * playertest::kTimingScale))
        << "the look-ahead remux of the next span";
    const int64_t end = m_player->currentPlay().GetEndTime();
    const double itemEnd = c->playerItemDuration();
    ASSERT_GT(itemEnd, 25);
    if (crossing == 0) {
      SlideTo(static_cast<double>(end) - 1.0);
      EXPECT_FALSE(m_player->HaveSeekTask()) << "a seek inside the segment moves the item only";
    } else {
      c->mQueuePlayer()->seekToTime(itemEnd - 0.5);
    }
    ASSERT_TRUE(PumpUntil(
        [&] {
          bool valid = false;
          const double t = c->mQueuePlayer()->currentTime(&valid);
          return valid && t > itemEnd - (crossing == 0 ? 2.6 : 0.6);
        },
        3 * playertest::kTimingScale));
    watch.Reset();
    const bool switched = PumpUntil(
        [&] {
          watch.Sample(m_player->SegmentPosition(), PlayerNow());
          return m_player->currentPlay().GetStartTime() != starts.back() && m_player->SegmentPosition() > end + 1.2;
        },
        6 * playertest::kTimingScale);
    ASSERT_TRUE(switched);
    EXPECT_EQ(m_player->currentPlay().GetStartTime(), end + 1);
    starts.push_back(m_player->currentPlay().GetStartTime());
    EXPECT_TRUE(watch.faults.empty()) << watch.faults.front();
  }
  // The folder holds the playing segment and at most the one ahead.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files += e.path().extension() == ".mp4";
  EXPECT_LE(files, 2u);

  // The progress timer reports the film position and length.
  ui::Value info;
  ui::ScopedObservation obs;
  obs.observe(player::kCurrentProgessTimeNotify, [&](const ui::Notification& n) { info = n.userInfo; });
  m_player->setCurrentInfo();
  ASSERT_TRUE(info.isDictionary());
  EXPECT_NEAR(info[player::kTotalProgessTimeKey].doubleValue(), 100, 1);
  EXPECT_GT(info[player::kCurrentProgessTimeKey].doubleValue(), static_cast<double>(starts.back()));

  // A seek outside every listed segment: the wait, then playback from the target.
  SlideTo(12.0);
  EXPECT_TRUE(m_player->HaveSeekTask());
  EXPECT_DOUBLE_EQ(m_player->SegmentPosition(), 12.0);
  ASSERT_TRUE(PumpUntil([&] { return !m_player->HaveSeekTask(); }, 8 * playertest::kTimingScale));
  EXPECT_EQ(m_player->currentPlay().GetStartTime(), 12);
  ASSERT_TRUE(PumpUntil([&] { return m_player->SegmentPosition() > 12.3; }, 3 * playertest::kTimingScale));
  EXPECT_LT(m_player->SegmentPosition(), 14.0);

  // A five-second step forward inside the segment.
  const double before = m_player->SegmentPosition();
  m_player->fiveForwardsAction();
  Pump(0.3);
  EXPECT_NEAR(m_player->SegmentPosition(), before + 5.3, 0.8);

  // Into the last seconds: the remux ends with less than the wait asks for, and the wait ends.
  SlideTo(98.0);
  ASSERT_TRUE(PumpUntil([&] { return !m_player->HaveSeekTask(); }, 8 * playertest::kTimingScale));
  EXPECT_EQ(m_player->currentPlay().GetStartTime(), 98);
  ASSERT_TRUE(PumpUntil([&] { return !m_app.finishes.empty(); }, 8 * playertest::kTimingScale)) << "the film's end";
  EXPECT_EQ(m_app.finishes.back()[player::kPlayWhichVideoKey].stringValue(), "2");

  m_player->currentTimer()->invalidate();
  m_player->StopAVPlayer();
  EXPECT_EQ(m_player->myQueryPlayerController(), nullptr);
  EXPECT_EQ(m_player->qtPlayerStat(), 3);
  EXPECT_FALSE(Exists(folder));
  EXPECT_EQ(m_app.tabBarAlpha, 1.0);
}

TEST_F(SegmentPathTest, ShortFilmAndStartPosition) {
  // A film shorter than the first segment plays once its remux has finished; a start position
  // plays from there.
  const std::string link = MakeCachedFilm(8);
  if (link.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  ASSERT_TRUE(Open(link, 5.5));
  ASSERT_TRUE(m_player->PlayerAVPlayer());
  ASSERT_TRUE(Started());
  EXPECT_EQ(m_player->currentPlay().GetStartTime(), 5);
  ASSERT_TRUE(PumpUntil([&] { return m_player->SegmentPosition() > 5.2; }, 3 * playertest::kTimingScale));
  // The only segment ends the film.
  ASSERT_TRUE(PumpUntil([&] { return !m_app.finishes.empty(); }, 6 * playertest::kTimingScale));
  EXPECT_EQ(m_app.finishes.size(), 1u);
}

TEST_F(SegmentPathTest, StopWhileTheFirstSegmentIsMade) {
  const std::string link = MakeCachedFilm(30);
  if (link.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  ASSERT_TRUE(Open(link));
  const std::string folder = m_player->Mp4DocumentPath();
  ASSERT_TRUE(m_player->PlayerAVPlayer());
  m_player->fiveForwardsAction();  // before the hand-over
  EXPECT_EQ(BufferTexts().back(), "准备数据中");
  m_player->currentTimer()->invalidate();
  m_player->StopAVPlayer();
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(m_player->myTransCodecManager()->GetHaveTaskStatus());
  EXPECT_EQ(m_player->myQueryPlayerController(), nullptr);
  Pump(0.6);  // no timer of the path runs any more
  EXPECT_FALSE(m_player->HaveStartPlayer());
}

TEST_F(SegmentPathTest, Ac3FilmFallsBackToTheDecodingPathAtItsStart) {
  const std::string link = MakeCachedFilm(8, "ac3");
  if (link.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  ASSERT_TRUE(Open(link, 3));
  const std::string folder = m_player->Mp4DocumentPath();
  ASSERT_TRUE(m_player->PlayerAVPlayer());
  // The fall-back runs the decoding path's loop inside the start wait's tick; the checks run
  // inside that loop.
  bool checked = false;
  double clock = -1;
  playertest::When(
      [&] {
        return m_player->GetPlayerType() == MyPlayer::kPathDecoder && m_player->FirstSeekDone() &&
               m_player->MasterClock() > 3.2;
      },
      [&] {
        clock = m_player->MasterClock();
        checked = true;
        m_player->currentTimer()->invalidate();
        m_player->StopFFMpegPlayer();
      });
  ASSERT_TRUE(PumpUntil([&] { return checked; }, 10 * playertest::kTimingScale));
  EXPECT_EQ(m_player->myQueryPlayerController(), nullptr);
  EXPECT_GT(clock, 3.0);
  EXPECT_LT(clock, 4.5);
  // Pictures came from the decoder at the start position.
  ASSERT_GT(m_display->PictureCount(), 0u);
  EXPECT_GE(m_display->Pictures().back().pts, 3.0);
  EXPECT_FALSE(Exists(folder)) << "the fall-back's teardown deletes the segment folder";
  m_player.reset();
}

// A five-second step on a local film to a stretch not remuxed yet asks for that stretch a second
// later, on a timer of the run loop (virtual time here): nothing before the second, one request
// at it; a stop or a newer seek within the second drops it; the slider's seek asks at once.
std::atomic<uint64_t> gVirtualMs{0};
uint64_t VirtualClock() { return gVirtualMs.load(); }

class SegmentStepWaitTest : public SegmentPathTest {
 protected:
  void TearDown() override {
    PortTickSetSourceForTest(nullptr);
    ui::RunLoop::clockChangedForTest();
    SegmentPathTest::TearDown();
  }
  // From now on the run loop's timers follow the virtual clock, which starts where the real
  // one is.
  void UseVirtualClock() {
    gVirtualMs = GetTickCount64();
    PortTickSetSourceForTest(&VirtualClock);
    ui::RunLoop::clockChangedForTest();
  }
  // Moves the virtual clock on and runs what falls due.
  void Advance(uint64_t ms) {
    gVirtualMs += ms;
    ui::RunLoop::clockChangedForTest();
    Pump(0.02);
  }
  // Moves the virtual clock on in small steps until done (the remux itself runs in real time).
  bool AdvanceUntil(const std::function<bool()>& done, double realSeconds) {
    const double until = PlayerNow() + realSeconds;
    while (!done()) {
      if (PlayerNow() > until) return false;
      Advance(50);
    }
    return true;
  }
};

TEST_F(SegmentStepWaitTest, AStepOnALocalFilmAsksForItsSegmentASecondLater) {
  enum class Within { kNothing, kStop, kSliderSeek };
  const struct {
    const char* label;
    Within within;  // what happens half a second after the step
  } cases[] = {{"nothing", Within::kNothing}, {"stop", Within::kStop}, {"slider seek", Within::kSliderSeek}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string link = MakeCachedFilm(100);
    if (link.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
    // The first segment starts at 50 s; a step back goes to 45 s, which is not remuxed.
    ASSERT_TRUE(Open(link, 50));
    ASSERT_EQ(m_player->TaskType(), 0);
    const std::string folder = m_player->Mp4DocumentPath();
    ASSERT_TRUE(m_player->PlayerAVPlayer());
    ASSERT_TRUE(Started());
    ASSERT_EQ(m_player->currentPlay().GetStartTime(), 50);
    TransCodecManager* m = m_player->myTransCodecManager();
    ASSERT_FALSE(m->GetHaveTaskStatus()) << "the hand-over ended the first segment's remux";
    UseVirtualClock();

    m_player->fiveBackwardsAction();
    EXPECT_TRUE(m_player->HaveSeekTask());
    EXPECT_DOUBLE_EQ(m_player->SegmentPosition(), 45.0);
    EXPECT_FALSE(m->GetHaveTaskStatus()) << "asked at once";
    Advance(500);
    EXPECT_FALSE(m->GetHaveTaskStatus()) << "asked within the second";

    if (c.within == Within::kStop) {
      m_player->currentTimer()->invalidate();
      m_player->StopAVPlayer();
      Advance(1500);
      EXPECT_FALSE(m->GetHaveTaskStatus()) << "asked after the stop";
      EXPECT_FALSE(Exists(folder));
    } else if (c.within == Within::kSliderSeek) {
      SlideTo(20.0);
      EXPECT_TRUE(m->GetHaveTaskStatus()) << "the slider's seek asks at once";
      EXPECT_EQ(m_player->currentTrans().GetStartTime(), 20);
      ASSERT_TRUE(AdvanceUntil([&] { return !m_player->HaveSeekTask(); }, 8 * playertest::kTimingScale));
      EXPECT_EQ(m_player->currentPlay().GetStartTime(), 20) << "the newer target plays";
      EXPECT_FALSE(Exists(folder + "/45.mp4")) << "the step's request was made after the newer seek";
    } else {
      Advance(499);
      EXPECT_FALSE(m->GetHaveTaskStatus()) << "asked before the second was over";
      Advance(1);
      EXPECT_TRUE(m->GetHaveTaskStatus()) << "not asked at the second";
      ASSERT_TRUE(AdvanceUntil([&] { return !m_player->HaveSeekTask(); }, 8 * playertest::kTimingScale));
      EXPECT_EQ(m_player->currentPlay().GetStartTime(), 45);
      EXPECT_EQ(m_player->currentPlay().GetEndTime(), 75) << "the 30 s asked for";
      EXPECT_EQ(m_player->qtPlayerStat(), 1);
    }
    TearDown();
    SetUp();
  }
}

// A paused local film sought out of its segment plays once the new segment is switched in, and
// the overlay's play button is told so (as a tap on it would show); a step inside the segment
// keeps the film and the button paused.
TEST_F(SegmentStepWaitTest, APausedFilmSoughtOutOfItsSegmentPlaysWithItsButtonShowingIt) {
  enum class Seek { kStepBackOut, kStepForwardIn, kSliderOut };
  const struct {
    const char* label;
    Seek seek;
    int64_t plays;  // the start of the segment that plays after the seek
    bool moves;     // the film plays after the seek
  } cases[] = {{"step back out of the segment", Seek::kStepBackOut, 45, true},
               {"step forward inside the segment", Seek::kStepForwardIn, 50, false},
               {"slider out of the segment", Seek::kSliderOut, 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string link = MakeCachedFilm(100);
    if (link.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
    ASSERT_TRUE(Open(link, 50));
    ASSERT_TRUE(m_player->PlayerAVPlayer());
    ASSERT_TRUE(Started());
    ASSERT_EQ(m_player->currentPlay().GetStartTime(), 50);
    UseVirtualClock();

    m_player->playPauseAction();
    ASSERT_EQ(m_player->qtPlayerStat(), 2);
    ASSERT_FALSE(m_player->isPlay());
    const size_t pausedAt = m_app.calls.size();
    if (c.seek == Seek::kStepBackOut) m_player->fiveBackwardsAction();
    else if (c.seek == Seek::kStepForwardIn) m_player->fiveForwardsAction();
    else SlideTo(20.0);
    ASSERT_TRUE(AdvanceUntil([&] { return !m_player->HaveSeekTask(); }, 8 * playertest::kTimingScale));
    Advance(1000);
    EXPECT_EQ(m_player->currentPlay().GetStartTime(), c.plays);
    EXPECT_EQ(m_player->isPlay(), c.moves);
    EXPECT_EQ(m_player->qtPlayerStat(), c.moves ? 1 : 2);
    const std::vector<std::string> after(m_app.calls.begin() + static_cast<std::ptrdiff_t>(pausedAt),
                                         m_app.calls.end());
    EXPECT_EQ(std::count(after.begin(), after.end(), "setPlayBtnNormal"), c.moves ? 1 : 0)
        << ::testing::PrintToString(after);
    TearDown();
    SetUp();
  }
}

// A Matroska film served by the engine double, played on the segment path through the engine's
// vxfilm:// input (task type 1): what a seek and a stop do while a remux is held inside a read
// or inside the wait for the film's header.
class SegmentEngineFilmTest : public SegmentPathTest {
 protected:
  void SetUp() override {
    SegmentPathTest::SetUp();
    m_app.downloaded = false;  // the film arrives through the engine (task type 1)
    CVxFilmFile::SetTimingForTest(50, 20);
  }
  void TearDown() override {
    for (auto& [hash, session] : m_engine.m_sessions) session->ReleaseReads();
    if (m_player) {
      m_player->currentTimer()->invalidate();
      m_player->StopAVPlayer();
      m_player.reset();
    }
    // The double tells the sink of a destruction on a thread of its own: done before the sinks go.
    for (auto& [hash, session] : m_engine.m_sessions) session->JoinDestroyThread();
    CVxFilmFile::SetTimingForTest(1000, 100);
    SegmentPathTest::TearDown();
  }
  // Opens a Matroska film of that length that the engine double serves; false when the film
  // cannot be made or the opening fails.
  bool OpenEngineFilm(int seconds) {
    playertest::FilmSpec spec{"film.mkv", seconds};
    spec.size = "160x120";
    spec.fps = 10;
    spec.gop = 10;
    spec.noisy = true;  // a part of the film holds a proportionate part of its time
    const std::string film = playertest::MakeFilm(Work(), spec);
    if (film.empty()) return false;
    m_engine.m_nextFilmData = mediatest::ReadFileBytes(film);
    return Open("vxfilm://hashid=" + H + "|name=film.mkv|size=" + std::to_string(m_engine.m_nextFilmData.size()));
  }
  mediatest::FakeFileSession* Session() { return m_engine.m_sessions.at(H).get(); }
};

TEST_F(SegmentEngineFilmTest, ASeekWhileTheLookAheadRunsLeavesOneRemuxForTheTarget) {
  if (!OpenEngineFilm(60)) GTEST_SKIP() << "the ffmpeg program is needed";
  ASSERT_EQ(m_player->GetPlayerType(), MyPlayer::kPathSegments);
  ASSERT_EQ(m_player->TaskType(), 1);
  // The first fifth of the film and its tail have arrived: the first segment ends where the
  // film stops.
  Session()->m_available = Session()->m_data.size() / 5;
  Session()->m_tailStart = Session()->m_data.size() - 4096;
  ASSERT_TRUE(m_player->PlayerAVPlayer());
  ASSERT_TRUE(PumpUntil([&] { return m_player->HaveStartPlayer(); }, 20 * playertest::kTimingScale));
  ASSERT_NE(m_player->myQueryPlayerController(), nullptr);
  ASSERT_LT(m_player->currentPlay().GetEndTime(), 30);
  TransCodecManager* m = m_player->myTransCodecManager();
  CFileSessionSink* sink = m_player->FileSessionSink();
  ASSERT_NE(sink, nullptr);

  // The rest arrives; the look-ahead's remux is held inside a read of the film.
  Session()->HoldReads();
  Session()->m_available = Session()->m_data.size();
  ASSERT_TRUE(PumpUntil([&] { return m->GetHaveTaskStatus() && Session()->m_nHeldReads.load() > 0; },
                        5 * playertest::kTimingScale));
  const int64_t target = 40;
  SlideTo(static_cast<double>(target));
  EXPECT_TRUE(m_player->HaveSeekTask());
  ASSERT_TRUE(m->StopPending()) << "the held run ends only once its read returns";
  ASSERT_EQ(sink->GetStopCurReadTask(), 1);

  // A look-ahead tick while the stop is pending asks for nothing and leaves the stop as it is.
  m_player->BuildCurrentTimer();
  EXPECT_EQ(sink->GetStopCurReadTask(), 1) << "the tick lifted the stop the seek raised";
  EXPECT_FALSE(m->GetHaveTaskStatus()) << "the tick queued a second remux beside the stopped one";

  // Released, the held run ends; the seek's own remux runs and its segment plays.
  Session()->ReleaseReads();
  ASSERT_TRUE(PumpUntil([&] { return !m_player->HaveSeekTask(); }, 15 * playertest::kTimingScale));
  EXPECT_EQ(m_player->currentPlay().GetStartTime(), target);
  ASSERT_TRUE(PumpUntil([&] { return m_player->SegmentPosition() > target + 0.5; }, 5 * playertest::kTimingScale));
  EXPECT_EQ(m_player->qtPlayerStat(), 1);
}

TEST_F(SegmentEngineFilmTest, TwoSeeksInQuickSuccessionPlayTheSecond) {
  if (!OpenEngineFilm(60)) GTEST_SKIP() << "the ffmpeg program is needed";
  Session()->m_available = Session()->m_data.size() / 5;
  Session()->m_tailStart = Session()->m_data.size() - 4096;
  ASSERT_TRUE(m_player->PlayerAVPlayer());
  ASSERT_TRUE(PumpUntil([&] { return m_player->HaveStartPlayer(); }, 20 * playertest::kTimingScale));
  ASSERT_LT(m_player->currentPlay().GetEndTime(), 20);
  TransCodecManager* m = m_player->myTransCodecManager();

  // The first seek's remux is held inside a read of the film.
  Session()->HoldReads();
  Session()->m_available = Session()->m_data.size();
  SlideTo(40);
  ASSERT_TRUE(PumpUntil([&] { return m->GetHaveTaskStatus() && Session()->m_nHeldReads.load() > 0; },
                        5 * playertest::kTimingScale));
  // The second stops it; the first seek's wait ticks while that stop is pending.
  SlideTo(20);
  ASSERT_TRUE(m->StopPending());
  m_player->SeekPlayerTimer();
  EXPECT_TRUE(m->StopPending());

  Session()->ReleaseReads();
  ASSERT_TRUE(PumpUntil([&] { return !m_player->HaveSeekTask(); }, 15 * playertest::kTimingScale));
  EXPECT_EQ(m_player->currentPlay().GetStartTime(), 20) << "the second target plays";
  ASSERT_TRUE(PumpUntil([&] { return m_player->SegmentPosition() > 20.5; }, 5 * playertest::kTimingScale));
  EXPECT_EQ(m_player->qtPlayerStat(), 1);
}

TEST_F(SegmentEngineFilmTest, StopBeforeTheHeaderKeepsTheSessionOfAFilmInTransfer) {
  // Left while the first segment's remux still waits for the film's header: the cut-short wait
  // is no unreadable film. A film in offline transfer keeps its session; any other is ended
  // once, by the player's own stop.
  const struct {
    bool inTransfer;
    int destroyRequests;
  } cases[] = {{true, 0}, {false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inTransfer ? "in transfer" : "not in transfer");
    m_app.inTransfer = c.inTransfer;
    if (!OpenEngineFilm(20)) GTEST_SKIP() << "the ffmpeg program is needed";
    ASSERT_EQ(m_player->stopFileSessionAfterPlay(), !c.inTransfer);
    mediatest::FakeFileSession* session = Session();
    session->m_bHeaderComplete = false;
    session->m_nHeaderPercent = 0;
    ASSERT_TRUE(m_player->PlayerAVPlayer());
    TransCodecManager* m = m_player->myTransCodecManager();
    ASSERT_TRUE(PumpUntil([&] { return m->TaskRunStarted(); }, 5 * playertest::kTimingScale));
    Pump(0.1);  // a few header checks
    m_player->currentTimer()->invalidate();
    m_player->StopAVPlayer();
    // The job's verdict reaches the main thread before its end does.
    ASSERT_TRUE(PumpUntil([&] { return !m->StopPending(); }, 10 * playertest::kTimingScale));
    Pump(0.05);
    EXPECT_EQ(session->m_nDestroyRequest.load(), c.destroyRequests);
    m_player.reset();
    session->JoinDestroyThread();
    Pump(0.05);
    gTransmitLayerSinker.ExitInstance();
    m_engine.m_sessions.clear();
  }
}

}  // namespace

namespace {

// A Matroska film fetched from a seeding peer plays on the segment path through the engine's
// vxfilm:// input while it arrives: the first segment from the start position after 5 s
// remuxed, a seek outside it
// asked of the engine again, and the stop that reports the cache percent and deletes the folder.
class SegmentPeerFilmTest : public playertest::PlayerTest {
 protected:
  void TearDown() override {
    ui::RunLoop::resetForTest();
    PlayerTest::TearDown();
  }
};

TEST_F(SegmentPeerFilmTest, FilmFromASeedingPeerPlaysInSegments) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
  playertest::FilmSpec spec{"peer.mkv", 40};
  spec.size = "160x120";
  spec.fps = 10;
  spec.gop = 10;
  const std::string film = playertest::MakeFilm(Work(), spec);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  // Addresses of its own, so the test runs beside the other seeding-peer tests.
  const mediatest::SeedingPeerConfig cfg = mediatest::SeedingPeerConfig::OnNet(171);
  mediatest::SeedingPeer peer(cfg);
  std::string why;
  ASSERT_TRUE(peer.Seed(VEXO_PEER_BIN, Work(), {film}, &why)) << why;
  ASSERT_TRUE(peer.StartEngine(m_home, &why)) << why;
  VXFilmOffLineDownLoad downloader;  // completes film destructions

  playertest::FakeAppDelegate app;
  AudioRecorder audio;
  auto display = std::make_shared<RecordingDisplaySink>();
  PlayerBackends backends;
  backends.audio_output = &playertest::PacedAudioOutput::Create;
  backends.audio_tap = audio.Tap();
  std::shared_ptr<MyPlayer> player =
      MyPlayer::InitWithMovePath2(peer.links()[0], "77002", "", display, 20, &app, backends);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->GetPlayerType(), MyPlayer::kPathSegments);
  ASSERT_EQ(player->TaskType(), 1);
  CFileSessionSink* sink = player->FileSessionSink();
  ASSERT_NE(sink, nullptr);
  const std::string folder = player->Mp4DocumentPath();
  ASSERT_TRUE(player->PlayerAVPlayer());
  ASSERT_TRUE(PumpUntil([&] { return player->HaveStartPlayer(); }, 20 * playertest::kTimingScale));
  ASSERT_EQ(player->GetPlayerType(), MyPlayer::kPathSegments);
  ASSERT_NE(player->myQueryPlayerController(), nullptr);
  EXPECT_EQ(player->currentPlay().GetStartTime(), 20);
  EXPECT_GE(player->currentPlay().GetEndTime(), 25);
  // The buffering texts counted up to the 5 s the first segment waits for.
  bool loading = false, done = false;
  for (const auto& b : app.buffers) {
    const std::string t = b[player::kBufferPercentKey].stringValue();
    loading |= t == "加载中..." || t.rfind("缓冲 ", 0) == 0;
    done |= t == "缓冲完毕";
  }
  // A film that arrives as fast as it is read can fill the first segment before the timer's
  // first look: then the first figure is already the end of buffering.
  ASSERT_FALSE(app.buffers.empty());
  EXPECT_TRUE(loading || app.buffers.front()[player::kBufferPercentKey].stringValue() == "缓冲完毕");
  EXPECT_TRUE(done);
  ASSERT_TRUE(PumpUntil([&] { return player->SegmentPosition() > 20.8; }, 5 * playertest::kTimingScale));

  // A seek before what is listed: the engine is asked for the film again, 15 s are remuxed from
  // the target and play from there.
  const int64_t target = 5;
  SlideTo(static_cast<double>(target));
  EXPECT_TRUE(player->HaveSeekTask());
  ASSERT_TRUE(PumpUntil([&] { return !player->HaveSeekTask(); }, 20 * playertest::kTimingScale));
  EXPECT_EQ(player->currentPlay().GetStartTime(), target);
  EXPECT_GE(player->currentPlay().GetEndTime(), target + 5);
  ASSERT_TRUE(PumpUntil([&] { return player->SegmentPosition() > target + 0.5; }, 5 * playertest::kTimingScale));
  EXPECT_LT(player->SegmentPosition(), target + 3.0);
  EXPECT_EQ(player->FileSessionSink()->GetStopCurReadTask(), 0);

  player->currentTimer()->invalidate();
  player->StopAVPlayer();
  EXPECT_TRUE(app.Called("historyVideoOfflinePercent"));
  EXPECT_EQ(player->FileSessionSink()->GetDestroyTaskFlag(), 1);
  EXPECT_FALSE(Exists(folder));
  player.reset();
  Pump(0.1);
#endif
}

}  // namespace
