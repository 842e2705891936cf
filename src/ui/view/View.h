// The retained view tree: frame, bounds, centre and transform in points, alpha, hiding,
// clipping, tags, colours, corner radius and border, ordered subviews, autoresizing, layout and
// drawing passes, hit testing through transforms, gestures, block animations, identifiers and a
// tree dump.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/view/Color.h"
#include "ui/view/DrawingContext.h"
#include "ui/view/Geometry.h"
#include "ui/view/Responder.h"

namespace ui {

class ViewController;
class GestureRecognizer;
class Window;
class View;

using ViewPtr = std::shared_ptr<View>;

// Which margins and sizes follow a superview's size change.
enum AutoresizingMask : unsigned {
  AutoresizingNone = 0,
  FlexibleLeftMargin = 1,
  FlexibleWidth = 2,
  FlexibleRightMargin = 4,
  FlexibleTopMargin = 8,
  FlexibleHeight = 16,
  FlexibleBottomMargin = 32,
  FlexibleSize = FlexibleWidth | FlexibleHeight,
};

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

// Whole-view transitions: the old look of the view is flipped or faded into its new look.
enum class Transition { None, FlipFromLeft, FlipFromRight, FlipFromTop, FlipFromBottom, CrossDissolve };

struct AnimationOptions {
  AnimationCurve curve = AnimationCurve::EaseInOut;
  // Touches reach the animated views meanwhile; otherwise the window holds them back.
  bool allowUserInteraction = false;
  // Used by transition() only; block animations ignore it, as the platform did.
  Transition transition = Transition::None;
};

class View : public Responder {
 public:
  View();
  explicit View(const Rect& frame);
  ~View() override;

  template <class T, class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
  }
  ViewPtr shared() { return std::static_pointer_cast<View>(shared_from_this()); }

