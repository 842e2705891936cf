// The overlay control of the application object: the panels made at start-up and turned into
// landscape, the display view of each film, the taps that show and hide the bars, their 8-tick
// countdown, the episode picker, the buffering view and the actions passed on to the player.
#include <cmath>
#include <typeinfo>

#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/playback/PlaybackKeys.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/NetworkStatus.h"
#include "app/toolbox/StringOps.h"
#include "app/toolbox/TextFormats.h"
#include "playerui/overlay/BufferViewController.h"
#include "playerui/overlay/DisplayPanelView.h"
#include "playerui/overlay/EpisodeViewController.h"
#include "playerui/overlay/OverlayNotifications.h"
#include "playerui/overlay/VideoPlayControlViewController.h"
#include "playerui/overlay/VideoProgressControlViewController.h"
#include "ui/view/Button.h"
#include "ui/view/Screen.h"

namespace app {

namespace {

constexpr double kSlideSeconds = 0.3;
constexpr double kPanelTickSeconds = 1.0;
constexpr double kBottomBarWidth = 83;  // the turned bottom bar's width on the portrait window
// Distance from the window's right edge to the top bar's x: on a window 320 wide the bar rests at
// 320 - 92 = 228.
constexpr double kTopBarShownInset = 92;
// Measured on the portrait window, where the turned picker slides up from below the lower edge:
// with a height of 480 its y goes from 480 to 480 - 230 = 250.
constexpr double kPickerX = 100, kPickerWidth = 140, kPickerHeight = 230;
// Fits three columns: buttons 60 wide start at 15, 85 and 155, so the last ends at 215 and leaves
// a margin of 15 on the right.
constexpr double kEpisodeContentWidth = 230;
constexpr const char* kEmptyTimeText = "--:--:--/--:--:--";

// The angle is set, not added to the present one, so a view ends up at 90 degrees however often
// this is called. The turn is clockwise: the view's top faces the window's right edge and its
// bottom the left edge.
void quarterTurn(ui::View& v) {
  v.setTransform(ui::AffineTransform::identity());
  v.setTransform(ui::AffineTransform::rotation(M_PI / 2));
}

template <class T>
T* exactly(ui::ViewController* c) {
  // Accepts the very class and no subclass, where a dynamic_cast would take both. A null
  // controller gives null, and the test for it must come first because typeid on a null object
  // throws.
  return c && typeid(*c) == typeid(T) ? static_cast<T*>(c) : nullptr;
}

// The text without its last path component ("" when it holds no "/").
std::string withoutLastPathComponent(const std::string& text) {
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

}  // namespace

// ---- Creation at start-up -----------------------------------------------------------------------

void AppDelegate::initBufferViewController() {
  bufferViewController = ui::ViewController::instantiate("BufferViewController");
  // If the loaded controller is of another kind, the set-up ends here; bufferNotify makes the same
  // cast and then has nothing to show.
  auto* buffer = dynamic_cast<playerui::BufferViewController*>(bufferViewController.get());
  if (!buffer) return;
  const ui::ViewPtr& view = buffer->view();
  if (window) view->setCenter(window->center());
  view->setBackgroundColor(ui::Color::clear());
  if (const auto& spinner = buffer->bufferIndicator()) {
    // The spinner is started once, here; showing and hiding later works by adding and removing the
    // whole view.
    spinner->setHidesWhenStopped(true);
    spinner->setStyle(ui::ActivityIndicatorStyle::White);
    spinner->startAnimating();
  }
  if (const auto& label = buffer->bufferPercentLabel()) {
    label->setTextAlignment(ui::TextAlignment::Left);
    label->setTextColor(ui::Color::white());
    label->setFont(ui::Font::named("Helvetica-Bold", 12));
    label->setText("");
  }
  // The view lies on top of the display view, so touches have to pass through it or the taps for
  // the bars would not arrive while buffering.
  view->setUserInteractionEnabled(false);
  quarterTurn(*view);
}

void AppDelegate::initVideoPlayControlViewController() {
  videoPlayControlViewController = ui::ViewController::instantiate("VideoPlayControlViewController");
  // Turned once here; showVideoPlayCtrl later moves the bar by its frame and does not touch the
  // transform.
  if (videoPlayControlViewController) quarterTurn(*videoPlayControlViewController->view());
}

void AppDelegate::initVideoProgressControlViewController() {
  videoProgressControlViewController = ui::ViewController::instantiate("VideoProgressControlViewController");
  if (videoProgressControlViewController) quarterTurn(*videoProgressControlViewController->view());
}

void AppDelegate::versionInfoLogic() { VersionInfoParser::checkVersion(); }

// ---- Display view -------------------------------------------------------------------------------

void AppDelegate::initDisplayPanelView() {
  if (!window) return;
  auto view = ui::View::make<playerui::DisplayPanelView>(ui::Screen::main().bounds());
  view->setIdentifier("player.display");
  view->setUserInteractionEnabled(true);
  // The window holds the view and the view holds its recognizers, so a strong reference in their
  // actions would keep the application object alive.
  std::weak_ptr<AppDelegate> self = weak_from_this();
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->setNumberOfTapsRequired(1);
  tap->addAction([self](ui::GestureRecognizer&) {
    if (auto d = self.lock()) d->singleControlTap();
  });
  view->addGestureRecognizer(tap);
  auto pinch = std::make_shared<ui::PinchGestureRecognizer>();
  pinch->addAction([self](ui::GestureRecognizer& r) {
    if (auto d = self.lock()) d->pinchControlTap(r);
  });
  view->addGestureRecognizer(pinch);
  window->addSubview(view);
  videoShowImageView = view;
  // The turn comes before the frame is set. The target is the window's own portrait frame, so the
  // turned view ends up filling the window with its long side along the window's height.
  quarterTurn(*view);
  const ui::Rect target = window->frame();
  ui::View::animate(kSlideSeconds, [view, target] { view->setFrame(target); });
  // The phone is held in landscape for the film: the screen turns, and the quarter-turned film
  // and panels stand upright on it.
  ui::Application::shared().setStatusBarOrientation(ui::InterfaceOrientation::LandscapeRight, false);
}

// ---- Bars ---------------------------------------------------------------------------------------

void AppDelegate::singleControlTap() {
  // Works as a toggle on what is really on the window, not on a stored flag: it first takes away
  // the panels it finds and then decides from that what to bring in.
  if (!window) return;
  bool bottomRemoved = false, topRemoved = false;
  // A copy of the list, because removing a view changes the window's own list during the walk.
  const std::vector<ui::ViewPtr> subviews = window->subviews();
  for (const ui::ViewPtr& v : subviews) {
    ui::ViewController* owner = v->viewController();
    if (exactly<playerui::VideoPlayControlViewController>(owner)) {
      v->removeFromSuperview();
      bottomRemoved = true;
      ui::Application::shared().setStatusBarHidden(true, ui::StatusBarAnimation::Fade);
    } else if (exactly<playerui::VideoProgressControlViewController>(owner)) {
      v->removeFromSuperview();
      topRemoved = true;
    } else if (exactly<playerui::EpisodeViewController>(owner)) {
      // The picker goes as well but sets no flag, so with the picker alone on the window the tap
      // still brings in both bars.
      v->removeFromSuperview();
    }
  }
  // The film's name, refreshed on every tap.
  if (RecordStore::history().exists()) {
    std::string name = PlaybackKeys::historyName(videoPlayID).value_or("");
    const PlaybackKeys::Episode episode = PlaybackKeys::episodeOfKey(videoPlayID, name);
    // The list form of the name is used only when the name carries an episode number and the key
    // splits into a film id that differs from the whole key; otherwise the stored name is shown
    // unchanged.
    if (PlaybackKeys::episodeDigits(name) > 0 && episode.filmId != videoPlayID) {
      const std::string title = PlaybackKeys::titleOfName(name);
      thisVideoNum = episode.number;
      // Refreshes the member list that showEpisodeCtrl builds its buttons from, so the picker and
      // the name agree on the number of episodes.
      if (auto links = PlaybackKeys::cachedEpisodeLinks(episode.filmId)) {
        thisEpisodeVideoLinkArr = std::move(*links);
        // The count is taken from the member after the move, as the local list no longer holds the
        // links. Title "Film", episode 3 and 12 links give "Film[3/12]".
        name = format("%s[%s/%zu]", title.c_str(), thisVideoNum.c_str(), thisEpisodeVideoLinkArr.size());
      } else {
        name = title;
      }
    }
    playControlShowVideoName = name;
  }
  // Set before the bars slide in, so the top bar never appears with the name of the previous film.
  showNameLabel(ui::Dictionary{{"playControlShowVideoNameKey", playControlShowVideoName}});
  // A bar just taken away is not put back: with both up, both flags are set and neither returns;
  // with none up, both slide in.
  if (!bottomRemoved) showVideoPlayCtrl(ui::Dictionary{{"isNextKey", isNextPart}, {"isBeforeKey", isBeforePart}});
  if (!topRemoved) showVideoProgressCtrl();
  if (bottomRemoved || topRemoved) {
    if (controlPanelTimer && controlPanelTimer->isValid()) controlPanelTimer->invalidate();
    controlPanelTimer.reset();
  } else {
    // An older timer is ended first. Two of them would both call panelRemove and the bars would
    // vanish in half the time.
    if (controlPanelTimer) controlPanelTimer->invalidate();
    std::weak_ptr<AppDelegate> self = weak_from_this();
    controlPanelTimer = ui::RunLoop::scheduleTimer(kPanelTickSeconds, true, [self](ui::Timer&) {
      if (auto d = self.lock()) d->panelRemove();
    });
    ui::Application::shared().setStatusBarHidden(false, ui::StatusBarAnimation::Fade);
  }
}

void AppDelegate::showNameLabel(const ui::Dictionary& request) {
  auto* top = dynamic_cast<playerui::VideoProgressControlViewController*>(videoProgressControlViewController.get());
  if (!top) return;
  top->view();  // the outlets exist once the view is loaded
  const std::string* name = request["playControlShowVideoNameKey"].string();
  // A request without the name clears the label instead of leaving the old text.
  if (top->videoNameLabel()) top->videoNameLabel()->setText(name ? *name : std::string());
}

void AppDelegate::showVideoPlayCtrl(const ui::Dictionary& request) {
  auto* bottom = dynamic_cast<playerui::VideoPlayControlViewController*>(videoPlayControlViewController.get());
  if (!bottom || !window) return;
  const ui::ViewPtr& view = bottom->view();
  // The flags are stored before the images are chosen, because the choice below reads them back
  // from the controller.
  bottom->setIsNext(request["isNextKey"].boolValue());
  bottom->setIsBefore(request["isBeforeKey"].boolValue());
  if (bottom->nextButton())
    bottom->nextButton()->setImage(ui::Image::fromBundle(bottom->isNext() ? "nextImage" : "nextImageNo", "png"));
  if (bottom->beforeButton())
    bottom->beforeButton()->setImage(
        ui::Image::fromBundle(bottom->isBefore() ? "beforeImage" : "beforeImageNo", "png"));
  const double h = window->frame().height();
  const double w = view->frame().width();
  // Starts just outside the left edge and slides to x = 0. On the quarter-turned picture the
  // window's left edge is the lower one, so the bar seems to rise from below.
  view->setFrame(ui::Rect(-kBottomBarWidth, 0, w, h));
  window->addSubview(view);
  // Weak, so that an animation still running does not keep the bar's controller alive; the reset
  // is skipped if it has gone.
  std::weak_ptr<ui::ViewController> weakBar = videoPlayControlViewController;
  auto reset = [weakBar] {
    if (auto c = std::dynamic_pointer_cast<playerui::BaseControlViewController>(weakBar.lock()))
      c->setBackCountInt(playerui::kPanelCountdownSeconds);
  };
  ui::View::animate(
      kSlideSeconds,
      [view, w, h, reset] {
        view->setFrame(ui::Rect(0, 0, w, h));
        // The countdown is set during the slide and again at its end, so a tick that falls within
        // the 0.3 s does not shorten the time the bar is fully in view.
        reset();
      },
      [reset](bool) { reset(); });
  // Wipes the times of the last showing, which may belong to another film.
  if (bottom->timeStatusLabel()) bottom->timeStatusLabel()->setText(kEmptyTimeText);
}

void AppDelegate::showVideoProgressCtrl() {
  auto* top = dynamic_cast<playerui::VideoProgressControlViewController*>(videoProgressControlViewController.get());
  if (!top || !window) return;
  const ui::ViewPtr& view = top->view();
  const double winW = window->frame().width();
  const ui::Rect f = view->frame();
  // Starts beyond the window's right edge, which is the upper one on the turned picture, and comes
  // in from there.
  view->setFrame(ui::Rect(winW, 0, f.width(), f.height()));
  window->addSubview(view);
  if (const auto& episodes = top->episodeButton()) {
    // Made both invisible and deaf to touches in this mode: a button that is only transparent
    // might still take taps meant for the picture.
    episodes->setUserInteractionEnabled(!isFFmpeg);
    episodes->setAlpha(isFFmpeg ? 0.0 : 1.0);
  }
  std::weak_ptr<ui::ViewController> weakBar = videoProgressControlViewController;
  auto reset = [weakBar] {
    if (auto c = std::dynamic_pointer_cast<playerui::BaseControlViewController>(weakBar.lock()))
      c->setBackCountInt(playerui::kPanelCountdownSeconds);
  };
  // Only x differs from the starting frame, so the bar keeps its size while it slides.
  const ui::Rect shown(winW - kTopBarShownInset, 0, f.width(), f.height());
  ui::View::animate(
      kSlideSeconds,
      [view, shown, reset] {
        view->setFrame(shown);
        reset();
      },
      [reset](bool) { reset(); });
}

void AppDelegate::panelRemove() {
  if (!window) return;
  // A panel that is not on the window leaves its count at 0, so it does not hold up the removal of
  // the others.
  int p = 0, q = 0, r = 0;
  for (const ui::ViewPtr& v : window->subviews()) {
    ui::ViewController* owner = v->viewController();
    if (auto* bottom = dynamic_cast<playerui::VideoPlayControlViewController*>(owner)) {
      // The new count is written back to the controller, which keeps it from tick to tick;
      // reopening a panel sets it to the full countdown again.
      bottom->setBackCountInt(bottom->backCountInt() - 1);
      p = bottom->backCountInt();
    } else if (auto* top = dynamic_cast<playerui::VideoProgressControlViewController*>(owner)) {
      top->setBackCountInt(top->backCountInt() - 1);
      q = top->backCountInt();
    } else if (auto* picker = dynamic_cast<playerui::EpisodeViewController*>(owner)) {
      picker->setBackCountInt(picker->backCountInt() - 1);
      r = picker->backCountInt();
    }
  }
  // With maxFromA giving the largest count, the panels leave together when the last one runs out.
  // If the bars are at 2 when the picker opens with 8, eight ticks later the counts are -6, -6 and
  // 0, and all three go.
  if (TextFormats::maxFromA(p, q, r) != 0) return;
  // Copied for the same reason as in singleControlTap: the loop removes views. The counting loop
  // above changes no views and can use the list directly.
  const std::vector<ui::ViewPtr> subviews = window->subviews();
  for (const ui::ViewPtr& v : subviews) {
    // The cast to the shared base class catches the bars and the picker in one test.
    if (!dynamic_cast<playerui::BaseControlViewController*>(v->viewController())) continue;
    v->removeFromSuperview();
    ui::Application::shared().setStatusBarHidden(true, ui::StatusBarAnimation::Fade);
  }
  if (controlPanelTimer && controlPanelTimer->isValid()) controlPanelTimer->invalidate();
  controlPanelTimer.reset();
}

// ---- Episode picker -----------------------------------------------------------------------------

void AppDelegate::showEpisodeCtrl() {
  if (!window) return;
  // Worked out from the window each time, because singleControlTap and panelRemove take the picker
  // away without updating this flag.
  isExistEpisode = false;
  for (const ui::ViewPtr& v : window->subviews())
    if (exactly<playerui::EpisodeViewController>(v->viewController())) isExistEpisode = true;
  const double h = window->frame().height();
  const ui::Rect hidden(kPickerX, h, kPickerWidth, kPickerHeight);
  if (!isExistEpisode) {
    auto picker = std::dynamic_pointer_cast<playerui::EpisodeViewController>(
        ui::ViewController::instantiate("EpisodeViewController"));
    if (!picker) return;
    // Keeps the picker's controller alive while its view is shown; the animation and the buttons'
    // actions below do not do so for the application object or the picker.
    episodeViewController_ = picker;
    const ui::ViewPtr& view = picker->view();
    // Turned before it gets its frame, so that the frame is the place the turned view takes up on
    // the window.
    quarterTurn(*view);
    view->setFrame(hidden);
    window->addSubview(view);
    const std::shared_ptr<ui::ScrollView> scroll = picker->episodeScrollView();
    if (scroll) {
      const std::vector<ui::ViewPtr> old = scroll->subviews();
      // Clears whatever the scroll view already holds, so the buttons made below are the only
      // ones, and the list begins at its top.
      for (const ui::ViewPtr& s : old) s->removeFromSuperview();
      scroll->setContentOffset(ui::Point{0, 0}, false);
    }
    const int playing = ui::Value(thisVideoNum).intValue();
    // A copy goes into the animation, so a later change to the member list cannot alter the
    // buttons while they are being made.
    const std::vector<std::string> links = thisEpisodeVideoLinkArr;
    std::weak_ptr<AppDelegate> self = weak_from_this();
    std::weak_ptr<playerui::EpisodeViewController> weakPicker = picker;
    ui::View::animate(kSlideSeconds, [=] {
      auto c = weakPicker.lock();
      if (!c) return;
      c->view()->setFrame(ui::Rect(kPickerX, h - kPickerHeight, kPickerWidth, kPickerHeight));
      c->setBackCountInt(playerui::kPanelCountdownSeconds);
      if (!scroll) return;
      const int n = static_cast<int>(links.size());
      for (int i = 0; i < n; ++i) {
        // Three to a row, with steps of 70 across and 39 down. Episode 5 has i = 4, hence column 1
        // and row 1, which puts it at x = 85, y = 54.
        auto button = ui::View::make<ui::Button>(ui::Rect((i % 3) * 70 + 15, (i / 3) * 39 + 15, 60, 31));
        button->setBackgroundImage(
            ui::Image::named(playing == i + 1 ? "episodeVideoSelectBtn.png" : "episodeVideoNoSelectBtn.png"));
        button->setTitle(std::to_string(i + 1));
        button->setTitleColor(ui::Color::white());
        if (button->titleLabel()) button->titleLabel()->setFont(ui::Font::named("Helvetica-Bold", 15));
        // Tags count from 1 like the episode numbers, so changeEpisode can compare them with
        // thisVideoNum directly.
        button->setTag(i + 1);
        button->addTarget(c, ui::ControlEventTouchUpInside, [self, tag = i + 1](ui::Control&) {
          if (auto d = self.lock()) d->changeEpisode(tag);
        });
        scroll->addSubview(button);
      }
      // The 61 is one button of 31 with 15 above and below. For 10 episodes the height is 3 * 39 +
      // 61 = 178, and the last row, starting at 132, ends at 163 with 15 to spare.
      scroll->setContentSize(ui::Size{kEpisodeContentWidth, static_cast<double>((n / 3) * 39 + 61)});
    });
  } else {
    const std::vector<ui::ViewPtr> subviews = window->subviews();
    for (const ui::ViewPtr& v : subviews) {
      if (!exactly<playerui::EpisodeViewController>(v->viewController())) continue;
      ui::View::animate(kSlideSeconds, [v, hidden] { v->setFrame(hidden); });
      v->removeFromSuperview();
    }
    episodeViewController_.reset();
    isExistEpisode = false;
  }
}

void AppDelegate::changeEpisode(int tag) {
  // A tap on the episode already playing does nothing, so the film does not start over.
  if (tag == ui::Value(thisVideoNum).intValue()) return;
  if (!NetworkStatus::isConnection()) {
    // Offline, only an episode downloaded whole can play.
    const std::string filmId = PlaybackKeys::playingEpisode(videoPlayID, thisVideoNum).filmId;
    // Episodes are stored under a key made of the film's id and the number, so the id is worked
    // out first from the key now playing.
    const ui::Value record = RecordStore::downloads().record(PlaybackKeys::episodeKey(filmId, tag));
    // A missing record and an unfinished one are refused alike, and the present film goes on. The
    // percent is read as a whole number, so "100.0" and "100.000000" both pass.
    if (!record.dictionary() || record[kDetailsVideoCompletePercent].intValue() != 100) {
      netNotGood();
      return;
    }
  }
  // The chosen number travels in the request; thisVideoNum is not changed here.
  playFinish(ui::Dictionary{{kPlayWhichVideoKey, "3"}, {"playWhichEpisodeKey", tag}});
}

// ---- Buffering view -----------------------------------------------------------------------------

void AppDelegate::bufferNotify(const ui::Dictionary& request) {
  if (!window) return;
  auto* buffer = dynamic_cast<playerui::BufferViewController*>(bufferViewController.get());
  const std::string* text = request["bufferPercentKey"].string();
  if (!request["bufferKey"].boolValue()) {
    // The view made at start-up is taken off first, then the window is searched for any other
    // buffering view, so none stays behind.
    if (buffer) buffer->view()->removeFromSuperview();
    const std::vector<ui::ViewPtr> subviews = window->subviews();
    for (const ui::ViewPtr& v : subviews)
      if (exactly<playerui::BufferViewController>(v->viewController())) v->removeFromSuperview();
    return;
  }
  for (const ui::ViewPtr& v : window->subviews()) {
    if (auto* shown = exactly<playerui::BufferViewController>(v->viewController())) {
      // When the view is already up only its text changes, and the early return keeps it from
      // being added twice.
      if (shown->bufferPercentLabel()) shown->bufferPercentLabel()->setText(text ? *text : std::string());
      return;
    }
  }
  // With no display view on the window no film is showing, so a late notice does not put the
  // spinner over another screen.
  if (!buffer || displayPanelsOnWindow().empty()) return;
  if (buffer->bufferPercentLabel())
    buffer->bufferPercentLabel()->setText(withoutLastPathComponent(text ? *text : std::string()));
  window->addSubview(buffer->view());
}

// ---- Forwarding ---------------------------------------------------------------------------------

void AppDelegate::pinchControlTap(ui::GestureRecognizer& recognizer) {
  // Acts once per pinch, at its start; the later states of the same gesture are ignored.
  if (recognizer.state() != ui::GestureState::Began || !myplayer) return;
  auto* pinch = dynamic_cast<ui::PinchGestureRecognizer*>(&recognizer);
  // The local copy keeps the player alive until the call returns, even if myplayer is replaced or
  // cleared meanwhile. The forwarding methods below do the same.
  const std::shared_ptr<CurrentPlayer> player = myplayer;
  // A scale above 1 means the fingers are moving apart, which enlarges the picture; exactly 1 or
  // less fits it to the screen.
  if (pinch && pinch->scale() > 1.0) {
    player->enlargeVideoAspect();
  } else {
    player->fitVideoAspect();
  }
}

void AppDelegate::threeBackwardsNotify() {
  if (const std::shared_ptr<CurrentPlayer> player = myplayer) player->fiveBackwardsAction();
}

void AppDelegate::threeForwardsNotify() {
  if (const std::shared_ptr<CurrentPlayer> player = myplayer) player->fiveForwardsAction();
}

void AppDelegate::playPauseNotify() {
  if (const std::shared_ptr<CurrentPlayer> player = myplayer) player->playPauseAction();
}

void AppDelegate::setPlayBtnNormal() {
  auto* bottom = dynamic_cast<playerui::VideoPlayControlViewController*>(videoPlayControlViewController.get());
  if (!bottom) return;
  // Loads the view if that has not happened yet, as the button below does not exist before.
  bottom->view();
  if (const auto& button = bottom->playPauseButton()) {
    button->setSelected(false);
    button->setPlayOrPause(true);
  }
}

}  // namespace app
