/*
 * Fills the category tab and keeps its rows current. Both the first load and every refresh go
 * through initRoughCategoryInfoDownload, which chooses feed, cache or built-in list and hands the
 * result to setList, the one place that replaces tableList_ and reloads the table. The table
 * callbacks then read tableList_ by row index, to fill a cell or to open a category's page.
 * Replies and delayed work hold the screen only weakly, so they do nothing once it has gone.
 */
#include "screens/category/CategoryTableViewController.h"

#include "app/feeds/FeedCache.h"
#include "app/feeds/FeedRequest.h"
#include "app/posters/PosterLoader.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/NetworkStatus.h"
#include "app/shell/UsageStats.h"
#include "app/toolbox/Palette.h"
#include "app/toolbox/ViewHelpers.h"
#include "port/PortLog.h"
#include "screens/category/CategoryContentViewController.h"
#include "ui/FileManager.h"
#include "ui/RunLoop.h"
#include "ui/view/Application.h"
#include "ui/view/Font.h"
#include "ui/view/NavigationController.h"

namespace screens::category {

namespace {

ui::Color pattern(const char* name) { return ui::Color::patternImage(ui::Image::named(name)); }

}  // namespace

// The fixed frames are for a 320-point row; layoutSubviews fits the title and arrow to the real
// width later. The vertical offsets centre things in the 50-point row: the icon at (50 - 40) / 2 =
// 5, the arrow at (50 - 16) / 2 = 17.
CategoryTableViewCell::CategoryTableViewCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier) {
  cellBG = ui::View::make<ui::View>(ui::Rect(0, 0, 320, CategoryTableViewController::kRowHeight));
  cellBG->setBackgroundColor(pattern("categoryCellBG"));
  setBackgroundView(cellBG);
  auto selected = ui::View::make<ui::View>(ui::Rect(0, 0, 320, CategoryTableViewController::kRowHeight));
  selected->setBackgroundColor(pattern("categorySelectCellBG"));
  setSelectedBackgroundView(selected);
  cellImageBG = ui::View::make<ui::View>(ui::Rect(12, 5, 40, 40));
  cellImageBG->setBackgroundColor(ui::Color::clear());
  cellImage = ui::View::make<ui::ImageView>(ui::Rect(0, 0, 40, 40));
  cellImage->setIdentifier("category.row.icon");
  cellImageBG->addSubview(cellImage);
  cellTitleLabel = ui::View::make<ui::Label>(ui::Rect(66, 0, 200, 50));
  cellTitleLabel->setFont(ui::Font::named("Helvetica-Bold", 18));
  cellTitleLabel->setTextColor(ui::Color::black());
  cellTitleLabel->setBackgroundColor(ui::Color::clear());
  cellSelectedImage = ui::View::make<ui::ImageView>(ui::Rect(290, 17, 10, 16));
  cellSelectedImage->setImage(ui::Image::named("arrowB"));
  contentView()->addSubview(cellImageBG);
  contentView()->addSubview(cellTitleLabel);
  contentView()->addSubview(cellSelectedImage);
  setSelectionStyle(ui::TableViewCellSelectionStyle::Gray);
}

// The arrow is a picture of its own, so the base class's highlight does not recolour it; it has to
// be swapped here in both directions.
void CategoryTableViewCell::setHighlighted(bool highlighted, bool animated) {
  ui::TableViewCell::setHighlighted(highlighted, animated);
  cellSelectedImage->setImage(ui::Image::named(highlighted ? "arrowW" : "arrowB"));
}

void CategoryTableViewCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double w = bounds().size.width;
  // The title gives up 66 points on the left for the icon and 40 on the right for the arrow. At a
  // width of 320 it is 214 wide and ends at 280, with the arrow from 290 to 300; at 375 it ends at
  // 335, with the arrow from 345.
  cellTitleLabel->setFrame(ui::Rect(66, 0, w - 66 - 40, CategoryTableViewController::kRowHeight));
  cellSelectedImage->setFrame(ui::Rect(w - 30, 17, 10, 16));
}

// A null loader_ stands for the shared loader, which cellForRow looks up when it fills a row.
CategoryTableViewController::CategoryTableViewController() : loader_(nullptr) {}

CategoryTableViewController::CategoryTableViewController(app::PosterLoader& loader) : loader_(&loader) {}

CategoryTableViewController::~CategoryTableViewController() {
  // An id of 0 means no request is out. The spinner needs no care here, as activity_ gives up its
  // share in its own destructor.
  if (listRequest_) ui::HttpClient::cancel(listRequest_);
}

void CategoryTableViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  initLogo();
  view()->setIdentifier("category.list");
  tableView()->setIdentifier("category.table");
  tableView()->setRowHeight(kRowHeight);
  tableView()->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForViewBackground()));
  tableView()->setSeparatorStyle(ui::TableViewSeparatorStyle::None);
  tableView()->setSeparatorColor(ui::Color::clear());
  // Made once and placed wholly above the rows, at y = -h, so it comes into sight only when the
  // table is pulled down. The sizes 480 and 320 serve while the bounds are still empty.
  if (!refreshHeaderView_) {
    const double h = tableView()->bounds().size.height > 0 ? tableView()->bounds().size.height : 480;
    const double w = view()->bounds().size.width > 0 ? view()->bounds().size.width : 320;
    refreshHeaderView_ = ui::View::make<ui::RefreshHeaderView>(ui::Rect(0, -h, w, h));
    refreshHeaderView_->setIdentifier("category.refresh");
    // shared_from_this needs the controller to be owned by a shared_ptr already, which is why this
    // is done here and not in a constructor.
    refreshHeaderView_->setDelegate(std::dynamic_pointer_cast<ui::RefreshHeaderDelegate>(shared_from_this()));
    tableView()->addSubview(refreshHeaderView_);
  }
  refreshHeaderView_->refreshLastUpdatedDate();
  // Last, because without a network the rows are set and the table reloaded before this call
  // returns.
  initRoughCategoryInfoDownload();
}

void CategoryTableViewController::initLogo() {
  const ui::Image image = ui::Image::named("category-title");
  // The title picture is shown at half its size, so one of 120 x 40 gets a 60 x 20 frame; a
  // missing picture gives an empty frame.
  auto logo = ui::View::make<ui::ImageView>(
      ui::Rect(0, 5, image ? image.size().width / 2 : 0, image ? image.size().height / 2 : 0));
  logo->setImage(image);
  logo->setIdentifier("category.title");
  navigationItem().setTitleView(logo);
}

void CategoryTableViewController::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  if (auto d = app::AppDelegate::appDelegate()) d->hideTabBar(false);
  // Made anew at each appearance because viewWillDisappear takes the title view away.
  initLogo();
}

void CategoryTableViewController::viewWillDisappear(bool animated) {
  ui::TableViewController::viewWillDisappear(animated);
  navigationItem().setTitleView(nullptr);
}

void CategoryTableViewController::setList(std::vector<CategoryEntry> list) {
  tableList_ = std::move(list);
  // Before the view is loaded the rows are only stored, without touching the table.
  if (isViewLoaded()) tableView()->reloadData();
}

// The offline branch finishes at once, from the cache or the built-in list; the online branch
// returns with the old rows still showing and replaces them when a good reply comes. The cache is
// not read when an online load fails.
void CategoryTableViewController::initRoughCategoryInfoDownload() {
  if (!app::NetworkStatus::isConnection()) {
    if (auto cached = app::FeedCache::read(CategoryList::cachePath())) {
      auto list = CategoryList::parse(*cached);
      // A cache that no longer reads as a list is no better than none.
      setList(list.empty() ? CategoryList::builtIn() : std::move(list));
    } else {
      setList(CategoryList::builtIn());
    }
    return;
  }
  const std::string url = CategoryList::feedURL();
  // Without a usable address the rows stay and the spinner is never started.
  if (url.empty()) return;
  // Dropping the older request first means that only the newest load can change the rows. If its
  // share of the spinner is still on, begin leaves it counted once, so the single end in the reply
  // is enough.
  if (listRequest_) ui::HttpClient::cancel(listRequest_);
  activity_.begin();
  auto weak = weakSelf();
  listRequest_ = app::FeedRequest::fetch(url, [weak, url](const ui::HttpResponse& reply) {
    auto self = std::static_pointer_cast<CategoryTableViewController>(weak.lock());
    if (!self) return;
    // Done before the reply is judged, so that each way out below leaves the spinner released and
    // the request id cleared.
    self->activity_.end();
    self->listRequest_ = 0;
    // The screen tells the user (the no-network message); the line, with the address asked, is
    // a diagnostic (-v).
    if (!reply.ok()) {
      port::Logf(port::kLogInfo, "Error downloading rough data from %s: %s\n", url.c_str(), reply.errorText.c_str());
      self->listLoadFailed();
      return;
    }
    auto list = CategoryList::parse(reply.body);
    // A reply that gives no category keeps the rows and the cached copy.
    if (list.empty()) {
      port::Logf(port::kLogInfo, "Error downloading rough data from %s: the list feed holds no category\n",
                 url.c_str());
      self->listLoadFailed();
      return;
    }
    self->setList(std::move(list));
    // Stored only after the reply has given at least one category, so an error page or an empty
    // feed cannot replace a good cached copy.
    app::FeedCache::storeReply(reply, true, CategoryList::cachePath());
  });
}

