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

ui::Color backgroundColor() { return app::ViewHelpers::uiColor(app::Palette::colorForViewBackground()); }

const char* logoFor(const std::string& title) {
  if (title == "电影") return "film-title";
  if (title == "电视剧") return "TV-title";
  if (title == "动漫") return "comic-title";
  if (title == "综艺") return "variety-title";
  if (title == "科教") return "education-title";
  if (title == "其他") return "other-title";
  return nullptr;
}

ui::Rect tileFrame(int i, double top) {
  return ui::Rect(18 + 100 * (i % 3), top + CategoryContentViewController::kRowPitch * (i / 3),
                  VideoItemViewController::kWidth, VideoItemViewController::kHeight);
}

// Content height of the first page for n tiles (room for the footer under five rows).
double firstPageHeight(int n) {
  const double rows = 127.0 * (n / 3);
  if (n < 13) return rows + (n % 3 == 0 ? 12 : 139);
  return rows + (n % 3 == 0 ? 62 : 189);
}

}  // namespace

// Carries one reply's parse results to the main thread, tagged with the query they belong to.
class CategoryContentViewController::ParseDelegate : public app::ParseOperationDelegate {
 public:
  ParseDelegate(std::weak_ptr<CategoryContentViewController> page, uint64_t generation, Batch kind)
      : page_(std::move(page)), generation_(generation), kind_(kind) {}
  void didFinishParsing(const std::vector<app::VideoBasicRecord>& records) override {
    ui::RunLoop::post([page = page_, g = generation_, k = kind_, records] {
      if (auto self = std::static_pointer_cast<CategoryContentViewController>(page.lock()))
        self->handleLoadedVideoInfo(g, k, records);
    });
  }
  void passTotalToUI(std::optional<int> total) override {
    ui::RunLoop::post([page = page_, g = generation_, total] {
      if (auto self = std::static_pointer_cast<CategoryContentViewController>(page.lock()))
        self->handleTotalNum(g, total);
    });
  }
  void parseErrorOccurred(const ui::XmlError&) override {
    ui::RunLoop::post([page = page_, g = generation_] {
      auto self = std::static_pointer_cast<CategoryContentViewController>(page.lock());
      if (self && self->generation_ == g) self->handleError();
    });
  }

 private:
  std::weak_ptr<CategoryContentViewController> page_;
  uint64_t generation_;
  Batch kind_;
};

CategoryContentViewController::CategoryContentViewController(bool useDivideBtn, app::PosterLoader* loader)
    : loader_(loader), isDivideBtn_(useDivideBtn) {}

CategoryContentViewController::~CategoryContentViewController() {
  if (detailsObserver_) ui::NotificationCenter::defaultCenter().removeObserver(detailsObserver_);
  if (request_) ui::HttpClient::cancel(request_);
  if (queue_) queue_->cancelAllOperations();
  for (auto& t : tiles_)
    if (t->isViewLoaded()) t->view()->removeFromSuperview();
}

void CategoryContentViewController::loadView() {
  auto root = ui::View::make<ui::View>(ui::Rect(0, 0, 320, 367));
  root->setIdentifier("category.page");
  grid_ = ui::View::make<ui::ScrollView>(ui::Rect(0, kSortBarHeight, 320, 367 - kSortBarHeight));
  grid_->setIdentifier("category.grid");
  grid_->setAutoresizingMask(ui::FlexibleSize);
  grid_->setAlwaysBounceVertical(true);
  root->addSubview(grid_);
  setView(root);
}

void CategoryContentViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  ui::NotificationCenter::defaultCenter().post("ShowTabBar");
  view()->setBackgroundColor(backgroundColor());
  initLogo();
  addSortViewOnTop();
  optionRows_ = optionRowsFromBundle(naviTitle_);
  grid_->setContentSize(ui::Size(grid_->frame().size.width, kOriginalContentHeight));
  addBarbuttonItem();
  query_.naviTitle = naviTitle_;
  query_.sortInt = sortCodeForTag(0);  // the bar opens on 热门 and the first page is in that order
  isSort_ = true;
  startNewQuery();
  addPullToRefreshHeader();
  if (!topHeader_) {
    const double h = grid_->frame().size.height;
    topHeader_ = ui::View::make<ui::RefreshHeaderView>(ui::Rect(0, -h, grid_->frame().size.width, h));
    topHeader_->setIdentifier("category.refresh");
    topHeader_->setDelegate(std::dynamic_pointer_cast<ui::RefreshHeaderDelegate>(shared_from_this()));
    grid_->addSubview(topHeader_);
  }
  topHeader_->refreshLastUpdatedDate();
  grid_->setDelegate(std::dynamic_pointer_cast<ui::ScrollViewDelegate>(shared_from_this()));

  auto weak = weakSelf();
  auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
  swipe->setDirection(ui::SwipeRight);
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

