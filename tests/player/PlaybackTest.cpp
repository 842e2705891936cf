// Films played headless through MyPlayer's event loop, SDL's dummy audio driver and the
// recording display and audio tap: A/V sync, pause, seek, the end, and films without audio,
// without video, or cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../media/MediaTestSupport.h"
#include "PlayerTestSupport.h"
#include "player/Clock.h"
#include "player/DecodingCore.h"
#include "player/PlayerFigures.h"
#include "player/PlayerNotifications.h"
#include "player/RecordingDisplaySink.h"
#include "player/VideoDisplay.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"

namespace {

using playertest::FilmSpec;
using playertest::PlayRun;

class PlaybackTest : public playertest::PlayerTest {};

void ExpectInSync(const PlayRun& run, int flashes) {
  const playertest::SyncFigures f = playertest::MeasureSync(run);
  ASSERT_GE(f.flashTimes.size(), static_cast<size_t>(flashes - 1));
  for (size_t i = 0; i < f.flashToBeep.size(); ++i) {
    EXPECT_FALSE(std::isnan(f.flashToBeep[i])) << "flash " << i << " has no beep";
    // The flash at the very start comes when the decoder's first picture does, while the sound
    // already plays: under the sanitizers and a loaded machine that can be a tenth of a second
    // or more. From then on the pictures follow the sound closely.
    EXPECT_LT(std::fabs(f.flashToBeep[i]), i == 0 ? 0.200 : 0.060) << "flash " << i;
  }
  ASSERT_GT(f.videoMinusAudio.size(), 10u);
  EXPECT_GE(playertest::FractionWithin(f.videoMinusAudio, 0.1), 0.95);
  std::string text;
  for (double d : f.flashToBeep) text += std::to_string(static_cast<int>(std::lround(d * 1000))) + " ";
  std::printf("flash->beep ms: %s\n", text.c_str());
}

// Each film plays to its end in step: every flash meets its beep, pictures follow the sound,
// the end is reported soon after the last picture.
struct ContainerCase {
  const char* label;
  FilmSpec spec;
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.label; }

class ContainerTest : public playertest::PlayerTest, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(ContainerTest, PlaysInSyncToTheEnd) {
  const FilmSpec& spec = GetParam().spec;
  const std::string film = playertest::MakeFilm(Work(), spec);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  PlayRun run;
  run.audioOutput = &playertest::PacedAudioOutput::Create;
  ASSERT_TRUE(run.Open(film));
  EXPECT_EQ(run.player->GetPlayerType(), 0);
  run.Run(spec.seconds + 10);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.app.movieDidFinishCount, 1);
  ExpectInSync(run, spec.seconds);
  const auto pictures = run.display->Pictures();
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(pictures.back().width, 320);
  EXPECT_EQ(pictures.back().height, 240);
  EXPECT_GE(pictures.back().pts, spec.seconds - 0.1);
  EXPECT_LT(run.app.finishTime - pictures.back().time, 1.5);
  EXPECT_TRUE(run.player->Quit());
}

INSTANTIATE_TEST_SUITE_P(
    Films, ContainerTest,
    ::testing::Values(ContainerCase{"Mp4H264Aac", {"sync.mp4", 4}},
                      ContainerCase{"MkvH264Ac3", {"sync.mkv", 4, "libx264", "ac3", 25, 25, 48000}},
                      ContainerCase{"FlvH264Aac", {"sync.flv", 4}},
                      ContainerCase{"TsH264Mp2Mono", {"sync.ts", 4, "libx264", "mp2", 25, 12, 44100, 1}}),
    [](const auto& info) { return std::string(info.param.label); });

// The line of pictures shown against their film times: time = start + pace * pts, fitted by
// the median of the pairwise slopes (pairs at least 0.2 s of film apart), so that the few
// pictures a busy machine let the player show only late move neither the pace nor the line;
// and the median distance of the pictures from that line.
struct PictureLine {
  double pace = NAN;
  double medianDistance = NAN;
};

