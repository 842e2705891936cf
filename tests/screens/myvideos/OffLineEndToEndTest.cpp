// The offline list on the whole client core, on the real clock: the application object launched
// with the real screens, a seeding vexo-peer serving a film, the engine started in this process.
// A queued record moves on when the item before it is deleted; it runs, is paused and resumed
// from the list, finishes once the seed serves again, and a tap on the finished row plays it
// under its key. The state texts appear in that order.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "DownloadTestSupport.h"
#include "app/data/AppSettings.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BroloTabBarViewController.h"
#include "app/shell/StatusBarToast.h"
#include "media/TransmitLayerSink.h"
#include "media/Utilities.h"
#include "screens/ScreenFactories.h"
#include "screens/myvideos/MyVideoViewController.h"
#include "screens/myvideos/OffLineTableViewController.h"
#include "support/ByteFiles.h"
#include "ui/Bundle.h"
#include "ui/DispatchQueue.h"
#include "ui/Motion.h"
#include "ui/Paths.h"
#include "ui/Reachability.h"
#include "ui/RunLoop.h"
#include "ui/Sound.h"
#include "ui/view/Application.h"
#include "ui/view/NavigationController.h"

#ifdef VEXO_PEER_BIN
#include "SeedingPeer.h"
#endif

namespace {

using screens::myvideos::OffLineCell;
using screens::myvideos::OffLineTableViewController;

struct Opening {
  std::string link, key, name;
};

class OffLineEndToEndTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    // No pictures: the launch's overlay panels would otherwise hand their large images to Qt's
    // own conversion threads, which ThreadSanitizer cannot see into.
    ui::Bundle::main().setResourcePathForTest(home_ + "/no-resources");
    ui::Application::shared().resetForTest();
    ui::Reachability::setSource(std::make_shared<apptest::WiFiReachability>());
    ui::MotionManager::setDefaultSource(nullptr);
    ui::SoundService::setBackend(sounds_);
    ui::Paths::ensureFolders();
  }
  void TearDown() override {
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
    ui::RunLoop::runUntil([] { return false; }, 0.1);
    ui::SoundService::setBackend(nullptr);
    ui::Reachability::setSource(nullptr);
    AppTest::TearDown();
  }

  void launch() {
    screens::ScreenFactories::registerAll();
    d_ = std::make_shared<app::AppDelegate>();
    d_->setEngineControl(std::make_shared<apptest::NullEngine>());
    d_->setPlayerMaker([this](const std::string& link, const std::string& key, const std::string& name,
                              const std::shared_ptr<ui::ImageView>&, double) -> std::shared_ptr<app::CurrentPlayer> {
      openings_.push_back({link, key, name});
      return nullptr;
    });
    ui::Application::shared().setDelegate(d_);
    ui::Application::shared().launch();
    ASSERT_TRUE(ui::DispatchQueue::waitForIdle(30));
    app::StatusBarToast::setPresenter(toasts_);
  }

  std::shared_ptr<OffLineTableViewController> offlineList() const {
    auto* nav = dynamic_cast<ui::NavigationController*>(d_->tabBarController->viewControllers()[2].get());
    if (!nav || nav->viewControllers().empty()) return nullptr;
    auto* tab = dynamic_cast<screens::myvideos::MyVideoViewController*>(nav->viewControllers()[0].get());
    return tab ? std::dynamic_pointer_cast<OffLineTableViewController>(tab->currentList()) : nullptr;
  }
  // The state text the list shows for key now (kNoRow without the row).
  static constexpr const char* kNoRow = "(no row)";
  std::string state(const std::string& key) {
    auto l = offlineList();
    if (!l) return kNoRow;
    l->tableView()->layoutIfNeeded();
    for (const auto& cell : l->tableView()->visibleCells()) {
      auto* row = dynamic_cast<OffLineCell*>(cell.get());
      if (row && row->downloadID == key) return row->downloadStatusLabel->text();
    }
    return kNoRow;
  }
  // Runs the loop until the row of key shows a text test accepts, noting every text it shows.
  bool waitState(const std::string& key, const std::function<bool(const std::string&)>& test, double seconds) {
    return ui::RunLoop::runUntil(
        [&] {
          const std::string s = state(key);
          if (s != kNoRow && (seen_.empty() || seen_.back() != s)) seen_.push_back(s);
          return test(s);
        },
        seconds);
  }
  // A running item shows its speed as the scheduler stores it (empty while nothing arrives).
  static bool isSpeed(const std::string& s) {
    return s != kNoRow && s != "排队等待" && s != "任务暂停" && s != "任务完成";
  }

  std::shared_ptr<ui::RecordingSoundBackend> sounds_ = std::make_shared<ui::RecordingSoundBackend>();
  std::shared_ptr<apptest::RecordingToasts> toasts_ = std::make_shared<apptest::RecordingToasts>();
  std::shared_ptr<app::AppDelegate> d_;
  std::vector<Opening> openings_;
  std::vector<std::string> seen_;
};

