/*
 * Scrolls by moving the origin of the view's bounds, which is the content offset. A pan recogniser
 * drives the offset during a drag; on release it picks a fling, a bounce, a page flip or rest, and
 * a display link then advances that motion step by step. One motion runs at a time, held in
 * motion_, and the delegate hears of drags, offset changes and ends along the way. The limits come
 * from content size, insets and bounds whenever they are needed, so they are not stored anywhere.
 */
#include "ui/view/ScrollView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/RunLoop.h"
#include "ui/view/DisplayLink.h"
#include "ui/view/private/Animator.h"

namespace ui {

namespace {

constexpr double kMinFlingSpeed = 50;    // points per second
constexpr double kStopSpeed = 8;         // a fling below this has ended
constexpr double kPageFlingSpeed = 300;  // a page flip by speed alone
constexpr double kBounceSeconds = 0.4;
constexpr double kPageSeconds = 0.3;
constexpr double kAnimateSeconds = 0.3;
// A fling crossing the edge at 1000 points per second runs about 39 points further at this rate
// before it counts as stopped.
constexpr double kOvershootRate = 0.975;  // per millisecond, past the edge
constexpr uint64_t kIndicatorLingerMs = 500;

// A touch-down anywhere in the scroll view stops a fling where it is.
class ScrollPan : public PanGestureRecognizer {
 public:
  explicit ScrollPan(ScrollView* owner) : owner_(owner) {}
  void touchesBegan(const TouchSet& t, const Event& e) override {
    // Stopped without telling the delegate that the deceleration ended, and before the recogniser
    // sees the touch.
    if (owner_->isDecelerating()) owner_->stopScrolling();
    PanGestureRecognizer::touchesBegan(t, e);
  }

