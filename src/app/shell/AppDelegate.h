// The application object: the one process-wide object every screen reaches. It holds the state
// of playback and of the offline download, the window with the custom tab bar and the long-lived
// services; it runs the launch, answers the life-cycle, push and tab-bar calls, moves the system
// tab bar, shows the status messages, watches the network and the shake gesture, and plays the
// launch animation once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/feeds/CatalogueFeedReader.h"
#include "app/feeds/VersionInfoParser.h"
#include "app/playback/CurrentPlayer.h"
#include "app/playback/EngineControl.h"
#include "app/shell/TabBadge.h"
#include "ui/Motion.h"
#include "ui/NotificationCenter.h"
#include "ui/Reachability.h"
#include "ui/RunLoop.h"
#include "ui/Value.h"
#include "ui/view/AlertView.h"
#include "ui/view/Application.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/ImageView.h"
#include "ui/view/TabBarController.h"
#include "ui/view/Window.h"

class OffLineDownLoad;
class VXFilmOffLineDownLoad;

namespace app {

class DownloadTransfers;
struct TransferFigures;
class BroloTabBarViewController;
class FMDBTool;
class FlyOut;
class PlaybackBridge;

// Notifications the application object posts or observes.
inline constexpr const char* kVideoPlayFinishedNotify = "videoPlayFinishedNotify";
inline constexpr const char* kMoviePlayerPlaybackDidFinishNotification = "MPMoviePlayerPlaybackDidFinishNotification";
inline constexpr const char* kThreeSecondBackwardsActionNotify = "threeSecondBackwardsActionNotify";
inline constexpr const char* kThreeSecondForwardsActionNotify = "threeSecondForwardsActionNotify";
inline constexpr const char* kPlayPauseActionNotify = "playPauseActionNotify";
inline constexpr const char* kUnpluggingMicrophone = "unpluggingMicrophone";
inline constexpr const char* kDetailsPaomaTitleNotify = "detailsPaomaTitleNotify";
// Request key of playFinish: "1" plays the next part.
inline constexpr const char* kPlayWhichVideoKey = "playWhichVideoKey";
// The offline-download scheduler's notifications and the request key of deleteP2PData.
inline constexpr const char* kVideoDetailsFinishedBtnNotify = "videoDetailsFinishedBtnNotify";
inline constexpr const char* kOffLineSingleFinishNotify = "offLineSingleFinishNotify";
inline constexpr const char* kOffLineAllFinishNotify = "offLineAllFinishNotify";
// A transfer failed and its item was paused: {detailsVideoIDStr, "offLineFailedWhyKey": why}.
inline constexpr const char* kOffLineFailedNotify = "offLineFailedNotify";
inline constexpr const char* kOffLineFailedWhyKey = "offLineFailedWhyKey";
inline constexpr const char* kOffLineDownLoadP2PArrKey = "offLineDownLoadP2PArrKey";

class AppDelegate : public ui::ApplicationDelegate,
                    public ui::TabBarControllerDelegate,
                    public ui::AlertViewDelegate,
                    public TabBadgePresenter,
                    public VersionUpdatePresenter,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  // The five tabs in tag order: root controller (and factory) name, picture, selected picture.
  struct TabSpec {
    const char* controller;
    const char* image;
    const char* selectedImage;
  };
  static constexpr TabSpec kTabs[] = {
      {"TheHotTBViewController", "tb_hot", "tb_hot_red"},
      {"CategoryTableViewController", "tb_category", "tb_category_red"},
      {"MyVideoViewController", "tb_myvideo", "tb_myvideo_red"},
      {"FindViewController", "tb_find", "tb_find_red"},
      {"MoreTableViewController", "tb_more", "tb_more_red"},
  };
  static constexpr int kTabCount = 5;
  static constexpr double kTabBarHeight = 49;
  static constexpr double kNoNetworkMessageDelay = 1.0;
  static constexpr double kShakeLockSeconds = 2.0;
  static constexpr double kShakeInterval = 0.1;
  static constexpr double kDownloadNoteDeleteDelay = 0.5;
  static constexpr double kFlyOutRemoveDelay = 3.0;
  static constexpr unsigned kRemoteNotificationTypes = 7;  // badge, sound and alert

