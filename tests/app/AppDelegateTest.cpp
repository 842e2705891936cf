#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Utility.h"
#include "app/shell/AppDelegate.h"
#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/shell/BaseViewController.h"
#include "app/shell/BroloBadgeView.h"
#include "app/shell/BroloPageControl.h"
#include "app/shell/BroloTabBar.h"
#include "app/shell/BroloTabBarViewController.h"
#include "app/shell/BroloTabBtn.h"
#include "app/shell/ChromeProgressBar.h"
#include "app/downloads/DownloadInterruption.h"
#include "app/data/FMDBTool.h"
#include "app/shell/FlyOut.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/data/SettingsDefaults.h"
#include "app/toolbox/ViewHelpers.h"
#include "ui/ApplicationState.h"
#include "ui/Device.h"
#include "ui/DispatchQueue.h"
#include "ui/Motion.h"
#include "ui/Paths.h"
#include "ui/PropertyList.h"
#include "ui/Reachability.h"
#include "ui/view/DrawingContext.h"
#include "ui/view/EventInjector.h"
#include "ui/view/Image.h"
#include "ui/view/ImageView.h"
#include "ui/view/NavigationController.h"
#include "ui/view/TabBar.h"

namespace app {
namespace {

using EI = ui::EventInjector;

// What the application object asks of the engine.
class EngineRecorder : public EngineControl {
 public:
  // Both folders go into one string, so a single comparison checks the two arguments and their
  // order.
  void start(const std::string& documents, const std::string& config) override {
    starts.push_back(documents + "|" + config);
  }
  void stop() override { ++stops; }
  void notifySet(const std::string& token, bool) override { tokensSet.push_back(token); }
  void notifyUnSet(const std::string& token, bool) override { tokensUnset.push_back(token); }

  std::vector<std::string> starts, tokensSet, tokensUnset;
  int stops = 0;
};

// Counts the coordinator's calls the shake gesture makes.
class CountingDelegate : public AppDelegate {
 public:
  // Does not call the base method, so nothing is really played. A request counts when its
  // kPlayWhichVideoKey is the string "1"; a missing or non-string value is skipped before it is
  // dereferenced.
  void playFinish(const ui::Dictionary& request) override {
    if (request[kPlayWhichVideoKey].string() && *request[kPlayWhichVideoKey].string() == "1") ++nextParts;
  }
  int nextParts = 0;
};

// Gives the same answer for both kinds of connection, so the tests do not depend on the network of
// the machine they run on.
class FixedReachability : public ui::ReachabilitySource {
 public:
  explicit FixedReachability(ui::NetworkStatus s) : s_(s) {}
  ui::NetworkStatus internetStatus() override { return s_; }
  ui::NetworkStatus localWiFiStatus() override { return s_; }

 private:
  ui::NetworkStatus s_;
};

class AppDelegateTest : public apptest::AppTest {
 protected:
  // Runs before each test and again between the cases of tests that relaunch, so it has to put
  // back all the shared state a case may have changed.
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    // With a bar of 49 points this height puts the bar's top at 431, the figure the layout tests
    // expect.
    ui::Device::setScreenHeightForTest(480);
    EI::freezeClock();
    ui::Application::shared().resetForTest();
    ui::Application::shared().setIdleTimerDisabled(false);
    ui::Reachability::setSource(std::make_shared<FixedReachability>(ui::NetworkStatus::ReachableViaWiFi));
    // No accelerometer by default; a shake test installs its own source before it launches.
    ui::MotionManager::setDefaultSource(nullptr);
    // Records the address and reports success, so no test opens anything outside the process.
    ui::ApplicationState::setURLOpener([this](const std::string& url) {
      opened_.push_back(url);
      return true;
    });
  }