TEST_F(OffLineEndToEndTest, AQueuedFilmRunsPausesResumesFinishesAndPlaysFromTheList) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
  const std::string work = home_ + "/work";
  ASSERT_TRUE(ui::Paths::createFolder(work));
  mediatest::SeedingPeer peer(mediatest::SeedingPeerConfig::OnNet(71));
  std::string why;
  const testsupport::Bytes film = peer.SeedRandomFilm(VEXO_PEER_BIN, work, 4 * 262144 + 777, 71, &why);
  ASSERT_FALSE(film.empty()) << why;
  const std::string link = peer.links()[0];
  ASSERT_TRUE(peer.StartEngine(home_, &why)) << why;
  // The seed holds still until the film has been paused and resumed.
  peer.process().Signal(SIGSTOP);

  // Queued behind an item that is paused; both from earlier sessions.
  const auto record = [](const std::string& name, const std::string& l, const char* action, const ui::Value& speed) {
    ui::Dictionary r{{app::kDetailsVideoName, name},         {app::kDetailsVideoLink, l},
                     {app::kDetailsVideoCompletePercent, 0}, {app::kDetailsVideoIsDownLoad, "0"},
                     {app::kDetailsVideoIsAction, action},   {app::kDetailsVideoDate, ui::Date::now()},
                     {app::kCategoryVideoImageLink, ""}};
    if (!speed.isNull()) r.set(app::kDetailsVideoDownloadSpeed, speed);
    return r;
  };
  app::RecordStore store = app::RecordStore::downloads();
  ASSERT_TRUE(store.replaceRecord("100001", record("示例电影", link, "1", ui::Value())));
  ASSERT_TRUE(store.replaceRecord(
      "99", record("旧片", "vxfilm://hashid=" + std::string(40, 'C') + "|size=10|name=old.mp4", "0", "0KB/s")));
  launch();
  d_->tabBarController->setSelectedIndex(2);
  ASSERT_TRUE(ui::RunLoop::runUntil([this] { return offlineList() != nullptr; }, 10));
  ASSERT_TRUE(waitState(
      "100001", [](const std::string& s) { return s == "排队等待"; }, 10));
  ASSERT_EQ(state("99"), "任务暂停");

  // Deleting the paused item moves the queue on.
  auto l = offlineList();
  l->deleteItem("99");
  ASSERT_TRUE(waitState("100001", isSpeed, 10)) << state("100001");
  EXPECT_EQ(store.record("100001")[app::kDetailsVideoIsDownLoad].stringValue(), "1");

  offlineList()->tapItem("100001");
  ASSERT_TRUE(waitState(
      "100001", [](const std::string& s) { return s == "任务暂停"; }, 10));
  offlineList()->tapItem("100001");
  ASSERT_TRUE(waitState("100001", isSpeed, 10)) << state("100001");
  EXPECT_TRUE(d_->isOK);

  peer.process().Signal(SIGCONT);
  ASSERT_TRUE(waitState(
      "100001", [](const std::string& s) { return s == "任务完成"; }, 120))
      << state("100001");
  ASSERT_GE(seen_.size(), 5u);
  EXPECT_EQ(seen_[0], "排队等待");
  EXPECT_TRUE(isSpeed(seen_[1])) << seen_[1];
  EXPECT_EQ(seen_[2], "任务暂停");
  EXPECT_TRUE(isSpeed(seen_[3])) << seen_[3];
  EXPECT_EQ(seen_.back(), "任务完成");
  const std::string hash = d_->videoHashName;
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return gTransmitLayerSinker.GetCurFileSessionSink(hash) == nullptr; }, 30));
  EXPECT_TRUE(testsupport::ReadFileBytes(Utilities::changeFilePathToSandbox() + "/" + hash + ".mp4") == film);

  // The finished row plays its film under its key, a second later.
  offlineList()->tapItem("100001");
  ASSERT_TRUE(ui::RunLoop::runUntil([this] { return !openings_.empty(); }, 5));
  EXPECT_EQ(openings_[0].link, link);
  EXPECT_EQ(openings_[0].key, "100001");
  EXPECT_EQ(d_->videoPlayID, "100001");
  EXPECT_EQ(app::RecordStore::history().record("100001")[app::kDetailsVideoLink].stringValue(), link);
  peer.StopEngine();
#endif
}

}  // namespace