void CategoryContentViewController::initLogo() {
  const char* name = logoFor(naviTitle_);
  const ui::Image image = name ? ui::Image::named(name) : ui::Image();
  logoImageView_ = ui::View::make<ui::ImageView>(
      ui::Rect(0, 5, image ? image.size().width / 2 : 0, image ? image.size().height / 2 : 0));
  logoImageView_->setImage(image);
  logoImageView_->setIdentifier("category.page.title");
  navigationItem().setTitleView(logoImageView_);
}

void CategoryContentViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (auto d = app::AppDelegate::appDelegate()) d->hideTabBar(false);
  grid_->setBackgroundColor(backgroundColor());
  const char* name = logoFor(naviTitle_);
  if (logoImageView_) logoImageView_->setImage(name ? ui::Image::named(name) : ui::Image());
  navigationItem().setTitleView(logoImageView_);
  setTitle("");
}

void CategoryContentViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  if (logoImageView_) logoImageView_->setImage(ui::Image());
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
  if (naviTitle_ == "其他") return;
  const ui::Image down = ui::Image::named("optionDown");
  optionButton_ =
      ui::View::make<ui::Button>(ui::Rect(0, 0, down ? down.size().width : 50, down ? down.size().height : 30));
  optionButton_->setBackgroundImage(down.stretchable(7, 0), ui::ControlStateNormal);
  optionButton_->setBackgroundImage(ui::Image::named("optionUp").stretchable(7, 0), ui::ControlStateSelected);
  optionButton_->setIdentifier("category.option");
  optionButton_->addAction(ui::ControlEventTouchUpInside, [page](ui::Control&) {
    if (auto self = page()) self->showAndHiddenOption();
  });
  navigationItem().setRightBarButtonItem(ui::BarButtonItem::withCustomView(optionButton_));
}

void CategoryContentViewController::backAction() {
  if (auto nav = navigationController()) nav->popViewController(true);
}

// --- The sort bar ---

void CategoryContentViewController::addSortViewOnTop() {
  auto bar = ui::View::make<ui::View>(ui::Rect(0, 0, view()->bounds().size.width, kSortBarHeight));
  bar->setIdentifier("category.sortbar");
  bar->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForSortBtnViewBG()));
  auto weak = weakSelf();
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
  newestBtn_ = make(1, 10, "newestNormalBG", "newestSelectBG", "category.sort.newest");
  hotestBtn_ = make(0, 80, "hotestNormalBG", "hotestSelectBG", "category.sort.hot");
  numberBtn_ = make(2, 150, "numberNormalBG", "numberSelectBG", "category.sort.grade");
  hotestBtn_->setSelected(true);
  view()->addSubview(bar);
}

void CategoryContentViewController::sortDidChange(int tag) {
  if (tag < 0 || tag > 2) return;
  query_.sortInt = sortCodeForTag(tag);
  hotestBtn_->setSelected(tag == 0);
  newestBtn_->setSelected(tag == 1);
  numberBtn_->setSelected(tag == 2);
  app::UsageStats::mobLogEvent("CategorySort", sortLabelForTag(tag));
  removeTiles();
  isSort_ = true;
  isOption_ = false;
  startNewQuery();
}

// --- The query and its replies ---

void CategoryContentViewController::startNewQuery() {
  // Whatever an older query still has on its way is dropped from here on.
  ++generation_;
  paging_.resetForQuery();
  query_.page = 1;
  loadStep_.reset();
  if (isLoading_) stopLoading();
  initCategoryInfoDownload();
}

