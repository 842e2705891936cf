/*
 * Shows the records of a search as a table of poster rows and opens a film's details when a row is
 * tapped. Each cell is filled from one record, then waits for a poster whose callback may come
 * after the cell has moved to another row. A tap gathers what the row already has (title, grade,
 * poster link, loaded image) and passes it through an id check before a notification is posted and
 * the details are opened. The records have to be in place before the view loads, because the empty
 * message is decided there.
 */
#include "screens/search/SearchResultViewController.h"

#include <cstdio>

#include "app/Utility.h"
#include "app/posters/PosterLoader.h"
#include "screens/common/InfoView.h"
#include "screens/common/PosterURL.h"
#include "screens/details/DetailsEntry.h"
#include "ui/NotificationCenter.h"
#include "ui/Value.h"
#include "ui/view/Font.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/NavigationBar.h"

namespace screens::search {

namespace {

ui::Color color(const app::Color& c) { return app::Utility::uiColor(c); }

// A missing text reads as the empty string. The result refers into t or to a static, so t must
// outlive its use.
const std::string& text(const app::OptionalText& t) {
  static const std::string empty;
  return t ? *t : empty;
}

}  // namespace

// Accepts 1 to 18 ASCII digits; a sign, a space or a letter is refused. The cap keeps an accepted
// id within a signed 64-bit integer: eighteen nines are below 9223372036854775807, while nineteen
// digits could exceed it.
bool isFilmId(const std::string& id) {
  if (id.empty() || id.size() > 18) return false;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

// Returns false, with nothing posted or opened, when id fails isFilmId. Otherwise the notification
// goes out before the screen is opened, and the result is true even when nav is null and only the
// notification was sent.
bool openDetailsFromSearch(ui::NavigationController* nav, const std::string& id, const DetailsOpening& opening) {
  if (!isFilmId(id)) {
    std::fprintf(stderr, "search: refused to open details of a bad film id\n");
    return false;
  }
  ui::Dictionary info;
  info.set(kOpenDetailsFilmIdKey, id);
  info.set(kOpenDetailsListTitleKey, opening.naviTitle);
  info.set(kOpenDetailsVideoNameKey, opening.name);
  ui::NotificationCenter::defaultCenter().post(kOpenDetailsRequestNotification, nullptr, ui::Value(std::move(info)));
  if (nav) openDetails(nav, id, DetailsOrigin::SearchResults, opening);
  return true;
}

// ---- SearchCell ---------------------------------------------------------------------------

SearchCell::SearchCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier) {
  const double width = 320;
  cellBG_ = ui::View::make<ui::View>(ui::Rect(0, 0, width, kHeight));
  // The 45 by 60 poster at (13, 6) sits one point inside this 47 by 62 backing, which therefore
  // shows as a thin frame, and as a grey placeholder while the poster is hidden.
  cellImageBG_ = ui::View::make<ui::View>(ui::Rect(12, 5, 47, 62));
  cellImageBG_->setBackgroundColor(ui::Color::rgb255(208, 207, 207));
  cellImage_ = ui::View::make<ui::ImageView>(ui::Rect(13, 6, 45, 60));
  cellTitleLabel_ = ui::View::make<ui::Label>(ui::Rect(72, 26, 210, 20));
  cellTitleLabel_->setBackgroundColor(ui::Color::clear());
  cellSelectedImage_ = ui::View::make<ui::ImageView>(ui::Rect(292, 29, 9, 14));
  // cellBG goes in first so that it lies behind the others; added later, it would cover them.
  for (const ui::ViewPtr& v : {ui::ViewPtr(cellBG_), ui::ViewPtr(cellImageBG_), ui::ViewPtr(cellImage_),
                               ui::ViewPtr(cellTitleLabel_), ui::ViewPtr(cellSelectedImage_)})
    contentView()->addSubview(v);
}

// Both states set the arrow and the row colour, so the end of a highlight brings back the plain
// look that cellForRow gives a row.
void SearchCell::setHighlighted(bool highlighted, bool animated) {
  ui::TableViewCell::setHighlighted(highlighted, animated);
  cellSelectedImage_->setImage(ui::Image::named(highlighted ? "arrowW" : "arrowB"));
  cellBG_->setBackgroundColor(
      color(highlighted ? app::Utility::colorForFindResultSelectCellBG() : app::Utility::colorForFindResultCellBG()));
}

// ---- SearchResultViewController -----------------------------------------------------------

SearchResultViewController::SearchResultViewController() : loader_(&app::PosterLoader::shared()) {}

SearchResultViewController::SearchResultViewController(app::PosterLoader& loader) : loader_(&loader) {}

// The qualified call is needed: inside the class this one-argument member hides the namespace
// function of the same name.
std::string SearchResultViewController::posterURL(const std::string& imageName) {
  return screens::posterURL("/movies/126X168/", imageName);
}

void SearchResultViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  initLogo();
  // The button and the swipe recognizer belong to this screen, so a strong reference in their
  // actions would form a cycle and keep the screen alive after it is popped.
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  auto back = [weak] {
    if (auto self = std::static_pointer_cast<SearchResultViewController>(weak.lock())) self->backAction();
  };
  const ui::Image normal = ui::Image::named("back");
  // Without the image the button still gets a 50 by 30 area to tap.
  auto button =
      ui::View::make<ui::Button>(ui::Rect(0, 0, normal ? normal.size().width : 50, normal ? normal.size().height : 30));
  button->setBackgroundImage(normal.stretchable(7, 0), ui::ControlStateNormal);
  button->setBackgroundImage(ui::Image::named("backLight").stretchable(7, 0), ui::ControlStateHighlighted);
  button->setIdentifier("search.back");
  button->addAction(ui::ControlEventTouchUpInside, [back](ui::Control&) { back(); });
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withCustomView(button));

  const auto& table = tableView();
  table->setIdentifier("search.results");
  table->setSeparatorStyle(ui::TableViewSeparatorStyle::None);
  table->setBackgroundColor(color(app::Utility::colorForViewBackground()));
  // Checked once per view load; records that arrive later would not remove the message.
  if (videoRecords_.empty()) showEmptyState();

  auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
  swipe->setDirection(ui::SwipeRight);
  swipe->addAction([back](ui::GestureRecognizer&) { back(); });
  view()->addGestureRecognizer(swipe);
}

