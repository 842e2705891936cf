// The details screen: its views, life cycle, notifications and the detail feed road.
#include "screens/details/DetailsViewController.h"

#include <cstdio>

#include "app/Utility.h"
#include "app/data/AppSettings.h"
#include "app/data/FMDBTool.h"
#include "app/feeds/FeedCache.h"
#include "app/posters/PosterLoader.h"
#include "app/shell/AppDelegate.h"
#include "port/PortLog.h"
#include "screens/details/DetailsWebPage.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Screen.h"

namespace screens {

namespace {

ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }

std::shared_ptr<ui::Label> makeLabel(const ui::Rect& frame, const std::string& id) {
  auto l = std::make_shared<ui::Label>(frame);
  l->setIdentifier(id);
  l->setBackgroundColor(ui::Color::clear());
  return l;
}

// Where the spinner turns: in the upper part of the page, where the panes come.
constexpr double kSpinnerTop = 150;

std::shared_ptr<ui::Button> makeButton(const ui::Rect& frame, const std::string& id, const std::string& title) {
  auto b = std::make_shared<ui::Button>(frame);
  b->setIdentifier(id);
  b->setTitle(title);
  return b;
}

}  // namespace

// Each call looks up the application delegate when it is made, not when this table is built.
// Without a delegate the messages do nothing and startPlayback answers false.
DetailsServices DetailsServices::standard() {
  DetailsServices s;
  s.isConnection = [] { return app::Utility::isConnection(); };
  s.whichKindNetName = [] { return app::Utility::whichKindNetName(); };
  s.netNotGood = [] {
    if (auto d = app::AppDelegate::appDelegate()) d->netNotGood();
  };
  s.dataLoading = [] {
    if (auto d = app::AppDelegate::appDelegate()) d->dataLoading();
  };
  s.startPlayback = [](const std::string& link, const std::string& key, const std::string& name, double start) {
    auto d = app::AppDelegate::appDelegate();
    return d ? d->startPlayback(link, key, name, start) : false;
  };
  s.makeWebPage = [](const std::string& url) { return makeDetailsWebPage(url); };
  return s;
}

// Starts with the standard services. A replacement has to be set before the view loads, because
// viewDidLoad already uses them to fetch the feed.
DetailsViewController::DetailsViewController(bool useDivideBtn, bool collection)
    : isSerialDivideFlag(useDivideBtn), isCollection(collection), services_(DetailsServices::standard()) {}

// Cuts the ties through which a later event could reach the screen. A request number of 0 means
// nothing is on its way, so there is nothing to cancel.
DetailsViewController::~DetailsViewController() {
  stopMarquees();
  if (feedRequest_) ui::HttpClient::cancel(feedRequest_);
  if (recommendRequest_) ui::HttpClient::cancel(recommendRequest_);
  if (posterTicket_) app::PosterLoader::shared().cancelLoad(posterTicket_);
  for (ui::ObserverId id : observers_) ui::NotificationCenter::defaultCenter().removeObserver(id);
  // An alert may be held elsewhere and outlive the screen, so it must lose its delegate here.
  if (costAlert_) costAlert_->setDelegate({});
  if (downloadAlert_) downloadAlert_->setDelegate({});
}

// Works while a shared_ptr owns the screen, so it must not be called from the constructor or the
// destructor, where shared_from_this throws.
std::weak_ptr<DetailsViewController> DetailsViewController::weakSelf() {
  return std::static_pointer_cast<DetailsViewController>(shared_from_this());
}

std::string DetailsViewController::detailFeedURL(const std::string& filmId) {
  if (!app::AppFolders::isSafeFilmId(filmId)) return "";
  // The integer value of the id without leading zeros, and that value divided by 1000, worked
  // on the digits so no id length can overflow.
  size_t first = filmId.find_first_not_of('0');
  // "0012345" becomes "12345", and an id made of zeros alone becomes "0" instead of an empty
  // string.
  const std::string id = first == std::string::npos ? "0" : filmId.substr(first);
  // Dropping the last three digits is the division by 1000: "12345" gives "12" and the path
  // "/12/12345.xml", while "999" gives "/0/999.xml".
  const std::string thousands = id.size() > 3 ? id.substr(0, id.size() - 3) : "0";
  return app::AppSettings::url(app::AppSettings::catalogueHost(), "/" + thousands + "/" + id + ".xml");
}

// ---- Views.