void CategoryContentViewController::initCategoryInfoDownload() {
  sendQuery(query_.page == 1 && !paging_.totalTaken ? Batch::FirstPage : Batch::Refresh);
}

void CategoryContentViewController::sendQuery(Batch kind) {
  const std::string url = query_.url();
  if (url.empty()) return;
  // An older request is left to answer: its reply is dropped on arrival (see replyArrived).
  activity_.begin();
  auto weak = weakSelf();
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
  request_ = 0;
  if (!reply.ok()) {
    port::Logf(port::kLogWarning, "Error downloading details video item data: %s\n", reply.errorText.c_str());
    if (kind == Batch::LoadMore) loadMoreFailed();
    handleError();
    return;
  }
  queue_ = std::make_shared<ui::OperationQueue>("CategoryParseQueue");
  parseDelegate_ = std::make_shared<ParseDelegate>(weakSelf(), generation, kind);
  queue_->addOperation(std::make_shared<app::ParseOperation>(reply.body, parseDelegate_));
}

void CategoryContentViewController::handleLoadedVideoInfo(uint64_t generation, Batch kind,
                                                          std::vector<app::VideoBasicRecord> records) {
  if (generation != generation_) return;
  const int n = std::min<int>(static_cast<int>(records.size()), CategoryQuery::kPageSize);
  if (kind != Batch::LoadMore && (isSort_ || isOption_)) {
    layoutFirstPage(n);
    isSort_ = isOption_ = false;
  }
  for (size_t i = 0; i < records.size() && i < castDic_.size(); ++i) {
    const app::VideoBasicRecord& rec = records[i];
    VideoItem item;
    item.videoID = rec.videoIDString.value_or("");
    item.name = rec.videoName.value_or("");
    item.grade = rec.videoNumberString.value_or("");
    item.imageLink = posterURL("/movies/126X168/", rec.imageURLString.value_or(""));
    castDic_[i]->showVideo(item);
    castDic_[i]->addCategoryGestureAction();
  }
  if (kind == Batch::LoadMore) {
    loadStep_.reset();
    stopLoading();
  }
}

void CategoryContentViewController::handleTotalNum(uint64_t generation, std::optional<int> total) {
  if (generation != generation_) return;
  paging_.takeTotal(total);
}

void CategoryContentViewController::handleError() {
  if (auto d = app::AppDelegate::appDelegate()) d->netNotGood();
}

// --- The grid ---

std::shared_ptr<VideoItemViewController> CategoryContentViewController::addTile(const ui::Rect& frame) {
  auto tile =
      loader_ ? std::make_shared<VideoItemViewController>(*loader_) : std::make_shared<VideoItemViewController>();
  tile->view()->setFrame(frame);
  grid_->addSubview(tile->view());
  tiles_.push_back(tile);
  return tile;
}

void CategoryContentViewController::removeTiles() {
  for (auto& t : tiles_) t->view()->removeFromSuperview();
  tiles_.clear();
  castDic_.clear();
}

void CategoryContentViewController::layoutFirstPage(int n) {
  removeTiles();
  const bool underPanel = isOption_ && isOptionSelected_;
  const double top = underPanel ? kOptionRowHeight * static_cast<double>(optionRows_.size()) - 27 : 12;
  if (!underPanel) grid_->setContentSize(ui::Size(grid_->frame().size.width, firstPageHeight(n)));
  for (int i = 0; i < n; ++i) castDic_.push_back(addTile(tileFrame(i, top)));
  if (underPanel) {
    if (optionCover_) grid_->addSubview(optionCover_);  // the cover stays above the new tiles
  } else {
    ui::Rect f = refreshHeaderView_->frame();
    f.origin.y = n == CategoryQuery::kPageSize ? grid_->contentSize().height - kFooterHeight : 1e9;
    refreshHeaderView_->setFrame(f);
    grid_->setContentOffset(ui::Point(0, 0), false);
  }
}

// --- Load-more at the end of the grid ---

