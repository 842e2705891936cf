/*
 * Keeps a stack of controllers and shows the top one's view in a clipped container behind the bar.
 * Each stack change first settles a running slide, edits stack_, then calls transitionTo, which
 * places the new view and animates it; finishTransition takes the old view out and sends the
 * closing calls. transition_ is the shared state: while it is set, layout leaves the top view's
 * frame to the slide and appearanceChildren reports nobody. Before the view is loaded only the
 * stack and the child list change, and loadView later shows whatever is on top.
 */
#include "ui/view/NavigationController.h"

#include <algorithm>

#include "ui/view/Application.h"
#include "ui/view/Screen.h"
#include "ui/view/TabBarController.h"
#include "ui/view/Window.h"

namespace ui {

namespace {

// The navigation controller's root view: lays the bar and the content out on every pass.
class NavigationView : public View {
 public:
  explicit NavigationView(NavigationController* owner, const Rect& frame) : View(frame), owner_(owner) {}
  void layoutSubviews() override {
    if (owner_) owner_->layoutContent();
  }
  // The view is shared and can outlive the controller, while owner_ is a raw pointer; once
  // cleared, later layout passes do nothing.
  void detach() { owner_ = nullptr; }

 private:
  NavigationController* owner_;
};

}  // namespace

// One change of the top controller, from transitionTo to finishTransition. from is null when the
// stack was empty, to is null when it has been emptied. push sets the direction of the slide, and
// ignoring records that touches were blocked, so that they are released exactly once.
struct NavigationController::Transition {
  std::shared_ptr<ViewController> from, to;
  bool push = true;
  bool animated = false;
  bool ignoring = false;
};

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) {
    addChildViewController(root);
    stack_.push_back(std::move(root));
  }
}

NavigationController::~NavigationController() {
  // Balances the begin call of a slide that was still running; without it the application would go
  // on ignoring touches.
  if (transition_ && transition_->ignoring) Application::shared().endIgnoringInteractionEvents();
  // The bar may outlive the controllers whose items it shows.
  if (bar_) {
    bar_->setItems(nullptr, nullptr);
    bar_->onBack = nullptr;
  }
  if (isViewLoaded())
    if (auto* v = dynamic_cast<NavigationView*>(view().get())) v->detach();
}

// Loads the view if needed, since the bar is only created in loadView.
const std::shared_ptr<NavigationBar>& NavigationController::navigationBar() {
  view();
  return bar_;
}

void NavigationController::loadView() {
  auto root = std::make_shared<NavigationView>(this, Screen::main().bounds());
  root->setAutoresizingMask(FlexibleSize);
  root->setBackgroundColor(Color::clear());
  container_ = View::make<View>(root->bounds());
  container_->setBackgroundColor(Color::clear());
  container_->setClipsToBounds(true);
  bar_ = View::make<NavigationBar>(Rect(0, 0, root->bounds().width(), NavigationBar::kHeight));
  // Captures a raw this, which is why the destructor clears onBack.
  bar_->onBack = [this] { popViewController(true); };
  root->addSubview(container_);
  // Added after the container, so the bar lies above content that slides past it.
  root->addSubview(bar_);
  setView(root);
  if (ViewController* top = topViewController()) {
    container_->addSubview(top->view());
    top->view()->setFrame(container_->bounds());
    top->view()->setAutoresizingMask(FlexibleSize);
  }
  updateBar();
}

// How far down the bar must start to clear the status bar, in the root view's coordinates. With a
// 20 point status bar, a root view at the window's top gives 20, one that already starts at y 20
// gives 0, and one lower still is held at 0.
double NavigationController::barTop() const {
  const double status = Application::shared().statusBarFrame().height();
  if (!isViewLoaded()) return status;
  const View* v = const_cast<NavigationController*>(this)->view().get();
  if (!v->window()) return status;
  const double top = v->convertPoint(Point{0, 0}, nullptr).y;
  return std::max(0.0, status - top);
}

Rect NavigationController::contentFrame() const {
  if (!isViewLoaded()) return Rect();
  const Rect b = const_cast<NavigationController*>(this)->view()->bounds();
  // For a 320 x 480 view with a top of 20, the content is 416 high from y 64 with the bar shown,
  // and 460 high from y 20 with it hidden.
  const double top = barTop() + (barHidden_ ? 0 : NavigationBar::kHeight);
  return Rect(0, top, b.width(), std::max(0.0, b.height() - top));
}

