// An MP4 film link fetched from a seeding peer plays on the movie path: the query and tracker
// doubles run in this process, a vexo-peer in its own process seeds the film, and the local
// HTTP server serves the film through its engine session while it arrives, to its end.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../media/MediaTestSupport.h"
#include "PlayerTestSupport.h"
#include "crypto/HashText.h"
#include "doubles/query/QueryDouble.h"
#include "doubles/tracker/TrackerDouble.h"
#include "engine/query/EngineQueryService.h"
#include "engine/session/FilmSeeder.h"
#include "engine/tracker/EngineTrackerHost.h"
#include "media/FileSessionSink.h"
#include "media/HttpServer.h"
#include "media/TransmitLayerSink.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "player/MoviePlayer.h"
#include "player/MovieViewControll.h"
#include "ui/DispatchQueue.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"

namespace {

bool OnlyLoopback() {
  struct if_nameindex* list = if_nameindex();
  if (!list) return false;
  bool only = true;
  for (struct if_nameindex* i = list; i->if_index != 0; ++i)
    if (std::string(i->if_name) != "lo") only = false;
  if_freenameindex(list);
  return only;
}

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
  if (!OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
  // The index at the end, as the encoder writes it: the player asks for the film's end first.
  playertest::FilmSpec spec{"peer.mp4", 4};
  spec.size = "160x120";
  spec.noisy = true;  // some blocks of the engine's, not one
  spec.bitrate = "1000k";
  const std::string film = playertest::MakeFilm(Work(), spec);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";

  vexo_double::QueryDoubleConfig qcfg;
  qcfg.fallbackPort = 0;
  qcfg.firstUid = 9000;
  qcfg.lists[0] = {"127.0.0.1"};
  qcfg.lists[2] = {"127.0.0.1"};
  vexo_double::CQueryDouble query(qcfg);
  ASSERT_TRUE(query.Start());
  vexo_double::TrackerDoubleConfig tcfg;
  tcfg.fallbackPort = 0;
  vexo_double::CTrackerDouble tracker(tcfg);
  ASSERT_TRUE(tracker.Start());

  const std::string peerHex = mediatest::ProgramOutput({VEXO_PEER_BIN, "--uid", "4002", "peerid"});
  ASSERT_GE(peerHex.size(), 40u);
  ZrsPeerRecord seedRecord;
  for (int i = 0; i < 20; ++i)
    seedRecord.peerId[i] = static_cast<uint8_t>(std::stoi(peerHex.substr(2 * i, 2), nullptr, 16));
  seedRecord.natType = 1;
  seedRecord.external = ZrsAddr{vexo_double::ParseIp("127.0.0.3"), 7002};
  seedRecord.local = seedRecord.external;
  {
    std::vector<uint8_t> table;
    uint64_t size = 0;
    std::string hash, err;
    ASSERT_TRUE(CFilmSeeder::ComputeBlockHashes(film.c_str(), table, size, hash, err)) << err;
    uint8_t hash20[20];
    ASSERT_EQ(HashFromString(hash.c_str(), hash20), 1);
    tracker.AddSeed(hash20, seedRecord);
  }
  mediatest::ChildProcess seeder;
  ASSERT_TRUE(seeder.Start({VEXO_PEER_BIN, "--query", "127.0.0.1:1865", "--tracker-fallback-port", "0",
                            "--query-fallback-port", "0", "--config", Work() + "/seed/config", "--cache",
                            Work() + "/seed/cache", "--uid", "4002", "--bind", "127.0.0.3", "--port", "7002", "seed",
                            film},
                           Work() + "/seed.out", Work() + "/seed.err"));
  std::string link;
  for (int i = 0; i < 600 && link.empty(); ++i) {
    const mediatest::Bytes out = mediatest::ReadFileBytes(Work() + "/seed.out");
    const std::string text(out.begin(), out.end());
    const size_t nl = text.find('\n');
    if (nl != std::string::npos) link = text.substr(0, nl);
    if (link.empty()) usleep(50000);
  }
  ASSERT_FALSE(link.empty()) << "the seed printed no link";
  ASSERT_NE(link.find("peer.mp4"), std::string::npos) << link;
  ASSERT_GT(mediatest::ReadFileBytes(film).size(), 2u * 262144u);

  const std::string docs = m_home + "/Documents", conf = docs + "/config";
  ASSERT_EQ(mkdir(conf.c_str(), 0700), 0);
  SetTrackerFallbackPort(0);
  SetQueryFallbackPort(0);
  VXFilmOffLineDownLoad downloader;
  gTransmitLayerSinker.SetServerAddrs("127.0.0.1:1865", "127.0.0.1:1863", "127.0.0.1:3478", "127.0.0.1:5699");
  gTransmitLayerSinker.InitInstance(docs.c_str(), conf.c_str());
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
  gTransmitLayerSinker.ExitInstance();
  EXPECT_NE(seeder.Stop(), -1);
  query.Stop();
  tracker.Stop();
#endif
}

}  // namespace
