/*
 * Keeps a tree of rectangles that can be moved, transformed, laid out, hit-tested and animated.
 * Bounds and centre are the stored geometry; the frame is computed from them and the transform.
 * Setters of animatable values hand the value now on screen to the Animator before storing the new
 * one, then ask the Compositor to redraw. attach and detach keep superview pointers, windows and
 * layout marks in step with the subview lists. Layout marks climb towards the root, and layoutTree
 * follows them down again. Conversions between views go up to the root and back down, one view at
 * a time.
 */
#include "ui/view/View.h"

#include <cxxabi.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <typeinfo>

#include "ui/RunLoop.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/Screen.h"
#include "ui/view/ViewController.h"
#include "ui/view/Window.h"
#include "ui/view/private/Animator.h"
#include "ui/view/private/Compositor.h"
#include "ui/view/private/Renderer.h"

namespace ui {

namespace {

// NaN and infinity are kept out of the geometry, since one such value would spread through every
// later calculation.
bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool finite(const Rect& r) { return finite(r.origin) && std::isfinite(r.size.width) && std::isfinite(r.size.height); }

Rect nonNegative(const Rect& r) {
  Rect s = r.standardized();
  return s;
}

}  // namespace

View::View() = default;

// A frame that is not finite gives an empty view at the origin.
View::View(const Rect& frame) {
  const Rect f = finite(frame) ? nonNegative(frame) : Rect();
  bounds_ = Rect(0, 0, f.width(), f.height());
  center_ = f.center();
}

// Subviews and recognizers are shared and may outlive this view, so their plain pointers back to
// it are cleared here.
View::~View() {
  Animator::forget(this);
  for (auto& r : recognizers_) r->setView(nullptr);
  for (auto& v : subviews_) {
    v->superview_ = nullptr;
    v->setWindowRecursive(nullptr);
  }
  if (controller_ && controller_->view_.get() == this) controller_ = nullptr;
}

// ---- geometry --------------------------------------------------------------------------

Rect View::frame() const {
  // The bounds are centred on zero because the transform turns and scales around the view's
  // centre. A transformed view reports the upright box around the result.
  const Rect local(-bounds_.width() / 2, -bounds_.height() / 2, bounds_.width(), bounds_.height());
  if (transform_.isIdentity()) return local.offsetBy(center_.x, center_.y);
  AffineTransform linear = transform_;
  const Rect box = linear.applyToRect(local);
  return box.offsetBy(center_.x, center_.y);
}

// Works backwards from the wanted frame to centre and bounds. The bounds origin, which holds a
// scroll offset, is kept.
void View::setFrame(const Rect& frameIn) {
  if (!finite(frameIn)) return;
  const Rect f = nonNegative(frameIn);
  Size size = f.size;
  if (!transform_.isIdentity()) {
    // Solve |a| W + |c| H = fw, |b| W + |d| H = fh for the bounds that give this box.
    const double a = std::fabs(transform_.a), b = std::fabs(transform_.b), c = std::fabs(transform_.c),
                 d = std::fabs(transform_.d);
    // With a scale of 2, a and d are 2 and det is 4, so a frame of 100 by 50 gives w = 100 * 2 / 4
    // = 50 and h = 2 * 50 / 4 = 25.
    const double det = a * d - c * b;
    // At a 45 degree turn the two equations become one and have no single answer, so the size
    // stays and only the centre moves.
    if (std::fabs(det) < 1e-9) {
      size = bounds_.size;
    } else {
      const double w = (f.width() * d - c * f.height()) / det;
      const double h = (a * f.height() - b * f.width()) / det;
      // Some boxes cannot be made by any real size under this transform; they come out negative
      // and the old size is kept. Tiny negatives are rounding and become zero.
      size = (w >= -1e-9 && h >= -1e-9) ? Size{std::max(0.0, w), std::max(0.0, h)} : bounds_.size;
    }
  }
  setCenter(f.center());
  setBounds(Rect(bounds_.origin, size));
}

void View::setBounds(const Rect& b) {
  if (!finite(b)) return;
  // A negative size only loses its sign here, while the origin stays where it was given.
  const Rect nb = Rect(b.origin, Size{std::fabs(b.width()), std::fabs(b.height())});
  if (nb == bounds_) return;
  // Must come before the assignment, as it may read the old value. The other animatable setters
  // follow the same order.
  captureForAnimation(kAnimBounds);
  const Size oldSize = bounds_.size;
  const bool originMoved = !(nb.origin == bounds_.origin);
  bounds_ = nb;
  // A new size resizes the subviews and marks layout; a moved origin, as in scrolling, only marks
  // layout.
  if (!(oldSize == nb.size)) boundsSizeChanged(oldSize);
  else if (originMoved) setNeedsLayout();
  Compositor::setNeedsDisplay();
}

void View::boundsSizeChanged(Size oldSize) {
  if (autoresizesSubviews_) resizeSubviews(oldSize);
  setNeedsLayout();
}

// Runs after bounds_ has changed, so the old size has to be passed in to know how far each edge
// was away.
void View::resizeSubviews(Size oldSize) {
  const double dw = bounds_.width() - oldSize.width, dh = bounds_.height() - oldSize.height;
  for (const auto& v : subviews_) {
    const unsigned m = v->autoresizing_;
    if (m == AutoresizingNone) continue;
    Rect f = v->frame();
    // Shares the change in one direction among the flexible parts in proportion to their present
    // size. Growing from 100 to 150 with x = 10, width 60 and right margin 30, where width and
    // right margin are flexible, adds 50 * 60 / 90 = 33.3 to the width and 16.7 to the margin.
    auto distribute = [](double delta, bool flexA, double& a, bool flexB, double& b, bool flexC, double& c) {
      const int n = int(flexA) + int(flexB) + int(flexC);
      if (n == 0 || delta == 0) return;
      const double total =
          (flexA ? std::max(0.0, a) : 0) + (flexB ? std::max(0.0, b) : 0) + (flexC ? std::max(0.0, c) : 0);
      // Flexible parts that are all zero or negative have no proportions to go by, so they get
      // equal shares.
      if (total <= 0) {
        if (flexA) a += delta / n;
        if (flexB) b += delta / n;
        if (flexC) c += delta / n;
        return;
      }
      if (flexA) a += delta * std::max(0.0, a) / total;
      if (flexB) b += delta * std::max(0.0, b) / total;
      if (flexC) c += delta * std::max(0.0, c) / total;
    };
    // The right margin is measured against the old width, because the subview's frame still
    // belongs to the old layout. It is not stored, but it takes its share of the change.
    double left = f.x(), width = f.width(), right = oldSize.width - f.maxX();
    distribute(dw, m & FlexibleLeftMargin, left, m & FlexibleWidth, width, m & FlexibleRightMargin, right);
    double top = f.y(), height = f.height(), bottom = oldSize.height - f.maxY();
    distribute(dh, m & FlexibleTopMargin, top, m & FlexibleHeight, height, m & FlexibleBottomMargin, bottom);
    v->setFrame(Rect(left, top, std::max(0.0, width), std::max(0.0, height)));
  }
}

void View::setCenter(Point c) {
  if (!finite(c) || c == center_) return;
  captureForAnimation(kAnimCenter);
  center_ = c;
  Compositor::setNeedsDisplay();
}

void View::setTransform(const AffineTransform& t) {
  if (!std::isfinite(t.a) || !std::isfinite(t.b) || !std::isfinite(t.c) || !std::isfinite(t.d) ||
      !std::isfinite(t.tx) || !std::isfinite(t.ty) || t == transform_)
    return;
  captureForAnimation(kAnimTransform);
  transform_ = t;
  Compositor::setNeedsDisplay();
}

void View::setAlpha(double a) {
  // Values outside 0 to 1 are clamped, so 1.5 becomes 1; one that is not finite counts as opaque.
  const double v = std::isfinite(a) ? std::clamp(a, 0.0, 1.0) : 1.0;
  if (v == alpha_) return;
  captureForAnimation(kAnimAlpha);
  alpha_ = v;
  Compositor::setNeedsDisplay();
}

// Takes effect at once: hiding is not captured for animation.
void View::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  Compositor::setNeedsDisplay();
}

