// The window alerts and action sheets show in: above every other, dimming what lies below and
// taking all touches while it shows; closed at once or after a short animation.
#pragma once

#include <functional>
#include <memory>

#include "ui/view/Window.h"

namespace ui {

std::shared_ptr<Window> openModalWindow(const ViewPtr& panel, double level, double dimAlpha);
// Takes panel and window away, after `animation` has run over seconds (at once for 0), then
// runs after.
void closeModalWindow(const std::shared_ptr<Window>& window, const ViewPtr& panel, double seconds,
                      std::function<void()> animation, std::function<void()> after);

}  // namespace ui
