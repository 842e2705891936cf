// A film link fetched from a seeding peer: the query and tracker doubles run in this process,
// a vexo-peer in its own process seeds the films, and this process's engine starts through the
// bridge. MyPlayer plays the link through the engine's vxfilm:// input while it arrives: in step,
// with pause, a slider seek and the end; and a stop returns at once while the reader waits for
// blocks the stopped seed does not send.
#include <gtest/gtest.h>

#include <signal.h>

#include "../media/MediaTestSupport.h"
#include "../media/SeedingPeer.h"
#include "PlayerTestSupport.h"
#include "media/FileSessionSink.h"
#include "media/HashNameDecoder.h"
#include "media/TransmitLayerSink.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "media/VxFilmFile.h"
#include "player/Clock.h"
#include "player/PlayerNotifications.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"

namespace {

class PeerFilmTest : public playertest::PlayerTest {
 protected:
  void TearDown() override {
    ui::RunLoop::resetForTest();
    CVxFilmFile::SetTimingForTest(1000, 100);
    PlayerTest::TearDown();
  }
};

TEST_F(PeerFilmTest, LinkFromASeedingPeerPlays) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
  // Film A: flashes and beeps in MPEG-TS; film B: a larger test pattern, for the blocked read.
  // Their names give them no type of their own: the decoder path plays them.
  const std::string filmA = playertest::MakeFilm(Work(), {"sync.ts", 6});
  // About 1.5 Mbit/s: the header's two blocks hold some seconds, the film many more blocks.
  playertest::FilmSpec specB{"pattern.flv", 20};
  specB.flashes = false;
  specB.noisy = true;
  specB.bitrate = "1500k";
  const std::string flvB = playertest::MakeFilm(Work(), specB);
  if (filmA.empty() || flvB.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  const std::string filmB = Work() + "/pattern.avi";
  ASSERT_EQ(rename(flvB.c_str(), filmB.c_str()), 0);
  ASSERT_GT(mediatest::ReadFileBytes(filmB).size(), 4u * 262144u);

  mediatest::SeedingPeer peer;
  std::string why;
  ASSERT_TRUE(peer.Seed(VEXO_PEER_BIN, Work(), {filmA, filmB}, &why)) << why;
  const std::vector<std::string>& links = peer.links();
  ASSERT_EQ(links.size(), 2u) << "the seed printed no links";
  mediatest::ChildProcess& seeder = peer.process();
  VXFilmOffLineDownLoad downloader;
  ASSERT_TRUE(peer.StartEngine(m_home, &why)) << why;

  // Film A, from nothing in the cache: loading, then playback in step, a pause that holds the
  // clock, a seek from the slider, the end.
  {
    playertest::PlayRun run;
    run.audioOutput = &playertest::PacedAudioOutput::Create;
    ASSERT_TRUE(run.Open(links[0]));
    ASSERT_EQ(run.player->GetPlayerType(), 0);
    double held0 = 0, held1 = 0;
    size_t beforeSeek = 0;
    run.Run(60, [&](playertest::PlayRun& r) {
      playertest::AtClock(r, 1.5, [&] {
        r.player->Do_Pause();
        ui::RunLoop::postAfter(0.1, [&] {
          held0 = r.player->MasterClock();
          ui::RunLoop::postAfter(0.5, [&] {
            held1 = r.player->MasterClock();
            r.player->Do_Pause();
            playertest::AtClock(r, 2.5, [&] {
              beforeSeek = r.display->PictureCount();
              ui::NotificationCenter::defaultCenter().post(
                  player::kChangeTimePositionKey, nullptr,
                  ui::Value(ui::Dictionary{{player::kChangeTimePositionKey, 4.5}}));
            });
          });
        });
      });
    });
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.app.movieDidFinishCount, 1);
    EXPECT_GE(held0, 1.5);
    EXPECT_DOUBLE_EQ(held1, held0);
    const auto pictures = run.display->Pictures();
    ASSERT_GT(pictures.size(), beforeSeek);
    // MPEG-TS times start at its start time, and its seeks land between key frames: after the
    // pictures still queued, the next one is the key frame at or after 4.5 s into the film.
    const double start = pictures.front().pts;
    size_t target = beforeSeek;
    while (target < pictures.size() && pictures[target].pts - start < 4.0) ++target;
    ASSERT_LT(target, pictures.size());
    EXPECT_GE(pictures[target].pts - start, 4.45);
    EXPECT_LT(pictures[target].pts - start, 5.05);
    for (size_t i = beforeSeek; i < target; ++i) EXPECT_LT(pictures[i].pts - start, 3.0);

    EXPECT_GE(pictures.back().pts - pictures.front().pts, 5.9);
    EXPECT_LT(run.app.finishTime - pictures.back().time, 1.5);
    const auto f = playertest::MeasureSync(run);
    EXPECT_GE(f.flashTimes.size(), 4u);
    for (size_t i = 0; i < f.flashToBeep.size(); ++i) EXPECT_LT(std::fabs(f.flashToBeep[i]), 0.060) << "flash " << i;
    EXPECT_GE(playertest::FractionWithin(f.videoMinusAudio, 0.1), 0.95);
    // The loading text was shown while the film's header came.
    ASSERT_FALSE(run.app.buffers.empty());
    EXPECT_EQ(run.app.buffers[0][player::kBufferPercentKey].stringValue(), "加载中...");
  }

