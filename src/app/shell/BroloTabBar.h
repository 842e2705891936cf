// The custom tab bar: one image button per tab on a semi-transparent background, an arrow under
// the selected button that slides to a new selection, and the buttons' drawn badges. Buttons
// are found by tag: 322 + the tab's index, and by identifier (kButtonIdentifiers, in the
// application's tab order).
#pragma once

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/view/ImageView.h"
#include "ui/view/View.h"
#include "ui/view/ViewController.h"

namespace app {

class BroloTabBar;
class BroloTabBtn;

class BroloTabBarDelegate {
 public:
  virtual ~BroloTabBarDelegate() = default;
  virtual void tabBarDidSelectIndex(BroloTabBar& bar, int index) = 0;
};

class BroloTabBar : public ui::View {
 public:
  static constexpr int kButtonTagBase = 322;
  static constexpr int kNoSelection = INT_MAX;
  static constexpr double kIndicatorSeconds = 0.3;
  static constexpr double kBackgroundAlpha = 0.7;
  static constexpr const char* kIdentifier = "tabbar";
  static constexpr const char* kIndicatorIdentifier = "tabbar.arrow";
  static constexpr const char* kButtonIdentifiers[] = {"tab.hot", "tab.category", "tab.myvideo", "tab.find",
                                                       "tab.more"};
  // The identifier of the button of tab index ("tab.N" past the five named ones).
  static std::string buttonIdentifier(size_t index);

  explicit BroloTabBar(const ui::Rect& frame) : ui::View(frame) {}
  // The bar with one button per controller of tabItems.
  static std::shared_ptr<BroloTabBar> initWithFrame(const ui::Rect& frame,
                                                    std::vector<std::shared_ptr<ui::ViewController>> tabItems);

  const std::vector<std::shared_ptr<ui::ViewController>>& tabItems() const { return tabItems_; }
  int selectIndex() const { return selectIndex_; }
  const std::shared_ptr<ui::ImageView>& indicatorView() const { return indicatorView_; }
  void setDelegate(std::weak_ptr<BroloTabBarDelegate> delegate) { delegate_ = std::move(delegate); }

  // The button of tab index (null when there is none).
  BroloTabBtn* button(int index);
  void setBadgeValue(const std::optional<std::string>& text, int index);
  void tabBarButtonClicked(BroloTabBtn& button);
  // Marks the button selected and moves the arrow under it (in 0.3 s when animated).
  void moveIndicatorToIndex(int index, bool animated);
  void resestSelectedBar();

 private:
  void createTabBar();

  std::vector<std::shared_ptr<ui::ViewController>> tabItems_;
  int selectIndex_ = kNoSelection;
  std::shared_ptr<ui::ImageView> indicatorView_;
  std::weak_ptr<BroloTabBarDelegate> delegate_;
};

}  // namespace app
