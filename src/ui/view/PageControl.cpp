/*
 * Shows one small image view per page and keeps exactly one of them lit. Changing the page count
 * or the single-page setting rebuilds the dots, while changing the page or a tint only swaps their
 * pictures. The subviews themselves are the list of dots, so their order is the page order.
 */
#include "ui/view/PageControl.h"

#include <algorithm>

namespace ui {

namespace {

Image dotImage(const Color& color) {
  return drawImage({PageControl::kDotSize, PageControl::kDotSize}, 2, false, [&](DrawingContext& c) {
    c.setFillColor(color);
    c.fillEllipse(Rect(0, 0, PageControl::kDotSize, PageControl::kDotSize));
  });
}

}  // namespace

PageControl::PageControl() : Control(Rect(0, 0, 38, 36)) { setBackgroundColor(Color::clear()); }

PageControl::PageControl(const Rect& frame) : Control(frame) { setBackgroundColor(Color::clear()); }

void PageControl::setNumberOfPages(int pages) {
  pages_ = std::max(0, pages);
  // With pages 0 to 4 and page 4 current, a drop to 3 pages makes page 2 current. The inner max
  // keeps the range valid at zero pages, where current_ is 0.
  current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
  rebuildDots();
}

void PageControl::setCurrentPage(int page) {
  current_ = std::clamp(page, 0, std::max(0, pages_ - 1));
  updateDotImages();
}

void PageControl::setHidesForSinglePage(bool on) {
  hidesSingle_ = on;
  rebuildDots();
}

void PageControl::setPageIndicatorTintColor(const Color& c) {
  dotTint_ = c;
  updateDotImages();
}

void PageControl::setCurrentPageIndicatorTintColor(const Color& c) {
  currentTint_ = c;
  updateDotImages();
}

Size PageControl::sizeForNumberOfPages(int pages) const { return {std::max(0, pages) * kDotSpacing, 36}; }

// Empties the control of all its subviews, including those added from outside, before it makes new
// dots.
void PageControl::rebuildDots() {
  while (!subviews().empty()) subviews().back()->removeFromSuperview();
  const int shown = (hidesSingle_ && pages_ <= 1) ? 0 : pages_;
  for (int i = 0; i < shown; ++i) {
    auto dot = View::make<ImageView>(Rect(0, 0, kDotSize, kDotSize));
    dot->setBackgroundColor(Color::clear());
    addSubview(dot);
  }
  updateDotImages();
  setNeedsLayout();
}

// Redraws only when nothing is kept yet or the tint differs. The returned reference points into
// kept, so the lit and dim dots need a slot each.
const Image& PageControl::dotFor(const Color& tint, DrawnDot& kept) {
  if (!kept.image || !(kept.tint == tint)) kept = DrawnDot{tint, dotImage(tint)};
  return kept.image;
}

void PageControl::updateDotImages() {
  if (subviews().empty()) return;
  const Image& lit = dotFor(currentTint_, litDot_);
  const Image& dim = dotFor(dotTint_, dimDot_);
  const auto& dots = subviews();
  for (size_t i = 0; i < dots.size(); ++i)
    if (auto* d = dynamic_cast<ImageView*>(dots[i].get())) d->setImage(static_cast<int>(i) == current_ ? lit : dim);
}

void PageControl::layoutSubviews() {
  const Rect b = bounds();
  const auto& dots = subviews();
  const double total = dots.size() * kDotSpacing;
  // Centre of the first dot. Three dots in a width of 38 take 48, so the centres fall at 3, 19 and
  // 35, evenly about the middle.
  double x = b.midX() - total / 2 + kDotSpacing / 2;
  for (const ViewPtr& d : dots) {
    const Size s = d->frame().size;
    d->setFrame(Rect(x - s.width / 2, b.midY() - s.height / 2, s.width, s.height));
    x += kDotSpacing;
  }
}

void PageControl::endTracking(const Touch* touch, const Event&) {
  if (!touch || !isTouchInside() || pages_ == 0) return;
  const double x = touch->locationInView(this).x;
  // A tap exactly on the middle counts as forward. At either end the page stays and no action is
  // sent.
  const int next = x < bounds().midX() ? current_ - 1 : current_ + 1;
  if (next < 0 || next >= pages_) return;
  // Only this path sends value-changed; a page set from code does not.
  setCurrentPage(next);
  sendActions(ControlEventValueChanged);
}

std::string PageControl::describe() const { return "page=" + std::to_string(current_) + "/" + std::to_string(pages_); }

}  // namespace ui
