/*
 * Base for pages that animate the launch image. loadView builds a clear root view with the image
 * and prepares a strip of eight direction buttons; a subclass then animates viewToAnimate in
 * performAnimation. The strip starts out detached, and setHasDirectionControl puts it in or takes
 * it out.
 */
#include "app/shell/SimpleAnimationExample.h"

#include <cassert>
#include <cstdio>

#include "app/toolbox/TextFormats.h"
#include "ui/view/Screen.h"

namespace app {

// Inside a constructor the virtual call reaches this class's displayName, not an override, so a
// subclass with its own name must set the title again, as FlyOut does.
SimpleAnimationExample::SimpleAnimationExample() { setTitle(displayName()); }

std::string SimpleAnimationExample::launchImageName(double scale, bool tallScreen) {
  if (scale == 1.0) return "Default";
  if (scale == 2.0) return tallScreen ? "Default-568h@2x" : "Default@2x";
  // For other scales loadView creates no image and viewToAnimate stays null, so an animation must
  // test it first.
  return "";
}

void SimpleAnimationExample::loadView() {
  const ui::Rect screen = ui::Screen::main().bounds();
  auto root = ui::View::make<ui::View>(screen);
  root->setBackgroundColor(ui::Color::clear());
  root->setOpaque(false);

  const std::string name = launchImageName(ui::Screen::main().scale(), TextFormats::isiPhone5());
  if (!name.empty()) {
    viewToAnimate = ui::View::make<ui::ImageView>(ui::Image::fromBundle(name, "png"));
    viewToAnimate->setOpaque(false);
    viewToAnimate->setBackgroundColor(ui::Color::clear());
    viewToAnimate->setFrame(screen);
  }

  directionControl = ui::View::make<ui::View>(ui::Rect(10, 300, 300, 44));
  const char* const kDirections[] = {"T", "R", "B", "L", "TL", "TR", "BL", "BR"};
  // 37.5 each, so the fourth button starts at 112.5.
  const double width = 300.0 / 8;
  for (int i = 0; i < 8; ++i) {
    auto b = ui::View::make<ui::Button>(ui::Rect(width * i, 0, width, 44), ui::ButtonType::RoundedRect);
    b->setTitle(kDirections[i]);
    b->setSelected(i == 0);
    b->addAction(ui::ControlEventTouchUpInside, [this, i](ui::Control&) {
      selectedDirection_ = i;
      // Makes the buttons exclusive: the tapped one is marked and the others cleared. This relies
      // on directionButtons_ being filled in the order of i.
      for (size_t k = 0; k < directionButtons_.size(); ++k) directionButtons_[k]->setSelected(static_cast<int>(k) == i);
    });
    directionButtons_.push_back(b);
    directionControl->addSubview(b);
  }

  if (viewToAnimate) root->addSubview(viewToAnimate);
  setView(root);
}

void SimpleAnimationExample::performAnimation() {
  std::fprintf(stderr, "performAnimation: must be overridden by subclasses\n");
  // With NDEBUG defined the assert is gone and only the message above remains.
  assert(!"performAnimation: must be overridden by subclasses");
}

void SimpleAnimationExample::setHasDirectionControl(bool has) {
  // Called for its side effect: it loads the view, and directionControl doesn't exist before that.
  view();
  if (has && !directionControl->superview()) {
    view()->insertSubviewBelow(directionControl, viewToAnimate.get());
  } else if (!has && directionControl->superview()) {
    directionControl->removeFromSuperview();
  }
}

bool SimpleAnimationExample::hasDirectionControl() const {
  // Doesn't load the view; before loading, directionControl is null and the answer is false.
  return directionControl && directionControl->superview() != nullptr;
}

}  // namespace app
