// The status-bar message: a label that grows just below the navigation bar, stays 2 s and
// shrinks away (about 2.6 s in all). The sequence and look live here; the view layer draws and
// animates the label through ToastPresenter.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/toolbox/Palette.h"

namespace app {

struct ToastFrame {
  // Points on the screen as the phone is held: the key window's own points in portrait; across
  // the turned screen while a film plays in landscape.
  double x = 0, y = 0, width = 0, height = 0;
};

struct ToastStyle {
  std::string fontName = "Helvetica";
  double fontSize = 12;
  bool centred = true;
  Color background;  // RGB (57,57,57)
  Color textColor;   // RGB (245,245,245)
  double alpha = 1;
  double cornerRadius = 1;
  bool clipsToBounds = true;
};

// What the view layer does for a toast. Every call comes on the main thread.
class ToastPresenter {
 public:
  virtual ~ToastPresenter() = default;
  virtual double statusBarHeight() = 0;
  // The key window's width as the phone is held.
  virtual double keyWindowWidth() = 0;
  // Adds a label with the text to the key window; answers its handle.
  virtual int addLabel(const std::string& text, const ToastFrame& frame, const ToastStyle& style) = 0;
  // Animates the label's height to height over seconds (no delay, default curve), then runs done
  // on the main thread.
  virtual void animateHeight(int label, double height, double seconds, std::function<void()> done) = 0;
  virtual void removeLabel(int label) = 0;
};

class StatusBarToast {
 public:
  static constexpr double kNavigationBarHeight = 44;
  static constexpr double kAnimationSeconds = 0.3;
  static constexpr double kHoldSeconds = 2.0;

  StatusBarToast() = delete;

  // Shows the text (any thread; the work runs on the main thread). Toasts do not queue: each
  // call makes its own label, so close calls lie over each other.
  static void statusBarOverlayInfoShow(const std::string& text);

  // The view layer's presenter; nullptr goes back to the default, which writes the message as a
  // diagnostic line (no views) and finishes each animation at once.
  static void setPresenter(std::shared_ptr<ToastPresenter> presenter);
  static ToastStyle style();
};

}  // namespace app
