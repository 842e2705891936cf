/*
 * Puts a BroloTabBar in place of the system bar and keeps it in step with the base controller,
 * which owns the real selection. A new controller list rebuilds the custom bar, and a tap on it
 * comes back through tabBarDidSelectIndex, which changes the base selection first and then moves
 * the bar's arrow. Notifications observed from viewDidLoad on slide the bar out and in.
 */
#include "app/shell/BroloTabBarViewController.h"

#include "app/shell/BaseViewController.h"
#include "ui/view/NavigationController.h"
#include "ui/view/TabBar.h"

namespace app {

BroloTabBarViewController::~BroloTabBarViewController() {
  // The bar is shared through customTabBar() and may outlive the controller, so it is detached
  // here.
  if (customTabBar_) customTabBar_->setDelegate({});
}

void BroloTabBarViewController::viewDidLoad() {
  ui::TabBarController::viewDidLoad();
  hideRealTabBar();
  initNotify();
}

void BroloTabBarViewController::hideRealTabBar() {
  for (const auto& v : view()->subviews()) {
    // The custom bar is a plain ui::View, not a ui::TabBar, so this cast passes it by; the search
    // ends at the first system bar.
    if (auto bar = std::dynamic_pointer_cast<ui::TabBar>(v)) {
      bar->setHidden(true);
      // A pushed page that hides the bottom bar shows the system bar again when it goes; at
      // alpha 0 it stays out of sight and out of hit testing all the same.
      bar->setAlpha(0);
      return;
    }
  }
}

void BroloTabBarViewController::initNotify() {
  // The observers hold the controller weakly, so they don't keep it alive, and a notification that
  // finds it gone does nothing.
  std::weak_ptr<BroloTabBarViewController> self = sharedAs<BroloTabBarViewController>();
  auto on = [self](bool hide) {
    return [self, hide](const ui::Notification&) {
      if (auto c = self.lock()) c->hideTabbar(hide, true);
    };
  };
  observation_.observe(kHideTabBarNotification, on(true));
  observation_.observe(kShowTabBarNotification, on(false));
}

void BroloTabBarViewController::setViewControllers(std::vector<std::shared_ptr<ui::ViewController>> controllers,
                                                   bool animated) {
  ui::TabBarController::setViewControllers(std::move(controllers), animated);
  // Must come after the base call: the new bar takes its tabs from viewControllers().
  createCustomTabBar();
}

void BroloTabBarViewController::createCustomTabBar() {
  const ui::Rect b = view()->frame();
  // A rebuild detaches the old bar before removing it, so a tap still under way there no longer
  // reaches this controller.
  if (customTabBar_) {
    customTabBar_->setDelegate({});
    customTabBar_->removeFromSuperview();
  }
  customTabBar_ =
      BroloTabBar::initWithFrame(ui::Rect(0, b.height() - kBarHeight, b.width(), kBarHeight), viewControllers());
  customTabBar_->setDelegate(sharedAs<BroloTabBarDelegate>());
  view()->addSubview(customTabBar_);
  const size_t selected = selectedIndex();
  customTabBar_->moveIndicatorToIndex(selected == kNoSelection ? BroloTabBar::kNoSelection : static_cast<int>(selected),
                                      true);
}

void BroloTabBarViewController::hideTabbar(bool hide, bool animated) {
  // The system bar may have come back since the last call, so it is hidden again at each slide,
  // whichever way the custom bar goes.
  hideRealTabBar();
  isHide_ = hide;
  if (!customTabBar_) return;
  const ui::Rect b = view()->frame();
  const ui::Rect f = customTabBar_->frame();
  // The hidden bar sits just past the bottom edge and stays a subview: in a view 480 high, y is
  // 480 when hidden and 431 when shown.
  const ui::Rect target(0, hide ? b.height() : b.height() - kBarHeight, f.width(), f.height());
  auto bar = customTabBar_;
  if (animated) {
    ui::View::animate(kSlideSeconds, [bar, target] { bar->setFrame(target); });
  } else {
    bar->setFrame(target);
  }
}

void BroloTabBarViewController::setBadgeValueForController(ui::ViewController& controller) {
  const auto& list = viewControllers();
  for (size_t i = 0; i < list.size(); ++i) {
    // Matched by identity. The position found also serves as the bar's index, because the bar was
    // built from this same list.
    if (list[i].get() == &controller) {
      if (customTabBar_) customTabBar_->setBadgeValue(controller.tabBarItem().badgeValue(), static_cast<int>(i));
      return;
    }
  }
}

void BroloTabBarViewController::tabBarDidSelectIndex(BroloTabBar& bar, int index) {
  const auto& list = viewControllers();
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return;
  // The delegate calls below may release this controller or change its list, so both the
  // controller and the chosen page are held until the end.
  auto keep = sharedAs<BroloTabBarViewController>();
  const std::shared_ptr<ui::ViewController> vc = list[static_cast<size_t>(index)];
  // A tap on the current tab takes its navigation stack back to the root; the delegate isn't asked
  // and the selection stays.
  if (static_cast<size_t>(index) == selectedIndex()) {
    if (auto* nav = dynamic_cast<ui::NavigationController*>(vc.get())) nav->popToRootViewController(true);
    return;
  }
  auto d = delegate();
  // A refusal returns before the base selection, the arrow or the marks have changed. Without a
  // delegate the selection goes ahead.
  if (d && !d->tabBarControllerShouldSelect(*this, *vc)) return;
  setSelectedIndex(static_cast<size_t>(index));
  // Reads the index back from the base, so the arrow shows the selection that really took effect.
  bar.moveIndicatorToIndex(static_cast<int>(selectedIndex()), true);
  if (d) d->tabBarControllerDidSelect(*this, *vc);
}

}  // namespace app