void View::setClipsToBounds(bool clips) {
  clipsToBounds_ = clips;
  Compositor::setNeedsDisplay();
}

void View::setBackgroundColor(const Color& color) {
  if (color == background_) return;
  captureForAnimation(kAnimBackground);
  background_ = color;
  Compositor::setNeedsDisplay();
}

void View::setContentMode(ContentMode mode) {
  contentMode_ = mode;
  Compositor::setNeedsDisplay();
}

void View::setCornerRadius(double r) {
  cornerRadius_ = std::isfinite(r) ? std::max(0.0, r) : 0;
  Compositor::setNeedsDisplay();
}

void View::setBorderWidth(double w) {
  borderWidth_ = std::isfinite(w) ? std::max(0.0, w) : 0;
  Compositor::setNeedsDisplay();
}

void View::setBorderColor(const Color& c) {
  borderColor_ = c;
  Compositor::setNeedsDisplay();
}

// Records where an animation starts. It takes the presented value rather than the stored one, so a
// view whose alpha shows as 0.5 on its way to 1 turns back from 0.5 without a jump. Outside an
// animation block it does nothing.
void View::captureForAnimation(int property) {
  if (!Animator::capturing()) return;
  AnimValue v;
  switch (property) {
    case kAnimCenter: v.point = presentationCenter(); break;
    case kAnimBounds: v.rect = presentationBounds(); break;
    case kAnimTransform: v.transform = presentationTransform(); break;
    case kAnimAlpha: v.number = presentationAlpha(); break;
    case kAnimBackground: v.color = presentationBackgroundColor(); break;
    default: return;
  }
  Animator::capture(*this, property, v);
}

