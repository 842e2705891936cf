/*
 * Keeps a played and a downloaded value in one range and turns them into the frames of stacked
 * image views. The plain setters only store a clamped value; the animated forms also set frames,
 * and a drag reaches the views through setNeedsLayout and layoutSubviews, which builds them on its
 * first run. A touch goes from beginTracking, which highlights the knob, through continueTracking
 * to updateValue, and finishTouch closes it with a value-changed event.
 */
#include "playerui/overlay/CacheProgressBar.h"

#include <cmath>
#include <cstdio>

#include "ui/view/Color.h"

namespace playerui {

namespace {
constexpr double kAnimationSeconds = 0.25;
}  // namespace

CacheProgressBar::CacheProgressBar() { setUp(); }

CacheProgressBar::CacheProgressBar(const ui::Rect& frame) : ui::Control(frame) { setUp(); }

void CacheProgressBar::setUp() {
  setBackgroundColor(ui::Color::clear());
  setOpaque(false);
  contentWidth_ = static_cast<float>(bounds().width()) - 2 * paddingOffset_;
}

// Clamps first and compares afterwards, so 1.4 in a range of 0 to 1 returns false when 1 is
// stored. NaN has to be refused up front: both range comparisons are false for it, so it would be
// stored.
bool CacheProgressBar::storeClamped(float value, float minimum, float maximum, float& stored) {
  if (std::isnan(value)) return false;
  if (value < minimum) value = minimum;
  if (value > maximum) value = maximum;
  if (value == stored) return false;
  stored = value;
  return true;
}

void CacheProgressBar::setValue(float value) { storeClamped(value, minimumValue_, maximumValue_, value_); }

void CacheProgressBar::setDownloadedValue(float value) {
  storeClamped(value, minimumValue_, maximumValue_, downloadedValue_);
}

void CacheProgressBar::setValue(float value, bool animated) {
  // A value that stores nothing new (equal, NaN, or equal once clamped) starts no animation.
  if (!storeClamped(value, minimumValue_, maximumValue_, value_) || !knob_) return;
  auto move = [this] {
    knob_->setFrame(knobRect());
    playing_->setFrame(playingRect());
  };
  if (animated) ui::View::animate(kAnimationSeconds, move);
  else move();
}

void CacheProgressBar::setDownloadedValue(float value, bool animated) {
  if (!storeClamped(value, minimumValue_, maximumValue_, downloadedValue_) || !downloaded_) return;
  auto resize = [this] { downloaded_->setFrame(downloadedRect()); };
  if (animated) ui::View::animate(kAnimationSeconds, resize);
  else resize();
}

const ui::Image& CacheProgressBar::backgroundImage() {
  if (!backgroundImage_) backgroundImage_ = ui::Image::named("time_left_track.png");
  return backgroundImage_;
}

const ui::Image& CacheProgressBar::playingImage() {
  if (!playingImage_) playingImage_ = ui::Image::named("time_play_track.png");
  return playingImage_;
}

const ui::Image& CacheProgressBar::downloadedImage() {
  if (!downloadedImage_) downloadedImage_ = ui::Image::named("time_download_track.png");
  return downloadedImage_;
}

const ui::Image& CacheProgressBar::knobImage() {
  if (!knobImage_) knobImage_ = ui::Image::named("timeTumb.png");
  return knobImage_;
}

const ui::Image& CacheProgressBar::knobHImage() {
  if (!knobHImage_) knobHImage_ = ui::Image::named("timeTumb.png");
  return knobHImage_;
}

void CacheProgressBar::reset() {
  isDragging_ = false;
  value_ = minimumValue_;
  downloadedValue_ = minimumValue_;
  touchOffset_ = 0;
  layout();
}

// Only the width of knobRect() is used, and that comes from the picture, so the old contentWidth_
// does not matter here. A bar 386 wide with a knob 20 wide gets padding 10 and a track of 366.
void CacheProgressBar::layout() {
  paddingOffset_ = static_cast<float>(knobRect().width() / 2);
  contentWidth_ = static_cast<float>(bounds().width()) - 2 * paddingOffset_;
  setNeedsLayout();
}

// The second test keeps an empty range from dividing by zero. In a range of 20 to 120, 45 gives
// 0.25.
float CacheProgressBar::fraction(float v) const {
  if (v == minimumValue_ || maximumValue_ == minimumValue_) return 0;
  return (v - minimumValue_) / (maximumValue_ - minimumValue_);
}

float CacheProgressBar::centredY(double partHeight) const {
  return static_cast<float>(std::floor((bounds().height() - partHeight) / 2));
}

// The left edge needs no padding added: with padding 10 and a track of 366, fraction 0.5 puts it
// at 183 and the centre at 193, where the played part (10 + 183) ends.
ui::Rect CacheProgressBar::knobRect() {
  const ui::Size s = knobImage().size();
  return ui::Rect(contentWidth_ * fraction(value_), centredY(s.height), s.width, s.height);
}

ui::Rect CacheProgressBar::backgroundRect() {
  const double h = backgroundImage().size().height;
  return ui::Rect(paddingOffset_, centredY(h), contentWidth_, h);
}

ui::Rect CacheProgressBar::playingRect() {
  const double h = playingImage().size().height;
  return ui::Rect(paddingOffset_, centredY(h), contentWidth_ * fraction(value_), h);
}

// The widening concerns the frame alone; downloadedValue_ stays, and the frame follows it again
// when next computed after the drag.
ui::Rect CacheProgressBar::downloadedRect() {
  const double h = downloadedImage().size().height;
  double width = contentWidth_ * fraction(downloadedValue_);
  // A knob dragged ahead of the downloaded mark takes the mark along, so no gap shows.
  if (isDragging_ && playing_ && playing_->frame().width() > width) width = playing_->frame().width();
  return ui::Rect(paddingOffset_, centredY(h), width, h);
}

// The inverse of knobRect(): on a track of 366, x 91.5 gives 0.25 in a range of 0 to 1, and an x
// beyond the track ends at a limit. The plain setValue moves no view, hence the layout request at
// the end.
void CacheProgressBar::updateValue(float x) {
  if (!(contentWidth_ > 0)) return;  // a bar no wider than its knob has no positions
  float v = minimumValue_ + x / contentWidth_ * (maximumValue_ - minimumValue_);
  if (v < minimumValue_) v = minimumValue_;
  if (v > maximumValue_) v = maximumValue_;
  if (v == value_) return;
  setValue(v);
  if (continuous_) sendActions(ui::ControlEventValueChanged);
  setNeedsLayout();
}

void CacheProgressBar::setFrame(const ui::Rect& frame) {
  ui::Control::setFrame(frame);
  contentWidth_ = static_cast<float>(bounds().width()) - 2 * paddingOffset_;
}

void CacheProgressBar::configSubviews() {
  layout();
  knob_ = std::make_shared<ui::ImageView>();
  knob_->setImage(knobImage());
  knob_->setHighlightedImage(knobHImage());
  background_ = std::make_shared<ui::ImageView>();
  background_->setImage(backgroundImage());
  playing_ = std::make_shared<ui::ImageView>();
  playing_->setImage(playingImage());
  downloaded_ = std::make_shared<ui::ImageView>();
  downloaded_->setImage(downloadedImage());
  // The order of adding is the stacking order: the played part covers the downloaded one and the
  // knob lies on top. The parts take no touches, which leaves the tracking to the bar.
  for (const auto& part : {background_, downloaded_, playing_, knob_}) {
    part->setOpaque(false);
    part->setUserInteractionEnabled(false);
    addSubview(part);
  }
}

void CacheProgressBar::layoutSubviews() {
  ui::Control::layoutSubviews();
  if (!knob_) configSubviews();
  background_->setFrame(backgroundRect());
  playing_->setFrame(playingRect());
  // Has to follow the played part, whose new frame downloadedRect() reads during a drag.
  downloaded_->setFrame(downloadedRect());
  knob_->setFrame(knobRect());
}

bool CacheProgressBar::beginTracking(const ui::Touch& touch, const ui::Event&) {
  if (!knob_) layoutSubviews();  // touched before the first layout pass
  const ui::Point p = touch.locationInView(this);
  knob_->setHighlighted(true);
  // Keeps the knob from jumping to the finger: with the knob at 100 and a touch at 250 the offset
  // is 150, so a move to 260 puts the knob at 110.
  touchOffset_ = static_cast<float>(p.x - knob_->frame().x());
  return true;
}

bool CacheProgressBar::continueTracking(const ui::Touch& touch, const ui::Event&) {
  if (!isKnobHighlighted()) return true;
  isDragging_ = true;
  updateValue(static_cast<float>(touch.locationInView(this).x) - touchOffset_);
  return true;
}

void CacheProgressBar::endTracking(const ui::Touch*, const ui::Event&) { finishTouch(); }

void CacheProgressBar::cancelTracking(const ui::Event*) { finishTouch(); }

void CacheProgressBar::finishTouch() {
  // Both flags are cleared before the event goes out, so its handlers already see the knob
  // released.
  isDragging_ = false;
  if (knob_) knob_->setHighlighted(false);
  sendActions(ui::ControlEventValueChanged);
}

std::string CacheProgressBar::describe() const {
  char text[96];
  std::snprintf(text, sizeof text, "value %.3f downloaded %.3f", value_, downloadedValue_);
  const std::string base = ui::Control::describe();
  return base.empty() ? text : base + " " + text;
}

}  // namespace playerui
