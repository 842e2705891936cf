// The seek slider of the bottom bar: one track with the played part and the downloaded part
// on it and a knob at the end of the played part that a finger drags to a new position.
#pragma once

#include <memory>

#include "ui/view/Control.h"
#include "ui/view/Image.h"
#include "ui/view/ImageView.h"

namespace playerui {

// Touch-down when a touch starts; value-changed when it ends or is cancelled (even when the
// value stayed), and while dragging only when continuous. The knob's centre is always at the
// right end of the played part: the track runs `paddingOffset` (half the knob's width) inside
// the bounds at both ends.
class CacheProgressBar : public ui::Control {
 public:
  CacheProgressBar();
  explicit CacheProgressBar(const ui::Rect& frame);

  float value() const { return value_; }
  // NaN is ignored; clamped to the range; does not lay out.
  void setValue(float value);
  // Nothing when equal to the stored value; else stores it and moves the knob and the played
  // part, over 0.25 s when animated.
  void setValue(float value, bool animated);
  float downloadedValue() const { return downloadedValue_; }
  void setDownloadedValue(float value);
  void setDownloadedValue(float value, bool animated);
  float minimumValue() const { return minimumValue_; }
  void setMinimumValue(float value) { minimumValue_ = value; }
  float maximumValue() const { return maximumValue_; }
  void setMaximumValue(float value) { maximumValue_ = value; }
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool continuous) { continuous_ = continuous; }

  // Pictures, looked up by name on first use when not set.
  const ui::Image& backgroundImage();
  void setBackgroundImage(const ui::Image& image) { backgroundImage_ = image; }
  const ui::Image& playingImage();
  void setPlayingImage(const ui::Image& image) { playingImage_ = image; }
  const ui::Image& downloadedImage();
  void setDownloadedImage(const ui::Image& image) { downloadedImage_ = image; }
  const ui::Image& knobImage();
  void setKnobImage(const ui::Image& image) { knobImage_ = image; }
  const ui::Image& knobHImage();
  void setKnobHImage(const ui::Image& image) { knobHImage_ = image; }

  // The four parts; null until the first layout pass builds them.
  const std::shared_ptr<ui::ImageView>& background() const { return background_; }
  const std::shared_ptr<ui::ImageView>& playing() const { return playing_; }
  const std::shared_ptr<ui::ImageView>& downloaded() const { return downloaded_; }
  const std::shared_ptr<ui::ImageView>& knob() const { return knob_; }
  bool isKnobHighlighted() const { return knob_ && knob_->isHighlighted(); }
  bool isDragging() const { return isDragging_; }
  float paddingOffset() const { return paddingOffset_; }
  float contentWidth() const { return contentWidth_; }

  // Empties the bar (both marks at the minimum, knob at the left end) without sending events.
  void reset();
  // Recomputes padding and track length, keeping the values; asks for a layout pass.
  void layout();

  ui::Rect knobRect();
  ui::Rect backgroundRect();
  ui::Rect playingRect();
  ui::Rect downloadedRect();
  // Moves the value to where a knob whose left edge is at x would stand.
  void updateValue(float x);

  void setFrame(const ui::Rect& frame) override;
  void layoutSubviews() override;
  bool beginTracking(const ui::Touch& touch, const ui::Event& event) override;
  bool continueTracking(const ui::Touch& touch, const ui::Event& event) override;
  void endTracking(const ui::Touch* touch, const ui::Event& event) override;
  void cancelTracking(const ui::Event* event) override;
  std::string describe() const override;

 private:
  void setUp();
  void configSubviews();
  void finishTouch();
  // (v - minimum) / (maximum - minimum); 0 at the minimum and for an empty range.
  float fraction(float v) const;
  float centredY(double partHeight) const;
  static bool storeClamped(float value, float minimum, float maximum, float& stored);

  float touchOffset_ = 0;
  float contentWidth_ = 0;
  float paddingOffset_ = 0;
  bool isDragging_ = false;
  ui::Image backgroundImage_, playingImage_, downloadedImage_, knobImage_, knobHImage_;
  std::shared_ptr<ui::ImageView> downloaded_;
  float value_ = 0;
  float downloadedValue_ = 0;
  float minimumValue_ = 0;
  float maximumValue_ = 1;
  bool continuous_ = false;
  std::shared_ptr<ui::ImageView> background_, playing_, knob_;
};

}  // namespace playerui
