/*
 * Attaches tap and swipe recognisers to overlay panels. viewDidLoad() wires the panel's own view
 * so that a touch refills the countdown, and addTapHandler() does the same wiring for a given view
 * and handler. Both bind to the panel through owner() when it is shared.
 */
#include "playerui/overlay/BaseControlViewController.h"

#include "playerui/overlay/OverlayNotifications.h"
#include "playerui/overlay/PanelSwipeGestureRecognizer.h"

namespace playerui {

void BaseControlViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->setUserInteractionEnabled(true);
  addTapHandler(*view(), [this] { baseHandGesture(); });
  // Up and down in the panel's own (landscape) coordinates.
  auto swipe = std::make_shared<PanelSwipeGestureRecognizer>();
  swipe->setDirection(ui::SwipeUp | ui::SwipeDown);
  if (auto self = owner()) swipe->addTarget(self, [this](ui::GestureRecognizer&) { baseHandGesture(); });
  else swipe->addAction([this](ui::GestureRecognizer&) { baseHandGesture(); });
  view()->addGestureRecognizer(swipe);
}

void BaseControlViewController::baseHandGesture() { backCountInt_ = kPanelCountdownSeconds; }

void BaseControlViewController::addTapHandler(ui::View& view, std::function<void()> handler) {
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  auto action = [handler = std::move(handler)](ui::GestureRecognizer&) { handler(); };
  // Without a shared owner there is no target to bind to, so the action is attached on its own.
  if (auto self = owner()) tap->addTarget(self, std::move(action));
  else tap->addAction(std::move(action));
  view.setUserInteractionEnabled(true);
  view.addGestureRecognizer(tap);
}

// Locking the weak pointer gives null for a panel not held by a shared_ptr, where
// shared_from_this() would throw.
std::shared_ptr<void> BaseControlViewController::owner() { return weak_from_this().lock(); }

}  // namespace playerui
