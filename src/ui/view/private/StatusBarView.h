// The status bar drawn over the top 20 points of the screen: clock, network activity spinner
// and battery, in the application's bar style, in a window of its own above the others.
#pragma once

#include <memory>

#include "ui/view/Window.h"

namespace ui {

std::shared_ptr<Window> makeStatusBarWindow();

}  // namespace ui
