#include "PlaybackTestSupport.h"

#include <algorithm>

#include "app/data/AppFolders.h"
#include "app/playback/EngineControl.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/data/SettingsDefaults.h"
#include "media/MediaNotifications.h"
#include "player/IPlayerAppDelegate.h"
#include "ui/ApplicationState.h"
#include "ui/Device.h"
#include "ui/DispatchQueue.h"
#include "ui/Motion.h"
#include "ui/Reachability.h"
#include "ui/view/AlertView.h"
#include "ui/view/Application.h"
#include "ui/view/EventInjector.h"

namespace apptest {

namespace {

class NoEngine : public app::EngineControl {
 public:
  void start(const std::string&, const std::string&) override {}
  void stop() override {}
  void notifySet(const std::string&, bool) override {}
  void notifyUnSet(const std::string&, bool) override {}
};

// Both queries give WiFi, so the answer doesn't depend on the network of the machine running the
// tests.
class WiFi : public ui::ReachabilitySource {
 public:
  ui::NetworkStatus internetStatus() override { return ui::NetworkStatus::ReachableViaWiFi; }
  ui::NetworkStatus localWiFiStatus() override { return ui::NetworkStatus::ReachableViaWiFi; }
};

}  // namespace

// Turns the run loop in short slices until stopped_ is set, which has to happen from work done
// inside a slice or from the finish call below; otherwise this never returns. With endsAtOnce the
// end is reported after the first slice, from inside this loop, so the delegate's handling runs on
// top of this stack frame.
void FakeLoopPlayer::My_Event_Loop() {
  // The address of a local marks how deep the stack is. Loops run one after another from the same
  // place leave lowFrame and highFrame close together, while nested ones spread them apart.
  char marker = 0;
  const auto frame = reinterpret_cast<uintptr_t>(&marker);
  script_->lowFrame = std::min(script_->lowFrame, frame);
  script_->highFrame = std::max(script_->highFrame, frame);
  // A loop entered while another is still running raises depth to 2, and maxDepth keeps that 2
  // after both have returned.
  script_->maxDepth = std::max(script_->maxDepth, ++script_->depth);
  bool ended = false;
  while (!stopped_) {
    ui::RunLoop::runOnce(0.001);
    // The ended flag keeps the report to one, even if further slices run before stopped_ is seen.
    if (!ended && script_->endsAtOnce) {
      ended = true;
      IPlayerAppDelegate* app = GetPlayerAppDelegate();
      if (script_->autoNext) {
        app->playFinish(ui::Dictionary{{"playWhichVideoKey", "2"}});
      } else {
        app->movieDidFinish();
      }
      // The coordinator has dropped this player by now; it must still be here to return.
    }
  }
  --script_->depth;
}

void PlaybackTest::SetUp() {
  ui::Application::initHeadless();
  AppTest::SetUp();
  ui::Device::setScreenHeightForTest(480);
  ui::EventInjector::freezeClock();
  ui::Application::shared().resetForTest();
  ui::Application::shared().setIdleTimerDisabled(false);
  ui::Reachability::setSource(std::make_shared<WiFi>());
  ui::MotionManager::setDefaultSource(nullptr);
  ui::ApplicationState::setURLOpener([](const std::string&) { return true; });
  observation_.observe(app::kVideoPlayFinishedNotify, [this](const ui::Notification&) { ++finishedNotes_; });
}

void PlaybackTest::TearDown() {
  for (const auto& alert : ui::AlertView::visibleAlerts()) alert->dismiss(0, false);
  if (delegate_) {
    // The empty block returns once the work queued earlier on this serial queue is done, so
    // pending settings writes finish before the delegate is told to shut down.
    ui::DispatchQueue::serial(app::SettingsDefaults::kQueueLabel)->sync([] {});
    delegate_->doneNotify();
    if (delegate_->window) {
      delegate_->window->setRootViewController(nullptr);
      delegate_->window->setHidden(true);
    }
  }
  ui::DispatchQueue::waitForIdle(10);
  ui::Application::shared().resetForTest();
  ui::Application::shared().setDelegate(nullptr);
  delegate_.reset();
  ui::EventInjector::pump();
  ui::EventInjector::releaseClock();
  ui::ApplicationState::setURLOpener(nullptr);
  ui::MotionManager::setDefaultSource(nullptr);
  ui::Reachability::setSource(nullptr);
  ui::Device::setScreenHeightForTest(0);
  AppTest::TearDown();
}

std::shared_ptr<app::AppDelegate> PlaybackTest::launch() {
  auto d = std::make_shared<app::AppDelegate>();
  d->setEngineControl(std::make_shared<NoEngine>());
  d->setPlayerMaker(fakeMaker());
  delegate_ = d;
  ui::Application::shared().setDelegate(d);
  ui::Application::shared().launch();
  // The settings defaults are written in the background: the test's own values come after them.
  ui::DispatchQueue::waitForIdle(10);
  {
    app::FMDBTool db;
    db.createAutoNextTable();
    // Insert covers a table with no row, update a row left with another value: a stored "1" with
    // autoNext off skips the insert and becomes "0".
    if (!db.queryAutoNextData()) db.insertAutoNextData(script_->autoNext ? "1" : "0");
    db.updateAutoNextData(script_->autoNext ? "1" : "0");
  }
  ui::EventInjector::advance(3.5);  // past the launch animation
  return d;
}

app::AppDelegate::PlayerMaker PlaybackTest::fakeMaker() {
  // Held weakly, so a maker kept by the delegate doesn't prolong the script's life; once the
  // script is gone it opens nothing.
  std::weak_ptr<PlayerScript> weakScript = script_;
  return [weakScript](const std::string& link, const std::string& key, const std::string& name,
                      const std::shared_ptr<ui::ImageView>& view, double) -> std::shared_ptr<app::CurrentPlayer> {
    auto script = weakScript.lock();
    if (!script) return nullptr;
    script->openings.push_back({link, key, name, view != nullptr});
    IPlayerAppDelegate* app = GetPlayerAppDelegate();
    app->setVideoPlayID(key);
    app->videoEpisodeInfo(key);
    app->setNowVideoImgLink(app->videoImgLink(key));
    app->initNextBeforePart();
    app->singleControlTap();
    // The part number is the count of openings so far. With lastSection 3, the first opening
    // announces part 2, the second part 3, and the third announces nothing.
    const int section = static_cast<int>(script->openings.size());
    if (script->lastSection > 0)
      media::PostMediaNotification(media::kP2PVideoInfoNotify,
                                   ui::Dictionary{{"nowVideoIDKey", script->partVideoId},
                                                  {"nowVideoSectionKey", script->lastSection},
                                                  {"nowVideoSeqSectionKey", section},
                                                  {"now", script->partName},
                                                  {media::kP2PVideoKey, "nowKey"}});
    if (section < script->lastSection) {
      const int next = section + 1;
      announce("nextKey", script->partVideoId, next, script->partName, "film://part" + std::to_string(next));
    }
    return std::make_shared<FakeLoopPlayer>(script, section);
  };
}

// Posts the direction flag first, then the part's details. "nextKey" gives flag 1 and keys such as
// nextVideoURLKey; any other value is treated as the previous part, with flag 0 and the "before"
// prefix.
void PlaybackTest::announce(const std::string& which, int videoId, int section, const std::string& name,
                            const std::string& link) {
  const std::string p = which == "nextKey" ? "next" : "before";
  media::PostMediaNotification(media::kBeforeNextNotify, ui::Dictionary{{media::kBeforeNextKey, p == "next" ? 1 : 0}});
  media::PostMediaNotification(media::kP2PVideoInfoNotify, ui::Dictionary{{p + "VideoURLKey", link},
                                                                          {p + "VideoIDKey", videoId},
                                                                          {p + "VideoTotalSectionKey", 40},
                                                                          {p + "VideoSeqSectionKey", section},
                                                                          {p + "VideoNameKey", name},
                                                                          {media::kP2PVideoKey, which}});
}

// Replaces the whole history instead of merging, so records not passed in are dropped.
void PlaybackTest::writeHistory(const ui::Dictionary& records) {
  app::RecordStore store = app::RecordStore::history();
  store.update(
      [&](ui::Dictionary& all) {
        all = records;
        return true;
      },
      true);
}

ui::Dictionary PlaybackTest::history() { return app::RecordStore::history().read(); }

// A value holding no string gives an empty one, so a missing record fails a comparison instead of
// dereferencing null.
std::string PlaybackTest::text(const ui::Value& v) {
  const std::string* s = v.string();
  return s ? *s : std::string();
}

}  // namespace apptest