  void TearDown() override {
    // Alerts live in windows of their own, which the application's reset leaves alone.
    for (const auto& alert : ui::AlertView::visibleAlerts()) alert->dismiss(0, false);
    // Stays null in tests that do not launch, such as those of the progress bar and the page
    // control.
    if (delegate_) {
      // The settings defaults are written in the background: let them finish inside this home.
      ui::DispatchQueue::serial(SettingsDefaults::kQueueLabel)->sync([] {});
      // Tests that relaunch in a loop still hold the delegate at this point, so the window is
      // emptied and hidden here instead of being left to go with the delegate.
      if (delegate_->window) {
        delegate_->window->setRootViewController(nullptr);
        delegate_->window->setHidden(true);
      }
    }
    ui::Application::shared().resetForTest();
    // The application lets go of the delegate before the fixture drops its own reference.
    ui::Application::shared().setDelegate(nullptr);
    delegate_.reset();
    EI::pump();
    EI::releaseClock();
    ui::ApplicationState::setURLOpener(nullptr);
    ui::MotionManager::setDefaultSource(nullptr);
    ui::Reachability::setSource(nullptr);
    ui::Device::setScreenHeightForTest(0);
    AppTest::TearDown();
  }

  // Launches with the given delegate class, so that a test can pass one that counts calls. The
  // engine recorder must be set before launch, because launching already starts the engine. The
  // fixture keeps a reference for TearDown and myVideos.
  template <typename D = AppDelegate>
  std::shared_ptr<D> launch() {
    auto d = std::make_shared<D>();
    d->setEngineControl(engine_);
    delegate_ = d;
    ui::Application::shared().setDelegate(d);
    ui::Application::shared().launch();
    return d;
  }

  // The settings database before the launch, as an earlier run left it.
  static FMDBTool db() { return FMDBTool(); }

  // Valid only after launch, which sets the delegate and builds the tabs.
  ui::ViewController& myVideos() { return *delegate_->tabBarController->viewControllers()[TabBadge::kMyVideosTab]; }

