// The bottom bar of full-screen playback: the seek slider with its played and downloaded marks,
// the time text, the five transport buttons (previous, step back, play/pause, step forward,
// next) and the volume slider with its icon.
#pragma once

#include <memory>

#include "playerui/overlay/BaseControlViewController.h"
#include "playerui/overlay/CacheProgressBar.h"
#include "playerui/overlay/PlayPauseButton.h"
#include "playerui/overlay/VolumeController.h"
#include "ui/NotificationCenter.h"
#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/Slider.h"

namespace playerui {

// Taps become "threeSecondBackwardsActionNotify", "threeSecondForwardsActionNotify",
// "playPauseActionNotify" and `playFinish` requests; a drag on the seek slider becomes one
// "changeTimePositionKey"; "currentProgessTimeNotify" moves the time text and the marks.
class VideoPlayControlViewController : public BaseControlViewController {
 public:
  VideoPlayControlViewController() = default;
  ~VideoPlayControlViewController() override;

  // Builds the bar's view and its outlets (480 x 83 points, laid out along the landscape bottom).
  void loadView() override;
  void viewDidLoad() override;

  // Previous and next part, when one exists (the countdown is left alone).
  void beforeAction();
  void nextAction();
  // Five-second steps and the pause toggle.
  void backAction();
  void forAction();
  void playPauseAction(PlayPauseButton& sender);
  // The seek slider's value-changed event: one seek to duration x value.
  void changeFrameAction();
  // The volume slider moved: the device volume follows it.
  void changeVolume();
  // The device volume changed: the slider follows it.
  void synchronizeToVolumeSlider();
  // A progress report of the player.
  void currentTime(const ui::Notification& notification);

  const std::shared_ptr<ui::Button>& backwardsButton() const { return backwardsButton_; }
  void setBackwardsButton(std::shared_ptr<ui::Button> b) { backwardsButton_ = std::move(b); }
  const std::shared_ptr<PlayPauseButton>& playPauseButton() const { return playPauseButton_; }
  void setPlayPauseButton(std::shared_ptr<PlayPauseButton> b) { playPauseButton_ = std::move(b); }
  const std::shared_ptr<ui::Button>& forwardsButton() const { return forwardsButton_; }
  void setForwardsButton(std::shared_ptr<ui::Button> b) { forwardsButton_ = std::move(b); }
  const std::shared_ptr<ui::Slider>& volumeSlider() const { return volumeSlider_; }
  void setVolumeSlider(std::shared_ptr<ui::Slider> s) { volumeSlider_ = std::move(s); }
  // The device volume; null leaves the volume and its icon alone.
  const std::shared_ptr<VolumeController>& volumeController() const { return volumeController_; }
  void setVolumeController(std::shared_ptr<VolumeController> c) { volumeController_ = std::move(c); }
  const std::shared_ptr<ui::ImageView>& volumeStatusImage() const { return volumeStatusImage_; }
  void setVolumeStatusImage(std::shared_ptr<ui::ImageView> v) { volumeStatusImage_ = std::move(v); }
  const std::shared_ptr<ui::Button>& beforeButton() const { return beforeButton_; }
  void setBeforeButton(std::shared_ptr<ui::Button> b) { beforeButton_ = std::move(b); }
  const std::shared_ptr<ui::Button>& nextButton() const { return nextButton_; }
  void setNextButton(std::shared_ptr<ui::Button> b) { nextButton_ = std::move(b); }
  bool isNext() const { return isNext_; }
  void setIsNext(bool next) { isNext_ = next; }
  bool isBefore() const { return isBefore_; }
  void setIsBefore(bool before) { isBefore_ = before; }
  const std::shared_ptr<CacheProgressBar>& cacheProgressBar() const { return cacheProgressBar_; }
  void setCacheProgressBar(std::shared_ptr<CacheProgressBar> bar) { cacheProgressBar_ = std::move(bar); }
  float downloadPer() const { return downloadPer_; }
  void setDownloadPer(float fraction) { downloadPer_ = fraction; }
  double pos() const { return pos_; }
  void setPos(double seconds) { pos_ = seconds; }
  int dur() const { return dur_; }
  void setDur(int seconds) { dur_ = seconds; }
  const std::shared_ptr<ui::Label>& timeStatusLabel() const { return timeStatusLabel_; }
  void setTimeStatusLabel(std::shared_ptr<ui::Label> l) { timeStatusLabel_ = std::move(l); }

  // The volume icon's named image for a volume.
  static const char* volumeImageName(float volume);

 private:
  void setButtonImages(ui::Button& button, const char* normal, const char* light);
  void updateVolumeImage();

  std::shared_ptr<ui::Button> backwardsButton_;
  std::shared_ptr<PlayPauseButton> playPauseButton_;
  std::shared_ptr<ui::Button> forwardsButton_;
  std::shared_ptr<ui::Slider> volumeSlider_;
  std::shared_ptr<VolumeController> volumeController_;
  std::shared_ptr<ui::ImageView> volumeStatusImage_;
  std::shared_ptr<ui::Button> beforeButton_;
  std::shared_ptr<ui::Button> nextButton_;
  bool isNext_ = false;
  bool isBefore_ = false;
  std::shared_ptr<CacheProgressBar> cacheProgressBar_;
  float downloadPer_ = 0;
  double pos_ = 0;
  int dur_ = 0;
  std::shared_ptr<ui::Label> timeStatusLabel_;
};

}  // namespace playerui
