/*
 * Runs the bottom bar: loadView creates the buttons, volume items and time text, and viewDidLoad
 * gives them pictures and handlers and adds the seek slider. Taps and seeks leave as notifications
 * or as requests to the application object. Progress comes back as a notification to currentTime,
 * which refreshes pos_, dur_ and downloadPer_ and from them the text and the slider;
 * changeFrameAction later uses the same dur_ to turn a slider value into seconds. Volume goes both
 * ways between its slider and volumeController_.
 */
#include "playerui/overlay/VideoPlayControlViewController.h"

#include <cmath>

#include "playerui/overlay/OverlayNotifications.h"
#include "playerui/overlay/ScreenMetrics.h"
#include "playerui/overlay/TimeText.h"
#include "ui/view/Color.h"
#include "ui/view/Font.h"
#include "ui/view/Image.h"

namespace playerui {

namespace {

// The bar as its interface file lays it out, in the bar's own (landscape) points: the seek
// slider and the time text along the top, the buttons and the volume below.
constexpr double kBarWidth = 480;
constexpr double kBarHeight = 83;
const ui::Rect kSeekSliderFrame(6, 5, 386, 30);
const ui::Rect kTimeLabelFrame(392, 5, 88, 30);
constexpr double kButtonSize = 40;
constexpr double kButtonTop = 40;
constexpr double kButtonCentres[] = {84, 140, 196, 252, 308};  // previous ... next
const ui::Rect kVolumeImageFrame(334, 48, 24, 24);
const ui::Rect kVolumeSliderFrame(362, 45, 108, 30);

// Turns a centre into a left edge: index 2 has centre 196, so its frame starts at 176. The index
// must be 0 to 4.
ui::Rect buttonFrame(int index) {
  return ui::Rect(kButtonCentres[index] - kButtonSize / 2, kButtonTop, kButtonSize, kButtonSize);
}

ui::Image bundleImage(const char* name) { return ui::Image::fromBundle(name, "png"); }

}  // namespace

// The observers' lambdas capture this, so they must be gone before the object is. Both were added
// under this as the key, and one call removes them.
VideoPlayControlViewController::~VideoPlayControlViewController() {
  ui::NotificationCenter::defaultCenter().removeObserver(this);
}

void VideoPlayControlViewController::loadView() {
  auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kBarWidth, kBarHeight));
  view->setOpaque(false);
  beforeButton_ = std::make_shared<ui::Button>(buttonFrame(0));
  backwardsButton_ = std::make_shared<ui::Button>(buttonFrame(1));
  playPauseButton_ = std::make_shared<PlayPauseButton>(buttonFrame(2));
  forwardsButton_ = std::make_shared<ui::Button>(buttonFrame(3));
  nextButton_ = std::make_shared<ui::Button>(buttonFrame(4));
  volumeStatusImage_ = std::make_shared<ui::ImageView>(kVolumeImageFrame);
  volumeStatusImage_->setOpaque(false);
  volumeSlider_ = std::make_shared<ui::Slider>(kVolumeSliderFrame);
  timeStatusLabel_ = std::make_shared<ui::Label>(kTimeLabelFrame);
  timeStatusLabel_->setBackgroundColor(ui::Color::clear());
  timeStatusLabel_->setOpaque(false);
  // Names for scripts and tests.
  view->setIdentifier("player.bottom");
  playPauseButton_->setIdentifier("player.playpause");
  timeStatusLabel_->setIdentifier("player.time");
  for (ui::ViewPtr v : {ui::ViewPtr(beforeButton_), ui::ViewPtr(backwardsButton_), ui::ViewPtr(playPauseButton_),
                        ui::ViewPtr(forwardsButton_), ui::ViewPtr(nextButton_), ui::ViewPtr(volumeStatusImage_),
                        ui::ViewPtr(volumeSlider_), ui::ViewPtr(timeStatusLabel_)})
    view->addSubview(v);
  setView(view);
}

void VideoPlayControlViewController::setButtonImages(ui::Button& button, const char* normal, const char* light) {
  button.setImage(bundleImage(normal), ui::ControlStateNormal);
  button.setImage(bundleImage(light), ui::ControlStateHighlighted);
}

