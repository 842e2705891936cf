/*
 * Renders the full-screen playback scene headlessly and checks that the picture has not changed. A
 * synthetic film frame goes into the display panel, two controllers supply the bars over it, and
 * notifications set the progress and speed, so the overlay is driven without a player. The
 * half-size snapshot is then compared with a stored PNG. A second snapshot with different progress
 * shows that the comparison can fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PlayeruiTestSupport.h"
#include "playerui/overlay/DisplayPanelView.h"
#include "playerui/overlay/OverlayNotifications.h"
#include "playerui/overlay/VideoPlayControlViewController.h"
#include "playerui/overlay/VideoProgressControlViewController.h"
#include "playerui/overlay/VolumeController.h"
#include "ui/NotificationCenter.h"
#include "ui/view/Label.h"
#include "ui/view/Screen.h"

namespace playeruitest {
namespace {

using namespace playerui;

// A landscape film frame: sky fading to the horizon, a sun, green ground.
std::vector<uint8_t> filmFrame(int w, int h) {
  // Packed RGB, three bytes a pixel and no padding between rows. The cast comes first so that the
  // product is worked out in size_t rather than int.
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      const double t = static_cast<double>(y) / h;
      // For the 480 x 270 frame the sun is centred at (336, 94.5) with a radius of 32.4, and the
      // sky takes rows 0 to 161.
      const double sun = std::hypot(x - w * 0.7, y - h * 0.35);
      if (sun < h * 0.12) {
        p[0] = 255, p[1] = 200, p[2] = 60;
      } else if (t < 0.6) {
        // The sky's t stays below 0.6, so red stays under 150 and green under 182, and the casts
        // to a byte cannot overflow.
        p[0] = static_cast<uint8_t>(60 + 150 * t), p[1] = static_cast<uint8_t>(110 + 120 * t), p[2] = 220;
      } else {
        p[0] = 40, p[1] = static_cast<uint8_t>(150 - 80 * (t - 0.6)), p[2] = 50;
      }
    }
  return rgb;
}

// The full-screen playback scene as the application object lays it out: the film in the
// display surface, the bottom and top bars turned into landscape over it, mid-film progress.
// Compared with the reference picture (half size) with a tolerance for antialiasing.
class OverlayScreenshotTest : public PlayeruiTest {
 protected:
  // The first constant is handed to imageDifference; the second is the share of pixels that may
  // differ, 768 of the 320 x 480 compared.
  static constexpr int kTolerance = 24;
  static constexpr double kAllowedFraction = 0.005;
};

TEST_F(OverlayScreenshotTest, OverlayOverAPlayingFilmMatchesTheReference) {
  VolumeController::iPodMusicPlayer()->setVolume(0.6f);
  showWindow();
  const ui::Rect screen = window_->bounds();

  auto display = std::make_shared<DisplayPanelView>();
  const std::vector<uint8_t> frame = filmFrame(480, 270);
  ASSERT_TRUE(display->setRGBFrame(480, 270, 480 * 3, frame.data()));
  // The 480 x 270 frame fits the turned 480 x 320 panel at its own size, which leaves a 25 point
  // black band above and below it.
  display->setContentMode(ui::ContentMode::ScaleAspectFit);
  display->setBackgroundColor(ui::Color::black());
  quarterTurn(*display, screen);
  window_->addSubview(display);

  auto bottom = std::make_shared<VideoPlayControlViewController>();
  // After the quarter turn a view's downward direction points to the window's left edge, so the
  // bottom bar starts at x 0 and the top bar ends at the right edge.
  quarterTurn(*bottom->view(), ui::Rect(0, 0, 83, screen.height()));
  window_->addSubview(bottom->view());
  auto top = std::make_shared<VideoProgressControlViewController>();
  quarterTurn(*top->view(), ui::Rect(screen.width() - 92, 0, 92, screen.height()));
  window_->addSubview(top->view());
  top->videoNameLabel()->setText("示例影片 第1集");
  window_->layoutIfNeeded();

  auto& center = ui::NotificationCenter::defaultCenter();
  center.post(kCurrentProgessTimeNotify, nullptr,
              ui::Dictionary{
                  {kDownloadPercentShowKey, 80.0}, {kCurrentProgessTimeKey, 3725.9}, {kTotalProgessTimeKey, 5400.0}});
  center.post(kCurrentHistorySpeedNotify, nullptr, ui::Dictionary{{kCurrentHistorySpeedKey, "128.5KB/s"}});
  ui::EventInjector::advance(0.5);  // past the slider's animation
  // 3725.9 s is 1 h 2 min 5.9 s, and the text drops the fraction; 5400 s is exactly 1 h 30 min.
  ASSERT_EQ(bottom->timeStatusLabel()->text(), "01:02:05/01:30:00");

  const ui::Image full = ui::Screen::main().snapshot();
  ASSERT_EQ(full.pixelWidth(), 640);
  ASSERT_EQ(full.pixelHeight(), 960);
  const ui::Image half = full.scaledToPixels(320, 480);
  const std::string reference = testsDir() + "/reference/overlay-playing.png";
  if (std::getenv("VEXO_UPDATE_REFERENCE")) {
    ASSERT_TRUE(half.writePNG(reference));
    // GTEST_SKIP returns from the test, so a run that writes the reference compares nothing.
    GTEST_SKIP() << "reference written: " << reference;
  }
  const ui::Image expected = ui::Image::fromFile(reference);
  ASSERT_TRUE(expected) << "missing " << reference << " (VEXO_UPDATE_REFERENCE=1 writes it)";
  const std::string shot = home_ + "/overlay-playing.png";
  // Written before the comparison, so the picture named in the failure message is there to look
  // at.
  half.writePNG(shot);
  const double diff = ui::imageDifference(half, expected, kTolerance);
  EXPECT_LE(diff, kAllowedFraction) << diff * 100 << "% of the pixels differ; see " << shot;

  // The same scene with the knob elsewhere must not pass.
  center.post(
      kCurrentProgessTimeNotify, nullptr,
      ui::Dictionary{{kDownloadPercentShowKey, 80.0}, {kCurrentProgessTimeKey, 600.0}, {kTotalProgessTimeKey, 5400.0}});
  ui::EventInjector::advance(0.5);
  const ui::Image moved = ui::Screen::main().snapshot().scaledToPixels(320, 480);
  // Progress falls from about 69% to 11% of the film. The same limit that the matching scene had
  // to stay under must now be exceeded.
  EXPECT_GT(ui::imageDifference(moved, expected, kTolerance), kAllowedFraction);

  // The controllers are locals that end with this test, so their views leave the window first.
  top->view()->removeFromSuperview();
  bottom->view()->removeFromSuperview();
}

}  // namespace
}  // namespace playeruitest
