// A thin green progress line for web pages: it fills to the progress and, once drawn full,
// fades out 0.3 s later and starts again from 0. Without animation it only moves forward.
#pragma once

#include "ui/view/ProgressView.h"

namespace app {

class ChromeProgressBar : public ui::ProgressView {
 public:
  static constexpr double kFadeDelaySeconds = 0.3;
  static constexpr double kFadeSeconds = 0.5;

  explicit ChromeProgressBar(const ui::Rect& frame);

  // Animated: the value is taken; not animated: only a value above the current one. Either way
  // it is set at once.
  void setProgress(double progress, bool animated = false) override;
  void draw(ui::DrawingContext& context, const ui::Rect& rect) override;
  void hideWithFadeOut();
  const ui::Color& tintColor() const { return tint_; }

 private:
  ui::Color tint_;
};

}  // namespace app
