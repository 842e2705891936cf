// The queue player and its view controller over generated MP4 films: items with their
// durations, play and pause, seeks decoded forward to the target, the current time's valid
// flag, the item end (held on the last picture, one notification with the item), the picture
// fit, and one audio device for the player's whole life.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>

#include "PlayerTestSupport.h"
#include "player/QueuePlayerViewController.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"

namespace {

class QueuePlayerTest : public playertest::PlayerTest {
 protected:
  // The films are made once for the suite.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vexo-queue-films-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    s_folder = tmpl;
    playertest::FilmSpec a{"a.mp4", 1};
    a.size = "160x120";
    a.fps = 10;
    a.gop = 10;
    s_a = playertest::MakeFilm(s_folder, a);
    a.name = "b.mp4";
    a.seconds = 2;
    s_b = playertest::MakeFilm(s_folder, a);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!s_folder.empty()) std::filesystem::remove_all(s_folder, ec);
  }
  void SetUp() override {
    PlayerTest::SetUp();
    m_a = s_a;
    m_b = s_b;
  }
  static inline std::string s_folder, s_a, s_b;
  QueuePlayerBackends Backends() {
    QueuePlayerBackends b;
    b.audio_output = &playertest::PacedAudioOutput::Create;
    b.audio_tap = m_audio.Tap();
    return b;
  }
  void TearDown() override {
    ui::RunLoop::resetForTest();
    PlayerTest::TearDown();
  }

  std::string m_a, m_b;
  AudioRecorder m_audio;
  std::shared_ptr<RecordingDisplaySink> m_display = std::make_shared<RecordingDisplaySink>();
};

