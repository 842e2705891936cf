// View controllers: a lazily built root view (loadView, then viewDidLoad) and the appearance
// life cycle (will / did appear and disappear) that containers forward to the children they
// show; navigation and tab items; a registry of factories standing in for interface files.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/view/Image.h"
#include "ui/view/Orientation.h"
#include "ui/view/Responder.h"
#include "ui/view/View.h"

namespace ui {

class NavigationController;
class TabBarController;

// A button of a navigation bar: a title, an image or a view of the caller's own.
class BarButtonItem {
 public:
  enum class Style { Plain, Bordered, Done };
  using Action = std::function<void(BarButtonItem&)>;

  static std::shared_ptr<BarButtonItem> withTitle(std::string title, Style style, Action action);
  static std::shared_ptr<BarButtonItem> withImage(Image image, Style style, Action action);
  static std::shared_ptr<BarButtonItem> withCustomView(ViewPtr view);

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const Image& image() const { return image_; }
  Style style() const { return style_; }
  const ViewPtr& customView() const { return customView_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  void setAction(Action action) { action_ = std::move(action); }
  void trigger();

  // The bar showing the item redraws when it changes.
  std::function<void()> onChange;

 private:
  std::string title_;
  Image image_;
  Style style_ = Style::Bordered;
  ViewPtr customView_;
  bool enabled_ = true;
  int tag_ = 0;
  Action action_;
};

// What a controller shows on a navigation bar.
class NavigationItem {
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const ViewPtr& titleView() const { return titleView_; }
  void setTitleView(ViewPtr view);
  const std::shared_ptr<BarButtonItem>& leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated = false);
  const std::shared_ptr<BarButtonItem>& rightBarButtonItem() const { return right_; }
  void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated = false);
  // The back button the next controller pushed over this one shows.
  const std::shared_ptr<BarButtonItem>& backBarButtonItem() const { return back_; }
  void setBackBarButtonItem(std::shared_ptr<BarButtonItem> item);
  bool hidesBackButton() const { return hidesBack_; }
  void setHidesBackButton(bool hides, bool animated = false);

  std::function<void()> onChange;

 private:
  void changed();
  std::string title_;
  ViewPtr titleView_;
  std::shared_ptr<BarButtonItem> left_, right_, back_;
  bool hidesBack_ = false;
};

// What a controller shows on a tab bar. The badge is a text or none.
class TabBarItem {
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const Image& image() const { return image_; }
  void setImage(Image image);
  // Shown while the tab is selected (the normal image when empty).
  const Image& selectedImage() const { return selectedImage_; }
  void setSelectedImage(Image image);
  const std::optional<std::string>& badgeValue() const { return badge_; }
  void setBadgeValue(std::optional<std::string> badge);
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);

  std::function<void()> onChange;

 private:
  void changed();
  std::string title_;
  Image image_, selectedImage_;
  std::optional<std::string> badge_;
  int tag_ = 0;
  bool enabled_ = true;
};

enum class AppearState { Disappeared, Appearing, Appeared, Disappearing };

class ViewController : public Responder {
 public:
  ViewController();
  ~ViewController() override;

  // The root view, built on first use: loadView, then viewDidLoad.
  const ViewPtr& view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(ViewPtr view);

  // Builds the root view. The default makes a plain white view the size of the screen;
  // controllers override it to build their layout in code.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }

  const std::string& title() const { return title_; }
  // Also the title of the navigation and tab items.
  void setTitle(std::string title);
  NavigationItem& navigationItem() { return navigationItem_; }
  TabBarItem& tabBarItem() { return tabBarItem_; }

  ViewController* parentViewController() const { return parent_; }
  NavigationController* navigationController() const;
  TabBarController* tabBarController() const;
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
  void addChildViewController(const std::shared_ptr<ViewController>& child);
  void removeFromParentViewController();

  // Set before a push: the tab bar hides while this controller is on top of a navigation stack.
  bool hidesBottomBarWhenPushed() const { return hidesBottomBar_; }
  void setHidesBottomBarWhenPushed(bool hides) { hidesBottomBar_ = hides; }

  // Screens are portrait; rotation is not offered.
  virtual unsigned supportedInterfaceOrientations() const { return kOrientationMaskPortrait; }
  virtual bool shouldAutorotate() const { return false; }

  // Appearance, as containers drive it: will-calls at the start, did-calls at the end; repeated
  // or unmatched calls are ignored. Forwarded to the children currently shown.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  AppearState appearState() const { return appearState_; }
  bool isVisible() const { return appearState_ == AppearState::Appeared || appearState_ == AppearState::Appearing; }

  Responder* nextResponder() const override;

  // Factories in place of interface files: a controller class registered under its file name.
  using Factory = std::function<std::shared_ptr<ViewController>()>;
  static void registerFactory(std::string name, Factory factory);
  // A new controller from the factory of that name; null when none is registered.
  static std::shared_ptr<ViewController> instantiate(std::string_view name);
  // The names that have a factory, sorted.
  static std::vector<std::string> registeredNames();

 protected:
  // The children the appearance calls go to (the default: children whose views are shown).
  virtual std::vector<ViewController*> appearanceChildren() const;
  friend class NavigationController;
  friend class TabBarController;
  friend class View;

 private:
  ViewPtr view_;
  std::string title_;
  NavigationItem navigationItem_;
  TabBarItem tabBarItem_;
  ViewController* parent_ = nullptr;
  std::vector<std::shared_ptr<ViewController>> children_;
  bool hidesBottomBar_ = false;
  AppearState appearState_ = AppearState::Disappeared;
  bool animatedTransition_ = false;
};

}  // namespace ui
