/*
 * Turns streams of touches into tap, swipe, pinch and pan recognition. The touch handlers measure
 * fingers, distance and time and then call setState, which asks the delegate, parks a discrete
 * gesture that still has undecided dependencies, tells the window, runs the actions and wakes the
 * recognisers waiting on this one. Touches must be in the list before touchesBegan and stay there
 * through touchesEnded, because the handlers compare the list with the event's set. removeTouch,
 * once the list is empty, returns a finished recogniser to Possible. Instances must be owned by a
 * shared_ptr, since setState calls shared_from_this.
 */
#include "ui/view/GestureRecognizer.h"

#include <algorithm>
#include <cmath>

#include "ui/view/View.h"
#include "ui/view/Window.h"

namespace ui {

namespace {

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

bool terminal(GestureState s) {
  return s == GestureState::Ended || s == GestureState::Cancelled || s == GestureState::Failed;
}

}  // namespace

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::addTarget(const std::shared_ptr<void>& owner, Action action) {
  Target t;
  t.owner = owner;
  // The raw address is compared but not dereferenced, so removeTarget still matches after the
  // owner has died. owned tells a dead owner from no owner at all, as both give a weak pointer
  // that locks to null.
  t.key = owner.get();
  t.owned = owner != nullptr;
  t.action = std::move(action);
  targets_.push_back(std::move(t));
}

void GestureRecognizer::addAction(Action action) {
  Target t;
  t.action = std::move(action);
  targets_.push_back(std::move(t));
}

void GestureRecognizer::removeTarget(const void* owner) {
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [&](const Target& t) { return t.key == owner; }),
                 targets_.end());
}

void GestureRecognizer::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  // A running gesture is cancelled through setState so its targets hear of it; a finished one goes
  // back to Possible silently.
  if (!enabled && state_ != GestureState::Possible) {
    if (state_ == GestureState::Began || state_ == GestureState::Changed) setState(GestureState::Cancelled);
    else state_ = GestureState::Possible;
    reset();
  }
}

void GestureRecognizer::requireToFail(const std::shared_ptr<GestureRecognizer>& other) {
  if (!other || other.get() == this) return;
  // Both links are weak, so neither recogniser keeps the other alive.
  mustFail_.push_back(other);
  other->waiters_.push_back(weak_from_this());
}

Point GestureRecognizer::locationInView(const View* view) const {
  if (touches_.empty()) return Point{};
  double x = 0, y = 0;
  for (const Touch* t : touches_) {
    const Point p = t->locationInView(view);
    x += p.x;
    y += p.y;
  }
  return {x / touches_.size(), y / touches_.size()};
}

Point GestureRecognizer::locationOfTouch(size_t index, const View* view) const {
  return index < touches_.size() ? touches_[index]->locationInView(view) : Point{};
}

void GestureRecognizer::touchesBegan(const TouchSet&, const Event&) {}
void GestureRecognizer::touchesMoved(const TouchSet&, const Event&) {}
void GestureRecognizer::touchesEnded(const TouchSet&, const Event&) {}
void GestureRecognizer::touchesCancelled(const TouchSet&, const Event&) {
  if (state_ == GestureState::Began || state_ == GestureState::Changed) setState(GestureState::Cancelled);
  else if (state_ == GestureState::Possible) setState(GestureState::Failed);
}
void GestureRecognizer::reset() {}

void GestureRecognizer::addTouch(Touch* touch) {
  if (!hasTouch(touch)) touches_.push_back(touch);
}

void GestureRecognizer::removeTouch(Touch* touch) {
  touches_.erase(std::remove(touches_.begin(), touches_.end(), touch), touches_.end());
  finishIfIdle();
}

bool GestureRecognizer::hasTouch(const Touch* touch) const {
  return std::find(touches_.begin(), touches_.end(), touch) != touches_.end();
}

void GestureRecognizer::finishIfIdle() {
  // The return to Possible waits for the last finger to go, so fingers left over from a failed
  // attempt cannot start another. A tap waiting for its next tap is still Possible, not terminal,
  // so its count survives here.
  if (!touches_.empty() || pending_) return;
  if (terminal(state_)) {
    state_ = GestureState::Possible;
    reset();
  }
}

bool GestureRecognizer::waitingForFailure() const {
  for (const auto& w : mustFail_) {
    auto other = w.lock();
    if (!other) continue;
    // An idle dependency does not hold this gesture up. Only one that is undecided and has
    // touches, or is itself pending, counts.
    if (other->state_ == GestureState::Possible && (!other->touches_.empty() || other->pending_)) return true;
  }
  return false;
}

