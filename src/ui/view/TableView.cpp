/*
 * Lays out sections of rows inside a scroll view and keeps cells only for the rows on screen.
 * computeGeometry asks the data source and delegate for counts, titles and heights and stores row
 * offsets in sections_; layoutSubviews compares those offsets with the bounds, recycles cells that
 * left and requests the missing ones. Most setters only clear loaded_ or ask for a layout, so the
 * real reload waits for the next pass. Touches and edit taps come in from the cells and are turned
 * back into index paths through visible_. selected_, highlighted_ and swipeRow_ hold paths rather
 * than cells, so they don't depend on which cell shows a row.
 */
#include "ui/view/TableView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "ui/view/Label.h"

namespace ui {

namespace {

// Bounds the memory held by pool_: with 32 cells already waiting under an identifier, recycle
// drops the next one.
constexpr size_t kMaxPooledPerIdentifier = 32;

// Negative, NaN and infinite values give the fallback, while large finite ones are capped: with a
// fallback of 44, -1 becomes 44 and 2e6 becomes 1e6.
double sane(double v, double fallback) { return std::isfinite(v) && v >= 0 ? std::min(v, 1e6) : fallback; }

// The plain style's section header: a grey strip with a bold white title.
class PlainHeader : public View {
 public:
  explicit PlainHeader(const std::string& title) {
    label_ = View::make<Label>();
    label_->setText(title);
    label_->setFont(Font::boldSystem(18));
    label_->setTextColor(Color::white());
    label_->setShadowColor(Color::gray(0, 0.45));
    label_->setBackgroundColor(Color::clear());
    addSubview(label_);
  }
  // Leaves 12 points free on each side, so a 320 wide header gets a 296 wide label.
  void layoutSubviews() override { label_->setFrame(Rect(12, 0, bounds().width() - 24, bounds().height())); }
  void draw(DrawingContext& c, const Rect& r) override {
    c.drawLinearGradient({{0, Color::rgb255(144, 159, 170, 0.95)}, {1, Color::rgb255(184, 193, 200, 0.95)}}, {0, r.y()},
                         {0, r.maxY()}, true, true);
  }

 private:
  std::shared_ptr<Label> label_;
};

}  // namespace

std::string IndexPath::toString() const {
  // The longest text, two ints of 11 characters with sign plus brackets, comma and space, takes 26
  // characters and the terminator, so 32 bytes hold any path.
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%d, %d]", section, row);
  return buf;
}

TableView::TableView(const Rect& frame, Style style) : ScrollView(frame), style_(style) {
  // Neither height has an initialiser in the class, so both must be set here; the height setters
  // later use the current value as their fallback.
  headerHeight_ = style == Style::Plain ? 22 : 10;
  footerHeight_ = style == Style::Plain ? 22 : 10;
  setAlwaysBounceVertical(true);
  setBackgroundColor(style == Style::Plain ? Color::white() : Color::rgb255(197, 204, 212));
  // A leftward swipe brings a row's delete button up; a rightward one only puts it away.
  swipe_ = std::make_shared<SwipeGestureRecognizer>();
  swipe_->setDirection(SwipeLeft);
  swipe_->addAction([this](GestureRecognizer& g) { handleSwipe(g); });
  addGestureRecognizer(swipe_);
  swipeAway_ = std::make_shared<SwipeGestureRecognizer>();
  swipeAway_->setDirection(SwipeRight);
  swipeAway_->addAction([this](GestureRecognizer&) { endSwipeDelete(); });
  addGestureRecognizer(swipeAway_);
}

TableView::~TableView() {
  // Cells are shared and can outlive the table, so both the shown and the pooled ones are detached
  // here instead of staying tied to a table that is gone.
  for (auto& [path, cell] : visible_) cell->attachToTable(nullptr);
  for (auto& [id, cells] : pool_)
    for (auto& c : cells) c->attachToTable(nullptr);
}

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> dataSource) {
  dataSource_ = std::move(dataSource);
  // Only marks the table as stale. The source is first asked in the next layout pass, so several
  // such changes in a row cost one reload.
  loaded_ = false;
  setNeedsLayout();
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
  delegate_ = delegate;
  std::shared_ptr<TableViewDelegate> d = delegate.lock();
  ScrollView::setDelegate(std::shared_ptr<ScrollViewDelegate>(d));
  // Row, header and footer heights and custom section views come from the delegate, so a new one
  // makes all stored geometry stale.
  loaded_ = false;
  setNeedsLayout();
}

