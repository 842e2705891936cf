// An empty view class of the shell: nothing creates one; it answers the application object.
#pragma once

#include <memory>

#include "ui/view/View.h"

namespace app {

class AppDelegate;

class RootView : public ui::View {
 public:
  using ui::View::View;
  static std::shared_ptr<AppDelegate> appDelegate();
};

}  // namespace app
