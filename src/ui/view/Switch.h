// The on/off switch: a rounded track that shows its tint when on and a knob; a tap flips it and
// sends value-changed, a drag of the knob decides by where it is let go.
#pragma once

#include "ui/view/Control.h"

namespace ui {

class Switch : public Control {
 public:
  static constexpr double kWidth = 79;
  static constexpr double kHeight = 27;

  Switch();
  explicit Switch(const Rect& frame);  // the switch keeps its own size

  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false);
  const Color& onTintColor() const { return onTint_; }
  void setOnTintColor(const Color& color);

  bool beginTracking(const Touch& touch, const Event& event) override;
  bool continueTracking(const Touch& touch, const Event& event) override;
  void endTracking(const Touch* touch, const Event& event) override;
  void cancelTracking(const Event* event) override;
  Size sizeThatFits(Size size) const override;
  void draw(DrawingContext& context, const Rect& rect) override;
  std::string describe() const override;

 private:
  double knobPosition() const;  // 0 off .. 1 on, as shown

  bool on_ = false;
  Color onTint_ = Color::rgb255(0, 127, 234);
  double dragFraction_ = -1;  // while the knob is dragged
  double startX_ = 0;
  bool moved_ = false;
  double slideFrom_ = 0;
  uint64_t slideStart_ = 0;
  uint64_t slideEnd_ = 0;
  uint64_t link_ = 0;
};

}  // namespace ui
