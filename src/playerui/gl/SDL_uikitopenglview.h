// The GL view's own landscape playback controls: a play-control box (step back, play/pause,
// step forward, volume) and a progress strip (done, full screen, elapsed and remaining time,
// progress slider), shown on a hint and hidden again after 8 s, fed by duration and time reports.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "playerui/overlay/OverlayNotifications.h"
#include "playerui/overlay/VolumeController.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/view/Button.h"
#include "ui/view/Label.h"
#include "ui/view/Slider.h"
#include "ui/view/View.h"

namespace playerui {

// Observed.
inline constexpr const char* kDurationInfoNotify = "durationInfo";  // "hourKey", "minuteKey", "secondKey"
inline constexpr const char* kHourKey = "hourKey";
inline constexpr const char* kMinuteKey = "minuteKey";
inline constexpr const char* kSecondKey = "secondKey";
inline constexpr const char* kCurrentTimeNofity = "currentTimeNofity";  // "currentTimeKey": seconds
inline constexpr const char* kCurrentTimeKey = "currentTimeKey";
inline constexpr const char* kPlayControlViewNotify = "playControlViewNotify";
// Posted (default centre, no sender).
inline constexpr const char* kThreeSecondBackActionNotify = "threeSecondBackActionNotify";
inline constexpr const char* kThreeSecondForwardActionNotify = "threeSecondForwardActionNotify";
inline constexpr const char* kScreenSwitchActionNotify = "screenSwitchActionNotify";
inline constexpr const char* kSeekFrameActionNotify = "seekFrameActionNotify";  // "seekPositionKey": seconds
inline constexpr const char* kSeekPositionKey = "seekPositionKey";

// The view hosting the controls, turned a quarter into landscape (named as the SDL view it
// extends on the original platform).
class SDL_uikitopenglview : public ui::View {
 public:
  // Turned, sized (480 x 320 on a phone, the window's frame on a tablet), the controls made
  // and hidden, the observers and the 1-second tick running.
  static std::shared_ptr<SDL_uikitopenglview> create(const ui::Rect& windowFrame);
  ~SDL_uikitopenglview() override;

  // A hint: shows every control for 8 s (then fades them out over 1 s and hides them) when the
  // box is hidden, or hides them 0.5 s later when it shows.
  void displayViewAfterHint();

  static constexpr double kShowSeconds = 8;
  static constexpr double kFadeSeconds = 1.0;
  static constexpr double kHideAfterFadeSeconds = 0.5;
  static constexpr double kHideSeconds = 0.5;

  int device_type() const { return device_type_; }
  const std::string& currentValueStr() const { return currentValueStr_; }
  const std::string& countDownStr() const { return countDownStr_; }
  static int totalDurationSeconds();  // from the last duration report, process-wide

  std::shared_ptr<ui::View> playCtrlView, progressCtrlView;
  std::shared_ptr<ui::Button> threeSecondBackBtn, playPauseBtn, threeSecondForwardBtn;
  std::shared_ptr<ui::Button> progressDoneBtn, fullScreenBtn;
  std::shared_ptr<ui::Slider> volumeSlider, slider;
  std::shared_ptr<ui::Label> reckonLabel, countDownLabel;

 private:
  SDL_uikitopenglview() = default;
  void setUp(const ui::Rect& windowFrame);
  void createControls();
  std::vector<ui::ViewPtr> controls() const;  // the eleven, in creation order
  void setControlsShown(bool shown);

  void totalDuration(const ui::Notification& n);
  void currentTime(const ui::Notification& n);
  void hiddenComponent();
  void dropControls();  // the done button: the overlay lets go of its controls

  std::shared_ptr<ui::Timer> progressTimer_;
  std::shared_ptr<VolumeController> volumeController_;
  std::string currentValueStr_, countDownStr_;
  int device_type_ = 0;
  int hiddenTicks_ = 0;
  bool hiddenTickArmed_ = false;  // nothing arms it: the tick never hides
  unsigned hintGeneration_ = 0;   // a newer hint cancels the older one's pending hide
};

}  // namespace playerui