void CategoryContentViewController::addPullToRefreshHeader() {
  const double w = grid_->frame().size.width;
  orignialFreshHeaderY_ = grid_->contentSize().height - kFooterHeight;
  refreshHeaderView_ = ui::View::make<ui::View>(ui::Rect(0, orignialFreshHeaderY_, w, kFooterHeight));
  refreshHeaderView_->setIdentifier("category.footer");
  refreshHeaderView_->setBackgroundColor(backgroundColor());
  refreshLabel_ = ui::View::make<ui::Label>(ui::Rect(0, 0, w, kFooterHeight));
  refreshLabel_->setIdentifier("category.footer.label");
  refreshLabel_->setBackgroundColor(ui::Color::clear());
  refreshLabel_->setFont(ui::Font::boldSystem(12));
  refreshLabel_->setTextAlignment(ui::TextAlignment::Center);
  refreshLabel_->setText(kTextLoading);
  refreshArrow_ = ui::View::make<ui::ImageView>(ui::Rect(25, 10, 14, 23));
  refreshArrow_->setImage(ui::Image::named("refreshArrow"));
  refreshSpinner_ = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Gray);
  refreshSpinner_->setFrame(ui::Rect(15, 15, 20, 20));
  refreshSpinner_->setHidesWhenStopped(true);
  refreshHeaderView_->addSubview(refreshLabel_);
  refreshHeaderView_->addSubview(refreshArrow_);
  refreshHeaderView_->addSubview(refreshSpinner_);
  grid_->addSubview(refreshHeaderView_);
}

void CategoryContentViewController::scrollViewWillBeginDragging(ui::ScrollView&) {
  if (isOptionSelected_) showAndHiddenOption();
  if (!isLoading_) isDragging_ = true;
}

void CategoryContentViewController::scrollViewDidScroll(ui::ScrollView& s) {
  if (topHeader_) topHeader_->scrollViewDidScroll(s);
}

void CategoryContentViewController::scrollViewDidEndDragging(ui::ScrollView& s, bool) {
  if (isLoading_) return;
  isDragging_ = false;
  if (s.contentOffset().y + s.frame().size.height >= s.contentSize().height) pullUpAtBottom();
  if (topHeader_) topHeader_->scrollViewDidEndDragging(s);
}

void CategoryContentViewController::pullUpAtBottom() {
  if (isLoading_) return;
  playSound("pull_sound");
  if (!app::NetworkStatus::isConnection()) {
    handleError();
    return;
  }
  if (isSortOrOptionFlag_) {
    paging_.remain = paging_.total >= CategoryQuery::kPageSize ? paging_.total - CategoryQuery::kPageSize : 0;
    isSortOrOptionFlag_ = false;
  }
  startLoading();
}

void CategoryContentViewController::startLoading() {
  isLoading_ = true;
  refreshLabel_->setText("剩余 " + std::to_string(paging_.remain) + " 部影片");
  refreshArrow_->setHidden(true);
  refreshSpinner_->startAnimating();
  loadStep_ = paging_.startLoadMore(query_.page);
  auto weak = weakSelf();
  const uint64_t g = generation_;
  if (!loadStep_) {
    // Nothing remains: the cue shows for its time and nothing is asked for.
    ui::RunLoop::postAfter(kLoadingSeconds, [weak, g] {
      auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock());
      if (self && self->generation_ == g && self->isLoading_ && !self->loadStep_) self->stopLoading();
    });
    return;
  }
  ui::RunLoop::postAfter(kBatchDelay, [weak, g] {
    if (auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock())) self->buildBatch(g);
  });
}

void CategoryContentViewController::buildBatch(uint64_t generation) {
  if (generation != generation_ || !loadStep_) return;
  const double h = grid_->contentSize().height;
  videoItemAddOriginalHeight_ = h;
  const int need = loadStep_->count;
  const double newHeight = h + kRowPitch * ((need + 2) / 3);
  grid_->setContentSize(ui::Size(grid_->frame().size.width, newHeight));
  castDic_.clear();
  for (int i = 0; i < need; ++i) castDic_.push_back(addTile(tileFrame(i, h - kFooterHeight)));
  sendQuery(Batch::LoadMore);
  const double lift = 250 + (ui::Screen::main().bounds().size.height >= 568 ? 88 : 0);
  grid_->setContentOffset(ui::Point(0, std::max(0.0, h - lift)), true);
  ui::Rect f = refreshHeaderView_->frame();
  f.origin.y = newHeight - kFooterHeight;
  refreshHeaderView_->setFrame(f);
  playSound("video_loaded");
}

