/*
 * Announces when the tab bar should hide or return as a page comes and goes. Appearing schedules a
 * delayed post on the main queue, disappearing posts at once, and a page without the bottom-bar
 * flag posts neither.
 */
#include "app/shell/BaseViewController.h"

#include <memory>

#include "ui/DispatchQueue.h"
#include "ui/NotificationCenter.h"

namespace app {

void BaseViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (!hidesBottomBarWhenPushed()) return;
  // The page is the notification's object; a page gone meanwhile posts with none.
  std::weak_ptr<ui::Responder> self = weak_from_this();
  ui::dispatchMainAfter(kHideDelaySeconds, [self] {
    // Holding the page weakly keeps the pending block from prolonging its life; the lock then
    // keeps it alive through the post.
    const auto page = self.lock();
    ui::NotificationCenter::defaultCenter().post(kHideTabBarNotification, page.get());
  });
}

void BaseViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  if (hidesBottomBarWhenPushed()) ui::NotificationCenter::defaultCenter().post(kShowTabBarNotification, this);
}

bool BaseViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const {
  return orientation == ui::InterfaceOrientation::Portrait;
}

}  // namespace app
