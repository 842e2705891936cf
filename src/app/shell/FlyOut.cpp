#include "app/shell/FlyOut.h"

namespace app {

void FlyOut::performAnimation() {
  view();
  auto v = viewToAnimate;
  if (!v) return;
  // The group: the scale with ease-in-ease-out timing, the fade with ease-in, both held at
  // their ends until the group stops; then the view is hidden and its own values return.
  ui::AnimationOptions group;
  group.curve = ui::AnimationCurve::EaseInOut;
  ui::AnimationOptions fade;
  fade.curve = ui::AnimationCurve::EaseIn;
  ui::View::animate(kDurationSeconds, 0, group,
                    [v] { v->setTransform(ui::AffineTransform::scale(kFinalScale, kFinalScale)); });
  ui::View::animate(
      kDurationSeconds, 0, fade, [v] { v->setAlpha(0); },
      [v](bool) {
        v->setHidden(true);
        ui::View::performWithoutAnimation([v] {
          v->setTransform(ui::AffineTransform::identity());
          v->setAlpha(1);
        });
      });
}

}  // namespace app
