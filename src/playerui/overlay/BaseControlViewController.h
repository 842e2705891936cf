// Base of the touchable overlay panels: the auto-hide countdown `backCountInt` that every touch
// on a panel sets back to 8 (a tap or an up or down swipe anywhere on it).
#pragma once

#include <functional>
#include <memory>

#include "playerui/overlay/OverlayAppDelegate.h"
#include "ui/view/ViewController.h"

namespace playerui {

// The application object decrements the counts once a second and hides the panels when the
// largest reaches 0; nothing here counts down.
class BaseControlViewController : public ui::ViewController {
 public:
  int backCountInt() const { return backCountInt_; }
  void setBackCountInt(int seconds) { backCountInt_ = seconds; }

  // Takes touches on the view and attaches the tap and the up-or-down swipe recognisers.
  void viewDidLoad() override;
  // A tap or swipe on the panel: the countdown starts again.
  void baseHandGesture();

  // The application object the panel's requests go to (null when none registered).
  static IOverlayAppDelegate* appDelegate() { return GetOverlayAppDelegate(); }

 protected:
  // Runs handler on a single tap on view (the panel's buttons are driven this way, not through
  // their own control events). The handler is skipped once this panel is gone.
  void addTapHandler(ui::View& view, std::function<void()> handler);
  // The owner to give targets and recognisers: this panel when shared, else none.
  std::shared_ptr<void> owner();

 private:
  int backCountInt_ = 0;
};

}  // namespace playerui