  // Geometry. The frame is the box the bounds take in the superview after the transform; set
  // under a transform it keeps the transform and sizes the bounds so that the box matches.
  Rect frame() const;
  virtual void setFrame(const Rect& frame);
  Rect bounds() const { return bounds_; }
  virtual void setBounds(const Rect& bounds);
  Point center() const { return center_; }
  virtual void setCenter(Point center);
  AffineTransform transform() const { return transform_; }
  void setTransform(const AffineTransform& t);

  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  bool isHidden() const { return hidden_; }
  virtual void setHidden(bool hidden);
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips);
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  // A name that tests and scripts find the view by (ViewFinder); never shown. Empty: none.
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  Color backgroundColor() const { return background_; }
  virtual void setBackgroundColor(const Color& color);
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode mode);

  // The layer's look: rounded corners (clipping when clipsToBounds), a border drawn above the
  // content and subviews.
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width);
  Color borderColor() const { return borderColor_; }
  void setBorderColor(const Color& color);

  bool isUserInteractionEnabled() const { return userInteraction_; }
  void setUserInteractionEnabled(bool enabled) { userInteraction_ = enabled; }
  bool isMultipleTouchEnabled() const { return multipleTouch_; }
  void setMultipleTouchEnabled(bool enabled) { multipleTouch_ = enabled; }
  bool isExclusiveTouch() const { return exclusiveTouch_; }
  void setExclusiveTouch(bool exclusive) { exclusiveTouch_ = exclusive; }

  unsigned autoresizingMask() const { return autoresizing_; }
  void setAutoresizingMask(unsigned mask) { autoresizing_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }

  // Hierarchy. Subviews are kept in back-to-front order; the superview holds them.
  View* superview() const { return superview_; }
  const std::vector<ViewPtr>& subviews() const { return subviews_; }
  Window* window() const;
  void addSubview(const ViewPtr& view);
  void insertSubview(const ViewPtr& view, size_t index);
  void insertSubviewBelow(const ViewPtr& view, const View* sibling);
  void insertSubviewAbove(const ViewPtr& view, const View* sibling);
  void removeFromSuperview();
  void bringSubviewToFront(const View* view);
  void sendSubviewToBack(const View* view);
  void exchangeSubviews(size_t a, size_t b);
  bool isDescendantOf(const View* view) const;  // true for the view itself
  // Depth-first, the view itself first.
  View* viewWithTag(int tag);
  // Subviews that are of class T (or derive from it).
  template <class T>
  std::vector<std::shared_ptr<T>> subviewsOfType() const {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& v : subviews_)
      if (auto t = std::dynamic_pointer_cast<T>(v)) out.push_back(std::move(t));
    return out;
  }

  virtual void willMoveToSuperview(View* newSuperview) { (void)newSuperview; }
  virtual void didMoveToSuperview() {}
  virtual void willMoveToWindow(Window* newWindow) { (void)newWindow; }
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(View* subview) { (void)subview; }
  virtual void willRemoveSubview(View* subview) { (void)subview; }

  // Layout runs in the display pass at the end of a run-loop turn (or at once by
  // layoutIfNeeded), superviews before subviews.
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  virtual Size sizeThatFits(Size size) const;
  void sizeToFit();

  // Drawing: the background, then draw() in bounds coordinates, then the subviews, then the
  // border. setNeedsDisplay asks for a new picture at the next display pass.
  void setNeedsDisplay();
  virtual void draw(DrawingContext& context, const Rect& rect);

  // The deepest visible, interactive subview containing point (in this view's coordinates).
  virtual View* hitTest(Point point, const Event* event);
  virtual bool pointInside(Point point, const Event* event) const;
  Point convertPoint(Point point, const View* toView) const;  // toView null: the window
  Point convertPointFrom(Point point, const View* fromView) const;
  Rect convertRect(const Rect& rect, const View* toView) const;
  Rect convertRectFrom(const Rect& rect, const View* fromView) const;

  void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
  void removeGestureRecognizer(const GestureRecognizer* recognizer);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

  // The controller whose root view this is (the next responder), else null.
  ViewController* viewController() const { return controller_; }
  Responder* nextResponder() const override;

  // What is on screen now: the model values above blended by running animations.
  Point presentationCenter() const;
  Rect presentationBounds() const;
  AffineTransform presentationTransform() const;
  double presentationAlpha() const;
  Color presentationBackgroundColor() const;
  Rect presentationFrame() const;

  // Block animations: changes of frame, bounds, centre, transform, alpha and background colour
  // made inside `animations` take their new values at once and are shown moving from what was
  // on screen to them over the duration (after the delay), on the run loop's clock. The
  // completion gets true when every animation ran to its end, false when one was replaced.
  // With nothing to animate it runs on the next turn of the run loop.
  static void animate(double duration, std::function<void()> animations,
                      std::function<void(bool finished)> completion = {});
  static void animate(double duration, double delay, AnimationOptions options, std::function<void()> animations,
                      std::function<void(bool finished)> completion = {});
  // Applies animations at once and shows the change as a flip or cross-fade of the whole view.
  static void transition(const ViewPtr& view, double duration, AnimationOptions options,
                         std::function<void()> animations, std::function<void(bool finished)> completion = {});
  static void performWithoutAnimation(const std::function<void()>& changes);
  // Tests and callers that need a property settled: drops the view's running animations
  // (their completions get false).
  void removeAllAnimations();
  bool hasAnimations() const;

  // "ClassName {{x, y}, {w, h}} ..." for this view and its subtree, one line per view.
  std::string dumpTree() const;
  std::string className() const;
  // Extra details of this view for the dump (text of labels, state of controls ...).
  virtual std::string describe() const;
  // The text this view itself draws (a label's text, a field's text or its placeholder while
  // empty); empty for views that draw none. Subviews' texts are theirs.
  virtual std::string visibleText() const { return std::string(); }

  // This view and its subviews drawn into a picture of its bounds at the screen's scale.
  Image snapshot() const;

 protected:
  // Drawn after the subviews (and below the border): scroll indicators and the like.
  virtual void drawOverlay(DrawingContext& context, const Rect& rect) {
    (void)context;
    (void)rect;
  }
  friend class Renderer;
  friend class ViewController;
  friend class Window;

 private:
  void attach(const ViewPtr& view, size_t index);
  void detach(View* view);
  void setWindowRecursive(Window* window);
  void resizeSubviews(Size oldSize);
  void boundsSizeChanged(Size oldSize);
  void layoutTree();
  void captureForAnimation(int property);

  Point center_;
  Rect bounds_;
  AffineTransform transform_;
  double alpha_ = 1;
  bool hidden_ = false;
  bool clipsToBounds_ = false;
  bool opaque_ = true;
  bool userInteraction_ = true;
  bool multipleTouch_ = false;
  bool exclusiveTouch_ = false;
  bool autoresizesSubviews_ = true;
  bool needsLayout_ = true;
  // Some view below this one needs layout: a layout pass walks only the branches marked so.
  // Set on every ancestor of a view whose layout is asked for.
  bool subtreeNeedsLayout_ = true;
  unsigned autoresizing_ = AutoresizingNone;
  int tag_ = 0;
  std::string identifier_;
  Color background_;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  double cornerRadius_ = 0;
  double borderWidth_ = 0;
  Color borderColor_ = Color::black();

  View* superview_ = nullptr;
  Window* window_ = nullptr;
  ViewController* controller_ = nullptr;
  std::vector<ViewPtr> subviews_;
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
};

}  // namespace ui
