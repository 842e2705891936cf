// Gesture recognisers: a state machine fed with the touches of its view's subtree before the
// views get them; tap, swipe, pinch and pan. A recogniser that recognises takes its touches
// from the view (cancelling them there) and makes rivals fail.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/RunLoop.h"
#include "ui/view/Responder.h"

namespace ui {

class View;
class Window;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };
constexpr GestureState kGestureRecognized = GestureState::Ended;

class GestureRecognizer;

class GestureRecognizerDelegate {
 public:
  virtual ~GestureRecognizerDelegate() = default;
  virtual bool gestureShouldBegin(GestureRecognizer&) { return true; }
  virtual bool gestureShouldReceiveTouch(GestureRecognizer&, const Touch&) { return true; }
  virtual bool gestureShouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) { return false; }
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  using Action = std::function<void(GestureRecognizer&)>;

  GestureRecognizer() = default;
  virtual ~GestureRecognizer();
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  // Actions run on recognition (discrete gestures) or on every began, changed, ended and
  // cancelled state (continuous ones). One with an owner is skipped once the owner is gone.
  void addTarget(const std::shared_ptr<void>& owner, Action action);
  void addAction(Action action);
  void removeTarget(const void* owner);

  GestureState state() const { return state_; }
  View* view() const { return view_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  // Default true: once recognised, the view's touches are cancelled.
  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool on) { cancelsTouchesInView_ = on; }
  void setDelegate(std::weak_ptr<GestureRecognizerDelegate> delegate) { delegate_ = std::move(delegate); }
  // This recogniser waits for other to fail before it recognises, and fails when other does.
  void requireToFail(const std::shared_ptr<GestureRecognizer>& other);

  // Centroid of the touches in view's coordinates (the window's when view is null).
  Point locationInView(const View* view) const;
  size_t numberOfTouches() const { return touches_.size(); }
  Point locationOfTouch(size_t index, const View* view) const;

  // Fed by the window.
  virtual void touchesBegan(const TouchSet& touches, const Event& event);
  virtual void touchesMoved(const TouchSet& touches, const Event& event);
  virtual void touchesEnded(const TouchSet& touches, const Event& event);
  virtual void touchesCancelled(const TouchSet& touches, const Event& event);
  virtual void reset();
  // True for taps and swipes, which recognise once; false for pans and pinches.
  virtual bool isDiscrete() const { return true; }

  // Internal to the view layer.
  void setView(View* view) { view_ = view; }
  void addTouch(Touch* touch);
  void removeTouch(Touch* touch);
  bool hasTouch(const Touch* touch) const;
  void setStateFromWindow(GestureState state);  // the window makes rivals fail
  bool waitingForFailure() const;
  bool canRecognizeWith(GestureRecognizer& other);
  void dependencyChanged();
  bool pendingRecognition() const { return pending_; }

 protected:
  // Moves the state machine; actions and the window hear about it.
  void setState(GestureState state);
  const std::vector<Touch*>& touches() const { return touches_; }

 private:
  void fire();
  void finishIfIdle();

  struct Target {
    std::weak_ptr<void> owner;
    const void* key = nullptr;
    bool owned = false;
    Action action;
  };
  std::vector<Target> targets_;
  std::vector<Touch*> touches_;
  std::vector<std::weak_ptr<GestureRecognizer>> mustFail_;
  std::vector<std::weak_ptr<GestureRecognizer>> waiters_;
  std::weak_ptr<GestureRecognizerDelegate> delegate_;
  View* view_ = nullptr;
  GestureState state_ = GestureState::Possible;
  bool enabled_ = true;
  bool cancelsTouchesInView_ = true;
  bool pending_ = false;  // recognised, waiting for a dependency to fail
  friend class Window;
};

class TapGestureRecognizer : public GestureRecognizer {
 public:
  int numberOfTapsRequired() const { return taps_; }
  void setNumberOfTapsRequired(int n) { taps_ = n < 1 ? 1 : n; }
  int numberOfTouchesRequired() const { return fingers_; }
  void setNumberOfTouchesRequired(int n) { fingers_ = n < 1 ? 1 : n; }

  void touchesBegan(const TouchSet& touches, const Event& event) override;
  void touchesMoved(const TouchSet& touches, const Event& event) override;
  void touchesEnded(const TouchSet& touches, const Event& event) override;
  void touchesCancelled(const TouchSet& touches, const Event& event) override;
  void reset() override;

  static constexpr double kMaxMovement = 10;  // points from the touch-down
  static constexpr double kMaxTapGap = 0.35;  // seconds between taps of a multi-tap

 private:
  int taps_ = 1;
  int fingers_ = 1;
  int tapsSeen_ = 0;
  int maxFingers_ = 0;
  Point start_;
  std::shared_ptr<Timer> gapTimer_;
};

enum SwipeDirection : unsigned { SwipeRight = 1, SwipeLeft = 2, SwipeUp = 4, SwipeDown = 8 };

class SwipeGestureRecognizer : public GestureRecognizer {
 public:
  unsigned direction() const { return direction_; }
  void setDirection(unsigned mask) { direction_ = mask; }
  int numberOfTouchesRequired() const { return fingers_; }
  void setNumberOfTouchesRequired(int n) { fingers_ = n < 1 ? 1 : n; }

  void touchesBegan(const TouchSet& touches, const Event& event) override;
  void touchesMoved(const TouchSet& touches, const Event& event) override;
  void touchesEnded(const TouchSet& touches, const Event& event) override;
  void touchesCancelled(const TouchSet& touches, const Event& event) override;

  static constexpr double kMinDistance = 30;   // points along the direction
  static constexpr double kMaxDuration = 0.5;  // seconds

 private:
  unsigned direction_ = SwipeRight;
  int fingers_ = 1;
  Point start_;
  double startTime_ = 0;
};

class PinchGestureRecognizer : public GestureRecognizer {
 public:
  double scale() const { return scale_; }
  void setScale(double s) { scale_ = s; }
  double velocity() const { return velocity_; }  // scale per second
  bool isDiscrete() const override { return false; }

  void touchesBegan(const TouchSet& touches, const Event& event) override;
  void touchesMoved(const TouchSet& touches, const Event& event) override;
  void touchesEnded(const TouchSet& touches, const Event& event) override;
  void touchesCancelled(const TouchSet& touches, const Event& event) override;
  void reset() override;

 private:
  double spread() const;
  double scale_ = 1;
  double velocity_ = 0;
  double startSpread_ = 0;
  double lastTime_ = 0;
};

class PanGestureRecognizer : public GestureRecognizer {
 public:
  Point translationInView(const View* view) const;
  void setTranslation(Point translation, const View* view);
  Point velocityInView(const View* view) const;  // points per second
  bool isDiscrete() const override { return false; }
  // Decides, once the touch has moved past the slop, whether the pan may begin (a scroll
  // view answers whether it can scroll that way).
  std::function<bool(Point translationInWindow)> beginFilter;

  void touchesBegan(const TouchSet& touches, const Event& event) override;
  void touchesMoved(const TouchSet& touches, const Event& event) override;
  void touchesEnded(const TouchSet& touches, const Event& event) override;
  void touchesCancelled(const TouchSet& touches, const Event& event) override;
  void reset() override;

  static constexpr double kSlop = 10;  // points before a pan begins

 private:
  Point centroid() const;
  Point start_;     // window coordinates
  Point offset_;    // setTranslation's adjustment, window coordinates
  Point velocity_;  // window coordinates
  Point lastPoint_;
  double lastTime_ = 0;
};

}  // namespace ui
