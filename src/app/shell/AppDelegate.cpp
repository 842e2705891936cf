/*
 * Connects the application's life-cycle callbacks to its services. Launch brings up the settings
 * database, the engine, the downloader, the window with its tabs and the playback panels in a
 * fixed order, because later steps read what earlier ones made. After that, outside events such as
 * reachability changes, accelerometer samples, pushes and tab taps become actions on the current
 * player, the badge or the status bar. Delayed blocks and observers that need the object hold it
 * weakly and do nothing once it has gone, so a shared_ptr must own it before launch. Flags such as
 * isShake, isBackgroundActive and backgroundID carry state from one callback to a later one.
 */
#include "app/shell/AppDelegate.h"

#include <cstdio>
#include <typeinfo>

#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/data/SettingsDefaults.h"
#include "app/data/TempCleanup.h"
#include "app/downloads/DownloadInterruption.h"
#include "app/downloads/DownloadTransfers.h"
#include "app/shell/BroloTabBarViewController.h"
#include "app/shell/FlyOut.h"
#include "app/shell/NetworkStatus.h"
#include "app/shell/PushToken.h"
#include "app/shell/StatusBarToast.h"
#include "app/shell/StatusBarToastPresenter.h"
#include "app/shell/TabBarItemAdditions.h"
#include "app/shell/UsageStats.h"
#include "app/toolbox/Palette.h"
#include "app/toolbox/ViewHelpers.h"
#include "media/MediaNotifications.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "port/PortLog.h"
#include "ui/DispatchQueue.h"
#include "ui/Paths.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Screen.h"
#include "ui/view/TabBar.h"

namespace app {

namespace {

// A missing row reads as 0, so callers cannot tell "never stored" from a stored 0 and treat the
// two alike.
int intValue(const std::optional<std::string>& text) { return text ? ui::Value(*text).intValue() : 0; }

// The presenters hold the application object weakly: the toolbox keeps them for the process.
class WeakTabBadge : public TabBadgePresenter {
 public:
  explicit WeakTabBadge(std::weak_ptr<AppDelegate> d) : d_(std::move(d)) {}
  void setBadgeValue(int tabIndex, const std::string& text) override {
    // The lock keeps the object alive for the length of the call; after it has gone the request is
    // dropped silently.
    if (auto d = d_.lock()) d->setBadgeValue(tabIndex, text);
  }

 private:
  std::weak_ptr<AppDelegate> d_;
};

class WeakVersionUpdate : public VersionUpdatePresenter {
 public:
  explicit WeakVersionUpdate(std::weak_ptr<AppDelegate> d) : d_(std::move(d)) {}
  void openStorePage(const std::string& url) override {
    if (auto d = d_.lock()) d->openStorePage(url);
  }
  void showUpdateAlert(const std::string& title, const std::string& message, const std::string& cancel,
                       const std::string& upgrade) override {
    if (auto d = d_.lock()) d->showUpdateAlert(title, message, cancel, upgrade);
  }

