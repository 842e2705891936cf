/*
 * Bridges toolbox values and the view layer, without keeping any state.
 */
#include "app/toolbox/ViewHelpers.h"

#include "ui/view/ViewController.h"

namespace app {

ui::ViewController* ViewHelpers::viewController(const ui::View* view) {
  // Starts with the view itself, so the nearest controller wins; a null view skips the loop and
  // gives null.
  for (const ui::View* v = view; v; v = v->superview()) {
    if (ui::ViewController* c = v->viewController()) return c;
  }
  return nullptr;
}

ui::Image ViewHelpers::createImageWithColor(const ui::Color& color) { return ui::Image::filled(color, {1, 1}); }

ui::Color ViewHelpers::uiColor(const Color& c) {
  // A pattern name takes precedence: the colour components are then ignored.
  if (!c.patternImage.empty()) {
    const ui::Image image = ui::Image::fromFile(c.patternImage);
    return image ? ui::Color::patternImage(image) : ui::Color::clear();
  }
  return ui::Color::rgb(c.red, c.green, c.blue, c.alpha);
}

}  // namespace app
