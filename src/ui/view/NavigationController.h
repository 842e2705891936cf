// The navigation controller: a stack of controllers whose top one fills the content area under
// the navigation bar; push, pop, pop to a controller or to the root, slid in 0.35 s, with the
// appearance calls in the platform's order and the tab bar hidden for controllers that ask.
#pragma once

#include <memory>
#include <vector>

#include "ui/view/NavigationBar.h"
#include "ui/view/ViewController.h"

namespace ui {

class NavigationController;

class NavigationControllerDelegate {
 public:
  virtual ~NavigationControllerDelegate() = default;
  virtual void willShowViewController(NavigationController&, ViewController&, bool animated) { (void)animated; }
  virtual void didShowViewController(NavigationController&, ViewController&, bool animated) { (void)animated; }
};

class NavigationController : public ViewController {
 public:
  static constexpr double kTransitionSeconds = 0.35;

  explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);
  ~NavigationController() override;

  // Order of calls: the old top's viewWillDisappear, the new one's viewWillAppear, the slide,
  // then viewDidDisappear and viewDidAppear. A push or pop while one is sliding finishes
  // that one first. Pushing a controller already on the stack does nothing.
  void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
  std::shared_ptr<ViewController> popViewController(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToViewController(const ViewController* controller, bool animated);
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
  ViewController* visibleViewController() const { return topViewController(); }

  const std::shared_ptr<NavigationBar>& navigationBar();
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated);

  void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  bool isTransitioning() const { return transition_ != nullptr; }

  void loadView() override;
  // The content area and the bar, after the window's status bar.
  void layoutContent();
  Rect contentFrame() const;

 protected:
  std::vector<ViewController*> appearanceChildren() const override;

 private:
  struct Transition;
  void transitionTo(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to, bool push, bool animated);
  void finishTransition();
  void updateBar();
  void updateTabBar(bool animated);
  double barTop() const;

  std::vector<std::shared_ptr<ViewController>> stack_;
  std::shared_ptr<NavigationBar> bar_;
  ViewPtr container_;
  bool barHidden_ = false;
  std::unique_ptr<Transition> transition_;
  std::weak_ptr<NavigationControllerDelegate> delegate_;
};

}  // namespace ui
