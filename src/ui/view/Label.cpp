/*
 * Lays out a label's text, measures it and paints it with an optional shadow. Drawing and
 * textRectForBounds() share one cached layout, rebuilt by layoutFor() when the bounds, font, text,
 * line count or break mode differ. Setters that affect line breaking go through changed(), which
 * drops that layout; those for colours, shadow and alignment just ask for a redraw. sizeThatFits()
 * measures on its own and leaves the cache alone.
 */
#include "ui/view/Label.h"

#include <algorithm>
#include <cmath>

#include "ui/view/private/DrawingContextImpl.h"
#include "ui/view/private/TextLayout.h"

namespace ui {

// The inputs of one layout kept beside its result, so layoutFor() can tell whether the result
// still applies.
struct Label::Layout {
  std::string text;
  Font font;
  double width = -1, height = -1;
  int lines = 0;
  LineBreakMode mode = LineBreakMode::WordWrap;
  TextLines result;
};

Label::Label() { setup(); }

Label::Label(const Rect& frame) : View(frame) { setup(); }

// Defined here because the unique_ptr to Layout needs the complete type to delete it.
Label::~Label() = default;

void Label::setup() {
  setUserInteractionEnabled(false);
  setBackgroundColor(Color::white());
  setContentMode(ContentMode::Redraw);
}

void Label::changed() {
  cache_.reset();
  setNeedsDisplay();
}

void Label::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  changed();
}
void Label::setFont(const Font& font) {
  font_ = font;
  changed();
}
void Label::setTextColor(const Color& color) {
  textColor_ = color;
  setNeedsDisplay();
}
void Label::setHighlightedTextColor(const Color& color) {
  highlightedTextColor_ = color;
  setNeedsDisplay();
}
void Label::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  setNeedsDisplay();
}
void Label::setEnabled(bool enabled) {
  enabled_ = enabled;
  setNeedsDisplay();
}
void Label::setTextAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  setNeedsDisplay();
}
void Label::setLineBreakMode(LineBreakMode mode) {
  lineBreak_ = mode;
  changed();
}
void Label::setNumberOfLines(int lines) {
  lines_ = std::max(0, lines);
  changed();
}
void Label::setAdjustsFontSizeToFitWidth(bool on) {
  adjusts_ = on;
  changed();
}
void Label::setMinimumFontSize(double size) {
  // A non-finite size becomes 0, which effectiveFont() reads as "no minimum set".
  minimumFontSize_ = std::isfinite(size) ? std::max(0.0, size) : 0;
  changed();
}
void Label::setShadowColor(const Color& color) {
  shadowColor_ = color;
  setNeedsDisplay();
}
void Label::setShadowOffset(Size offset) {
  shadowOffset_ = offset;
  setNeedsDisplay();
}

Font Label::effectiveFont(double width) const {
  if (!adjusts_ || lines_ != 1 || width <= 0) return font_;
  Font f = font_;
  // Shrinking goes one point at a time and ends exactly on the floor: from 14 with a minimum of
  // 12.5 it tries 13, then 12.5. With no minimum set the floor is 8, or the font's own size if
  // that is smaller.
  const double floor = minimumFontSize_ > 0 ? minimumFontSize_ : std::min(font_.pointSize(), 8.0);
  while (f.pointSize() > floor && f.widthOf(text_) > width) f = f.withSize(std::max(floor, f.pointSize() - 1));
  return f;
}

// The reference stays valid until a call with other inputs or changed() replaces the cache.
const Label::Layout& Label::layoutFor(const Rect& b) const {
  const Font f = effectiveFont(b.width());
  if (!cache_ || cache_->width != b.width() || cache_->height != b.height() || !(cache_->font == f) ||
      cache_->lines != lines_ || cache_->mode != lineBreak_ || cache_->text != text_) {
    auto l = std::make_unique<Layout>();
    l->text = text_;
    l->font = f;
    l->width = b.width();
    l->height = b.height();
    l->lines = lines_;
    l->mode = lineBreak_;
    l->result = layoutText(qstr(text_), f, b.width(), lines_, lines_ == 1 ? 0 : b.height(), lineBreak_);
    cache_ = std::move(l);
  }
  return *cache_;
}

Rect Label::textRectForBounds(const Rect& b) const {
  const Layout& l = layoutFor(b);
  // At least one line's height is kept: a 20-point line in bounds 10 high gives h = 20 and starts
  // 5 points above them, so it stays centred and draw() clips both edges.
  const double h = std::min(l.result.height(), std::max(b.height(), l.result.lineHeight));
  double w = std::min(l.result.width, b.width());
  double x = b.x();
  if (alignment_ == TextAlignment::Center) x = b.x() + (b.width() - w) / 2;
  else if (alignment_ == TextAlignment::Right) x = b.maxX() - w;
  return Rect(x, b.y() + (b.height() - h) / 2, w, h);
}

Size Label::sizeThatFits(Size size) const {
  if (text_.empty()) return {0, 0};
  const double maxW = size.width > 0 ? size.width : 0;
  // Measured in the full font, not the shrunken one, and a single line without a width limit, so
  // the answer is the natural size. Rounding up keeps a width of 40.2 from being cut to 40.
  const TextLines t = layoutText(qstr(text_), font_, lines_ == 1 ? 0 : maxW, lines_, 0, lineBreak_);
  return {std::ceil(t.width), std::ceil(t.height())};
}

void Label::draw(DrawingContext& c, const Rect& rect) {
  if (text_.empty()) return;
  const Layout& l = layoutFor(rect);
  Color color = textColor_;
  // A clear highlighted colour means none was set. Dimming comes afterwards, so it applies to
  // either colour.
  if (highlighted_ && !highlightedTextColor_.isClear()) color = highlightedTextColor_;
  if (!enabled_) color = color.withAlpha(color.a * 0.45);
  // Same bounds as above, so this hits the cache and the layout reference stays valid.
  const Rect tr = textRectForBounds(rect);
  QPainter& p = *c.impl()->painter;
  p.save();
  p.setClipRect(qrectOf(rect), Qt::IntersectClip);
  // Spans the full width because drawTextLines() is given the alignment itself. The shadow is
  // painted first, so the text lies over it.
  const QRectF area(rect.x(), tr.y(), rect.width(), tr.height());
  if (!shadowColor_.isClear())
    drawTextLines(p, l.result, l.font, area.translated(shadowOffset_.width, shadowOffset_.height), alignment_,
                  shadowColor_);
  drawTextLines(p, l.result, l.font, area, alignment_, color);
  p.restore();
}

std::string Label::describe() const { return "text=\"" + text_ + "\""; }

}  // namespace ui