  // Made once per test, not in SetUp: a test that relaunches keeps adding to the same recorder.
  std::shared_ptr<EngineRecorder> engine_ = std::make_shared<EngineRecorder>();
  std::shared_ptr<AppDelegate> delegate_;
  std::vector<std::string> opened_;
};

// One figure for the My-videos badge: whatever moves it (a deletion's recount, a queue's stored
// row plus one, a completion's clearing) leaves the tab item, the badge drawn on the custom bar and
// the stored row alike as soon as it returns, before the main queue runs again, so that no screen
// nor the completion's "shown minus one" meets an older copy.
TEST_F(AppDelegateTest, EveryBadgeHolderShowsTheSameFigureAtOnce) {
  auto d = launch();
  EI::pump();
  // Reads the text from the view on the custom bar, not from the tab item. The different answers
  // tell a missing button ("?"), a button without a badge view ("(none)") and a badge without text
  // ("(nil)") apart in a failure.
  const auto drawn = [&]() -> std::string {
    BroloTabBtn* button = d->tabBarController->customTabBar()->button(TabBadge::kMyVideosTab);
    if (!button) return "?";
    for (const auto& v : button->subviews())
      if (auto badge = std::dynamic_pointer_cast<BroloBadgeView>(v)) return badge->badgeString().value_or("(nil)");
    return "(none)";
  };
  const auto expectEverywhere = [&](const std::string& figure) {
    EXPECT_EQ(myVideos().tabBarItem().badgeValue().value_or(""), figure);
    EXPECT_EQ(drawn(), figure);
    // An empty figure on screen is stored as "0", so the last check expects "" from the two
    // displays and "0" from the row.
    EXPECT_EQ(FMDBTool().queryBadgeData().value_or("?"), figure.empty() ? "0" : figure);
  };
  const auto record = [](const char* name, const char* percent) {
    return ui::Dictionary{{kDetailsVideoName, name},
                          {kDetailsVideoLink, std::string("http://127.0.0.1:9/") + name + ".mp4"},
                          {kDetailsVideoCompletePercent, percent},
                          {kDetailsVideoIsDownLoad, "0"},
                          {kDetailsVideoIsAction, "1"},
                          {kDetailsVideoDate, ui::Date{1000}}};
  };
  RecordStore store = RecordStore::downloads();
  // Two records are unfinished and one is at 100.0. After the first removal the recount finds one,
  // and after the second it finds none, although the finished record is still in the store.
  ASSERT_TRUE(store.replaceRecord("2000453", record("a.3", "10.0")));
  ASSERT_TRUE(store.replaceRecord("2000455", record("a.5", "0")));
  ASSERT_TRUE(store.replaceRecord("21", record("done", "100.0")));
  // Queued from a screen: the stored row plus two.
  ASSERT_TRUE(d->fmdbTool->updateBadgeData("2"));
  // No pump comes between this and the check: the figure must be everywhere when the call returns,
  // not one turn of the main queue later.
  Utility::showBadgeValue("2");
  expectEverywhere("2");
  // The waiting episode swiped away: the recount.
  ASSERT_TRUE(store.removeRecords({"2000455"}));
  d->changeBadgeValueWhenEdit();
  expectEverywhere("1");
  // Every list and tab after it: the same figure.
  EI::pump();
  expectEverywhere("1");
  // Nothing unfinished left: cleared everywhere (the drawn badge holds an empty text).
  ASSERT_TRUE(store.removeRecords({"2000453"}));
  d->changeBadgeValueWhenEdit();
  expectEverywhere("");
}

TEST_F(AppDelegateTest, LaunchMakesFoldersDatabaseEngineAndTheFiveTabs) {
  auto d = launch();
  const std::string documents = AppFolders::sandboxPath();
  EXPECT_TRUE(std::filesystem::is_directory(documents + "/config"));
  // One start in all: a second one during launch would fail here even with the right folders.
  ASSERT_EQ(engine_->starts.size(), 1u);
  EXPECT_EQ(engine_->starts[0], documents + "|" + documents + "/config");
  // The rows start-up itself writes are there at once; the rest once the background job ends.
  FMDBTool database;
  // Read before any waiting, so these two rows must be written during the launch itself and not by
  // the background job.
  EXPECT_EQ(database.queryBadgeData().value_or("?"), "0");
  EXPECT_EQ(database.queryShakeHighLowData().value_or("?"), "1");
  // A queue of the same label is another queue: wait for the defaults job itself to end.
  ui::DispatchQueue::waitForIdle(10);
  EXPECT_TRUE(database.queryAutoNextData().has_value());

  ASSERT_TRUE(d->window);
  EXPECT_EQ(d->window->rootViewController(), d->tabBarController);
  EXPECT_EQ(ui::Application::shared().keyWindow(), d->window.get());
  const auto& tabs = d->tabBarController->viewControllers();
  ASSERT_EQ(tabs.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(std::dynamic_pointer_cast<ui::NavigationController>(tabs[i])) << i;
    // Each tag equals the tab's index.
    EXPECT_EQ(tabs[i]->tabBarItem().tag(), i);
  }
  ASSERT_TRUE(d->tabBarController->customTabBar());
  EXPECT_EQ(d->tabBarController->customTabBar()->tabItems().size(), 5u);
  EXPECT_TRUE(std::filesystem::is_directory(AppFolders::cachePath() + "/CacheImageDir"));
}

TEST_F(AppDelegateTest, LaunchRestoresTheMyVideosBadgeFromTheDatabase) {
  const struct {
    const char* stored;
    // "0" and text that is not a number both mean no badge.
    std::optional<std::string> badge;
  } cases[] = {{"3", "3"}, {"0", std::nullopt}, {"junk", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    {
      // Written through a connection of its own block, so it is closed before the launch reads the
      // row.
      FMDBTool database;
      database.createBadgeDataTable();
      database.insertBadgeData("0");
      ASSERT_TRUE(database.updateBadgeData(c.stored));
    }
    auto d = launch();
    // The toolbox's badge operation has shown it by the end of the launch; an empty text shows
    // nothing.
    EXPECT_EQ(myVideos().tabBarItem().badgeValue().value_or(""), c.badge.value_or(""));
    BroloTabBtn* button = d->tabBarController->customTabBar()->button(TabBadge::kMyVideosTab);
    ASSERT_NE(button, nullptr);
    // The drawn badge on the custom bar mirrors the item.
    bool shown = false;
    for (const auto& v : button->subviews()) {
      if (auto badge = std::dynamic_pointer_cast<BroloBadgeView>(v);
          badge && !badge->isHidden() && badge->badgeString())
        shown = shown || *badge->badgeString() == c.badge.value_or("-");
    }
    // For "3" a visible badge with that text must be found; for the other two cases none may
    // match.
    EXPECT_EQ(shown, c.badge.has_value());
    // Written back as the item holds it ("0" for none).
    d->writeBadgePlist();
    EXPECT_EQ(FMDBTool().queryBadgeData().value_or("?"), c.badge.value_or("0"));
    // Ends this launch and prepares the next case. The test framework's own TearDown then closes
    // the SetUp that follows the last case.
    TearDown();
    SetUp();
  }
}

// Going shown, hidden and shown again checks that the layout comes back as well as changes. Shown,
// the system bar starts at 480 - 49 = 431 and the content is 431 high; hidden, the bar starts at
// the screen's lower edge and the content takes all 480. The custom bar keeps its frame
// throughout.
TEST_F(AppDelegateTest, HideTabBarMovesTheSystemBarAndSizesTheContent) {
  auto d = launch();
  const ui::Rect custom = d->tabBarController->customTabBar()->frame();
  for (bool hide : {false, true, false}) {
    SCOPED_TRACE(hide);
    d->hideTabBar(hide);
    bool sawBar = false;
    for (const auto& v : d->tabBarController->view()->subviews()) {
      if (std::dynamic_pointer_cast<ui::TabBar>(v)) {
        sawBar = true;
        EXPECT_EQ(v->frame().y(), hide ? 480 : 431);
      } else if (v != d->tabBarController->customTabBar()) {
        EXPECT_EQ(v->frame().height(), hide ? 480 : 431);
      }
    }
    // Without this the test would pass even if the system bar were missing from the view.
    EXPECT_TRUE(sawBar);
    EXPECT_EQ(d->tabBarController->customTabBar()->frame(), custom);
  }
}

// Counts the window's direct subviews whose controller is a FlyOut. The controller is what
// identifies the launch animation here, and a view without one is passed over.
size_t flyOutsOn(const ui::Window& w) {
  size_t n = 0;
  for (const auto& v : w.subviews()) {
    ui::ViewController* owner = ViewHelpers::viewController(v.get());
    if (owner && dynamic_cast<FlyOut*>(owner)) ++n;
  }
  return n;
}

TEST_F(AppDelegateTest, LaunchAnimationRunsOnceAndIsRemovedAfterThreeSeconds) {
  auto d = launch();
  ASSERT_TRUE(d->window);
  EXPECT_EQ(flyOutsOn(*d->window), 1u);
  EXPECT_TRUE(d->isAppBeginAnimation);
  // The two steps bracket the three seconds: the animation is still there at 2.5 and gone at 3.2.
  EI::advance(2.5);
  EXPECT_EQ(flyOutsOn(*d->window), 1u);
  EI::advance(0.7);
  EXPECT_EQ(flyOutsOn(*d->window), 0u);
  EXPECT_FALSE(d->flyOut());
  // Later activations, with or without a trip to the background, do not play it again.
  ui::Application& app = ui::Application::shared();
  // The first pair is an interruption without a trip to the background; the three calls after it
  // make the full trip.
  app.resignActive();
  app.becomeActive();
  app.enterBackground();
  app.enterForeground();
  app.becomeActive();
  EXPECT_EQ(flyOutsOn(*d->window), 0u);
}

// Both flags are the strings "1" or "0", not booleans. The first argument sets
// kDetailsVideoIsAction and the second kDetailsVideoIsDownLoad.
ui::Dictionary downloadRecord(const char* action, const char* downloading) {
  return ui::Dictionary{{kDetailsVideoName, "让子弹飞"},
                        {kDetailsVideoLink, "vxfilm://hashid=ZXFQQAFJKEGOBMQ2UEXLD7RDHQLWWS7F|size=10|name=a.mp4"},
                        {kDetailsVideoIsAction, action},
                        {kDetailsVideoIsDownLoad, downloading}};
}

// Record 7 is left as if it had been running when an earlier run ended, and the note on disk names
// it as well. The first activation must clear both of its flags, take the video's name from the
// note and, as the lock-screen setting is "1", keep the screen on.
TEST_F(AppDelegateTest, FirstActivationPausesDownloadsReadsTheNoteAndHoldsTheScreenOn) {
  // The launch has not run yet, so the folders are made here before the records and the note are
  // written into them.
  ui::Paths::ensureFolders();
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("7", downloadRecord("1", "1")));
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("8", downloadRecord("0", "0")));
  ASSERT_TRUE(ui::PropertyList::writeFile(DownloadInterruption::downloadNowPath(),
                                          ui::Value(ui::Dictionary{{"7", downloadRecord("0", "0")}})));
  {
    FMDBTool database;
    database.createDownloadLockSreenTable();
    database.insertDownloadLockScreenData("1");
  }
  auto d = launch();
  const ui::Dictionary records = RecordStore::downloads().read();
  EXPECT_EQ(*records["7"][kDetailsVideoIsAction].string(), "0");
  EXPECT_EQ(*records["7"][kDetailsVideoIsDownLoad].string(), "0");
  EXPECT_EQ(d->videoName, "让子弹飞");
  EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
  // The note goes half a second after the activation.
  EXPECT_TRUE(std::filesystem::exists(DownloadInterruption::downloadNowPath()));
  EI::advance(0.6);
  EXPECT_FALSE(std::filesystem::exists(DownloadInterruption::downloadNowPath()));
}