void CategoryTableViewController::listLoadFailed() {
  // The rows stay as they were (none after a fresh start): the user is told the load failed.
  if (auto d = app::AppDelegate::appDelegate()) d->netNotGood();
}

// Unlike initRoughCategoryInfoDownload, a tap without a network does not fall back to the cache:
// the rows stay and the user gets the message.
void CategoryTableViewController::handleRefreshTap() {
  if (app::NetworkStatus::isConnection()) {
    initRoughCategoryInfoDownload();
  } else if (auto d = app::AppDelegate::appDelegate()) {
    d->netNotGood();
  }
}

int CategoryTableViewController::numberOfRows(ui::TableView&, int) { return static_cast<int>(tableList_.size()); }

std::shared_ptr<ui::TableViewCell> CategoryTableViewController::cellForRow(ui::TableView& table,
                                                                           const ui::IndexPath& path) {
  // A reused cell still carries another row's content, so the title, the identifier and the icon
  // are all set again below, even when the entry has no name or no icon.
  auto cell = std::dynamic_pointer_cast<CategoryTableViewCell>(
      table.dequeueReusableCell(CategoryTableViewCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<CategoryTableViewCell>();
  // The row must lie within tableList_; at() throws for one that does not.
  const CategoryEntry& e = tableList_.at(static_cast<size_t>(path.row));
  cell->cellTitleLabel->setText(e.name.value_or(""));
  cell->setIdentifier("category.row." + std::to_string(path.row));
  app::PosterLoader& loader = loader_ ? *loader_ : app::PosterLoader::shared();
  const ui::Image fallback = ui::Image::named("categoryDefaultImg.png");
  const std::string img = e.img.value_or("");
  if (img.empty()) {
    // The loader forgets what it was asked for this view before, so a late icon of another
    // row never lands here.
    loader.cancelPoster(cell->cellImage.get());
    cell->cellImage->setImage(fallback);
  } else {
    loader.setPoster(cell->cellImage, img, fallback);
  }
  return cell;
}

void CategoryTableViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& path) {
  table.deselectRow(path, false);
  // The negative test comes first because the cast would turn -1 into a huge unsigned number.
  if (path.row < 0 || static_cast<size_t>(path.row) >= tableList_.size()) return;
  const std::string name = tableList_[static_cast<size_t>(path.row)].name.value_or("");
  // False only for "电影"; any other name, and a row without one, gives true. The value also goes to
  // the page's constructor.
  isUseDivideBtn_ = name != "电影";
  auto page = std::make_shared<CategoryContentViewController>(isUseDivideBtn_, loader_);
  // The title and category are set before the push, so the page has both by the time it is shown.
  page->setNaviTitle(name);
  page->setCategoryNameStr(name);
  if (auto nav = navigationController()) nav->pushViewController(page, true);
  app::UsageStats::mobLogEvent("CateCategory", name);
}

void CategoryTableViewController::scrollViewDidScroll(ui::ScrollView& s) {
  // The header follows the pull through these forwarded calls; it is null until viewDidLoad has
  // run.
  if (refreshHeaderView_) refreshHeaderView_->scrollViewDidScroll(s);
}

void CategoryTableViewController::scrollViewDidEndDragging(ui::ScrollView& s, bool) {
  if (refreshHeaderView_) refreshHeaderView_->scrollViewDidEndDragging(s);
}

void CategoryTableViewController::refreshHeaderDidTriggerRefresh(ui::RefreshHeaderView&) {
  // refreshHeaderIsLoading answers from this flag, so the header sees a load under way until the
  // delayed block clears it.
  reloading_ = true;
  auto weak = weakSelf();
  // The header is closed after kRefreshDelay, one second, and only then does the load start. Its
  // closing therefore marks the end of the delay, not the arrival of a reply.
  ui::RunLoop::postAfter(kRefreshDelay, [weak] {
    auto self = std::static_pointer_cast<CategoryTableViewController>(weak.lock());
    if (!self) return;
    self->reloading_ = false;
    if (self->refreshHeaderView_) self->refreshHeaderView_->scrollViewDataSourceDidFinishLoading(*self->tableView());
    self->initRoughCategoryInfoDownload();
  });
}

}  // namespace screens::category
