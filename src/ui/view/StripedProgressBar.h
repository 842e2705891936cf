// The striped progress bar: a rounded track filled to the progress with diagonal stripes that
// move while the bar runs; the stripes can be paused (held where they are, resumed later) and
// stopped (back to rest).
#pragma once

#include <cstdint>

#include "ui/view/View.h"

namespace ui {

class StripedProgressBar : public View {
 public:
  enum class StripeState { Running, Paused, Stopped };

  StripedProgressBar();
  explicit StripedProgressBar(const Rect& frame);
  ~StripedProgressBar() override;

  double progress() const { return progress_; }
  void setProgress(double progress);  // clamped to 0..1; NaN ignored

  StripeState stripeState() const { return state_; }
  void startAnimation();
  void pauseAnimation();
  void stopAnimation();

  const Color& trackColor() const { return track_; }
  void setTrackColor(const Color& c);
  const Color& progressColor() const { return fill_; }
  void setProgressColor(const Color& c);
  const Color& stripeColor() const { return stripe_; }
  void setStripeColor(const Color& c);
  double stripeWidth() const { return stripeWidth_; }
  void setStripeWidth(double w);
  // Stripe travel, points per second.
  static constexpr double kSpeed = 20;

  // Where the stripe pattern stands now, in points (0 .. 2 x stripe width).
  double stripeOffset() const;

  void didMoveToWindow() override;
  void draw(DrawingContext& context, const Rect& rect) override;
  std::string describe() const override;

 private:
  void setup();
  void updateLink();

  double progress_ = 0;
  StripeState state_ = StripeState::Running;
  double heldOffset_ = 0;
  uint64_t runningSince_ = 0;
  uint64_t link_ = 0;
  Color track_ = Color::rgb255(218, 218, 218);
  Color fill_ = Color::rgb255(86, 141, 67);
  Color stripe_ = Color::gray(1, 0.25);
  double stripeWidth_ = 8;
};

}  // namespace ui
