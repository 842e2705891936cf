// Running animations of views: block animations capture a property's on-screen value before a
// change and blend it into the new model value on the run loop's clock; whole-view
// transitions keep the old picture of a view to flip or fade from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/view/View.h"

namespace ui {

enum AnimProperty { kAnimCenter = 0, kAnimBounds, kAnimTransform, kAnimAlpha, kAnimBackground, kAnimPropertyCount };

struct AnimValue {
  Point point;
  Rect rect;
  AffineTransform transform;
  double number = 0;
  Color color;
};

struct TransitionState {
  Image before;  // the view's picture before the change, at the screen's scale
  Transition kind = Transition::None;
  uint64_t startMs = 0;
  double durationMs = 0;
  AnimationCurve curve = AnimationCurve::EaseInOut;
};

class Animator {
 public:
  // True inside an animation block (not inside performWithoutAnimation).
  static bool capturing();
  // Called by a view before it changes a property inside an animation block.
  static void capture(View& view, int property, const AnimValue& onScreen);
  // The blended value when the property is animating.
  static bool presentation(const View& view, int property, AnimValue* out);
  static const TransitionState* transitionOf(const View& view);
  static bool animating(const View& view);
  static void removeAll(const View& view);
  static void forget(const View* view);  // the view is going away
  // True while the view runs an animation that did not allow user interaction.
  static bool blocksTouches(const View& view);

  static void begin(double duration, double delay, AnimationOptions options, std::function<void(bool)> completion);
  static void commit();
  static void beginWithoutAnimation();
  static void endWithoutAnimation();
  // Tests: forgets every running animation without completions (and the frame link).
  static void resetForTest();
  static void addTransition(View& view, Image before, double duration, AnimationOptions options,
                            std::function<void(bool)> completion);
};

// Eased progress 0..1 of a curve at linear time t 0..1.
double easedProgress(AnimationCurve curve, double t);

}  // namespace ui
