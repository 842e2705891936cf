/*
 * Runs a search session over a contents controller's view, driven by the hooks of a search bar.
 * Beginning to edit activates the session and puts a dimming view under the bar; text then brings
 * up a results table over the same area. Cancel, or a tap on the dimmed area, ends it. Everything
 * hangs on active_: setActive ignores a repeated state, and text changes are ignored while
 * inactive.
 */
#include "ui/view/SearchDisplayController.h"

#include "ui/view/Screen.h"

namespace ui {

SearchDisplayController::SearchDisplayController(std::shared_ptr<SearchBar> bar, ViewController* contents)
    : bar_(std::move(bar)), contents_(contents) {
  if (!bar_) return;
  bar_->onBeginEditing = [this] { setActive(true, true); };
  bar_->onTextChange = [this](const std::string& t) { textChanged(t); };
  bar_->onCancel = [this] { setActive(false, true); };
}

SearchDisplayController::~SearchDisplayController() {
  // The hooks capture this, and the bar is shared and may live on, so they are cleared here.
  if (bar_) {
    bar_->onBeginEditing = nullptr;
    bar_->onTextChange = nullptr;
    bar_->onCancel = nullptr;
  }
  if (dim_) dim_->removeFromSuperview();
  if (table_) table_->removeFromSuperview();
}

// Creates the table on first use and gives it the data source and delegate stored so far. The
// screen-sized frame is provisional; textChanged sets the real one.
const std::shared_ptr<TableView>& SearchDisplayController::searchResultsTableView() {
  if (!table_) {
    table_ = View::make<TableView>(Screen::main().bounds());
    table_->setDataSource(dataSource_);
    table_->setDelegate(tableDelegate_);
  }
  return table_;
}

void SearchDisplayController::setSearchResultsDataSource(std::weak_ptr<TableViewDataSource> d) {
  // Stored as well as forwarded, so it can be set before or after the table exists.
  dataSource_ = d;
  if (table_) table_->setDataSource(d);
}

void SearchDisplayController::setSearchResultsDelegate(std::weak_ptr<TableViewDelegate> d) {
  tableDelegate_ = d;
  if (table_) table_->setDelegate(d);
}

// The bar may sit in another view, so its bounds are converted to the host's coordinates first.
// With the bar's bottom at 64 in a host 480 high, the area starts at 64 and is 416 high; a bar
// reaching past the bottom gives height 0.
Rect SearchDisplayController::areaUnderBar() const {
  if (!contents_ || !contents_->isViewLoaded()) return Rect();
  View* host = contents_->view().get();
  const Rect barInHost = bar_->convertRect(bar_->bounds(), host);
  const Rect b = host->bounds();
  return Rect(b.x(), barInHost.maxY(), b.width(), std::max(0.0, b.maxY() - barInHost.maxY()));
}

void SearchDisplayController::setActive(bool active, bool animated) {
  if (active == active_ || !contents_) return;
  // Keeps the controller alive through the delegate calls below, if it is owned by a shared
  // pointer; otherwise this is just null.
  auto keep = weak_from_this().lock();
  auto d = delegate_.lock();
  View* host = contents_->view().get();
  if (active) {
    // The bar's cancel button comes with the search unless the delegate takes it away as the
    // search begins: what the delegate says last holds.
    bar_->setShowsCancelButton(true, animated);
    if (d) d->searchDisplayWillBeginSearch(*this);
    active_ = true;
    dim_ = View::make<View>(areaUnderBar());
    dim_->setBackgroundColor(Color::black().withAlpha(0.8));
    // A tap on the dimmed area ends the search.
    auto tap = std::make_shared<TapGestureRecognizer>();
    tap->addAction([this](GestureRecognizer&) { setActive(false, true); });
    dim_->addGestureRecognizer(tap);
    host->addSubview(dim_);
    if (animated) {
      dim_->setAlpha(0);
      // The closure holds its own reference to the view, since dim_ may be reset before the fade
      // ends.
      View::animate(0.25, [dim = dim_] { dim->setAlpha(1); });
    }
    // Text already in the field causes no change event, so its results are brought up here. This
    // must follow active_ = true, or textChanged would return at once.
    if (!bar_->text().empty()) textChanged(bar_->text());
    if (d) d->searchDisplayDidBeginSearch(*this);
  } else {
    if (d) d->searchDisplayWillEndSearch(*this);
    // Cleared before the field is emptied, so a change event from that is ignored by textChanged.
    active_ = false;
    bar_->setShowsCancelButton(false, animated);
    bar_->textField()->setText("");
    bar_->resignFirstResponder();
    if (dim_) dim_->removeFromSuperview();
    dim_.reset();
    // The table is only taken off screen; table_ keeps it for the next search, while the dimming
    // view is made anew each time.
    if (table_) table_->removeFromSuperview();
    if (d) d->searchDisplayDidEndSearch(*this);
  }
}

// Empty text removes the table and leaves the dimming. The first text, say "a", places the table
// and always reloads it, whatever the delegate answers; going on to "ab" reloads only if the
// delegate says so or there is none.
void SearchDisplayController::textChanged(const std::string& text) {
  if (!active_ || !contents_) return;
  auto table = searchResultsTableView();
  View* host = contents_->view().get();
  if (text.empty()) {
    table->removeFromSuperview();
    return;
  }
  auto d = delegate_.lock();
  const bool reload = !d || d->searchDisplayShouldReloadTable(*this, text);
  if (table->superview() != host) {
    table->setFrame(areaUnderBar());
    host->addSubview(table);
    table->reloadData();
  } else if (reload) {
    table->reloadData();
  }
}

}  // namespace ui
