/*
 * Draws a small count badge in layers: fill, edge, gloss and then text, the first three sharing
 * one outline. The text and selection setters both end in layoutBadge, which widens the frame if
 * needed and requests a redraw from the stored state. The tests for zero and for large counts
 * appear in both draw and visibleText, so they must change together.
 */
#include "app/shell/BroloBadgeView.h"

#include <algorithm>
#include <cmath>

#include "ui/Value.h"
#include "ui/view/Font.h"

namespace app {

namespace {

int integerValue(const std::string& text) { return ui::Value(text).intValue(); }

}  // namespace

// The given view is only measured; adding the badge to it is left to the caller. With bounds from
// 0 to 76 the middle is 38, so the badge starts at x 43.
std::shared_ptr<BroloBadgeView> BroloBadgeView::initWithSuperView(const ui::View& superView) {
  const double offset = superView.bounds().midX();
  auto v = View::make<BroloBadgeView>(ui::Rect(offset + 5, 4, 17, 17));
  v->iconOffset_ = offset;
  v->badgeTextColor = ui::Color::white();
  v->setBackgroundColor(ui::Color::clear());
  v->setOpaque(false);
  v->defaultWidth = 17;
  v->badgeFillColor = ui::Color::rgb255(210, 0, 16);
  v->badgeSelectFillColor = ui::Color::rgb255(210, 0, 16);
  v->badgeEdgeColor = ui::Color::white();
  v->isShinning = true;
  v->isEdge = true;
  return v;
}

void BroloBadgeView::setBadgeString(const std::optional<std::string>& text) {
  // Since nullopt leaves the old count up, a shown badge is hidden by passing "0" or an empty
  // text.
  if (!text || text == badgeString_) return;
  badgeString_ = text;
  layoutBadge();
}

void BroloBadgeView::setIsSelect(bool select) {
  if (select == isSelect_) return;
  isSelect_ = select;
  layoutBadge();
}

void BroloBadgeView::layoutBadge() {
  const double textWidth = badgeString_ ? ui::Font::system(kFontSize).widthOf(*badgeString_) : 0;
  // With a default width of 17, text 20 points wide needs 8.5 + 20 = 28.5, while text up to 8.5
  // wide leaves a 17-point frame alone.
  const double needed = defaultWidth / 2 + textWidth;
  if (bounds().width() < needed) {
    const ui::Rect f = frame();
    setFrame(ui::Rect(f.x(), f.y(), needed, f.height()));
  }
  setNeedsDisplay();
}

// Four arcs of one radius, one per corner, clockwise from the top right.
void BroloBadgeView::addOutline(ui::DrawingContext& c, const ui::Rect& r) const {
  // The far edges stand in for width and height, so the proportions hold for a rect that starts at
  // the origin. For 17 x 17 the inset is 2.55, the right edge 14.45 and the radius 5.78.
  const double m = std::min(r.maxX(), r.maxY());
  const double inset = 0.15 * m;
  const double left = r.minX() + inset, right = r.maxX() - inset;
  const double top = r.minY() + inset, bottom = r.maxY() - inset;
  const double radius = 0.4 * std::min(right, bottom);
  c.beginPath();
  c.addArc(right - radius, top + radius, radius, 3 * M_PI / 2, 0, false);
  c.addArc(right - radius, bottom - radius, radius, 0, M_PI / 2, false);
  c.addArc(left + radius, bottom - radius, radius, M_PI / 2, M_PI, false);
  c.addArc(left + radius, top + radius, radius, M_PI, 3 * M_PI / 2, false);
}

void BroloBadgeView::drawFillContext(ui::DrawingContext& c, const ui::Rect& r) const {
  c.save();
  addOutline(c, r);
  c.setFillColor(isSelect_ ? badgeSelectFillColor : badgeFillColor);
  c.fillPath();
  c.restore();
}

void BroloBadgeView::drawEdgeContext(ui::DrawingContext& c, const ui::Rect& r) const {
  c.save();
  addOutline(c, r);
  // The last arc ends at the top left, so closing the path gives the stroke its top side.
  c.closePath();
  c.setStrokeColor(badgeEdgeColor);
  c.setLineWidth(1);
  c.strokePath();
  c.restore();
}

void BroloBadgeView::drawShinningContext(ui::DrawingContext& c, const ui::Rect& r) const {
  c.save();
  addOutline(c, r);
  // The clip confines the gradient to the badge shape, and the restore lifts it before the text is
  // drawn.
  c.clip();
  c.drawLinearGradient({{0, ui::Color::rgb(0.92, 0.92, 0.92, 1.0)}, {0.5, ui::Color::rgb(0.82, 0.82, 0.82, 0.1)}},
                       {0, 0}, {0, r.maxY()});
  c.restore();
}

void BroloBadgeView::draw(ui::DrawingContext& c, const ui::Rect& r) {
  if (!badgeString_ || integerValue(*badgeString_) == 0) return;
  drawFillContext(c, r);
  if (isEdge) drawEdgeContext(c, r);
  if (isShinning) drawShinningContext(c, r);
  if (badgeString_->empty()) return;
  // A count of 800 still shows its digits; 801 is the first to become "N".
  const std::string text = integerValue(*badgeString_) > 800 ? "N" : *badgeString_;
  const ui::Font font = ui::Font::system(kFontSize);
  const ui::Size size = font.sizeOf(text);
  c.drawText(text, ui::Point{r.width() / 2 - font.widthOf(text) / 2 + 0.5, r.height() / 2 - size.height / 2}, font,
             badgeTextColor);
}

std::string BroloBadgeView::visibleText() const {
  if (!badgeString_ || badgeString_->empty() || integerValue(*badgeString_) == 0) return std::string();
  return integerValue(*badgeString_) > 800 ? "N" : *badgeString_;
}

std::string BroloBadgeView::describe() const {
  return badgeString_ ? "badge=\"" + *badgeString_ + "\"" + (isSelect_ ? " selected" : "") : "badge=nil";
}

}  // namespace app
