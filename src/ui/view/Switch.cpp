/*
 * Draws an on/off switch of fixed size and turns taps and drags into its state. The knob's place,
 * 0 to 1, comes from the drag if there is one, then from a timed slide, then from the state
 * itself. beginTracking resets what continueTracking builds on, and endTracking picks the new
 * state and sends value-changed; setOn by itself sends no action.
 */
#include "ui/view/Switch.h"

#include <algorithm>
#include <cmath>

#include "ui/RunLoop.h"
#include "ui/view/private/RedrawLink.h"

namespace ui {

namespace {
constexpr double kSlideMs = 200;
}

Switch::Switch() : Control(Rect(0, 0, kWidth, kHeight)) { setBackgroundColor(Color::clear()); }

Switch::Switch(const Rect& frame) : Control(Rect(frame.x(), frame.y(), kWidth, kHeight)) {
  setBackgroundColor(Color::clear());
}

void Switch::setOnTintColor(const Color& color) {
  onTint_ = color;
  setNeedsDisplay();
}

double Switch::knobPosition() const {
  // A negative fraction means that no drag is on.
  if (dragFraction_ >= 0) return dragFraction_;
  const double target = on_ ? 1 : 0;
  // With no redraw link no slide is running, so the old slide times are left out of account.
  if (link_ == 0) return target;
  const double t = std::clamp(static_cast<double>(RunLoop::nowMs() - slideStart_) / kSlideMs, 0.0, 1.0);
  // A slide from 0 to 1 shows 0.25 after 50 of its 200 ms.
  return slideFrom_ + (target - slideFrom_) * t;
}

void Switch::setOn(bool on, bool animated) {
  if (on == on_) return;
  // Read before the state changes, since the position depends on it. A flip in the middle of a
  // slide then starts from where the knob is shown.
  const double from = knobPosition();
  on_ = on;
  setNeedsDisplay();
  if (!animated) return;
  slideFrom_ = from;
  slideStart_ = RunLoop::nowMs();
  slideEnd_ = slideStart_ + static_cast<uint64_t>(kSlideMs);
  redrawUntil(*this, link_, slideEnd_);
}

bool Switch::beginTracking(const Touch& touch, const Event&) {
  startX_ = touch.locationInView(this).x;
  moved_ = false;
  return true;
}

bool Switch::continueTracking(const Touch& touch, const Event&) {
  const double x = touch.locationInView(this).x;
  // Less than 4 points of movement still counts as a tap. Once passed, the limit no longer
  // applies, even if the finger comes back.
  if (!moved_ && std::fabs(x - startX_) < 4) return true;
  moved_ = true;
  const double travel = kWidth - kHeight;
  // The travel is 79 - 27 = 52 points, so from off a move of 26 to the right gives 0.5, just
  // enough for on.
  dragFraction_ = std::clamp((on_ ? 1.0 : 0.0) + (x - startX_) / travel, 0.0, 1.0);
  setNeedsDisplay();
  return true;
}

void Switch::endTracking(const Touch* touch, const Event&) {
  const bool newOn = moved_ ? dragFraction_ >= 0.5 : !on_;
  // The fraction overrides the state in knobPosition for as long as it is set, so tracking must
  // clear it however it ends.
  dragFraction_ = -1;
  (void)touch;
  // A tap lifted outside changes nothing, while a drag counts wherever it is let go.
  if (!isTouchInside() && !moved_) {
    setNeedsDisplay();
    return;
  }
  if (newOn != on_) {
    setOn(newOn, true);
    sendActions(ControlEventValueChanged);
  } else {
    setNeedsDisplay();
  }
}

void Switch::cancelTracking(const Event*) {
  // The state was never touched by the drag, so clearing the fraction is enough to put the knob
  // back.
  dragFraction_ = -1;
  setNeedsDisplay();
}

Size Switch::sizeThatFits(Size) const { return {kWidth, kHeight}; }

void Switch::draw(DrawingContext& c, const Rect& rect) {
  // The half-point inset keeps the one-point outline inside the switch and leaves a track of 78 by
  // 26.
  const Rect r(rect.x() + 0.5, rect.y() + 0.5, kWidth - 1, kHeight - 1);
  const double k = knobPosition();
  const double knobX = r.x() + k * (r.width() - r.height());
  c.beginPath();
  c.addRoundedRect(r, r.height() / 2);
  c.save();
  c.clip();
  c.setFillColor(Color::gray(0.93));
  c.fillRect(r);
  c.setFillColor(onTint_);
  // The tint ends under the knob's middle, so its straight edge is hidden by the knob.
  c.fillRect(Rect(r.x(), r.y(), knobX - r.x() + r.height() / 2, r.height()));
  const Font f = Font::boldSystem(16);
  // ON is centred in the 52 points left of the knob and OFF in the 52 to its right. Both words
  // move with the knob, and the clip cuts off what passes the track's ends.
  c.drawText("ON",
             Point{knobX - r.width() + r.height() + 10 + (r.width() - r.height() - f.widthOf("ON")) / 2 - 10,
                   r.y() + (r.height() - f.lineHeight()) / 2},
             f, Color::white());
  c.drawText("OFF",
             Point{knobX + r.height() + (r.width() - r.height() - f.widthOf("OFF")) / 2,
                   r.y() + (r.height() - f.lineHeight()) / 2},
             f, Color::gray(0.5));
  c.restore();
  c.beginPath();
  c.addRoundedRect(r, r.height() / 2);
  c.setStrokeColor(Color::gray(0.6));
  c.setLineWidth(1);
  c.strokePath();
  const Rect knob(knobX, r.y(), r.height(), r.height());
  c.beginPath();
  c.addEllipse(knob);
  c.setFillColor(isHighlighted() ? Color::gray(0.88) : Color::gray(0.98));
  c.setStrokeColor(Color::gray(0.55));
  c.fillAndStrokePath();
}

std::string Switch::describe() const {
  std::string s = on_ ? "on" : "off";
  const std::string base = Control::describe();
  return base.empty() ? s : s + " " + base;
}

}  // namespace ui
