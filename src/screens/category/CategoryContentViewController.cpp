/*
 * Shows the videos of one category as a three-column grid with sort buttons, a panel of filter
 * options and load-more at the bottom. A change of order or filter goes through startNewQuery,
 * which raises generation_; replies and load-more timers carry the number they began with and are
 * dropped once it is out of date. A reply passes from sendQuery to replyArrived, is parsed on a
 * queue, and comes back through ParseDelegate to replyParsed. castDic maps list positions to the
 * tiles that take the next records, so the tiles must exist before handleLoadedVideoInfo runs.
 */
#include "screens/category/CategoryContentViewController.h"

#include <algorithm>
#include <cmath>

#include "app/feeds/FeedRequest.h"
#include "app/feeds/ParseOperation.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/NetworkStatus.h"
#include "app/shell/UsageStats.h"
#include "app/toolbox/Palette.h"
#include "app/toolbox/ViewHelpers.h"
#include "port/PortLog.h"
#include "screens/category/VideoOptionCoverView.h"
#include "screens/common/InfoView.h"
#include "screens/common/PosterURL.h"
#include "ui/Bundle.h"
#include "ui/OperationQueue.h"
#include "ui/RunLoop.h"
#include "ui/Sound.h"
#include "ui/view/Application.h"
#include "ui/view/Font.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Screen.h"

namespace screens::category {

namespace {

// Where a footer goes when no further page exists: out of reach below any content.
constexpr double kFooterOutOfReach = 1e9;

ui::Color backgroundColor() { return app::ViewHelpers::uiColor(app::Palette::colorForViewBackground()); }
ui::Color optionMarkColor() { return app::ViewHelpers::uiColor(app::Palette::colorForOptionBtnColor()); }
ui::Font optionFont() { return ui::Font::named("Helvetica", 13); }

// Null for a title without a picture; the callers then show an empty image.
const char* logoFor(const std::string& title) {
  if (title == "电影") return "film-title";
  if (title == "电视剧") return "TV-title";
  if (title == "动漫") return "comic-title";
  if (title == "综艺") return "variety-title";
  if (title == "科教") return "education-title";
  if (title == "其他") return "other-title";
  return nullptr;
}

// Tile i stands in column i % 3 and row i / 3, counted from top. Tile 4 is in column 1 of row 1,
// so its origin is x = 118, y = top + 127.
ui::Rect tileFrame(int i, double top) {
  return ui::Rect(18 + 100 * (i % 3), top + CategoryContentViewController::kRowPitch * (i / 3),
                  VideoItemViewController::kWidth, VideoItemViewController::kHeight);
}

// Content height of the grid for n tiles laid out from the top: rows of 127 points, with room
// for the footer under five rows or more (the full-page rule).
double fullPageHeight(int n) { return CategoryContentViewController::kRowPitch * (n / 3) + (n % 3 == 0 ? 62 : 189); }
// Up to 12 tiles fill at most four rows and get a 12-point margin: 10 tiles give 127 * 3 + 139 =
// 520, and 12 give 127 * 4 + 12 = 520 too. The thirteenth tile opens a fifth row, and the height
// becomes 127 * 4 + 189 = 697, which is five rows plus 62.
double gridHeight(int n) {
  if (n < 13) return CategoryContentViewController::kRowPitch * (n / 3) + (n % 3 == 0 ? 12 : 139);
  return fullPageHeight(n);
}

}  // namespace

// Carries one reply's parse results to the main thread, tagged with the query they belong to.
// The parser calls it on its own thread, one call after another: an error (at most once), the
// records, then the total, which hands the whole reply over in one block.
class CategoryContentViewController::ParseDelegate : public app::ParseOperationDelegate {
 public:
  ParseDelegate(std::weak_ptr<CategoryContentViewController> page, uint64_t generation, Batch kind)
      : page_(std::move(page)), generation_(generation), kind_(kind) {}
  // The error is reported at once and also remembered, so that replyParsed does not report it a
  // second time when the reply turns out empty. generation_ is compared inside the posted block,
  // on the thread that changes it.
  void parseErrorOccurred(const ui::XmlError&) override {
    errorSeen_ = true;
    ui::RunLoop::post([page = page_, g = generation_] {
      auto self = std::static_pointer_cast<CategoryContentViewController>(page.lock());
      if (self && self->generation_ == g) self->handleError();
    });
  }
  void didFinishParsing(const std::vector<app::VideoBasicRecord>& records) override { records_ = records; }
  // replyParsed is reached from here alone, so this call must come even when the reply has no
  // total, with an empty optional. records_ is moved out, which is why a delegate serves one reply
  // and replyArrived makes a new one for the next.
  void passTotalToUI(std::optional<int> total) override {
    ui::RunLoop::post(
        [page = page_, g = generation_, k = kind_, records = std::move(records_), total, error = errorSeen_] {
          if (auto self = std::static_pointer_cast<CategoryContentViewController>(page.lock()))
            self->replyParsed(g, k, records, total, error);
        });
  }