 private:
  std::weak_ptr<AppDelegate> d_;
};

// The token data as the platform describes it: "<xxxxxxxx xxxxxxxx ...>".
std::string tokenDescription(const ui::Data& token) {
  // Two lower-case digits per byte, with a space before each fourth byte except the first: the
  // bytes 01 02 03 04 ab give "<01020304 ab>", and an empty token gives "<>".
  static const char kHex[] = "0123456789abcdef";
  std::string s = "<";
  for (size_t i = 0; i < token.size(); ++i) {
    if (i > 0 && i % 4 == 0) s += ' ';
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise be negative,
    // and its shift would index before the start of kHex.
    const auto b = static_cast<unsigned char>(token[i]);
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s + ">";
}

}  // namespace

// The engine control is taken here, so engine_ is already set when the launch callback starts it.
AppDelegate::AppDelegate() : engine_(EngineControl::bridge()) {}

// Each member is tested because it is created during launch or later; an object that never
// launched has none of them. Film and engine are not stopped here but in willTerminate.
AppDelegate::~AppDelegate() {
  if (motionManager) motionManager->stopAccelerometerUpdates();
  if (offLineStatusInfoTimer) offLineStatusInfoTimer->invalidate();
  if (controlPanelTimer) controlPanelTimer->invalidate();
  if (internetReach_) internetReach_->stopNotifier();
  if (wifiReach_) wifiReach_->stopNotifier();
}

// Answers null when no delegate is set or when it is of another class, so callers have to test the
// result.
std::shared_ptr<AppDelegate> AppDelegate::appDelegate() {
  return std::dynamic_pointer_cast<AppDelegate>(ui::Application::shared().delegate());
}

// ---- Launch ---------------------------------------------------------------------------------

bool AppDelegate::didFinishLaunching(ui::Application& app, const ui::Value&) {
  // shared_from_this needs an owning shared_ptr to exist already, which rules out running this
  // code from the constructor.
  std::weak_ptr<AppDelegate> self = shared_from_this();
  ui::Paths::ensureFolders();
  StatusBarToast::setPresenter(std::make_shared<StatusBarToastPresenter>());
  TabBadge::setPresenter(std::make_shared<WeakTabBadge>(self));
  VersionInfoParser::setPresenter(std::make_shared<WeakVersionUpdate>(self));

  // 1-5: the settings database, the audio session, backup exclusion, the scratch clean-up and
  // the engine's configuration folder.
  fmdbTool = std::make_shared<FMDBTool>();
  initAudioSession();
  const std::string documents = AppFolders::sandboxPath();
  AppFolders::addSkipBackupAttributeToItemAtURL(documents);
  idImgDic.clear();
  TempCleanup::deleteTmpFileWhenPastLimit();
  const std::string config = documents + "/config";
  // Made before the engine starts, since start is handed this path.
  ui::Paths::createFolder(config);
  // 6: the engine; start-up does not learn whether it started.
  engine_->start(documents, config);
  // 8-9: usage statistics, the cache folders, the version check.
  UsageStats::mobStatus();
  AppFolders::createCacheImageDir();
  AppFolders::createCacheXMLDir();
  AppFolders::createTheHotDir();
  VersionInfoParser::checkVersion();
  // 10-12: the rows shake detection reads, shake detection, then the other defaults in the
  // background.
  SettingsDefaults::giveSkinAndShakeDefaults(*fmdbTool);
  // CMMotion reads the sensitivity row here and not per sample, so that row's default has to be
  // stored first. The on/off row is looked up later, in shakeSample.
  CMMotion();
  SettingsDefaults::startDefaultsJob(fmdbTool);
  // 13-16: the engine-backed downloader (the standing "OnFileDestroy" observer), the window,
  // the network watch, the status bar and the first values.
  if (!vxFilmOffLineDownLoad) vxFilmOffLineDownLoad = std::make_shared<VXFilmOffLineDownLoad>();
  window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
  initNetworkCheck();
  checkTelephoneCallStatus();
  isUerExitedFlag = false;
  app.setStatusBarStyle(ui::StatusBarStyle::BlackTranslucent, false);
  isOK = false;
  isNormal = true;
  isAppBeginAnimation = false;
  videoHashName.clear();
  // 17-18: the five tabs in the custom tab bar controller, the window's root.
  std::vector<std::shared_ptr<ui::ViewController>> tabs;
  // The position in kTabs becomes both the tag and the index in the controller's list. The badge
  // code finds its page by that index, so reordering kTabs means checking TabBadge::kMyVideosTab
  // too.
  for (int i = 0; i < kTabCount; ++i) tabs.push_back(makeTab(kTabs[i], i));
  tabBarController = std::make_shared<BroloTabBarViewController>();
  tabBarController->setViewControllers(tabs, false);
  // Passed weakly because this object owns the controller; a strong pointer back would keep both
  // alive for good.
  tabBarController->setDelegate(std::weak_ptr<ui::TabBarControllerDelegate>(shared_from_this()));
  window->setRootViewController(tabBarController);
  window->makeKeyAndVisible();
  // 19-21: push registration, the badge row and the My-videos badge.
  app.registerForRemoteNotifications(kRemoteNotificationTypes);
  // Reads back the types that are enabled, which can differ from the ones just asked for.
  PushToken::setEnabledRemoteNotificationTypes(app.enabledRemoteNotificationTypes());
  // The default row goes in before initAndReadBadgePlist reads it, and both come after the tabs
  // exist, because the count is written onto a tab's item.
  SettingsDefaults::giveBadgeDefault(*fmdbTool);
  initAndReadBadgePlist();
  // 22-23: the overlay panels and the observers.
  installPlaybackServices();
  initBufferViewController();
  initVideoPlayControlViewController();
  initVideoProgressControlViewController();
  // Registered last, so these handlers run against finished tabs and panels; one of these
  // notifications posted earlier in the launch does not reach them.
  registerObservers();
  return true;
}

// Wraps the named screen in its own navigation controller, so each tab keeps a separate page
// stack, and sets up the item that stands for it in the bar.
std::shared_ptr<ui::ViewController> AppDelegate::makeTab(const TabSpec& spec, int tag) {
  std::shared_ptr<ui::ViewController> root = ui::ViewController::instantiate(spec.controller);
  // A screen that cannot be made is replaced and not skipped: leaving it out would shift the index
  // of each tab after it.
  if (!root) {
    std::fprintf(stderr, "AppDelegate: no screen %s; an empty page stands in\n", spec.controller);
    root = std::make_shared<ui::ViewController>();
  }
  auto nav = std::make_shared<ui::NavigationController>(root);
  const std::string barPath = Palette::imageForNaviBar();
  // With an empty path or an unreadable picture the condition is false and the bar keeps its
  // standard background.
  if (const ui::Image bar = barPath.empty() ? ui::Image() : ui::Image::fromFile(barPath)) {
    nav->navigationBar()->setBackgroundImage(bar);
  }
  ui::TabBarItem& item = nav->tabBarItem();
  item.setTitle("");
  item.setImage(ui::Image::named(spec.image));
  item.setTag(tag);
  TabBarItemAdditions::setSelectedOrangeImg(item, ui::Image::fromBundle(spec.selectedImage, "png"));
  return nav;
}

// Two small adapters turn member functions into observer blocks: "on" passes the notification
// along for handlers that read it, "onPlain" drops it. Both lock the weak pointer on each
// delivery, so a registration does not keep the object alive.
void AppDelegate::registerObservers() {
  std::weak_ptr<AppDelegate> self = shared_from_this();
  auto on = [self](void (AppDelegate::*handler)(const ui::Notification&)) {
    return [self, handler](const ui::Notification& n) {
      if (auto d = self.lock()) ((*d).*handler)(n);
    };
  };
  auto onPlain = [self](void (AppDelegate::*handler)()) {
    return [self, handler](const ui::Notification&) {
      if (auto d = self.lock()) ((*d).*handler)();
    };
  };
  observation_.observe(kVideoPlayFinishedNotify, onPlain(&AppDelegate::finishVideoPlay));
  observation_.observe(kMoviePlayerPlaybackDidFinishNotification, on(&AppDelegate::doSomeOtherThing));
  observation_.observe(media::kP2PVideoInfoNotify, on(&AppDelegate::P2PVideoInfo));
  observation_.observe(media::kBeforeNextNotify, on(&AppDelegate::isNextBefore));
  observation_.observe(kThreeSecondBackwardsActionNotify, onPlain(&AppDelegate::threeBackwardsNotify));
  observation_.observe(kThreeSecondForwardsActionNotify, onPlain(&AppDelegate::threeForwardsNotify));
  observation_.observe(kPlayPauseActionNotify, onPlain(&AppDelegate::playPauseNotify));
  observation_.observe(kUnpluggingMicrophone, onPlain(&AppDelegate::antiDisturb));
}

// ---- Network watch ----------------------------------------------------------------------------

void AppDelegate::initNetworkCheck() {
  // The observer is in place before either notifier starts, so a change reported right after the
  // start is not missed. The closing checkNetworkStatus supplies the first value without waiting
  // for a change.
  std::weak_ptr<AppDelegate> self = shared_from_this();
  observation_.observe(ui::kReachabilityChangedNotification, [self](const ui::Notification& n) {
    if (auto d = self.lock()) d->reachabilityNetChanged(n);
  });
  internetReach_ = ui::Reachability::forInternetConnection();
  internetReach_->startNotifier();
  wifiReach_ = ui::Reachability::forLocalWiFi();
  wifiReach_->startNotifier();
  checkNetworkStatus();
}

// Refreshes isNetwork_ from the internet watcher; a watcher not yet created counts as no network.
// The message comes kNoNetworkMessageDelay later, while the answer is returned at once.
bool AppDelegate::checkNetworkStatus() {
  isNetwork_ = internetReach_ && internetReach_->currentStatus() != ui::NetworkStatus::NotReachable;
  if (!isNetwork_) {
    std::weak_ptr<AppDelegate> self = shared_from_this();
    ui::dispatchMainAfter(kNoNetworkMessageDelay, [self] {
      if (auto d = self.lock()) d->netNotGood();
    });
  }
  return isNetwork_;
}

void AppDelegate::reachabilityNetChanged(const ui::Notification& note) {
  // Both watchers report under the same notification name, so the sender is compared by address; a
  // change from the local Wi-Fi watcher is ignored here.
  if (internetReach_ && note.object == internetReach_.get()) checkNetworkStatus();
}

// ---- Shake detection ----------------------------------------------------------------------------

void AppDelegate::CMMotion() {
  motionManager = std::make_unique<ui::MotionManager>();
  isShake = false;
  // A stored 1 gives the threshold 1, which a lighter shake reaches; other values and a missing
  // row give 2. It is set before the accelerometer test, so it holds a value on devices without
  // the sensor as well.
  shakesusceptibilityValue = intValue(fmdbTool ? fmdbTool->queryShakeHighLowData() : std::nullopt) == 1 ? 1 : 2;
  if (!motionManager->isAccelerometerAvailable()) {
    port::Logf(port::kLogInfo, "This device has no accelerometer.\n");
    return;
  }
  motionManager->setAccelerometerUpdateInterval(kShakeInterval);
  std::weak_ptr<AppDelegate> self = shared_from_this();
  motionManager->startAccelerometerUpdates([self](const ui::Acceleration* sample, const std::string* error) {
    if (auto d = self.lock()) d->shakeSample(sample, error);
  });
}

// Runs for each accelerometer sample, so the cheap tests come first and most work is skipped for
// ordinary movement. A shake acts when it is strong enough, switched on in the settings, and a
// display panel is on the window.
void AppDelegate::shakeSample(const ui::Acceleration* sample, const std::string* error) {
  if (error || !sample) {
    // A failed sensor ends shake detection for the rest of the process.
    if (motionManager) motionManager->stopAccelerometerUpdates();
    return;
  }
  const double t = shakesusceptibilityValue;
  // The comparison is strict and signed: with a threshold of 2, a sample with x = 2.5 passes,
  // while 2.0 or -2.5 on that axis does not.
  if (!(sample->x > t || sample->y > t || sample->z > t)) return;
  // Queried after the strength test, so weak samples cost no database read. A missing row counts
  // as switched off, and a changed setting takes effect with the next strong sample.
  if (!fmdbTool || fmdbTool->queryShakeNextData().value_or("") != "1") return;
  // The number of panels is fixed before the loop, because playFinish may change the window's
  // subviews. With two panels the first pass acts and sets isShake, and the second is skipped;
  // with none, nothing happens.
  for (size_t i = 0, n = displayPanelsOnWindow().size(); i < n; ++i) {
    if (isShake) continue;
    if (NetworkStatus::isConnection()) {
      if (isNextPart) playFinish(ui::Dictionary{{kPlayWhichVideoKey, "1"}});
    } else {
      netNotGood();
    }
    // Set whether or not a part was started, so one shake, which yields many strong samples, gives
    // one action or one message until kShakeLockSeconds have passed.
    isShake = true;
    std::weak_ptr<AppDelegate> self = shared_from_this();
    ui::dispatchMainAfter(kShakeLockSeconds, [self] {
      if (auto d = self.lock()) d->isShake = false;
    });
  }
}

// Looks at the window's direct subviews and lets the isDisplayPanel_ predicate decide. Until that
// predicate is set the list is empty, which leaves shakes and antiDisturb without effect.
std::vector<std::shared_ptr<ui::View>> AppDelegate::displayPanelsOnWindow() const {
  std::vector<std::shared_ptr<ui::View>> out;
  if (!window || !isDisplayPanel_) return out;
  for (const auto& v : window->subviews()) {
    if (isDisplayPanel_(*v)) out.push_back(v);
  }
  return out;
}

void AppDelegate::antiDisturb() {
  for (size_t i = 0, n = displayPanelsOnWindow().size(); i < n; ++i) {
    // The local copy keeps this player alive through the calls below even if myplayer is replaced
    // meanwhile.
    const std::shared_ptr<CurrentPlayer> player = myplayer;
    if (player && player->isPlay()) {
      player->Do_Pause();
      player->Do_Pause();
    }
  }
}

// ---- Badge, push, version alert -----------------------------------------------------------------

void AppDelegate::initAndReadBadgePlist() {
  // Brings the stored count back to the My-videos tab at launch; writeBadgePlist is its
  // counterpart. A row of "3" shows "3", while "0" or a missing row clears the badge.
  const std::optional<std::string> stored = fmdbTool ? fmdbTool->queryBadgeData() : std::nullopt;
  const int count = intValue(stored);
  ui::ViewController* myVideos = nullptr;
  if (tabBarController && tabBarController->viewControllers().size() > TabBadge::kMyVideosTab)
    myVideos = tabBarController->viewControllers()[TabBadge::kMyVideosTab].get();
  if (count != 0) {
    if (myVideos) myVideos->tabBarItem().setBadgeValue(std::to_string(count));
    // A count other than 0 can only come from a present row, so stored holds a value here.
    TabBadge::showBadgeValue(*stored);
  } else {
    if (myVideos) myVideos->tabBarItem().setBadgeValue(std::nullopt);
    TabBadge::showBadgeValue("");
  }
}

void AppDelegate::writeBadgePlist() {
  if (!fmdbTool || !tabBarController || tabBarController->viewControllers().size() <= TabBadge::kMyVideosTab) return;
  const auto& badge = tabBarController->viewControllers()[TabBadge::kMyVideosTab]->tabBarItem().badgeValue();
  // No badge and an empty one are both saved as "0", which initAndReadBadgePlist turns back into a
  // cleared badge.
  fmdbTool->updateBadgeData(badge && !badge->empty() ? *badge : "0");
}

// An index outside the list, or a call before the tabs exist, is ignored. The item is changed
// first and the controller is told afterwards, so by then the item already holds the new text.
void AppDelegate::setBadgeValue(int tabIndex, const std::string& text) {
  if (!tabBarController || tabIndex < 0) return;
  const auto& list = tabBarController->viewControllers();
  if (static_cast<size_t>(tabIndex) >= list.size()) return;
  list[static_cast<size_t>(tabIndex)]->tabBarItem().setBadgeValue(text);
  tabBarController->setBadgeValueForController(*list[static_cast<size_t>(tabIndex)]);
}

void AppDelegate::switchRegisterRemoveNotificationOnBackground(bool on) {
  // The token is empty until registration has succeeded; before that there is nothing to set or
  // unset with the engine.
  if (deviceToken.empty()) return;
  if (on) {
    engine_->notifySet(deviceToken, false);
  } else {
    engine_->notifyUnSet(deviceToken, false);
  }
}

void AppDelegate::showUpdateAlert() {
  showUpdateAlert(VersionInfoParser::kAlertTitle, VersionInfoParser::kAlertMessage, VersionInfoParser::kAlertCancel,
                  VersionInfoParser::kAlertUpgrade);
}

void AppDelegate::showUpdateAlert(const std::string& title, const std::string& message, const std::string& cancel,
                                  const std::string& upgrade) {
  // The cancel text is button 0 and the upgrade text button 1, the order alertViewClickedButton
  // relies on. The alert gets a weak pointer to its delegate.
  auto alert = ui::View::make<ui::AlertView>(title, message, std::weak_ptr<ui::AlertViewDelegate>(shared_from_this()),
                                             cancel, std::vector<std::string>{upgrade});
  alert->show();
}

void AppDelegate::openStorePage(const std::string& url) {
  const std::string store = AppSettings::storePageURL();
  // The match is exact, so even a differing trailing slash is refused. What is opened is the
  // address from the settings, not the argument.
  if (url != store) {
    std::fprintf(stderr, "AppDelegate: only the store page is opened, not %s\n", url.c_str());
    return;
  }
  ui::Application::shared().openURL(store);
}

void AppDelegate::alertViewClickedButton(ui::AlertView& alert, int buttonIndex) {
  // Button 0 is the cancel button and needs no action; another button leads to the store page.
  if (buttonIndex == 0) return;
  alert.dismiss(buttonIndex, false);
  openStorePage(AppSettings::storePageURL());
}

// Answers key -> {hash, date} for history records that have both an image link and a film link,
// and deletes the records of the other keys. Callers should expect the store to change, although
// the method also serves as a lookup.
ui::Dictionary AppDelegate::findRemoveVideoHashNameArr(const std::vector<std::string>& keys) {
  ui::Dictionary answer;
  std::vector<std::string> remove;
  const ui::Dictionary history = RecordStore::history().read();
  for (const std::string& key : keys) {
    const ui::Value& record = history[key];
    const std::string* link = record[kDetailsVideoLink].string();
    if (!record[kCategoryVideoImageLink].isNull() && link) {
      // Without a downloader the hash is an empty string, but the record still counts as complete
      // and is kept.
      const std::string hash = vxFilmOffLineDownLoad ? vxFilmOffLineDownLoad->GetHashName(*link) : std::string();
      answer.set(key, ui::Dictionary{{"detailsVideoHash", hash}, {kDetailsVideoDate, record[kDetailsVideoDate]}});
    } else {
      remove.push_back(key);
    }
  }
  // The deletions are collected and made in one call after the loop, so the store is left alone
  // when each record is complete.
  if (!remove.empty()) RecordStore::history().removeRecords(remove);
  return answer;
}

// ---- Life cycle --------------------------------------------------------------------------------

void AppDelegate::didEnterBackground(ui::Application& app) {
  // A task already held is not replaced: overwriting backgroundID would lose the identifier needed
  // to end the first one.
  if (!app.isMultitaskingSupported() || backgroundID != ui::kInvalidBackgroundTask) return;
  // Background time is requested just when a download exists that could use it.
  if (!DownloadInterruption::isExistDownLoadTask()) return;
  // When the background time runs out the task is given back, so it never outlives its time.
  std::weak_ptr<AppDelegate> self = shared_from_this();
  backgroundID = app.beginBackgroundTask([self] {
    auto d = self.lock();
    // willEnterForeground may have ended the task already; the invalid identifier marks that and
    // prevents a second end.
    if (!d || d->backgroundID == ui::kInvalidBackgroundTask) return;
    ui::Application::shared().endBackgroundTask(d->backgroundID);
    d->backgroundID = ui::kInvalidBackgroundTask;
  });
}

void AppDelegate::willEnterForeground(ui::Application& app) {
  // On a return from the background this runs before didBecomeActive, which then skips its
  // start-up branch.
  isBackgroundActive = true;
  if (app.isMultitaskingSupported() && backgroundID != ui::kInvalidBackgroundTask) {
    app.endBackgroundTask(backgroundID);
    backgroundID = ui::kInvalidBackgroundTask;
  }
}

void AppDelegate::didBecomeActive(ui::Application& app) {
  // Also entered when the application becomes active again without having been in the background,
  // for example after a system alert; flyOutAnimation therefore has its own flag against a repeat.
  if (!isBackgroundActive) {
    DownloadInterruption::suspendFromDownLoadTask();
    flyOutAnimation();
    const ui::Dictionary saved = DownloadInterruption::findVideoItemDownLoadNow();
    if (!saved.empty()) {
      reactiveDownLoad(saved);
      // Turning the idle timer off keeps the screen from locking by itself. It takes both a saved
      // download and a non-zero setting.
      if (fmdbTool && intValue(fmdbTool->queryDownloadLockScreenData()) != 0) app.setIdleTimerDisabled(true);
    }
  }
  // The deletion is delayed and comes after the note was read above; the block needs no object, so
  // it captures nothing.
  ui::dispatchMainAfter(kDownloadNoteDeleteDelay, [] { DownloadInterruption::deleteVideoDownLoadNowPlist(); });
  antiDisturb();
  ui::NotificationCenter::defaultCenter().post(kDetailsPaomaTitleNotify);
}

void AppDelegate::willTerminate(ui::Application&) {
  // No tick writes the store after the note; the HTTP transfer stops, resumable.
  stopStatusTimer();
  if (downloadTransfers_ || offLineDownLoad) downloadTransfers().stopHttp();
  DownloadInterruption::resignDownLoadVideoStatus();
  // A film that plays stops here: its threads (and the movie path's server) end before the
  // process does, and its reads of the engine end before the engine stops.
  doneNotify();
  engine_->stop();
}

void AppDelegate::reactiveDownLoad(const ui::Dictionary& saved) {
  if (saved.empty()) return;
  // One item is restored, the first entry; the empty test above is what makes front() valid.
  const ui::Value& entry = saved.entries().front().second;
  // A field that is missing or not a string becomes an empty string, so the three members never
  // keep values from an earlier item.
  auto text = [&](const char* key) {
    const std::string* s = entry[key].string();
    return s ? *s : std::string();
  };
  videoName = text(kDetailsVideoName);
  videoLinkStr = text(kDetailsVideoLink);
  videoIsActionStr = text(kDetailsVideoIsAction);
  // Termination notes the item paused, so nothing restarts here: the user resumes it.
}

// ---- Push ---------------------------------------------------------------------------------------

void AppDelegate::didRegisterForRemoteNotifications(ui::Application&, const ui::Data& token) {
  // The token is kept because switchRegisterRemoveNotificationOnBackground needs it later to set
  // or unset it again.
  deviceToken = PushToken::deviceToken(tokenDescription(token));
  engine_->notifySet(deviceToken, false);
}

void AppDelegate::didFailToRegisterForRemoteNotifications(ui::Application&, const std::string& error) {
  std::fprintf(stderr, "Register Remote Notifications error:{%s}\n", error.c_str());
}

void AppDelegate::didReceiveRemoteNotification(ui::Application&, const ui::Value&) {
  if (!PushToken::isPushAlert()) return;
  // The payload is neither logged nor shown.
  port::Logf(port::kLogInfo, "Receive remote notification\n");
  // Made with an empty delegate, so its button does not reach alertViewClickedButton and cannot
  // open the store page.
  auto alert = ui::View::make<ui::AlertView>("温馨提示", "推送成功！", std::weak_ptr<ui::AlertViewDelegate>(), "确定");
  alert->show();
}

// Reports a non-empty URL as handled; nothing is opened or stored here.
bool AppDelegate::handleOpenURL(ui::Application&, const std::string& url) { return !url.empty(); }

// ---- Tab delegate, tab bar placement ----------------------------------------------------------

bool AppDelegate::tabBarControllerShouldSelect(ui::TabBarController&, ui::ViewController& next) {
  // The tab about to be shown goes back to its first page. A page that is no navigation controller
  // is left as it is, and the selection is never refused.
  if (auto* nav = dynamic_cast<ui::NavigationController*>(&next)) nav->popToRootViewController(true);
  return true;
}

void AppDelegate::tabBarControllerDidSelect(ui::TabBarController& controller, ui::ViewController&) {
  const size_t index = controller.selectedIndex();
  // The five tabs have the indices 0 to 4. Anything larger, such as a "nothing selected" value,
  // becomes -1 before the cast to int, so 2 stays 2 and 5 becomes -1.
  UsageStats::mobLogEvent("Tab", UsageStats::whichTab(index > 4 ? -1 : static_cast<int>(index)));
}

void AppDelegate::hideTabBar(bool hide) {
  if (!tabBarController) return;
  ui::Window* key = ui::Application::shared().keyWindow();
  const double h = key ? key->frame().height() : (window ? window->frame().height() : 0);
  // The edge is where the content ends and the system bar begins. With a window 480 high and a bar
  // of 49, showing gives 431; hiding gives 480, which puts the bar just below the window and lets
  // the content fill it.
  const double edge = hide ? h : h - kTabBarHeight;
  for (const auto& v : tabBarController->view()->subviews()) {
    const ui::Rect f = v->frame();
    if (std::dynamic_pointer_cast<ui::TabBar>(v)) {
      v->setFrame(ui::Rect(f.x(), edge, f.width(), f.height()));
    } else if (v != tabBarController->customTabBar()) {
      // The custom bar keeps its own frame: it moves with "hideTabBar" and "ShowTabBar".
      v->setFrame(ui::Rect(f.x(), f.y(), f.width(), edge));
    }
  }
}

// ---- Status messages ----------------------------------------------------------------------------

void AppDelegate::netNotGood() { StatusBarToast::statusBarOverlayInfoShow(kNetNotGoodText); }
// These one-line methods differ in their text alone; the presenter that shows it is installed at
// the start of didFinishLaunching.
void AppDelegate::videoDownLoad() { StatusBarToast::statusBarOverlayInfoShow(kVideoDownLoadText); }
void AppDelegate::videoDownLoadCancel() { StatusBarToast::statusBarOverlayInfoShow(kVideoDownLoadCancelText); }
void AppDelegate::dataLoading() { StatusBarToast::statusBarOverlayInfoShow(kDataLoadingText); }
void AppDelegate::submitSucc() { StatusBarToast::statusBarOverlayInfoShow(kSubmitSuccText); }
void AppDelegate::submitWriteWrong() { StatusBarToast::statusBarOverlayInfoShow(kSubmitWriteWrongText); }
void AppDelegate::submitFailure() { StatusBarToast::statusBarOverlayInfoShow(kSubmitFailureText); }
void AppDelegate::submitWriteNo() { StatusBarToast::statusBarOverlayInfoShow(kSubmitWriteNoText); }
void AppDelegate::submitWrongCode() { StatusBarToast::statusBarOverlayInfoShow(kSubmitWrongCodeText); }
void AppDelegate::submitTooMuch() { StatusBarToast::statusBarOverlayInfoShow(kSubmitTooMuchText); }

// ---- Launch animation -----------------------------------------------------------------------------

void AppDelegate::flyOutAnimation() {
  // The flag is set at the end, so the animation runs once per launch. A call without a window
  // leaves it unset, and a later activation can still play it.
  if (isAppBeginAnimation || !window) return;
  flyOut_ = std::make_shared<FlyOut>();
  flyOut_->view()->setIdentifier("launch.flyout");
  window->addSubview(flyOut_->view());
  flyOut_->performAnimation();
  std::weak_ptr<AppDelegate> self = shared_from_this();
  ui::dispatchMainAfter(kFlyOutRemoveDelay, [self] {
    auto d = self.lock();
    if (!d || !d->window) return;
    // Works on a copy, since removeFromSuperview changes the window's own list during the loop.
    const std::vector<ui::ViewPtr> subviews = d->window->subviews();
    for (const auto& v : subviews) {
      ui::ViewController* owner = ViewHelpers::viewController(v.get());
      // An exact class match: a view owned by a class derived from FlyOut would stay. The null
      // test comes first because typeid on a null object throws.
      if (owner && typeid(*owner) == typeid(FlyOut)) v->removeFromSuperview();
    }
    d->flyOut_.reset();
  });
  isAppBeginAnimation = true;
}

void AppDelegate::startAppAnimation() {
  if (!window) return;
  // A turn about the left edge: the picture folds to its mirror image over 1 s and stays.
  auto page = ui::View::make<ui::ImageView>(ui::Image::named("Default.png"));
  const ui::Rect b = window->bounds();
  page->setFrame(b);
  page->setIdentifier("launch.page");
  window->addSubview(page);
  ui::AnimationOptions options;
  options.curve = ui::AnimationCurve::EaseInOut;
  ui::View::animate(1.0, 0, options, [page, b] {
    // Measured from the view's centre, x becomes -x - width. At a width of 320 the left edge stays
    // at -160, while the right edge goes from 160 to -480, so the picture ends up just outside the
    // window's left side.
    page->setTransform(ui::AffineTransform::scale(-1, 1).concat(ui::AffineTransform::translation(-b.width(), 0)));
  });
}

}  // namespace app
