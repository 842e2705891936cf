/*
 * Draws a horizontal slider and turns a drag of its thumb into a value. The value becomes a
 * fraction of the range, and thumbRect turns that fraction into the thumb's place;
 * continueTracking runs the same mapping backwards, so both must use the same thumb size and
 * travel. beginTracking stores the grab offset that the later tracking calls rely on. Setting the
 * value in code sends no value-changed action; the tracking methods do that.
 */
#include "ui/view/Slider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

Slider::Slider() : Control(Rect(0, 0, 118, 23)) { setBackgroundColor(Color::clear()); }

Slider::Slider(const Rect& frame) : Control(frame) { setBackgroundColor(Color::clear()); }

void Slider::setValue(double v, bool animated) {
  if (std::isnan(v)) return;
  // std::clamp needs its low bound first, and the minimum may stand above the maximum while a
  // caller sets the two in turn. With a maximum of 1, setting the minimum to 5 clamps to 1..5, so
  // a value of 0 becomes 1.
  v = std::clamp(v, std::min(min_, max_), std::max(min_, max_));
  if (v == value_) return;
  (void)animated;  // the thumb jumps; a slider's owner animates frames where it wants motion
  value_ = v;
  setNeedsDisplay();
}

void Slider::setMinimumValue(double v) {
  if (!std::isfinite(v)) return;
  min_ = v;
  // Brings the held value into the new range. setValue returns early when the value still fits, so
  // the redraw below is needed as well: the thumb moves when the range changes under it.
  setValue(value_);
  setNeedsDisplay();
}

void Slider::setMaximumValue(double v) {
  if (!std::isfinite(v)) return;
  max_ = v;
  setValue(value_);
  setNeedsDisplay();
}

void Slider::setMinimumTrackTintColor(const Color& c) {
  minTint_ = c;
  setNeedsDisplay();
}
void Slider::setMaximumTrackTintColor(const Color& c) {
  maxTint_ = c;
  setNeedsDisplay();
}
void Slider::setThumbTintColor(const Color& c) {
  thumbTint_ = c;
  setNeedsDisplay();
}
void Slider::setMinimumTrackImage(const Image& image, unsigned state) {
  minImages_[state] = image;
  setNeedsDisplay();
}
void Slider::setMaximumTrackImage(const Image& image, unsigned state) {
  maxImages_[state] = image;
  setNeedsDisplay();
}
void Slider::setThumbImage(const Image& image, unsigned state) {
  thumbImages_[state] = image;
  setNeedsDisplay();
}

// Looks for the exact state first, then for the normal one when the entry is absent or holds an
// empty image. An empty result tells the callers to use built-in sizes and shapes.
Image Slider::pick(const std::map<unsigned, Image>& m, unsigned state) {
  auto it = m.find(state);
  if (it != m.end() && it->second) return it->second;
  it = m.find(ControlStateNormal);
  return it != m.end() ? it->second : Image();
}

Image Slider::currentThumbImage() const { return pick(thumbImages_, state()); }
Image Slider::currentMinimumTrackImage() const { return pick(minImages_, state()); }
Image Slider::currentMaximumTrackImage() const { return pick(maxImages_, state()); }

Size Slider::thumbSize() const {
  const Image t = currentThumbImage();
  return t ? t.size() : Size{23, 23};
}

// An empty or reversed range gives 0, which avoids a division by zero and rests the thumb at the
// left end.
double Slider::fraction() const { return max_ > min_ ? (value_ - min_) / (max_ - min_) : 0; }

Rect Slider::trackRect() const {
  const Rect b = bounds();
  const Image img = currentMinimumTrackImage();
  // The minimum image alone sets the track height; the maximum image is drawn into the same
  // height.
  const double h = img ? img.size().height : 9;
  return Rect(b.x(), b.midY() - h / 2, b.width(), h);
}

Rect Slider::thumbRect() const {
  const Rect b = bounds();
  const Size t = thumbSize();
  // The thumb travels the width less its own width, so it stays inside the bounds. At 118 wide
  // with a 23-point thumb the travel is 95, and a fraction of 0.5 puts the left edge at 47.5 and
  // the centre at 59.
  const double x = b.x() + (b.width() - t.width) * fraction();
  return Rect(x, b.midY() - t.height / 2, t.width, t.height);
}

