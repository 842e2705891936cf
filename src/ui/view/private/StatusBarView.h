// The status bar drawn over the top 20 points of the screen as the phone is held: clock, network
// activity spinner and battery, in the application's bar style, in a window of its own above the
// others.
#pragma once

#include <memory>

#include "ui/view/Orientation.h"
#include "ui/view/Window.h"

namespace ui {

std::shared_ptr<Window> makeStatusBarWindow();
// Where the bar lies on the screen (portrait coordinates) for the phone held that way.
Rect statusBarFrameFor(InterfaceOrientation orientation);
// Moves the bar's window there and turns the bar to run along the turned top.
void placeStatusBarWindow(Window& window, InterfaceOrientation orientation);

}  // namespace ui