void CategoryContentViewController::loadMoreFailed() {
  if (!loadStep_) return;
  // The batch goes again and the counters go back, so the next pull asks for the same page.
  for (auto& t : castDic_) {
    t->view()->removeFromSuperview();
    tiles_.erase(std::remove(tiles_.begin(), tiles_.end(), t), tiles_.end());
  }
  castDic_.clear();
  grid_->setContentSize(ui::Size(grid_->frame().size.width, videoItemAddOriginalHeight_));
  ui::Rect f = refreshHeaderView_->frame();
  f.origin.y = videoItemAddOriginalHeight_ - kFooterHeight;
  refreshHeaderView_->setFrame(f);
  paging_.undoLoadMore(*loadStep_, query_.page);
  loadStep_.reset();
  stopLoading();
}

void CategoryContentViewController::stopLoading() {
  isLoading_ = false;
  refreshLabel_->setText(kTextLoading);
  refreshArrow_->setHidden(false);
  refreshSpinner_->stopAnimating();
}

void CategoryContentViewController::playSound(const char* name) {
  const std::string path = ui::Bundle::main().pathForResource(name, "wav");
  if (!path.empty()) ui::SoundService::playFile(path);
}

// --- Pull-to-refresh above the grid ---

void CategoryContentViewController::refreshHeaderDidTriggerRefresh(ui::RefreshHeaderView&) {
  reloading_ = true;
  auto weak = weakSelf();
  ui::RunLoop::postAfter(kRefreshDelay, [weak] {
    auto self = std::static_pointer_cast<CategoryContentViewController>(weak.lock());
    if (!self) return;
    self->reloading_ = false;
    if (self->topHeader_) self->topHeader_->scrollViewDataSourceDidFinishLoading(*self->grid_);
    if (!self->isLoading_) self->initCategoryInfoDownload();
  });
}

// --- The options panel ---

void CategoryContentViewController::showAndHiddenOption() {
  isSortOrOptionFlag_ = true;
  const double shift = tileShift();
  if (!isOptionSelected_) {
    if (optionButton_) optionButton_->setSelected(true);
    grid_->setContentOffset(ui::Point(0, 0), false);
    for (auto& t : tiles_) {
      ui::Rect f = t->view()->frame();
      f.origin.y += shift;
      t->view()->setFrame(f);
    }
    const ui::Size s = grid_->contentSize();
    grid_->setContentSize(ui::Size(s.width, s.height + kOptionRowHeight * static_cast<double>(optionRows_.size())));
    addOptionView();
    isOptionSelected_ = true;
    return;
  }
  if (optionButton_) optionButton_->setSelected(false);
  for (auto& t : tiles_) {
    ui::Rect f = t->view()->frame();
    f.origin.y -= shift;
    t->view()->setFrame(f);
  }
  const int n = static_cast<int>(tiles_.size());
  grid_->setContentSize(ui::Size(
      grid_->frame().size.width,
      std::max(firstPageHeight(std::min(n, 15)), grid_->contentSize().height - kOptionRowHeight * optionRows_.size())));
  removeOptionView();
  isOptionSelected_ = false;
}

