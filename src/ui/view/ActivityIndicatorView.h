// The activity indicator: twelve spokes whose bright one turns once a second on the run loop's
// clock while it animates; hidden when stopped unless told otherwise.
#pragma once

#include <cstdint>

#include "ui/view/View.h"

namespace ui {

enum class ActivityIndicatorStyle { WhiteLarge, White, Gray };

class ActivityIndicatorView : public View {
 public:
  explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);
  ~ActivityIndicatorView() override;

  ActivityIndicatorStyle style() const { return style_; }
  void setStyle(ActivityIndicatorStyle style);
  const Color& color() const { return color_; }
  void setColor(const Color& color);
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool on);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }

  void didMoveToWindow() override;
  Size sizeThatFits(Size size) const override;
  void draw(DrawingContext& context, const Rect& rect) override;
  std::string describe() const override;

 private:
  void updateLink();

  ActivityIndicatorStyle style_;
  Color color_;
  bool hidesWhenStopped_ = true;
  bool animating_ = false;
  uint64_t link_ = 0;
};

}  // namespace ui
