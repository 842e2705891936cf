// The top bar of full-screen playback: the back button that leaves playback, the film's name,
// the download speed and the episode button ("选集") that opens the episode picker.
#pragma once

#include <memory>

#include "playerui/overlay/BaseControlViewController.h"
#include "ui/NotificationCenter.h"
#include "ui/view/Button.h"
#include "ui/view/Label.h"

namespace playerui {

class VideoProgressControlViewController : public BaseControlViewController {
 public:
  VideoProgressControlViewController() = default;
  ~VideoProgressControlViewController() override;

  // Builds the bar's view and its outlets (480 x 92 points, laid out along the landscape top).
  void loadView() override;
  void viewDidLoad() override;

  // The back button: leave playback.
  void doneAction();
  // The episode button: show or hide the episode picker.
  void episodeAction();
  // A speed report of the player: the text is shown as it comes.
  void currentSpeed(const ui::Notification& notification);

  const std::shared_ptr<ui::Button>& backButton() const { return backButton_; }
  void setBackButton(std::shared_ptr<ui::Button> b) { backButton_ = std::move(b); }
  const std::shared_ptr<ui::Button>& episodeButton() const { return episodeButton_; }
  void setEpisodeButton(std::shared_ptr<ui::Button> b) { episodeButton_ = std::move(b); }
  double pos() const { return pos_; }
  void setPos(double seconds) { pos_ = seconds; }
  int dur() const { return dur_; }
  void setDur(int seconds) { dur_ = seconds; }
  const std::shared_ptr<ui::Label>& videoNameLabel() const { return videoNameLabel_; }
  void setVideoNameLabel(std::shared_ptr<ui::Label> l) { videoNameLabel_ = std::move(l); }
  const std::shared_ptr<ui::Label>& videoSpeedLabel() const { return videoSpeedLabel_; }
  void setVideoSpeedLabel(std::shared_ptr<ui::Label> l) { videoSpeedLabel_ = std::move(l); }

 private:
  std::shared_ptr<ui::Button> backButton_;
  std::shared_ptr<ui::Button> episodeButton_;
  double pos_ = 0;
  int dur_ = 0;
  std::shared_ptr<ui::Label> videoNameLabel_;
  std::shared_ptr<ui::Label> videoSpeedLabel_;
};

}  // namespace playerui