void DetailsViewController::loadView() {
  const ui::Size screen = ui::Screen::main().bounds().size;
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, screen.width, screen.height});
  root->setAutoresizingMask(ui::FlexibleSize);
  root->setIdentifier("details.view");
  detailsScrollView = std::make_shared<ui::ScrollView>(root->bounds());
  detailsScrollView->setAutoresizingMask(ui::FlexibleSize);
  detailsScrollView->setIdentifier("details.page");
  root->addSubview(detailsScrollView);

  detailsImageView = std::make_shared<ui::ImageView>(ui::Rect{15, 15, 100, 133});
  detailsImageView->setIdentifier("details.poster");
  videoNameUnderLine = std::make_shared<ui::View>(ui::Rect{130, 46, 175, 2});
  // Captions stand at 130 and their values at 168; 168 plus the width of 137 ends at 305, level
  // with the line under the name. The rows are 20 apart.
  const double x = 130, valueX = 168, w = 36, vw = 137, h = 20;
  leadingRollHeaderLabel = makeLabel({x, 54, w, h}, "details.actorCaption");
  directorHeaderLabel = makeLabel({x, 74, w, h}, "details.directorCaption");
  zoneHeaderLabel = makeLabel({x, 94, w, h}, "details.areaCaption");
  yearHeaderLabel = makeLabel({x, 114, w, h}, "details.yearCaption");
  leadingRollLabel = makeLabel({valueX, 54, vw, h}, "details.actor");
  directorLabel = makeLabel({valueX, 74, vw, h}, "details.director");
  zoneLabel = makeLabel({valueX, 94, vw, h}, "details.area");
  yearLabel = makeLabel({valueX, 114, vw, h}, "details.year");
  gradeLabel = makeLabel({x, 134, w, h}, "details.gradeCaption");
  gradeBackgroundImageView = std::make_shared<ui::View>(ui::Rect{valueX, 136, 105, 15});
  gradeBackgroundImageView->setIdentifier("details.stars");
  // Shares its origin with the star strip and comes after it in the list below, so it lies on top.
  // At width 0 none of it shows until it is widened.
  gradeForegroundImageView = std::make_shared<ui::View>(ui::Rect{valueX, 136, 0, 15});
  gradeForegroundImageView->setIdentifier("details.gold");
  // The favourite button's pictures carry their own words.
  playAtOnceBtn = makeButton({15, 165, 90, 32}, "details.play", "播放");
  collectionBtn = makeButton({115, 165, 90, 32}, "details.collection", "");
  downloadBtn = makeButton({215, 165, 90, 32}, "details.download", "下载");
  cateBGView = std::make_shared<CateView>(ui::Rect{0, 210, 320, 36});
  cateBGView->setIdentifier("details.tabs");
  // Must be the same pointer that viewDidLoad passes as the object of its tab observer; with
  // another one the taps would mark tabs but never change the pane.
  cateBGView->screen = this;
  for (const ui::ViewPtr& v : std::initializer_list<ui::ViewPtr>{
           detailsImageView, videoNameUnderLine, leadingRollHeaderLabel, directorHeaderLabel, zoneHeaderLabel,
           yearHeaderLabel, leadingRollLabel, directorLabel, zoneLabel, yearLabel, gradeLabel, gradeBackgroundImageView,
           gradeForegroundImageView, playAtOnceBtn, collectionBtn, downloadBtn, cateBGView})
    detailsScrollView->addSubview(v);
  // Large, in grey: the screen's ground is light.
  waitingIndicator = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::WhiteLarge);
  waitingIndicator->setColor(ui::Color::gray(0.45));
  waitingIndicator->setIdentifier("details.loading");
  const ui::Size spinner = waitingIndicator->sizeThatFits({0, 0});
  waitingIndicator->setFrame({(screen.width - spinner.width) / 2, kSpinnerTop, spinner.width, spinner.height});
  waitingIndicator->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin);
  // Added to the root after the page, so the spinner lies above the page and does not scroll with
  // it.
  root->addSubview(waitingIndicator);
  setView(root);
}