 private:
  std::weak_ptr<CategoryContentViewController> page_;
  uint64_t generation_;
  Batch kind_;
  bool errorSeen_ = false;
  std::vector<app::VideoBasicRecord> records_;
};

// A null loader is allowed: addTile then builds tiles without one. The pointer is not owned and
// must stay valid as long as the page may add tiles.
CategoryContentViewController::CategoryContentViewController(bool useDivideBtn, app::PosterLoader* loader)
    : isDivideBtn(useDivideBtn), loader_(loader) {}

// request_ holds the newest request, so that one is cancelled. An older one may still answer, but
// its callback holds the page weakly and finds nothing.
CategoryContentViewController::~CategoryContentViewController() {
  if (detailsObserver_) ui::NotificationCenter::defaultCenter().removeObserver(detailsObserver_);
  if (request_) ui::HttpClient::cancel(request_);
  if (queue) queue->cancelAllOperations();
  for (auto& t : tiles_)
    if (t->isViewLoaded()) t->view()->removeFromSuperview();
}

// ---- Life cycle and navigation ----

void CategoryContentViewController::loadView() {
  auto root = ui::View::make<ui::View>(ui::Rect(0, 0, 320, 367));
  root->setIdentifier("category.page");
  // The older row of sort buttons lies under the sort bar, which the page adds on top of it.
  sortBackgroundView = ui::View::make<ui::View>(ui::Rect(0, 0, 320, kSortBarHeight));
  sortBackgroundView->setIdentifier("category.sortbg");
  sortBackgroundView->setAutoresizingMask(ui::FlexibleWidth);
  hotSortBtn = ui::View::make<VideoSortButton>(ui::Rect(10, 7, 50, 23));
  hotSortBtn->setIdentifier("category.sortbg.hot");
  updateSortBtn = ui::View::make<VideoSortButton>(ui::Rect(80, 7, 50, 23));
  updateSortBtn->setIdentifier("category.sortbg.update");
  gradeSortBtn = ui::View::make<VideoSortButton>(ui::Rect(150, 7, 50, 23));
  gradeSortBtn->setIdentifier("category.sortbg.grade");
  for (const auto& b : {hotSortBtn, updateSortBtn, gradeSortBtn}) sortBackgroundView->addSubview(b);
  root->addSubview(sortBackgroundView);
  categoryContentScrollView = ui::View::make<ui::ScrollView>(ui::Rect(0, kSortBarHeight, 320, 367 - kSortBarHeight));
  categoryContentScrollView->setIdentifier("category.grid");
  categoryContentScrollView->setAutoresizingMask(ui::FlexibleSize);
  categoryContentScrollView->setAlwaysBounceVertical(true);
  root->addSubview(categoryContentScrollView);
  setView(root);
}

void CategoryContentViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  ui::NotificationCenter::defaultCenter().post("ShowTabBar");
  if (auto nav = navigationController()) nav->setNavigationBarHidden(false, true);
  view()->setBackgroundColor(backgroundColor());
  initLogo();
  addSortViewOnTop();
  loadVideoCategoryPlistInfo();
  // Must come before addPullToRefreshHeader, which works out the footer's place from this height.
  // The same height is kept in orignialScrollContentY, and searchOption goes back to it.
  categoryContentScrollView->setContentSize(
      ui::Size{categoryContentScrollView->frame().size.width, kOriginalContentHeight});
  orignialScrollContentY = kOriginalContentHeight;
  addBarbuttonItem();
  initSortBtns();
  isPassToUI = isOptionSelected = isSortSelected = isSortOrOptionFlag = false;
  videoItemNumOnScrollView = 0;
  videoItemPageNum = 1;
  castDic.clear();
  // Makes replyParsed lay out tiles for the first reply. Without it castDic would stay empty and
  // the records would find no tile to go to.
  isSort = true;
  // Filters and order are part of the request address, which startNewQuery builds at once, so both
  // must be set before it.
  initOptionFeedContent();
  initSortFeedContent();
  startNewQuery();
  // The footer has to exist before the first reply is laid out, because the layout moves it.
  addPullToRefreshHeader();
  if (!_refreshHeaderView) {
    const double h = categoryContentScrollView->frame().size.height;
    // The header lies one grid height above the content, at y = -h, so it comes into sight when
    // the grid is pulled down past its top.
    _refreshHeaderView = ui::View::make<ui::RefreshHeaderView>(ui::Rect(0, -h, view()->bounds().size.width, h));
    _refreshHeaderView->setIdentifier("category.refresh");
    _refreshHeaderView->setDelegate(std::dynamic_pointer_cast<ui::RefreshHeaderDelegate>(shared_from_this()));
    categoryContentScrollView->addSubview(_refreshHeaderView);
  }
  _refreshHeaderView->refreshLastUpdatedDate();

  auto weak = weakSelf();
  auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
  swipe->setDirection(ui::SwipeRight);
  // The view holds the recognizer and the page holds the view, so a strong capture of the page
  // would keep it alive for good.
  swipe->addAction([weak](ui::GestureRecognizer&) {
    if (auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock())) self->backAction();
  });
  view()->addGestureRecognizer(swipe);

  detailsObserver_ = ui::NotificationCenter::defaultCenter().addObserver(
      weak, kCategoryVideoDetailsNotification, [weak](const ui::Notification& n) {
        if (auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock()))
          self->showVideoDetails(n.userInfo);
      });
}

// The title view takes half the picture's size: 120 by 40 becomes 60 by 20. Without a picture it
// has no size. viewWillAppear later puts the image back but leaves the frame as it is set here.
void CategoryContentViewController::initLogo() {
  const char* name = logoFor(naviTitle);
  const ui::Image image = name ? ui::Image::named(name) : ui::Image();
  logoImageView = ui::View::make<ui::ImageView>(
      ui::Rect(0, 5, image ? image.size().width / 2 : 0, image ? image.size().height / 2 : 0));
  logoImageView->setImage(image);
  logoImageView->setIdentifier("category.page.title");
  navigationItem().setTitleView(logoImageView);
}

void CategoryContentViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (auto d = app::AppDelegate::appDelegate()) d->hideTabBar(false);
  categoryContentScrollView->setBackgroundColor(backgroundColor());
  const char* name = logoFor(naviTitle);
  if (logoImageView) logoImageView->setImage(name ? ui::Image::named(name) : ui::Image());
  navigationItem().setTitleView(logoImageView);
  setTitle("");
}

// Swaps the title picture for the text "返回" while the page is out of sight; viewWillAppear
// reverses both steps.
void CategoryContentViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  if (logoImageView) logoImageView->setImage(ui::Image());
  setTitle("返回");
}