bool GestureRecognizer::canRecognizeWith(GestureRecognizer& other) {
  if (auto d = delegate_.lock())
    if (d->gestureShouldRecognizeSimultaneously(*this, other)) return true;
  if (auto d = other.delegate_.lock())
    if (d->gestureShouldRecognizeSimultaneously(other, *this)) return true;
  return false;
}

// Settles a recognition that setState parked. One dependency that recognised makes this gesture
// fail; otherwise it ends now.
void GestureRecognizer::dependencyChanged() {
  if (!pending_ || waitingForFailure()) return;
  bool dependencyWon = false;
  for (const auto& w : mustFail_) {
    auto other = w.lock();
    if (other && (other->state_ == GestureState::Began || other->state_ == GestureState::Changed ||
                  other->state_ == GestureState::Ended))
      dependencyWon = true;
  }
  // Must be cleared first, since finishIfIdle does nothing while it is set. setState still finds
  // the state at Possible, so it asks the delegate's gestureShouldBegin again.
  pending_ = false;
  setState(dependencyWon ? GestureState::Failed : GestureState::Ended);
  // Touches may have lifted while pending_ blocked the return to Possible, and then no later
  // removeTouch would do it.
  finishIfIdle();
}

void GestureRecognizer::setStateFromWindow(GestureState s) {
  // Drops a parked recognition, so a later dependencyChanged cannot revive a gesture the caller
  // has settled.
  pending_ = false;
  setState(s);
}

void GestureRecognizer::setState(GestureState s) {
  if (s == state_ && s != GestureState::Changed) return;
  auto self = shared_from_this();  // an action may drop the last other reference
  const bool starting = state_ == GestureState::Possible && (s == GestureState::Began || s == GestureState::Ended);
  if (starting) {
    if (auto d = delegate_.lock()) {
      if (!d->gestureShouldBegin(*this)) s = GestureState::Failed;
    }
    // state_ stays Possible while parked and nothing is announced. A single tap that requires a
    // double tap to fail waits here until the double tap's outcome calls dependencyChanged.
    if (s != GestureState::Failed && isDiscrete() && waitingForFailure()) {
      pending_ = true;
      return;
    }
  }
  state_ = s;
  if (starting && s != GestureState::Failed && view_) {
    if (Window* w = view_->window()) w->recognizerChanged(*this, Event{});
  }
  if (s == GestureState::Began || s == GestureState::Changed || s == GestureState::Ended ||
      s == GestureState::Cancelled)
    fire();
  // Began already counts as a win for this gesture, so waiters can fail without waiting for its
  // end. The list is copied because a waiter's action may call requireToFail and grow it.
  if (terminal(s) || s == GestureState::Began) {
    const auto waiters = waiters_;
    for (const auto& w : waiters)
      if (auto g = w.lock()) g->dependencyChanged();
  }
}

void GestureRecognizer::fire() {
  const auto targets = targets_;  // an action may change the list
  for (const Target& t : targets) {
    std::shared_ptr<void> keep;
    if (t.owned) {
      keep = t.owner.lock();
      if (!keep) continue;
    }
    if (t.action) t.action(*this);
  }
}

// ---- tap -------------------------------------------------------------------------------

void TapGestureRecognizer::touchesBegan(const TouchSet& ts, const Event&) {
  if (state() != GestureState::Possible) return;
  if (gapTimer_) {
    gapTimer_->invalidate();
    gapTimer_.reset();
  }
  // Keeps the highest finger count, since fingers may lift one by one and touches() has shrunk by
  // the time of the last lift.
  maxFingers_ = std::max(maxFingers_, static_cast<int>(touches().size()));
  if (maxFingers_ > fingers_) {
    setState(GestureState::Failed);
    return;
  }
  if (!ts.empty() && touches().size() == ts.size()) start_ = ts.front()->locationInWindow();
}

void TapGestureRecognizer::touchesMoved(const TouchSet& ts, const Event&) {
  if (state() != GestureState::Possible) return;
  for (const Touch* t : ts)
    if (dist(t->locationInWindow(), start_) > kMaxMovement) {
      setState(GestureState::Failed);
      return;
    }
}

void TapGestureRecognizer::touchesEnded(const TouchSet& ts, const Event&) {
  if (state() != GestureState::Possible) return;
  // The last finger of this tap lifts.
  if (touches().size() > ts.size()) return;
  if (maxFingers_ != fingers_) {
    setState(GestureState::Failed);
    return;
  }
  ++tapsSeen_;
  // The finger peak starts afresh for the next tap, while tapsSeen_ carries on.
  maxFingers_ = 0;
  if (tapsSeen_ >= taps_) {
    setState(kGestureRecognized);
    return;
  }
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  gapTimer_ = RunLoop::scheduleTimer(kMaxTapGap, false, [weak](Timer&) {
    if (auto g = weak.lock()) {
      if (g->state() == GestureState::Possible) {
        g->setStateFromWindow(GestureState::Failed);
        // Removes nothing; the call is made for finishIfIdle, which moves Failed back to Possible
        // and runs reset, as no finger is down whose lift would trigger it.
        g->removeTouch(nullptr);
      }
    }
  });
}

