/*
 * Turns raw touches into events for gesture recognisers and views, and keeps the application and
 * the root controller informed as the window is shown, hidden or closed. A touch is hit-tested
 * once when it begins, and its view and recognisers then stay with it until it ends or is
 * cancelled. While handling one, a recogniser can call back into recognizerChanged, which takes
 * the touch from its view and fails rivals. Handlers may change the touch table at any moment, so
 * the code works on copies and shared pointers.
 */
#include "ui/view/Window.h"

#include <algorithm>
#include <cmath>

#include "ui/view/Application.h"
#include "ui/view/Control.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/Screen.h"
#include "ui/view/ViewController.h"

namespace ui {

namespace {
constexpr double kTapGapSeconds = 0.35;
constexpr double kTapSlop = 20;
}  // namespace

Window::Window() : View(Screen::main().bounds()) {
  window_ = this;
  // A window starts hidden. The base method is called directly so that this sets the flag without
  // notifying the application.
  View::setHidden(true);
}

Window::Window(const Rect& frame) : View(frame) {
  window_ = this;
  View::setHidden(true);
}

Window::~Window() {
  cancelAllTouches();
  Application::shared().windowDestroyed(this);
}

// Notifications go out only on a real change. Hiding mirrors showing: the controller hears of its
// disappearance before the application is told, while on showing the application comes first.
void Window::setHidden(bool hidden) {
  const bool was = isHidden();
  View::setHidden(hidden);
  if (was == hidden) return;
  if (!hidden) {
    Application::shared().windowVisibilityChanged(this, true);
    if (root_) {
      root_->beginAppearanceTransition(true, false);
      root_->endAppearanceTransition();
    }
  } else {
    cancelAllTouches();
    if (root_) {
      root_->beginAppearanceTransition(false, false);
      root_->endAppearanceTransition();
    }
    Application::shared().windowVisibilityChanged(this, false);
  }
}

void Window::makeKeyAndVisible() {
  makeKeyWindow();
  setHidden(false);
}

void Window::makeKeyWindow() { Application::shared().setKeyWindow(this); }

bool Window::isKeyWindow() const { return Application::shared().keyWindow() == this; }

void Window::setWindowLevel(double level) {
  // NaN or infinity is ignored and the old level stays.
  if (!std::isfinite(level)) return;
  level_ = level;
  if (!isHidden()) Application::shared().windowVisibilityChanged(this, true);
}

void Window::setRootViewController(const std::shared_ptr<ViewController>& controller) {
  if (controller == root_) return;
  auto old = root_;
  // Appearance calls are made only in a visible window; for a hidden one, setHidden makes them
  // when it is shown.
  const bool visible = !isHidden();
  if (old) {
    if (visible) old->beginAppearanceTransition(false, false);
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
    if (visible) old->endAppearanceTransition();
  }
  root_ = controller;
  if (root_) {
    ViewPtr v = root_->view();
    v->setFrame(bounds());
    v->setAutoresizingMask(FlexibleSize);
    if (visible) root_->beginAppearanceTransition(true, false);
    addSubview(v);
    if (visible) root_->endAppearanceTransition();
  }
}

void Window::layoutSubviews() {
  // The superview test leaves the controller's view alone once it has been moved elsewhere.
  if (root_ && root_->isViewLoaded() && root_->view()->superview() == this) root_->view()->setFrame(bounds());
}

// The transform applies around the centre, so the point is taken relative to it, inverted, then
// shifted back by half the size. With no transform, a 200 by 100 window centred at (200, 100) maps
// screen (110, 60) to (-90, -40) and then to (10, 10). convertToScreen runs the same steps
// backwards.
Point Window::convertFromScreen(Point p) const {
  const Rect b = bounds();
  const Point c = center();
  const Point local = transform().inverted().apply({p.x - c.x, p.y - c.y});
  return {local.x + b.x() + b.width() / 2, local.y + b.y() + b.height() / 2};
}

Point Window::convertToScreen(Point p) const {
  const Rect b = bounds();
  const Point c = center();
  const Point t = transform().apply({p.x - b.x() - b.width() / 2, p.y - b.y() - b.height() / 2});
  return {t.x + c.x, t.y + c.y};
}

Event Window::makeEvent(double timestamp) const {
  Event e;
  e.timestamp = timestamp;
  for (const auto& [id, t] : touches_) e.allTouches.push_back(t.get());
  return e;
}

void Window::handleTouch(int id, TouchPhase phase, Point location, double timestamp) {
  ViewPtr keepWindow = shared();  // a handler may release the window
  std::shared_ptr<Touch> t;
  if (phase == TouchPhase::Began) {
    // An id that is already down gets a cancel first, so the old touch's handlers see an end
    // before the new one begins.
    if (touches_.count(id)) handleTouch(id, TouchPhase::Cancelled, touches_[id]->location_, timestamp);
    View* hit = hitTest(location, nullptr);
    // A touch that hits nothing is not stored, so its later phases are ignored as well.
    if (!hit) return;
    t = std::make_shared<Touch>();
    t->id_ = id;
    t->window_ = this;
    t->view_ = hit;
    t->viewRef_ = hit->shared();
    t->location_ = t->previous_ = t->startLocation_ = location;
    t->timestamp_ = timestamp;
    t->phase_ = TouchPhase::Began;
    // A touch starting within 0.35 seconds and 20 points of the last lift continues the tap
    // series: after a single tap its count is 2. A negative lastTapTime_ means there is no earlier
    // tap.
    if (lastTapTime_ >= 0 && timestamp - lastTapTime_ <= kTapGapSeconds &&
        std::hypot(location.x - lastTapPoint_.x, location.y - lastTapPoint_.y) <= kTapSlop)
      t->tapCount_ = lastTapCount_ + 1;
    // Recognisers of the touched view and its ancestors, nearest first. A control keeps
    // plain taps for itself: single-tap recognisers of its ancestors leave it alone.
    const Control* control = dynamic_cast<const Control*>(hit);
    const bool controlWantsTaps = control && control->isEnabled();
    for (View* v = hit; v; v = v->superview()) {
      for (const auto& r : v->gestureRecognizers()) {
        if (!r->isEnabled()) continue;
        if (r->state() != GestureState::Possible && r->numberOfTouches() == 0 && !r->pendingRecognition()) continue;
        if (controlWantsTaps && v != hit) {
          auto* tap = dynamic_cast<TapGestureRecognizer*>(r.get());
          // Only one-finger single taps are held back; a double-tap or drag recogniser on an
          // ancestor still gets the touch.
          if (tap && tap->numberOfTapsRequired() == 1 && tap->numberOfTouchesRequired() == 1) continue;
        }
        if (auto d = r->delegate_.lock())
          if (!d->gestureShouldReceiveTouch(*r, *t)) continue;
        t->recognizers_.push_back(r);
        r->addTouch(t.get());
      }
    }
    // Stored before delivery, so the event built below lists this touch too.
    touches_[id] = t;
  } else {
    auto it = touches_.find(id);
    if (it == touches_.end()) return;
    t = it->second;
    t->previous_ = t->location_;
    t->location_ = location;
    t->timestamp_ = timestamp;
    t->phase_ = phase;
  }

  const Event event = makeEvent(timestamp);
  const TouchSet one{t.get()};
  // Recognisers first: one that recognises here takes the touch from its view.
  const auto recognizers = t->recognizers_;
  for (const auto& weak : recognizers) {
    auto r = weak.lock();
    if (!r || !r->hasTouch(t.get())) continue;
    switch (phase) {
      case TouchPhase::Began: r->touchesBegan(one, event); break;
      case TouchPhase::Moved:
      case TouchPhase::Stationary: r->touchesMoved(one, event); break;
      case TouchPhase::Ended: r->touchesEnded(one, event); break;
      case TouchPhase::Cancelled: r->touchesCancelled(one, event); break;
    }
  }
  // May have been cleared by recognizerChanged in the loop above; the view was then sent its
  // cancel there and gets nothing more.
  if (t->deliverToView_) {
    if (auto view = t->viewRef_.lock()) {
      switch (phase) {
        case TouchPhase::Began: view->touchesBegan(one, event); break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary: view->touchesMoved(one, event); break;
        case TouchPhase::Ended: view->touchesEnded(one, event); break;
        case TouchPhase::Cancelled: view->touchesCancelled(one, event); break;
      }
    }
  }
  if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
    // A cancelled touch leaves the tap series as it was.
    if (phase == TouchPhase::Ended) {
      lastTapTime_ = timestamp;
      lastTapPoint_ = location;
      lastTapCount_ = t->tapCount_;
    }
    // Removed only after delivery, so the final event still includes the touch; the local pointer
    // keeps it alive until its recognisers are detached.
    touches_.erase(id);
    for (const auto& weak : t->recognizers_)
      if (auto r = weak.lock()) r->removeTouch(t.get());
  }
}

