/*
 * Puts a panel into a dimming window of its own and later takes both away, at once or after an
 * animation.
 */
#include "ui/view/private/ModalWindow.h"

namespace ui {

std::shared_ptr<Window> openModalWindow(const ViewPtr& panel, double level, double dimAlpha) {
  auto w = std::make_shared<Window>();
  w->setWindowLevel(level);
  w->setBackgroundColor(Color::black().withAlpha(dimAlpha));
  w->addSubview(panel);
  w->setHidden(false);
  return w;
}

void closeModalWindow(const std::shared_ptr<Window>& window, const ViewPtr& panel, double seconds,
                      std::function<void()> animation, std::function<void()> after) {
  // The callback holds window and panel, keeping both alive until the animation ends.
  auto done = [window, panel, after = std::move(after)] {
    if (window) window->setHidden(true);
    if (panel) panel->removeFromSuperview();
    if (after) after();
  };
  // Closing at once never runs the animation, but still runs the after callback.
  if (!(seconds > 0) || !window) {
    done();
    return;
  }
  // No more touches while it goes.
  window->setUserInteractionEnabled(false);
  View::animate(seconds, std::move(animation), [done](bool) { done(); });
}

}  // namespace ui