 private:
  ScrollView* owner_;
};

double rubberBand(double excess) { return excess * 0.5; }

}  // namespace

ScrollView::ScrollView() { setup(); }

ScrollView::ScrollView(const Rect& frame) : View(frame) { setup(); }

ScrollView::~ScrollView() {
  // A link id of 0 means that no link is running.
  if (link_) DisplayLink::remove(link_);
  if (indicatorLink_) DisplayLink::remove(indicatorLink_);
}

void ScrollView::setup() {
  setClipsToBounds(true);
  pan_ = std::make_shared<ScrollPan>(this);
  pan_->beginFilter = [this](Point t) {
    if (!scrollEnabled_) return false;
    // The larger component decides the axis and a tie counts as vertical: {12, 5} begins a pan
    // only if the content can scroll horizontally.
    const bool horizontal = std::fabs(t.x) > std::fabs(t.y);
    return horizontal ? canScrollHorizontally() : canScrollVertically();
  };
  pan_->addAction([this](GestureRecognizer& g) { handlePan(static_cast<PanGestureRecognizer&>(g)); });
  addGestureRecognizer(pan_);
}

// Sizes that are not finite are ignored and negative ones become 0. The call itself does not move
// the offset, even when the content shrinks.
void ScrollView::setContentSize(Size size) {
  if (!std::isfinite(size.width) || !std::isfinite(size.height)) return;
  size.width = std::max(0.0, size.width);
  size.height = std::max(0.0, size.height);
  if (size == contentSize_) return;
  contentSize_ = size;
  setNeedsLayout();
  setNeedsDisplay();
}

void ScrollView::setContentInset(const EdgeInsets& inset) {
  // Stored first, because clampOffset reads it: with the offset at -60, a top inset going from 60
  // to 0 moves the content to 0. During a drag or a motion the offset is left to whatever drives
  // it.
  inset_ = inset;
  // At rest, the content moves within the new limits (animated inside an animation block).
  if (!dragging_ && motion_ == Motion::None) {
    const Point o = contentOffset(), c = clampOffset(o);
    if (!(c == o)) setOffsetInternal(c);
  }
  setNeedsLayout();
}

void ScrollView::setScrollEnabled(bool on) {
  scrollEnabled_ = on;
  if (!on && pan_->state() != GestureState::Possible) {
    // End a drag in progress.
    pan_->setEnabled(false);
    pan_->setEnabled(true);
  }
}

void ScrollView::setDecelerationRate(double rate) {
  // The ends are excluded because step divides by the logarithm of the rate, which is 0 at 1 and
  // infinite at 0.
  if (std::isfinite(rate) && rate > 0 && rate < 1) decelerationRate_ = rate;
}

Point ScrollView::minimumContentOffset() const { return {-inset_.left, -inset_.top}; }

Point ScrollView::maximumContentOffset() const {
  const Point lo = minimumContentOffset();
  const Rect b = bounds();
  // The maximum never falls below the minimum, which std::clamp requires. Content 300 high in a
  // view 480 high without insets gives 0, not -180, so it cannot scroll.
  return {std::max(lo.x, contentSize_.width + inset_.right - b.width()),
          std::max(lo.y, contentSize_.height + inset_.bottom - b.height())};
}

Point ScrollView::clampOffset(Point p) const {
  const Point lo = minimumContentOffset(), hi = maximumContentOffset();
  return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

bool ScrollView::canScrollHorizontally() const {
  return scrollEnabled_ && (maximumContentOffset().x > minimumContentOffset().x || alwaysBounceH_);
}

bool ScrollView::canScrollVertically() const {
  return scrollEnabled_ && (maximumContentOffset().y > minimumContentOffset().y || alwaysBounceV_);
}

bool ScrollView::isTracking() const { return pan_->numberOfTouches() > 0; }

void ScrollView::setBounds(const Rect& b) {
  const Point before = bounds().origin;
  View::setBounds(b);
  // Every offset change passes through here, while a change of size alone notifies nobody. The
  // flag stops recursion: a delegate that moves the offset from within scrollViewDidScroll moves
  // the content but gets no nested call.
  if (!(bounds().origin == before) && !notifyingScroll_) {
    notifyingScroll_ = true;
    contentOffsetChanged();
    if (auto d = delegate_.lock()) d->scrollViewDidScroll(*this);
    notifyingScroll_ = false;
  }
}

void ScrollView::setOffsetInternal(Point p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  const Rect b = bounds();
  setBounds(Rect(p, b.size));
}

void ScrollView::setContentOffset(Point offset, bool animated) {
  if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) return;
  if (!animated) {
    // A running animation would overwrite the new offset at its next step. The offset is not
    // clamped on this path, so callers can place the content past its limits.
    if (motion_ == Motion::Animate) endMotion(false);
    setOffsetInternal(offset);
    return;
  }
  if (offset == contentOffset()) {
    // Nothing to move: the end-of-animation call still comes, on the next turn.
    std::weak_ptr<Responder> weak = weak_from_this();
    RunLoop::post([weak] {
      if (auto self = std::static_pointer_cast<ScrollView>(weak.lock()))
        if (auto d = self->delegate_.lock()) d->scrollViewDidEndScrollingAnimation(*self);
    });
    return;
  }
  tweenTo(offset, kAnimateSeconds, Motion::Animate);
}

void ScrollView::scrollRectToVisible(const Rect& r, bool animated) {
  const Rect b = bounds();
  Point o = b.origin;
  if (r.maxX() > b.maxX()) o.x = r.maxX() - b.width();
  // Tested after the far edge and against the adjusted offset, so the near edge wins for a
  // rectangle larger than the view. With 480 visible from 0, a rectangle from 100 to 700 first
  // gives 220, then 100.
  if (r.x() < o.x) o.x = r.x();
  if (r.maxY() > b.maxY()) o.y = r.maxY() - b.height();
  if (r.y() < o.y) o.y = r.y();
  o = clampOffset(o);
  if (!(o == b.origin)) setContentOffset(o, animated);
}

void ScrollView::stopScrolling() {
  if (motion_ != Motion::None) endMotion(false);
}

void ScrollView::startMotion(Motion m) {
  motion_ = m;
  // Restarted here so that the time spent at rest does not count as part of a fling's first step.
  lastStep_ = RunLoop::nowMs();
  if (!link_) {
    std::weak_ptr<Responder> weak = weak_from_this();
    link_ = DisplayLink::add([this, weak](uint64_t now) {
      auto keep = weak.lock();
      if (!keep) return false;
      const bool more = step(now);
      if (!more) link_ = 0;
      return more;
    });
  }
}

void ScrollView::tweenTo(Point target, double seconds, Motion m) {
  tweenFrom_ = contentOffset();
  tweenTo_ = target;
  tweenStart_ = RunLoop::nowMs();
  tweenMs_ = seconds * 1000;
  startMotion(m);
  showIndicators();
}

// The state is cleared before the delegate is called, so the delegate finds the scroll view at
// rest. With notify false the motion ends silently, as when a new drag or the wheel takes over.
void ScrollView::endMotion(bool notify) {
  const Motion m = motion_;
  motion_ = Motion::None;
  velocity_ = {};
  if (link_) {
    DisplayLink::remove(link_);
    link_ = 0;
  }
  showIndicators();
  if (!notify) return;
  // The delegate may drop the last outside reference, so the object holds itself until the call
  // returns.
  auto keep = shared();
  if (auto d = delegate_.lock()) {
    if (m == Motion::Animate) d->scrollViewDidEndScrollingAnimation(*this);
    else d->scrollViewDidEndDecelerating(*this);
  }
}

bool ScrollView::step(uint64_t now) {
  auto keep = shared();
  if (motion_ == Motion::None) return false;
  const double dt = static_cast<double>(now - lastStep_);
  lastStep_ = now;
  if (motion_ == Motion::Animate || motion_ == Motion::Bounce || motion_ == Motion::Page) {
    // Progress comes from the start time rather than from summed steps, so late frames do not
    // lengthen the movement. A duration of 0 finishes at once.
    const double t = tweenMs_ > 0 ? std::min(1.0, static_cast<double>(now - tweenStart_) / tweenMs_) : 1;
    const double k = easedProgress(motion_ == Motion::Animate ? AnimationCurve::EaseInOut : AnimationCurve::EaseOut, t);
    setOffsetInternal({tweenFrom_.x + (tweenTo_.x - tweenFrom_.x) * k, tweenFrom_.y + (tweenTo_.y - tweenFrom_.y) * k});
    showIndicators();
    if (t >= 1) {
      endMotion(true);
      return false;
    }
    return true;
  }
  // A fling: the velocity decays by the rate every millisecond; integrated exactly, so a
  // large step of a test clock lands where many small ones would.
  const Point lo = minimumContentOffset(), hi = maximumContentOffset();
  Point o = contentOffset();
  bool outside = false;
  auto axis = [&](double& pos, double& v, double lower, double upper) {
    if (v == 0) return;
    // Judged by the position before the step, so the stronger braking begins with the step after
    // the one that crosses the edge.
    const bool beyond = pos < lower || pos > upper;
    const double rate = beyond ? kOvershootRate : decelerationRate_;
    const double decay = std::pow(rate, dt);
    // The integral of a speed that shrinks by the rate each millisecond. At a rate of 0.998, 1000
    // points per second over 100 ms covers about 90.6 points and leaves a speed of about 819.
    pos += v / 1000.0 * (decay - 1) / std::log(rate);
    v *= decay;
    if (!bounces_) {
      if (pos < lower || pos > upper) {
        pos = std::clamp(pos, lower, upper);
        v = 0;
      }
    }
    if (std::fabs(v) < kStopSpeed) v = 0;
    // The small slack keeps rounding errors at the edge from starting a bounce.
    if (pos < lower - 1e-6 || pos > upper + 1e-6) outside = true;
  };
  axis(o.x, velocity_.x, lo.x, hi.x);
  axis(o.y, velocity_.y, lo.y, hi.y);
  setOffsetInternal(o);
  showIndicators();
  if (velocity_.x == 0 && velocity_.y == 0) {
    if (outside) {
      // The bounce goes on using the running display link, hence the true below. The delegate
      // hears of the end only once the bounce is over.
      tweenTo(clampOffset(o), kBounceSeconds, Motion::Bounce);
      return true;
    }
    endMotion(true);
    return false;
  }
  return true;
}

void ScrollView::handlePan(PanGestureRecognizer& pan) {
  auto keep = shared();
  switch (pan.state()) {
    case GestureState::Began: {
      if (motion_ != Motion::None) endMotion(false);
      // Translation is measured from this moment, to match the offset saved on the next line.
      pan.setTranslation({0, 0}, nullptr);
      dragStartOffset_ = contentOffset();
      dragging_ = true;
      showIndicators();
      if (auto d = delegate_.lock()) d->scrollViewWillBeginDragging(*this);
      break;
    }
    case GestureState::Changed: {
      const Point t = pan.translationInView(this);
      // Computed from the start of the drag each time instead of adding small moves, so the
      // resistance past the edge is not applied to its own result.
      Point o = dragStartOffset_;
      if (canScrollHorizontally()) o.x -= t.x;
      if (canScrollVertically()) o.y -= t.y;
      const Point lo = minimumContentOffset(), hi = maximumContentOffset();
      auto limit = [&](double v, double lower, double upper) {
        // Past the edge the content follows at half the finger's distance: a wanted offset of -40
        // with a limit of 0 becomes -20, or 0 without bouncing.
        if (v < lower) return bounces_ ? lower - rubberBand(lower - v) : lower;
        if (v > upper) return bounces_ ? upper + rubberBand(v - upper) : upper;
        return v;
      };
      o.x = limit(o.x, lo.x, hi.x);
      o.y = limit(o.y, lo.y, hi.y);
      setOffsetInternal(o);
      showIndicators();
      break;
    }
    case GestureState::Ended:
    case GestureState::Cancelled: {
      // Cleared before the delegate is told, so that an inset it sets in that call can move the
      // content at once.
      dragging_ = false;
      Point v{0, 0};
      if (pan.state() == GestureState::Ended) {
        const Point fv = pan.velocityInView(this);
        // The offset grows as the finger moves back, so the sign flips. A cancelled pan keeps a
        // speed of 0 and can still settle on a page or bounce, but not fling.
        if (canScrollHorizontally()) v.x = -fv.x;
        if (canScrollVertically()) v.y = -fv.y;
      }
      const Point o = contentOffset();
      const Point clamped = clampOffset(o);
      Motion next = Motion::None;
      Point target = clamped;
      if (paging_) {
        const Rect b = bounds();
        auto page = [&](double pos, double start, double vel, double size, double lower, double upper) {
          if (size <= 0) return pos;
          double p = std::round(pos / size);
          const double startPage = std::round(start / size);
          // Speed beats position. With pages of 320 and a drag from 320 to 400, a slow release
          // rounds 1.25 to page 1 and returns to 320, while one at 500 points per second goes on
          // to 640.
          if (std::fabs(vel) > kPageFlingSpeed) p = startPage + (vel > 0 ? 1 : -1);
          // One drag moves by one page at most, however far it went.
          p = std::clamp(p, startPage - 1, startPage + 1);
          return std::clamp(p * size, lower, upper);
        };
        target = {page(o.x, dragStartOffset_.x, v.x, b.width(), minimumContentOffset().x, maximumContentOffset().x),
                  page(o.y, dragStartOffset_.y, v.y, b.height(), minimumContentOffset().y, maximumContentOffset().y)};
        if (!(target == o)) next = Motion::Page;
      } else if (!(clamped == o)) {
        next = Motion::Bounce;
      } else if (std::hypot(v.x, v.y) >= kMinFlingSpeed) {
        next = Motion::Decelerate;
      }
      const bool willDecelerate = next != Motion::None;
      if (auto d = delegate_.lock()) d->scrollViewDidEndDragging(*this, willDecelerate);
      // The delegate may have changed the insets (a pull-to-refresh header holding itself
      // open): the bounce goes to the limits as they are now.
      if (next == Motion::Bounce || next == Motion::None) {
        // Released at -80 with a new top inset of 60, the content may already rest at -60 by now,
        // and then no bounce is needed.
        const Point settled = clampOffset(contentOffset());
        next = settled == contentOffset() ? Motion::None : Motion::Bounce;
        target = settled;
      }
      if (next == Motion::None) {
        // The delegate was told that a motion would follow, so it still gets the matching end call
        // when there turns out to be none.
        if (willDecelerate)
          if (auto d = delegate_.lock()) d->scrollViewDidEndDecelerating(*this);
        showIndicators();
        break;
      }
      if (auto d = delegate_.lock()) d->scrollViewWillBeginDecelerating(*this);
      if (next == Motion::Decelerate) {
        velocity_ = v;
        startMotion(Motion::Decelerate);
      } else {
        tweenTo(target, next == Motion::Page ? kPageSeconds : kBounceSeconds, next);
      }
      break;
    }
    default: break;
  }
}

bool ScrollView::scrollByWheel(double dx, double dy) {
  if (!scrollEnabled_ || paging_) return false;
  // Only a real scrolling range counts here, not the always-bounce settings, because the wheel
  // cannot pull past the edge. A false result means that the event was not used.
  const bool h = dx != 0 && maximumContentOffset().x > minimumContentOffset().x;
  const bool v = dy != 0 && maximumContentOffset().y > minimumContentOffset().y;
  if (!h && !v) return false;
  if (motion_ != Motion::None) endMotion(false);
  const Point o = contentOffset();
  setOffsetInternal(clampOffset({o.x + (h ? dx : 0), o.y + (v ? dy : 0)}));
  showIndicators();
  return true;
}

void ScrollView::flashScrollIndicators() { showIndicators(); }

bool ScrollView::hasIndicator() const {
  const Rect b = bounds();
  const bool v = showsV_ && b.height() > 0 && contentSize_.height + inset_.top + inset_.bottom > b.height();
  const bool h = showsH_ && b.width() > 0 && contentSize_.width + inset_.left + inset_.right > b.width();
  return v || h;
}

void ScrollView::showIndicators() {
  indicatorsUntil_ = RunLoop::nowMs() + kIndicatorLingerMs;
  // With no bar to draw there is nothing to fade: no frames are asked for while it lingers.
  if (!hasIndicator()) return;
  setNeedsDisplay();
  if (indicatorLink_) return;
  std::weak_ptr<Responder> weak = weak_from_this();
  indicatorLink_ = DisplayLink::add([this, weak](uint64_t now) {
    auto keep = weak.lock();
    if (!keep) return false;
    setNeedsDisplay();
    // The link redraws until the linger time is over and nothing moves. Each call of
    // showIndicators pushes that time back, so one link serves repeated calls.
    if (now > indicatorsUntil_ && motion_ == Motion::None && !dragging_) {
      indicatorLink_ = 0;
      return false;
    }
    return true;
  });
}

void ScrollView::drawOverlay(DrawingContext& c, const Rect& rect) {
  const uint64_t now = RunLoop::nowMs();
  const bool moving = dragging_ || motion_ != Motion::None;
  if (!moving && now > indicatorsUntil_) return;
  // The bars stay full for the first half of the 500 ms and fade over the last 250: with 125 ms
  // left the factor is 0.5. The early return above keeps the unsigned difference from wrapping.
  const double alpha = moving ? 1.0 : std::clamp(static_cast<double>(indicatorsUntil_ - now) / 250.0, 0.0, 1.0);
  if (alpha <= 0) return;
  c.setFillColor(Color::black().withAlpha(0.45 * alpha));
  // One bar per scrolling axis, as long as the share of the content on screen, along the far edge.
  auto bar = [&c](double visible, double content, double position, double start, double edge, bool vertical) {
    constexpr double kThick = 2.5, kMargin = 2;
    if (content <= visible || visible <= 0) return;
    const double track = visible - 2 * kMargin;
    // With 480 of 1920 points visible the track is 476 and the bar 119 long; halfway through the
    // range it starts 178.5 points into the track.
    const double len = std::clamp(track * visible / content, 7.0, track);
    // Clamped so that the bar stops at the end of its track while the content is pulled past an
    // edge.
    const double k = std::clamp(position / (content - visible), 0.0, 1.0);
    const double along = start + kMargin + (track - len) * k;
    const Rect r = vertical ? Rect(edge - kThick - 1, along, kThick, len) : Rect(along, edge - kThick - 1, len, kThick);
    c.beginPath();
    c.addRoundedRect(r, kThick / 2);
    c.fillPath();
  };
  if (showsV_)
    bar(rect.height(), contentSize_.height + inset_.top + inset_.bottom, rect.y() + inset_.top, rect.y(), rect.maxX(),
        true);
  if (showsH_)
    bar(rect.width(), contentSize_.width + inset_.left + inset_.right, rect.x() + inset_.left, rect.x(), rect.maxY(),
        false);
}

std::string ScrollView::describe() const {
  char buf[96];
  std::snprintf(buf, sizeof buf, "contentSize={%g, %g} offset={%g, %g}", contentSize_.width, contentSize_.height,
                contentOffset().x, contentOffset().y);
  return buf;
}

}  // namespace ui
