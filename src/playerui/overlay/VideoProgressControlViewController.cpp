/*
 * Builds the top playback bar, styles it and turns its taps into calls on the app delegate.
 * loadView() creates the view and its four outlets, and viewDidLoad() then needs that view in
 * place to paint it, wire the buttons and start listening for speed reports. From there control
 * arrives from outside: a tap runs doneAction() or episodeAction(), and a speed notification runs
 * currentSpeed(), which writes the label. Outlets other than the view may be null, and their setup
 * is skipped.
 */
#include "playerui/overlay/VideoProgressControlViewController.h"

#include "playerui/overlay/OverlayNotifications.h"
#include "playerui/overlay/ScreenMetrics.h"
#include "ui/view/Color.h"
#include "ui/view/Font.h"
#include "ui/view/Image.h"

namespace playerui {

namespace {

// The bar as its interface file lays it out, in the bar's own (landscape) points. The status bar
// shows along the bar's top edge whenever the bar does: the controls sit below its 20 points.
constexpr double kBarWidth = 480;
constexpr double kBarHeight = 92;
constexpr double kUnderStatusBar = 20;
// The top row spans y 28 to 58 and the speed text y 62 to 78, inside the 92 points. The name runs
// from x 90 to 390, so its centre is 240, the middle of the 480-point bar; the episode button ends
// at 470, ten points from the right edge.
const ui::Rect kBackButtonFrame(10, kUnderStatusBar + 8, 50, 30);
const ui::Rect kNameLabelFrame(90, kUnderStatusBar + 8, 300, 30);
const ui::Rect kEpisodeButtonFrame(410, kUnderStatusBar + 8, 60, 30);
const ui::Rect kSpeedLabelFrame(12, kUnderStatusBar + 42, 200, 16);

ui::Image bundleImage(const char* name) { return ui::Image::fromBundle(name, "png"); }

// Transparent and non-opaque, so the bar's pattern shows behind the text.
std::shared_ptr<ui::Label> clearLabel(const ui::Rect& frame) {
  auto label = std::make_shared<ui::Label>(frame);
  label->setBackgroundColor(ui::Color::clear());
  label->setOpaque(false);
  return label;
}

}  // namespace

// The speed handler holds a raw `this`, so it has to be gone from the centre before the object is.
VideoProgressControlViewController::~VideoProgressControlViewController() {
  ui::NotificationCenter::defaultCenter().removeObserver(this);
}

void VideoProgressControlViewController::loadView() {
  auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kBarWidth, kBarHeight));
  view->setOpaque(false);
  backButton_ = std::make_shared<ui::Button>(kBackButtonFrame);
  videoNameLabel_ = clearLabel(kNameLabelFrame);
  episodeButton_ = std::make_shared<ui::Button>(kEpisodeButtonFrame);
  videoSpeedLabel_ = clearLabel(kSpeedLabelFrame);
  // Names for scripts and tests.
  view->setIdentifier("player.top");
  backButton_->setIdentifier("player.done");
  videoNameLabel_->setIdentifier("player.name");
  episodeButton_->setIdentifier("player.episodes");
  videoSpeedLabel_->setIdentifier("player.speed");
  // The outlets have different types, so each is converted to ViewPtr to fit one list; the view
  // and the members then share ownership.
  for (ui::ViewPtr v : {ui::ViewPtr(backButton_), ui::ViewPtr(videoNameLabel_), ui::ViewPtr(episodeButton_),
                        ui::ViewPtr(videoSpeedLabel_)})
    view->addSubview(v);
  setView(view);
}

void VideoProgressControlViewController::viewDidLoad() {
  BaseControlViewController::viewDidLoad();
  view()->setBackgroundColor(ui::Color::patternImage(bundleImage("videoProgressControlView")));

  if (videoNameLabel_) {
    videoNameLabel_->setTextColor(ui::Color::white());
    videoNameLabel_->setFont(ui::Font::named("Helvetica-Bold", 13));
    videoNameLabel_->setTextAlignment(ui::TextAlignment::Center);
  }
  if (videoSpeedLabel_) {
    videoSpeedLabel_->setTextColor(ui::Color::white());
    videoSpeedLabel_->setFont(ui::Font::system(10));
    videoSpeedLabel_->setTextAlignment(ui::TextAlignment::Left);
  }

  // Registered under `this`, the same key the destructor uses to remove it.
  ui::NotificationCenter::defaultCenter().addObserver(this, kCurrentHistorySpeedNotify,
                                                      [this](const ui::Notification& n) { currentSpeed(n); });

  if (backButton_) {
    backButton_->setBackgroundImage(bundleImage("playFinish"), ui::ControlStateNormal);
    addTapHandler(*backButton_, [this] { doneAction(); });
  }
  if (episodeButton_) {
    ui::Button& button = *episodeButton_;
    button.setBackgroundImage(bundleImage("episodeBtnBG"), ui::ControlStateNormal);
    button.setBackgroundImage(bundleImage("episodeBtnHitBG"), ui::ControlStateHighlighted);
    // Title and colour are set for both states, so only the background changes while the button is
    // pressed.
    for (unsigned state : {ui::ControlStateNormal, ui::ControlStateHighlighted}) {
      button.setTitle(kEpisodeButtonTitle, state);
      button.setTitleColor(ui::Color::white(), state);
    }
    button.titleLabel()->setFont(ui::Font::named("Helvetica-Bold", 13));
    addTapHandler(button, [this] { episodeAction(); });
  }

  // The tall screen: the bar grows, the episode button keeps to the right end and the name
  // to the middle.
  if (isiPhone5()) {
    // The extra length goes to the width because the bar lies along the landscape screen. The
    // button moves by the full amount to keep its ten-point margin, the name by half to stay
    // centred: with E extra points the middle goes from 240 to 240 + E/2.
    ui::Rect f = view()->frame();
    f.size.width += kIPhone5MoreHeight;
    view()->setFrame(f);
    if (episodeButton_) moveRight(*episodeButton_, kIPhone5MoreHeight);
    if (videoNameLabel_) moveRight(*videoNameLabel_, kIPhone5MoreHeight / 2);
  }
}

void VideoProgressControlViewController::doneAction() {
  if (auto* app = appDelegate()) app->movieDidFinish();
}

// The countdown is set after the request, and also when there is no app delegate.
void VideoProgressControlViewController::episodeAction() {
  if (auto* app = appDelegate()) app->showEpisodeCtrl();
  setBackCountInt(kPanelCountdownSeconds);
}

void VideoProgressControlViewController::currentSpeed(const ui::Notification& n) {
  if (videoSpeedLabel_) videoSpeedLabel_->setText(n[kCurrentHistorySpeedKey].stringValue());
}

}  // namespace playerui