// ---- hierarchy -------------------------------------------------------------------------

Window* View::window() const { return window_; }

// Passes the window down the whole subtree. It stops at a view that already has this window, which
// relies on a view and its subviews sharing one.
void View::setWindowRecursive(Window* w) {
  if (window_ == w) return;
  willMoveToWindow(w);
  window_ = w;
  for (auto& v : subviews_) v->setWindowRecursive(w);
  didMoveToWindow();
  // Comes after the hooks, once the view has lost its window: nothing outside a window should keep
  // receiving keys.
  if (!w && isFirstResponder()) resignFirstResponder();
}

// Common path of all insertions. An index past the end is cut to the end, which is the front of
// the drawing order.
void View::attach(const ViewPtr& view, size_t index) {
  assert(view && view.get() != this && "a view cannot be its own subview");
  if (!view || view.get() == this || isDescendantOf(view.get())) return;  // no cycles
  ViewPtr keep = view;  // the view may lose its last owner while it moves
  if (view->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    const size_t old = static_cast<size_t>(it - subviews_.begin());
    subviews_.erase(it);
    // The index counts positions before the removal. Moving A to 2 in A, B, C leaves B, C, so the
    // index drops to 1 and the result is B, A, C.
    if (index > old) --index;
    subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
    Compositor::setNeedsDisplay();
    return;
  }
  // A window's direct subviews belong to that window; deeper views inherit theirs, which may be
  // null.
  Window* newWindow = dynamic_cast<Window*>(this) ? static_cast<Window*>(this) : window_;
  view->willMoveToSuperview(this);
  // A view has one superview at a time, so it leaves the old one before the new link is made.
  if (view->superview_) view->superview_->detach(view.get());
  view->superview_ = this;
  subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
  // Needs the new superview in place, since window hooks may look at it. A move within one window
  // ends here at once, without window hooks.
  view->setWindowRecursive(newWindow);
  view->didMoveToSuperview();
  didAddSubview(view.get());
  // Marked after linking, so that the mark climbs through the new ancestors.
  view->setNeedsLayout();
  setNeedsLayout();
  Compositor::setNeedsDisplay();
}

// Removes the view from the list but leaves its window alone; the caller either gives it a new one
// or clears it.
void View::detach(View* view) {
  willRemoveSubview(view);
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  // The list may hold the last reference, and the view is still written to after the erase.
  ViewPtr keep = *it;
  subviews_.erase(it);
  view->superview_ = nullptr;
  Compositor::setNeedsDisplay();
}

void View::addSubview(const ViewPtr& view) { attach(view, subviews_.size()); }

void View::insertSubview(const ViewPtr& view, size_t index) { attach(view, index); }

// If the sibling is not among the subviews, the view goes to the front. The index is taken before
// any move; attach corrects it when the view is already here.
void View::insertSubviewBelow(const ViewPtr& view, const View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == sibling; });
  attach(view, it == subviews_.end() ? subviews_.size() : static_cast<size_t>(it - subviews_.begin()));
}

void View::insertSubviewAbove(const ViewPtr& view, const View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == sibling; });
  attach(view, it == subviews_.end() ? subviews_.size() : static_cast<size_t>(it - subviews_.begin()) + 1);
}

void View::removeFromSuperview() {
  View* sup = superview_;
  if (!sup) return;
  // The superview may be the only owner, and the calls after detach still use this view.
  ViewPtr keep = shared();
  willMoveToSuperview(nullptr);
  sup->detach(this);
  setWindowRecursive(nullptr);
  didMoveToSuperview();
}

