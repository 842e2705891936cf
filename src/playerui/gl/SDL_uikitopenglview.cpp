/*
 * Builds the landscape playback controls and connects them to the rest of the player through
 * notifications: most taps and the progress slider's moves are posted, while duration, time and
 * hint reports arrive at observers registered in setUp(). The controls are siblings laid over two
 * background boxes, so they are shown and hidden together by walking controls().
 * displayViewAfterHint() does this with delayed callbacks, each tagged with a generation number so
 * that a newer hint outdates them. The done button clears the control pointers while reports may
 * still come in, so the code that uses them later tests for null.
 */
#include "playerui/gl/SDL_uikitopenglview.h"

#include <cmath>
#include <cstdio>

#include "ui/Device.h"
#include "ui/view/Color.h"
#include "ui/view/Font.h"
#include "ui/view/Image.h"

namespace playerui {
namespace {

// Process-wide, as the overlay kept them: the total of the last duration report and the
// play/pause taps so far (odd: the play look).
int gTotalDuration = 0;
int gPlayPauseTaps = 0;

constexpr double kPhoneWidth = 480, kPhoneHeight = 320;
// In the 480 x 320 phone layout this leaves 100 on either side and 10 below, the same gap the
// strip keeps at the top.
const ui::Rect kPlayBoxFrame(100, 210, 280, 100);
constexpr double kStripY = 10, kStripHeight = 50;

ui::Image icon(const char* name) { return ui::Image::named(std::string("icon.bundle/") + name + ".png"); }

void styleBox(ui::View& box) {
  box.setBackgroundColor(ui::Color::rgb(0, 0, 0, 0.5));
  box.setCornerRadius(8);
  box.setBorderWidth(1.5);
  box.setBorderColor(ui::Color::gray(0.5));
  box.setOpaque(false);
}

std::shared_ptr<ui::Label> timeLabel(const ui::Rect& frame, const char* text) {
  auto label = std::make_shared<ui::Label>(frame);
  label->setFont(ui::Font::named("Helvetica-Bold", 12));
  label->setTextColor(ui::Color::white());
  label->setShadowColor(ui::Color::black());
  label->setBackgroundColor(ui::Color::clear());
  label->setOpaque(false);
  label->setText(text);
  return label;
}

void styleSlider(ui::Slider& s) {
  s.setMinimumTrackImage(icon("sliderLeftTrack"));
  s.setMaximumTrackImage(icon("sliderRightTrack"));
  s.setThumbImage(icon("sliderThumb"));
}

// h:m:s of whole seconds, no padding; negative and unknown amounts count as 0, absurd ones are capped.
std::string hms(const char* format, double seconds) {
  constexpr double kLongest = 1e12;  // far past any film, well inside the integer range
  // The comparison is also false for NaN, which becomes 0. The cap comes before the cast because
  // converting an out-of-range double to an integer is undefined. 3725.9 seconds give 3725, shown
  // as 1:2:5.
  const long long s = seconds > 0 ? static_cast<long long>(std::fmin(seconds, kLongest)) : 0;
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60),
                static_cast<int>(s % 60));
  return text;
}

void post(const char* name, ui::Value info = ui::Value()) {
  ui::NotificationCenter::defaultCenter().post(name, nullptr, std::move(info));
}

}  // namespace

std::shared_ptr<SDL_uikitopenglview> SDL_uikitopenglview::create(const ui::Rect& windowFrame) {
  // setUp() calls shared_from_this(), which needs an owning shared_ptr, so it runs here and not in
  // the constructor.
  std::shared_ptr<SDL_uikitopenglview> view(new SDL_uikitopenglview());
  view->setUp(windowFrame);
  return view;
}

int SDL_uikitopenglview::totalDurationSeconds() { return gTotalDuration; }

