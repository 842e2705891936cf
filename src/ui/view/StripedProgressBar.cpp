/*
 * Draws a rounded bar filled to the progress, with slanted stripes whose shift is worked out from
 * the clock. No counter is stepped per frame: stripeOffset adds the time since running began to a
 * held shift, so late frames do not slow the stripes. Starting, pausing and stopping change the
 * state and then call updateLink, which asks for steady redraws while the bar runs in a window and
 * is not hidden.
 */
#include "ui/view/StripedProgressBar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/RunLoop.h"
#include "ui/view/DisplayLink.h"
#include "ui/view/private/RedrawLink.h"

namespace ui {

StripedProgressBar::StripedProgressBar() : View(Rect(0, 0, 150, 10)) { setup(); }

StripedProgressBar::StripedProgressBar(const Rect& frame) : View(frame) { setup(); }

void StripedProgressBar::setup() {
  setBackgroundColor(Color::clear());
  // A new bar is already in the running state, so its start time has to be set without
  // startAnimation, which would return early.
  runningSince_ = RunLoop::nowMs();
}

StripedProgressBar::~StripedProgressBar() {
  if (link_) DisplayLink::remove(link_);
}

void StripedProgressBar::setProgress(double p) {
  if (std::isnan(p)) return;
  progress_ = std::clamp(p, 0.0, 1.0);
  setNeedsDisplay();
}

double StripedProgressBar::stripeOffset() const {
  const double period = 2 * stripeWidth_;
  if (state_ != StripeState::Running) return heldOffset_;
  const double moved = static_cast<double>(RunLoop::nowMs() - runningSince_) / 1000.0 * kSpeed;
  // With 8-point stripes the pattern repeats every 16 points; one second from rest moves it 20,
  // which shows as 4.
  return std::fmod(heldOffset_ + moved, period);
}

void StripedProgressBar::startAnimation() {
  // Restarting the clock on a running bar would throw its stripes back to the held shift.
  if (state_ == StripeState::Running) return;
  state_ = StripeState::Running;
  runningSince_ = RunLoop::nowMs();
  updateLink();
}

void StripedProgressBar::pauseAnimation() {
  if (state_ != StripeState::Running) return;
  // Read before the state changes, because stripeOffset returns the old held shift once the bar is
  // not running.
  heldOffset_ = stripeOffset();
  state_ = StripeState::Paused;
  updateLink();
  setNeedsDisplay();
}

void StripedProgressBar::stopAnimation() {
  state_ = StripeState::Stopped;
  heldOffset_ = 0;
  updateLink();
  setNeedsDisplay();
}

void StripedProgressBar::didMoveToWindow() { updateLink(); }

void StripedProgressBar::updateLink() {
  keepRedrawing(*this, link_, state_ == StripeState::Running && window() && !isHidden());
}

void StripedProgressBar::setTrackColor(const Color& c) {
  track_ = c;
  setNeedsDisplay();
}
void StripedProgressBar::setProgressColor(const Color& c) {
  fill_ = c;
  setNeedsDisplay();
}
void StripedProgressBar::setStripeColor(const Color& c) {
  stripe_ = c;
  setNeedsDisplay();
}
void StripedProgressBar::setStripeWidth(double w) {
  // The width sets the step of the loop in draw, so a zero width would keep that loop from ending.
  // A refused width leaves the old one in place.
  if (std::isfinite(w) && w >= 1) stripeWidth_ = w;
  setNeedsDisplay();
}

void StripedProgressBar::draw(DrawingContext& c, const Rect& r) {
  const double radius = r.height() / 2;
  c.beginPath();
  c.addRoundedRect(r, radius);
  c.setFillColor(track_);
  c.fillPath();
  const Rect fill(r.x(), r.y(), r.width() * progress_, r.height());
  if (fill.width() <= 0) return;
  c.save();
  c.beginPath();
  c.addRoundedRect(r, radius);
  c.clip();
  // Both clips apply: the outline rounds the left end, while the fill's right edge stays straight
  // until it reaches the bar's rounded end.
  c.clipToRect(fill);
  c.setFillColor(fill_);
  c.fillRect(fill);
  // Diagonal bands, one stripe width wide, every two widths, leaning right.
  const double period = 2 * stripeWidth_;
  const double h = r.height();
  c.setFillColor(stripe_);
  c.beginPath();
  // Bands lean right by the bar's height, so the first starts that far and one period more to the
  // left, and the left edge stays covered at whatever shift. With height 10 and 8-point stripes at
  // shift 0 it starts 26 points before the bar.
  for (double x = fill.x() - period - h + stripeOffset(); x < fill.maxX() + period; x += period) {
    c.moveTo(x, r.maxY());
    c.lineTo(x + stripeWidth_, r.maxY());
    c.lineTo(x + stripeWidth_ + h, r.y());
    c.lineTo(x + h, r.y());
    c.closePath();
  }
  c.fillPath();
  c.restore();
}

std::string StripedProgressBar::describe() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "progress=%g stripes=%s", progress_,
                state_ == StripeState::Running  ? "running"
                : state_ == StripeState::Paused ? "paused"
                                                : "stopped");
  return buf;
}

}  // namespace ui