void DetailsViewController::viewDidLoad() {
  fmdbTool_ = std::make_shared<app::FMDBTool>();
  ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
  center.post("ShowTabBar");
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, true);

  auto weak = weakSelf();
  // The title picture, the back button and a swipe to the right that goes back; the comment
  // button and a swipe to the left that opens the comments for ids of six characters.
  initLogo();
  addBackBarbuttonItem();
  auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
  swipe->setDirection(ui::SwipeRight);
  // The screen owns the view, the view its recognizers and they these closures, so a shared
  // pointer here would close a cycle and the destructor would never run.
  swipe->addAction([weak](ui::GestureRecognizer&) {
    if (auto self = weak.lock()) self->backAction();
  });
  view()->addGestureRecognizer(swipe);
  if (detailsID.size() == 6) {
    addCommentPushBarbuttonItem();
    auto left = std::make_shared<ui::SwipeGestureRecognizer>();
    left->setDirection(ui::SwipeLeft);
    left->addAction([weak](ui::GestureRecognizer&) {
      if (auto self = weak.lock()) self->commentPush();
    });
    view()->addGestureRecognizer(left);
  }

  playAtOnceBtn->addTarget(shared_from_this(), ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->playAtOnce();
  });

  initDetailsAllColorAndFont();
  videoIntro.clear();
  isReceiveVideoLink = false;
  isPlay = false;
  videoPressNum = 0;

  // Comes after the colours and the resets because, offline, it fills the page from the cache
  // before it returns. Clearing isReceiveVideoLink afterwards would wipe out the links just found.
  loadDetailFeed();

  // The application comes back to the front: the title's scroll starts again. The episode grid
  // and the tab bar of this screen post with the screen as their object, so only this screen
  // answers them.
  std::weak_ptr<void> owner = shared_from_this();
  // Registered without an object, unlike the two below, so it answers whoever posts it. The ids
  // are kept for the destructor to remove.
  observers_.push_back(center.addObserver(owner, app::kDetailsPaomaTitleNotify, [weak](const ui::Notification&) {
    if (auto self = weak.lock()) self->showVideoName();
  }));
  observers_.push_back(center.addObserver(
      owner, kHTML5PlayNotify,
      [weak](const ui::Notification& n) {
        if (auto self = weak.lock()) self->HTML5NaviShow(n[kHTML5VideoLinkKey].stringValue());
      },
      this));
  observers_.push_back(center.addObserver(
      owner, kDetailsCateShowNotify,
      [weak](const ui::Notification& n) {
        if (auto self = weak.lock()) self->cateShow(n[kDetailsCateShowKey].intValue());
      },
      this));
  installRoads();
}

void DetailsViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // Takes back the title that viewWillDisappear sets.
  setTitle("");
  // Read again at each appearance, so a palette that changed while the screen was covered takes
  // effect on return.
  const ui::Color bg = uiColor(app::Palette::colorForViewBackground());
  view()->setBackgroundColor(bg);
  detailsScrollView->setBackgroundColor(bg);
  showVideoName();
  // viewWillDisappear empties this picture, so it has to be loaded again each time. A list name
  // outside the table gives an empty image.
  if (logoImageView) {
    const std::string name = titleImageName(naviTitle);
    logoImageView->setImage(name.empty() ? ui::Image() : ui::Image::fromBundle(name, "png"));
    navigationItem().setTitleView(logoImageView);
  }
}

void DetailsViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  if (logoImageView) logoImageView->setImage(ui::Image());
  setTitle("返回");
}

void DetailsViewController::viewDidDisappear(bool animated) {
  ui::ViewController::viewDidDisappear(animated);
  // Gone from its navigation stack (back, or a pop to the root): nothing of it keeps running.
  auto* nav = navigationController();
  // Compares by identity. A screen with another one pushed over it is still on the stack and keeps
  // its marquees; having no navigation controller at all counts as gone.
  bool onStack = false;
  if (nav)
    for (const auto& c : nav->viewControllers()) onStack = onStack || c.get() == this;
  if (!onStack) stopMarquees();
}

// ---- The feed road.

