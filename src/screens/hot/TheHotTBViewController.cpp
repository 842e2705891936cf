/*
 * Fills a table whose rows are rebuilt from scratch each time the table asks for them, while the
 * data outlives the cells. cellForRow puts the banner controller's view in row 0 and a new strip
 * in each other row, and loadStrip finds the strip's items in memory, on disk or over the network
 * before fillStrip lays them out. The arrays are indexed by strip, which is the row less 1.
 * Connectivity is sampled in viewDidLoad and after a pull to refresh, and the rows go by that
 * stored answer. Taps on posters arrive as notifications, taps on the banner through a callback.
 */
#include "screens/hot/TheHotTBViewController.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/feeds/CatalogueFeedReader.h"
#include "app/feeds/FeedCache.h"
#include "app/feeds/FeedRequest.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/NetworkStatus.h"
#include "app/shell/UsageStats.h"
#include "app/toolbox/Palette.h"
#include "app/toolbox/ViewHelpers.h"
#include "port/PortLog.h"
#include "screens/common/PosterURL.h"
#include "screens/hot/CycleScrollViewController.h"
#include "screens/hot/HotDetailsRoute.h"
#include "screens/hot/VideoItemView.h"
#include "ui/DispatchQueue.h"
#include "ui/KeyedArchive.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/view/Button.h"
#include "ui/view/Font.h"
#include "ui/view/Label.h"
#include "ui/view/NavigationBar.h"
#include "ui/view/NavigationController.h"