void SDL_uikitopenglview::setUp(const ui::Rect& windowFrame) {
  // 1. Landscape: a quarter turn from the identity, sized by the kind of device.
  device_type_ = ui::Device::screen().width >= 768 ? 1 : 0;
  setTransform(ui::AffineTransform::identity());
  setTransform(ui::AffineTransform::rotation(M_PI / 2));
  // The size is given in the view's own, turned coordinates: 480 wide by 320 high covers 320 by
  // 480 of the window once rotated about the centre.
  setBounds(device_type_ == 1 ? ui::Rect(0, 0, windowFrame.width(), windowFrame.height())
                              : ui::Rect(0, 0, kPhoneWidth, kPhoneHeight));
  setCenter({windowFrame.midX(), windowFrame.midY()});

  // 2. The controls, hidden.
  createControls();
  setControlsShown(false);

  // 3. Reports and the tick.
  std::weak_ptr<SDL_uikitopenglview> weak = std::static_pointer_cast<SDL_uikitopenglview>(shared_from_this());
  auto& center = ui::NotificationCenter::defaultCenter();
  // These observers capture a bare this, so they must be removed before the view is gone; the
  // destructor does so.
  center.addObserver(this, kDurationInfoNotify, [this](const ui::Notification& n) { totalDuration(n); });
  center.addObserver(this, kCurrentTimeNofity, [this](const ui::Notification& n) { currentTime(n); });
  center.addObserver(this, kPlayControlViewNotify, [this](const ui::Notification&) { displayViewAfterHint(); });
  // The repeating timer holds only a weak pointer and so does not keep the view alive.
  progressTimer_ = ui::RunLoop::scheduleTimer(1.0, true, [weak](ui::Timer&) {
    if (auto self = weak.lock()) self->hiddenComponent();
  });
}

void SDL_uikitopenglview::createControls() {
  std::weak_ptr<SDL_uikitopenglview> weak = std::static_pointer_cast<SDL_uikitopenglview>(shared_from_this());
  const std::shared_ptr<void> owner = shared_from_this();
  const double length = bounds().width();

  progressCtrlView = std::make_shared<ui::View>(ui::Rect(0, kStripY, length, kStripHeight));
  styleBox(*progressCtrlView);
  addSubview(progressCtrlView);
  // The buttons are added to this view and not to the strip, so their frames are offset by the
  // strip's origin. They are added after it to lie on top.
  const ui::Point strip = progressCtrlView->frame().origin;

  progressDoneBtn = std::make_shared<ui::Button>(ui::Rect(strip.x + 10, strip.y + 10, 50, 30));
  progressDoneBtn->setBackgroundImage(icon("finish"));
  progressDoneBtn->setTitle("返回");
  progressDoneBtn->titleLabel()->setFont(ui::Font::boldSystem(15));
  progressDoneBtn->addTarget(owner, ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->dropControls();
  });
  addSubview(progressDoneBtn);

  // Aligned to the right edge: at a length of 480 the button starts at 420, leaving a margin of
  // 10.
  fullScreenBtn = std::make_shared<ui::Button>(ui::Rect(strip.x + length - 10 - 50, strip.y + 10, 50, 30));
  fullScreenBtn->setImage(icon("enterfullscreen"));
  fullScreenBtn->addTarget(owner, ui::ControlEventTouchUpInside, [](ui::Control&) { post(kScreenSwitchActionNotify); });
  addSubview(fullScreenBtn);

  reckonLabel = timeLabel(ui::Rect(strip.x + 75, strip.y + 8, 45, 35), "0:0:0");
  addSubview(reckonLabel);
  // This offset is fixed and does not follow the length. On a phone the label ends at 415, just
  // before the full-screen button at 420.
  countDownLabel = timeLabel(ui::Rect(strip.x + 370, strip.y + 8, 45, 35), "-0:0:0");
  addSubview(countDownLabel);

  slider = std::make_shared<ui::Slider>(ui::Rect(strip.x + 115, strip.y + 8, 245, 35));
  styleSlider(*slider);
  slider->addTarget(owner, ui::ControlEventValueChanged, [](ui::Control& c) {
    // The value is a fraction of the total, as currentTime() sets it: 0.25 of 3600 seconds posts
    // 900. Until a duration has been reported the total is 0, and so is the posted position.
    const double value = static_cast<ui::Slider&>(c).value();
    post(kSeekFrameActionNotify, ui::Dictionary{{kSeekPositionKey, gTotalDuration * value}});
  });
  addSubview(slider);

  playCtrlView = std::make_shared<ui::View>(kPlayBoxFrame);
  styleBox(*playCtrlView);
  addSubview(playCtrlView);
  const ui::Point box = kPlayBoxFrame.origin;

  threeSecondBackBtn = std::make_shared<ui::Button>(ui::Rect(box.x + 20, box.y, 65, 65));
  threeSecondBackBtn->setImage(icon("backImage"));
  threeSecondBackBtn->addTarget(owner, ui::ControlEventTouchUpInside,
                                [](ui::Control&) { post(kThreeSecondBackActionNotify); });
  addSubview(threeSecondBackBtn);

  playPauseBtn = std::make_shared<ui::Button>(ui::Rect(box.x + 115, box.y + 10, 50, 50));
  playPauseBtn->setImage(icon("pauseImage"));
  playPauseBtn->addTarget(owner, ui::ControlEventTouchUpInside, [](ui::Control& c) {
    // The look follows the tap count alone, not a report from the player: the first tap makes the
    // count 1 and shows playImage, the second makes it 2 and shows pauseImage.
    ++gPlayPauseTaps;
    static_cast<ui::Button&>(c).setImage(icon(gPlayPauseTaps % 2 == 1 ? "playImage" : "pauseImage"));
    post(kPlayPauseActionNotify);
  });
  addSubview(playPauseBtn);

  threeSecondForwardBtn = std::make_shared<ui::Button>(ui::Rect(box.x + 200, box.y, 65, 65));
  threeSecondForwardBtn->setImage(icon("forwardImage"));
  threeSecondForwardBtn->addTarget(owner, ui::ControlEventTouchUpInside,
                                   [](ui::Control&) { post(kThreeSecondForwardActionNotify); });
  addSubview(threeSecondForwardBtn);

  // The frame is 140 high from y 225, so its middle lies at 295: below the buttons, which end at
  // 275 at the latest, and inside the box, which ends at 310.
  volumeSlider = std::make_shared<ui::Slider>(ui::Rect(box.x + 50, box.y + 15, 180, 140));
  volumeSlider->setMinimumValue(0);
  volumeSlider->setMaximumValue(1);
  styleSlider(*volumeSlider);
  volumeController_ = VolumeController::iPodMusicPlayer();
  // Paired with the end call in the destructor.
  volumeController_->beginGeneratingPlaybackNotifications();
  // Starts from the controller's present volume; the observer below follows later changes to it.
  volumeSlider->setValue(volumeController_->volume());
  volumeSlider->addTarget(owner, ui::ControlEventValueChanged, [weak](ui::Control& c) {
    if (auto self = weak.lock())
      self->volumeController_->setVolume(static_cast<float>(static_cast<ui::Slider&>(c).value()));
  });
  ui::NotificationCenter::defaultCenter().addObserver(this, kVolumeDidChangeNotification,
                                                      [this](const ui::Notification&) {
                                                        // The slider is null once the done button has
                                                        // dropped the controls, while this observer stays
                                                        // registered until destruction.
                                                        if (volumeSlider)
                                                          volumeSlider->setValue(volumeController_->volume());
                                                      });
  addSubview(volumeSlider);
}