  // The status messages.
  static constexpr const char* kNetNotGoodText = "网络貌似有些不给力，请检查网络链接";
  static constexpr const char* kVideoDownLoadText = "视频开始下载";
  static constexpr const char* kVideoDownLoadCancelText = "视频取消下载";
  static constexpr const char* kDataLoadingText = "奋力加载中...";
  static constexpr const char* kSubmitSuccText = "提交成功";
  static constexpr const char* kSubmitWriteWrongText = "输入内容有误请重新输入";
  static constexpr const char* kSubmitFailureText = "提交失败";
  static constexpr const char* kSubmitWriteNoText = "请填写建议";
  static constexpr const char* kSubmitWrongCodeText = "验证码输入错误";
  static constexpr const char* kSubmitTooMuchText = "评论内容超出字数限制";

  AppDelegate();
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The shared application's delegate (null when it is not an AppDelegate).
  static std::shared_ptr<AppDelegate> appDelegate();

  // Services, to be set before the launch: the engine (the media bridge by default), and the
  // test telling the playback display view among the window's subviews (by default none counts:
  // the overlay control installs the display view's exact class).
  void setEngineControl(std::shared_ptr<EngineControl> engine) { engine_ = std::move(engine); }
  void setDisplayPanelTest(std::function<bool(const ui::View&)> test) { isDisplayPanel_ = std::move(test); }
  std::vector<std::shared_ptr<ui::View>> displayPanelsOnWindow() const;

  // ---- Fields, grouped by owner (plain members; the phone's accessors are assignments here).
  // Shell and process.
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<BroloTabBarViewController> tabBarController;
  std::shared_ptr<FMDBTool> fmdbTool;
  std::unique_ptr<ui::MotionManager> motionManager;
  bool isShake = false;
  int shakesusceptibilityValue = 0;
  std::shared_ptr<void> mAudioHelper;  // the audio session object, once the player's is in
  std::string deviceToken;
  ui::BackgroundTaskId backgroundID = ui::kInvalidBackgroundTask;
  bool isBackgroundActive = false;
  bool isAppBeginAnimation = false;
  std::map<std::string, ui::Image> idImgDic;  // poster images by film id (main thread)
  // Download state (the scheduler).
  std::shared_ptr<OffLineDownLoad> offLineDownLoad;
  std::shared_ptr<VXFilmOffLineDownLoad> vxFilmOffLineDownLoad;
  bool isOK = false;
  std::shared_ptr<ui::Timer> offLineStatusInfoTimer;
  bool isNormal = false;
  int64_t videoID = 0;  // the current item's record id (film id, or film id and episode)
  std::string videoName;
  std::string videoLinkStr;
  std::string videoIsActionStr;
  bool isActiveStatusBar = false;
  std::string videoLoadedPlayer;  // the finish cue's sound file
  bool downLoadFlag = false;      // 0 HTTP, 1 product link
  std::string videoHashName;
  // Playback state (the coordinator).
  std::string videoPlayID;
  bool isUerExitedFlag = false;
  std::shared_ptr<CurrentPlayer> myplayer;
  int nowVideoID = 0;
  int nowTotalVideoSection = 0;
  int nowSeqVideoSection = 0;
  std::string nowVideoName;
  std::string nowVideoImgLink;
  std::string nextVideoURLStr;
  int nextVideoID = 0;
  int nextTotalVideoSection = 0;
  int nextSeqVideoSection = 0;
  std::string nextSeqVideoName;
  std::string beforeVideoURLStr;
  int beforeVideoID = 0;
  int beforeTotalVideoSection = 0;
  int beforeSeqVideoSection = 0;
  std::string beforeSeqVideoName;
  bool isNextPart = false;
  bool isBeforePart = false;
  std::string thisVideoNum;
  std::vector<std::string> thisEpisodeVideoLinkArr;
  // Overlay state (the overlay control).
  std::shared_ptr<ui::ViewController> bufferViewController;
  std::shared_ptr<ui::ViewController> videoPlayControlViewController;
  std::shared_ptr<ui::ViewController> videoProgressControlViewController;
  std::shared_ptr<ui::ImageView> videoShowImageView;
  std::string playControlShowVideoName;
  std::shared_ptr<ui::Timer> controlPanelTimer;
  bool isExistEpisode = false;
  bool isFFmpeg = false;