// The counterpart of the test before: the same setting without a note does not disable the idle
// timer.
TEST_F(AppDelegateTest, NoNoteLeavesTheIdleTimerAlone) {
  {
    FMDBTool database;
    database.createDownloadLockSreenTable();
    database.insertDownloadLockScreenData("1");
  }
  launch();
  EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
}

TEST_F(AppDelegateTest, BackgroundTaskOnlyWhileADownloadRunsAndEndedInTheForeground) {
  for (bool running : {false, true}) {
    SCOPED_TRACE(running);
    auto d = launch();
    // Written after the launch, because the first activation would set a running record back to
    // paused.
    ASSERT_TRUE(RecordStore::downloads().replaceRecord("7", downloadRecord(running ? "1" : "0", running ? "1" : "0")));
    ui::Application& app = ui::Application::shared();
    app.enterBackground();
    EXPECT_EQ(app.backgroundTaskCount(), running ? 1u : 0u);
    // The delegate's identifier must agree with the application's count: valid while the task is
    // open and invalid again once it has ended.
    EXPECT_EQ(d->backgroundID != ui::kInvalidBackgroundTask, running);
    app.enterForeground();
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
    EXPECT_EQ(d->backgroundID, ui::kInvalidBackgroundTask);
    // Set after a return to the foreground whether or not a task had been started.
    EXPECT_TRUE(d->isBackgroundActive);
    TearDown();
    SetUp();
  }
}