void Window::recognizerChanged(GestureRecognizer& recognizer, const Event&) {
  const Event event = makeEvent(touches_.empty() ? 0 : touches_.begin()->second->timestamp());
  // Gathered first, since the calls below can run handlers that change touches_.
  std::vector<std::shared_ptr<Touch>> mine;
  for (const auto& [id, t] : touches_)
    if (recognizer.hasTouch(t.get())) mine.push_back(t);
  for (const auto& t : mine) {
    if (recognizer.cancelsTouchesInView() && t->deliverToView_) {
      t->deliverToView_ = false;
      if (auto view = t->viewRef_.lock()) {
        TouchPhase old = t->phase_;
        // The view must see the touch as cancelled, while the finger may still be moving; the real
        // phase is restored after the call.
        t->phase_ = TouchPhase::Cancelled;
        view->touchesCancelled(TouchSet{t.get()}, event);
        t->phase_ = old;
      }
    }
    // Rivals on the same touch fail unless either side allows both.
    for (const auto& weak : t->recognizers_) {
      auto other = weak.lock();
      if (!other || other.get() == &recognizer) continue;
      // Recognisers already past Possible keep their state; only undecided ones are failed.
      if (other->state() != GestureState::Possible) continue;
      if (recognizer.canRecognizeWith(*other)) continue;
      other->setStateFromWindow(GestureState::Failed);
    }
  }
}

void Window::cancelAllTouches() {
  // The ids are copied because each cancel erases from touches_, and looked up again because a
  // handler may have removed others meanwhile.
  std::vector<int> ids;
  for (const auto& [id, t] : touches_) ids.push_back(id);
  for (int id : ids) {
    auto it = touches_.find(id);
    if (it != touches_.end()) handleTouch(id, TouchPhase::Cancelled, it->second->location_, it->second->timestamp_);
  }
}

}  // namespace ui