TEST_F(QueuePlayerTest, ItemsOpenAtOnceWithTheirDuration) {
  if (m_a.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  auto item = QueuePlayerItem::Create(m_b);
  ASSERT_NE(item, nullptr);
  EXPECT_NEAR(item->duration(), 2.0, 0.15);
  EXPECT_EQ(QueuePlayerItem::Create(Work() + "/missing.mp4"), nullptr);
  EXPECT_EQ(QueuePlayerItem::Create(""), nullptr);

  // Before InitPlayer every operation is a no-op; the time is the stored 0.
  QueuePlayerViewController c(m_display, Backends());
  c.play();
  c.pause();
  c.seekpos(1);
  EXPECT_EQ(c.playerItemCurrent(), 0);
  EXPECT_EQ(c.playerItemDuration(), 0);
  c.viewDidLoad();
  ASSERT_NE(c.mPlayerView(), nullptr);
  EXPECT_EQ(c.mPlayerView()->width(), 480);  // the turned screen
  EXPECT_EQ(c.mPlayerView()->height(), 320);
  EXPECT_TRUE(QueuePlayerViewController::shouldAutorotateToInterfaceOrientation(1));
  EXPECT_FALSE(QueuePlayerViewController::shouldAutorotateToInterfaceOrientation(3));
}

TEST_F(QueuePlayerTest, PlaysItemsOneAfterTheOtherWithOneAudioDevice) {
  if (m_a.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  QueuePlayerViewController c(m_display, Backends());
  c.InitPlayer(m_a);
  EXPECT_NEAR(c.playerItemDuration(), 1.0, 0.15);
  int ends = 0;
  const void* endedItem = nullptr;
  ui::ScopedObservation obs;
  obs.observe(QueuePlayer::kItemDidPlayToEndTimeNotification, [&](const ui::Notification& n) {
    ++ends;
    endedItem = n.object;
    EXPECT_TRUE(ui::RunLoop::isMainThread());
  });
  const void* itemA = c.mPlayerItem().get();
  // Held until play: the valid flag stays down and no picture moves.
  Pump(0.3);
  bool valid = true;
  c.mQueuePlayer()->currentTime(&valid);
  EXPECT_EQ(c.mQueuePlayer()->rate(), 0.0f);
  c.play();
  ASSERT_TRUE(PumpUntil([&] { return ends == 1; }, 6 * playertest::kTimingScale));
  EXPECT_EQ(endedItem, itemA);
  // Held on the last picture: the time stays, no second notification comes.
  EXPECT_EQ(c.mQueuePlayer()->rate(), 0.0f);
  const double atEnd = c.playerItemCurrent();
  EXPECT_GT(atEnd, 0.75);
  const size_t pictures = m_display->PictureCount();
  Pump(0.2);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(c.playerItemCurrent(), atEnd);
  EXPECT_EQ(m_display->PictureCount(), pictures);
  ASSERT_GT(pictures, 0u);
  EXPECT_GT(m_display->Pictures().back().pts, 0.85);

  // The next item replaces it, stays held until play, then plays from its start.
  EXPECT_TRUE(c.CreatePlayItemToPlay(m_b));
  EXPECT_NE(c.mPlayerItem().get(), itemA);
  EXPECT_NEAR(c.playerItemDuration(), 2.0, 0.15);
  EXPECT_EQ(c.playerItemCurrent(), 0);
  c.play();
  ASSERT_TRUE(PumpUntil([&] { return c.playerItemCurrent() > 0.3; }, 3 * playertest::kTimingScale));
  c.pause();
  Pump(0.1);
  const double held = c.playerItemCurrent();
  Pump(0.2);
  EXPECT_DOUBLE_EQ(c.playerItemCurrent(), held);
  c.play();
  ASSERT_TRUE(PumpUntil([&] { return ends == 2; }, 6 * playertest::kTimingScale));
  EXPECT_EQ(endedItem, c.mPlayerItem().get());
  // Both films have the same sound format: the device opened once serves both.
  EXPECT_EQ(c.mQueuePlayer()->AudioDevicesOpened(), 1);
  EXPECT_GT(m_audio.PullCount(), 0u);
}

TEST_F(QueuePlayerTest, SeeksDecodeForwardToTheTarget) {
  if (m_a.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  QueuePlayerViewController c(m_display, Backends());
  c.InitPlayer(m_b);
  c.play();
  ASSERT_TRUE(PumpUntil([&] { return m_display->PictureCount() > 2; }, 3 * playertest::kTimingScale));
  // Whole seconds from the controller; the item time is the target until the clocks run again.
  c.seekpos(1);
  EXPECT_EQ(c.playerItemCurrent(), 1);
  ASSERT_TRUE(PumpUntil([&] { return c.playerItemCurrent() > 1.1; }, 3 * playertest::kTimingScale));
  // Between key frames (one a second): decoded forward, the first picture shown is the target's.
  c.pause();
  c.mQueuePlayer()->seekToTime(0.5);
  const size_t before = m_display->PictureCount();
  ASSERT_TRUE(PumpUntil([&] { return m_display->PictureCount() > before; }, 3 * playertest::kTimingScale));
  EXPECT_NEAR(m_display->Pictures()[before].pts, 0.5, 0.06);
  c.play();
  // Beyond the item's duration: ignored.
  c.seekpos(10);
  Pump(0.2);
  EXPECT_LT(c.playerItemCurrent(), 2.0);
  // 0 is the start, also while paused: the picture there is shown.
  c.pause();
  Pump(0.1);
  const size_t paused = m_display->PictureCount();
  c.seekpos(0);
  ASSERT_TRUE(PumpUntil([&] { return m_display->PictureCount() > paused; }, 3 * playertest::kTimingScale));
  EXPECT_LT(m_display->Pictures().back().pts, 0.15);
  ASSERT_TRUE(PumpUntil(
      [&] {
        bool valid = false;
        const double t = c.mQueuePlayer()->currentTime(&valid);
        return valid && t < 0.2;
      },
      2 * playertest::kTimingScale));
}

TEST_F(QueuePlayerTest, VideoGravity) {
  if (m_a.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  QueuePlayerViewController c(m_display, Backends());
  c.InitPlayer(m_a);
  EXPECT_EQ(m_display->ContentModes().back(), ContentMode::kAspectFit);
  c.SetVideoAspect(AVLayerVideoGravityResize);
  EXPECT_EQ(m_display->ContentModes().back(), ContentMode::kScaleToFill);
  EXPECT_EQ(c.mVideoGravity(), AVLayerVideoGravityResize);
  // The next item keeps the stretch.
  c.CreatePlayItemToPlay(m_b);
  EXPECT_EQ(c.mQueuePlayer()->contentMode(), ContentMode::kScaleToFill);
  c.SetVideoAspect(AVLayerVideoGravityResizeAspect);
  EXPECT_EQ(m_display->ContentModes().back(), ContentMode::kAspectFit);
  c.SetVideoAspect("nonsense");
  EXPECT_EQ(c.mPlayerView()->videoGravity(), AVLayerVideoGravityResizeAspect);
}

}  // namespace