void TableView::setRowHeight(double h) {
  // An unusable height goes back to 44, not to the previous value; the header and footer setters
  // below keep their previous value instead.
  rowHeight_ = sane(h, 44);
  loaded_ = false;
  setNeedsLayout();
}
void TableView::setSectionHeaderHeight(double h) {
  headerHeight_ = sane(h, headerHeight_);
  loaded_ = false;
  setNeedsLayout();
}
void TableView::setSectionFooterHeight(double h) {
  footerHeight_ = sane(h, footerHeight_);
  loaded_ = false;
  setNeedsLayout();
}
void TableView::setSeparatorStyle(TableViewSeparatorStyle s) {
  separatorStyle_ = s;
  // Runs the full configuration again for the cells on screen, since whether a line shows also
  // depends on the style and on the row being the last of its section. Cells that appear later get
  // the new style from layoutSubviews.
  for (auto& [p, c] : visible_) configure(*c, p);
  setNeedsDisplay();
}
void TableView::setSeparatorColor(const Color& c) {
  separatorColor_ = c;
  for (auto& [p, cell] : visible_) configure(*cell, p);
  setNeedsDisplay();
}

void TableView::setBackgroundView(ViewPtr view) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(view);
  if (backgroundView_) insertSubview(backgroundView_, 0);
  setNeedsLayout();
}

void TableView::setTableHeaderView(ViewPtr view) {
  if (tableHeader_) tableHeader_->removeFromSuperview();
  tableHeader_ = std::move(view);
  if (tableHeader_) addSubview(tableHeader_);
  // The header's current frame height becomes the top of the first section, so the view needs its
  // height before it is passed in. A header of 100 moves every section down by 100.
  computeGeometry();
  setNeedsLayout();
}

void TableView::setTableFooterView(ViewPtr view) {
  if (tableFooter_) tableFooter_->removeFromSuperview();
  tableFooter_ = std::move(view);
  if (tableFooter_) addSubview(tableFooter_);
  computeGeometry();
  setNeedsLayout();
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
  auto it = pool_.find(identifier);
  if (it == pool_.end() || it->second.empty()) return nullptr;
  // Taken from the back, so the most recently recycled cell is reused first. The pool gives up its
  // reference: the caller owns the cell until it hands it back through cellForRow.
  auto cell = std::move(it->second.back());
  it->second.pop_back();
  cell->prepareForReuse();
  return cell;
}

size_t TableView::reusableCellCount() const {
  size_t n = 0;
  for (const auto& [id, cells] : pool_) n += cells.size();
  return n;
}

// Takes a cell off screen and either pools it or lets it go. Callers remove it from visible_
// themselves and must hold a reference of their own meanwhile, because a cell that isn't pooled
// may have no other owner.
void TableView::recycle(const std::shared_ptr<TableViewCell>& cell) {
  cell->removeFromSuperview();
  cell->setHighlighted(false, false);
  if (cell->cellState() != CellStateDefault && !cell->isEditing()) cell->moveToState(CellStateDefault, {});
  // Without an identifier no dequeue could ask for this cell, so it is detached rather than
  // pooled. Pooled cells stay attached to the table.
  if (cell->reuseIdentifier().empty()) {
    cell->attachToTable(nullptr);
    return;
  }
  auto& list = pool_[cell->reuseIdentifier()];
  if (list.size() < kMaxPooledPerIdentifier) list.push_back(cell);
  else cell->attachToTable(nullptr);
}

ViewPtr TableView::defaultHeader(const std::string& title, bool footer) const {
  // Null here matters to computeGeometry: in the plain style a section with no header view, and no
  // height from the delegate, takes up no space for it.
  if (title.empty()) return nullptr;
  if (style_ == Style::Plain && !footer) return std::make_shared<PlainHeader>(title);
  auto l = View::make<Label>();
  l->setText(title);
  l->setBackgroundColor(Color::clear());
  l->setFont(footer ? Font::system(15) : Font::boldSystem(17));
  l->setTextColor(Color::rgb255(76, 86, 108));
  l->setShadowColor(Color::white());
  l->setShadowOffset({0, 1});
  l->setNumberOfLines(0);
  if (footer) l->setTextAlignment(TextAlignment::Center);
  auto holder = View::make<View>();
  holder->setBackgroundColor(Color::clear());
  l->setFrame(Rect(19, 0, 282, 10));
  // The label is resized along with its holder, whose real frame is only set when layoutSubviews
  // places the header or footer.
  l->setAutoresizingMask(FlexibleSize);
  holder->addSubview(l);
  return holder;
}