void TapGestureRecognizer::touchesCancelled(const TouchSet& ts, const Event& e) {
  GestureRecognizer::touchesCancelled(ts, e);
}

void TapGestureRecognizer::reset() {
  tapsSeen_ = 0;
  maxFingers_ = 0;
  if (gapTimer_) {
    gapTimer_->invalidate();
    gapTimer_.reset();
  }
}

// ---- swipe -----------------------------------------------------------------------------

void SwipeGestureRecognizer::touchesBegan(const TouchSet& ts, const Event& e) {
  if (state() != GestureState::Possible) return;
  if (static_cast<int>(touches().size()) > fingers_) {
    setState(GestureState::Failed);
    return;
  }
  if (!ts.empty() && touches().size() == ts.size()) {
    start_ = locationInView(nullptr);
    startTime_ = e.timestamp;
  }
}

void SwipeGestureRecognizer::touchesMoved(const TouchSet&, const Event& e) {
  if (state() != GestureState::Possible || static_cast<int>(touches().size()) != fingers_) return;
  if (e.timestamp - startTime_ > kMaxDuration) {
    setState(GestureState::Failed);
    return;
  }
  const Point p = locationInView(nullptr);
  const double dx = p.x - start_.x, dy = p.y - start_.y;
  const double adx = std::fabs(dx), ady = std::fabs(dy);
  unsigned dir = 0;
  // The main axis needs 30 points of travel and the other at most half as much as the main one.
  // With dx 40, a dy of 15 is a swipe right, 25 stays undecided and 32 fails below.
  if (adx >= kMinDistance && ady <= adx * 0.5) dir = dx > 0 ? SwipeRight : SwipeLeft;
  else if (ady >= kMinDistance && adx <= ady * 0.5) dir = dy > 0 ? SwipeDown : SwipeUp;
  if (dir == 0) {
    // Too far off both axes: not a swipe.
    if (adx >= kMinDistance && ady >= kMinDistance) setState(GestureState::Failed);
    return;
  }
  setState((direction_ & dir) ? kGestureRecognized : GestureState::Failed);
}

void SwipeGestureRecognizer::touchesEnded(const TouchSet&, const Event&) {
  if (state() == GestureState::Possible) setState(GestureState::Failed);
}

void SwipeGestureRecognizer::touchesCancelled(const TouchSet& ts, const Event& e) {
  GestureRecognizer::touchesCancelled(ts, e);
}

// ---- pinch -----------------------------------------------------------------------------

double PinchGestureRecognizer::spread() const {
  if (touches().size() < 2) return 0;
  return dist(touches()[0]->locationInWindow(), touches()[1]->locationInWindow());
}

void PinchGestureRecognizer::touchesBegan(const TouchSet&, const Event& e) {
  // The second finger fixes the baseline spread that touchesMoved divides by. A third finger fails
  // a pinch that has not begun but leaves one under way running.
  if (touches().size() == 2 && state() == GestureState::Possible) {
    startSpread_ = spread();
    lastTime_ = e.timestamp;
  } else if (touches().size() > 2 && state() == GestureState::Possible) {
    setState(GestureState::Failed);
  }
}

void PinchGestureRecognizer::touchesMoved(const TouchSet&, const Event& e) {
  if (touches().size() < 2 || startSpread_ <= 0) return;
  const double s = spread();
  const double newScale = s / startSpread_;
  const double dt = e.timestamp - lastTime_;
  if (dt > 0) velocity_ = (newScale - scale_) / dt;
  lastTime_ = e.timestamp;
  if (state() == GestureState::Possible) {
    // The first 5 points are ignored: from a spread of 100, 103 does nothing and 110 begins at
    // scale 1.1.
    if (std::fabs(s - startSpread_) < 5) return;
    scale_ = newScale;
    setState(GestureState::Began);
  } else if (state() == GestureState::Began || state() == GestureState::Changed) {
    scale_ = newScale;
    setState(GestureState::Changed);
  }
}

void PinchGestureRecognizer::touchesEnded(const TouchSet& ts, const Event&) {
  // Lifting fingers are still in touches(), so the difference is what remains; three held and one
  // lifting leaves two, and the pinch goes on. The min keeps the unsigned subtraction from
  // wrapping.
  if (touches().size() - std::min(touches().size(), ts.size()) >= 2) return;
  if (state() == GestureState::Began || state() == GestureState::Changed) setState(GestureState::Ended);
  else if (state() == GestureState::Possible) setState(GestureState::Failed);
}