// Needs the view from loadView. The items loadView creates can be null here and are tested one by
// one; the seek slider is created here, so it needs no test.
void VideoPlayControlViewController::viewDidLoad() {
  BaseControlViewController::viewDidLoad();
  auto& center = ui::NotificationCenter::defaultCenter();

  // 1. The bar's backdrop.
  view()->setBackgroundColor(ui::Color::patternImage(bundleImage("videoPlayControlView")));

  // 2. Buttons, each driven by a tap recogniser of its own.
  if (beforeButton_) {
    setButtonImages(*beforeButton_, "beforeImage", "beforeImageLight");
    addTapHandler(*beforeButton_, [this] { beforeAction(); });
  }
  if (nextButton_) {
    setButtonImages(*nextButton_, "nextImage", "nextImageLight");
    addTapHandler(*nextButton_, [this] { nextAction(); });
  }
  if (backwardsButton_) {
    setButtonImages(*backwardsButton_, "backImage", "backImageLight");
    addTapHandler(*backwardsButton_, [this] { backAction(); });
  }
  if (forwardsButton_) {
    setButtonImages(*forwardsButton_, "forwardImage", "forwardImageLight");
    addTapHandler(*forwardsButton_, [this] { forAction(); });
  }
  if (playPauseButton_) {
    PlayPauseButton& button = *playPauseButton_;
    button.setImage(bundleImage("pauseImage"), ui::ControlStateNormal);
    button.setImage(bundleImage("playImage"), ui::ControlStateSelected);
    button.setImage(bundleImage("pauseImageLight"), ui::ControlStateHighlighted);
    // Pressed while paused: the light form of the paused look.
    button.setImage(bundleImage("playImageLight"), ui::ControlStateSelected | ui::ControlStateHighlighted);
    // The bar starts out as playing: the flag is true and the button is not selected, so it shows
    // the pause picture. playPauseAction relies on flag and look starting in step.
    button.setPlayOrPause(true);
    addTapHandler(button, [this, &button] { playPauseAction(button); });
  }

  // 3. The time text.
  if (timeStatusLabel_) {
    timeStatusLabel_->setTextColor(ui::Color::white());
    timeStatusLabel_->setText("");
    timeStatusLabel_->setFont(ui::Font::system(10));
  }

  // 4. The seek slider, reporting only when a touch ends.
  cacheProgressBar_ = std::make_shared<CacheProgressBar>(kSeekSliderFrame);
  cacheProgressBar_->setIdentifier("player.slider");
  view()->addSubview(cacheProgressBar_);
  center.addObserver(this, kCurrentProgessTimeNotify, [this](const ui::Notification& n) { currentTime(n); });
  cacheProgressBar_->addTarget(owner(), ui::ControlEventValueChanged, [this](ui::Control&) { changeFrameAction(); });

  // 5. The volume slider over the device volume.
  if (volumeSlider_) {
    volumeSlider_->setMinimumTrackImage(ui::Image::named("min_track.png"));
    volumeSlider_->setMaximumTrackImage(ui::Image::named("max_track.png"));
    volumeSlider_->setThumbImage(ui::Image::named("tumb.png"), ui::ControlStateNormal);
    volumeSlider_->setMinimumValue(0.0);
    volumeSlider_->setMaximumValue(1.0);
  }
  volumeController_ = VolumeController::iPodMusicPlayer();
  volumeController_->beginGeneratingPlaybackNotifications();
  center.addObserver(this, kVolumeDidChangeNotification,
                     [this](const ui::Notification&) { synchronizeToVolumeSlider(); });
  // The starting value is written before the target is attached, so this write cannot come back
  // through changeVolume as if the user had moved the slider.
  if (volumeSlider_) {
    volumeSlider_->setValue(volumeController_->volume());
    updateVolumeImage();
    volumeSlider_->setContinuous(true);
    volumeSlider_->addTarget(owner(), ui::ControlEventValueChanged, [this](ui::Control&) { changeVolume(); });
  }

  // 6. The tall screen: the right-hand items move over, the seek slider grows.
  if (isiPhone5()) {
    for (ui::View* v : {static_cast<ui::View*>(volumeStatusImage_.get()), static_cast<ui::View*>(volumeSlider_.get()),
                        static_cast<ui::View*>(timeStatusLabel_.get())})
      if (v) moveRight(*v, kIPhone5MoreHeight);
    ui::Rect f = cacheProgressBar_->frame();
    f.size.width += kIPhone5MoreHeight;
    cacheProgressBar_->setFrame(f);
  }
}

// isBefore_ decides whether there is a previous part to ask for; when it is false the tap sends no
// request. nextAction does the same with isNext_.
void VideoPlayControlViewController::beforeAction() {
  if (!isBefore_) return;
  if (auto* app = appDelegate()) app->playFinish(ui::Dictionary{{kPlayWhichVideoKey, kPlayPreviousPart}});
}

void VideoPlayControlViewController::nextAction() {
  if (!isNext_) return;
  if (auto* app = appDelegate()) app->playFinish(ui::Dictionary{{kPlayWhichVideoKey, kPlayNextPart}});
}