// Rebuilds sections_ from top to bottom, each section starting where the last one ended. With
// plain style, a titled header of 22, three rows of 44 and no footer, rowTops is 22, 66, 110, 154
// and the section's bottom is 154. Existing cells aren't touched, so a caller that changes rows
// must recycle them first, as reloadData does.
void TableView::computeGeometry() {
  // Old section views are still subviews; once sections_ is cleared nothing would refer to them,
  // and they would stay on screen under the new ones.
  for (auto& s : sections_) {
    if (s.header) s.header->removeFromSuperview();
    if (s.footer) s.footer->removeFromSuperview();
  }
  sections_.clear();
  auto ds = dataSource_.lock();
  auto d = delegate_.lock();
  double y = tableHeader_ ? tableHeader_->frame().height() : 0;
  const int count = ds ? std::clamp(ds->numberOfSections(*this), 0, 100000) : 0;
  for (int s = 0; s < count; ++s) {
    Section sec;
    sec.top = y;
    const std::string title = ds->titleForHeader(*this, s);
    const std::string footerTitle = ds->titleForFooter(*this, s);
    sec.header = d ? d->viewForHeader(*this, s) : nullptr;
    if (!sec.header) sec.header = defaultHeader(title, false);
    sec.footer = d ? d->viewForFooter(*this, s) : nullptr;
    if (!sec.footer) sec.footer = defaultHeader(footerTitle, true);
    double hh = d ? d->heightForHeader(*this, s) : -1;
    // Written as a negated comparison so that NaN counts as no answer, just like a negative
    // height. The grouped style keeps its gap between sections even without a header view.
    if (!(hh >= 0)) hh = sec.header || style_ == Style::Grouped ? headerHeight_ : 0;
    // A grouped section with a title gets room for it: the default 10 becomes 45, and so does a
    // delegate's answer of 20, while 40 and above stand.
    if (style_ == Style::Grouped && !title.empty() && hh < 40) hh = 45;
    double fh = d ? d->heightForFooter(*this, s) : -1;
    if (!(fh >= 0)) fh = sec.footer || style_ == Style::Grouped ? footerHeight_ : 0;
    sec.headerHeight = sane(hh, 0);
    sec.footerHeight = sane(fh, 0);
    // Clamping at 0 comes before the cast to size_t below, where a negative count would turn into
    // a huge reservation.
    const int rows = std::clamp(ds->numberOfRows(*this, s), 0, 10000000);
    sec.rowTops.reserve(static_cast<size_t>(rows) + 1);
    double ry = y + sec.headerHeight;
    for (int r = 0; r < rows; ++r) {
      sec.rowTops.push_back(ry);
      double h = d ? d->heightForRow(*this, IndexPath{s, r}) : -1;
      ry += (std::isfinite(h) && h >= 0) ? std::min(h, 1e5) : rowHeight_;
    }
    // The closing entry gives the last row its end and means rowTops is never empty, even with no
    // rows. numberOfRows, bottom() and the front() and back() calls rely on that.
    sec.rowTops.push_back(ry);
    y = sec.bottom();
    sections_.push_back(std::move(sec));
  }
  contentHeight_ = y + (tableFooter_ ? tableFooter_->frame().height() : 0);
  setContentSize({bounds().width(), contentHeight_});
}

void TableView::reloadData() {
  // Must come before the cells are recycled: it finds the cell through visible_ to take its delete
  // button away, and tells the delegate that the row's editing ended.
  endSwipeDelete();
  for (auto& [path, cell] : visible_) recycle(cell);
  visible_.clear();
  highlighted_.reset();
  computeGeometry();
  loaded_ = true;
  // A selection survives a reload by its position, as long as that position still exists;
  // otherwise it is dropped without telling the delegate.
  if (selected_ && (selected_->section >= numberOfSections() || selected_->row >= numberOfRows(selected_->section)))
    selected_.reset();
  // Keep the offset within the new content.
  const Point o = contentOffset();
  const Point hi = maximumContentOffset(), lo = minimumContentOffset();
  // Shorter content can leave the offset past the end, so it is pulled back, but not while a drag
  // or deceleration is moving it. The max keeps it from going under the minimum offset.
  if (!isDragging() && !isDecelerating() && o.y > hi.y) setContentOffset({o.x, std::max(lo.y, hi.y)});
  setNeedsLayout();
  setNeedsDisplay();
}