namespace screens::hot {

namespace {

constexpr double kRowWidth = 320;
constexpr double kTitleBarHeight = 31;
constexpr double kStripHeight = 260;

ui::Array toArray(const std::vector<ui::Dictionary>& items) {
  ui::Array out;
  out.reserve(items.size());
  for (const auto& d : items) out.emplace_back(d);
  return out;
}

// The archive's content when it is an array of dictionaries; anything else is no archive.
std::optional<ui::Array> readArchive(const std::string& path) {
  if (path.empty() || !std::filesystem::exists(path)) return std::nullopt;
  auto value = ui::KeyedArchive::unarchiveFile(path);
  if (!value || !value->array()) return std::nullopt;
  // One element that is not a dictionary rejects the whole archive, so fillStrip can look up keys
  // in each item. An empty array passes.
  for (const ui::Value& v : *value->array())
    if (!v.dictionary()) return std::nullopt;
  return *value->array();
}

}  // namespace

TheHotTBViewController::TheHotTBViewController(app::PosterLoader* loader) : loader_(loader) {}

// The observer was registered under this raw pointer, so it has to be removed before the object
// goes.
TheHotTBViewController::~TheHotTBViewController() { ui::NotificationCenter::defaultCenter().removeObserver(this); }

// Takes the file name without its extension: "/thehotmovie_2.xml" gives "thehotmovie_2". Valid for
// strips 0 to 4 once viewDidLoad has filled cateFeedArr_.
std::string TheHotTBViewController::archivePath(int strip) const {
  std::string name = cateFeedArr_[static_cast<size_t>(strip)];
  name = name.substr(name.find_last_of('/') + 1);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return app::AppFolders::hotArchivePath(name);
}

std::string TheHotTBViewController::xmlCachePath(int strip) const {
  const std::string& path = cateFeedArr_[static_cast<size_t>(strip)];
  return app::AppFolders::catalogueFeedCachePath(path.substr(path.find_last_of('/') + 1));
}

void TheHotTBViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  view()->setIdentifier("hot.table");
  tableView()->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForViewBackground()));
  tableView()->setSeparatorStyle(ui::TableViewSeparatorStyle::None);
  isConnection_ = app::NetworkStatus::isConnection();

  const ui::Image logo = ui::Image::fromBundle("vexo-movie-title", "png");
  // Drawn at half the picture's size and centred: a picture 200 wide gets x = 160 - 50 = 110 and
  // width 100.
  logoImageView_ = ui::View::make<ui::ImageView>(
      ui::Rect(kRowWidth / 2 - logo.size().width / 4, 5, logo.size().width / 2, logo.size().height / 2));
  logoImageView_->setImage(logo);
  logoImageView_->setIdentifier("hot.logo");
  if (auto* nav = navigationController()) nav->navigationBar()->addSubview(logoImageView_);

  cateFeedArr_ = {"/synchronismtheathe_2.xml", "/thehotmovie_2.xml", "/outstandinganimation_2.xml",
                  "/popularvariety_2.xml", "/newsinformation_2.xml"};
  // Three parallel lists in strip order: the feed, the title shown above the strip, and the
  // category name its button opens. Title and category differ, so a change of order must be made
  // in all three.
  cateTitleArr_ = {"同步剧场", "热播电影", "精彩动漫", "热播综艺", "新闻资讯"};
  catePushArr_ = {"电视剧", "电影", "动漫", "综艺", "其他"};

  banner_ = std::make_shared<CycleScrollViewController>(loader_);
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  banner_->onPageTap = [weak](const ScrollImageView& page) {
    auto self = std::static_pointer_cast<TheHotTBViewController>(weak.lock());
    if (!self) return;
    DetailsOpening opening;
    opening.naviTitle = detailsTitleFor(DetailsOrigin::HotBanner);
    opening.grade = gradeOf(ui::Value(page.videoNumberStr));
    // The tap is counted only when the id was accepted and the details request went out.
    if (openDetailsFromHot(self->navigationController(), page.videoID, opening))
      app::UsageStats::mobLogEvent("ScrollItem", page.videoName);
  };

  banner_->onLoadFailed = [weak] {
    if (auto self = std::static_pointer_cast<TheHotTBViewController>(weak.lock())) self->tellLoadFailed();
  };

  if (!refreshHeaderView_) {
    // The header sits directly above the content, at y = -h, so it comes into view when the table
    // is pulled down. A table that has no height yet gets 480.
    const double h = tableView()->bounds().height() > 0 ? tableView()->bounds().height() : 480;
    refreshHeaderView_ = ui::View::make<ui::RefreshHeaderView>(ui::Rect(0, -h, kRowWidth, h));
    refreshHeaderView_->setDelegate(std::dynamic_pointer_cast<ui::RefreshHeaderDelegate>(shared_from_this()));
    tableView()->addSubview(refreshHeaderView_);
    refreshHeaderView_->refreshLastUpdatedDate();
  }

  ui::NotificationCenter::defaultCenter().addObserver(
      this, kTheHotVideoDetailsNotification, [weak](const ui::Notification& note) {
        if (auto self = std::static_pointer_cast<TheHotTBViewController>(weak.lock()))
          self->showVideoDetails(note.userInfo);
      });
}

void TheHotTBViewController::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  if (logoImageView_) {
    logoImageView_->setImage(ui::Image::fromBundle("vexo-movie-title", "png"));
    // Adds the logo if viewDidLoad had no navigation bar to put it on; the superview test keeps it
    // from being added again.
    if (auto* nav = navigationController(); nav && !logoImageView_->superview())
      nav->navigationBar()->addSubview(logoImageView_);
  }
  if (auto d = app::AppDelegate::appDelegate()) d->hideTabBar(true);
}

void TheHotTBViewController::viewWillDisappear(bool animated) {
  ui::TableViewController::viewWillDisappear(animated);
  // The logo belongs to the navigation bar and not to this screen's view, so it would stay visible
  // over a pushed screen. Clearing the picture hides it, and viewWillAppear puts it back.
  if (logoImageView_) logoImageView_->setImage(ui::Image());
}

double TheHotTBViewController::heightForRow(ui::TableView&, const ui::IndexPath& path) {
  // A strip row's 291 is the title bar's 31 plus the strip's 260.
  return path.row == 0 ? kBannerRowHeight : kStripRowHeight;
}

// Two posters share a column, so an odd count rounds up: 5 items make 3 columns and 3 * 96 + 10 =
// 298. The width stops growing at 20 items, with 970.
double TheHotTBViewController::stripContentWidth(size_t items) {
  const size_t n = std::min(items, kMaxItems);
  return static_cast<double>((n + 1) / 2) * 96 + 10;
}