void CategoryContentViewController::addBarbuttonItem() {
  auto weak = weakSelf();
  auto page = [weak] { return std::static_pointer_cast<CategoryContentViewController>(weak.lock()); };
  const ui::Image back = ui::Image::named("back");
  auto backButton =
      ui::View::make<ui::Button>(ui::Rect(0, 0, back ? back.size().width : 50, back ? back.size().height : 30));
  backButton->setBackgroundImage(back.stretchable(7, 0), ui::ControlStateNormal);
  backButton->setBackgroundImage(ui::Image::named("backLight").stretchable(7, 0), ui::ControlStateHighlighted);
  backButton->setIdentifier("category.back");
  backButton->addAction(ui::ControlEventTouchUpInside, [page](ui::Control&) {
    if (auto self = page()) self->backAction();
  });
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withCustomView(backButton));
  // This category gets no options button, so optionButton stays null and showAndHiddenOption has
  // to check it before use.
  if (naviTitle == "其他") return;
  const ui::Image down = ui::Image::named("optionDown");
  optionButton =
      ui::View::make<ui::Button>(ui::Rect(0, 0, down ? down.size().width : 50, down ? down.size().height : 30));
  optionButton->setBackgroundImage(down.stretchable(7, 0), ui::ControlStateNormal);
  optionButton->setBackgroundImage(ui::Image::named("optionUp").stretchable(7, 0), ui::ControlStateSelected);
  optionButton->setIdentifier("category.option");
  optionButton->addAction(ui::ControlEventTouchUpInside, [page](ui::Control&) {
    if (auto self = page()) self->showAndHiddenOption();
  });
  navigationItem().setRightBarButtonItem(ui::BarButtonItem::withCustomView(optionButton));
}

void CategoryContentViewController::backAction() {
  if (auto nav = navigationController()) nav->popViewController(true);
}

// ---- The query and its replies ----

CategoryQuery CategoryContentViewController::currentQuery() const {
  // Reads the page's fields at the moment of the call, so a caller must change order, filters and
  // page number before it sends.
  return CategoryQuery{naviTitle, optionKindContent, optionZoneContent, optionTimeContent, sortInt, videoItemPageNum};
}

// Callers set the new order or filter and the page number first, and remove the old tiles
// themselves.
void CategoryContentViewController::startNewQuery() {
  // Whatever an older query still has on its way is dropped from here on.
  ++generation_;
  resetForQuery();
  // Abandons a load-more that is under way: with no step left, buildBatch and loadMoreFailed
  // return at once. The cue is then stopped, since no reply of the new query would do it.
  loadStep_.reset();
  if (isLoading) stopLoading();
  initCategoryInfoDownload();
}

// Sends the query as it stands, without a new generation. replyParsed treats FirstPage and Refresh
// alike; the kind that differs is LoadMore.
void CategoryContentViewController::initCategoryInfoDownload() {
  sendQuery(videoItemPageNum == 1 && !isPassToUI ? Batch::FirstPage : Batch::Refresh);
}

void CategoryContentViewController::sendQuery(Batch kind) {
  const std::string url = currentQuery().url();
  // With no address nothing is sent, and activity_ and request_ stay untouched.
  if (url.empty()) return;
  // An older request is left to answer: its reply is dropped on arrival (see replyArrived).
  activity_.begin();
  auto weak = weakSelf();
  // Copied into the callback, so that the number at sending can be compared with the number at
  // arrival.
  const uint64_t g = generation_;
  request_ = app::FeedRequest::fetch(url, [weak, g, kind](const ui::HttpResponse& reply) {
    auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock());
    if (!self) return;
    if (g == self->generation_) self->activity_.end();
    self->replyArrived(g, kind, reply);
  });
}

void CategoryContentViewController::replyArrived(uint64_t generation, Batch kind, const ui::HttpResponse& reply) {
  if (generation != generation_) return;  // the reply of a query the user has left
  // Done after the generation check: a late reply of an older query must not wipe the id of the
  // request now running, which the destructor needs to cancel it.
  request_ = 0;
  if (!reply.ok()) {
    port::Logf(port::kLogWarning, "Error downloading details video item data: %s\n", reply.errorText.c_str());
    // The batch's tiles were placed before the request went out, so a failure has to take them
    // away again.
    if (kind == Batch::LoadMore) loadMoreFailed();
    handleError();
    return;
  }
  // Parsing runs off the main thread. The queue is kept in a member so that the destructor can
  // cancel what is left on it.
  queue = std::make_shared<ui::OperationQueue>("CategoryParseQueue");
  parseDelegate_ = std::make_shared<ParseDelegate>(weakSelf(), generation, kind);
  parser = std::make_shared<app::ParseOperation>(reply.body, parseDelegate_);
  queue->addOperation(parser);
}

// Lays out tiles if the query asked for a new layout, then fills them, then takes the total. That
// order matters: the layout fills castDic, and handleLoadedVideoInfo finds its tiles there.
void CategoryContentViewController::replyParsed(uint64_t generation, Batch kind,
                                                const std::vector<app::VideoBasicRecord>& records,
                                                std::optional<int> total, bool errorSeen) {
  if (generation != generation_) return;
  // A reply without a single entry and without a total (an error page that parses, an empty
  // body) is no answer: the user is told, and the grid and the counters wait for a good one.
  if (records.empty() && !total) {
    // If the parser met an error, parseErrorOccurred has already told the user.
    if (!errorSeen) {
      port::Logf(port::kLogWarning, "Error downloading details video item data: the reply holds no list\n");
      handleError();
    }
    if (kind == Batch::LoadMore) loadMoreFailed();
    return;
  }
  // A reply longer than a page gets tiles for one page; handleLoadedVideoInfo skips the records
  // beyond them.
  const int n = std::min<int>(static_cast<int>(records.size()), CategoryQuery::kPageSize);
  // A load-more reply finds its tiles already made by buildBatch. For the other kinds the flags
  // choose the layout and are cleared afterwards, so a later refresh fills the tiles that stand
  // instead of building the grid anew.
  if (kind != Batch::LoadMore) {
    if (isOption) {
      // A pick's reply goes under the panel while it is open; once closed, it lays out as a re-sort.
      if (isOptionSelected) addForScrollViewForVideoItemsOption(n);
      else addForScrollViewForVideoItemsSort(n);
      isOption = isSort = false;
    }
    if (isSort) {
      addForScrollViewForVideoItemsSort(n);
      isSort = false;
    }
  }
  handleLoadedVideoInfo(records);
  if (kind == Batch::LoadMore) {
    // The step is dropped before the cue stops, since the batch is now part of the grid and must
    // not be undone.
    loadStep_.reset();
    stopLoading();
  } else if (records.empty() && tiles_.empty()) {
    // Reached when the reply gives a total but no records and the grid holds no tiles, which is a
    // real answer with nothing in it.
    showNoResult();
  }
  handleTotalNum(total);
}

