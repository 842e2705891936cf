// The root tab bar controller with the custom bar: the system bar is hidden and the custom one
// takes its place, selection goes through the application's tab delegate, the bar slides away
// on "hideTabBar" and back on "ShowTabBar", and the My-videos badge is mirrored on it.
#pragma once

#include <memory>
#include <vector>

#include "app/shell/BroloTabBar.h"
#include "ui/NotificationCenter.h"
#include "ui/view/Orientation.h"
#include "ui/view/TabBarController.h"

namespace app {

class BroloTabBarViewController : public ui::TabBarController, public BroloTabBarDelegate {
 public:
  static constexpr double kBarHeight = 49;
  static constexpr double kSlideSeconds = 0.2;

  BroloTabBarViewController() = default;
  ~BroloTabBarViewController() override;

  const std::shared_ptr<BroloTabBar>& customTabBar() const { return customTabBar_; }
  bool isHide() const { return isHide_; }

  void viewDidLoad() override;
  void hideRealTabBar();
  void initNotify();
  void setViewControllers(std::vector<std::shared_ptr<ui::ViewController>> controllers, bool animated) override;
  void createCustomTabBar();
  void hideTabbar(bool hide, bool animated);
  // Mirrors the controller's tab item badge on the custom bar.
  void setBadgeValueForController(ui::ViewController& controller);
  void tabBarDidSelectIndex(BroloTabBar& bar, int index) override;

  // The controller does not rotate: portrait only.
  unsigned supportedInterfaceOrientations() const override { return ui::kOrientationMaskPortrait; }
  bool shouldAutorotate() const override { return false; }
  ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const {
    return ui::InterfaceOrientation::Portrait;
  }

 private:
  std::shared_ptr<BroloTabBar> customTabBar_;
  bool isHide_ = false;
  ui::ScopedObservation observation_;
};

}  // namespace app