PictureLine FitPictureLine(const std::vector<RecordingDisplaySink::Shown>& pictures) {
  PictureLine line;
  std::vector<double> slopes;
  for (size_t i = 0; i < pictures.size(); ++i)
    for (size_t j = i + 1; j < pictures.size(); ++j)
      if (pictures[j].pts - pictures[i].pts >= 0.2)
        slopes.push_back((pictures[j].time - pictures[i].time) / (pictures[j].pts - pictures[i].pts));
  if (slopes.empty()) return line;
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  line.pace = median(slopes);
  std::vector<double> starts, distances;
  for (const auto& p : pictures) starts.push_back(p.time - line.pace * p.pts);
  const double start = median(starts);
  for (double s : starts) distances.push_back(std::fabs(s - start));
  line.medianDistance = median(distances);
  return line;
}

// A film without sound follows the external clock: pictures at their own pace, the end found.
// After the first seek the pictures lie on one line of the film's pace (a second of film in a
// second). The player keeps each picture within a frame's time of the clock; a picture it could
// show only late (a machine busy with other work leaves the player's threads waiting) lies
// above the line, or is dropped to keep the pace: those show in neither figure.
TEST_F(PlaybackTest, FilmWithoutSoundPlaysAtItsOwnPace) {
  FilmSpec spec{"silent.mp4", 3};
  spec.acodec = "";
  const std::string film = playertest::MakeFilm(Work(), spec);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  PlayRun run;
  ASSERT_TRUE(run.Open(film));
  run.Run(12);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.app.movieDidFinishCount, 1);
  EXPECT_EQ(run.audio.PullCount(), 0u) << "no audio device without sound";
  const auto pictures = run.display->Pictures();
  ASSERT_GT(pictures.size(), 30u);
  const std::vector<RecordingDisplaySink::Shown> measured(pictures.begin() + static_cast<long>(pictures.size() / 3),
                                                           pictures.end());
  ASSERT_GE(measured.back().pts - measured.front().pts, 1.5);
  const PictureLine line = FitPictureLine(measured);
  EXPECT_NEAR(line.pace, 1.0, 0.03);
  EXPECT_LT(line.medianDistance, 0.02);  // half a frame's time
  std::printf("pace %.4f, pictures %.1f ms from the line (median), %zu showings of the film's %d pictures\n", line.pace,
              line.medianDistance * 1000, pictures.size(), spec.seconds * spec.fps);
  EXPECT_GE(pictures.back().pts, 2.7);  // the last pictures may come late on a loaded machine
  EXPECT_LT(run.app.finishTime - pictures.back().time, 1.5);
}

// A film without pictures plays its sound, gets its first seek (so its duration is known and
// the slider works), and ends once the sound has been played.
TEST_F(PlaybackTest, FilmWithoutPicturesPlaysItsSound) {
  FilmSpec spec{"sound.mka", 3, "", "ac3", 25, 25, 48000};
  const std::string film = playertest::MakeFilm(Work(), spec);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  PlayRun run;
  ASSERT_TRUE(run.Open(film));
  int duration = -1;
  run.Run(12, [&duration](PlayRun& r) {
    playertest::AtClock(r, 0.5, [&duration, &r] { duration = r.player->Get_Dur(); });
  });
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(duration, 3);
  EXPECT_EQ(run.app.movieDidFinishCount, 1);
  EXPECT_EQ(run.display->PictureCount(), 0u);
  const std::vector<AudioRecorder::Pull> pulls = run.audio.Pulls();
  const auto beeps = AudioRecorder::ToneOnsets(pulls, 8000, 0.1);
  ASSERT_EQ(beeps.size(), 3u);
  // Two seconds of sound handed to the device between the first and the last beep: none of the
  // film's sound skipped or played twice. (Counted in samples, not by when the device's pulls
  // came: a machine busy with other work delays a pull now and then, 0.38 s once.)
  const std::vector<double> played = AudioRecorder::ToneOnsetsInSoundPlayed(pulls, 8000, 0.1);
  ASSERT_EQ(played.size(), 3u);
  EXPECT_NEAR(played[2] - played[0], 2.0, 0.3);
  std::printf("beeps %.3f s apart in the sound played, %.3f s apart as heard\n", played[2] - played[0],
              beeps[2] - beeps[0]);
  EXPECT_LT(run.app.finishTime - beeps.back(), 2.5);  // the last second of sound, then the end
}