SDL_uikitopenglview::~SDL_uikitopenglview() {
  // Stops the repeating tick, which would otherwise go on firing with nothing left to act on.
  if (progressTimer_) progressTimer_->invalidate();
  ui::NotificationCenter::defaultCenter().removeObserver(this);
  if (volumeController_) volumeController_->endGeneratingPlaybackNotifications();
}

std::vector<ui::ViewPtr> SDL_uikitopenglview::controls() const {
  std::vector<ui::ViewPtr> all;
  // Dropped controls are left out, so after dropControls() the list is empty and showing or hiding
  // does nothing.
  for (ui::ViewPtr v : {ui::ViewPtr(progressCtrlView), ui::ViewPtr(progressDoneBtn), ui::ViewPtr(fullScreenBtn),
                        ui::ViewPtr(reckonLabel), ui::ViewPtr(countDownLabel), ui::ViewPtr(slider),
                        ui::ViewPtr(playCtrlView), ui::ViewPtr(threeSecondBackBtn), ui::ViewPtr(playPauseBtn),
                        ui::ViewPtr(threeSecondForwardBtn), ui::ViewPtr(volumeSlider)})
    if (v) all.push_back(v);
  return all;
}

void SDL_uikitopenglview::setControlsShown(bool shown) {
  for (const ui::ViewPtr& v : controls()) {
    // Both properties are set because the fade ends with alpha 0 on views that are not hidden;
    // showing has to undo either state.
    v->setAlpha(shown ? 1 : 0);
    v->setHidden(!shown);
  }
}