// Fills each column from top to bottom before the next one: item 3 is in column 1, lower place, at
// x = 106, y = 135.
ui::Rect TheHotTBViewController::itemFrame(size_t i) {
  return ui::Rect(static_cast<double>(i / 2) * 96 + 10, static_cast<double>(i % 2) * 125 + 10, VideoItemView::kWidth,
                  VideoItemView::kHeight);
}

std::shared_ptr<ui::TableViewCell> TheHotTBViewController::cellForRow(ui::TableView& table, const ui::IndexPath& path) {
  auto cell = std::dynamic_pointer_cast<TheHotTBCell>(table.dequeueReusableCell(TheHotTBCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<TheHotTBCell>();
  // A reused cell still holds another row's views; they are cleared because everything below is
  // built anew.
  cell->clearRow();
  cell->setIdentifier("hot.row" + std::to_string(path.row));

  if (path.row == 0) {
    // Each build of this row asks for the banner again when connected. Offline, the cached copy is
    // loaded only if a banner picture has set row flag 0.
    if (isConnection_ || rowFlag(0))
      banner_->theHotScrollDownload(
          app::AppSettings::url(app::AppSettings::catalogueHost(), CycleScrollViewController::kFeedPath),
          isConnection_);
    // One banner controller serves the screen's whole life, so its view, pages and timer carry
    // over when the row is rebuilt in another cell.
    cell->contentView()->addSubview(banner_->view());
    cell->bannerView = banner_->view();
    return cell;
  }

  const int k = path.row - 1;
  const size_t ks = static_cast<size_t>(k);
  auto titleBar = ui::View::make<ui::View>(ui::Rect(0, 0, kRowWidth, kTitleBarHeight));
  titleBar->setBackgroundColor(ui::Color::patternImage(ui::Image::fromBundle("classify_title_BG", "png")));
  titleBar->setIdentifier("hot.strip" + std::to_string(k) + ".title");
  auto label = ui::View::make<ui::Label>(ui::Rect(10, 0, 80, kTitleBarHeight));
  label->setBackgroundColor(ui::Color::clear());
  label->setTextColor(ui::Color::rgb(0.4, 0.4, 0.4));
  label->setFont(ui::Font::named("Helvetica-Bold", 15));
  label->setText(cateTitleArr_[ks]);
  label->setIdentifier("hot.strip" + std::to_string(k) + ".name");
  titleBar->addSubview(label);
  // Offline, the title bar stays invisible unless this row's flag has been set.
  if (!isConnection_) titleBar->setAlpha(rowFlag(path.row) ? 1.0 : 0.0);

  auto button = ui::View::make<ui::Button>(ui::Rect(285, 8, 25, 16));
  button->setTag(k);
  button->setIdentifier("hot.strip" + std::to_string(k) + ".more");
  const ui::Image more = ui::Image::fromBundle("classify_title_btn", "png");
  button->setBackgroundImage(more, ui::ControlStateNormal);
  button->setBackgroundImage(more, ui::ControlStateHighlighted);
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  // The button is owned, through its cell, by this controller's table, so the action holds the
  // controller weakly to avoid a cycle.
  button->addAction(ui::ControlEventTouchUpInside, [weak, k](ui::Control&) {
    if (auto self = std::static_pointer_cast<TheHotTBViewController>(weak.lock())) self->showCateFromHot(k);
  });
  titleBar->addSubview(button);
  cell->contentView()->addSubview(titleBar);

  auto strip = ui::View::make<ui::ScrollView>(ui::Rect(0, kTitleBarHeight, kRowWidth, kStripHeight));
  strip->setIdentifier("hot.strip" + std::to_string(k));
  strip->setShowsHorizontalScrollIndicator(false);
  strip->setTag(k);
  cell->contentView()->addSubview(strip);
  // Must be set before loadStrip: a fetch started for an earlier cell of this row looks here for
  // the strip to fill.
  stripViews_[ks] = strip;
  loadStrip(k, strip);
  return cell;
}

// Tries the sources in order and stops at the first that serves: items in memory, the archive,
// then the cached copy when offline or a fetch when connected. During a fetch the strip stays
// empty.
void TheHotTBViewController::loadStrip(int k, const std::shared_ptr<ui::ScrollView>& strip) {
  const size_t ks = static_cast<size_t>(k);
  // This run's archive first, whatever the network state.
  if (parsed_[ks]) return fillStrip(k, strip, *parsed_[ks]);
  if (auto archived = readArchive(archivePath(k))) {
    parsed_[ks] = *archived;
    return fillStrip(k, strip, *archived);
  }
  const std::string cachePath = xmlCachePath(k);
  auto fromCache = [cachePath]() -> ui::Array {
    const auto bytes = app::FeedCache::read(cachePath);
    return bytes ? toArray(app::CatalogueFeedReader::parserVideoItemWithXML(*bytes)) : ui::Array();
  };
  // Items from the cached copy are not put in parsed_, so a build after the connection returns
  // goes on to fetch fresh ones.
  if (!isConnection_) return fillStrip(k, strip, fromCache());
  if (inFlight_[ks]) return;  // the answer fills the newest strip view of this row
  inFlight_[ks] = true;
  const std::string url = app::AppSettings::url(app::AppSettings::catalogueHost(), cateFeedArr_[ks]);
  const std::string archive = archivePath(k);
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  app::FeedRequest::fetch(url, [weak, k, ks, url, cachePath, archive, fromCache](const ui::HttpResponse& reply) {
    auto self = std::static_pointer_cast<TheHotTBViewController>(weak.lock());
    if (!self) return;
    // Cleared before the reply is looked at, so a failure too leaves the strip free to be fetched
    // again.
    self->inFlight_[ks] = false;
    auto target = self->stripViews_[ks].lock();
    ui::Array items;
    if (reply.ok()) items = toArray(app::CatalogueFeedReader::parserVideoItemWithXML(reply.body));
    else port::Logf(port::kLogInfo, "Error downloading link: %s\n", url.c_str());
    if (items.empty()) {
      // A failed or empty reply is never archived and never replaces the cached copy: the
      // strip shows that copy, and the next build of the row asks again. With no copy either,
      // the user hears that the network let the screen down.
      const ui::Array cached = fromCache();
      // A strip whose cell was cleared in the meantime has no superview or is gone, and is not
      // filled.
      if (target && target->superview()) self->fillStrip(k, target, cached);
      if (cached.empty()) self->tellLoadFailed();
      return;
    }
    // Kept even when no strip is there to fill, so the next build of the row uses it and asks no
    // more.
    self->parsed_[ks] = items;
    if (target && target->superview()) self->fillStrip(k, target, items);
    app::FeedCache::storeReply(reply, true, cachePath);
    // The file is written on the serial queue, away from this callback. The job captures its own
    // copy of items and the path, not the controller, so it can finish after the screen has gone.
    ui::DispatchQueue::serial(app::FeedCache::kWriteQueueLabel)->async([items, archive] {
      if (!archive.empty()) ui::KeyedArchive::archiveToFile(ui::Value(items), archive);
    });
  });
}

void TheHotTBViewController::fillStrip(int k, const std::shared_ptr<ui::ScrollView>& strip, const ui::Array& items) {
  // Goes through a copy of the list, since removing a view changes the original. Views other than
  // posters are left in place.
  for (const ui::ViewPtr& old : std::vector<ui::ViewPtr>(strip->subviews()))
    if (std::dynamic_pointer_cast<VideoItemView>(old)) old->removeFromSuperview();
  const size_t n = std::min(items.size(), kMaxItems);
  strip->setContentSize(ui::Size{stripContentWidth(n), strip->frame().height()});
  for (size_t i = 0; i < n; ++i) {
    const ui::Value& item = items[i];
    // k + 1 turns the strip index back into the table row, since row 0 is the banner.
    auto control = std::make_shared<VideoItemView>(itemFrame(i), item["id"].stringValue(), item["name"].stringValue(),
                                                   item["dafen_num"].stringValue(), k + 1, loader_);
    control->setVideoItemImgLink(posterURL("/movies/126X168/", item["img"].stringValue()));
    control->setDetailCateName(cateTitleArr_[static_cast<size_t>(k)]);
    strip->addSubview(control);
    control->start();
  }
}

void TheHotTBViewController::showVideoDetails(const ui::Value& userInfo) {
  const std::string id = userInfo[kCategoryIDKey].stringValue();
  // The id comes from a notification and is not checked here; openDetailsFromHot refuses an
  // unusable one.
  openDetailsFromHot(navigationController(), id,
                     openingFromTile(userInfo, userInfo[kDetailsTheHotCategoryKey].stringValue()));
}

void TheHotTBViewController::showCateFromHot(int strip) {
  if (strip < 0 || strip >= kStrips) return;
  const std::string& name = catePushArr_[static_cast<size_t>(strip)];
  // The film category (strip 1) alone opens without the divide button; the other four have it.
  isUseDivideBtn_ = name != "电影";
  openCategoryFromHot(navigationController(), name, isUseDivideBtn_);
}

// Hides or shows the bars once the table has moved more than 20 points from where they last
// changed. previousOffSet_ moves only at such a change, so slow scrolling adds up: from 0, y = 21
// hides them, and they return at y = 0 but not at y = 5.
void TheHotTBViewController::scrollViewDidScroll(ui::ScrollView& sv) {
  if (&sv == tableView().get()) {
    const double y = std::trunc(sv.contentOffset().y);
    const double bottom = sv.contentSize().height - sv.bounds().height();
    // y > 0 ignores the table springing back from a pull: after a change at -21, the return to 0
    // is a move of 21 but hides nothing.
    if (y - previousOffSet_ > kBarsThreshold && y > 0) {
      previousOffSet_ = y;
      if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, true);
      ui::NotificationCenter::defaultCenter().post("hideTabBar");
    } else if (previousOffSet_ - y > kBarsThreshold && y <= bottom - kBarsThreshold) {
      previousOffSet_ = y;
      if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, true);
      ui::NotificationCenter::defaultCenter().post("ShowTabBar");
    }
  }
  if (refreshHeaderView_) refreshHeaderView_->scrollViewDidScroll(sv);
}

