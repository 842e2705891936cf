// The details screen of one programme: fetches (or, offline, reads back) its detail feed, fills
// the information panes, keeps the table of play sources and links, and runs the play road
// (gates, the mobile-network alert, the history record, the start of the player or the web page
// of another site's link). A spinner turns while the feed is on its way; a feed that fails with
// no copy to fall back on brings the network message.
//
// Everything runs on the main thread. Replies, timers, animations and notifications hold the
// screen weakly and are cancelled when it goes, so a screen popped before they arrive is never
// called back.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/feeds/DetailFeedReader.h"
#include "screens/common/VideoItemViewController.h"
#include "screens/details/CateView.h"
#include "screens/details/DetailsDivideViewController.h"
#include "screens/details/DetailsRoads.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/Value.h"
#include "ui/view/ActivityIndicatorView.h"
#include "ui/view/AlertView.h"
#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/RepeatingAnimation.h"
#include "ui/view/ScrollView.h"
#include "ui/view/TextView.h"
#include "ui/view/ViewController.h"

namespace app {
class FMDBTool;
}

namespace screens {

// Subviews the screen adds to its scroll view, told apart by class.
class DetailsTitleLabel : public ui::Label {
 public:
  using ui::Label::Label;
};
class NoLinkLabel : public ui::Label {
 public:
  using ui::Label::Label;
};
class ThirdPartLabel : public ui::Label {
 public:
  using ui::Label::Label;
};
class ThirdPartBackgroundView : public ui::View {
 public:
  using ui::View::View;
  bool isSelected = false;  // the strip of sources is open
};
class CateInfoTextView : public ui::TextView {
 public:
  using ui::TextView::TextView;
};

// What the screen asks of the rest of the client. The defaults reach the application object and
// the toolbox; tests put their own in.
struct DetailsServices {
  std::function<bool()> isConnection;
  std::function<std::optional<std::string>()> whichKindNetName;
  std::function<void()> netNotGood;
  std::function<void()> dataLoading;
  // AppDelegate::startPlayback: link, record key, display name, start second.
  std::function<bool(const std::string&, const std::string&, const std::string&, double)> startPlayback;
  // The screen that shows another site's page for a link.
  std::function<std::shared_ptr<ui::ViewController>(const std::string& url)> makeWebPage;

  static DetailsServices standard();
};

class DetailsViewController : public ui::ViewController, public ui::AlertViewDelegate, public DetailsDivideDelegate {
 public:
  static constexpr const char* kScreenName = "DetailsViewController";
  static constexpr const char* kOwnSource = "维索";
  static constexpr const char* kUnknown = "未知";
  static constexpr const char* kNoIntro = "目前暂无剧情简介。";
  static constexpr const char* kNoLinkText = "目前没有该视频的相关资源提供";
  static constexpr const char* kThirdPartCaption = "播放来源:";
  static constexpr const char* kCostAlertText = "在2G/3G下观看视频，将产生流量费用你确定要开启2G/3G下观看下载视频吗?";
  static constexpr const char* kCostCancel = "退出";
  static constexpr const char* kCostContinue = "继续观看";
  // Notifications of the details screen's own parts, posted with the screen as their object.
  static constexpr const char* kHTML5PlayNotify = "HTML5PlayNotify";
  static constexpr const char* kHTML5VideoLinkKey = "HTML5VideoLinkKey";
  static constexpr const char* kDetailsCateShowNotify = "detailsCateShowNotify";
  static constexpr const char* kDetailsCateShowKey = "detailsCateShowKey";
  static constexpr const char* kNoEpisodeText = "目前没有该视频的相关资源提供,请稍候";
  static constexpr const char* kOneEpisodeText = "目前只有一集，请点击播放观看";
  static constexpr double kNameRotationSeconds = 4.0;
  static constexpr double kFadeInSeconds = 0.8;
  static constexpr double kPlayReleaseSeconds = 1.0;

  explicit DetailsViewController(bool useDivideBtn = false, bool collection = false);
  ~DetailsViewController() override;

  // The feed URL of a film id: "http://<catalogue host>/<id / 1000>/<id>.xml"; "" for an id that
  // is not all digits.
  static std::string detailFeedURL(const std::string& filmId);

  void setServices(DetailsServices services) { services_ = std::move(services); }