TEST_F(AppDelegateTest, BackgroundTaskIsGivenBackWhenTheTimeRunsOut) {
  auto d = launch();
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("7", downloadRecord("1", "1")));
  ui::Application& app = ui::Application::shared();
  app.enterBackground();
  ASSERT_EQ(app.backgroundTaskCount(), 1u);
  // Runs one second past the allowance without returning to the foreground, so the expiry alone
  // has to end the task and clear the identifier.
  EI::advance(ui::Application::kBackgroundTimeSeconds + 1, 1.0);
  EXPECT_EQ(app.backgroundTaskCount(), 0u);
  EXPECT_EQ(d->backgroundID, ui::kInvalidBackgroundTask);
}

TEST_F(AppDelegateTest, TerminationNotesTheDownloadAndStopsTheEngine) {
  launch();
  // Lets the removal of the note, due half a second after activation, go by before the termination
  // writes a new one.
  EI::advance(0.6);
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("7", downloadRecord("1", "1")));
  ui::Application::shared().terminate();
  EXPECT_EQ(engine_->stops, 1);
  const ui::Dictionary records = RecordStore::downloads().read();
  // The record is paused while the note keeps its key, which is how the next launch can tell what
  // was interrupted.
  EXPECT_EQ(*records["7"][kDetailsVideoIsDownLoad].string(), "0");
  const ui::Dictionary note = DownloadInterruption::findVideoItemDownLoadNow();
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note.entries().front().first, "7");
}

