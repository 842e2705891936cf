// Deleting the running engine download from the offline list, on the application object's real
// scheduler with downloaders that do what the test says (frozen clock): the queue no longer
// believes a transfer runs, so the item queued behind it starts, or, with none queued, the next
// download asked for starts at once instead of waiting.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "screens/ScreenFactories.h"
#include "screens/myvideos/MyVideoViewController.h"
#include "screens/myvideos/OffLineTableViewController.h"
#include "ui/DispatchQueue.h"
#include "ui/Motion.h"
#include "ui/Reachability.h"
#include "ui/Sound.h"
#include "ui/UserDefaults.h"
#include "ui/view/Application.h"
#include "ui/view/EventInjector.h"
#include "ui/view/NavigationController.h"

namespace {

using EI = ui::EventInjector;
using screens::myvideos::OffLineTableViewController;

const std::string kHashA(32, 'A'), kHashB(32, 'B'), kHashC(32, 'C');
std::string filmLink(const std::string& hash) { return "vxfilm://hashid=" + hash + "|size=1000|name=a.mkv"; }

class OffLineDeleteRunningTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    // The launch's version check goes to a closed loopback port, never out.
    ui::UserDefaults::standard().set(app::AppSettings::kCatalogueHostKey, "127.0.0.1:9");
    EI::freezeClock();
    ui::Application::shared().resetForTest();
    ui::Reachability::setSource(std::make_shared<apptest::WiFiReachability>());
    ui::MotionManager::setDefaultSource(nullptr);
    ui::SoundService::setBackend(sounds_);
  }
  void TearDown() override {
    EXPECT_TRUE(ui::DispatchQueue::waitForIdle(30));
    if (d_ && d_->window) {
      d_->window->setRootViewController(nullptr);
      d_->window->setHidden(true);
    }
    app::StatusBarToast::setPresenter(nullptr);
    ui::Application::shared().resetForTest();
    ui::Application::shared().setDelegate(nullptr);
    d_.reset();
    EI::pump();
    EI::releaseClock();
    ui::SoundService::setBackend(nullptr);
    ui::Reachability::setSource(nullptr);
    AppTest::TearDown();
  }

  void launch() {
    screens::ScreenFactories::registerAll();
    d_ = std::make_shared<app::AppDelegate>();
    d_->setEngineControl(std::make_shared<apptest::NullEngine>());
    d_->setDownloadTransfers(transfers_);
    ui::Application::shared().setDelegate(d_);
    ui::Application::shared().launch();
    ASSERT_TRUE(ui::DispatchQueue::waitForIdle(30));
    app::StatusBarToast::setPresenter(toasts_);
    EI::advance(3.5, 0.5);  // past the launch animation
  }

  // Ends one launched client, its transfer stopped, so the next case launches a fresh one.
  void closeClient() {
    d_->exitCurrentThread();
    d_->window->setRootViewController(nullptr);
    d_->window->setHidden(true);
    ui::Application::shared().resetForTest();
    ui::Application::shared().setDelegate(nullptr);
    d_.reset();
    EI::pump();
  }

  std::shared_ptr<OffLineTableViewController> offlineList() const {
    auto* nav = dynamic_cast<ui::NavigationController*>(d_->tabBarController->viewControllers()[2].get());
    if (!nav || nav->viewControllers().empty()) return nullptr;
    auto* tab = dynamic_cast<screens::myvideos::MyVideoViewController*>(nav->viewControllers()[0].get());
    return tab ? std::dynamic_pointer_cast<OffLineTableViewController>(tab->currentList()) : nullptr;
  }
  static std::string flags(const std::string& id) {
    const ui::Value r = app::RecordStore::downloads().record(id);
    return r[app::kDetailsVideoIsDownLoad].stringValue() + "/" + r[app::kDetailsVideoIsAction].stringValue();
  }
  static app::TransferFigures figures(float percent, bool complete) {
    app::TransferFigures f;
    f.size = 1000;
    f.percent = percent;
    f.complete = complete;
    return f;
  }
  bool called(const std::vector<std::string>& calls, const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  std::shared_ptr<apptest::ScriptedTransfers> transfers_ = std::make_shared<apptest::ScriptedTransfers>();
  std::shared_ptr<apptest::RecordingToasts> toasts_ = std::make_shared<apptest::RecordingToasts>();
  std::shared_ptr<ui::RecordingSoundBackend> sounds_ = std::make_shared<ui::RecordingSoundBackend>();
  std::shared_ptr<app::AppDelegate> d_;
};