  // Film B: the seed stops once the header is here, so the reader waits inside the engine. Each
  // of its waits for data lasts 30 s unless something ends it (the next block's arrival, or the
  // stop), and the stop comes about a second into the wait: a stop that ends the wait returns in
  // the time the player's teardown takes (tens of milliseconds; over a hundred under the
  // sanitizers on a machine busy with other builds, seconds at worst), one that left the read to
  // its wait would take most of the wait. The bound is a third of the wait.
  {
    constexpr unsigned kLongReadWaitMs = 30000;
    CVxFilmFile::SetTimingForTest(1000, kLongReadWaitMs);
    std::string hash, name;
    unsigned long long size = 0;
    HashNameDecoder(links[1].c_str(), hash, name, size);
    playertest::PlayRun run;
    ASSERT_TRUE(run.Open(links[1]));
    CFileSessionSink* sink = run.player->FileSessionSink();
    ASSERT_NE(sink, nullptr);
    double stopTook = -1;
    bool waitedForBlocks = false;
    run.Run(60, [&](playertest::PlayRun& r) {
      playertest::When([sink] { return sink->IsHeaderBufferingComplete(); },
                       [&] {
                         seeder.Signal(SIGSTOP);
                         playertest::AtClock(r, 0.3, [&] {
                           // Blocks beyond those the engine had do not come: once the reader
                           // waits for one (its read has posted a buffering figure, and no
                           // picture has come for half a second), the stop.
                           auto last = std::make_shared<size_t>(0);
                           auto since = std::make_shared<double>(PlayerNow());
                           playertest::When(
                               [&r, last, since] {
                                 const size_t n = r.display->PictureCount();
                                 if (n != *last) {
                                   *last = n;
                                   *since = PlayerNow();
                                   return false;
                                 }
                                 return n > 0 && PlayerNow() - *since >= 0.5 && !r.app.buffers.empty() &&
                                        r.app.buffers.back()[player::kBufferKey].boolValue();
                               },
                               [&] {
                                 waitedForBlocks = true;
                                 ui::RunLoop::postAfter(0.3, [&] {
                                   const double t0 = PlayerNow();
                                   r.Teardown();
                                   stopTook = PlayerNow() - t0;
                                 });
                               });
                         });
                       });
    });
    seeder.Signal(SIGCONT);
    CVxFilmFile::SetTimingForTest(1000, 100);
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(waitedForBlocks);
    EXPECT_FALSE(sink->GetCurFileComplete()) << "the read must have waited for blocks that did not come";
    EXPECT_GE(stopTook, 0);
    EXPECT_LT(stopTook, kLongReadWaitMs / 1000.0 / 3);
    std::printf("stop during a read waiting in the engine: %.1f ms\n", stopTook * 1000);
  }

  peer.StopEngine();
  EXPECT_NE(seeder.Stop(), -1);
#endif
}

}  // namespace