void TableView::reloadRows(const std::vector<IndexPath>& paths, TableViewRowAnimation) {
  auto ds = dataSource_.lock();
  if (!ds) return;
  for (const IndexPath& p : paths) {
    auto it = visible_.find(p);
    // A row without a cell needs nothing now, because its content is asked for when it scrolls
    // into view.
    if (it == visible_.end()) continue;
    auto old = it->second;
    visible_.erase(it);
    recycle(old);
  }
  setNeedsLayout();
  // Laying out at once means the replacement cells exist when this call returns.
  layoutIfNeeded();
}

// The paths aren't used: the whole table is reloaded, so the data source must already report the
// new rows before this is called.
void TableView::insertRows(const std::vector<IndexPath>&, TableViewRowAnimation animation) {
  if (animation == TableViewRowAnimation::None) {
    reloadData();
    return;
  }
  View::transition(shared(), 0.25, AnimationOptions{AnimationCurve::EaseInOut, false, Transition::CrossDissolve},
                   [this] {
                     reloadData();
                     // The new cells have to be created inside the block, or the cross dissolve
                     // would end on a table without them.
                     layoutIfNeeded();
                   });
}

void TableView::deleteRows(const std::vector<IndexPath>& paths, TableViewRowAnimation animation) {
  // Dropped before the reload, which would otherwise keep the selection on whichever row moves
  // into the deleted position.
  if (selected_ && std::find(paths.begin(), paths.end(), *selected_) != paths.end()) selected_.reset();
  insertRows(paths, animation);
}

int TableView::numberOfSections() const { return static_cast<int>(sections_.size()); }

int TableView::numberOfRows(int section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  // Counts come from the last computeGeometry, not from the data source, so they always match the
  // stored offsets. The closing entry is taken off.
  return static_cast<int>(sections_[static_cast<size_t>(section)].rowTops.size()) - 1;
}

// Does no range check, so the path must exist; rectForRow is the checked form. In the grouped
// style a 320 wide table gives rows at x 10, 300 wide.
Rect TableView::rowFrame(const IndexPath& p) const {
  const Section& s = sections_[static_cast<size_t>(p.section)];
  const double top = s.rowTops[static_cast<size_t>(p.row)];
  const double inset = rowInset();
  return Rect(inset, top, bounds().width() - 2 * inset, s.rowTops[static_cast<size_t>(p.row) + 1] - top);
}

Rect TableView::rectForRow(const IndexPath& p) const {
  if (p.section < 0 || p.section >= numberOfSections() || p.row < 0 || p.row >= numberOfRows(p.section)) return Rect();
  return rowFrame(p);
}

Rect TableView::rectForHeader(int section) const {
  if (section < 0 || section >= numberOfSections()) return Rect();
  const Section& s = sections_[static_cast<size_t>(section)];
  return Rect(0, s.top, bounds().width(), s.headerHeight);
}

Rect TableView::rectForSection(int section) const {
  if (section < 0 || section >= numberOfSections()) return Rect();
  const Section& s = sections_[static_cast<size_t>(section)];
  return Rect(0, s.top, bounds().width(), s.bottom() - s.top);
}

// Only y decides, so a point in the side margins of a grouped table still hits the row beside it.
// Points on headers, footers and gaps give no row.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
  for (int si = 0; si < numberOfSections(); ++si) {
    const Section& s = sections_[static_cast<size_t>(si)];
    if (p.y < s.rowTops.front() || p.y >= s.rowTops.back()) continue;
    // Finds the first top beyond the point; the row before it is the hit. It also skips rows of
    // zero height: with tops 0, 44, 44, 88, y = 44 gives index 3 and so row 2, not the empty row
    // 1.
    auto it = std::upper_bound(s.rowTops.begin(), s.rowTops.end(), p.y);
    const int row = static_cast<int>(it - s.rowTops.begin()) - 1;
    if (row >= 0 && row < numberOfRows(si)) return IndexPath{si, row};
  }
  return std::nullopt;
}