  // ---- The platform's calls.
  bool didFinishLaunching(ui::Application& app, const ui::Value& options) override;
  void willResignActive(ui::Application&) override {}
  void didEnterBackground(ui::Application& app) override;
  void willEnterForeground(ui::Application& app) override;
  void didBecomeActive(ui::Application& app) override;
  void willTerminate(ui::Application& app) override;
  void didRegisterForRemoteNotifications(ui::Application& app, const ui::Data& token) override;
  void didFailToRegisterForRemoteNotifications(ui::Application& app, const std::string& error) override;
  void didReceiveRemoteNotification(ui::Application& app, const ui::Value& userInfo) override;
  bool handleOpenURL(ui::Application& app, const std::string& url) override;
  unsigned supportedInterfaceOrientations(ui::Application&, ui::Window*) override { return ui::kOrientationMaskAll; }
  // The update alert's answer: any button but the first ("退出") opens the store page.
  void alertViewClickedButton(ui::AlertView& alert, int buttonIndex) override;
  // Tab delegate: the tab about to show goes back to its root page; the choice is logged.
  bool tabBarControllerShouldSelect(ui::TabBarController& controller, ui::ViewController& next) override;
  void tabBarControllerDidSelect(ui::TabBarController& controller, ui::ViewController& selected) override;

  // ---- Start-up's services.
  void initNetworkCheck();
  bool checkNetworkStatus();
  void reachabilityNetChanged(const ui::Notification& note);
  void CMMotion();
  void shakeSample(const ui::Acceleration* sample, const std::string* error);
  void antiDisturb();
  void initAndReadBadgePlist();
  void showUpdateAlert();
  void switchRegisterRemoveNotificationOnBackground(bool on);
  // Stores the My-videos badge text ("0" for none).
  void writeBadgePlist();
  // A platform call-state watcher would go here; a desktop has none.
  void checkTelephoneCallStatus() {}
  // For each history key: {key: {detailsVideoHash, detailsVideoDate}} of a record with a poster
  // and a link; any other record is removed from the history.
  ui::Dictionary findRemoveVideoHashNameArr(const std::vector<std::string>& keys);

  // ---- Screens' services.
  // NO: the system tab bar 49 points above the key window's bottom and the content the window
  // height less 49 high; YES: the bar at the bottom edge and the content the full height.
  void hideTabBar(bool hide);
  void netNotGood();
  void videoDownLoad();
  void videoDownLoadCancel();
  void dataLoading();
  void submitSucc();
  void submitWriteWrong();
  void submitFailure();
  void submitWriteNo();
  void submitWrongCode();
  void submitTooMuch();
  static std::vector<ui::Dictionary> parserVideoItemWithXML(const ui::Data& data) {
    return CatalogueFeedReader::parserVideoItemWithXML(data);
  }
  static SourceLinks parserDetailsWithXML(const ui::Data& data) {
    return CatalogueFeedReader::parserDetailsWithXML(data);
  }

  // ---- The launch animation: once per process.
  void flyOutAnimation();
  // A page turn of the launch image (nothing sends it).
  void startAppAnimation();

  // ---- Download interruptions at activation and termination.
  void reactiveDownLoad(const ui::Dictionary& saved);

  // ---- The offline-download scheduler (AppDelegateDownloads.cpp). Main thread only.
  static constexpr double kStatusTickSeconds = 1.0;
  static constexpr double kFreezeFindNextDelay = 1.0;
  static constexpr double kBadgeNilDelay = 0.5;
  static constexpr const char* kInQueueText = "%@ 已在下载队列中";
  static constexpr const char* kFinishedText = "%@ 下载完成";
  static constexpr const char* kActiveText = "%@ 激活下载";
  static constexpr const char* kPausedText = "%@ 暂停下载";
  static constexpr const char* kFailedText = "%@ 下载失败";
  static constexpr const char* kFinishedSoundName = "loaded_complete";
  static constexpr unsigned kFinishedSystemSound1 = 1315;
  static constexpr unsigned kFinishedSystemSound2 = 1016;
  // The two downloaders (the media layer's by default, over offLineDownLoad and
  // vxFilmOffLineDownLoad); tests put a scripted one in before the launch.
  void setDownloadTransfers(std::shared_ptr<DownloadTransfers> transfers);
  DownloadTransfers& downloadTransfers();
  void startOffLineDownLoad(const ui::Dictionary& request);
  void videoInQueue(const ui::Dictionary& request);
  void suspendDownLoad(const ui::Dictionary& request);
  void recoveryDownLoad(const ui::Dictionary& request);
  void deleteP2PData(const ui::Dictionary& request);
  void offLineDelItemFindNext();
  void freezeAndFindNext();
  // The record keyed id, of that link, is the item being transferred now; its record may not say
  // so yet (its first status tick marks it).
  bool isTransferring(const std::string& id, const std::string& link) const;
  void changeBadgeValueWhenEdit();
  void badgeValueChangePatch();
  void exitCurrentThread();
  // Runs done on the main thread once the HTTP transfers asked to stop have stopped.
  void afterHttpTransferStops(std::function<void()> done);
  void setBadgeValueNil();
  void deleteDownLoadPlist();
  bool isExistDownLoadTask();
  // The status tick and the searches.
  void getRelatedInfo();
  bool isExistdownLoadVideo();
  ui::Dictionary findNonFinishedDownLoadInfo();
  ui::Dictionary findNextVideoItemDownLoad();
  void downloadFinishedSound();

