// An MP4 film link fetched from a seeding peer plays on the movie path: the query and tracker
// doubles run in this process, a vexo-peer in its own process seeds the film, and the local
// HTTP server serves the film through its engine session while it arrives, to its end.
#include <gtest/gtest.h>

#include "../media/MediaTestSupport.h"
#include "../media/SeedingPeer.h"
#include "PlayerTestSupport.h"
#include "media/FileSessionSink.h"
#include "media/HttpServer.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "player/MoviePlayer.h"
#include "player/MovieViewControll.h"
#include "ui/DispatchQueue.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"

namespace {

class MoviePeerFilmTest : public playertest::PlayerTest {
 protected:
  void TearDown() override {
    ui::RunLoop::resetForTest();
    StopHttpServer();
    ui::DispatchQueue::waitForIdle(10);
    SetHttpServerHost("127.0.0.1");
    SetHttpServerPort(9890);
    PlayerTest::TearDown();
  }
};

TEST_F(MoviePeerFilmTest, Mp4LinkFromASeedingPeerPlaysOnTheMoviePath) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
  // The index at the end, as the encoder writes it: the player asks for the film's end first.
  playertest::FilmSpec spec{"peer.mp4", 4};
  spec.size = "160x120";
  spec.noisy = true;  // some blocks of the engine's, not one
  spec.bitrate = "1000k";
  const std::string film = playertest::MakeFilm(Work(), spec);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";

  // Servers of its own, so the test runs beside the other seeding-peer tests.
  const mediatest::SeedingPeerConfig cfg = mediatest::SeedingPeerConfig::OnNet(181);
  mediatest::SeedingPeer peer(cfg);
  std::string why;
  ASSERT_TRUE(peer.Seed(VEXO_PEER_BIN, Work(), {film}, &why)) << why;
  const std::string link = peer.links()[0];
  ASSERT_NE(link.find("peer.mp4"), std::string::npos) << link;
  ASSERT_GT(mediatest::ReadFileBytes(film).size(), 2u * 262144u);

  VXFilmOffLineDownLoad downloader;
  ASSERT_TRUE(peer.StartEngine(m_home, &why)) << why;
  ASSERT_TRUE(SetHttpServerHost("127.0.0.6"));
  SetHttpServerPort(0);

  std::vector<int> reasons;
  ui::ScopedObservation obs;
  obs.observe(kMoviePlayerPlaybackDidFinishNotification,
              [&](const ui::Notification& n) { reasons.push_back(n[kMoviePlayerFinishReasonKey].intValue()); });
  {
    playertest::PlayRun run;
    PlayerBackends backends;
    backends.audio_output = &playertest::PacedAudioOutput::Create;
    backends.audio_tap = run.audio.Tap();
    run.player = MyPlayer::InitWithMovePath2(link, "77002", "", run.display, 0, &run.app, backends);
    ASSERT_NE(run.player, nullptr);
    ASSERT_EQ(run.player->GetPlayerType(), MyPlayer::kPathMoviePlayer);
    ASSERT_NE(run.player->FileSessionSink(), nullptr) << "the film comes through the engine";
    ASSERT_TRUE(run.player->PlayerQuickTimer());
    EXPECT_TRUE(PumpUntil([&] { return !reasons.empty(); }, 60 * playertest::kTimingScale));
    EXPECT_EQ(reasons, std::vector<int>{MoviePlayer::kFinishPlaybackEnded});
    const auto pictures = run.display->Pictures();
    ASSERT_GT(pictures.size(), 60u);
    EXPECT_NEAR(pictures.back().pts, 3.96, 0.1);
    ASSERT_NE(run.player->myMovieViewController(), nullptr);
    EXPECT_NEAR(run.player->myMovieViewController()->GetDuration(), 4.0, 0.1);
    Pump(0.2);
    EXPECT_EQ(reasons.size(), 1u);
    run.player.reset();
  }
  StopHttpServer();
  peer.StopEngine();
  EXPECT_NE(peer.process().Stop(), -1);
#endif
}

}  // namespace