// Compares pointers over the shown cells. A cell that has been recycled has no path, which is how
// the cell callbacks below ignore late events from it.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
  for (const auto& [p, c] : visible_)
    if (c.get() == cell) return p;
  return std::nullopt;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
  std::vector<std::shared_ptr<TableViewCell>> out;
  // The map is ordered by section, then row, so cells come out from top to bottom. A row kept for
  // its delete button is included even after it has left the screen.
  for (const auto& [p, c] : visible_) out.push_back(c);
  return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> out;
  for (const auto& [p, c] : visible_) out.push_back(p);
  return out;
}

std::shared_ptr<TableViewCell> TableView::cellForRow(const IndexPath& path) const {
  auto it = visible_.find(path);
  return it == visible_.end() ? nullptr : it->second;
}

// Sets everything the table decides about a cell. A reused cell still carries the state of its
// former row, so selection, editing and separator are written each time, whether on or off.
void TableView::configure(TableViewCell& cell, const IndexPath& p) {
  auto d = delegate_.lock();
  auto ds = dataSource_.lock();
  cell.attachToTable(this);
  const bool canEdit = ds && ds->canEditRow(*this, p);
  cell.setEditingStyle(canEdit && d ? d->editingStyleForRow(*this, p)
                                    : (canEdit ? TableViewCellEditingStyle::Delete : TableViewCellEditingStyle::None));
  cell.setIndentsWhileEditing(d ? d->shouldIndentWhileEditing(*this, p) : true);
  cell.setEditing(editing_ && canEdit, false);
  cell.setSelected(selected_ && *selected_ == p, false);
  const bool last = p.row == numberOfRows(p.section) - 1;
  // The last row of a grouped section has no line because the group's outline, drawn by the table,
  // already closes it.
  const bool line = separatorStyle_ == TableViewSeparatorStyle::SingleLine && (style_ == Style::Plain || !last);
  cell.setSeparator(line, separatorColor_, 0);
}

// Brings the subviews in line with the current bounds, whose origin is the scroll position. The
// order matters: geometry first, then cells that left go to the pool, then missing cells are
// requested, so that a cell scrolled out can be dequeued in the same pass.
void TableView::layoutSubviews() {
  if (!loaded_) reloadData();
  const Rect b = bounds();
  if (std::fabs(contentSize().width - b.width()) > 1e-9) setContentSize({b.width(), contentHeight_});
  if (backgroundView_) {
    backgroundView_->setFrame(b);
    sendSubviewToBack(backgroundView_.get());
  }
  if (tableHeader_) tableHeader_->setFrame(Rect(0, 0, b.width(), tableHeader_->frame().height()));
  if (tableFooter_) {
    const double top =
        sections_.empty() ? (tableHeader_ ? tableHeader_->frame().height() : 0) : sections_.back().bottom();
    tableFooter_->setFrame(Rect(0, top, b.width(), tableFooter_->frame().height()));
  }
  // Rows on screen now.
  std::set<IndexPath> want;
  for (int si = 0; si < numberOfSections(); ++si) {
    const Section& s = sections_[static_cast<size_t>(si)];
    if (s.rowTops.back() <= b.y() || s.rowTops.front() >= b.maxY()) continue;
    // Jumps to the first visible row without walking those above it. With tops 22, 66, 110, 154
    // and bounds from 70 to 120, the search stops at 110, which gives row 1; row 2 at 110 follows
    // and the loop ends there.
    auto first = std::upper_bound(s.rowTops.begin(), s.rowTops.end(), b.y());
    int row = std::max(0, static_cast<int>(first - s.rowTops.begin()) - 1);
    for (; row < numberOfRows(si) && s.rowTops[static_cast<size_t>(row)] < b.maxY(); ++row)
      if (s.rowTops[static_cast<size_t>(row) + 1] > s.rowTops[static_cast<size_t>(row)])
        want.insert(IndexPath{si, row});
  }
  for (auto it = visible_.begin(); it != visible_.end();) {
    // The row with the delete button keeps its cell even off screen, because endSwipeDelete needs
    // to find that cell to reset it.
    if (want.count(it->first) || (swipeRow_ && *swipeRow_ == it->first)) {
      ++it;
      continue;
    }
    // This copy keeps the cell alive after the erase until recycle has dealt with it.
    auto cell = it->second;
    it = visible_.erase(it);
    recycle(cell);
  }
  auto ds = dataSource_.lock();
  auto d = delegate_.lock();
  for (const IndexPath& p : want) {
    auto it = visible_.find(p);
    if (it != visible_.end()) {
      it->second->setFrame(rowFrame(p));
      continue;
    }
    std::shared_ptr<TableViewCell> cell = ds ? ds->cellForRow(*this, p) : nullptr;
    // A missing data source or a null answer still yields a cell, so each wanted row has an entry
    // in visible_ and isn't asked for again on every layout.
    if (!cell) cell = std::make_shared<TableViewCell>();
    configure(*cell, p);
    cell->setFrame(rowFrame(p));
    // Cells go under the headers.
    size_t at = 0;
    while (at < subviews().size() &&
           (subviews()[at] == backgroundView_ || dynamic_cast<TableViewCell*>(subviews()[at].get())))
      ++at;
    insertSubview(cell, at);
    visible_[p] = cell;
    // Called last, so the delegate sees the cell configured, framed and in place, and its changes
    // aren't overwritten by configure.
    if (d) d->willDisplayCell(*this, *cell, p);
  }
  // Section headers and footers; the plain style's headers float at the top while their
  // section passes under them.
  for (int si = 0; si < numberOfSections(); ++si) {
    Section& s = sections_[static_cast<size_t>(si)];
    if (s.header) {
      double y = s.top;
      // Holds the header at the top edge until the end of its rows pushes it up. With a 22 high
      // header, section top 0, rows ending at 154 and no inset, bounds at 50 put it at 50, while
      // bounds at 140 put it at 132.
      if (style_ == Style::Plain) y = std::clamp(b.y() + contentInset().top, s.top, s.rowTops.back() - s.headerHeight);
      const Rect f(0, y, b.width(), s.headerHeight);
      const bool show = f.maxY() > b.y() && f.y() < b.maxY() && s.headerHeight > 0;
      if (show) {
        s.header->setFrame(f);
        if (s.header->superview() != this) addSubview(s.header);
        else bringSubviewToFront(s.header.get());
      } else if (s.header->superview() == this) {
        s.header->removeFromSuperview();
      }
    }
    if (s.footer) {
      const Rect f(0, s.rowTops.back(), b.width(), s.footerHeight);
      const bool show = f.maxY() > b.y() && f.y() < b.maxY() && s.footerHeight > 0;
      if (show) {
        s.footer->setFrame(f);
        if (s.footer->superview() != this) addSubview(s.footer);
      } else if (s.footer->superview() == this) {
        s.footer->removeFromSuperview();
      }
    }
  }
}

