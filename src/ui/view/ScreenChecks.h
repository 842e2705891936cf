// What a person could not use on the screen as it is drawn now: texts too close in colour to
// what lies behind them, and enabled controls whose centre a finger cannot reach because another
// view (the tab bar, the keyboard, a cover) takes the touch there. For tests and scripts.
#pragma once

#include <string>
#include <vector>

#include "ui/view/View.h"

namespace ui {

class ScreenChecks {
 public:
  // Contrast under which a text counts as unreadable: white on a light grey (about 1.5) fails,
  // a mid grey on white (about 3) passes.
  static constexpr double kMinContrast = 1.8;

  // The view a touch at this screen point lands on: the front-most window that takes it, and
  // the deepest view there that does. Null when no window takes it.
  static View* viewAtScreenPoint(Point screenPoint);

  // Every shown label with text whose colour stands out from the colour drawn behind it by less
  // than kMinContrast: one line each, "Class {{x, y}, {w, h}} text=... contrast=...". Labels
  // that a later-drawn view covers are left out.
  static std::vector<std::string> unreadableTexts();

  // Every shown, enabled control that lies whole inside its clipping ancestors and the screen,
  // whose centre a touch does not reach: one line each, naming what takes the touch instead.
  static std::vector<std::string> coveredControls();

  // WCAG contrast ratio of two opaque colours (1 for the same colour, 21 for black on white).
  static double contrast(const Color& a, const Color& b);
};

}  // namespace ui