void TheHotTBViewController::scrollViewDidEndDragging(ui::ScrollView& sv, bool) {
  if (refreshHeaderView_) refreshHeaderView_->scrollViewDidEndDragging(sv);
}

void TheHotTBViewController::refreshHeaderDidTriggerRefresh(ui::RefreshHeaderView&) {
  // The header reads this flag through refreshHeaderIsLoading. Nothing loads during the delay; the
  // work starts in doneLoadingTableViewData.
  reloading_ = true;
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  ui::RunLoop::postAfter(kRefreshSeconds, [weak] {
    if (auto self = std::static_pointer_cast<TheHotTBViewController>(weak.lock())) self->doneLoadingTableViewData();
  });
}

void TheHotTBViewController::doneLoadingTableViewData() {
  reloading_ = false;
  // Closes the header first, so it goes away whether or not there is a connection.
  if (refreshHeaderView_) refreshHeaderView_->scrollViewDataSourceDidFinishLoading(*tableView());
  if (!app::NetworkStatus::isConnection()) {
    if (auto d = app::AppDelegate::appDelegate()) d->netNotGood();
    // Without a connection the rows on show are kept as they are, and later builds take the
    // offline path.
    isConnection_ = false;
    return;
  }
  isConnection_ = true;
  // Reset before the reload, because the fetches it starts may fail and must be able to report
  // once more.
  failureTold_ = false;
  // Rebuilds the rows, which asks for the banner again; strips already held in parsed_ are shown
  // from memory and not fetched.
  tableView()->reloadData();
}

// The banner and five strips can fail one after another; the flag turns those reports into a
// single message.
void TheHotTBViewController::tellLoadFailed() {
  if (failureTold_) return;
  failureTold_ = true;
  if (auto d = app::AppDelegate::appDelegate()) d->netNotGood();
}

}  // namespace screens::hot