void TableView::draw(DrawingContext& c, const Rect& r) {
  if (style_ == Style::Grouped) {
    // Rounded white groups behind the rows.
    for (int si = 0; si < numberOfSections(); ++si) {
      const Section& s = sections_[static_cast<size_t>(si)];
      if (numberOfRows(si) == 0) continue;
      const Rect g(rowInset(), s.rowTops.front(), r.width() - 2 * rowInset(), s.rowTops.back() - s.rowTops.front());
      if (!g.intersects(r)) continue;
      c.beginPath();
      c.addRoundedRect(g.insetBy(0.5, 0.5), 10);
      c.setFillColor(Color::white());
      c.setStrokeColor(Color::gray(0.67));
      c.setLineWidth(1);
      c.fillAndStrokePath();
    }
    return;
  }
  // The plain style's empty rows below the last one show their separators too.
  if (separatorStyle_ != TableViewSeparatorStyle::SingleLine || rowHeight_ <= 0) return;
  // Continues the row grid below the content: with content ending at 154 and rows of 44, lines are
  // drawn at 197, 241 and so on down to the end of the drawn area. A table footer turns this off.
  double y = contentHeight_;
  if (tableFooter_) return;
  c.setFillColor(separatorColor_);
  for (y += rowHeight_; y - 1 < r.maxY(); y += rowHeight_)
    if (y > r.y()) c.fillRect(Rect(0, y - 1, r.width(), 1));
}

// ---- selection -------------------------------------------------------------------------

void TableView::selectRow(const std::optional<IndexPath>& path, bool animated, TableViewScrollPosition position) {
  if (selected_ && (!path || *path != *selected_))
    if (auto c = cellForRow(*selected_)) c->setSelected(false, animated);
  selected_.reset();
  if (!path || path->section < 0 || path->section >= numberOfSections() || path->row < 0 ||
      path->row >= numberOfRows(path->section))
    return;
  selected_ = path;
  if (auto c = cellForRow(*path)) c->setSelected(true, animated);
  if (position != TableViewScrollPosition::None) scrollToRow(*path, position, animated);
}

