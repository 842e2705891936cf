/*
 * Drives the overlay's panels through injected touches and posted notifications, then checks their
 * labels, sliders and icons and the requests they send out. Requests leave by two routes, which
 * the fixture records separately: notifications go into posted_ and seekTargets_, and calls on the
 * application object go into FakeApp. Each test first shows the bars it needs, because touch
 * points are worked out from views already laid out in the window. Many tests also check
 * backCountInt(), which goes back to 8 when a panel counts a touch as use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PlayeruiTestSupport.h"
#include "playerui/overlay/BufferViewController.h"
#include "playerui/overlay/EpisodeViewController.h"
#include "playerui/overlay/OverlayAppDelegate.h"
#include "playerui/overlay/OverlayInterfaceFiles.h"
#include "playerui/overlay/OverlayNotifications.h"
#include "playerui/overlay/VideoPlayControlViewController.h"
#include "playerui/overlay/VideoProgressControlViewController.h"
#include "playerui/overlay/VolumeController.h"
#include "ui/Device.h"
#include "ui/NotificationCenter.h"
#include "ui/view/EventInjector.h"
#include "ui/view/Window.h"

namespace playeruitest {
namespace {

using namespace playerui;
using ui::EventInjector;
using ui::Rect;

// Stands in for the application object: records what the panels ask of it.
class FakeApp : public IOverlayAppDelegate {
 public:
  // Keeps the part asked for as the text it arrives as: "0" for the previous part and "1" for the
  // next.
  void playFinish(const ui::Dictionary& info) override { parts.push_back(info[kPlayWhichVideoKey].stringValue()); }
  void movieDidFinish() override { ++leaves; }
  void showEpisodeCtrl() override { ++episodeToggles; }

  std::vector<std::string> parts;
  int leaves = 0;
  int episodeToggles = 0;
};

// The two bars quarter-turned into landscape at their shown places on the standard screen, as
// the application object shows them: the bottom bar along the window's left edge, the top bar
// along its right edge. The fake application object and a recorder of the posted requests.
class OverlayPanelsTest : public PlayeruiTest {
 protected:
  // Prepares the window and the recorders but no bar, so that a test can change the device or
  // count observers before a panel exists. The volume is set to 1 so that an earlier test's level
  // does not carry over.
  void SetUp() override {
    PlayeruiTest::SetUp();
    SetOverlayAppDelegate(&app_);
    VolumeController::iPodMusicPlayer()->setVolume(1);
    showWindow();
    for (const char* name : {kChangeTimePositionKey, kPlayPauseActionNotify, kThreeSecondBackwardsActionNotify,
                             kThreeSecondForwardsActionNotify})
      ui::NotificationCenter::defaultCenter().addObserver(this, name, [this](const ui::Notification& n) {
        posted_.push_back(n.name);
        // The seek request uses one string both as its name and as the key of its value. Only this
        // request has its value recorded; for the others the name is enough.
        if (n.name == kChangeTimePositionKey) seekTargets_.push_back(n[kChangeTimePositionKey].doubleValue());
      });
  }

  // The observer goes first, since its closure holds a plain pointer to this fixture. The delegate
  // is cleared because app_ is a member and dies with the fixture, which would leave a dangling
  // pointer for the next test.
  void TearDown() override {
    ui::NotificationCenter::defaultCenter().removeObserver(this);
    bottom_.reset();
    top_.reset();
    SetOverlayAppDelegate(nullptr);
    PlayeruiTest::TearDown();
  }

  // Lays the window out at once, because tests read frames and turn them into touch points
  // straight after this call.
  void showBottomBar() {
    bottom_ = std::make_shared<VideoPlayControlViewController>();
    quarterTurn(*bottom_->view(), Rect(0, 0, 83, window_->bounds().height()));
    window_->addSubview(bottom_->view());
    window_->layoutIfNeeded();
  }

  void showTopBar() {
    top_ = std::make_shared<VideoProgressControlViewController>();
    // The strip is 92 points wide and measured from the window's right edge, so it stays at that
    // edge whatever the window's width.
    quarterTurn(*top_->view(), Rect(window_->bounds().width() - 92, 0, 92, window_->bounds().height()));
    window_->addSubview(top_->view());
    window_->layoutIfNeeded();
  }

  // Sends one progress report of the kind the bottom bar listens for. Position and duration are in
  // seconds and percent runs from 0 to 100, whereas the bar's marks run from 0 to 1.
  static void postProgress(double position, double duration, double percent) {
    ui::NotificationCenter::defaultCenter().post(
        kCurrentProgessTimeNotify, nullptr,
        ui::Dictionary{
            {kDownloadPercentShowKey, percent}, {kCurrentProgessTimeKey, position}, {kTotalProgessTimeKey, duration}});
  }

  // Without the pause, two calls in a row could be taken for one double tap.
  void tapOn(const ui::View& view) {
    EventInjector::tap(centreOnScreen(view));
    EventInjector::advance(0.5);  // past the double-tap window
  }

  int count(const std::string& name) const {
    return static_cast<int>(std::count(posted_.begin(), posted_.end(), name));
  }

  FakeApp app_;
  std::shared_ptr<VideoPlayControlViewController> bottom_;
  std::shared_ptr<VideoProgressControlViewController> top_;
  std::vector<std::string> posted_;
  std::vector<double> seekTargets_;
};

// Covers how a report becomes text and marks. For 3725.9 s the fraction is dropped and 3725 = 3600
// + 2 * 60 + 5 gives 01:02:05. A position past the end is held at the duration, so 2000 of 1800
// shows 00:30:00 twice, and unusable numbers count as zero.
TEST_F(OverlayPanelsTest, ProgressReportsBecomePaddedTimesAndMarks) {
  showBottomBar();
  struct Case {
    double position, duration, percent;
    const char* text;
    float played, downloaded;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {3725.9, 5400, 50, "01:02:05/01:30:00", 0.69f, 0.5f},
      {307, 5530, 100, "00:05:07/01:32:10", 307.0f / 5530, 1.0f},
      {2000, 1800, 10, "00:30:00/00:30:00", 1.0f, 0.1f},
      {12, 0, 0, "00:00:00/00:00:00", 0.0f, 0.0f},     // unknown duration
      {nan, 100, 0, "00:00:00/00:01:40", 0.0f, 0.0f},  // a position the player could not tell
      {-5, -3, 0, "00:00:00/00:00:00", 0.0f, 0.0f},
      {59.99, 5400.7, 0, "00:00:59/01:30:00", 59.99f / 5400, 0.0f},  // fractions dropped
  };
  for (const Case& c : cases) {
    postProgress(c.position, c.duration, c.percent);
    EXPECT_EQ(bottom_->timeStatusLabel()->text(), c.text);
    // The tolerance allows for the rounded figures in the table: 3725 / 5400 is 0.6898, written
    // there as 0.69.
    EXPECT_NEAR(bottom_->cacheProgressBar()->value(), c.played, 1e-3) << c.text;
    EXPECT_FLOAT_EQ(bottom_->cacheProgressBar()->downloadedValue(), c.downloaded) << c.text;
  }
  // A seek with an unknown duration asks for the start.
  postProgress(10, 0, 0);
  // Comparing the whole list also shows that none of the reports above caused a seek by itself.
  bottom_->changeFrameAction();
  EXPECT_EQ(seekTargets_, std::vector<double>{0});
}

// A held knob must not be pulled from under the finger. The first report puts the bar at 540 /
// 5400 = 0.1. The second would move it to 0.5 but changes only the downloaded mark and the time
// text until the finger lifts.
TEST_F(OverlayPanelsTest, WhileTheKnobIsHeldProgressMovesOnlyTheDownloadedMark) {
  showBottomBar();
  postProgress(540, 5400, 20);
  auto bar = bottom_->cacheProgressBar();
  // The knob's frame must match the new value before it is read, or the touch would land beside
  // the knob.
  window_->layoutIfNeeded();
  EventInjector::touchDown(onScreen(*bar, {bar->knob()->frame().midX(), 15}));
  postProgress(2700, 5400, 80);
  EXPECT_FLOAT_EQ(bar->value(), 0.1f);
  EXPECT_FLOAT_EQ(bar->downloadedValue(), 0.8f);
  EXPECT_EQ(bottom_->timeStatusLabel()->text(), "00:45:00/01:30:00");
  EventInjector::touchUp(onScreen(*bar, {bar->knob()->frame().midX(), 15}));
  // Letting go does not fetch the missed position; the next report brings the bar to 2700 / 5400 =
  // 0.5.
  postProgress(2700, 5400, 80);
  EXPECT_FLOAT_EQ(bar->value(), 0.5f);
}

TEST_F(OverlayPanelsTest, EachDragOrTapOnTheSeekSliderAsksForOneSeek) {
  showBottomBar();
  postProgress(0, 5400, 30);
  auto bar = bottom_->cacheProgressBar();
  const ui::Point knob = onScreen(*bar, {bar->knob()->frame().midX(), 15});
  // The knob is 20 points wide, so on the 386-point bar its centre travels 366 points, starting at
  // x = 10. Three quarters of the way is 10 + 274.5 = 284.5.
  const ui::Point threeQuarters = onScreen(*bar, {10 + 366 * 0.75, 15});
  EventInjector::drag(knob, threeQuarters, 0.4, 10);
  // An assertion that stops the test, because seekTargets_[0] is read below and must exist. The
  // drag moves in several steps, yet only one seek may result.
  ASSERT_EQ(count(kChangeTimePositionKey), 1);
  EXPECT_NEAR(bar->value(), 0.75, 1e-3);
  // Compares exactly, so the expected value repeats the multiplication from the float 5400.0f
  // instead of using a rounded 4050.
  EXPECT_EQ(seekTargets_[0], static_cast<double>(5400.0f * bar->value()));
  // The seek slider leaves the countdown alone.
  EXPECT_EQ(bottom_->backCountInt(), 0);

  EventInjector::advance(0.5);
  tapOn(*bar);
  EXPECT_EQ(count(kChangeTimePositionKey), 2);
}

// The button's two flags are opposites: playOrPause() starts true with the button unselected, and
// each tap flips both. The selected look shows the play picture, since that is what the next tap
// would do.
TEST_F(OverlayPanelsTest, PlayPauseTogglesItsLookAndAsksOncePerTap) {
  showBottomBar();
  auto button = bottom_->playPauseButton();
  EXPECT_TRUE(button->playOrPause());
  EXPECT_FALSE(button->isSelected());

  tapOn(*button);
  EXPECT_EQ(count(kPlayPauseActionNotify), 1);
  EXPECT_TRUE(button->isSelected());  // the paused look
  EXPECT_FALSE(button->playOrPause());
  EXPECT_EQ(bottom_->backCountInt(), 8);
  // Accepts either the same image object or equal pixels, so the check does not depend on whether
  // the bundle lookup hands out a shared image.
  EXPECT_TRUE(button->currentImage().sameAs(ui::Image::fromBundle("playImage", "png")) ||
              button->currentImage().samePixels(ui::Image::fromBundle("playImage", "png")));

  // Two quick taps: two requests, and the button back where those taps started.
  EventInjector::tap(centreOnScreen(*button), 2);
  EventInjector::advance(0.5);
  // One request from the first tap and two from the quick pair. A double tap must not be swallowed
  // or merged into one.
  EXPECT_EQ(count(kPlayPauseActionNotify), 3);
  EXPECT_TRUE(button->isSelected());
  EXPECT_FALSE(button->playOrPause());
}

TEST_F(OverlayPanelsTest, StepButtonsPostTheirRequestsAndRestartTheCountdown) {
  showBottomBar();
  struct Case {
    std::shared_ptr<ui::Button> button;
    const char* name;
  };
  for (const Case& c : {Case{bottom_->backwardsButton(), kThreeSecondBackwardsActionNotify},
                        Case{bottom_->forwardsButton(), kThreeSecondForwardsActionNotify}}) {
    // Starts from 3 in each round; otherwise the 8 left by the first button would make the second
    // one pass without doing anything.
    bottom_->setBackCountInt(3);
    tapOn(*c.button);
    EXPECT_EQ(count(c.name), 1) << c.name;
    EXPECT_EQ(bottom_->backCountInt(), 8) << c.name;
  }
  // Exactly two requests in all, so neither button also sent the other's.
  EXPECT_EQ(posted_.size(), 2u);
}

// The part buttons call the application object directly, so the answers are read from app_ and
// posted_ must stay empty. A button whose part is marked as absent can be tapped but asks for
// nothing.
TEST_F(OverlayPanelsTest, PartButtonsAskOnlyWhenThePartExistsAndLeaveTheCountdownAlone) {
  showBottomBar();
  bottom_->setIsBefore(false);
  bottom_->setIsNext(true);
  bottom_->setBackCountInt(3);
  tapOn(*bottom_->beforeButton());
  EXPECT_TRUE(app_.parts.empty());
  tapOn(*bottom_->nextButton());
  EXPECT_EQ(app_.parts, std::vector<std::string>{"1"});
  bottom_->setIsBefore(true);
  tapOn(*bottom_->beforeButton());
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma in the list would split the macro's arguments.
  EXPECT_EQ(app_.parts, (std::vector<std::string>{"1", "0"}));
  // Still 3 after three taps and the 1.5 seconds that tapOn() lets pass, so these buttons do not
  // count as use of the panel.
  EXPECT_EQ(bottom_->backCountInt(), 3);
  EXPECT_TRUE(posted_.empty());

  SetOverlayAppDelegate(nullptr);  // no application object: nothing to ask
  tapOn(*bottom_->nextButton());
  EXPECT_EQ(app_.parts.size(), 2u);
}

TEST_F(OverlayPanelsTest, ATapOrAnUpOrDownSwipeAnywhereOnAPanelRestartsItsCountdown) {
  showBottomBar();
  showTopBar();
  auto episode = std::make_shared<EpisodeViewController>();
  quarterTurn(*episode->view(), Rect(100, 250, 120, 230));  // clear of both bars
  window_->addSubview(episode->view());
  window_->layoutIfNeeded();

  // The casts give the list one element type, without which the loop could not go over three
  // different panel classes.
  for (BaseControlViewController* panel :
       {static_cast<BaseControlViewController*>(bottom_.get()), static_cast<BaseControlViewController*>(top_.get()),
        static_cast<BaseControlViewController*>(episode.get())}) {
    // A point on the panel away from its buttons: near the landscape right end.
    const ui::Rect b = panel->view()->bounds();
    // The point is given in the panel's own landscape coordinates and converted, so one expression
    // serves three panels of different sizes and places.
    const ui::Point spot = onScreen(*panel->view(), {b.width() - 6, b.height() - 6});
    panel->setBackCountInt(0);
    EventInjector::tap(spot);
    EventInjector::advance(0.5);
    EXPECT_EQ(panel->backCountInt(), 8);
    // The panel is quarter-turned: its landscape up and down run along the screen's x axis.
    for (double d : {-40.0, 40.0}) {
      // Cleared before each gesture, so that an 8 can only come from the one just made.
      panel->setBackCountInt(0);
      EventInjector::drag(spot, {spot.x + d, spot.y}, 0.15, 5);
      EventInjector::advance(0.5);
      EXPECT_EQ(panel->backCountInt(), 8) << d;
    }
    panel->setBackCountInt(0);
    EventInjector::drag(spot, {spot.x, spot.y - 40}, 0.15, 5);  // along the panel: not a swipe it takes
    EventInjector::advance(0.5);
    EXPECT_EQ(panel->backCountInt(), 0);
  }

  // Scrolling the episode list counts as a touch.
  episode->setBackCountInt(0);
  // The content size comes first so that there is something to scroll before the offset moves. No
  // touch is injected here: the change of offset alone restarts the countdown.
  episode->episodeScrollView()->setContentSize({230, 400});
  episode->episodeScrollView()->setContentOffset({0, 50});
  EXPECT_EQ(episode->backCountInt(), 8);
}

// Checks the edges of the volume steps: 0.8 already shows the loudest icon while 0.79 does not,
// and 0 has an icon of its own. The order matters, because neighbouring cases need different icons
// and a missed update would leave the old one showing.
TEST_F(OverlayPanelsTest, VolumeIconFollowsTheDeviceVolumeAtItsThresholds) {
  showBottomBar();
  auto volume = VolumeController::iPodMusicPlayer();
  struct Case {
    float volume;
    const char* image;
  };
  for (const Case& c : std::vector<Case>{{0.5f, "volumeSoundMore.png"},
                                         {0.0f, "volumeSlient.png"},
                                         {0.8f, "volumeSoundMost.png"},
                                         {0.79f, "volumeSoundMore.png"},
                                         {0.3f, "volumeSound.png"},
                                         {1.0f, "volumeSoundMost.png"}}) {
    volume->setVolume(c.volume);
    EXPECT_TRUE(bottom_->volumeStatusImage()->image().sameAs(ui::Image::named(c.image))) << c.volume;
    EXPECT_FLOAT_EQ(static_cast<float>(bottom_->volumeSlider()->value()), c.volume);
    // Compares the characters, as the function returns a C string and comparing pointers would
    // prove nothing about the name.
    EXPECT_STREQ(VideoPlayControlViewController::volumeImageName(c.volume), c.image);
  }

  // Dragging the volume slider to its left end silences the device.
  auto slider = bottom_->volumeSlider();
  // Begins near the right end because the last case left the volume at 1 and the knob there. It
  // ends 60 points beyond the left edge, so the value has to be held at 0 rather than go below it.
  EventInjector::drag(onScreen(*slider, {slider->bounds().width() - 4, 15}), onScreen(*slider, {-60, 15}));
  EXPECT_EQ(volume->volume(), 0);
  EXPECT_TRUE(bottom_->volumeStatusImage()->image().sameAs(ui::Image::named("volumeSlient.png")));
  // Unlike the seek slider, the volume slider does restart the countdown.
  EXPECT_EQ(bottom_->backCountInt(), 8);
}

// Takes the volume controller away and moves the slider to 0.1, a value far from 0.6, so that any
// leak into the device volume would show. The handlers are called directly, without a touch.
TEST_F(OverlayPanelsTest, WithoutAVolumeControllerTheVolumeAndItsIconStay) {
  showBottomBar();
  VolumeController::iPodMusicPlayer()->setVolume(0.6f);
  const ui::Image before = bottom_->volumeStatusImage()->image();
  bottom_->setVolumeController(nullptr);
  bottom_->volumeSlider()->setValue(0.1);
  bottom_->changeVolume();
  bottom_->synchronizeToVolumeSlider();
  EXPECT_FLOAT_EQ(VolumeController::iPodMusicPlayer()->volume(), 0.6f);
  EXPECT_TRUE(bottom_->volumeStatusImage()->image().sameAs(before));
  // The countdown restarts even though there was no volume to change.
  EXPECT_EQ(bottom_->backCountInt(), 8);
}

// The speed arrives as finished text and is shown unchanged. The top bar's two buttons differ in
// their effect on the countdown: the picker button restarts it, while the back button leaves it at
// 2.
TEST_F(OverlayPanelsTest, TopBarShowsTheSpeedLeavesAndTogglesThePicker) {
  showTopBar();
  EXPECT_EQ(top_->episodeButton()->title(), "选集");
  ui::NotificationCenter::defaultCenter().post(kCurrentHistorySpeedNotify, nullptr,
                                               ui::Dictionary{{kCurrentHistorySpeedKey, "128.5KB/s"}});
  EXPECT_EQ(top_->videoSpeedLabel()->text(), "128.5KB/s");

  tapOn(*top_->episodeButton());
  EXPECT_EQ(app_.episodeToggles, 1);
  EXPECT_EQ(top_->backCountInt(), 8);

  top_->setBackCountInt(2);
  tapOn(*top_->backButton());
  EXPECT_EQ(app_.leaves, 1);
  EXPECT_EQ(top_->backCountInt(), 2);
}

TEST_F(OverlayPanelsTest, OnTheTallScreenTheRightHandItemsMoveOverAndTheSliderGrows) {
  // The top bar grows at set-up, before the application object places it.
  const double normalWidth = std::make_shared<VideoProgressControlViewController>()->view()->bounds().width();
  // Must come after the normal width is measured and before the bars are made, since panels take
  // the screen height into account when they are set up. The extra 88 points are 568 less the
  // standard 480.
  ui::Device::setScreenHeightForTest(568);
  EXPECT_EQ(std::make_shared<VideoProgressControlViewController>()->view()->bounds().width(), normalWidth + 88);
  showBottomBar();
  showTopBar();
  // The slider takes up all the extra length, 386 + 88 = 474, and the items to its right move by
  // the same 88.
  EXPECT_EQ(bottom_->cacheProgressBar()->frame().width(), 474);
  EXPECT_EQ(bottom_->timeStatusLabel()->frame().x(), 392 + 88);
  EXPECT_EQ(bottom_->volumeSlider()->frame().x(), 362 + 88);
  EXPECT_EQ(bottom_->beforeButton()->frame().x(), 64);  // the buttons stay
  EXPECT_EQ(top_->episodeButton()->frame().x(), 410 + 88);
  // Moves by half of the 88, which keeps the title centred between items that stay and items that
  // move.
  EXPECT_EQ(top_->videoNameLabel()->frame().x(), 90 + 44);
}

TEST_F(OverlayPanelsTest, PanelsStopObservingWhenTheyGo) {
  auto& center = ui::NotificationCenter::defaultCenter();
  // Counted after SetUp(), so the fixture's own recorders are in the baseline and only what the
  // panels add shows up.
  const size_t before = center.observerCount();
  showBottomBar();
  showTopBar();
  // The two bars together register three observers.
  EXPECT_EQ(center.observerCount(), before + 3);
  // The views are taken out of the window as well as the pointers reset, so that nothing the test
  // set up still holds on to the panels.
  bottom_->view()->removeFromSuperview();
  top_->view()->removeFromSuperview();
  bottom_.reset();
  top_.reset();
  EXPECT_EQ(center.observerCount(), before);
  // If a panel had left an observer behind, these two calls would reach an object that no longer
  // exists.
  postProgress(10, 100, 5);  // nobody left to update
  VolumeController::iPodMusicPlayer()->setVolume(0.2f);
}

TEST_F(OverlayPanelsTest, InterfaceFilesMakeThePanels) {
  // Has to run before the lookups, which find the panels by name. A name that gave nothing or the
  // wrong class would make the cast null and fail the check.
  registerOverlayInterfaceFiles();
  EXPECT_TRUE(std::dynamic_pointer_cast<VideoPlayControlViewController>(
      ui::ViewController::instantiate("VideoPlayControlViewController")));
  EXPECT_TRUE(std::dynamic_pointer_cast<VideoProgressControlViewController>(
      ui::ViewController::instantiate("VideoProgressControlViewController")));
  EXPECT_TRUE(
      std::dynamic_pointer_cast<EpisodeViewController>(ui::ViewController::instantiate("EpisodeViewController")));
  auto buffer =
      std::dynamic_pointer_cast<BufferViewController>(ui::ViewController::instantiate("BufferViewController"));
  // Stops here on failure, since the lines below go through the pointer.
  ASSERT_TRUE(buffer);
  EXPECT_TRUE(buffer->view());
  EXPECT_TRUE(buffer->bufferIndicator());
  EXPECT_TRUE(buffer->bufferPercentLabel());
  // Every view names its controller, which is how the application object finds the panels.
  EXPECT_EQ(buffer->view()->viewController(), buffer.get());
}

}  // namespace
}  // namespace playeruitest
