// Windows: the roots of view trees on the screen, ordered by level, one of them key; a window
// holds its root view controller and turns touches into hit tests, gesture recognition and
// delivery along the responder chain.
#pragma once

#include <map>
#include <memory>

#include "ui/view/View.h"

namespace ui {

class ViewController;

constexpr double kWindowLevelNormal = 0;
constexpr double kWindowLevelKeyboard = 500;
constexpr double kWindowLevelStatusBar = 1000;
constexpr double kWindowLevelAlert = 2000;

class Window : public View {
 public:
  Window();  // the screen's bounds
  explicit Window(const Rect& frame);
  ~Window() override;

  // Shows the window and makes it the key window (the one keyboard input goes to).
  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  // Windows start hidden; showing one puts it on the screen.
  void setHidden(bool hidden) override;

  double windowLevel() const { return level_; }
  void setWindowLevel(double level);

  // The root controller's view fills the window.
  const std::shared_ptr<ViewController>& rootViewController() const { return root_; }
  void setRootViewController(const std::shared_ptr<ViewController>& controller);

  void layoutSubviews() override;

  // Between screen points and this window's coordinates.
  Point convertFromScreen(Point screenPoint) const;
  Point convertToScreen(Point windowPoint) const;

  // A touch in this window's coordinates: hit testing on touch-down, then the recognisers of
  // the touched view and its ancestors, then the view itself unless a recogniser took it.
  void handleTouch(int id, TouchPhase phase, Point location, double timestamp);
  // Cancels every touch in progress (the application went inactive, say).
  void cancelAllTouches();
  bool hasActiveTouches() const { return !touches_.empty(); }

  // A recogniser of this window's touches began or recognised: its touches leave their views
  // (when it cancels touches in views) and rivals that cannot recognise with it fail.
  void recognizerChanged(GestureRecognizer& recognizer, const Event& event);

 private:
  Event makeEvent(double timestamp) const;

  double level_ = kWindowLevelNormal;
  std::shared_ptr<ViewController> root_;
  std::map<int, std::shared_ptr<Touch>> touches_;
  double lastTapTime_ = -1;
  Point lastTapPoint_;
  int lastTapCount_ = 0;
};

}  // namespace ui