void SearchResultViewController::showEmptyState() {
  const ui::ViewPtr& root = view();
  const ui::Rect b = root->bounds();
  ui::Point center{b.x() + b.width() / 2, b.y() + b.height() / 2};
  // On other screens the message sits 50 points above the middle: a root 416 points high gives 208
  // - 50 = 158.
  if (!app::Utility::isiPhone5()) center.y -= 50;
  auto info = InfoView::show(root, "SearchNo", center);
  info->setIdentifier("search.empty");
}

// The logo is drawn at half its image's size, so a 200 by 40 image fills 100 by 20; a missing
// image gives an empty view. Each call builds a new view, which lets viewWillAppear restore the
// title that viewWillDisappear removed.
void SearchResultViewController::initLogo() {
  const ui::Image image = ui::Image::named("find-result-title");
  auto logo = ui::View::make<ui::ImageView>(
      ui::Rect(0, 5, image ? image.size().width / 2 : 0, image ? image.size().height / 2 : 0));
  logo->setImage(image);
  logo->setIdentifier("search.title");
  navigationItem().setTitleView(logo);
}

void SearchResultViewController::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  view()->setBackgroundColor(color(app::Utility::colorForViewBackground()));
  initLogo();
}

void SearchResultViewController::viewWillDisappear(bool animated) {
  ui::TableViewController::viewWillDisappear(animated);
  navigationItem().setTitleView(nullptr);
}

void SearchResultViewController::backAction() {
  if (auto nav = navigationController()) nav->popViewController(true);
}

