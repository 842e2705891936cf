/*
 * Draws a track with a fill over it whose width follows shownProgress. setProgress stores the
 * target at once, and an animated change also records where the fill stands and when it started.
 * Each draw then works out the position from the clock, so no intermediate value is stored.
 */
#include "ui/view/ProgressView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/RunLoop.h"
#include "ui/view/DisplayLink.h"
#include "ui/view/private/RedrawLink.h"

namespace ui {

namespace {
constexpr double kFillMs = 250;
}

ProgressView::ProgressView(ProgressViewStyle style) : View(Rect(0, 0, 150, 9)), style_(style) {
  setBackgroundColor(Color::clear());
}

ProgressView::ProgressView(const Rect& frame, ProgressViewStyle style) : View(frame), style_(style) {
  setBackgroundColor(Color::clear());
}

ProgressView::~ProgressView() {
  // The link must not outlive the view it redraws.
  if (link_) DisplayLink::remove(link_);
}

double ProgressView::shownProgress() const {
  if (!link_) return progress_;
  // Runs linearly over 250 ms and is held at the target afterwards. From 0.2 to 0.8, after 125 ms,
  // t is 0.5 and the result is 0.5.
  const double t = std::clamp(static_cast<double>(RunLoop::nowMs() - start_) / kFillMs, 0.0, 1.0);
  return from_ + (progress_ - from_) * t;
}

void ProgressView::setProgress(double p, bool animated) {
  // Clamping would let NaN through, and it would then spoil every width computed from it.
  if (std::isnan(p)) return;
  p = std::clamp(p, 0.0, 1.0);
  if (p == progress_) return;
  // Read before progress_ changes, because shownProgress uses it as its target. A change made
  // halfway through another thus continues from the drawn position without a jump.
  const double shown = shownProgress();
  progress_ = p;
  setNeedsDisplay();
  if (!animated) {
    if (link_) {
      DisplayLink::remove(link_);
      link_ = 0;
    }
    return;
  }
  from_ = shown;
  start_ = RunLoop::nowMs();
  end_ = start_ + static_cast<uint64_t>(kFillMs);
  redrawUntil(*this, link_, end_);
}

void ProgressView::setProgressTintColor(const Color& c) {
  progressTint_ = c;
  setNeedsDisplay();
}
void ProgressView::setTrackTintColor(const Color& c) {
  trackTint_ = c;
  setNeedsDisplay();
}
void ProgressView::setProgressImage(const Image& image) {
  progressImage_ = image;
  setNeedsDisplay();
}
void ProgressView::setTrackImage(const Image& image) {
  trackImage_ = image;
  setNeedsDisplay();
}

Size ProgressView::sizeThatFits(Size size) const {
  return {size.width > 0 ? size.width : 150, style_ == ProgressViewStyle::Bar ? 11.0 : 9.0};
}

void ProgressView::draw(DrawingContext& c, const Rect& rect) {
  const double k = shownProgress();
  const double radius = style_ == ProgressViewStyle::Bar ? 0 : rect.height() / 2;
  const Rect fill(rect.x(), rect.y(), rect.width() * k, rect.height());
  if (trackImage_) {
    c.drawImage(trackImage_, rect);
  } else {
    c.beginPath();
    c.addRoundedRect(rect, radius);
    c.setFillColor(trackTint_);
    c.fillPath();
  }
  // At zero progress only the track is drawn.
  if (fill.width() <= 0) return;
  if (progressImage_) {
    c.drawImage(progressImage_, fill);
  } else {
    c.save();
    c.beginPath();
    c.addRoundedRect(rect, radius);
    // Clips to the track's shape, so a fill narrower than its rounded ends cannot stick out. At 2
    // percent of a 150 x 9 track the fill is 3 wide but its radius is 4.5.
    c.clip();
    c.beginPath();
    c.addRoundedRect(fill, radius);
    c.setFillColor(progressTint_);
    c.fillPath();
    c.restore();
  }
}

std::string ProgressView::describe() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "progress=%g", progress_);
  return buf;
}

}  // namespace ui
