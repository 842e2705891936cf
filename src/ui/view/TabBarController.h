// The tab bar controller: its controllers' views shown one at a time above the tab bar, the
// selection by tap or in code with the delegate asked first, the appearance calls forwarded,
// the tab bar hidden while a pushed controller asks for it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/view/TabBar.h"
#include "ui/view/ViewController.h"

namespace ui {

class TabBarController;

class TabBarControllerDelegate {
 public:
  virtual ~TabBarControllerDelegate() = default;
  virtual bool tabBarControllerShouldSelect(TabBarController&, ViewController&) { return true; }
  virtual void tabBarControllerDidSelect(TabBarController&, ViewController&) {}
};

class TabBarController : public ViewController {
 public:
  static constexpr size_t kNoSelection = SIZE_MAX;

  TabBarController();
  ~TabBarController() override;

  virtual void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return controllers_; }
  size_t selectedIndex() const { return selected_; }
  // In code: no delegate calls. Out of range: ignored.
  void setSelectedIndex(size_t index);
  ViewController* selectedViewController() const;
  // A tap on the bar: the selected tab's navigation stack pops to its root; another tab is
  // selected when the delegate agrees, and the delegate hears of it.
  void userSelect(size_t index);

  const std::shared_ptr<TabBar>& tabBar();
  // The content view above the bar (the tabs' views go there).
  const ViewPtr& contentView();
  void setDelegate(std::weak_ptr<TabBarControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<TabBarControllerDelegate> delegate() const { return delegate_.lock(); }

  // Slides the bar out (and lets the content use its room) or back.
  void setTabBarHiddenForPush(bool hidden, bool animated);

  void loadView() override;

 protected:
  std::vector<ViewController*> appearanceChildren() const override;

 private:
  void show(size_t index);

  std::vector<std::shared_ptr<ViewController>> controllers_;
  size_t selected_ = kNoSelection;
  std::shared_ptr<TabBar> bar_;
  ViewPtr content_;
  bool barHiddenForPush_ = false;
  std::weak_ptr<TabBarControllerDelegate> delegate_;
};

}  // namespace ui