// The last subview is drawn on top and is the first one asked in hitTest, so moving to the end
// brings a view to the front.
void View::bringSubviewToFront(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  ViewPtr v = *it;
  subviews_.erase(it);
  subviews_.push_back(v);
  Compositor::setNeedsDisplay();
}

void View::sendSubviewToBack(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  ViewPtr v = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), v);
  Compositor::setNeedsDisplay();
}

void View::exchangeSubviews(size_t a, size_t b) {
  if (a >= subviews_.size() || b >= subviews_.size()) return;
  std::swap(subviews_[a], subviews_[b]);
  Compositor::setNeedsDisplay();
}

// A view counts as its own descendant. attach uses this walk to refuse an ancestor as a subview.
bool View::isDescendantOf(const View* view) const {
  for (const View* v = this; v; v = v->superview_)
    if (v == view) return true;
  return false;
}

// Looks at this view first, then depth first from back to front, so with duplicate tags the first
// match wins.
View* View::viewWithTag(int tag) {
  if (tag_ == tag) return this;
  for (auto& v : subviews_)
    if (View* found = v->viewWithTag(tag)) return found;
  return nullptr;
}

// ---- layout and display ----------------------------------------------------------------

void View::setNeedsLayout() {
  // Only the view itself is marked for layout; its ancestors just learn that something below them
  // is waiting.
  needsLayout_ = true;
  // A marked ancestor has its own ancestors marked too, so the climb stops at the first one.
  for (View* v = superview_; v && !v->subtreeNeedsLayout_; v = v->superview_) v->subtreeNeedsLayout_ = true;
  Compositor::setNeedsDisplay();
}

void View::layoutTree() {
  if (needsLayout_) {
    // Cleared before the call, so a request made during layoutSubviews is not lost.
    needsLayout_ = false;
    layoutSubviews();
  }
  // Branches where nothing asked for layout are left alone: a pass while only a scroll offset
  // moves costs the depth of that scroll view, not the size of the tree.
  if (!subtreeNeedsLayout_) return;
  // Cleared before the children run, so a mark that climbs up during their layout stays for the
  // next pass.
  subtreeNeedsLayout_ = false;
  // The superview check in the loop below skips a child that a sibling's layout has removed.
  auto marked = [](const ViewPtr& v) { return v->needsLayout_ || v->subtreeNeedsLayout_; };
  if (std::none_of(subviews_.begin(), subviews_.end(), marked)) return;
  // Copy: a layout pass may add or remove subviews. A child is looked at when its turn comes,
  // so one that an earlier sibling's layout marked is laid out in this pass.
  const std::vector<ViewPtr> children = subviews_;
  for (const auto& v : children)
    if (v->superview_ == this && marked(v)) v->layoutTree();
}

void View::layoutIfNeeded() {
  // Superviews first: their layout may resize this view.
  std::vector<View*> chain;
  // Collected from the parent up and then walked in reverse, so the root goes first. Only these
  // ancestors are laid out, not their other branches.
  for (View* v = superview_; v; v = v->superview_) chain.push_back(v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->needsLayout_) {
      (*it)->needsLayout_ = false;
      (*it)->layoutSubviews();
    }
  }
  layoutTree();
}

Size View::sizeThatFits(Size) const { return bounds_.size; }

// Keeps the frame's top left corner and changes only the size.
void View::sizeToFit() {
  const Size s = sizeThatFits(bounds_.size);
  const Rect f = frame();
  setFrame(Rect(f.origin, s));
}

void View::setNeedsDisplay() { Compositor::setNeedsDisplay(); }

void View::draw(DrawingContext&, const Rect&) {}

// ---- hit testing and conversions -------------------------------------------------------

bool View::pointInside(Point p, const Event*) const { return bounds_.contains(p); }