void DetailsViewController::loadDetailFeed() {
  // May be empty, in which case showCache treats the film as having no copy.
  const std::string cachePath = app::AppFolders::detailFeedCachePath(detailsID);
  auto weak = weakSelf();
  // Shows the cached copy, or tells that the network is down; answers whether a copy showed.
  auto showCache = [weak, cachePath]() {
    auto self = weak.lock();
    if (!self) return;
    std::optional<ui::Data> cached = cachePath.empty() ? std::nullopt : app::FeedCache::read(cachePath);
    // A copy that is missing and a copy that holds no feed end the same way, with the network
    // message.
    if (!cached || !self->showFeed(*cached)) self->services_.netNotGood();
  };
  if (!services_.isConnection()) {
    showCache();
    return;
  }
  if (videoDetailLink.empty()) return;
  // A reply to an earlier request could otherwise arrive late and overwrite the newer programme's
  // page.
  if (feedRequest_) ui::HttpClient::cancel(feedRequest_);
  const std::string link = videoDetailLink;
  if (waitingIndicator) waitingIndicator->startAnimating();
  feedRequest_ = app::FeedRequest::fetch(link, [weak, link, cachePath, showCache](const ui::HttpResponse& reply) {
    auto self = weak.lock();
    if (!self) return;
    // Marks the request as finished, so that neither the destructor nor the next load cancels a
    // number that is no longer in use.
    self->feedRequest_ = 0;
    if (self->waitingIndicator) self->waitingIndicator->stopAnimating();
    if (!reply.ok()) {
      port::Logf(port::kLogInfo, "Error downloading URL: %s\n", link.c_str());
      // An error reply leaves a usable cached copy in charge.
      showCache();
      return;
    }
    // Parsed once here just to choose between the reply and the cache, before anything on the page
    // is touched. showFeed parses the bytes again for itself.
    app::DetailFeed probe = app::DetailFeedReader::parserDetailsWithXML(reply.body);
    if (probe.empty()) {
      // Bytes that hold no feed at all are no better than an error.
      port::Logf(port::kLogInfo, "Error downloading URL: %s (no feed in the reply)\n", link.c_str());
      showCache();
      return;
    }
    self->showFeed(reply.body);
    // Must follow showFeed, which fills logoNamesortedArray; before it, the flag would tell of the
    // previous feed's sources.
    app::FeedCache::storeReply(reply, !self->logoNamesortedArray.empty(), cachePath);
  });
}

// Parses, stores the source table, then fills the panes and the source row. The fresh and the
// cached road both end here.
bool DetailsViewController::showFeed(const ui::Data& bytes) {
  app::DetailFeed feed = app::DetailFeedReader::parserDetailsWithXML(bytes);
  // Returns before any member changes, so bytes without a feed leave the page as it was.
  if (feed.empty()) return false;
  listDic = feed.listDic;
  logoNamesortedArray = feed.logoNamesortedArray;
  // The first source is the default choice. It has to be set before addVideoLinkDic, which looks
  // up the links under this name.
  if (!logoNamesortedArray.empty()) userSelectThirdPart = logoNamesortedArray.front();
  addDetailsInfo(feed.info);
  addVideoLinkDic();
  downloadBtnStatus();
  return true;
}