void TableView::deselectRow(const IndexPath& path, bool animated) {
  if (!selected_ || *selected_ != path) return;
  // After this line a reference into selected_ would be dead, so callers pass a copy of the path,
  // as cellTouchEnded does.
  selected_.reset();
  if (auto c = cellForRow(path)) c->setSelected(false, animated);
}

void TableView::scrollToRow(const IndexPath& path, TableViewScrollPosition position, bool animated) {
  const Rect r = rectForRow(path);
  // Covers rows that don't exist and rows of zero height; both leave the offset alone.
  if (r.isEmpty()) return;
  const Rect b = bounds();
  double y = contentOffset().y;
  switch (position) {
    case TableViewScrollPosition::Top: y = r.y(); break;
    case TableViewScrollPosition::Middle: y = r.midY() - b.height() / 2; break;
    case TableViewScrollPosition::Bottom: y = r.maxY() - b.height(); break;
    case TableViewScrollPosition::None:
      // Moves as little as possible: a row from 484 to 528 in a 460 high view at offset 0 scrolls
      // to 68, and a row fully in view doesn't move anything.
      if (r.y() < b.y()) y = r.y();
      else if (r.maxY() > b.maxY()) y = r.maxY() - b.height();
      break;
  }
  const Point lo = minimumContentOffset(), hi = maximumContentOffset();
  setContentOffset({contentOffset().x, std::clamp(y, lo.y, hi.y)}, animated);
}

void TableView::touchesBegan(const TouchSet& touches, const Event& event) {
  // A touch anywhere else puts away a delete confirmation.
  if (swipeRow_) {
    endSwipeDelete();
    // The touch is used up here and doesn't reach the scroll view's own handling.
    return;
  }
  ScrollView::touchesBegan(touches, event);
}

void TableView::cellTouchBegan(TableViewCell* cell) {
  auto p = indexPathForCell(cell);
  if (swipeRow_) {
    endSwipeDelete();
    // Returns before highlighted_ is set, so lifting the finger selects nothing: this tap only
    // closes the button.
    return;
  }
  if (!p || !allowsSelection_ || (editing_ && !allowsSelectionEditing_)) return;
  // Arms the row for cellTouchEnded, even when the cell's style shows no highlight.
  highlighted_ = p;
  if (cell->selectionStyle() != TableViewCellSelectionStyle::None) cell->setHighlighted(true, false);
}

void TableView::cellTouchCancelled(TableViewCell* cell) {
  cell->setHighlighted(false, false);
  highlighted_.reset();
}

void TableView::cellTouchEnded(TableViewCell* cell, bool inside) {
  // The delegate calls below may release the table's last owner; this reference keeps it alive
  // until the method returns.
  auto keep = shared();
  cell->setHighlighted(false, false);
  const auto p = indexPathForCell(cell);
  // The row must be the same one the touch began on. A reload or a swipe in between has cleared
  // highlighted_, so the tap then selects nothing.
  const bool armed = highlighted_ && p && *highlighted_ == *p;
  highlighted_.reset();
  if (!armed || !inside) return;
  auto d = delegate_.lock();
  // The delegate may send the selection to another row or refuse it. On refusal the earlier
  // selection stays, because it is only cleared further down.
  std::optional<IndexPath> target = d ? d->willSelectRow(*this, *p) : p;
  if (!target) return;
  if (selected_ && *selected_ != *target) {
    const IndexPath old = *selected_;
    deselectRow(old, false);
    if (d) d->didDeselectRow(*this, old);
  }
  selectRow(target, false, TableViewScrollPosition::None);
  if (d) d->didSelectRow(*this, *target);
}

void TableView::cellAccessoryTapped(TableViewCell* cell) {
  auto p = indexPathForCell(cell);
  if (!p) return;
  if (auto d = delegate_.lock()) d->accessoryButtonTapped(*this, *p);
}

// ---- editing ---------------------------------------------------------------------------

bool TableView::editable(const IndexPath& p) {
  // Stricter than the data source's answer alone: the row's editing style must also be Delete,
  // which is what counts when there is no delegate.
  auto ds = dataSource_.lock();
  if (!ds || !ds->canEditRow(*this, p)) return false;
  auto d = delegate_.lock();
  return (d ? d->editingStyleForRow(*this, p) : TableViewCellEditingStyle::Delete) == TableViewCellEditingStyle::Delete;
}

