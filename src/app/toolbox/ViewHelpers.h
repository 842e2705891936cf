// The toolbox's view-side helpers: the controller that owns a view, a 1 x 1 picture of one
// colour, and a palette colour as the view layer's colour.
#pragma once

#include <memory>

#include "app/toolbox/Palette.h"
#include "ui/view/Color.h"
#include "ui/view/Image.h"
#include "ui/view/View.h"

namespace app {

class ViewHelpers {
 public:
  ViewHelpers() = delete;

  // The first view controller met walking up from the view: the one whose root view it is or
  // lies in; null when none.
  static ui::ViewController* viewController(const ui::View* view);
  static ui::Image createImageWithColor(const ui::Color& color);
  // A pattern colour tiles its picture; a missing picture gives a clear colour.
  static ui::Color uiColor(const Color& color);
};

}  // namespace app
