// Films read through the engine's vxfilm:// input (the engine double serving a real film):
// buffering while the header is missing, playback in step, and stops that return at once while
// the read thread waits in the engine for data that does not come.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../media/MediaTestSupport.h"
#include "PlayerTestSupport.h"
#include "media/FileSessionSink.h"
#include "media/TransmitLayerSink.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "media/VxFilmFile.h"
#include "player/Clock.h"
#include "player/PlayerNotifications.h"
#include "ui/RunLoop.h"

namespace {

const std::string H = "EBCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The stop tests' reader waits: each wait for data (or for the header) lasts this long unless
// something ends it. The stops come within a second of the wait's start, so a stop that does
// not end the wait takes most of it; one that does returns in the teardown's time, well within
// a third of it however busy the machine (seconds at worst, seen on a machine slowed eightfold).
constexpr unsigned kLongReaderWaitMs = 30000;
constexpr double kStopBound = kLongReaderWaitMs / 1000.0 / 3;

// The engine double, with each new film's header held back while holdHeader is set.
class HoldingEngine : public mediatest::FakeEngine {
 public:
  IFileSessionBase* DownloadFile(const char* path, const char* hash, uint64_t size, IFileSessionSink* sink, bool mem,
                                 bool live) override {
    IFileSessionBase* s = FakeEngine::DownloadFile(path, hash, size, sink, mem, live);
    if (s && holdHeader) {
      m_sessions[hash]->m_bHeaderComplete = false;
      m_sessions[hash]->m_nHeaderPercent = 0;
    }
    return s;
  }
  bool holdHeader = false;
};

class EngineFilmTest : public playertest::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    CTransmitLayerSink::SetEngineForTest(&m_engine);
    m_downloader = std::make_unique<VXFilmOffLineDownLoad>();
    CVxFilmFile::SetTimingForTest(200, 100);
  }
  void TearDown() override {
    ui::RunLoop::resetForTest();  // a failed test's pending checks go with it
    for (auto& [hash, session] : m_engine.m_sessions) session->JoinDestroyThread();
    Pump(0.05);
    gTransmitLayerSinker.ExitInstance();
    CTransmitLayerSink::SetEngineForTest(nullptr);
    CVxFilmFile::SetTimingForTest(1000, 100);
    m_downloader.reset();
    PlayerTest::TearDown();
  }
  // A film link for the film made by spec, its bytes served by the double. The link's name
  // gives the film no type of its own, so the decoder path plays it whatever its container.
  std::string FilmLink(const playertest::FilmSpec& spec) {
    const std::string film = playertest::MakeFilm(Work(), spec);
    if (film.empty()) return {};
    m_engine.m_nextFilmData = mediatest::ReadFileBytes(film);
    return "vxfilm://hashid=" + H + "|name=film.avi|size=" + std::to_string(m_engine.m_nextFilmData.size());
  }
  mediatest::FakeFileSession* Session() { return m_engine.m_sessions.at(H).get(); }

  HoldingEngine m_engine;
  std::unique_ptr<VXFilmOffLineDownLoad> m_downloader;
};