// A film cut short plays what is there and ends; one whose index is cut off, garbage and a
// missing file do not open, and the loop ends without a picture.
TEST_F(PlaybackTest, TruncatedAndBrokenFilms) {
  const std::string mkv = playertest::MakeFilm(Work(), {"whole.mkv", 4});
  const std::string mp4 = playertest::MakeFilm(Work(), {"whole.mp4", 4});
  if (mkv.empty() || mp4.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  {
    PlayRun run;
    ASSERT_TRUE(run.Open(playertest::TruncateCopy(mkv, 0.5)));
    run.Run(12);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.app.movieDidFinishCount, 1);
    const auto pictures = run.display->Pictures();
    ASSERT_FALSE(pictures.empty());
    EXPECT_GT(pictures.back().pts, 0.5);
    EXPECT_LT(pictures.back().pts, 3.5);
  }
  const std::string junk = Work() + "/junk.mkv";
  mediatest::WriteFileBytes(junk, mediatest::RandomBytes(200000, 3));
  // MP4 keeps its index at the end: cut, the film cannot be opened.
  for (const std::string& path : {playertest::TruncateCopy(mp4, 0.7), junk, Work() + "/missing.mp4"}) {
    PlayRun run;
    ASSERT_TRUE(run.Open(path));
    run.Run(12);
    EXPECT_FALSE(run.timedOut) << path;
    EXPECT_TRUE(run.player->Quit()) << path;
    EXPECT_EQ(run.player->cur_stream(), nullptr) << path;
    EXPECT_EQ(run.display->PictureCount(), 0u) << path;
    EXPECT_EQ(run.player->Get_Dur(), 0) << path;
  }
}

// Pause holds the master and video clocks and the pictures; playing on continues from there.
TEST_F(PlaybackTest, PauseHoldsBothClocks) {
  const std::string film = playertest::MakeFilm(Work(), {"pause.mp4", 4});
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  PlayRun run;
  run.audioOutput = &playertest::PacedAudioOutput::Create;
  ASSERT_TRUE(run.Open(film));
  double master0 = 0, video0 = 0, master1 = 0, video1 = 0, masterResumed = 0;
  size_t pictures0 = 0, pictures1 = 0, pulls0 = 0;
  bool silentWhilePaused = true;
  run.Run(15, [&](PlayRun& r) {
    // Half way between two flashes, so no flash is on screen across the pause.
    playertest::AtClock(r, 1.5, [&] {
      r.player->Do_Pause();
      ui::RunLoop::postAfter(0.1, [&] {
        master0 = r.player->MasterClock();
        video0 = r.player->cur_stream()->vidclk.Get();
        pictures0 = r.display->PictureCount();
        pulls0 = r.audio.PullCount();
        ui::RunLoop::postAfter(1.0, [&] {
          master1 = r.player->MasterClock();
          video1 = r.player->cur_stream()->vidclk.Get();
          pictures1 = r.display->PictureCount();
          const auto pulls = r.audio.Pulls();
          for (size_t i = pulls0; i < pulls.size(); ++i)
            for (int16_t v : pulls[i].samples) silentWhilePaused = silentWhilePaused && v == 0;
          r.player->playPauseAction();
          ui::RunLoop::postAfter(0.5, [&] { masterResumed = r.player->MasterClock(); });
        });
      });
    });
  });
  EXPECT_FALSE(run.timedOut);
  EXPECT_GE(master0, 1.4);  // the master clock allows for the sound still in the device
  EXPECT_LT(master0, 1.7);
  EXPECT_DOUBLE_EQ(master1, master0);
  EXPECT_DOUBLE_EQ(video1, video0);
  EXPECT_EQ(pictures1, pictures0);
  EXPECT_TRUE(silentWhilePaused);
  EXPECT_NEAR(masterResumed - master0, 0.5, 0.15);
  EXPECT_EQ(run.app.movieDidFinishCount, 1);
  ExpectInSync(run, 4);
}