void CategoryContentViewController::handleTotalNum(std::optional<int> total) { takeTotal(total); }

void CategoryContentViewController::handleError() {
  if (auto d = app::AppDelegate::appDelegate()) d->netNotGood();
}

void CategoryContentViewController::showVideoDetails(const ui::Value& userInfo) {
  // Only the page on screen answers, and only for a tile of its own grid.
  if (!isVisible()) return;
  const std::string id = userInfo[kCategoryIDKey].stringValue();
  const bool mine = std::any_of(tiles_.begin(), tiles_.end(), [&](const auto& t) { return t->videoIDStr() == id; });
  if (!mine) return;
  openDetailsFromCategory(navigationController(), id, openingFromTile(userInfo, categoryNameStr));
}

// ---- The grid ----

std::shared_ptr<VideoItemViewController> CategoryContentViewController::addTile(const ui::Rect& frame) {
  // tiles_ holds the whole grid, while castDic holds the tiles waiting for records. The caller
  // enters the tile in castDic, because the key depends on the batch.
  auto tile =
      loader_ ? std::make_shared<VideoItemViewController>(*loader_) : std::make_shared<VideoItemViewController>();
  tile->view()->setFrame(frame);
  categoryContentScrollView->addSubview(tile->view());
  tiles_.push_back(tile);
  return tile;
}

// Clears castDic as well, so records that come before the next layout find no tile. The counters
// are left to the caller.
void CategoryContentViewController::removeTiles() {
  for (auto& t : tiles_) t->view()->removeFromSuperview();
  tiles_.clear();
  castDic.clear();
  InfoView::removeAll(categoryContentScrollView);
}

// The shift is relative, so it has to be undone by an equal one: opening the panel adds
// tileShift() and closing it takes the same away.
void CategoryContentViewController::moveTiles(double dy) {
  for (auto& t : tiles_) {
    ui::Rect f = t->view()->frame();
    f.origin.y += dy;
    t->view()->setFrame(f);
  }
}

void CategoryContentViewController::showNoResult() {
  // In a grid 300 high under a panel of 100, the centre falls at (300 + 100) / 2 = 200, halfway
  // between 100 and 300. isOptionSelected must be up to date before this method is called.
  const ui::Rect f = categoryContentScrollView->frame();
  // Under the open panel, the middle of what the panel leaves of the grid.
  const double panel = isOptionSelected ? kOptionRowHeight * rowNumber : 0;
  auto info = InfoView::show(categoryContentScrollView, kNoResultPicture,
                             ui::Point{f.size.width / 2, (f.size.height + panel) / 2});
  info->setIdentifier("category.noresult");
}

void CategoryContentViewController::handleLoadedVideoInfo(const std::vector<app::VideoBasicRecord>& records) {
  videoRecords = records;
  for (size_t i = 0; i < videoRecords.size(); ++i) {
    // The key is the record's place in the whole list. With videoItemNumOnScrollView at 30, record
    // 2 goes to key 32, the same base buildBatch uses for its tiles. A record without a tile is
    // skipped.
    auto it = castDic.find(videoItemNumOnScrollView + static_cast<int>(i));
    if (it == castDic.end()) continue;
    const app::VideoBasicRecord& rec = videoRecords[i];
    VideoItem item;
    item.videoID = rec.videoIDString.value_or("");
    item.name = rec.videoName.value_or("");
    item.grade = rec.videoNumberString.value_or("");
    item.imageLink = posterURL("/movies/126X168/", rec.imageURLString.value_or(""));
    it->second->showVideo(item);
    // Added along with the record, so a tile still waiting for its video has no such action yet.
    it->second->addCategoryGestureAction();
  }
}

// ---- The sort bar ----

void CategoryContentViewController::addSortViewOnTop() {
  auto bar = ui::View::make<ui::View>(ui::Rect(0, 0, view()->bounds().size.width, kSortBarHeight));
  bar->setIdentifier("category.sortbar");
  bar->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForSortBtnViewBG()));
  auto weak = weakSelf();
  // The helper borrows the local variables by reference, but the button's action copies weak and
  // tag, because it runs long after this method has returned.
  auto make = [&](int tag, double x, const char* normal, const char* selected, const char* id) {
    auto b = ui::View::make<ui::Button>(ui::Rect(x, 7, 50, 23));
    b->setTag(tag);
    b->setBackgroundImage(ui::Image::named(normal), ui::ControlStateNormal);
    b->setBackgroundImage(ui::Image::named(selected), ui::ControlStateSelected);
    b->setIdentifier(id);
    b->addAction(ui::ControlEventTouchUpInside, [weak, tag](ui::Control&) {
      if (auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock())) self->sortDidChange(tag);
    });
    bar->addSubview(b);
    return b;
  };
  // The tag, not the position, tells sortDidChange what was chosen: the left button carries 1 and
  // the middle one 0.
  newestBtn = make(1, 10, "newestNormalBG", "newestSelectBG", "category.sort.newest");
  hotestBtn = make(0, 80, "hotestNormalBG", "hotestSelectBG", "category.sort.hot");
  numberBtn = make(2, 150, "numberNormalBG", "numberSelectBG", "category.sort.grade");
  // Has to agree with the tag used in initSortFeedContent, or the marked button and the order of
  // the first page would differ.
  hotestBtn->setSelected(true);
  view()->addSubview(bar);
}

void CategoryContentViewController::initSortFeedContent() {
  // The bar opens on 热门, so the first page comes in the order that button asks for.
  sortInt = sortCodeForTag(0);
}