void NavigationController::layoutContent() {
  if (!isViewLoaded()) return;
  const Rect b = view()->bounds();
  const double top = barTop();
  // A hidden bar is parked its own height above its place, so an animated change of this frame
  // slides it out or in.
  bar_->setFrame(Rect(0, barHidden_ ? top - NavigationBar::kHeight : top, b.width(), NavigationBar::kHeight));
  // The bar stays visible while it still has animations, otherwise it would vanish before sliding
  // out; setNavigationBarHidden hides it when the animation ends.
  bar_->setHidden(barHidden_ && !bar_->hasAnimations());
  const Rect content = contentFrame();
  if (!(container_->frame() == content)) container_->setFrame(content);
  // During a transition the slide owns the views' frames, and setting the top one here would pull
  // it into place early.
  if (!transition_) {
    if (ViewController* top = topViewController())
      if (top->isViewLoaded() && top->view()->superview() == container_.get())
        top->view()->setFrame(container_->bounds());
  }
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
  if (hidden == barHidden_) return;
  barHidden_ = hidden;
  if (!isViewLoaded()) return;
  if (!hidden) bar_->setHidden(false);
  if (animated) {
    // The controller may be gone when the animation ends.
    std::weak_ptr<Responder> weak = weak_from_this();
    View::animate(
        0.2, [this] { layoutContent(); },
        [weak](bool) {
          auto self = std::static_pointer_cast<NavigationController>(weak.lock());
          // barHidden_ is read again because the bar may have been asked back during the
          // animation.
          if (self && self->barHidden_) self->bar_->setHidden(true);
        });
  } else {
    layoutContent();
  }
}

// Hands the bar raw pointers to the items of the top two controllers, so it has to run after a
// stack change while the controllers that left are still held.
void NavigationController::updateBar() {
  if (!bar_) return;
  ViewController* top = topViewController();
  ViewController* prev = stack_.size() >= 2 ? stack_[stack_.size() - 2].get() : nullptr;
  bar_->setItems(top ? &top->navigationItem() : nullptr, prev ? &prev->navigationItem() : nullptr);
}

void NavigationController::updateTabBar(bool animated) {
  TabBarController* tabs = tabBarController();
  if (!tabs) return;
  // One controller anywhere in the stack is enough: pushing a plain one over one that hides the
  // tab bar keeps it hidden until the asking one is popped.
  bool hide = false;
  for (const auto& c : stack_)
    if (c->hidesBottomBarWhenPushed()) hide = true;
  tabs->setTabBarHiddenForPush(hide, animated);
}