std::shared_ptr<ui::TableViewCell> SearchResultViewController::cellForRow(ui::TableView& table,
                                                                          const ui::IndexPath& path) {
  auto cell = std::dynamic_pointer_cast<SearchCell>(table.dequeueReusableCell(SearchCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<SearchCell>();
  // at() throws for a row outside the records; a negative row becomes a huge index and throws too.
  const app::VideoBasicRecord& record = videoRecords_.at(static_cast<size_t>(path.row));
  cell->setIdentifier("search.row." + std::to_string(path.row));

  // A reused cell may still carry its highlighted colour, so the plain one is set again on each
  // fill.
  cell->cellBG()->setBackgroundColor(color(app::Utility::colorForFindResultCellBG()));
  auto selected = ui::View::make<ui::View>(cell->bounds());
  selected->setBackgroundColor(color(app::Utility::colorForFindResultSelectCellBG()));
  cell->setSelectedBackgroundView(selected);
  cell->cellImageBG()->setCornerRadius(1.0);
  cell->cellImageBG()->setClipsToBounds(true);

  const auto& title = cell->cellTitleLabel();
  title->setFont(ui::Font::named("Helvetica-Bold", 11));
  title->setTextColor(color(app::Utility::colorForDetailsLabel()));
  title->setTextAlignment(ui::TextAlignment::Left);
  title->setLineBreakMode(ui::LineBreakMode::Clip);
  title->setText(text(record.videoName));

  cell->videoType = text(record.videoType);
  cell->cellSelectedImage()->setImage(ui::Image::named("arrowB"));

  // Every fill asks for this record's poster: a reused cell drops whatever the row it showed
  // before was still waiting for, so a row never keeps another record's poster.
  showPoster(*cell, posterURL(text(record.imageURLString)));
  cell->cellImage()->setIdentifier("search.poster." + std::to_string(path.row));
  return cell;
}

// The poster view stays hidden until this record's poster is in it. A reused cell drops what
// its earlier row was still waiting for, so a row never keeps another record's poster.
void SearchResultViewController::showPoster(SearchCell& cell, const std::string& url) {
  if (cell.posterTicket != 0) loader_->cancelLoad(cell.posterTicket);
  cell.posterTicket = 0;
  // The number marks this fill. If a cell waits under 4 and is refilled under 5, a late callback
  // holding 4 no longer matches and is ignored, even if cancelling came too late.
  const uint64_t generation = ++cell.posterGeneration;
  cell.cellImage()->setImage(ui::Image());
  cell.cellImage()->setHidden(true);
  // A weak reference lets a cell go away while its poster is loading. shared_from_this requires
  // the cell to be owned by a shared_ptr, as cellForRow's make_shared ensures.
  std::weak_ptr<ui::Responder> weakCell = std::static_pointer_cast<ui::Responder>(cell.shared_from_this());
  const uint64_t ticket = loader_->load(url, [weakCell, generation](const ui::Image& poster) {
    auto c = std::static_pointer_cast<SearchCell>(weakCell.lock());
    if (!c || c->posterGeneration != generation) return;
    c->posterTicket = 0;
    // An empty image leaves the poster view hidden, with the grey backing in its place.
    if (!poster) return;
    c->cellImage()->setImage(poster);
    c->cellImage()->setHidden(false);
  });
  // The ticket is kept only if this fill is still the latest, so a newer fill begun during load
  // keeps its own.
  if (cell.posterGeneration == generation) cell.posterTicket = ticket;
}

void SearchResultViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& path) {
  table.deselectRow(path, true);
  if (path.row < 0 || static_cast<size_t>(path.row) >= videoRecords_.size()) return;
  const app::VideoBasicRecord& record = videoRecords_[static_cast<size_t>(path.row)];
  const std::string name = text(record.videoName);
  DetailsOpening opening;
  opening.naviTitle = kSearchResultListTitle;
  opening.name = name;
  opening.grade = gradeOf(ui::Value(text(record.videoNumberString)));
  opening.imageLink = posterURL(text(record.imageURLString));
  // Hands over the image the row has at this moment, which is empty if its poster hasn't arrived;
  // imageLink is set either way.
  if (auto cell = std::dynamic_pointer_cast<SearchCell>(table.cellForRow(path)))
    opening.poster = cell->cellImage()->image();
  // A refused id ends here, so the event is logged only for selections that passed the check.
  if (!openDetailsFromSearch(navigationController(), text(record.videoIDString), opening)) return;
  app::Utility::mobLogEvent("FindResult", name);
}

}  // namespace screens::search