// Tags outside 0 to 2 are ignored. The chosen filters stay in force, since only the order and the
// page number change here.
void CategoryContentViewController::sortDidChange(int tag) {
  if (tag < 0 || tag > 2) return;
  isPassToUI = false;
  sortInt = sortCodeForTag(tag);
  hotestBtn->setSelected(tag == 0);
  newestBtn->setSelected(tag == 1);
  numberBtn->setSelected(tag == 2);
  app::UsageStats::mobLogEvent("CategorySort", sortLabelForTag(tag));
  // The old tiles go at once, so the grid is empty until the reply is laid out.
  removeTiles();
  videoItemNumOnScrollView = 0;
  videoItemPageNum = 1;
  // Asks replyParsed for the plain layout. Clearing isOption drops the panel layout a still
  // unanswered pick had asked for.
  isSort = true;
  isOption = false;
  startNewQuery();
}

// Builds the grid anew for n tiles and scrolls to the top. The tiles get keys 0 to n - 1, which
// fit the records because the callers have set videoItemNumOnScrollView to 0.
void CategoryContentViewController::addForScrollViewForVideoItemsSort(int n) {
  removeTiles();
  const double w = categoryContentScrollView->frame().size.width;
  categoryContentScrollView->setContentSize(ui::Size{w, gridHeight(n)});
  for (int i = 0; i < n; ++i) castDic[i] = addTile(tileFrame(i, 12));
  ui::Rect f = refreshHeaderView->frame();
  // A full page may have another behind it, so the footer sits at the end of the content. A
  // shorter page is the last one, and the footer is moved away.
  f.origin.y = n == CategoryQuery::kPageSize ? categoryContentScrollView->contentSize().height - kFooterHeight
                                             : kFooterOutOfReach;
  refreshHeaderView->setFrame(f);
  categoryContentScrollView->setContentOffset(ui::Point{0, 0}, false);
}

void CategoryContentViewController::initSortBtns() {
  auto weak = weakSelf();
  const ui::Font font = ui::Font::named("Helvetica", 13);
  const std::pair<const std::shared_ptr<VideoSortButton>&, const char*> buttons[] = {
      {hotSortBtn, "热门"}, {updateSortBtn, "更新"}, {gradeSortBtn, "评分"}};
  int tag = 1;
  for (const auto& [button, title] : buttons) {
    button->setTitle(title);
    // Tags run 1, 2, 3 in the order of the array, and sortAction uses them directly as the sort
    // code. Changing the order of the array would change what is asked for.
    button->setTag(tag++);
    button->titleLabel()->setFont(font);
    button->setTitleColor(ui::Color::grayColor(), ui::ControlStateNormal);
    button->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control& c) {
      auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock());
      if (auto* b = dynamic_cast<VideoSortButton*>(&c); self && b) self->sortAction(*b);
    });
  }
}

void CategoryContentViewController::sortAction(VideoSortButton& sender) {
  // Tells the next pull at the bottom to work out the remaining count afresh from the new total.
  isSortOrOptionFlag = true;
  removeTiles();
  videoItemNumOnScrollView = 0;
  videoItemPageNum = 1;
  sortInt = sender.tag();
  isSort = true;
  isOption = false;
  startNewQuery();
  const std::string chosen = sender.title();
  for (const auto& b : sortBackgroundView->subviewsOfType<ui::Button>()) {
    b->titleLabel()->setFont(ui::Font::named("Helvetica", 13));
    // The chosen button is found by its title, so the three titles must differ.
    b->setTitleColor(b->title() == chosen ? ui::Color::rgb(1, 0, 0) : ui::Color::grayColor(), ui::ControlStateNormal);
  }
  const double w = categoryContentScrollView->frame().size.width;
  // An empty grid for the time of waiting: fullPageHeight(0) is 62, with the footer at its end.
  // The reply's layout replaces both.
  categoryContentScrollView->setContentSize(ui::Size{w, fullPageHeight(0)});
  ui::Rect f = refreshHeaderView->frame();
  f.origin.y = categoryContentScrollView->contentSize().height - kFooterHeight;
  refreshHeaderView->setFrame(f);
  categoryContentScrollView->setContentOffset(ui::Point{0, 0}, false);
}

// ---- The options panel ----

void CategoryContentViewController::loadVideoCategoryPlistInfo() {
  // Without a dictionary for the category rowNumber is 0, and the panel has no rows and no height.
  optionDic = optionDicFromBundle(naviTitle);
  const ui::Dictionary* rows = optionDic.dictionary();
  rowNumber = rows ? static_cast<int>(rows->size()) : 0;
}

// The Content strings go into the query; the Display strings decide which title is marked in the
// panel. They are kept apart because optionValue may turn a title into another value.
void CategoryContentViewController::initOptionFeedContent() {
  optionKindContent.clear();
  optionZoneContent.clear();
  optionTimeContent.clear();
  optionKindContentDisplay = optionZoneContentDisplay = optionTimeContentDisplay = kAll;
}

// Toggles the panel. Opening pushes the tiles down and makes the content taller by the panel's
// rows; closing takes both back.
void CategoryContentViewController::showAndHiddenOption() {
  isSortOrOptionFlag = true;
  ui::ScrollView& grid = *categoryContentScrollView;
  const ui::AnimationOptions linear{ui::AnimationCurve::Linear};
  if (!isOptionSelected) {
    // The block borrows local variables by reference, so animate has to run it before it returns.
    ui::View::animate(kPanelSeconds, 0, linear, [&] {
      if (optionButton) optionButton->setSelected(true);
      grid.setContentOffset(ui::Point{0, 0}, false);
      moveTiles(tileShift());
      grid.setContentSize(ui::Size{grid.contentSize().width, grid.contentSize().height + kOptionRowHeight * rowNumber});
    });
    // Comes after the content has grown, because addCover takes its size from the content.
    addOptionView();
    // Must be set before showNoResult, which places its picture by this flag.
    isOptionSelected = true;
    // An empty result's picture moves under the panel.
    if (InfoView::removeAll(categoryContentScrollView) > 0) showNoResult();
    return;
  }
  const int n = static_cast<int>(tiles_.size());
  ui::View::animate(kPanelSeconds, 0, linear, [&] {
    if (optionButton) optionButton->setSelected(false);
    moveTiles(-tileShift());
    // The height is worked out from the number of tiles instead of taking the panel's rows off
    // again: 12 tiles give 520, whatever height was set while the panel was open.
    grid.setContentSize(ui::Size{grid.frame().size.width, gridHeight(n)});
  });
  removeOptionView();
  isOptionSelected = false;
  // An empty result's picture goes back to the middle of the grid.
  if (InfoView::removeAll(categoryContentScrollView) > 0) showNoResult();
}