  // ---- What the opener gives (before the push).
  std::string detailsID;
  std::string videoDetailLink;
  std::string videoImgLink;
  std::string naviTitle;
  float gradeFloat = 0;
  std::string videoName;
  bool isSerialDivideFlag = false;
  bool isCollection = false;

  // ---- Feed results.
  std::map<std::string, std::vector<std::string>> listDic;
  std::vector<std::string> logoNamesortedArray;
  std::string userSelectThirdPart;
  std::vector<std::string> videoLinkArr;
  std::string videoLinkStr;
  bool isReceiveVideoLink = false;
  bool ishaveThirdPart = false;
  std::string videoIntro;
  std::vector<std::string> actorNameArr, directorNameArr;
  int actorRepeatInt = 0, directorRepeatInt = 0;

  // ---- Play and record state.
  std::string detailsSerialID;
  double playSecondForSeek = 0;
  int videoPressNum = 0;
  bool isPlay = false;
  std::string thirdPartName;
  // The pane on show: 0 introduction, 1 episodes, 2 recommendations. It starts as the tab the
  // bar shows, so a first tap on another tab always changes the pane.
  int cateShowNum = 1;
  // ---- The episode grid.
  std::shared_ptr<DetailsDivideViewController> detailsDivideViewController;
  int videoDivideNum = 0;
  int videoDivideHeight = 0;
  bool pageShown = false;  // the feed (fresh or cached) has filled the panes

  // ---- Outlets.
  std::shared_ptr<ui::ScrollView> detailsScrollView;
  std::shared_ptr<ui::ImageView> detailsImageView;
  std::shared_ptr<ui::View> videoNameUnderLine;
  std::shared_ptr<ui::Label> leadingRollHeaderLabel, directorHeaderLabel, zoneHeaderLabel, yearHeaderLabel;
  std::shared_ptr<ui::Label> leadingRollLabel, directorLabel, zoneLabel, yearLabel, gradeLabel;
  std::shared_ptr<ui::View> gradeBackgroundImageView, gradeForegroundImageView;
  std::shared_ptr<ui::Button> playAtOnceBtn, collectionBtn, downloadBtn;
  std::shared_ptr<CateView> cateBGView;
  // Turns in the middle of the screen while the detail feed is on its way.
  std::shared_ptr<ui::ActivityIndicatorView> waitingIndicator;

  // ---- Life cycle.
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // ---- The feed road.
  void loadDetailFeed();
  // Shows a feed's bytes (fresh or cached): parse, panes, sources. Answers whether the bytes
  // held a feed at all (some "vx_data").
  bool showFeed(const ui::Data& bytes);
  void addVideoLinkDic();

  // ---- The panes.
  void initDetailsAllColorAndFont();
  void addDetailsInfo(const ui::Dictionary& info);
  void showVideoName();
  void showActorName();
  void showDirectorName();
  void videoIntroinfoShow();
  void stopMarquees();
  bool titleScrolls() const { return paoma_ != nullptr; }
  bool actorTimerRunning() const { return actorShowTimer_ && actorShowTimer_->isValid(); }
  bool directorTimerRunning() const { return directorShowTimer_ && directorShowTimer_->isValid(); }

  // ---- The play road.
  void playAtOnce();
  void checkEnvironmentBeforePlay();
  void playVideoAtOnce();
  void showNoLinkBesidePlayBtn();
  void initVideoHistoryPlist();
  // The record id and display name of a play with the current episode number.
  std::string playRecordId() const;
  std::string playDisplayName() const;
  void alertViewClickedButton(ui::AlertView& alert, int buttonIndex) override;

  // ---- The download and favourite roads (DetailsRoads.cpp).
  void setRoadServices(DetailsRoadServices services) { roads_ = std::move(services); }
  void download();
  void downloadAlertAnswer(ui::AlertView& alert, int buttonIndex);
  // Writes this film's download record and raises the badge; false (and a message) when the
  // record could not be written or the number is another programme's.
  bool initVideoDownloadPlist();
  bool findVideoDownloadPlist(const std::string& key) const;
  void downloadBtnStatus();
  void changeOffLineFinishBtn(const ui::Value& userInfo);
  void finishDownLoadVideo();
  int downLoadSingleStatus() const;
  void finishBadgeValueChange();
  void collection();
  // Whether the favourites store holds this programme.
  bool isFavourite() const;
  bool initVideoCollectionPlist();
  bool deleteVideoItemCollectionPlist();
  // The favourite button shows what the store holds.
  void syncCollectionBtn();

