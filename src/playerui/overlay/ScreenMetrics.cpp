/*
 * Compares the screen height with a tiny tolerance, since it is a floating-point number, and
 * shifts view frames.
 */
#include "playerui/overlay/ScreenMetrics.h"

#include <cmath>

#include "ui/view/Screen.h"
#include "ui/view/View.h"

namespace playerui {

bool isiPhone5() { return std::fabs(ui::Screen::main().bounds().height() - 568) <= 1e-10; }

void moveRight(ui::View& view, double dx) {
  ui::Rect f = view.frame();
  f.origin.x += dx;
  view.setFrame(f);
}

}  // namespace playerui