// A clear control over the tiles that closes the panel when touched. It must be added after the
// tiles to lie above them, so a layout made while the panel is open needs a new cover.
void CategoryContentViewController::addCover(double y) {
  const ui::Size content = categoryContentScrollView->contentSize();
  auto cover = ui::View::make<VideoOptionCoverView>(ui::Rect(0, y, content.width, content.height));
  cover->setIdentifier("category.option.cover");
  cover->setBackgroundColor(ui::Color::clear());
  auto weak = weakSelf();
  cover->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock())) self->showAndHiddenOption();
  });
  categoryContentScrollView->addSubview(cover);
}

// Finds the covers by type, as no pointer to them is kept, and so removes them however many there
// are.
void CategoryContentViewController::removeCovers() {
  for (const auto& c : categoryContentScrollView->subviewsOfType<VideoOptionCoverView>()) c->removeFromSuperview();
}

void CategoryContentViewController::addOptionView() {
  addCover(0);
  videoOptionViewController = std::make_shared<VideoOptionViewController>();
  auto panel = videoOptionViewController->view();
  // Starts with no height and grows to the full height of its rows.
  panel->setFrame(ui::Rect(0, 0, VideoOptionViewController::kWidth, 0));
  ui::View::animate(kPanelSeconds, [panel, h = kOptionRowHeight * rowNumber] {
    panel->setFrame(ui::Rect(0, 0, VideoOptionViewController::kWidth, h));
  });

  auto weak = weakSelf();
  const ui::Font font = optionFont();
  const auto rows = optionRows();
  // Bounded by both counts, since rowNumber comes from the dictionary and rows from optionRows().
  for (int p = 0; p < rowNumber && p < static_cast<int>(rows.size()); ++p) {
    singleOptionContentViewController = std::make_shared<SingleOptionContentViewController>();
    SingleOptionContentViewController& strip = *singleOptionContentViewController;
    strip.view()->setFrame(ui::Rect(0, kOptionRowHeight * p, SingleOptionContentViewController::kWidth,
                                    SingleOptionContentViewController::kHeight));
    strip.view()->setIdentifier("category.option.row." + std::to_string(p));
    // Each strip carries its own dark ground, under its buttons.
    auto ground = ui::View::make<ui::ImageView>(strip.view()->bounds());
    ground->setImage(ui::Image::named("singleOptionBG"));
    ground->setIdentifier("category.option.row." + std::to_string(p) + ".bg");
    strip.view()->insertSubviewBelow(ground, strip.sortScrollView.get());

    // Which filter a row sets depends on the category: 0 is kind, 1 zone and 2 time. With another
    // value no title in the row is marked.
    const int field = optionField(naviTitle, p);
    const std::string* marked = field == 0   ? &optionKindContentDisplay
                                : field == 1 ? &optionZoneContentDisplay
                                : field == 2 ? &optionTimeContentDisplay
                                             : nullptr;
    const ui::Rect sf = strip.sortScrollView->frame();
    double x = 0;
    for (size_t i = 0; i < rows[p].size(); ++i) {
      const std::string& title = rows[p][i];
      const double tw = std::ceil(font.sizeOf(title).width);
      // Buttons stand edge to edge, each 15 points wider than its text. Texts of 26 and 39 points
      // give buttons at 0 and 41 and a content width of 95.
      auto b = ui::View::make<ui::Button>(ui::Rect(x, sf.origin.y + 8, tw + 15, sf.size.height - 15));
      b->setCornerRadius(2);
      b->setTitle(title);
      b->titleLabel()->setTextAlignment(ui::TextAlignment::Center);
      b->titleLabel()->setFont(font);
      b->setTitleColor(ui::Color::white());
      b->setTag(p);
      b->setIdentifier("category.option." + std::to_string(p) + "." + std::to_string(i));
      b->setBackgroundColor(marked && title == *marked ? optionMarkColor() : ui::Color::clear());
      // The title is copied into the action, because rows ends with this method.
      b->addAction(ui::ControlEventTouchUpInside, [weak, p, title](ui::Control&) {
        if (auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock()))
          self->searchOption(p, title);
      });
      strip.sortScrollView->addSubview(b);
      x += tw + 15;
    }
    strip.sortScrollView->setContentSize(ui::Size{x, sf.size.height});
    strip.optionLeftArrowView->setImage(ui::Image::named("leftNoSpace"));
    // The right arrow shows that titles go on past the visible width. The left one starts without
    // space, as the strip opens at its beginning.
    strip.optionRightArrowView->setImage(ui::Image::named(x > sf.size.width ? "rightSpace" : "rightNoSpace"));
    videoOptionViewController->addStrip(singleOptionContentViewController);
  }
  // The panel goes into the page's view and not into the grid, so it does not move when the grid
  // scrolls.
  view()->addSubview(panel);
}

void CategoryContentViewController::removeOptionView() {
  if (videoOptionViewController) videoOptionViewController->view()->removeFromSuperview();
  videoOptionViewController.reset();
  singleOptionContentViewController.reset();
  removeCovers();
}

