// Sliders: a value between a minimum and a maximum shown by a thumb on a track, the part below
// the thumb in its own colour or picture; dragging the thumb sends value-changed as it moves
// (continuous) or when it is let go.
#pragma once

#include <map>

#include "ui/view/Control.h"

namespace ui {

class Slider : public Control {
 public:
  Slider();
  explicit Slider(const Rect& frame);

  double value() const { return value_; }
  // Clamped to the range; NaN is ignored.
  void setValue(double value, bool animated = false);
  double minimumValue() const { return min_; }
  void setMinimumValue(double v);
  double maximumValue() const { return max_; }
  void setMaximumValue(double v);
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool on) { continuous_ = on; }

  void setMinimumTrackTintColor(const Color& c);
  void setMaximumTrackTintColor(const Color& c);
  void setThumbTintColor(const Color& c);
  void setMinimumTrackImage(const Image& image, unsigned state = ControlStateNormal);
  void setMaximumTrackImage(const Image& image, unsigned state = ControlStateNormal);
  void setThumbImage(const Image& image, unsigned state = ControlStateNormal);
  Image currentThumbImage() const;
  Image currentMinimumTrackImage() const;
  Image currentMaximumTrackImage() const;

  Rect trackRect() const;
  Rect thumbRect() const;

  bool beginTracking(const Touch& touch, const Event& event) override;
  bool continueTracking(const Touch& touch, const Event& event) override;
  void endTracking(const Touch* touch, const Event& event) override;
  Size sizeThatFits(Size size) const override;
  void draw(DrawingContext& context, const Rect& rect) override;
  std::string describe() const override;

 private:
  Size thumbSize() const;
  double fraction() const;
  static Image pick(const std::map<unsigned, Image>& m, unsigned state);

  double value_ = 0, min_ = 0, max_ = 1;
  bool continuous_ = true;
  Color minTint_ = Color::rgb255(0, 127, 234);
  Color maxTint_ = Color::gray(0.8);
  Color thumbTint_;
  std::map<unsigned, Image> minImages_, maxImages_, thumbImages_;
  double grabOffset_ = 0;
  bool changedWhileTracking_ = false;
};

}  // namespace ui