  // ---- Pause for playback (AppDelegateDownloadPause.cpp).
  static constexpr const char* kSuspendWhenPlayFile = "videoDownloadSuspendWhenPlay.plist";
  static std::string suspendWhenPlayPath();  // Documents/videoDownloadSuspendWhenPlay.plist
  void suspendWhenPlay(const ui::Dictionary& request);
  ui::Dictionary suspendDownLoadTask();
  void setSuspendVideoItemWorkInPlist(const std::string& key);
  // A film's download and its playback read one engine session. True while the download holds
  // the session of the film at link: it is the scheduler's film, transferring, or paused for the
  // playback that reads it and to go on after it. A player then leaves the session to the
  // download when it stops, and a download that ends while the film plays leaves it to the end
  // of that playback.
  bool downloadHoldsFilm(const std::string& link);

  // ---- Filled by the playback coordinator, the overlay control, the audio session and the
  // download scheduler; the launch calls and observes them already.
  virtual void initAudioSession() {}
  virtual void initBufferViewController();
  virtual void initVideoPlayControlViewController();
  virtual void initVideoProgressControlViewController();
  virtual void playFinish(const ui::Dictionary& request);
  virtual void finishVideoPlay();
  virtual void doSomeOtherThing(const ui::Notification& note);
  virtual void P2PVideoInfo(const ui::Notification& note);
  virtual void isNextBefore(const ui::Notification& note);
  virtual void threeBackwardsNotify();
  virtual void threeForwardsNotify();
  virtual void playPauseNotify();

  // ---- The playback-session coordinator (AppDelegatePlayback.cpp).
  // Opens a film for the coordinator: link, history key, name, display view, start seconds; null
  // when it cannot be opened. The player layer's MyPlayer by default; tests put their own.
  using PlayerMaker = std::function<std::shared_ptr<CurrentPlayer>(
      const std::string& link, const std::string& key, const std::string& name,
      const std::shared_ptr<ui::ImageView>& view, double startPos)>;
  void setPlayerMaker(PlayerMaker maker) { playerMaker_ = std::move(maker); }
  // Makes the player and the overlay panels talk to this object and lets the shake gesture and
  // the headset watch find the display view (the launch does it).
  void installPlaybackServices();
  void initNextBeforePart();
  void setValueForVideoPlayName(const ui::Dictionary& request);
  void videoEpisodeInfo(const std::string& key);
  void removeLastHistoryVideoDataExceptDownloadAndThisID(const std::string& key);
  // The clean-up job's body (any thread): deletes the engine cache files of the history items
  // other than key and the downloads; the files of every kept item's hash are spared.
  static void removeCacheFilesExcept(const std::string& key, VXFilmOffLineDownLoad& downloader);
  void doneNotify();
  void movieDidFinish();
  ui::Dictionary P2PEpisodeRecordWriteIntoHistoryPlist(int episode);
  ui::Dictionary P2PNextRecordWriteIntoHistoryPlist();
  ui::Dictionary P2PBeforeRecordWriteIntoHistoryPlist();
  void writePlayTimeInfoToHistoryPlist(const ui::Dictionary& request);
  void historyVideoOfflinePercent(const ui::Dictionary& request);
  void removeHistoryFilesExceptOffline(const ui::Dictionary& request);
  void showCollectionOnStatusBar(const ui::Dictionary& request);
  void showCommentResultOnStatusBar(const ui::Dictionary& request);
  void showSendMessageOnStatusBar(const std::string& text);
  // The one way a screen starts a film: link (a film link, a URL or a local path), the record key
  // it plays under (its resume position is kept there), its display name and the start second.
  // A film that plays now is ended first, as a change of item ends it. Pauses a running offline
  // transfer for the playback (suspendWhenPlay:), puts up the display view with the waiting
  // picture, makes the key the playing item's (setValueForVideoPlayName:), opens the film with
  // the player maker and starts it by its path; when it cannot be opened the display view shows
  // the fall-back picture and nothing starts (false). On the decoding path the call returns when
  // that playback ends, or at once when it was made inside a playing film's loop: the new film's
  // loop then runs in place of the ended one, never on top of it.
  bool startPlayback(const std::string& link, const std::string& key, const std::string& name, double startSecond);
  static constexpr const char* kWaitingPictureTall = "iPhone5Waiting.png";
  static constexpr const char* kWaitingPicture = "iPhone4Waiting.png";
  static constexpr const char* kNoFilmPicture = "screen3.bmp";
  // Starts the item of a one-entry {key: record} dictionary from its beginning (a change of item:
  // the caller has set the playing item's key).
  void startItem(const ui::Dictionary& item);
  // Levels of decoding-path loops on the stack (tests read it).
  int playerLoopDepth() const { return loopDepth_; }
  // The link (film link, URL or local path) and display name of the film opened last.
  const std::string& playingLink() const { return playingLink_; }
  const std::string& playingName() const { return playingName_; }