// Applies a pick while the panel stays open. A row that stands for no filter is ignored.
void CategoryContentViewController::searchOption(int row, const std::string& title) {
  if (optionField(naviTitle, row) < 0) return;
  isPassToUI = false;
  ui::Rect f = refreshHeaderView->frame();
  // Footer and content go back to their heights from viewDidLoad, with the panel's rows added to
  // the content. The option layout does not set them again, so they must be right here.
  f.origin.y = orignialFreshHeaderY;
  refreshHeaderView->setFrame(f);
  categoryContentScrollView->setContentSize(
      ui::Size{categoryContentScrollView->frame().size.width, orignialScrollContentY + kOptionRowHeight * rowNumber});
  // The pick is marked in its strip; the other titles of the strip lose their mark.
  if (videoOptionViewController && row < static_cast<int>(videoOptionViewController->strips().size())) {
    const auto& strip = videoOptionViewController->strips()[static_cast<size_t>(row)];
    for (const auto& b : strip->sortScrollView->subviewsOfType<ui::Button>()) {
      b->titleLabel()->setFont(optionFont());
      b->setTitleColor(ui::Color::white());
      b->setBackgroundColor(b->title() == title ? optionMarkColor() : ui::Color::clear());
    }
  }
  removeTiles();
  // The old cover would lie under the new tiles; addForScrollViewForVideoItemsOption puts a fresh
  // one above them.
  removeCovers();
  isOption = true;
  isSort = false;
  // Must come before startNewQuery, which builds the address from the filters.
  setOptionFeedAccording(row, title);
  videoItemPageNum = 1;
  videoItemNumOnScrollView = 0;
  startNewQuery();
}

// Changes the filter of this row and leaves the others, so picks in different rows work together.
// Both assignments after an if belong to it, as the comma joins them into one statement.
void CategoryContentViewController::setOptionFeedAccording(int row, const std::string& title) {
  const int field = optionField(naviTitle, row);
  const std::string value = optionValue(field, title);
  if (field == 0) optionKindContent = value, optionKindContentDisplay = title;
  if (field == 1) optionZoneContent = value, optionZoneContentDisplay = title;
  if (field == 2) optionTimeContent = value, optionTimeContentDisplay = title;
}

void CategoryContentViewController::addForScrollViewForVideoItemsOption(int n) {
  removeTiles();
  for (int i = 0; i < n; ++i) castDic[i] = addTile(tileFrame(i, 0));
  // The panel is placed in the page's view, while the grid begins kSortBarHeight lower, so the
  // offset in the grid is smaller than the panel's height. With a panel of 100 the tiles start at
  // 73 and the cover at 65, 8 points above them.
  moveTiles(kOptionRowHeight * rowNumber - 27);
  addCover(kOptionRowHeight * rowNumber - 35);
}

// ---- Load-more at the end of the grid ----

void CategoryContentViewController::addPullToRefreshHeader() {
  // refreshHeaderView is the load-more footer at the end of the content. The member with the
  // leading underscore is a different view, the pull-to-refresh header above the grid.
  ui::ScrollView& grid = *categoryContentScrollView;
  const double w = grid.frame().size.width;
  orignialFreshHeaderY = grid.contentSize().height - kFooterHeight;
  refreshHeaderView = ui::View::make<ui::View>(ui::Rect(0, orignialFreshHeaderY, w, kFooterHeight));
  refreshHeaderView->setIdentifier("category.footer");
  refreshHeaderView->setBackgroundColor(backgroundColor());
  refreshLabel = ui::View::make<ui::Label>(ui::Rect(0, 0, w, kFooterHeight));
  refreshLabel->setIdentifier("category.footer.label");
  refreshLabel->setBackgroundColor(ui::Color::clear());
  refreshLabel->setFont(ui::Font::boldSystem(12));
  refreshLabel->setTextAlignment(ui::TextAlignment::Center);
  refreshLabel->setText(textLoading);
  refreshArrow = ui::View::make<ui::ImageView>(ui::Rect(25, 10, 14, 23));
  refreshArrow->setImage(ui::Image::named("refreshArrow"));
  refreshSpinner = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Gray);
  refreshSpinner->setFrame(ui::Rect(15, 15, 20, 20));
  refreshSpinner->setHidesWhenStopped(true);
  refreshHeaderView->addSubview(refreshLabel);
  refreshHeaderView->addSubview(refreshArrow);
  refreshHeaderView->addSubview(refreshSpinner);
  grid.addSubview(refreshHeaderView);
  // Set last, because the scroll callbacks lead to code that uses the footer's label, arrow and
  // spinner.
  grid.setDelegate(std::dynamic_pointer_cast<ui::ScrollViewDelegate>(shared_from_this()));
}

void CategoryContentViewController::scrollViewWillBeginDragging(ui::ScrollView&) {
  // A drag closes the open panel, just as a touch on the cover does.
  if (isOptionSelected) showAndHiddenOption();
  if (!isLoading) isDragging = true;
}

void CategoryContentViewController::scrollViewDidScroll(ui::ScrollView& s) {
  if (_refreshHeaderView) _refreshHeaderView->scrollViewDidScroll(s);
}

void CategoryContentViewController::scrollViewDidEndDragging(ui::ScrollView& s, bool) {
  if (isLoading) return;
  isDragging = false;
  // With 320 points visible and a content of 697, the end is reached at an offset of 377. Content
  // shorter than the frame meets this at offset 0.
  if (s.contentOffset().y + s.frame().size.height >= s.contentSize().height) pullUpAtBottom();
  if (_refreshHeaderView) _refreshHeaderView->scrollViewDidEndDragging(s);
}

void CategoryContentViewController::pullUpAtBottom() {
  if (isLoading) return;
  pullSound();
  if (!app::NetworkStatus::isConnection()) {
    handleError();
    return;
  }
  // After a change of order or filter the first page is already shown, so the remaining count is
  // the total less one page. A total below one page gives 0 and not a negative number. This must
  // come before startLoading, which shows the count.
  if (isSortOrOptionFlag) {
    categoryRemainInt =
        categoryVideoItemTotal >= CategoryQuery::kPageSize ? categoryVideoItemTotal - CategoryQuery::kPageSize : 0;
    isSortOrOptionFlag = false;
  }
  startLoading();
}