void CategoryContentViewController::addOptionView() {
  auto weak = weakSelf();
  auto page = [weak] { return std::static_pointer_cast<CategoryContentViewController>(weak.lock()); };
  auto cover = ui::View::make<ui::Button>(ui::Rect(0, 0, grid_->contentSize().width, grid_->contentSize().height));
  cover->setIdentifier("category.option.cover");
  cover->setBackgroundColor(ui::Color::clear());
  cover->addAction(ui::ControlEventTouchUpInside, [page](ui::Control&) {
    if (auto self = page()) self->showAndHiddenOption();
  });
  optionCover_ = cover;
  grid_->addSubview(cover);

  const double w = view()->bounds().size.width;
  optionPanel_ = ui::View::make<ui::View>(ui::Rect(0, 0, w, kOptionRowHeight * optionRows_.size()));
  optionPanel_->setIdentifier("category.option.panel");
  optionPanel_->setBackgroundColor(backgroundColor());
  for (size_t p = 0; p < optionRows_.size(); ++p) {
    auto strip = ui::View::make<ui::ScrollView>(ui::Rect(0, kOptionRowHeight * p, w, kOptionRowHeight));
    strip->setIdentifier("category.option.row." + std::to_string(p));
    strip->setShowsHorizontalScrollIndicator(false);
    strip->setShowsVerticalScrollIndicator(false);
    auto bg = ui::View::make<ui::ImageView>(ui::Rect(0, 0, w, kOptionRowHeight));
    bg->setImage(ui::Image::named("singleOptionBG"));
    optionPanel_->addSubview(bg);
    const int field = optionField(naviTitle_, static_cast<int>(p));
    const std::string marked = field >= 0 ? optionDisplay_[field] : std::string();
    const ui::Font font = ui::Font::named("Helvetica", 13);
    double x = 0;
    for (size_t i = 0; i < optionRows_[p].size(); ++i) {
      const std::string& title = optionRows_[p][i];
      const double tw = std::ceil(font.sizeOf(title).width);
      auto b = ui::View::make<ui::Button>(ui::Rect(x, 8, tw + 15, kOptionRowHeight - 15));
      b->setCornerRadius(2);
      b->setTitle(title);
      b->setTitleColor(ui::Color::white());
      b->titleLabel()->setFont(font);
      b->setTag(static_cast<int>(p));
      b->setIdentifier("category.option." + std::to_string(p) + "." + std::to_string(i));
      b->setBackgroundColor(title == marked ? app::ViewHelpers::uiColor(app::Palette::colorForOptionBtnColor())
                                            : ui::Color::clear());
      const int row = static_cast<int>(p);
      b->addAction(ui::ControlEventTouchUpInside, [page, row, title](ui::Control&) {
        if (auto self = page()) self->searchOption(row, title);
      });
      strip->addSubview(b);
      x += tw + 15;
    }
    strip->setContentSize(ui::Size(x, kOptionRowHeight));
    optionPanel_->addSubview(strip);
  }
  view()->addSubview(optionPanel_);
}

void CategoryContentViewController::removeOptionView() {
  if (optionPanel_) optionPanel_->removeFromSuperview();
  optionPanel_.reset();
  if (optionCover_) optionCover_->removeFromSuperview();
  optionCover_.reset();
}

void CategoryContentViewController::searchOption(int row, const std::string& title) {
  const int field = optionField(naviTitle_, row);
  if (field < 0) return;
  const std::string value = optionValue(field, title);
  if (field == 0) query_.kind = value;
  if (field == 1) query_.zone = value;
  if (field == 2) query_.time = value;
  optionDisplay_[field] = title;
  // The marks follow the pick.
  if (optionPanel_) {
    const auto& strips = optionPanel_->subviews();
    for (const auto& v : strips) {
      if (v->identifier() != "category.option.row." + std::to_string(row)) continue;
      for (const auto& b : v->subviews()) {
        auto* button = dynamic_cast<ui::Button*>(b.get());
        if (!button) continue;
        button->setBackgroundColor(button->title() == title
                                       ? app::ViewHelpers::uiColor(app::Palette::colorForOptionBtnColor())
                                       : ui::Color::clear());
      }
    }
  }
  ui::Rect f = refreshHeaderView_->frame();
  f.origin.y = orignialFreshHeaderY_;
  refreshHeaderView_->setFrame(f);
  grid_->setContentSize(ui::Size(grid_->frame().size.width,
                                 kOriginalContentHeight + kOptionRowHeight * static_cast<double>(optionRows_.size())));
  removeTiles();
  isOption_ = true;
  isSort_ = false;
  startNewQuery();
}

// --- Details ---

void CategoryContentViewController::showVideoDetails(const ui::Value& userInfo) {
  // Only the page on screen answers, and only for a tile of its own grid.
  if (!isVisible()) return;
  const std::string id = userInfo[kCategoryIDKey].stringValue();
  const bool mine = std::any_of(tiles_.begin(), tiles_.end(), [&](const auto& t) { return t->videoIDStr() == id; });
  if (!mine) return;
  openDetailsFromCategory(navigationController(), id, openingFromTile(userInfo, categoryNameStr_));
}

}  // namespace screens::category
