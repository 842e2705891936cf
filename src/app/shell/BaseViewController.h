// The base of full-screen pages pushed over a tab: a page that hides the bottom bar while pushed
// posts "hideTabBar" 0.3 s after it starts to appear and "ShowTabBar" as it starts to go.
#pragma once

#include "ui/view/Orientation.h"
#include "ui/view/ViewController.h"

namespace app {

// Observed by the custom tab bar controller; posted with the page (or nothing) as object and no
// userInfo.
inline constexpr const char* kHideTabBarNotification = "hideTabBar";
inline constexpr const char* kShowTabBarNotification = "ShowTabBar";

class BaseViewController : public ui::ViewController {
 public:
  static constexpr double kHideDelaySeconds = 0.3;

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // Portrait only.
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const;
};

}  // namespace app