bool Slider::beginTracking(const Touch& touch, const Event&) {
  const Point p = touch.locationInView(this);
  const Rect thumb = thumbRect();
  changedWhileTracking_ = false;
  // Ten more points on each side make a 23-point thumb a 43-point target.
  if (!thumb.insetBy(-10, -10).contains(p)) return false;  // only the thumb is dragged
  // Keeps the distance from the finger to the thumb's centre, so that a thumb gripped off centre
  // does not jump on the first move.
  grabOffset_ = p.x - thumb.midX();
  return true;
}

bool Slider::continueTracking(const Touch& touch, const Event&) {
  const Rect b = bounds();
  const Size t = thumbSize();
  const double span = b.width() - t.width;
  // A view no wider than its thumb has no travel to divide by, so the value stays as it is.
  if (span <= 0) return true;
  const double centre = touch.locationInView(this).x - grabOffset_;
  // The inverse of thumbRect: in the 118-point example a centre at 59 gives (59 - 11.5) / 95 =
  // 0.5. The clamp holds the value in range when the finger runs past either end.
  const double f = std::clamp((centre - b.x() - t.width / 2) / span, 0.0, 1.0);
  const double v = min_ + f * (max_ - min_);
  if (v != value_) {
    value_ = v;
    setNeedsDisplay();
    changedWhileTracking_ = true;
    // Sent after the value is stored, so that a handler reading value() gets the new one.
    if (continuous_) sendActions(ControlEventValueChanged);
  }
  return true;
}

void Slider::endTracking(const Touch*, const Event&) {
  // One action for the whole drag. The flag stays set once the value has moved, so a drag that
  // comes back to its start still sends it.
  if (!continuous_ && changedWhileTracking_) sendActions(ControlEventValueChanged);
}

Size Slider::sizeThatFits(Size size) const { return {size.width > 0 ? size.width : 118, 23}; }

void Slider::draw(DrawingContext& c, const Rect& rect) {
  (void)rect;
  const Rect track = trackRect();
  const Rect thumb = thumbRect();
  const double split = thumb.midX();
  const Image minImg = currentMinimumTrackImage(), maxImg = currentMaximumTrackImage();
  if (minImg || maxImg) {
    // The two images meet under the thumb's centre.
    if (maxImg) c.drawImage(maxImg, Rect(split, track.y(), track.maxX() - split, track.height()));
    if (minImg) c.drawImage(minImg, Rect(track.x(), track.y(), split - track.x(), track.height()));
  } else {
    c.beginPath();
    c.addRoundedRect(track.insetBy(0.5, 0.5), track.height() / 2);
    // The clip gives the two tinted rectangles the track's round ends. It is dropped before the
    // outline is drawn, so the stroke is not cut by it.
    c.save();
    c.clip();
    c.setFillColor(maxTint_);
    c.fillRect(track);
    c.setFillColor(minTint_);
    c.fillRect(Rect(track.x(), track.y(), split - track.x(), track.height()));
    c.restore();
    c.beginPath();
    c.addRoundedRect(track.insetBy(0.5, 0.5), track.height() / 2);
    c.setStrokeColor(Color::gray(0.45));
    c.setLineWidth(1);
    c.strokePath();
  }
  if (const Image t = currentThumbImage()) {
    c.drawImage(t, thumb);
  } else {
    c.beginPath();
    c.addEllipse(thumb.insetBy(0.5, 0.5));
    // A clear tint counts as no tint: the thumb is then grey, and darker while highlighted. A set
    // tint looks the same in both cases.
    c.setFillColor(thumbTint_.isClear() ? (isHighlighted() ? Color::gray(0.85) : Color::gray(0.97)) : thumbTint_);
    c.setStrokeColor(Color::gray(0.5));
    c.setLineWidth(1);
    c.fillAndStrokePath();
  }
}

std::string Slider::describe() const {
  char buf[48];
  std::snprintf(buf, sizeof buf, "value=%g", value_);
  return buf;
}

}  // namespace ui