namespace {

// From a superview's coordinates into view's bounds coordinates.
Point intoView(const View& v, Point p) {
  // The centre, given in the superview, matches the middle of the bounds. With bounds origin (0,
  // 100), size 200 by 200, centre (100, 100) and no transform, the point (10, 20) is (-90, -80)
  // from the centre and becomes (10, 120).
  const Rect b = v.bounds();
  const Point c = v.center();
  const Point local = v.transform().inverted().apply({p.x - c.x, p.y - c.y});
  return {local.x + b.x() + b.width() / 2, local.y + b.y() + b.height() / 2};
}

// From view's bounds coordinates into its superview's.
Point outOfView(const View& v, Point p) {
  // The exact reverse of intoView: in the same example (10, 120) comes back as (10, 20).
  const Rect b = v.bounds();
  const Point c = v.center();
  const Point t = v.transform().apply({p.x - b.x() - b.width() / 2, p.y - b.y() - b.height() / 2});
  return {t.x + c.x, t.y + c.y};
}

const View* rootOf(const View* v) {
  while (v->superview()) v = v->superview();
  return v;
}

// Into the root's coordinates (the window's, for a view in a window).
Point toRoot(const View* v, Point p) {
  // Stops at the root without applying the root's own position, so the result is in the root's
  // bounds coordinates.
  for (; v->superview(); v = v->superview()) p = outOfView(*v, p);
  return p;
}

Point fromRoot(const View* v, Point p) {
  // The way down has to start at the root, while the superview links only lead up, so the chain is
  // collected first.
  std::vector<const View*> chain;
  for (; v->superview(); v = v->superview()) chain.push_back(v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = intoView(**it, p);
  return p;
}

}  // namespace

// Finds the frontmost view under the point. A hidden, nearly transparent or non-interactive view
// takes its whole subtree out of the search, and so does one whose own area misses the point, even
// where a subview sticks out of it.
View* View::hitTest(Point p, const Event* e) {
  if (hidden_ || !userInteraction_ || alpha_ < 0.01) return nullptr;
  if (Animator::blocksTouches(*this)) return nullptr;
  if (!pointInside(p, e)) return nullptr;
  // Backwards, because later subviews are drawn over earlier ones.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    const ViewPtr& v = *it;
    if (View* hit = v->hitTest(intoView(*v, p), e)) return hit;
  }
  return this;
}

// A null target means the coordinates of this view's root.
Point View::convertPoint(Point p, const View* to) const {
  const Point inRoot = toRoot(this, p);
  const View* myRoot = rootOf(this);
  if (!to) return inRoot;
  const View* theirRoot = rootOf(to);
  if (theirRoot == myRoot) return fromRoot(to, inRoot);
  // Different windows: through the screen.
  return fromRoot(to, intoView(*theirRoot, outOfView(*myRoot, inRoot)));
}

Point View::convertPointFrom(Point p, const View* from) const {
  if (!from) return fromRoot(this, p);
  return from->convertPoint(p, this);
}

// Converts all four corners and returns the box around them, so between views turned against each
// other the result is larger than the rectangle itself.
Rect View::convertRect(const Rect& r, const View* to) const {
  const Rect s = r.standardized();
  const Point pts[4] = {convertPoint({s.minX(), s.minY()}, to), convertPoint({s.maxX(), s.minY()}, to),
                        convertPoint({s.minX(), s.maxY()}, to), convertPoint({s.maxX(), s.maxY()}, to)};
  return boundingRect(pts, 4);
}

Rect View::convertRectFrom(const Rect& r, const View* from) const {
  if (from) return from->convertRect(r, this);
  const Rect s = r.standardized();
  const Point pts[4] = {
      convertPointFrom({s.minX(), s.minY()}, nullptr), convertPointFrom({s.maxX(), s.minY()}, nullptr),
      convertPointFrom({s.minX(), s.maxY()}, nullptr), convertPointFrom({s.maxX(), s.maxY()}, nullptr)};
  return boundingRect(pts, 4);
}

// ---- gestures and responders -----------------------------------------------------------

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& r) {
  if (!r) return;
  // A recognizer belongs to one view at a time. Adding it again to the same view removes it first,
  // so it is not listed twice.
  if (View* old = r->view()) old->removeGestureRecognizer(r.get());
  recognizers_.push_back(r);
  r->setView(this);
}

void View::removeGestureRecognizer(const GestureRecognizer* r) {
  auto it = std::find_if(recognizers_.begin(), recognizers_.end(),
                         [&](const std::shared_ptr<GestureRecognizer>& g) { return g.get() == r; });
  if (it == recognizers_.end()) return;
  // The list may be the last owner, and setView is still called after the erase.
  auto keep = *it;
  recognizers_.erase(it);
  keep->setView(nullptr);
}

// A view with a controller hands events to it first; otherwise they go straight to the superview.
Responder* View::nextResponder() const {
  if (controller_) return controller_;
  return superview_;
}

// ---- presentation and animation --------------------------------------------------------

Point View::presentationCenter() const {
  AnimValue v;
  return Animator::presentation(*this, kAnimCenter, &v) ? v.point : center_;
}

Rect View::presentationBounds() const {
  AnimValue v;
  return Animator::presentation(*this, kAnimBounds, &v) ? v.rect : bounds_;
}