TEST_F(EngineFilmTest, BuffersUntilTheHeaderThenPlaysInStep) {
  const std::string link = FilmLink({"film.ts", 4});
  if (link.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  m_engine.holdHeader = true;
  playertest::PlayRun run;
  run.audioOutput = &playertest::PacedAudioOutput::Create;
  ASSERT_TRUE(run.Open(link));
  ASSERT_EQ(run.player->GetPlayerType(), 0);
  EXPECT_EQ(run.player->FileSessionSink()->GetPlayerType(), 0);
  double released = 0;
  run.Run(20, [&](playertest::PlayRun& r) {
    // The loading text while the open waits for the header; then the header comes.
    playertest::When([&r] { return r.app.buffers.size() >= 2; },
                     [&] {
                       EXPECT_EQ(r.display->PictureCount(), 0u);
                       Session()->m_nHeaderPercent = 100;
                       Session()->m_bHeaderComplete = true;
                       released = PlayerNow();
                     });
  });
  EXPECT_FALSE(run.timedOut);
  ASSERT_GE(run.app.buffers.size(), 2u);
  EXPECT_EQ(run.app.buffers[0][player::kBufferPercentKey].stringValue(), "加载中...");
  EXPECT_EQ(run.app.movieDidFinishCount, 1);
  const auto pictures = run.display->Pictures();
  ASSERT_FALSE(pictures.empty());
  EXPECT_GT(pictures.front().time, released);
  EXPECT_GE(pictures.back().pts - pictures.front().pts, 3.9);
  const auto f = playertest::MeasureSync(run);
  EXPECT_GE(f.flashTimes.size(), 3u);
  // The flash at the film's start comes with the decoder's first picture after the first seek,
  // while the sound already plays: under the sanitizers on a loaded machine that can be a tenth
  // of a second or more. From then on the pictures follow the sound closely.
  for (size_t i = 0; i < f.flashToBeep.size(); ++i)
    EXPECT_LT(std::fabs(f.flashToBeep[i]), f.flashPts[i] - pictures.front().pts < 0.5 ? 0.200 : 0.060)
        << "flash " << i << " at " << f.flashPts[i] << " s of the film";
  EXPECT_GE(playertest::FractionWithin(f.videoMinusAudio, 0.1), 0.95);
  // The sound is heard once, in order: none of it plays before the first seek (back to the
  // start, right after the first picture) has been carried out.
  double heardUpTo = -1;
  bool inOrder = true;
  for (const auto& pull : run.audio.Pulls())
    for (const auto& stretch : pull.segments) {
      if (std::isnan(stretch.pts)) continue;
      if (inOrder && stretch.pts < heardUpTo - 0.001) {
        inOrder = false;
        ADD_FAILURE() << "the sound went back from " << heardUpTo << " s to " << stretch.pts << " s";
      }
      heardUpTo = stretch.pts + static_cast<double>(stretch.len) / pull.bytes_per_sec;
    }
  EXPECT_GT(heardUpTo - pictures.front().pts, 3.0);  // most of it was heard
  // The film's engine session was ended with the playback.
  EXPECT_EQ(Session()->m_nDestroyRequest.load(), 1);
}

// The engine has only the first part of the film: the read thread waits inside the engine's
// reader for the rest, and the stop returns without waiting for that read, as it does while the
// opening still waits for the film's header. Each wait of the reader (for data, or for the
// header) is made far longer than any stop takes: a stop that ends the wait returns in the time
// the player's teardown takes (tens of milliseconds; over a hundred under the sanitizers on a
// machine busy with other builds), one that left the read to its wait would take most of the
// wait, one that waited for the data would not return at all.
TEST_F(EngineFilmTest, StopReturnsAtOnceDuringAReadBlockedInTheEngine) {
  // FLV is read front to back (nothing to fetch from its end first); the test pattern makes a
  // film of some size, as the engine's reader hands out whole 32 KiB reads.
  playertest::FilmSpec spec{"film.flv", 8};
  spec.flashes = false;
  spec.size = "640x480";
  const std::string link = FilmLink(spec);
  if (link.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  CVxFilmFile::SetTimingForTest(200, kLongReaderWaitMs);
  std::vector<double> stops;
  for (int round = 0; round < 3; ++round) {
    playertest::PlayRun run;
    ASSERT_TRUE(run.Open(link));
    const size_t available = m_engine.m_nextFilmData.size() * 4 / 10;
    Session()->m_available = available;
    double stopTook = -1;
    int readsBefore = 0, readsAfter = 0;
    run.Run(20, [&](playertest::PlayRun& r) {
      playertest::AtClock(r, 0.5, [&] {
        // Everything there has been read; the reader now waits for more.
        playertest::When([&] { return Session()->m_u64Pos.load() >= available; },
                         [&] {
                           ui::RunLoop::postAfter(0.3, [&] {
                             readsBefore = Session()->m_nReads;
                             const double t0 = PlayerNow();
                             r.Teardown();
                             stopTook = PlayerNow() - t0;
                             readsAfter = Session()->m_nReads;
                           });
                         });
      });
    });
    EXPECT_FALSE(run.timedOut);
    EXPECT_GE(stopTook, 0);
    EXPECT_LT(stopTook, kStopBound) << "round " << round;
    stops.push_back(stopTook);
    EXPECT_LE(readsAfter - readsBefore, 1);
    EXPECT_TRUE(run.player->Quit());
    EXPECT_EQ(run.player->cur_stream(), nullptr);
    EXPECT_GT(run.display->PictureCount(), 10u);
    run.player.reset();
    ASSERT_TRUE(PumpUntil([] { return gTransmitLayerSinker.GetCurFileSessionSink(H) == nullptr; }));
  }
  std::sort(stops.begin(), stops.end());
  std::printf("stops took %.1f %.1f %.1f ms\n", stops[0] * 1000, stops[1] * 1000, stops[2] * 1000);
}

TEST_F(EngineFilmTest, StopReturnsAtOnceWhileTheOpeningWaitsForTheHeader) {
  const std::string link = FilmLink({"film.ts", 2});
  if (link.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  m_engine.holdHeader = true;
  CVxFilmFile::SetTimingForTest(kLongReaderWaitMs, 100);
  playertest::PlayRun run;
  ASSERT_TRUE(run.Open(link));
  double stopTook = -1;
  run.Run(20, [&](playertest::PlayRun& r) {
    ui::RunLoop::postAfter(0.5, [&] {
      const double t0 = PlayerNow();
      r.Teardown();
      stopTook = PlayerNow() - t0;
    });
  });
  EXPECT_FALSE(run.timedOut);
  EXPECT_GE(stopTook, 0);
  EXPECT_LT(stopTook, kStopBound);
  std::printf("stop took %.1f ms\n", stopTook * 1000);
  EXPECT_EQ(run.display->PictureCount(), 0u);
}

}  // namespace