// A seek from the slider to 6 s: the next picture shown is the one at 6 s (decoded forward from
// the key frame before it), the sound follows, and the overlay sees the target.
TEST_F(PlaybackTest, SliderSeekShowsTheTarget) {
  FilmSpec spec{"seek.mp4", 10};
  spec.gop = 100;  // key frames 4 s apart
  const std::string film = playertest::MakeFilm(Work(), spec);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  PlayRun run;
  run.audioOutput = &playertest::PacedAudioOutput::Create;
  size_t before = 0;
  double heard = NAN, reported = NAN;
  ASSERT_TRUE(run.Open(film));
  run.Run(20, [&](PlayRun& r) {
    // Between two beeps: a beep cut short by the seek would blur the onsets measured.
    playertest::AtClock(r, 1.5, [&] {
      before = r.display->PictureCount();
      ui::NotificationCenter::defaultCenter().post(player::kChangeTimePositionKey, nullptr,
                                                   ui::Value(ui::Dictionary{{player::kChangeTimePositionKey, 6.0}}));
      reported = r.player->DoSeekPos();
      playertest::AfterPictures(r, before + 1, [&] {
        ui::RunLoop::postAfter(0.6, [&] { heard = AudioRecorder::FilmTimeHeardAt(r.audio.Pulls(), PlayerNow()); });
      });
    });
  });
  EXPECT_FALSE(run.timedOut);
  EXPECT_DOUBLE_EQ(reported, 6.0);
  const auto pictures = run.display->Pictures();
  ASSERT_GT(pictures.size(), before);
  EXPECT_NEAR(pictures[before].pts, 6.0, 0.05);
  for (size_t i = before; i < pictures.size(); ++i) EXPECT_GE(pictures[i].pts, 5.99);
  EXPECT_NEAR(heard, 6.6, 0.15);
  EXPECT_EQ(run.app.movieDidFinishCount, 1);
  // The flash at 6 s and the later ones are in step with their beeps.
  ExpectInSync(run, 5);
}

// A start position: the first picture is shown, then the first seek goes to the position.
TEST_F(PlaybackTest, StartPositionAppliedByTheFirstSeek) {
  const std::string film = playertest::MakeFilm(Work(), {"start.mp4", 6});
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  PlayRun run;
  ASSERT_TRUE(run.Open(film, 3.0));
  EXPECT_DOUBLE_EQ(run.player->StartSeekPos(), 3.0);
  run.Run(15);
  const auto pictures = run.display->Pictures();
  ASSERT_GT(pictures.size(), 2u);
  EXPECT_NEAR(pictures[0].pts, 0.0, 0.05) << "the first picture, before the seek";
  EXPECT_NEAR(pictures[1].pts, 3.0, 0.05);
  for (size_t i = 1; i < pictures.size(); ++i) EXPECT_GE(pictures[i].pts, 2.99);
  EXPECT_EQ(run.app.movieDidFinishCount, 1);
}

// Films whose timestamps begin late (10 s, or an MPEG-TS film's own 1.4 s): positions count from
// the film's first picture, and a seek to 0 (from the slider, or a five-second step back cut
// at 0) goes back to that picture with the clocks counting from it again. Without sound the
// external clock leads the pictures: a seek that set it to 0 s of the timestamps, not to the
// start, left the pictures crawling at half pace and the position at 0 for seconds.
struct StartSeekCase {
  const char* label;
  const char* name;
  double startTime;  // added to the film's timestamps
  bool sound;
  bool slider;  // else a five-second step back from 1.5 s
};