  // ---- The overlay control (AppDelegateOverlay.cpp).
  void initDisplayPanelView();
  void singleControlTap();
  void pinchControlTap(ui::GestureRecognizer& recognizer);
  void showVideoPlayCtrl(const ui::Dictionary& request);
  void showVideoProgressCtrl();
  void showNameLabel(const ui::Dictionary& request);
  void panelRemove();
  void showEpisodeCtrl();
  void changeEpisode(int tag);
  void bufferNotify(const ui::Dictionary& request);
  void setPlayBtnNormal();
  void versionInfoLogic();

  // TabBadgePresenter: the tab's item and its mirror on the custom bar.
  void setBadgeValue(int tabIndex, const std::string& text) override;
  // VersionUpdatePresenter: the store page of the settings is the only address opened.
  void openStorePage(const std::string& url) override;
  void showUpdateAlert(const std::string& title, const std::string& message, const std::string& cancel,
                       const std::string& upgrade) override;

  const std::shared_ptr<ui::Reachability>& internetReach() const { return internetReach_; }
  const std::shared_ptr<FlyOut>& flyOut() const { return flyOut_; }

 private:
  std::shared_ptr<ui::ViewController> makeTab(const TabSpec& spec, int tag);
  void registerObservers();

  std::shared_ptr<ui::Reachability> internetReach_;
  std::shared_ptr<ui::Reachability> wifiReach_;
  bool isNetwork_ = false;
  std::shared_ptr<EngineControl> engine_;
  std::function<bool(const ui::View&)> isDisplayPanel_;
  // The coordinator: how films are opened, the bridge the player and the panels call, the levels
  // of decoding loops on the stack and a successor waiting for the innermost one to return.
  void runPlayerLoop(const std::shared_ptr<CurrentPlayer>& player);
  // Opens the film onto the display view with the player maker and starts it by its path; the
  // fall-back picture when it cannot be opened (false).
  bool openAndStart(const std::string& link, const std::string& key, const std::string& name, double startSecond);
  PlayerMaker playerMaker_;
  std::string playingLink_, playingName_;
  std::shared_ptr<PlaybackBridge> playbackBridge_;
  int loopDepth_ = 0;
  std::shared_ptr<CurrentPlayer> pendingLoop_;
  // The episode picker shown last; its buttons' handler may end the picker's view.
  std::shared_ptr<ui::ViewController> episodeViewController_;
  std::shared_ptr<FlyOut> flyOut_;
  ui::ScopedObservation observation_;

  // The scheduler's steps.
  void startCurrentDownload(bool resuming);
  void restartStatusTimer();
  void stopStatusTimer();
  void selectItem(const ui::Dictionary& item);
  // The first waiting item, started; false when none waits (or another runs).
  bool startNextQueuedItem();
  void sampleCurrentDownload();
  void completeCurrentDownload();
  // False when the transfer failed: reported, its item paused, the queue moved on.
  bool realTimeCheckDownLoadStatus(const TransferFigures& figures);
  ui::ViewController* myVideosController() const;
  void clearMyVideosBadge();
  std::shared_ptr<DownloadTransfers> downloadTransfers_;
  // The session of a download that ended while its film played: ended with that playback.
  std::string filmToStopAfterPlay_;
};

}  // namespace app