TEST_F(AppDelegateTest, ShakeAboveTheThresholdOnPositiveAxesPlaysTheNextPartOncePerTwoSeconds) {
  // Installed before the launch, as is the sensitivity row below, because the delegate takes up
  // both while starting.
  auto sensor = std::make_shared<ui::FakeAccelerometer>();
  ui::MotionManager::setDefaultSource(sensor);
  {
    FMDBTool database;
    database.createShakeNextVideoDataTable();
    database.insertShakeNextVideoData("1");
    database.createShakeHighLowTable();
    database.insertShakeHighLowData("0");  // the less sensitive setting: 2 g
  }
  auto d = launch<CountingDelegate>();
  EXPECT_EQ(d->shakesusceptibilityValue, 2);
  auto panel = ui::View::make<ui::View>(ui::Rect(0, 0, 10, 10));
  d->window->addSubview(panel);
  // Tells the delegate which view counts as the playback panel: this one view, recognised by its
  // address.
  d->setDisplayPanelTest([p = panel.get()](const ui::View& v) { return &v == p; });
  d->isNextPart = true;
  EI::advance(3.5);  // past the launch animation

  // The limit is exclusive and looks at each axis alone: 2.0 does nothing and 2.01 plays. Strong
  // negative values do not count, so (-3, -3, -3) does nothing.
  const struct {
    ui::Acceleration a;
    bool plays;
  } samples[] = {
      {{2.0, 0, 0}, false}, {{0, 0, 2.0}, false}, {{-3, -3, -3}, false},
      {{2.01, 0, 0}, true}, {{0, 2.5, 0}, true},  {{0, 0, 9}, true},
  };
  int expected = 0;
  for (const auto& s : samples) {
    SCOPED_TRACE(testing::Message() << s.a.x << "," << s.a.y << "," << s.a.z);
    sensor->push(s.a);
    EI::advance(0.1);
    if (s.plays) ++expected;
    EXPECT_EQ(d->nextParts, expected);
    // Within the 2 s lock a second shake does nothing.
    if (s.plays) {
      sensor->push({0, 0, 5});
      EI::advance(0.1);
      EXPECT_EQ(d->nextParts, expected);
      // Together with the two short steps this makes 2.2 seconds since the shake that played, so
      // the lock is over before the next sample.
      EI::advance(2.0);
    }
  }
  // Without a playback panel on the window a shake does nothing.
  panel->removeFromSuperview();
  // Well above the limit and after the lock has run out, so the missing panel is the one thing
  // left to stop it.
  sensor->push({5, 5, 5});
  EI::advance(0.1);
  EXPECT_EQ(d->nextParts, expected);
}

TEST_F(AppDelegateTest, ASensorErrorStopsShakeDetection) {
  auto sensor = std::make_shared<ui::FakeAccelerometer>();
  ui::MotionManager::setDefaultSource(sensor);
  auto d = launch<CountingDelegate>();
  ASSERT_TRUE(d->motionManager);
  // A stored "1" gives a limit of 1, the more sensitive setting, where "0" gives 2.
  EXPECT_EQ(d->shakesusceptibilityValue, 1);  // the start-up default row is "1"
  // Checked before the error is sent, so that the final check shows a change and not a sensor that
  // was never started.
  EXPECT_TRUE(d->motionManager->isAccelerometerActive());
  sensor->pushError("sensor failed");
  EI::advance(0.2);
  EXPECT_FALSE(d->motionManager->isAccelerometerActive());
}

