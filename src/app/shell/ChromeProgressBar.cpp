/*
 * Draws the progress line itself and starts its own fade from draw() once the value is exactly 1.
 * The fade ends by hiding the bar and resetting the value.
 */
#include "app/shell/ChromeProgressBar.h"

#include <memory>

#include "ui/DispatchQueue.h"

namespace app {

ChromeProgressBar::ChromeProgressBar(const ui::Rect& frame)
    : ui::ProgressView(frame), tint_(ui::Color::rgb255(0, 183, 4)) {
  ui::ProgressView::setProgress(0, false);
}

void ChromeProgressBar::setProgress(double value, bool animated) {
  // At 0.6, a plain call with 0.4 is ignored, while an animated one goes back to 0.4.
  if (animated || value > progress()) ui::ProgressView::setProgress(value, false);
}

void ChromeProgressBar::draw(ui::DrawingContext& context, const ui::Rect& r) {
  context.setFillColor(tint_);
  context.fillRect(ui::Rect(r.x(), r.y(), r.width() * progress(), r.height()));
  if (progress() == 1.0) hideWithFadeOut();
}

void ChromeProgressBar::hideWithFadeOut() {
  std::weak_ptr<View> self = shared();
  ui::dispatchMainAfter(kFadeDelaySeconds, [self] {
    auto bar = std::static_pointer_cast<ChromeProgressBar>(self.lock());
    // The bar may be gone once the delay is over; then there is nothing to fade.
    if (!bar) return;
    ui::AnimationOptions fade;
    fade.transition = ui::Transition::CrossDissolve;
    View::transition(bar, kFadeSeconds, fade, [bar] {
      bar->setHidden(true);
      // Calls the base directly, because this class's own setProgress would ignore an unanimated
      // step back to 0.
      bar->ui::ProgressView::setProgress(0, false);
    });
  });
}

}  // namespace app
