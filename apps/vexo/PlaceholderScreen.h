// The tab pages until the screens are in: a plain page with the tab's name. Each asks the
// application object to place the system tab bar as its screen will (the hot tab hides it, the
// others show it) when it is about to appear.
#pragma once

#include <string>

#include "ui/view/ViewController.h"

namespace vexo {

class PlaceholderScreen : public ui::ViewController {
 public:
  PlaceholderScreen(std::string name, bool hidesTabBar);

  void loadView() override;
  void viewWillAppear(bool animated) override;

  // Registers a placeholder under each tab's screen name (a name that already has a factory
  // keeps it).
  static void registerAll();

 private:
  std::string name_;
  bool hidesTabBar_;
};

}  // namespace vexo