TEST_F(AppDelegateTest, PushTokenGoesToTheEngineAndPayloadsAreNotLogged) {
  auto d = launch();
  EI::pump();
  ASSERT_FALSE(engine_->tokensSet.empty());
  EXPECT_EQ(engine_->tokensSet.back(), d->deviceToken);
  EXPECT_FALSE(d->deviceToken.empty());
  // Capturing starts after the launch, so the log holds what the delivery and the pump after it
  // write. The pump must come before the capture ends, or output from queued work would be missed.
  testing::internal::CaptureStderr();
  ui::Application::shared().deliverRemoteNotification(
      ui::Value(ui::Dictionary{{"aps", ui::Dictionary{{"alert", "secret-payload-text"}}}}));
  EI::pump();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("secret-payload-text"), std::string::npos) << log;
  EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1u);  // the fixed notice, not the payload
  // Passing false withdraws the token, and the engine must be given the same one it was told to
  // set.
  d->switchRegisterRemoveNotificationOnBackground(false);
  ASSERT_EQ(engine_->tokensUnset.size(), 1u);
  EXPECT_EQ(engine_->tokensUnset[0], d->deviceToken);
}

// The first two addresses must not reach the opener at all. The last must reach it once and
// unchanged, which also shows that the opener is really connected.
TEST_F(AppDelegateTest, OnlyTheStorePageIsOpened) {
  auto d = launch();
  d->openStorePage("file:///etc/passwd");
  d->openStorePage("https://evil.example/app");
  EXPECT_TRUE(opened_.empty());
  d->openStorePage(AppSettings::storePageURL());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], AppSettings::storePageURL());
}

