/*
 * Keeps a set of child controllers and shows the selected one's view above a tab bar. A tap runs
 * from the bar's onSelect to userSelect, which asks the delegate and calls setSelectedIndex; that
 * takes the old view out and lets show put the new one in. Until the view is loaded just the index
 * is recorded, and loadView later builds the screen from it. When the controller is visible, these
 * swaps are wrapped in the begin and end appearance calls of the child concerned.
 */
#include "ui/view/TabBarController.h"

#include <algorithm>

#include "ui/view/NavigationController.h"
#include "ui/view/Screen.h"

namespace ui {

TabBarController::TabBarController() = default;

TabBarController::~TabBarController() {
  if (bar_) {
    // The bar is shared and may outlive this controller, while its callback holds a plain pointer
    // to it.
    bar_->onSelect = nullptr;
    bar_->setItems({});  // the items go with the controllers
  }
}

void TabBarController::loadView() {
  const Rect b = Screen::main().bounds();
  auto root = View::make<View>(b);
  root->setAutoresizingMask(FlexibleSize);
  root->setBackgroundColor(Color::black());
  content_ = View::make<View>(Rect(0, 0, b.width(), b.height() - TabBar::kHeight));
  content_->setAutoresizingMask(FlexibleSize);
  content_->setBackgroundColor(Color::clear());
  bar_ = View::make<TabBar>(Rect(0, b.height() - TabBar::kHeight, b.width(), TabBar::kHeight));
  bar_->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
  bar_->onSelect = [this](size_t i) { userSelect(i); };
  root->addSubview(content_);
  root->addSubview(bar_);
  setView(root);
  std::vector<TabBarItem*> items;
  // The bar gets pointers into the controllers, which controllers_ keeps alive.
  for (const auto& c : controllers_) items.push_back(&c->tabBarItem());
  bar_->setItems(items);
  if (selected_ != kNoSelection) {
    bar_->setSelectedIndex(selected_);
    ViewPtr v = controllers_[selected_]->view();
    v->setFrame(content_->bounds());
    v->setAutoresizingMask(FlexibleSize);
    content_->addSubview(v);
  }
}

const std::shared_ptr<TabBar>& TabBarController::tabBar() {
  // Asking for the view makes sure that loadView has created the bar; contentView relies on the
  // same step.
  view();
  return bar_;
}

const ViewPtr& TabBarController::contentView() {
  view();
  return content_;
}

std::vector<ViewController*> TabBarController::appearanceChildren() const {
  // Appearance calls concern just the child on show, so the other tabs are left out.
  if (ViewController* s = selectedViewController()) return {s};
  return {};
}

ViewController* TabBarController::selectedViewController() const {
  // kNoSelection is the largest size_t, so the range test covers the case of no selection too.
  return selected_ < controllers_.size() ? controllers_[selected_].get() : nullptr;
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool) {
  // Null entries go first, because the code below calls through each pointer. Indexes therefore
  // count the controllers that remain.
  controllers.erase(std::remove(controllers.begin(), controllers.end(), nullptr), controllers.end());
  ViewController* old = selectedViewController();
  const bool visible = isVisible();
  // The old child is sent off while controllers_ still owns it, since old is a plain pointer.
  if (old && visible) old->beginAppearanceTransition(false, false);
  if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
  if (old && visible) old->endAppearanceTransition();
  for (const auto& c : controllers_) c->removeFromParentViewController();
  controllers_ = std::move(controllers);
  for (const auto& c : controllers_) addChildViewController(c);
  // The selection is kept by index, not by controller: index 2 stays 2 in a list of three but
  // becomes 0 in a list of two. A first list given while nothing is selected also selects 0.
  selected_ = controllers_.empty() ? kNoSelection : (selected_ < controllers_.size() ? selected_ : 0);
  if (!isViewLoaded()) return;
  std::vector<TabBarItem*> items;
  for (const auto& c : controllers_) items.push_back(&c->tabBarItem());
  bar_->setItems(items);
  if (selected_ != kNoSelection) show(selected_);
}

// Needs a loaded view and a valid index. It does not take the former child's view out, so callers
// do that beforehand.
void TabBarController::show(size_t index) {
  selected_ = index;
  bar_->setSelectedIndex(index);
  ViewController* vc = controllers_[index].get();
  const bool visible = isVisible();
  if (visible) vc->beginAppearanceTransition(true, false);
  ViewPtr v = vc->view();
  v->setFrame(content_->bounds());
  v->setAutoresizingMask(FlexibleSize);
  content_->addSubview(v);
  if (visible) vc->endAppearanceTransition();
}

void TabBarController::setSelectedIndex(size_t index) {
  // kNoSelection is out of range as well, so the selection cannot be cleared this way.
  if (index >= controllers_.size() || index == selected_) return;
  if (!isViewLoaded()) {
    selected_ = index;
    return;
  }
  ViewController* old = selectedViewController();
  const bool visible = isVisible();
  if (old) {
    if (visible) old->beginAppearanceTransition(false, false);
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
    if (visible) old->endAppearanceTransition();
  }
  show(index);
  // A navigation stack that hides the bar keeps it hidden on its tab only.
  if (auto* nav = dynamic_cast<NavigationController*>(selectedViewController())) {
    // One controller anywhere in the stack that asks for it is enough to hide the bar, not just
    // the top one.
    bool hide = false;
    for (const auto& c : nav->viewControllers())
      if (c->hidesBottomBarWhenPushed()) hide = true;
    setTabBarHiddenForPush(hide, false);
  } else {
    setTabBarHiddenForPush(false, false);
  }
}

void TabBarController::userSelect(size_t index) {
  if (index >= controllers_.size()) return;
  // Delegate calls may drop the last outside reference to this controller, so it holds itself
  // until the method returns. This requires that a shared_ptr owns it. The tab's controller is
  // held in the same way below.
  auto keep = std::static_pointer_cast<TabBarController>(shared_from_this());
  std::shared_ptr<ViewController> vc = controllers_[index];
  if (index == selected_) {
    if (auto* nav = dynamic_cast<NavigationController*>(vc.get())) nav->popToRootViewController(true);
    return;
  }
  // Locked once, so the delegate that is asked stays alive to be told.
  auto d = delegate_.lock();
  if (d && !d->tabBarControllerShouldSelect(*this, *vc)) return;
  setSelectedIndex(index);
  if (d) d->tabBarControllerDidSelect(*this, *vc);
}

void TabBarController::setTabBarHiddenForPush(bool hidden, bool animated) {
  if (!isViewLoaded() || hidden == barHiddenForPush_) return;
  // Set before the animations start, because their completion blocks compare against it.
  barHiddenForPush_ = hidden;
  const Rect b = view()->bounds();
  const double w = b.width();
  // The bar's resting place: in a view 480 high it starts at 431. The hidden place is the same
  // rectangle moved one full width to the left.
  const Rect shown(0, b.height() - TabBar::kHeight, w, TabBar::kHeight);
  if (hidden) {
    // The content grows before the bar slides out, so there is content behind the bar as it
    // leaves.
    content_->setFrame(Rect(0, 0, w, b.height()));
    if (animated) {
      View::animate(
          0.35, [this, shown, w] { bar_->setFrame(shown.offsetBy(-w, 0)); },
          [this](bool) {
            // The bar may have been asked back while it was sliding out; the flag then keeps this
            // late block from hiding it.
            if (barHiddenForPush_) bar_->setHidden(true);
          });
    } else {
      bar_->setFrame(shown.offsetBy(-w, 0));
      bar_->setHidden(true);
    }
  } else {
    bar_->setHidden(false);
    if (animated) {
      // Sets the slide's starting place at once, so that the animation below runs from the left
      // edge to the resting place.
      View::performWithoutAnimation([&] { bar_->setFrame(shown.offsetBy(-w, 0)); });
      View::animate(
          0.35, [this, shown] { bar_->setFrame(shown); },
          [this, w, b](bool) {
            // The content shrinks after the slide has ended, so no gap shows beside the incoming
            // bar. The flag is checked again in case the bar was hidden meanwhile.
            if (!barHiddenForPush_) content_->setFrame(Rect(0, 0, w, b.height() - TabBar::kHeight));
          });
    } else {
      bar_->setFrame(shown);
      content_->setFrame(Rect(0, 0, w, b.height() - TabBar::kHeight));
    }
  }
}

}  // namespace ui