// Rebuilds the source row and the episodes from listDic. It first undoes what an earlier run left,
// such as disabled buttons, the no-link label and the old row, so it can run again on the same
// page. Then it takes one of three ways: no source, the own source alone, or a row for choosing
// among sources.
void DetailsViewController::addVideoLinkDic() {
  isReceiveVideoLink = false;
  playAtOnceBtn->setUserInteractionEnabled(true);
  collectionBtn->setAlpha(1);
  collectionBtn->setUserInteractionEnabled(true);
  for (const auto& l : detailsScrollView->subviewsOfType<NoLinkLabel>()) l->removeFromSuperview();
  closeSourceStrip();
  for (const auto& l : detailsScrollView->subviewsOfType<ThirdPartLabel>()) l->removeFromSuperview();
  for (const auto& l : detailsScrollView->subviewsOfType<ThirdPartBackgroundView>()) l->removeFromSuperview();
  // The views have just been taken off the page; dropping these pointers lets them go and keeps
  // other methods from working on a row no longer shown.
  thirdPartBackgroundView.reset();
  thirdPartLogoImageView.reset();
  thirdPartButtonIndicator.reset();
  videoLinkArr.clear();

  // Without any source there is nothing to play or keep, so play is disabled, the favourite button
  // hidden and the method ends without building an episode pane.
  if (listDic.empty()) {
    playAtOnceBtn->setUserInteractionEnabled(false);
    collectionBtn->setAlpha(0);
    collectionBtn->setUserInteractionEnabled(false);
    showNoLinkBesidePlayBtn();
    return;
  }
  // The row is left out just for the own source standing alone. One foreign source, or the own
  // source beside others, still gets a row.
  if (listDic.size() == 1 && listDic.begin()->first == kOwnSource) {
    videoLinkArr = listDic.begin()->second;
    ishaveThirdPart = false;
  } else {
    // Uses find because operator[] would add an empty entry for an unknown name. If the name is
    // not in the table, the row is still drawn but the link list stays empty.
    auto it = listDic.find(userSelectThirdPart);
    if (it != listDic.end()) videoLinkArr = it->second;
    // The shift happens when the row first appears. Without this test each rebuild would push the
    // page down another 30.
    if (!ishaveThirdPart) {
      const ui::Rect play = playAtOnceBtn->frame();
      // Taken before the buttons move and kept for later rebuilds. From the layout in loadView,
      // play at 165 puts the row at 155; the buttons then go to 195 and the tab bar from 210 to
      // 240.
      sourceRowY_ = play.origin.y - 10;
      // Everything from the play button's row down moves down to make room for the source row.
      for (const ui::ViewPtr& v : detailsScrollView->subviews()) {
        // The three buttons are left out here since the loop below moves them, and they must not
        // move twice. The limit is the copy of the frame taken earlier, so moves made during the
        // loop do not change it.
        if (v->frame().origin.y > play.origin.y && v != playAtOnceBtn && v != collectionBtn && v != downloadBtn) {
          ui::Rect f = v->frame();
          f.origin.y += 30;
          v->setFrame(f);
        }
      }
      for (const auto& b : {playAtOnceBtn, collectionBtn, downloadBtn}) {
        ui::Rect f = b->frame();
        f.origin.y += 30;
        b->setFrame(f);
      }
    }
    ishaveThirdPart = true;
    const ui::Rect play = playAtOnceBtn->frame();
    // The saved height, not the play button's present one, which is already 30 lower; this keeps
    // the row in the same place on each rebuild.
    const double rowY = sourceRowY_;
    auto caption = std::make_shared<ThirdPartLabel>(ui::Rect{play.origin.x, rowY, 60, 30});
    caption->setText(kThirdPartCaption);
    caption->setFont(ui::Font::named("Helvetica", 13));
    caption->setTextColor(uiColor(app::Palette::colorForDetailsLabelHeader()));
    caption->setBackgroundColor(ui::Color::clear());
    caption->setUserInteractionEnabled(false);
    detailsScrollView->addSubview(caption);
    auto box = std::make_shared<ThirdPartBackgroundView>(ui::Rect{play.origin.x + 104, rowY, 50, 30});
    box->setIdentifier("details.source");
    box->setBackgroundColor(ui::Color::clear());
    auto logo = std::make_shared<ui::ImageView>(ui::Rect{0, 0, 22, 30});
    logo->setImage(ui::Image::fromBundle(userSelectThirdPart, "png"));
    logo->setIdentifier("details.sourceLogo");
    auto arrow = std::make_shared<ui::ImageView>(ui::Rect{30, 10, 10, 10});
    arrow->setImage(ui::Image::fromBundle("thirdPartIndicatorDown", "png"));
    box->addSubview(logo);
    box->addSubview(arrow);
    detailsScrollView->addSubview(box);
    thirdPartBackgroundView = box;
    thirdPartLogoImageView = logo;
    thirdPartButtonIndicator = arrow;
    thirdPartViewBGFrameY = static_cast<float>(rowY);
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    // Weak because the page owns the box, the box its recognizer and that one the closure, which
    // would otherwise keep the screen alive.
    std::weak_ptr<DetailsViewController> weak = weakSelf();
    tap->addAction([weak](ui::GestureRecognizer&) {
      if (auto self = weak.lock()) self->handleThirdPartSingleTap();
    });
    box->addGestureRecognizer(tap);
  }
  if (!videoLinkArr.empty()) {
    isReceiveVideoLink = true;
    // Set for a film with a single link; with several, this string keeps its earlier value and the
    // links stay in videoLinkArr.
    if (videoLinkArr.size() == 1) videoLinkStr = videoLinkArr.front();
    // New links bring the episodes pane forward. The number is set first because the grid's
    // completion checks it, and seeSerialAndDivide is called directly because cateShow(1) would
    // now return at once.
    cateShowNum = 1;
    seeSerialAndDivide();
  }
}

void DetailsViewController::HTML5NaviShow(const std::string& link) {
  // An empty link opens nothing and logs no play event.
  if (link.empty()) return;
  openWebPage(link);
  app::Utility::mobLogEvent("HTML5VideoPlay", videoName);
}

// Pushes the page for a link. Without a navigation controller or a page maker it does nothing, and
// a maker that answers null leaves the stack unchanged.
void DetailsViewController::openWebPage(const std::string& link) {
  auto* nav = navigationController();
  if (!nav || !services_.makeWebPage) return;
  auto page = services_.makeWebPage(link);
  if (page) nav->pushViewController(page, true);
}

}  // namespace screens