void SDL_uikitopenglview::displayViewAfterHint() {
  if (!playCtrlView) return;  // the controls were let go
  std::weak_ptr<SDL_uikitopenglview> weak = std::static_pointer_cast<SDL_uikitopenglview>(shared_from_this());
  // Each hint takes a new number, and callbacks holding an older one do nothing. A hint at 0 s
  // gets 1 and shows the controls; another at 3 s gets 2 and hides them at 3.5 s. The first hint's
  // callback at 8 s then finds 2 instead of 1 and stops.
  const unsigned generation = ++hintGeneration_;
  // Gives a strong pointer, so the view stays alive while a callback uses it, or null when the
  // view is gone or the hint is outdated.
  auto current = [weak, generation]() -> std::shared_ptr<SDL_uikitopenglview> {
    auto self = weak.lock();
    return self && self->hintGeneration_ == generation ? self : nullptr;
  };
  if (playCtrlView->isHidden()) {
    setControlsShown(true);
    // Undisturbed, the fade starts at 8 s, ends at 9 s, and the controls are hidden at 9.5 s. The
    // box does not count as hidden during the fade, so a hint arriving then takes the other
    // branch.
    ui::RunLoop::postAfter(kShowSeconds, [current] {
      auto self = current();
      if (!self) return;
      ui::View::animate(
          kFadeSeconds,
          [self] {
            for (const ui::ViewPtr& v : self->controls()) v->setAlpha(0);
          },
          [current](bool) {
            ui::RunLoop::postAfter(kHideAfterFadeSeconds, [current] {
              if (auto self = current()) self->setControlsShown(false);
            });
          });
    });
  } else {
    // Hidden as well as transparent, so that the next hint shows them again.
    ui::RunLoop::postAfter(kHideSeconds, [current] {
      if (auto self = current()) self->setControlsShown(false);
    });
  }
}

void SDL_uikitopenglview::totalDuration(const ui::Notification& n) {
  const int h = n[kHourKey].intValue(), m = n[kMinuteKey].intValue(), s = n[kSecondKey].intValue();
  // A report of 1, 2 and 5 gives 3725 seconds. The countdown label shows this total without a
  // minus sign until the next time report replaces it.
  gTotalDuration = h * 3600 + m * 60 + s;
  char text[64];
  std::snprintf(text, sizeof text, "%-d:%d:%d", h, m, s);
  countDownStr_ = text;
  if (countDownLabel) countDownLabel->setText(countDownStr_);
}

void SDL_uikitopenglview::currentTime(const ui::Notification& n) {
  // A position that is unknown or before the start counts as the start.
  double position = n[kCurrentTimeKey].doubleValue();
  // Written as a negated test so that NaN, for which every comparison is false, is caught as well.
  if (!(position > 0)) position = 0;
  currentValueStr_ = hms("%d:%d:%d", position);
  if (reckonLabel) reckonLabel->setText(currentValueStr_);
  // Guards the division while no duration is known. With a total of 200 and a position of 50 the
  // slider goes to 0.25 and the countdown reads -0:2:30.
  if (slider) slider->setValue(gTotalDuration > 0 ? position / gTotalDuration : 0, false);
  // A position past the end gives a negative remainder, which hms() turns into -0:0:0.
  countDownStr_ = hms("-%d:%d:%d", gTotalDuration - position);
  if (countDownLabel) countDownLabel->setText(countDownStr_);
}

void SDL_uikitopenglview::hiddenComponent() {
  if (!hiddenTickArmed_) return;
  if (++hiddenTicks_ >= 9) {
    hiddenTicks_ = 0;
    setControlsShown(false);
  }
}

void SDL_uikitopenglview::dropControls() {
  // Only this object's pointers are cleared. From here on displayViewAfterHint() returns at once,
  // and time reports still update the strings but no label or slider.
  playCtrlView.reset();
  threeSecondBackBtn.reset();
  playPauseBtn.reset();
  threeSecondForwardBtn.reset();
  volumeSlider.reset();
  progressCtrlView.reset();
  progressDoneBtn.reset();
  fullScreenBtn.reset();
  reckonLabel.reset();
  countDownLabel.reset();
  slider.reset();
}

}  // namespace playerui
