// The details screen's download button on the whole client core, on the real clock: the
// application object launched, the film's detail feed from the feed double naming a film that a
// seeding vexo-peer serves, the engine started in this process. One tap writes one record,
// raises the badge by one and the scheduler fetches the film byte-identical; the button then
// reads "下载完成" and a second tap shows the queue message and writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "DownloadTestSupport.h"
#include "app/data/AppSettings.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BroloTabBarViewController.h"
#include "app/shell/StatusBarToast.h"
#include "app/shell/TabBadge.h"
#include "doubles/feed/FeedDouble.h"
#include "media/TransmitLayerSink.h"
#include "media/Utilities.h"
#include "screens/details/DetailsEntry.h"
#include "screens/details/DetailsViewController.h"
#include "support/ByteFiles.h"
#include "ui/Bundle.h"
#include "ui/DispatchQueue.h"
#include "ui/Motion.h"
#include "ui/NotificationCenter.h"
#include "ui/Paths.h"
#include "ui/Reachability.h"
#include "ui/RunLoop.h"
#include "ui/Sound.h"
#include "ui/UserDefaults.h"
#include "ui/view/Application.h"
#include "ui/view/NavigationController.h"

#ifdef VEXO_PEER_BIN
#include "SeedingPeer.h"
#endif

namespace {

// Runs one download through the launched application against doubles on loopback, and gathers what
// the app reports so the test can check it. SetUp points the host settings at the feed double and
// swaps in doubles for network state and sound, while two notifications are logged to notes_ as
// they arrive. The test calls launch() itself, once the feed names the peer's link and the engine
// runs. TearDown lets go of the screen and delegate first, then drains pending work, and only then
// removes the doubles that work may still use.
class DetailsDownloadEndToEndTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    // No pictures: the launch's overlay panels would otherwise hand their large images to Qt's
    // own conversion threads, which ThreadSanitizer cannot see into; nothing here looks at them.
    ui::Bundle::main().setResourcePathForTest(home_ + "/no-resources");
    // Port 0 lets the system pick a free port, so the host settings below can be filled in only
    // after Start has succeeded.
    ASSERT_TRUE(server_.Start("127.0.0.1", 0));
    ui::UserDefaults& defaults = ui::UserDefaults::standard();
    for (const char* key :
         {app::AppSettings::kCatalogueHostKey, app::AppSettings::kImageHostKey, app::AppSettings::kSearchHostKey,
          app::AppSettings::kUserHostKey, app::AppSettings::kRecommendHostKey, app::AppSettings::kReachabilityHostKey})
      defaults.set(key, server_.host());
    // Cookies are scoped by host and not by port, so the domain is the bare address.
    defaults.set(app::AppSettings::kCookieDomainKey, "127.0.0.1");
    ui::Application::shared().resetForTest();
    ui::Reachability::setSource(std::make_shared<apptest::WiFiReachability>());
    ui::MotionManager::setDefaultSource(nullptr);
    ui::SoundService::setBackend(sounds_);
    ui::Paths::ensureFolders();
    // Each note is the name alone, or the name, a space and the film's ID when the notification
    // carries userInfo. The waits and checks in the test match this exact text.
    for (const char* name : {app::kVideoDetailsFinishedBtnNotify, app::kOffLineAllFinishNotify}) {
      observation_.observe(name, [this](const ui::Notification& n) {
        notes_.push_back(n.name + (n.userInfo.isNull() ? "" : " " + n.userInfo[app::kDetailsVideoIDStr].stringValue()));
      });
    }
  }

  void TearDown() override {
    details_.reset();
    // d_ is empty when the test was skipped or stopped before launch(); gtest runs TearDown in
    // those cases too.
    if (d_) {
      d_->exitCurrentThread();
      if (d_->window) {
        d_->window->setRootViewController(nullptr);
        d_->window->setHidden(true);
      }
    }
    app::StatusBarToast::setPresenter(nullptr);
    ui::Application::shared().resetForTest();
    ui::Application::shared().setDelegate(nullptr);
    d_.reset();
    EXPECT_TRUE(ui::DispatchQueue::waitForIdle(30));
    // The condition is never true, so the loop turns for the full 0.1 s and delivers what the
    // finished queues left on it.
    ui::RunLoop::runUntil([] { return false; }, 0.1);
    ui::SoundService::setBackend(nullptr);
    ui::Reachability::setSource(nullptr);
    server_.Stop();
    AppTest::TearDown();
  }

  void launch() {
    d_ = std::make_shared<app::AppDelegate>();
    d_->setEngineControl(std::make_shared<apptest::NullEngine>());
    ui::Application::shared().setDelegate(d_);
    ui::Application::shared().launch();
    ASSERT_TRUE(ui::DispatchQueue::waitForIdle(30));
    // Set after the launch has gone idle, so toasts_ holds only messages shown from here on.
    app::StatusBarToast::setPresenter(toasts_);
  }

  vexo_double::FeedDouble server_{VEXO_FEED_FIXTURES};
  std::shared_ptr<ui::RecordingSoundBackend> sounds_ = std::make_shared<ui::RecordingSoundBackend>();
  std::shared_ptr<apptest::RecordingToasts> toasts_ = std::make_shared<apptest::RecordingToasts>();
  ui::ScopedObservation observation_;
  std::vector<std::string> notes_;
  std::shared_ptr<app::AppDelegate> d_;
  std::shared_ptr<screens::DetailsViewController> details_;
};