std::vector<ViewController*> NavigationController::appearanceChildren() const {
  // transitionTo and finishTransition send the appearance calls themselves while a change runs, so
  // no child is offered for forwarding.
  if (transition_) return {};
  if (ViewController* top = topViewController()) return {top};
  return {};
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
  // Checked before finishTransition, so a refused push leaves a running slide alone.
  if (!controller || std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) return;
  finishTransition();
  std::shared_ptr<ViewController> from = stack_.empty() ? nullptr : stack_.back();
  addChildViewController(controller);
  stack_.push_back(controller);
  transitionTo(from, controller, true, animated);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
  finishTransition();
  // The last controller is never popped here. The test follows finishTransition, so even a refused
  // pop settles a running slide.
  if (stack_.size() < 2) return nullptr;
  std::shared_ptr<ViewController> from = stack_.back();
  stack_.pop_back();
  transitionTo(from, stack_.back(), false, animated);
  return from;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(const ViewController* target,
                                                                                       bool animated) {
  finishTransition();
  auto it = std::find_if(stack_.begin(), stack_.end(), [&](const auto& c) { return c.get() == target; });
  // An unknown target and one already on top both give an empty result. With A, B, C, D on the
  // stack and B as target, C and D are popped: C leaves its parent at once, D when its transition
  // ends.
  if (it == stack_.end() || it + 1 == stack_.end()) return {};
  std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
  std::shared_ptr<ViewController> from = stack_.back();
  stack_.erase(it + 1, stack_.end());
  // Controllers between the two never show: they leave without appearance calls.
  for (size_t i = 0; i + 1 < popped.size(); ++i) popped[i]->removeFromParentViewController();
  transitionTo(from, stack_.back(), false, animated);
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
  if (stack_.empty()) return {};
  return popToViewController(stack_.front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
  finishTransition();
  std::shared_ptr<ViewController> from = stack_.empty() ? nullptr : stack_.back();
  // The old top is passed over even if it is not in the new list, because it must stay a child
  // until its disappearance is complete.
  for (const auto& c : stack_)
    if (std::find(controllers.begin(), controllers.end(), c) == controllers.end() && c != from)
      c->removeFromParentViewController();
  controllers.erase(std::remove(controllers.begin(), controllers.end(), nullptr), controllers.end());
  for (const auto& c : controllers) addChildViewController(c);
  stack_ = std::move(controllers);
  std::shared_ptr<ViewController> to = stack_.empty() ? nullptr : stack_.back();
  // With the same controller on top nothing slides, but the one below may have changed, and with
  // it the back button.
  if (from == to) {
    updateBar();
    return;
  }
  const bool fromStays = from && std::find(stack_.begin(), stack_.end(), from) != stack_.end();
  transitionTo(from, to, !fromStays, animated);
}

void NavigationController::transitionTo(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to,
                                        bool push, bool animated) {
  const bool removeFrom = from && std::find(stack_.begin(), stack_.end(), from) == stack_.end();
  // With no view there is nothing to show or slide, so a controller that left the stack is
  // released from its parent right away.
  if (!isViewLoaded()) {
    if (removeFrom) from->removeFromParentViewController();
    return;
  }
  const bool visible = isVisible();
  // Off screen, the change is made at once even if animation was asked for.
  animated = animated && visible;
  if (to) to->view();  // loaded before anything disappears
  updateBar();
  if (auto d = delegate_.lock())
    if (to) d->willShowViewController(*this, *to, animated);
  auto t = std::make_unique<Transition>();
  t->from = from;
  t->to = to;
  t->push = push;
  t->animated = animated;
  // Stored before the appearance calls and the layout below, which both depend on transition_
  // being set.
  transition_ = std::move(t);
  if (visible) {
    if (from) from->beginAppearanceTransition(false, animated);
    if (to) to->beginAppearanceTransition(true, animated);
  }
  updateTabBar(animated);
  // Run after the tab bar change, so the area measured next is the container's new size.
  layoutContent();
  const Rect area = container_->bounds();
  if (to) {
    ViewPtr tv = to->view();
    tv->setAutoresizingMask(FlexibleSize);
    tv->setFrame(area);
    // A pushed view covers the old one; on a pop the returning view goes underneath the one that
    // leaves.
    if (push || !from) container_->addSubview(tv);
    else container_->insertSubviewBelow(tv, from->isViewLoaded() ? from->view().get() : nullptr);
  }
  if (!animated) {
    finishTransition();
    return;
  }
  transition_->ignoring = true;
  Application::shared().beginIgnoringInteractionEvents();
  const double w = area.width();
  ViewPtr fv = from && from->isViewLoaded() ? from->view() : nullptr;
  ViewPtr tv = to ? to->view() : nullptr;
  // Jumps to the starting place without animation. At a width of 320 a push starts the new view at
  // x 320 and moves the old one to -320; a pop mirrors this.
  View::performWithoutAnimation([&] {
    if (tv) tv->setFrame(area.offsetBy(push ? w : -w, 0));
  });
  // Only compared in the completion, never dereferenced, since the Transition may be gone by then.
  Transition* mine = transition_.get();
  // A controller that goes during its slide is not called back.
  std::weak_ptr<Responder> owner = weak_from_this();
  // If no shared_ptr held the controller to begin with, an expired pointer says nothing about its
  // life, so the completion tests expiry only when this is true.
  const bool owned = !owner.expired();
  View::animate(
      kTransitionSeconds,
      [&] {
        if (tv) tv->setFrame(area);
        if (fv) fv->setFrame(area.offsetBy(push ? -w : w, 0));
      },
      [this, mine, owner, owned](bool) {
        if (owned && owner.expired()) return;
        if (transition_.get() == mine) finishTransition();
      });
}

void NavigationController::finishTransition() {
  if (!transition_) return;
  // Taken out first, so that a completion or a callback arriving during the steps below finds no
  // transition and cannot finish this one twice.
  std::unique_ptr<Transition> t = std::move(transition_);
  if (t->ignoring) Application::shared().endIgnoringInteractionEvents();
  // After a push the old top is still on the stack: its view leaves the container, but it remains
  // a child.
  const bool removeFrom = t->from && std::find(stack_.begin(), stack_.end(), t->from) == stack_.end();
  if (t->from && t->from->isViewLoaded()) {
    t->from->view()->removeAllAnimations();
    t->from->view()->removeFromSuperview();
  }
  if (t->to && t->to->isViewLoaded()) {
    // Ends a slide that was cut short by putting the view straight in its final place.
    t->to->view()->removeAllAnimations();
    t->to->view()->setFrame(container_->bounds());
  }
  if (t->from) t->from->endAppearanceTransition();
  if (t->to) t->to->endAppearanceTransition();
  // Comes after the end calls, so the controller still has its parent while it is told that it
  // disappeared.
  if (removeFrom) t->from->removeFromParentViewController();
  if (t->to)
    if (auto d = delegate_.lock()) d->didShowViewController(*this, *t->to, t->animated);
}

}  // namespace ui
