/*
 * Simulates an endless pager with a window of three page views: previous, current and next. The
 * scroll view rests on the middle one; when the offset reaches either end, the current page moves
 * one step round the ring, the three views are fetched again and the offset jumps back to the
 * middle. Setting the data source starts it all through reloadData, which builds the subviews on
 * first use.
 */
#include "screens/hot/BroloCycleScrollView.h"

#include <cmath>

#include "ui/view/GestureRecognizer.h"

namespace screens::hot {

BroloCycleScrollView::BroloCycleScrollView(const ui::Rect& frame) : ui::View(frame) {}

void BroloCycleScrollView::setup() {
  // reloadData calls this every time, so a second run must not build a second pager.
  if (scrollView_) return;
  const double w = bounds().width(), h = bounds().height();
  scrollView_ = ui::View::make<ui::ScrollView>(bounds());
  // shared_from_this needs a shared_ptr owner, which is why this cannot be done in the
  // constructor.
  scrollView_->setDelegate(std::dynamic_pointer_cast<ui::ScrollViewDelegate>(shared_from_this()));
  scrollView_->setContentSize(ui::Size{3 * w, h});
  scrollView_->setShowsHorizontalScrollIndicator(false);
  scrollView_->setContentOffset(ui::Point{w, 0});
  scrollView_->setPagingEnabled(true);
  scrollView_->setIdentifier("cycle.pager");
  addSubview(scrollView_);
  pageControl_ = ui::View::make<ui::PageControl>(ui::Rect(0, h - kPageControlHeight, w, kPageControlHeight));
  pageControl_->setUserInteractionEnabled(false);
  pageControl_->setIdentifier("cycle.dots");
  addSubview(pageControl_);
  currentPage_ = 0;
}

void BroloCycleScrollView::setDataource(BroloCycleScrollViewDatasource* datasource) {
  datasource_ = datasource;
  reloadData();
}

void BroloCycleScrollView::reloadData() {
  if (!datasource_) return;
  setup();
  totalPages_ = datasource_->numberOfPages();
  if (totalPages_ <= 0) {
    // A total of zero also switches off loadData and the scroll handling.
    totalPages_ = 0;
    return;
  }
  pageControl_->setNumberOfPages(totalPages_);
  loadData();
}

int BroloCycleScrollView::validPageValue(int value) const {
  if (totalPages_ <= 0) return 0;
  // Wraps any page number into the ring (-1 is the last page, total the first).
  return ((value % totalPages_) + totalPages_) % totalPages_;
}

// The order matters: placeViews positions by index and setViewContent replaces slot 1. The
// neighbours come from currentPage_, so page should equal it, as it does in loadData.
void BroloCycleScrollView::getDisplayImagesWithCurpage(int page) {
  curViews_.clear();
  if (!datasource_) return;
  curViews_.push_back(datasource_->pageAtIndex(validPageValue(currentPage_ - 1)));
  curViews_.push_back(datasource_->pageAtIndex(page));
  curViews_.push_back(datasource_->pageAtIndex(validPageValue(currentPage_ + 1)));
}

void BroloCycleScrollView::placeViews() {
  std::weak_ptr<ui::Responder> weak = weak_from_this();
  for (size_t i = 0; i < curViews_.size(); ++i) {
    const ui::ViewPtr& v = curViews_[i];
    if (!v) continue;
    v->setUserInteractionEnabled(true);
    // The data source may hand back a view used before; without this its old recognizers would
    // report one tap several times. The loop runs over a copy because removal changes the list.
    for (const auto& g : std::vector(v->gestureRecognizers())) v->removeGestureRecognizer(g.get());
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addAction([weak](ui::GestureRecognizer&) {
      if (auto self = std::static_pointer_cast<BroloCycleScrollView>(weak.lock())) self->handleTap();
    });
    v->addGestureRecognizer(tap);
    ui::Rect f = v->frame();
    // Each offset uses the view's own width: 320 wide pages sit at 0, 320 and 640.
    v->setFrame(ui::Rect(static_cast<double>(i) * f.width(), 0, f.width(), f.height()));
    scrollView_->addSubview(v);
  }
}

void BroloCycleScrollView::loadData() {
  if (!scrollView_ || totalPages_ <= 0) return;
  pageControl_->setCurrentPage(currentPage_);
  for (const ui::ViewPtr& v : std::vector<ui::ViewPtr>(scrollView_->subviews())) v->removeFromSuperview();
  getDisplayImagesWithCurpage(currentPage_);
  placeViews();
  // The middle offset meets neither condition in scrollViewDidScroll, so recentring does not turn
  // another page.
  scrollView_->setContentOffset(ui::Point{scrollView_->frame().width(), 0});
}

void BroloCycleScrollView::handleTap() {
  if (delegate_) delegate_->didClickPage(*this, currentPage_);
}

void BroloCycleScrollView::setViewContent(const ui::ViewPtr& view, int index) {
  // Content for a page that is no longer current is dropped, as is anything arriving before three
  // views are loaded.
  if (index != currentPage_ || !view || curViews_.size() != 3) return;
  curViews_[1] = view;
  for (const ui::ViewPtr& v : std::vector<ui::ViewPtr>(scrollView_->subviews())) v->removeFromSuperview();
  placeViews();
}

void BroloCycleScrollView::scrollViewDidScroll(ui::ScrollView& sv) {
  if (totalPages_ <= 0) return;
  const int x = static_cast<int>(sv.contentOffset().x);
  const double w = bounds().width();
  // With a width of 320, reaching 640 turns forward and reaching 0 turns back; offsets in between
  // change nothing.
  if (x >= 2 * w) {
    currentPage_ = validPageValue(currentPage_ + 1);
    loadData();
  } else if (x <= 0) {
    currentPage_ = validPageValue(currentPage_ - 1);
    loadData();
  }
}

void BroloCycleScrollView::scrollViewDidEndDecelerating(ui::ScrollView& sv) {
  // Glides back to the middle page if the scroll came to rest off it.
  sv.setContentOffset(ui::Point{sv.frame().width(), 0}, true);
}

}  // namespace screens::hot