TEST_F(OffLineDeleteRunningTest, DeletingTheRunningEngineItemLetsTheNextOneStart) {
  for (bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "another item queued" : "none queued");
    app::RecordStore store = app::RecordStore::downloads();
    store.removeAll();
    ASSERT_TRUE(store.replaceRecord("1", apptest::downloadRecord("第一部", filmLink(kHashA), "1", "0")));
    if (queued) {
      ASSERT_TRUE(store.replaceRecord("2", apptest::downloadRecord("第二部", filmLink(kHashB), "1", "0")));
    }
    launch();
    d_->startOffLineDownLoad(apptest::downloadRequest("1", "第一部", filmLink(kHashA)));
    ASSERT_TRUE(called(transfers_->takeCalls(), "startFilm " + kHashA));
    EI::advance(1.0, 1.0);
    ASSERT_EQ(flags("1"), "1/1");

    d_->tabBarController->setSelectedIndex(2);
    EI::advance(0.5, 0.25);
    auto list = offlineList();
    ASSERT_TRUE(list);
    list->deleteItem("1");
    EI::advance(2.0, 0.5);
    EXPECT_TRUE(store.record("1").isNull());
    const std::vector<std::string> calls = transfers_->takeCalls();
    if (queued) {
      EXPECT_TRUE(called(calls, "startFilm " + kHashB)) << ::testing::PrintToString(calls);
      EXPECT_EQ(flags("2"), "1/1");
    } else {
      EXPECT_FALSE(d_->isOK) << "no transfer runs any more";
      ASSERT_TRUE(store.replaceRecord("3", apptest::downloadRecord("第三部", filmLink(kHashC), "1", "0")));
      d_->startOffLineDownLoad(apptest::downloadRequest("3", "第三部", filmLink(kHashC)));
      EXPECT_TRUE(called(transfers_->takeCalls(), "startFilm " + kHashC)) << "the new download starts at once";
      EI::advance(1.0, 1.0);
      EXPECT_EQ(flags("3"), "1/1");
    }
    closeClient();
  }
}

// A tap pauses the running item and the queue starts the next one at once; its record says it
// runs only from its first status tick. Deleted in between (forced here: no tick runs between
// the chain and the deletion), the item must stop as a running one does: its transfer ends, no
// finish is announced for it, and the queue takes the next download at once.
TEST_F(OffLineDeleteRunningTest, AnItemDeletedBeforeItsFirstTickStopsAndFreesTheQueue) {
  const struct {
    const char* label;
    std::string first, second, third;
    std::string secondTransfer;  // the key of its figures and the call that starts it
  } cases[] = {
      {"engine", filmLink(kHashA), filmLink(kHashB), filmLink(kHashC), kHashB},
      {"HTTP", "http://127.0.0.1:9/a.mp4", "http://127.0.0.1:9/b.mp4", "http://127.0.0.1:9/c.mp4",
       "http://127.0.0.1:9/b.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const bool film = c.first.rfind("vxfilm://", 0) == 0;
    app::RecordStore store = app::RecordStore::downloads();
    store.removeAll();
    ASSERT_TRUE(store.replaceRecord("1", apptest::downloadRecord("第一部", c.first, "1", "0")));
    ASSERT_TRUE(store.replaceRecord("2", apptest::downloadRecord("第二部", c.second, "1", "0")));
    transfers_->figures[film ? kHashA : c.first] = figures(10, false);
    launch();
    d_->startOffLineDownLoad(apptest::downloadRequest("1", "第一部", c.first));
    EI::advance(1.0, 1.0);
    ASSERT_EQ(flags("1"), "1/1");
    d_->tabBarController->setSelectedIndex(2);
    EI::advance(0.5, 0.25);
    auto list = offlineList();
    ASSERT_TRUE(list);
    transfers_->takeCalls();

    list->tapItem("1");
    const std::vector<std::string> chained = transfers_->takeCalls();
    ASSERT_TRUE(called(chained, film ? "startFilm " + kHashB : "startHttp " + c.second + " 第二部"))
        << ::testing::PrintToString(chained);
    ASSERT_EQ(flags("2"), "0/1") << "not marked before its first tick";
    list->deleteItem("2");
    const std::vector<std::string> deleted = transfers_->takeCalls();
    if (!film) {
      EXPECT_TRUE(called(deleted, "stopHttp")) << ::testing::PrintToString(deleted);
    }
    // Whatever the deleted transfer reports from now on is not the queue's any more.
    transfers_->figures[c.secondTransfer] = figures(100, true);
    EI::advance(3.0, 0.5);
    EXPECT_TRUE(store.record("2").isNull());
    EXPECT_EQ(flags("1"), "0/0") << "the paused item stays paused";
    EXPECT_EQ(std::count(toasts_->texts.begin(), toasts_->texts.end(), "第二部 下载完成"), 0)
        << ::testing::PrintToString(toasts_->texts);
    EXPECT_FALSE(d_->isOK) << "no transfer runs any more";
    ASSERT_TRUE(store.replaceRecord("3", apptest::downloadRecord("第三部", c.third, "1", "0")));
    d_->startOffLineDownLoad(apptest::downloadRequest("3", "第三部", c.third));
    const std::vector<std::string> next = transfers_->takeCalls();
    EXPECT_TRUE(called(next, film ? "startFilm " + kHashC : "startHttp " + c.third + " 第三部"))
        << "the next download starts at once: " << ::testing::PrintToString(next);

    closeClient();
    toasts_->texts.clear();
    transfers_->figures.clear();
  }
}

}  // namespace
