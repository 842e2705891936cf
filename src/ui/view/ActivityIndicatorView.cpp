/*
 * Draws a ring of twelve spokes and keeps it redrawing while it animates inside a window.
 * Starting, stopping and changing windows all end in updateLink, which asks for redraws only while
 * both conditions hold. No frame counter is kept: draw works out the leading spoke from the run
 * loop's clock each time.
 */
#include "ui/view/ActivityIndicatorView.h"

#include <cmath>

#include "ui/RunLoop.h"
#include "ui/view/DisplayLink.h"
#include "ui/view/private/RedrawLink.h"

namespace ui {

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style) : style_(style) {
  setBackgroundColor(Color::clear());
  setUserInteractionEnabled(false);
  setStyle(style);
  setHidden(true);
}

ActivityIndicatorView::~ActivityIndicatorView() {
  if (link_) DisplayLink::remove(link_);
}

// Also resets the colour to the style's own, so a custom colour has to be set after the style.
void ActivityIndicatorView::setStyle(ActivityIndicatorStyle style) {
  style_ = style;
  color_ = style == ActivityIndicatorStyle::Gray ? Color::gray(0.5) : Color::white();
  const double side = style == ActivityIndicatorStyle::WhiteLarge ? 37 : 20;
  // Read before the bounds change and put back after, so a new size grows or shrinks about the
  // same middle.
  const Point c = center();
  setBounds(Rect(0, 0, side, side));
  setCenter(c);
  setNeedsDisplay();
}

void ActivityIndicatorView::setColor(const Color& color) {
  color_ = color;
  setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool on) {
  hidesWhenStopped_ = on;
  if (!animating_) setHidden(on);
}

void ActivityIndicatorView::startAnimating() {
  if (animating_) return;
  animating_ = true;
  setHidden(false);
  updateLink();
}

void ActivityIndicatorView::stopAnimating() {
  if (!animating_) return;
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
  updateLink();
  // With the redraws ended, a spinner that stays visible needs this last draw to return to its
  // resting picture.
  setNeedsDisplay();
}

void ActivityIndicatorView::didMoveToWindow() { updateLink(); }

void ActivityIndicatorView::updateLink() { keepRedrawing(*this, link_, animating_ && window()); }

Size ActivityIndicatorView::sizeThatFits(Size) const {
  const double side = style_ == ActivityIndicatorStyle::WhiteLarge ? 37 : 20;
  return {side, side};
}

void ActivityIndicatorView::draw(DrawingContext& c, const Rect& r) {
  const double cx = r.midX(), cy = r.midY();
  const double outer = std::min(r.width(), r.height()) / 2;
  const double inner = outer * 0.45;
  // Each spoke leads for 83 ms, a turn taking 996 ms: at 500 ms, 500 / 83 gives spoke 6, the
  // bottom one.
  const int lead = animating_ ? static_cast<int>((RunLoop::nowMs() / 83) % 12) : 0;
  c.setLineWidth(outer * 0.2);
  for (int i = 0; i < 12; ++i) {
    const double a = i * M_PI / 6 - M_PI / 2;
    // Adding 12 keeps the remainder from going negative: lead 2 and spoke 11 give 3, so alpha is
    // scaled by 0.7875.
    const int behind = (lead - i + 12) % 12;  // spokes fade behind the leading one
    c.setStrokeColor(color_.withAlpha(color_.a * (1.0 - behind / 12.0 * 0.85)));
    c.beginPath();
    c.moveTo(cx + inner * std::cos(a), cy + inner * std::sin(a));
    c.lineTo(cx + outer * 0.92 * std::cos(a), cy + outer * 0.92 * std::sin(a));
    c.strokePath();
  }
}

std::string ActivityIndicatorView::describe() const { return animating_ ? "animating" : "stopped"; }

}  // namespace ui
