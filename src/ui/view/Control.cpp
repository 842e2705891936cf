/*
 * Turns a view's touches into control events and runs the actions registered for them. One touch
 * is followed at a time: touchesBegan() stores it, and the later handlers ignore calls that don't
 * include it until it ends or is cancelled. Each handler updates the flags first and then calls
 * sendActions(), so actions see the new state. Subclasses join in through the tracking hooks and
 * the virtual state setters.
 */
#include "ui/view/Control.h"

#include <algorithm>

namespace ui {

void Control::addTarget(const std::shared_ptr<void>& owner, unsigned events, Action action) {
  Target t;
  t.owner = owner;
  // The raw pointer is only compared, never followed. The owned flag tells an action added without
  // an owner from one whose owner has gone, as both have an empty weak pointer.
  t.key = owner.get();
  t.owned = owner != nullptr;
  t.events = events;
  t.action = std::move(action);
  targets_.push_back(std::move(t));
}

void Control::addAction(unsigned events, Action action) { addTarget(nullptr, events, std::move(action)); }

// Takes away only the given event bits and drops an entry once none are left: 0x41 less 0x40 stays
// registered for 0x01. A null owner matches the actions added through addAction().
void Control::removeTarget(const void* owner, unsigned events) {
  for (Target& t : targets_)
    if (t.key == owner) t.events &= ~events;
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [](const Target& t) { return t.events == 0; }),
                 targets_.end());
}

void Control::removeAllTargets() { targets_.clear(); }

bool Control::hasActions(unsigned events) const {
  return std::any_of(targets_.begin(), targets_.end(), [&](const Target& t) { return (t.events & events) != 0; });
}

void Control::sendActions(unsigned events) {
  auto keep = shared();  // an action may remove this control from its superview
  // Actions may add or remove targets, which would upset a loop over the member itself. The copy
  // also means that an action removed during this round still runs in it.
  const auto targets = targets_;
  for (const Target& t : targets) {
    // One shared bit is enough, and an entry runs once per call however many bits match.
    if (!(t.events & events)) continue;
    std::shared_ptr<void> ownerAlive;
    if (t.owned) {
      // The lock is held while the action runs, so the owner can't be destroyed in the middle of
      // it.
      ownerAlive = t.owner.lock();
      if (!ownerAlive) continue;
    }
    if (t.action) t.action(*this);
  }
}

void Control::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (!enabled) highlighted_ = false;
  setNeedsLayout();
  setNeedsDisplay();
}

void Control::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  setNeedsLayout();
  setNeedsDisplay();
}

void Control::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  setNeedsLayout();
  setNeedsDisplay();
}

// The flags combine: highlighted and selected give 1 + 4 = 5, and normal is simply 0.
unsigned Control::state() const {
  unsigned s = ControlStateNormal;
  if (highlighted_) s |= ControlStateHighlighted;
  if (!enabled_) s |= ControlStateDisabled;
  if (selected_) s |= ControlStateSelected;
  return s;
}

void Control::setContentHorizontalAlignment(ContentHorizontalAlignment a) {
  hAlign_ = a;
  setNeedsLayout();
}

void Control::setContentVerticalAlignment(ContentVerticalAlignment a) {
  vAlign_ = a;
  setNeedsLayout();
}

bool Control::beginTracking(const Touch&, const Event&) { return true; }
bool Control::continueTracking(const Touch&, const Event&) { return true; }
void Control::endTracking(const Touch*, const Event&) {}
void Control::cancelTracking(const Event*) {}

// Negative insets grow the rectangle, so bounds from 0 to 100 accept touches from -70 to 170.
bool Control::insideWithSlop(Point p) const { return bounds().insetBy(-kTouchSlop, -kTouchSlop).contains(p); }

void Control::touchesBegan(const TouchSet& touches, const Event& event) {
  if (!enabled_ || touches.empty() || trackedTouch_) return;
  auto keep = shared();
  const Touch& t = *touches.front();
  trackedTouch_ = &t;
  touchInside_ = true;
  // A false answer only turns off the tracking hooks; the highlight and the touch events go on as
  // usual.
  tracking_ = beginTracking(t, event);
  setHighlighted(true);
  sendActions(t.tapCount() > 1 ? (ControlEventTouchDown | ControlEventTouchDownRepeat) : ControlEventTouchDown);
}

void Control::touchesMoved(const TouchSet& touches, const Event& event) {
  if (!trackedTouch_ || std::find(touches.begin(), touches.end(), trackedTouch_) == touches.end()) return;
  auto keep = shared();
  const Touch& t = *trackedTouch_;
  const bool wasInside = touchInside_;
  touchInside_ = insideWithSlop(t.locationInView(this));
  setHighlighted(touchInside_);
  // Once this answers false, the hooks stay off for the rest of the touch, and endTracking() is
  // not called either.
  if (tracking_) tracking_ = continueTracking(t, event);
  unsigned ev = touchInside_ ? ControlEventTouchDragInside : ControlEventTouchDragOutside;
  // Crossing the edge adds a bit to the drag event instead of sending a second one: leaving sends
  // 0x08 and 0x20 together as 0x28.
  if (touchInside_ != wasInside) ev |= touchInside_ ? ControlEventTouchDragEnter : ControlEventTouchDragExit;
  sendActions(ev);
}

void Control::touchesEnded(const TouchSet& touches, const Event& event) {
  if (!trackedTouch_ || std::find(touches.begin(), touches.end(), trackedTouch_) == touches.end()) return;
  auto keep = shared();
  const Touch* t = trackedTouch_;
  touchInside_ = insideWithSlop(t->locationInView(this));
  if (tracking_) endTracking(t, event);
  // Tracking is closed before the actions run, so they find the control ready for a new touch.
  // touchInside_ is cleared only afterwards and can still be read by them.
  tracking_ = false;
  trackedTouch_ = nullptr;
  setHighlighted(false);
  sendActions(touchInside_ ? ControlEventTouchUpInside : ControlEventTouchUpOutside);
  touchInside_ = false;
}

void Control::touchesCancelled(const TouchSet& touches, const Event& event) {
  if (!trackedTouch_ || std::find(touches.begin(), touches.end(), trackedTouch_) == touches.end()) return;
  auto keep = shared();
  if (tracking_) cancelTracking(&event);
  tracking_ = false;
  trackedTouch_ = nullptr;
  touchInside_ = false;
  setHighlighted(false);
  sendActions(ControlEventTouchCancel);
}

std::string Control::describe() const {
  std::string s;
  if (!enabled_) s += "disabled ";
  if (selected_) s += "selected ";
  if (highlighted_) s += "highlighted ";
  // Each word brings a trailing space, and the last one is removed here.
  if (!s.empty()) s.pop_back();
  return s;
}

}  // namespace ui