void TableView::setEditing(bool editing, bool animated) {
  if (editing == editing_) return;
  // Runs before editing_ changes, because endSwipeDelete reads it: a swipe begun outside edit mode
  // still gets its didEndEditingRow call.
  endSwipeDelete();
  editing_ = editing;
  auto apply = [this, editing] {
    // Only cells that exist now are changed; the ones created later take the mode from configure.
    for (auto& [p, cell] : visible_) {
      if (!editable(p)) continue;
      cell->moveToState(editing ? CellStateShowingEditControl : CellStateDefault, {});
      cell->setEditing(editing, false);
      // Forces the new positions inside the block, so that they are part of the animation.
      cell->layoutIfNeeded();
    }
  };
  if (animated) View::animate(0.3, apply);
  else apply();
}

void TableView::handleSwipe(GestureRecognizer& g) {
  if (editing_) return;
  const auto p = indexPathForRowAtPoint(g.locationInView(this));
  if (!p || !editable(*p)) return;
  // The swipe's first touch has put away a button of another row already (when it started on
  // the row); one that started on a control of the row showing it takes it away here.
  if (swipeRow_) {
    const bool same = *swipeRow_ == *p;
    endSwipeDelete();
    if (same) return;
  }
  beginSwipeDelete(*p);
}

void TableView::beginSwipeDelete(const IndexPath& p) {
  auto cell = cellForRow(p);
  // Only a row with a cell can show the button, so swipeRow_ is never set here for a row without
  // one.
  if (!cell) return;
  auto keep = shared();
  cell->setHighlighted(false, false);
  highlighted_.reset();
  swipeRow_ = p;
  auto d = delegate_.lock();
  if (d) d->willBeginEditingRow(*this, p);
  const std::string title = d ? d->titleForDeleteConfirmationButton(*this, p) : std::string("删除");
  // The flag is added to the current state, so other state bits stay; endSwipeDelete removes just
  // this one.
  cell->moveToState(cell->cellState() | CellStateShowingDeleteConfirmation, title);
}

void TableView::endSwipeDelete() {
  if (!swipeRow_) return;
  auto keep = shared();
  // Copied and cleared before anything else runs. If the delegate reloads the table from
  // didEndEditingRow, the nested call finds no swipe row and returns at once instead of repeating
  // the notice.
  const IndexPath p = *swipeRow_;
  swipeRow_.reset();
  if (auto cell = cellForRow(p)) cell->moveToState(cell->cellState() & ~CellStateShowingDeleteConfirmation, {});
  // In edit mode the button comes from cellEditControlTapped, which sends no willBeginEditingRow,
  // so no end is reported either.
  if (!editing_)
    if (auto d = delegate_.lock()) d->didEndEditingRow(*this, p);
}

void TableView::cellEditControlTapped(TableViewCell* cell) {
  auto p = indexPathForCell(cell);
  if (!p) return;
  // A second tap on the same control closes the button again.
  if (swipeRow_ && *swipeRow_ == *p) {
    endSwipeDelete();
    return;
  }
  // Closes the button of any other row first, which keeps to one confirmation at a time.
  endSwipeDelete();
  swipeRow_ = p;
  auto d = delegate_.lock();
  const std::string title = d ? d->titleForDeleteConfirmationButton(*this, *p) : std::string("删除");
  cell->moveToState(cell->cellState() | CellStateShowingDeleteConfirmation, title);
}

void TableView::cellDeleteTapped(TableViewCell* cell) {
  auto p = indexPathForCell(cell);
  if (!p) return;
  auto keep = shared();
  auto ds = dataSource_.lock();
  // The table removes nothing itself: the data source has to drop the row from its data and then
  // call deleteRows or reloadData.
  if (ds) ds->commitEditingStyle(*this, TableViewCellEditingStyle::Delete, *p);
  // A reload inside the commit has ended the confirmation already.
  endSwipeDelete();
}

void TableView::contentOffsetChanged() {
  // Scrolling by hand puts a delete confirmation away.
  if (swipeRow_ && isDragging()) endSwipeDelete();
}

std::string TableView::describe() const {
  char buf[96];
  std::snprintf(buf, sizeof buf, "sections=%d visibleRows=%zu offset=%g", numberOfSections(), visible_.size(),
                contentOffset().y);
  return buf;
}

}  // namespace ui