TEST_F(DetailsDownloadEndToEndTest, OneTapQueuesTheFilmAndTheSchedulerFetchesItFromASeedingPeer) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
  const std::string work = home_ + "/work";
  ASSERT_TRUE(ui::Paths::createFolder(work));
  mediatest::SeedingPeer peer(mediatest::SeedingPeerConfig::OnNet(161));
  std::string why;
  // The size is 4 * 262144 + 4321 = 1052897 bytes, four full 256 KiB stretches and a shorter tail,
  // so the end of the file is not on such a boundary. An empty result means failure, with the
  // reason in why.
  const testsupport::Bytes film = peer.SeedRandomFilm(VEXO_PEER_BIN, work, 4 * 262144 + 4321, 61, &why);
  ASSERT_FALSE(film.empty()) << why;
  const std::string link = peer.links()[0];
  ASSERT_FALSE(link.empty());
  server_.SetLink("film", link);
  ASSERT_TRUE(peer.StartEngine(home_, &why)) << why;
  launch();

  auto* nav = dynamic_cast<ui::NavigationController*>(d_->tabBarController->viewControllers()[0].get());
  ASSERT_NE(nav, nullptr);
  details_ = screens::openDetails(nav, "100001", screens::DetailsOrigin::Script);
  ASSERT_TRUE(details_);
  ASSERT_TRUE(ui::RunLoop::runUntil([this] { return details_->pageShown; }, 30));
  ASSERT_EQ(details_->videoLinkStr, link);
  // A missing badge row counts as 0 here, while the check after the tap falls back to an empty
  // string, so a row that was never written fails it. From 0 the expected text is "1".
  const int badgeBefore = ui::Value(app::FMDBTool().queryBadgeData().value_or("0")).intValue();

  details_->downloadBtn->sendActions(ui::ControlEventTouchUpInside);
  // Read straight after the tap without turning the run loop: the record has to be written within
  // the button's action itself.
  ASSERT_EQ(app::RecordStore::downloads().read().size(), 1u);
  const ui::Value queued = app::RecordStore::downloads().record("100001");
  EXPECT_EQ(queued[app::kDetailsVideoLink].stringValue(), link);
  EXPECT_EQ(app::FMDBTool().queryBadgeData().value_or(""), std::to_string(badgeBefore + 1));
  EXPECT_EQ(app::TabBadge::badgeValue(), std::to_string(badgeBefore + 1));
  EXPECT_TRUE(d_->isOK);
  // Kept in a local because the sink lookup and the finished file's name both need it after the
  // download has ended.
  const std::string hash = d_->videoHashName;
  ASSERT_EQ(hash.size(), 32u);

  // Matches the bare name, so the closing notification has to come without userInfo and be the
  // latest one logged.
  ASSERT_TRUE(
      ui::RunLoop::runUntil([this] { return !notes_.empty() && notes_.back() == app::kOffLineAllFinishNotify; }, 120));
  EXPECT_EQ(notes_.front(), "videoDetailsFinishedBtnNotify 100001");
  EXPECT_EQ(details_->downloadBtn->title(), "下载完成");
  const ui::Value done = app::RecordStore::downloads().record("100001");
  // The percentage is compared as stored text, six decimals included, so "100" would not match.
  EXPECT_EQ(done[app::kDetailsVideoCompletePercent].stringValue(), "100.000000");
  EXPECT_EQ(done[app::kDetailsVideoSize].stringValue(), std::to_string(film.size()));
  // The notification alone does not show that the transmit layer has let go of the film, so the
  // file is read only once no sink is found for its hash.
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return gTransmitLayerSinker.GetCurFileSessionSink(hash) == nullptr; }, 30));
  EXPECT_TRUE(testsupport::ReadFileBytes(Utilities::changeFilePathToSandbox() + "/" + hash + ".mp4") == film);

  // A second tap: the queue message, and the store as it was.
  const std::string inQueue = "示例电影 已在下载队列中";
  auto shown = [this, inQueue] {
    return std::find(toasts_->texts.begin(), toasts_->texts.end(), inQueue) != toasts_->texts.end();
  };
  // toasts_ is never cleared, so this shows that the message found later comes from the second
  // tap.
  EXPECT_FALSE(shown());
  details_->downloadBtn->sendActions(ui::ControlEventTouchUpInside);
  EXPECT_TRUE(ui::RunLoop::runUntil(shown, 5));
  EXPECT_EQ(app::RecordStore::downloads().read().size(), 1u);
  // Compares the whole record with the copy taken after completion, so a rewrite that changed any
  // field would show even though the count stays at one.
  EXPECT_EQ(app::RecordStore::downloads().record("100001"), done);
  peer.StopEngine();
#endif
}

}  // namespace