// isLoading stays true until the reply, a failure, a new query or the timer in refresh() ends the
// cue; until then further pulls are ignored.
void CategoryContentViewController::startLoading() {
  isLoading = true;
  refreshLabel->setText("剩余 " + std::to_string(categoryRemainInt) + " 部影片");
  refreshArrow->setHidden(true);
  refreshSpinner->startAnimating();
  // The label is set before this call, so it shows the count as it stood at the pull. An empty
  // step means there is no batch to fetch.
  loadStep_ = startLoadMore();
  if (!loadStep_) {
    refresh();
    return;
  }
  auto weak = weakSelf();
  const uint64_t g = generation_;
  ui::RunLoop::postAfter(kBatchDelay, [weak, g] {
    if (auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock())) self->buildBatch(g);
  });
}

void CategoryContentViewController::refresh() {
  // Nothing was asked for: the cue shows for its time. A batch's cue lasts until its reply.
  auto weak = weakSelf();
  const uint64_t g = generation_;
  ui::RunLoop::postAfter(kLoadingSeconds, [weak, g] {
    auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock());
    // Ends a cue that has no batch behind it. If the query has changed or a batch is running, the
    // cue is not this timer's to stop.
    if (self && self->generation_ == g && self->isLoading && !self->loadStep_) self->stopLoading();
  });
}

void CategoryContentViewController::buildBatch(uint64_t generation) {
  // The user may have changed order or filter during the delay, and then the batch has no place in
  // the new grid.
  if (generation != generation_ || !loadStep_) return;
  ui::ScrollView& grid = *categoryContentScrollView;
  const double h = grid.contentSize().height;
  // Kept for loadMoreFailed, which restores this height.
  videoItemAddOriginalHeight = h;
  const int need = videoNeedLoadNum;
  // The division rounds up to whole rows: 7 tiles need (7 + 2) / 3 = 3 rows, so the content grows
  // by 381 points.
  const double newHeight = h + kRowPitch * ((need + 2) / 3);
  grid.setContentSize(ui::Size{grid.frame().size.width, newHeight});
  // The earlier tiles have had their turn and stay in tiles_; from here castDic names this batch
  // alone, which loadMoreFailed relies on.
  castDic.clear();
  // The new rows start where the footer stood. They are entered before the request is sent, so the
  // reply finds them.
  for (int i = 0; i < need; ++i) castDic[videoItemNumOnScrollView + i] = addTile(tileFrame(i, h - kFooterHeight));
  sendQuery(Batch::LoadMore);
  const double lift = 250 + (ui::Screen::main().bounds().size.height >= 568 ? 88 : 0);
  // Leaves the old end of the content lift points below the top of the grid, so earlier rows stay
  // in sight. From a height of 697 the offset is 447, or 359 on a screen of 568 points or more.
  // The lower limit is 0.
  grid.setContentOffset(ui::Point{0, std::max(0.0, h - lift)}, true);
  ui::Rect f = refreshHeaderView->frame();
  f.origin.y = newHeight - kFooterHeight;
  refreshHeaderView->setFrame(f);
  playVideoLoadedSound();
}

void CategoryContentViewController::loadMoreFailed() {
  if (!loadStep_) return;
  // The batch goes again and the counters go back, so the next pull asks for the same page.
  for (auto& [key, t] : castDic) {
    (void)key;
    t->view()->removeFromSuperview();
    // t refers into castDic and not into tiles_, so remove can shift the elements without changing
    // the value it compares with. castDic must therefore be cleared after the loop.
    tiles_.erase(std::remove(tiles_.begin(), tiles_.end(), t), tiles_.end());
  }
  castDic.clear();
  categoryContentScrollView->setContentSize(
      ui::Size{categoryContentScrollView->frame().size.width, videoItemAddOriginalHeight});
  ui::Rect f = refreshHeaderView->frame();
  f.origin.y = videoItemAddOriginalHeight - kFooterHeight;
  refreshHeaderView->setFrame(f);
  // Needs the step, so the step is dropped after it.
  undoLoadMore(*loadStep_);
  loadStep_.reset();
  stopLoading();
}

// isLoading is cleared at once, but the label, arrow and spinner wait for the end of the
// animation. The arrow is captured by itself, so the animation does not depend on the page.
void CategoryContentViewController::stopLoading() {
  isLoading = false;
  auto weak = weakSelf();
  auto arrow = refreshArrow;
  ui::View::animate(
      kPanelSeconds, [arrow] { arrow->setTransform(ui::AffineTransform::identity()); },
      [weak](bool) {
        if (auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock()))
          self->stopLoadingComplete();
      });
}

void CategoryContentViewController::stopLoadingComplete() {
  if (isLoading) return;  // a new load-more began meanwhile
  refreshLabel->setText(textLoading);
  refreshArrow->setHidden(false);
  refreshSpinner->stopAnimating();
}

void CategoryContentViewController::pullSound() { playSound("pull_sound"); }

void CategoryContentViewController::playVideoLoadedSound() { playSound("video_loaded"); }

void CategoryContentViewController::playSound(const char* name) {
  const std::string path = ui::Bundle::main().pathForResource(name, "wav");
  // A missing sound file is passed over silently.
  if (!path.empty()) ui::SoundService::playFile(path);
}

// ---- Pull-to-refresh above the grid ----

void CategoryContentViewController::refreshHeaderDidTriggerRefresh(ui::RefreshHeaderView&) {
  reloadTableViewDataSource();
  auto weak = weakSelf();
  // The request is sent when this delay is over, not at the pull. The timer carries no generation,
  // so it refreshes whichever query is current when it fires.
  ui::RunLoop::postAfter(kRefreshDelay, [weak] {
    if (auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock()))
      self->doneLoadingTableViewData();
  });
}

void CategoryContentViewController::reloadTableViewDataSource() { _reloading = true; }

void CategoryContentViewController::doneLoadingTableViewData() {
  _reloading = false;
  // Closes the header before the request goes out, so the header does not wait for the reply.
  if (_refreshHeaderView) _refreshHeaderView->scrollViewDataSourceDidFinishLoading(*categoryContentScrollView);
  // Left out during a load-more, whose request is already using the page number. The query keeps
  // its order, filters and tiles. If the first page failed, isSort or isOption is still set, and
  // this reply then lays out the grid.
  if (!isLoading) initCategoryInfoDownload();
}

}  // namespace screens::category