void PinchGestureRecognizer::touchesCancelled(const TouchSet& ts, const Event& e) {
  GestureRecognizer::touchesCancelled(ts, e);
}

void PinchGestureRecognizer::reset() {
  scale_ = 1;
  velocity_ = 0;
  startSpread_ = 0;
}

// ---- pan -------------------------------------------------------------------------------

Point PanGestureRecognizer::centroid() const { return locationInView(nullptr); }

void PanGestureRecognizer::touchesBegan(const TouchSet&, const Event& e) {
  if (state() == GestureState::Possible) {
    start_ = centroid();
    lastPoint_ = start_;
    lastTime_ = e.timestamp;
    velocity_ = {};
  } else {
    // Another finger joins: keep the translation continuous.
    const Point c = centroid();
    // A finger at x 100 joined by one at 200 moves the centroid to 150. The offset drops by 50 to
    // match, so the translation does not jump.
    offset_ = {offset_.x + lastPoint_.x - c.x, offset_.y + lastPoint_.y - c.y};
    lastPoint_ = c;
  }
}

void PanGestureRecognizer::touchesMoved(const TouchSet&, const Event& e) {
  const Point c = centroid();
  const double dt = e.timestamp - lastTime_;
  // Events with equal timestamps leave the velocity alone, avoiding a division by zero. Otherwise
  // a speed of 100 followed by a sample of 200 gives 180, and after a gap over 0.1 s the old speed
  // is ignored.
  if (dt > 0) {
    const Point v{(c.x - lastPoint_.x) / dt, (c.y - lastPoint_.y) / dt};
    // Smooth a little so one jittery sample does not decide a fling.
    velocity_ = dt > 0.1 ? v : Point{velocity_.x * 0.2 + v.x * 0.8, velocity_.y * 0.2 + v.y * 0.8};
  }
  lastPoint_ = c;
  lastTime_ = e.timestamp;
  if (state() == GestureState::Possible) {
    const Point t{c.x - start_.x, c.y - start_.y};
    if (std::hypot(t.x, t.y) < kSlop) return;
    if (beginFilter && !beginFilter(t)) {
      setState(GestureState::Failed);
      return;
    }
    // Start from where the finger is now, not where it crossed the slop.
    setState(GestureState::Began);
  } else if (state() == GestureState::Began || state() == GestureState::Changed) {
    setState(GestureState::Changed);
  }
}

void PanGestureRecognizer::touchesEnded(const TouchSet& ts, const Event& e) {
  if (touches().size() > ts.size()) return;           // fingers remain
  if (e.timestamp - lastTime_ > 0.1) velocity_ = {};  // the finger rested before lifting
  if (state() == GestureState::Began || state() == GestureState::Changed) setState(GestureState::Ended);
  else if (state() == GestureState::Possible) setState(GestureState::Failed);
}

void PanGestureRecognizer::touchesCancelled(const TouchSet& ts, const Event& e) {
  GestureRecognizer::touchesCancelled(ts, e);
}

void PanGestureRecognizer::reset() {
  offset_ = {};
  velocity_ = {};
}

Point PanGestureRecognizer::translationInView(const View* view) const {
  const Point t{lastPoint_.x - start_.x + offset_.x, lastPoint_.y - start_.y + offset_.y};
  if (!view) return t;
  // Through the view's transform: convert two window points and take the difference.
  const Point a = view->convertPointFrom(Point{0, 0}, nullptr);
  const Point b = view->convertPointFrom(t, nullptr);
  return {b.x - a.x, b.y - a.y};
}

// Solves for the offset that makes translationInView return the given value. After 30 points of
// movement, setting zero stores -30, and 5 more points then read as 5, so an action can consume
// the movement step by step.
void PanGestureRecognizer::setTranslation(Point translation, const View* view) {
  Point inWindow = translation;
  if (view) {
    const Point a = view->convertPoint(Point{0, 0}, nullptr);
    const Point b = view->convertPoint(translation, nullptr);
    inWindow = {b.x - a.x, b.y - a.y};
  }
  offset_ = {inWindow.x - (lastPoint_.x - start_.x), inWindow.y - (lastPoint_.y - start_.y)};
}

Point PanGestureRecognizer::velocityInView(const View* view) const {
  if (!view) return velocity_;
  // A velocity is a direction, not a place, so the converted origin is subtracted to cancel the
  // view's position.
  const Point a = view->convertPointFrom(Point{0, 0}, nullptr);
  const Point b = view->convertPointFrom(velocity_, nullptr);
  return {b.x - a.x, b.y - a.y};
}

}  // namespace ui