void PrintTo(const StartSeekCase& c, std::ostream* os) { *os << c.label; }

class StartTimeSeekTest : public playertest::PlayerTest, public ::testing::WithParamInterface<StartSeekCase> {};

TEST_P(StartTimeSeekTest, SeekToZeroGoesBackToTheFirstPicture) {
  const StartSeekCase& c = GetParam();
  FilmSpec spec{c.name, 6};
  spec.size = "160x120";
  spec.startTime = c.startTime;
  if (!c.sound) spec.acodec = "";
  const std::string film = playertest::MakeFilm(Work(), spec);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  PlayRun run;
  if (c.sound) run.audioOutput = &playertest::PacedAudioOutput::Create;
  ASSERT_TRUE(run.Open(film));
  size_t before = 0;
  double reported = NAN;
  // Film time of the last picture shown (from the first picture) against the position, just
  // before the seek and a second after it.
  double shownBefore = NAN, clockBefore = NAN, shownAfter = NAN, clockAfter = NAN;
  auto firstPts = [&run] { return run.display->Pictures().front().pts; };
  run.Run(15, [&](PlayRun& r) {
    playertest::AtClock(r, 1.5, [&] {
      before = r.display->PictureCount();
      shownBefore = r.display->Pictures().back().pts - firstPts();
      clockBefore = r.player->MasterClock();
      if (c.slider)
        ui::NotificationCenter::defaultCenter().post(
            player::kChangeTimePositionKey, nullptr, ui::Value(ui::Dictionary{{player::kChangeTimePositionKey, 0.0}}));
      else r.player->fiveBackwardsAction();
      reported = r.player->DoSeekPos();
      playertest::When(
          [&] {
            const auto pictures = r.display->Pictures();
            return pictures.size() > before && pictures.back().pts - firstPts() >= 1.0 &&
                   pictures[before].pts - firstPts() < 0.5;
          },
          [&] {
            shownAfter = r.display->Pictures().back().pts - firstPts();
            clockAfter = r.player->MasterClock();
            r.Teardown();
          });
    });
  });
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(reported, 0.0);
  const auto pictures = run.display->Pictures();
  ASSERT_GT(before, 0u);
  ASSERT_GT(pictures.size(), before);
  EXPECT_GE(pictures[0].pts, 1.0) << "the film's timestamps begin late";
  EXPECT_NEAR(clockBefore, 1.5, 0.25);
  EXPECT_NEAR(shownBefore, clockBefore, 0.25);
  EXPECT_NEAR(pictures[before].pts, pictures[0].pts, 0.05) << "the first picture after the seek is the film's first";
  EXPECT_NEAR(clockAfter, shownAfter, 0.25) << "the position counts from the film's first picture again";
  EXPECT_LT(shownAfter, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Films, StartTimeSeekTest,
                         ::testing::Values(StartSeekCase{"SliderMkv", "late.mkv", 10, true, true},
                                           StartSeekCase{"SliderSilentMp4", "late.mp4", 10, false, true},
                                           StartSeekCase{"StepBackSilentTs", "late.ts", 0, false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// The time of the first picture shown within half a second of target (-1 when none yet).
double FirstNear(const PlayRun& run, double target) {
  for (const auto& p : run.display->Pictures())
    if (std::fabs(p.pts - target) < 0.5) return p.pts;
  return -1;
}

// Five-second steps, picture fit, and the progress reports of the timer.
TEST_F(PlaybackTest, StepsFitAndProgressReports) {
  const std::string film = playertest::MakeFilm(Work(), {"steps.mp4", 12});
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  PlayRun run;
  std::vector<ui::Dictionary> progress;
  std::vector<std::string> speeds;
  ui::ScopedObservation obs;
  obs.observe(player::kCurrentProgessTimeNotify,
              [&](const ui::Notification& n) { progress.push_back(*n.userInfo.dictionary()); });
  obs.observe(player::kCurrentHistorySpeedNotify,
              [&](const ui::Notification& n) { speeds.push_back(n[player::kCurrentHistorySpeedKey].stringValue()); });
  ASSERT_TRUE(run.Open(film));
  double forwardTarget = 0, backTarget = 0, afterForward = 0, afterBack = 0;
  run.Run(25, [&](PlayRun& r) {
    playertest::AtClock(r, 1.0, [&] {
      r.player->fiveForwardsAction();  // about 1 -> 6
      forwardTarget = r.player->DoSeekPos();
      r.player->enlargeVideoAspect();
      playertest::When([&] { return FirstNear(r, forwardTarget) >= 0; },
                       [&] {
                         afterForward = FirstNear(r, forwardTarget);
                         playertest::AtClock(r, forwardTarget + 1.0, [&] {
                           r.player->fiveBackwardsAction();  // about 7 -> 2
                           backTarget = r.player->DoSeekPos();
                           r.player->fitVideoAspect();
                           playertest::When([&] { return FirstNear(r, backTarget) >= 0; },
                                            [&] {
                                              afterBack = FirstNear(r, backTarget);
                                              playertest::AtClock(r, backTarget + 1.0, [&] { r.Teardown(); });
                                            });
                         });
                       });
    });
  });
  EXPECT_NEAR(forwardTarget, 6.0, 0.2);
  EXPECT_NEAR(afterForward, forwardTarget, 0.05);
  EXPECT_NEAR(backTarget, forwardTarget + 1.0 - 5.0, 0.2);
  EXPECT_NEAR(afterBack, backTarget, 0.05);
  const auto modes = run.display->ContentModes();
  ASSERT_EQ(modes.size(), 3u);  // fit at opening, fill, fit
  EXPECT_EQ(modes[1], ContentMode::kScaleToFill);
  EXPECT_EQ(modes[2], ContentMode::kAspectFit);
  EXPECT_EQ(run.display->ImageNames(), std::vector<std::string>{"iPhone4Waiting.png"});

  // Twice a second: percent (0: a plain file), position and whole-second duration; the resume
  // position written alongside.
  ASSERT_GE(progress.size(), 5u);
  for (const auto& d : progress) {
    EXPECT_EQ(d.keys(), (std::vector<std::string>{player::kDownloadPercentShowKey, player::kCurrentProgessTimeKey,
                                                  player::kTotalProgessTimeKey}));
    EXPECT_EQ(d[player::kDownloadPercentShowKey].floatValue(), 0.0f);
  }
  EXPECT_EQ(progress.back()[player::kTotalProgessTimeKey].intValue(), 12);
  ASSERT_EQ(run.app.playTimes.size(), progress.size());
  EXPECT_EQ(run.app.playTimes.back()[player::kPlayTimeKey].stringValue().substr(0, 4), "0:0:");
  EXPECT_EQ(speeds.back(), "speed:0");
  // The stop gives the tab bar back and hides the buffering view.
  EXPECT_EQ(run.app.tabBarAlpha, 1.0);
  ASSERT_FALSE(run.app.buffers.empty());
  EXPECT_FALSE(run.app.buffers.back()[player::kBufferKey].boolValue());
}

// With auto-next on, the end asks the application object for the next part.
TEST_F(PlaybackTest, EndWithAutoNextAsksForTheNextPart) {
  const std::string film = playertest::MakeFilm(Work(), {"next.mp4", 2});
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  PlayRun run;
  run.app.autoNext = "1";
  ASSERT_TRUE(run.Open(film));
  run.Run(10);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.app.movieDidFinishCount, 0);
  ASSERT_EQ(run.app.finishes.size(), 1u);
  EXPECT_EQ(run.app.finishes[0][player::kPlayWhichVideoKey].stringValue(), "2");
  EXPECT_FALSE(run.player->currentTimer()->isValid());
}

// The application object drops the player from inside its own loop (its teardown at the end,
// which also opens the next part and runs that loop nested): both loops return cleanly.
TEST_F(PlaybackTest, PlayerDroppedInsideItsLoopAndNestedLoops) {
  const std::string film = playertest::MakeFilm(Work(), {"nest.mp4", 2});
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  PlayRun first;
  PlayRun second;
  first.app.autoNext = "1";
  bool secondPlayed = false;
  std::weak_ptr<MyPlayer> firstWeak;
  first.app.onEnd = [&] {
    first.Teardown();
    first.player.reset();  // the only owner goes while its loop is on the stack
    EXPECT_FALSE(firstWeak.expired()) << "the loop keeps it";
    ASSERT_TRUE(second.Open(film));
    second.Run(10);
    secondPlayed = second.app.movieDidFinishCount == 1;
  };
  ASSERT_TRUE(first.Open(film));
  firstWeak = first.player;
  first.Run(20);
  EXPECT_TRUE(secondPlayed);
  EXPECT_TRUE(firstWeak.expired());
  EXPECT_GT(second.display->PictureCount(), 20u);
}

// Two decoding cores side by side in one process, each with its own display and audio device,
// driven from one loop: both play their films through, neither disturbs the other, and closing
// one leaves the other playing.
TEST_F(PlaybackTest, TwoCoresSideBySide) {
  const std::string a = playertest::MakeFilm(Work(), {"a.mp4", 3});
  const std::string b = playertest::MakeFilm(Work(), {"b.mkv", 3, "libx264", "ac3", 25, 25, 48000});
  if (a.empty() || b.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  struct Side {
    std::shared_ptr<RecordingDisplaySink> display = std::make_shared<RecordingDisplaySink>();
    AudioRecorder audio;
    VideoState* is = nullptr;
  } sides[2];
  const std::string films[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    CoreSetup setup;
    setup.display = sides[i].display;
    setup.audio_tap = sides[i].audio.Tap();
    setup.audio_output_factory = &playertest::PacedAudioOutput::Create;
    setup.wake_main = [] { ui::RunLoop::post([] {}); };
    sides[i].is = stream_open(films[i].c_str(), std::move(setup));
    ASSERT_NE(sides[i].is, nullptr);
  }
  // The first closes after a second of its film; the second plays on to its end.
  const double start = PlayerNow();
  bool closedFirst = false;
  size_t secondBeforeClose = 0;
  while (PlayerNow() - start < 10 * playertest::kTimingScale && !(closedFirst && core_playback_finished(sides[1].is))) {
    double remaining = kRefreshRate;
    for (Side& s : sides)
      if (s.is) video_refresh(s.is, &remaining);
    ui::RunLoop::runOnce(remaining);
    if (!closedFirst && sides[0].display->PictureCount() >= 25) {
      stream_close(sides[0].is);
      sides[0].is = nullptr;
      closedFirst = true;
      secondBeforeClose = sides[1].display->PictureCount();
    }
  }
  ASSERT_TRUE(closedFirst);
  EXPECT_TRUE(core_playback_finished(sides[1].is));
  stream_close(sides[1].is);
  EXPECT_GT(sides[0].audio.PullCount(), 10u);
  // Late pictures may be dropped on a loaded machine; a second of them still follows the close.
  EXPECT_GE(sides[1].display->PictureCount(), secondBeforeClose + 25);
  EXPECT_GT(sides[1].audio.PullCount(), 50u);
  EXPECT_GE(sides[1].display->Pictures().back().pts, 2.9);
  const auto beeps = AudioRecorder::ToneOnsets(sides[1].audio.Pulls(), 8000, 0.1);
  EXPECT_EQ(beeps.size(), 3u);
}

}  // namespace