TEST_F(AppDelegateTest, TabDelegateReturnsTheChosenTabToItsRootPage) {
  auto d = launch();
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(d->tabBarController->viewControllers()[2]);
  ASSERT_TRUE(nav);
  // Pushed without animation, so the stack already holds two pages when the tab is chosen.
  nav->pushViewController(std::make_shared<ui::ViewController>(), false);
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  // Two effects are checked: the choice is allowed, and the tab's stack goes back to its first
  // page. The second after it leaves time for an animated return.
  EXPECT_TRUE(d->tabBarControllerShouldSelect(*d->tabBarController, *nav));
  EI::advance(1.0);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

// ---- The custom tab bar and the shell widgets --------------------------------------------------

TEST_F(AppDelegateTest, TappingTheCustomBarSelectsTheTab) {
  auto d = launch();
  EI::advance(3.5);  // the launch animation covers the window until then
  for (int tab : {3, 1, 4, 0}) {
    SCOPED_TRACE(tab);
    // Five tabs share 320 points, 64 each, and the tap lands in the middle of one: for tab 3 at x
    // = 224, y = 455.5.
    EI::tap({64.0 * tab + 32, 480 - 49.0 / 2});
    EI::advance(0.5);
    // The controller and the custom bar each keep an index of their own, and a tap must move both.
    EXPECT_EQ(d->tabBarController->selectedIndex(), static_cast<size_t>(tab));
    EXPECT_EQ(d->tabBarController->customTabBar()->selectIndex(), tab);
  }
}

TEST_F(AppDelegateTest, APushedPageHidingTheBottomBarSlidesTheCustomBarAwayAndBack) {
  auto d = launch();
  EI::advance(3.5);
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(d->tabBarController->viewControllers()[0]);
  ASSERT_TRUE(nav);
  const auto& bar = d->tabBarController->customTabBar();
  EXPECT_EQ(bar->frame().y(), 431);
  auto page = std::make_shared<BaseViewController>();
  page->setHidesBottomBarWhenPushed(true);
  nav->pushViewController(page, true);
  EI::advance(0.2);
  EXPECT_FALSE(d->tabBarController->isHide());  // 0.3 s after it starts to appear
  // Now 0.8 seconds after the push, which is enough for the delay and the slide.
  EI::advance(0.6);
  EXPECT_TRUE(d->tabBarController->isHide());
  EXPECT_GE(bar->frame().y(), 480);
  nav->popViewController(true);
  EI::advance(0.6);
  EXPECT_FALSE(d->tabBarController->isHide());
  EXPECT_EQ(bar->frame().y(), 431);
  // A page that keeps the bar posts nothing.
  nav->pushViewController(std::make_shared<BaseViewController>(), true);
  // Waits as long as the hiding took above, so a bar that was going to move would have done so by
  // now.
  EI::advance(0.8);
  EXPECT_FALSE(d->tabBarController->isHide());
}

// Checks two ways of setting progress and what follows a full bar. Without animation a lower value
// is ignored, so 0.3 after 0.5 leaves 0.5; with animation 0.2 is accepted.
TEST_F(AppDelegateTest, ChromeProgressBarMovesForwardAndFadesOnceFull) {
  auto bar = ui::View::make<ChromeProgressBar>(ui::Rect(0, 0, 320, 3));
  bar->setProgress(0.5);
  bar->setProgress(0.3);  // not animated: only forward
  EXPECT_DOUBLE_EQ(bar->progress(), 0.5);
  bar->setProgress(0.2, true);  // animated: taken as it is
  EXPECT_DOUBLE_EQ(bar->progress(), 0.2);
  bar->setProgress(1.0);
  // The bar is on no window here, so the test draws it by hand. It is still at 1.0 after 0.2
  // seconds; a second later it is hidden and back at 0.
  ui::drawImage({320, 3}, 2, true, [&](ui::DrawingContext& c) { bar->draw(c, bar->bounds()); });
  EI::advance(0.2);
  EXPECT_DOUBLE_EQ(bar->progress(), 1.0);
  EI::advance(1.0);
  EXPECT_TRUE(bar->isHidden());
  EXPECT_DOUBLE_EQ(bar->progress(), 0.0);
}

TEST_F(AppDelegateTest, PageControlDotsAreTheTwoPicturesAtEightPoints) {
  // Pictures cached by an earlier test could otherwise be used in place of the two written below.
  // Clearing again at the end keeps these plain squares out of later tests.
  ui::Image::clearCacheForTest();
  // A square of one colour at scale 1, so 8 points are 8 pixels and samePixels can compare it with
  // the loaded file exactly.
  const auto dot = [](const ui::Color& c) {
    return ui::drawImage({8, 8}, 1, true, [c](ui::DrawingContext& g) {
      g.setFillColor(c);
      g.fillRect(ui::Rect(0, 0, 8, 8));
    });
  };
  const ui::Image lit = dot(ui::Color::rgb255(255, 0, 0)), dim = dot(ui::Color::rgb255(0, 0, 255));
  ASSERT_TRUE(lit.writePNG(resources_ + "/dotDefault.png"));
  ASSERT_TRUE(dim.writePNG(resources_ + "/dotGray.png"));
  auto control = ui::View::make<BroloPageControl>(ui::Rect(0, 0, 120, 36));
  control->setNumberOfPages(4);
  // Moves back as well as forward, so the dot left behind has to return to the grey picture.
  for (int page : {2, 0, 3}) {
    SCOPED_TRACE(page);
    control->setCurrentPage(page);
    // Still four after each change of page: the dots must not pile up.
    ASSERT_EQ(control->subviews().size(), 4u);
    for (int i = 0; i < 4; ++i) {
      auto* view = dynamic_cast<ui::ImageView*>(control->subviews()[i].get());
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(view->frame().width(), 8);
      EXPECT_EQ(view->frame().height(), 8);
      // On page 2 the dot at index 2 shows dotDefault.png, and those at 0, 1 and 3 show
      // dotGray.png.
      EXPECT_TRUE(view->image().samePixels(i == page ? lit : dim)) << i;
    }
  }
  ui::Image::clearCacheForTest();
}

}  // namespace
}  // namespace app
