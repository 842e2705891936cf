/*
 * Drives the GL view's control overlay from both sides and checks what comes out. Duration, time
 * and hint notifications go in, and the tests read the labels, sliders and visibility; control
 * actions go in, and the recorder keeps the requests the view posts. Time moves only when a test
 * advances the injected clock, which makes the fade and hide moments exact. The device volume and
 * the notification centre are shared between tests, so the fixture sets the first and cleans up
 * the second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "PlayeruiTestSupport.h"
#include "playerui/gl/SDL_uikitopenglview.h"
#include "playerui/overlay/OverlayNotifications.h"
#include "ui/NotificationCenter.h"
#include "ui/view/EventInjector.h"
#include "ui/view/Window.h"

namespace playeruitest {
namespace {

using namespace playerui;
using ui::EventInjector;

// The overlay on the standard screen's window, with a recorder of what it posts.
class GLControlOverlayViewTest : public PlayeruiTest {
 protected:
  void SetUp() override {
    PlayeruiTest::SetUp();
    // Set before the view is created, because the volume slider takes its first value from the
    // device volume.
    VolumeController::iPodMusicPlayer()->setVolume(0.5f);
    showWindow();
    // Counted before the view and the recorder register, so a test can check that both have left
    // nothing behind.
    observersBefore_ = ui::NotificationCenter::defaultCenter().observerCount();
    view_ = SDL_uikitopenglview::create(window_->bounds());
    window_->addSubview(view_);
    // All five registrations use the fixture as their observer, so a single removeObserver(this)
    // takes them away together.
    for (const char* name : {kThreeSecondBackActionNotify, kThreeSecondForwardActionNotify, kScreenSwitchActionNotify,
                             kSeekFrameActionNotify, kPlayPauseActionNotify})
      ui::NotificationCenter::defaultCenter().addObserver(this, name, [this](const ui::Notification& n) {
        posted_.push_back(n.name);
        // Seek requests appear in both lists: the name in posted_, in order with the others, and
        // the position in seconds in seeks_.
        if (n.name == kSeekFrameActionNotify) seeks_.push_back(n[kSeekPositionKey].doubleValue());
      });
  }

  void TearDown() override {
    // The recorder's lambdas capture the fixture, so they must be gone before it is. The view may
    // already have been reset by the test itself.
    ui::NotificationCenter::defaultCenter().removeObserver(this);
    if (view_) view_->removeFromSuperview();
    view_.reset();
    PlayeruiTest::TearDown();
  }

  static void postDuration(int h, int m, int s) {
    ui::NotificationCenter::defaultCenter().post(kDurationInfoNotify, nullptr,
                                                 ui::Dictionary{{kHourKey, h}, {kMinuteKey, m}, {kSecondKey, s}});
  }
  static void postTime(double seconds) {
    ui::NotificationCenter::defaultCenter().post(kCurrentTimeNofity, nullptr,
                                                 ui::Dictionary{{kCurrentTimeKey, seconds}});
  }
  static void hint() { ui::NotificationCenter::defaultCenter().post(kPlayControlViewNotify); }

  std::vector<ui::ViewPtr> controls() const {
    return {view_->progressCtrlView,      view_->progressDoneBtn,    view_->fullScreenBtn,
            view_->reckonLabel,           view_->countDownLabel,     view_->slider,
            view_->playCtrlView,          view_->threeSecondBackBtn, view_->playPauseBtn,
            view_->threeSecondForwardBtn, view_->volumeSlider};
  }
  // Every control hidden (and transparent), or every one shown at full alpha.
  bool allShown(bool shown) const {
    // A control the view has let go of fails both forms, and so does a mixture of hidden and shown
    // ones. allShown(false) is therefore a stricter claim than the opposite of allShown(true).
    for (const ui::ViewPtr& v : controls())
      if (!v || v->isHidden() == shown || v->alpha() != (shown ? 1 : 0)) return false;
    return true;
  }

  size_t observersBefore_ = 0;
  std::shared_ptr<SDL_uikitopenglview> view_;
  std::vector<std::string> posted_;
  std::vector<double> seeks_;
};

TEST_F(GLControlOverlayViewTest, SetUpTurnsTheViewIntoLandscapeWithEveryControlHidden) {
  EXPECT_EQ(view_->device_type(), 0);
  // Bounds are in the view's own landscape coordinates, while the frame below is the upright box
  // it covers on the window.
  EXPECT_EQ(view_->bounds().width(), 480);
  EXPECT_EQ(view_->bounds().height(), 320);
  // Turned: 320 x 480 on the window.
  EXPECT_NEAR(view_->frame().x(), 0, 1e-9);
  EXPECT_NEAR(view_->frame().y(), 0, 1e-9);
  EXPECT_NEAR(view_->frame().width(), 320, 1e-9);
  EXPECT_NEAR(view_->frame().height(), 480, 1e-9);
  EXPECT_TRUE(allShown(false));
  EXPECT_EQ(view_->reckonLabel->text(), "0:0:0");
  EXPECT_EQ(view_->countDownLabel->text(), "-0:0:0");
  EXPECT_EQ(view_->progressDoneBtn->title(), "返回");
  EXPECT_EQ(view_->fullScreenBtn->frame(), ui::Rect(420, 20, 50, 30));  // 10 in from the strip's right end
  EXPECT_EQ(view_->volumeSlider->value(), 0.5);
}

TEST_F(GLControlOverlayViewTest, DurationAndTimeReportsBecomeTheTwoTextsAndTheSlider) {
  postDuration(1, 30, 0);
  EXPECT_EQ(SDL_uikitopenglview::totalDurationSeconds(), 5400);
  // The numbers are not padded with zeros, and the minus sign appears only once a time report has
  // turned the total into a remaining time.
  EXPECT_EQ(view_->countDownLabel->text(), "1:30:0");
  struct Case {
    double position;
    const char* elapsed;
    const char* remaining;
    double slider;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // For 3725.9 the remaining 1674.1 s becomes 27 min 54 s, with the fraction dropped. At 6000 the
  // elapsed text runs on past the total while the remaining time and the slider stop at their
  // ends. Negative and NaN positions count as 0. The text for 1e300 equals 1e12 s (277777777 x
  // 3600 + 46 x 60 + 40), so huge positions are capped before they are split into hours, minutes
  // and seconds.
  for (const Case& c : std::vector<Case>{{3725.9, "1:2:5", "-0:27:54", 3725.9 / 5400},
                                         {0, "0:0:0", "-1:30:0", 0},
                                         {6000, "1:40:0", "-0:0:0", 1},  // past the end: not below 0
                                         {-4, "0:0:0", "-1:30:0", 0},
                                         {nan, "0:0:0", "-1:30:0", 0},
                                         {1e300, "277777777:46:40", "-0:0:0", 1}}) {
    postTime(c.position);
    EXPECT_EQ(view_->reckonLabel->text(), c.elapsed) << c.position;
    EXPECT_EQ(view_->countDownLabel->text(), c.remaining) << c.position;
    EXPECT_NEAR(view_->slider->value(), c.slider, 1e-6) << c.position;
  }
  postDuration(0, 0, 0);  // unknown length: the slider stays at the start
  postTime(10);
  // Position divided by length would be 10 / 0 here, so a zero length needs its own answer.
  EXPECT_EQ(view_->slider->value(), 0);
  EXPECT_EQ(view_->countDownLabel->text(), "-0:0:0");
}

TEST_F(GLControlOverlayViewTest, AHintShowsTheControlsForEightSecondsThenFadesAndHidesThem) {
  auto advance = [](double seconds) { EventInjector::advance(seconds, 0.05); };
  hint();
  EXPECT_TRUE(allShown(true));
  // Counted from the hint, the checks fall at 7.8, 8.5, 9.3 and 9.7 s: fully shown, part way
  // through the fade, faded but not hidden, and hidden.
  advance(7.8);
  EXPECT_TRUE(allShown(true));
  advance(0.7);  // 8.5 s: fading
  EXPECT_FALSE(view_->playCtrlView->isHidden());
  // presentationAlpha is the value at this moment of the animation, which is why it can lie
  // strictly between 0 and 1.
  EXPECT_LT(view_->playCtrlView->presentationAlpha(), 1);
  EXPECT_GT(view_->playCtrlView->presentationAlpha(), 0);
  advance(0.8);  // 9.3 s: faded, not yet hidden
  EXPECT_FALSE(view_->playCtrlView->isHidden());
  advance(0.4);
  EXPECT_TRUE(allShown(false));

  // A hint while they show hides them half a second later, and the next one shows them again.
  hint();
  advance(2);
  hint();
  EXPECT_TRUE(allShown(true));
  advance(0.6);
  EXPECT_TRUE(allShown(false));
  hint();
  EXPECT_TRUE(allShown(true));
  // The first of these hints' fade, due now, belongs to a hint since replaced.
  advance(7);
  // The clock stands 9.6 s after the first of these hints, past its 8 s. The latest hint came at
  // 2.6 s, so its own fade is not due until 10.6 s.
  EXPECT_TRUE(allShown(true));
}

TEST_F(GLControlOverlayViewTest, ButtonsAndTheProgressSliderPostTheirRequests) {
  // The tap below goes through the screen, so the controls must be visible and laid out before
  // their frames are used.
  hint();
  window_->layoutIfNeeded();
  // The back button's left part lies clear of the volume slider: a real tap there.
  EventInjector::tap(
      onScreen(*view_, {view_->threeSecondBackBtn->frame().x() + 10, view_->threeSecondBackBtn->frame().midY()}));
  ASSERT_EQ(posted_, std::vector<std::string>{kThreeSecondBackActionNotify});
  // Sent straight to the controls, so nothing that overlaps them on the screen can take the event.
  view_->threeSecondForwardBtn->sendActions(ui::ControlEventTouchUpInside);
  view_->fullScreenBtn->sendActions(ui::ControlEventTouchUpInside);
  EXPECT_EQ(posted_, (std::vector<std::string>{kThreeSecondBackActionNotify, kThreeSecondForwardActionNotify,
                                               kScreenSwitchActionNotify}));

  postDuration(0, 10, 0);
  view_->slider->setValue(0.25);
  view_->slider->sendActions(ui::ControlEventValueChanged);
  // A quarter of the 600 s length. Setting the value does not stand for a drag by itself, so the
  // test sends the value-changed event too.
  EXPECT_EQ(seeks_, std::vector<double>{150});

  // Play/pause: the play look after odd taps, the pause look after even ones.
  const ui::Image play = ui::Image::named("icon.bundle/playImage.png");
  const ui::Image pause = ui::Image::named("icon.bundle/pauseImage.png");
  EXPECT_TRUE(view_->playPauseBtn->currentImage().sameAs(pause));
  view_->playPauseBtn->sendActions(ui::ControlEventTouchUpInside);
  const bool firstIsPlay = view_->playPauseBtn->currentImage().sameAs(play);
  view_->playPauseBtn->sendActions(ui::ControlEventTouchUpInside);
  // Only the change of look between two taps is required here, not which look the first tap gives.
  EXPECT_NE(view_->playPauseBtn->currentImage().sameAs(play), firstIsPlay);
  EXPECT_EQ(std::count(posted_.begin(), posted_.end(), kPlayPauseActionNotify), 2);
}

TEST_F(GLControlOverlayViewTest, TheVolumeSliderAndTheDeviceVolumeFollowEachOther) {
  auto volume = VolumeController::iPodMusicPlayer();
  view_->volumeSlider->setValue(0.2);
  view_->volumeSlider->sendActions(ui::ControlEventValueChanged);
  EXPECT_FLOAT_EQ(volume->volume(), 0.2f);
  volume->setVolume(0.9f);
  // 0.9f widened to double is off from 0.9 by about 2e-8, hence the tolerance.
  EXPECT_NEAR(view_->volumeSlider->value(), 0.9, 1e-6);
}

TEST_F(GLControlOverlayViewTest, DoneLetsGoOfTheControlsAndLaterReportsAreHarmless) {
  hint();
  view_->progressDoneBtn->sendActions(ui::ControlEventTouchUpInside);
  // Done clears the view's own pointers to the controls, while the subview list still holds all
  // eleven.
  EXPECT_FALSE(view_->playCtrlView);
  EXPECT_FALSE(view_->slider);
  EXPECT_EQ(view_->subviews().size(), 11u);  // still on screen: only the overlay let go
  postDuration(0, 1, 0);
  postTime(30);
  hint();
  VolumeController::iPodMusicPlayer()->setVolume(0.1f);
  // Long enough for the 8 s show time and the fade of the hint sent before Done to come due with
  // the control pointers already null.
  EventInjector::advance(10);
}

TEST_F(GLControlOverlayViewTest, GoingAwayStopsTheTickAndTheObservers) {
  view_->removeFromSuperview();
  // Drops the fixture's reference after the window's, so the view is destroyed here and its
  // observers must go with it. The recorder is removed as well, since the count was taken before
  // either registered.
  view_.reset();
  ui::NotificationCenter::defaultCenter().removeObserver(this);
  EXPECT_EQ(ui::NotificationCenter::defaultCenter().observerCount(), observersBefore_);
  hint();
  postTime(5);
  // The posts above and two seconds of clock must find no callback into the destroyed view.
  EventInjector::advance(2);
}

}  // namespace
}  // namespace playeruitest
