// Progress views: a rounded track filled to the progress (0..1) in the tint or from pictures;
// an animated change fills smoothly on the run loop's clock. Subclasses may draw themselves.
#pragma once

#include <cstdint>

#include "ui/view/View.h"

namespace ui {

enum class ProgressViewStyle { Default, Bar };

class ProgressView : public View {
 public:
  explicit ProgressView(ProgressViewStyle style = ProgressViewStyle::Default);
  explicit ProgressView(const Rect& frame, ProgressViewStyle style = ProgressViewStyle::Default);
  ~ProgressView() override;

  ProgressViewStyle progressViewStyle() const { return style_; }
  double progress() const { return progress_; }
  // Clamped to 0..1; NaN is ignored.
  virtual void setProgress(double progress, bool animated = false);
  const Color& progressTintColor() const { return progressTint_; }
  void setProgressTintColor(const Color& c);
  const Color& trackTintColor() const { return trackTint_; }
  void setTrackTintColor(const Color& c);
  void setProgressImage(const Image& image);
  void setTrackImage(const Image& image);
  // What is drawn now (moving towards progress() while an animated change runs).
  double shownProgress() const;

  Size sizeThatFits(Size size) const override;
  void draw(DrawingContext& context, const Rect& rect) override;
  std::string describe() const override;

 private:
  ProgressViewStyle style_;
  double progress_ = 0;
  double from_ = 0;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
  uint64_t link_ = 0;
  Color progressTint_ = Color::rgb255(0, 127, 234);
  Color trackTint_ = Color::gray(0.85);
  Image progressImage_, trackImage_;
};

}  // namespace ui
