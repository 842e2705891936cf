// Films played headless through MyPlayer's event loop, SDL's dummy audio driver and the
// recording display and audio tap: A/V sync, pause, seek, the end, and films without audio,
// without video, or cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "PlayerTestSupport.h"
#include "player/Clock.h"
#include "player/DecodingCore.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"

namespace {

using playertest::FilmSpec;
using playertest::PlayRun;

class PlaybackTest : public playertest::PlayerTest {};

void ExpectInSync(const PlayRun& run, int seconds) {
  const playertest::SyncFigures f = playertest::MeasureSync(run);
  ASSERT_GE(f.flashTimes.size(), static_cast<size_t>(seconds - 1));
  for (size_t i = 0; i < f.flashToBeep.size(); ++i) {
    EXPECT_FALSE(std::isnan(f.flashToBeep[i])) << "flash " << i << " has no beep";
    EXPECT_LT(std::fabs(f.flashToBeep[i]), 0.060) << "flash " << i;
  }
  ASSERT_GT(f.videoMinusAudio.size(), 10u);
  EXPECT_GE(playertest::FractionWithin(f.videoMinusAudio, 0.1), 0.95);
  std::string text;
  for (double d : f.flashToBeep) text += std::to_string(static_cast<int>(std::lround(d * 1000))) + " ";
  std::printf("flash->beep ms: %s\n", text.c_str());
}

TEST_F(PlaybackTest, Mp4H264AacPlaysInSyncAndEnds) {
  const std::string film = playertest::MakeFilm(Work(), {"sync.mp4", 5});
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  PlayRun run;
  ASSERT_TRUE(run.Open(film));
  EXPECT_EQ(run.player->GetPlayerType(), 0);
  run.Run(15);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.app.movieDidFinishCount, 1);
  ExpectInSync(run, 5);
  const auto pictures = run.display->Pictures();
  ASSERT_FALSE(pictures.empty());
  EXPECT_GE(pictures.back().pts, 4.9);
  EXPECT_LT(run.app.finishTime - pictures.back().time, 1.5);
}

}  // namespace