  // ---- The play-source chooser (DetailsSourceChooser.cpp).
  std::shared_ptr<ThirdPartBackgroundView> thirdPartBackgroundView;
  std::shared_ptr<ui::ImageView> thirdPartLogoImageView, thirdPartButtonIndicator;
  std::shared_ptr<ui::View> thirdPartContainer;  // the open strip; null while closed
  float thirdPartViewBGFrameY = 0;
  void handleThirdPartSingleTap();
  void handleSingleTap(int index);

  // ---- The tab bar, its panes and the episode grid.
  void HTML5NaviShow(const std::string& link);
  void cateShow(int number);
  void seeSerialAndDivide();
  void showEpisodeInfo(const std::string& text);
  void moveSomeDetailsViewItem(int height);
  void willPlaySingleVideo(const ui::Dictionary& request) override;
  void shouldMoveHeightFromDivide(const ui::Dictionary& request) override;

  // ---- The recommendations pane (DetailsRecommend.cpp).
  // Shows the cached recommendation reply without asking again, whatever its age; asks the
  // feed when there is none, or when the copy shows no tile.
  void recommendViewShow();
  // Builds one tile per complete item among the reply's first six (items that lack a field
  // are left out, so the tiles stand in order without gaps). Answers how many tiles it built.
  int recommendInfoParser(const std::string& text);
  // Reloads the screen in place for the tapped tile's programme.
  void recommendOther(VideoItemViewController& tile);
  // Takes the tiles off the page and stops a reply still on its way.
  void clearRecommendations();
  const std::vector<std::shared_ptr<VideoItemViewController>>& recommendTiles() const { return recommendTiles_; }

  // ---- The navigation bar (DetailsNavigationBar.cpp).
  // The bundle picture named for the list a screen was opened from ("" outside the table).
  static std::string titleImageName(const std::string& naviTitle);
  // "http://<user host>/common/minirev/<id / 1000>/<id>_1.js"; "" for an id that is no number.
  static std::string commentLinkFor(const std::string& filmId);
  std::shared_ptr<ui::ImageView> logoImageView;
  void initLogo();
  void addBackBarbuttonItem();
  void addCommentPushBarbuttonItem();
  void backAction();
  void commentPush();
  bool hasCommentButton() const { return commentButton_ != nullptr; }

 private:
  void passGates();
  void removeEpisodeGrid();
  void openWebPage(const std::string& link);
  void showDetailsLabel(const std::string& text, const std::shared_ptr<ui::Label>& label,
                        std::vector<std::string>& names, int& counter, std::shared_ptr<ui::Timer>& timer,
                        void (DetailsViewController::*tick)());
  void rotateName(const std::shared_ptr<ui::Label>& label, std::vector<std::string>& names, int& counter);
  void loadPoster();
  void stopNameTimers();
  std::weak_ptr<DetailsViewController> weakSelf();

  DetailsServices services_;
  std::shared_ptr<app::FMDBTool> fmdbTool_;
  std::shared_ptr<ui::Timer> actorShowTimer_, directorShowTimer_;
  std::shared_ptr<ui::RepeatingAnimation> paoma_;
  std::vector<ui::ObserverId> observers_;
  double sourceRowY_ = 0;
  uint64_t feedRequest_ = 0;
  uint64_t posterTicket_ = 0;
  std::shared_ptr<ui::AlertView> costAlert_;
  // The download and favourite roads, and the source chooser.
  void installRoads();
  void openSourceStrip();
  void closeSourceStrip();
  void removeEpisodePane();
  DetailsRoadServices roads_ = DetailsRoadServices::standard();
  std::shared_ptr<ui::AlertView> downloadAlert_;
  // The recommendations pane and the navigation bar.
  void buildRecommendTiles(const std::vector<VideoItem>& items);
  void resetForProgramme(const VideoItem& item, const ui::Image& poster);
  void takeDownSourceRow();
  std::vector<std::shared_ptr<VideoItemViewController>> recommendTiles_;
  uint64_t recommendRequest_ = 0;
  std::shared_ptr<ui::Button> commentButton_;
};

}  // namespace screens