void VideoPlayControlViewController::backAction() {
  ui::NotificationCenter::defaultCenter().post(kThreeSecondBackwardsActionNotify);
  setBackCountInt(kPanelCountdownSeconds);
}

void VideoPlayControlViewController::forAction() {
  ui::NotificationCenter::defaultCenter().post(kThreeSecondForwardsActionNotify);
  setBackCountInt(kPanelCountdownSeconds);
}

// A tap while playing selects the button and sets the flag to false; the next tap undoes both. The
// notification carries no state, and it goes out after the flip, so an observer that looks at the
// button finds the new one.
void VideoPlayControlViewController::playPauseAction(PlayPauseButton& sender) {
  const bool wasPlaying = sender.playOrPause();
  // Selected is the paused look: the button shows what a tap now did.
  if (playPauseButton_) playPauseButton_->setSelected(wasPlaying);
  sender.setPlayOrPause(!wasPlaying);
  ui::NotificationCenter::defaultCenter().post(kPlayPauseActionNotify);
  setBackCountInt(kPanelCountdownSeconds);
}

// Turns the slider's fraction into seconds: at 0.25 of a 5400 second film it posts 1350. With an
// unknown duration dur_ is 0 and so is the posted position.
void VideoPlayControlViewController::changeFrameAction() {
  if (!cacheProgressBar_) return;
  const float target = static_cast<float>(dur_) * cacheProgressBar_->value();
  ui::NotificationCenter::defaultCenter().post(kChangeTimePositionKey, nullptr,
                                               ui::Dictionary{{kChangeTimePositionKey, static_cast<double>(target)}});
}

// Tested from loud to quiet, so each limit belongs to the louder picture: 0.8 gives the first,
// 0.79 the second, 0.3 the third. Zero falls through to the last.
const char* VideoPlayControlViewController::volumeImageName(float volume) {
  if (volume >= 0.8f) return "volumeSoundMost.png";
  if (volume >= 0.5f) return "volumeSoundMore.png";
  if (volume > 0) return "volumeSound.png";
  return "volumeSlient.png";
}

void VideoPlayControlViewController::updateVolumeImage() {
  if (volumeController_ && volumeStatusImage_)
    volumeStatusImage_->setImage(ui::Image::named(volumeImageName(volumeController_->volume())));
}

// The picture is chosen from the controller's volume, not the slider's, so the controller has to
// be set first.
void VideoPlayControlViewController::changeVolume() {
  if (volumeController_ && volumeSlider_) {
    volumeController_->setVolume(static_cast<float>(volumeSlider_->value()));
    updateVolumeImage();
  }
  setBackCountInt(kPanelCountdownSeconds);
}

// The way back, from device volume to slider and picture. It leaves the countdown alone, because a
// volume change reported by the device is not a touch on the panel.
void VideoPlayControlViewController::synchronizeToVolumeSlider() {
  if (!volumeController_) return;
  if (volumeSlider_) volumeSlider_->setValue(volumeController_->volume());
  updateVolumeImage();
}

// Cleans the report before using it, because clockText requires seconds of 0 or more and the
// slider a usable fraction.
void VideoPlayControlViewController::currentTime(const ui::Notification& n) {
  double position = n[kCurrentProgessTimeKey].doubleValue();
  int duration = n[kTotalProgessTimeKey].intValue();
  // A position the player could not tell (NaN, negative) shows as the start, and a negative
  // duration as an unknown one.
  if (!(position >= 0)) position = 0;
  if (duration < 0) duration = 0;
  pos_ = position;
  dur_ = duration;
  // Percent to fraction, 37 to 0.37. No clamping is needed here, as the slider clamps to its own
  // range.
  downloadPer_ = n[kDownloadPercentShowKey].floatValue() / 100;
  // Runs after both values are cleaned. With an unknown duration of 0 the position becomes 0 too,
  // and the text reads 00:00:00/00:00:00.
  if (pos_ >= dur_) pos_ = dur_;

  // The cast drops the part second: 307.8 of 5530 shows as 00:05:07/01:32:10.
  if (timeStatusLabel_) timeStatusLabel_->setText(clockText(static_cast<int>(pos_)) + "/" + clockText(dur_));
  if (!cacheProgressBar_) return;
  // Guards the division, since dur_ is 0 when the duration is unknown.
  const double fraction = dur_ >= 1 ? pos_ / dur_ : 0;
  // While the user holds the knob the played mark stays where the finger put it.
  if (!cacheProgressBar_->isKnobHighlighted()) cacheProgressBar_->setValue(static_cast<float>(fraction), true);
  // Updated even while the knob is held; the slider then keeps the downloaded part at least as
  // wide as the played one.
  cacheProgressBar_->setDownloadedValue(downloadPer_, true);
}

}  // namespace playerui