AffineTransform View::presentationTransform() const {
  AnimValue v;
  return Animator::presentation(*this, kAnimTransform, &v) ? v.transform : transform_;
}

double View::presentationAlpha() const {
  AnimValue v;
  return Animator::presentation(*this, kAnimAlpha, &v) ? v.number : alpha_;
}

Color View::presentationBackgroundColor() const {
  AnimValue v;
  return Animator::presentation(*this, kAnimBackground, &v) ? v.color : background_;
}

// The same calculation as frame(), made from the values on screen.
Rect View::presentationFrame() const {
  const Rect b = presentationBounds();
  const Point c = presentationCenter();
  const Rect local(-b.width() / 2, -b.height() / 2, b.width(), b.height());
  return presentationTransform().applyToRect(local).offsetBy(c.x, c.y);
}

void View::animate(double duration, std::function<void()> animations, std::function<void(bool)> completion) {
  animate(duration, 0, AnimationOptions{}, std::move(animations), std::move(completion));
}

void View::animate(double duration, double delay, AnimationOptions options, std::function<void()> animations,
                   std::function<void(bool)> completion) {
  // The setters capture starting values while the block runs, so it has to sit between begin and
  // commit.
  Animator::begin(duration, delay, options, std::move(completion));
  if (animations) animations();
  Animator::commit();
}

void View::transition(const ViewPtr& view, double duration, AnimationOptions options, std::function<void()> animations,
                      std::function<void(bool)> completion) {
  // Written as !(duration > 0) so that NaN also counts as no duration. The changes are still made,
  // even for a null view.
  if (!view || options.transition == Transition::None || !(duration > 0)) {
    performWithoutAnimation([&] {
      if (animations) animations();
    });
    // Posted to the run loop rather than called here, so the completion does not run inside the
    // caller's own call.
    if (completion) RunLoop::post([c = std::move(completion)] { c(true); });
    return;
  }
  // The old look must be rendered before the changes are made. They then apply at once, and the
  // Animator gets the old picture to lead over to the new state.
  Image before = renderViewImage(*view, Screen::main().scale());
  performWithoutAnimation([&] {
    if (animations) animations();
  });
  Animator::addTransition(*view, std::move(before), duration, options, std::move(completion));
}

// Setters still store their values inside the block. The begin and end calls have to stay paired.
void View::performWithoutAnimation(const std::function<void()>& changes) {
  Animator::beginWithoutAnimation();
  if (changes) changes();
  Animator::endWithoutAnimation();
}

void View::removeAllAnimations() { Animator::removeAll(*this); }
bool View::hasAnimations() const { return Animator::animating(*this); }

// ---- dump and snapshot -----------------------------------------------------------------

std::string View::className() const {
  // typeid of the object gives its actual class, so a subclass shows its own name without
  // overriding this.
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  // The demangled buffer is allocated with malloc and belongs to the caller; a null pointer may be
  // freed too.
  std::free(demangled);
  // Only a leading namespace is cut: "ui::TextView" becomes "TextView".
  if (name.rfind("ui::", 0) == 0) name = name.substr(4);
  return name;
}

std::string View::describe() const { return std::string(); }

std::string View::dumpTree() const {
  std::ostringstream out;
  // A std::function, because the lambda has to call itself for the subviews. Each level is
  // indented by two spaces.
  std::function<void(const View&, int)> walk = [&](const View& v, int depth) {
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << v.className() << ' ' << v.frame().toString();
    // From here on a property is printed only when it differs from its usual value, which keeps
    // the dump short.
    if (!v.identifier_.empty()) out << " id=\"" << v.identifier_ << '"';
    if (v.hidden_) out << " hidden";
    if (v.alpha_ != 1) out << " alpha=" << v.alpha_;
    if (v.tag_ != 0) out << " tag=" << v.tag_;
    if (!v.transform_.isIdentity()) out << " transform=" << v.transform_.toString();
    if (!(v.bounds_.origin == Point{})) out << " boundsOrigin={" << v.bounds_.x() << ", " << v.bounds_.y() << '}';
    if (!v.userInteraction_) out << " noTouch";
    // Subclasses add their own details through describe().
    const std::string extra = v.describe();
    if (!extra.empty()) out << ' ' << extra;
    out << '\n';
    for (const auto& s : v.subviews_) walk(*s, depth + 1);
  };
  walk(*this, 0);
  return out.str();
}

Image View::snapshot() const { return renderViewImage(*this, Screen::main().scale()); }

}  // namespace ui
