/*
 * Runs the app's life cycle on top of the run loop and routes touches, keys and wheel turns to
 * windows and responders. main prepares the host and the run loop, sets the delegate, launches,
 * then stays in the loop until it is stopped. Moves between active, inactive and background check
 * the current state, store the new one, call the delegate and then post a notification. Windows
 * are kept in back-to-front order and searched from the end, and a touch stays with the window it
 * began in until it ends, is cancelled or that window goes away.
 */
#include "ui/view/Application.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "ui/ApplicationState.h"
#include "ui/Device.h"
#include "ui/NotificationCenter.h"
#include "ui/ResidentMemory.h"
#include "ui/view/DisplayLink.h"
#include "ui/view/ScrollView.h"
#include "ui/view/Window.h"
#include "ui/view/private/Animator.h"
#include "ui/view/private/Compositor.h"
#include "ui/view/private/Host.h"
#include "ui/view/private/StatusBarView.h"

namespace ui {

const char* const kApplicationDidFinishLaunchingNotification = "ApplicationDidFinishLaunchingNotification";
const char* const kApplicationWillResignActiveNotification = "ApplicationWillResignActiveNotification";
const char* const kApplicationDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
const char* const kApplicationWillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";
const char* const kApplicationDidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
const char* const kApplicationWillTerminateNotification = "ApplicationWillTerminateNotification";

// Makes the token locally as the 32-byte SHA-256 of a fixed prefix and the device identifier, so
// the same identifier gives the same token. The answer goes through the run loop instead of being
// called from here, as a registrar that has to wait would answer.
void LocalPushRegistrar::registerDevice(unsigned, std::function<void(bool, Data, std::string)> done) {
  const std::string seed = "vexo-push:" + Device::identifier();
  const QByteArray digest = QCryptographicHash::hash(QByteArray(seed.data(), static_cast<qsizetype>(seed.size())),
                                                     QCryptographicHash::Sha256);
  Data token(digest.begin(), digest.end());
  RunLoop::post([done = std::move(done), token = std::move(token)] { done(true, token, std::string()); });
}

// Created on first use and deliberately not destroyed, so code running during process exit can
// still reach it.
Application& Application::shared() {
  static Application* app = new Application();
  return *app;
}

Application::Application() : registrar_(std::make_shared<LocalPushRegistrar>()) {}

namespace {

void postNote(const char* name) { NotificationCenter::defaultCenter().post(name); }

bool hasArg(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

}  // namespace

int Application::main(int argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate) {
  // Qt application objects keep referring to the argument count while they live, so it needs
  // static storage and not this function's parameter.
  static int qtArgc = 0;
  qtArgc = argc;
  Host::ensureApplication(&qtArgc, argv, hasArg(argc, argv, "--headless"));
  RunLoop::initMainThread();
  Application& app = shared();
  app.setDelegate(std::move(delegate));
  app.launch();
  if (!Host::headless()) Host::showScreenWindow();
  // Once the first screen has loaded, what start-up alone touched (libraries' start-up code,
  // parsed feeds, decoded pictures) leaves the resident set.
  RunLoop::postAfter(kTrimAfterLaunchSeconds, [] { trimResidentMemory(); });
  // The delegate may terminate during launch, before the loop runs; the stop would then have come
  // too early, so the loop is not entered.
  if (!app.terminated_) RunLoop::run();
  return 0;
}

// Prepares the host and the main thread without launching, so launch is left to the caller. The
// arguments are static and writable, with a closing null, in the form a real argv has.
void Application::initHeadless() {
  static int argc = 1;
  static char name[] = "vexo";
  static char* argv[] = {name, nullptr};
  Host::ensureApplication(&argc, argv, true);
  RunLoop::initMainThread();
}

// ---- life cycle ------------------------------------------------------------------------

void Application::launch(const Value& options) {
  if (launched_) return;
  // Set before the delegate is called, so a nested launch does nothing, and before becomeActive,
  // which refuses to run until it is set.
  launched_ = true;
  updateStatusBarWindow();
  // A reference of its own keeps the delegate alive through the call even if the call replaces it;
  // the other callbacks do the same.
  auto d = delegate_;
  if (d) d->didFinishLaunching(*this, options);
  postNote(kApplicationDidFinishLaunchingNotification);
  becomeActive();
}

void Application::resignActive() {
  if (state_ != AppState::Active) return;
  state_ = AppState::Inactive;
  // windows() returns a copy, so a cancel handler that shows or hides a window does not alter the
  // list being walked. With the table cleared afterwards, later moves of these touches are dropped
  // by sendTouch.
  for (Window* w : windows()) w->cancelAllTouches();
  touchWindows_.clear();
  if (auto d = delegate_) d->willResignActive(*this);
  postNote(kApplicationWillResignActiveNotification);
}

void Application::becomeActive() {
  if (!launched_ || terminated_ || state_ == AppState::Active) return;
  // Coming from the background passes through Inactive first, so the delegate and observers hear
  // of entering the foreground before becoming active.
  if (state_ == AppState::Background) enterForeground();
  state_ = AppState::Active;
  if (auto d = delegate_) d->didBecomeActive(*this);
  postNote(kApplicationDidBecomeActiveNotification);
}

void Application::enterBackground() {
  if (!launched_ || terminated_ || state_ == AppState::Background) return;
  // Does nothing unless the app is active; otherwise touches are cancelled and resigning is
  // announced before the background state is.
  resignActive();
  state_ = AppState::Background;
  backgroundSinceMs_ = RunLoop::nowMs();
  if (auto d = delegate_) d->didEnterBackground(*this);
  postNote(kApplicationDidEnterBackgroundNotification);
  if (expiryTimer_) expiryTimer_->invalidate();
  // Fires once to end the background allowance. Returning to the foreground invalidates it, so a
  // short stay runs no expiration handlers.
  expiryTimer_ = RunLoop::scheduleTimer(kBackgroundTimeSeconds, false, [this](Timer&) { expireBackgroundTasks(); });
}

// Ends in Inactive, not Active; becomeActive makes the second step.
void Application::enterForeground() {
  if (state_ != AppState::Background) return;
  if (expiryTimer_) {
    expiryTimer_->invalidate();
    expiryTimer_.reset();
  }
  state_ = AppState::Inactive;
  if (auto d = delegate_) d->willEnterForeground(*this);
  postNote(kApplicationWillEnterForegroundNotification);
}

void Application::terminate() {
  if (terminated_) return;
  if (launched_) {
    if (auto d = delegate_) d->willTerminate(*this);
    postNote(kApplicationWillTerminateNotification);
  }
  // Set before the loop is stopped: main reads it after launching, and becomeActive and
  // enterBackground refuse to run from then on.
  terminated_ = true;
  quit();
}

void Application::quit() { RunLoop::stop(); }

void Application::expireBackgroundTasks() {
  expiryTimer_.reset();
  if (state_ != AppState::Background) return;
  // Each handler runs once; a handler usually ends its own task.
  auto tasks = tasks_;
  // Walks a copy because handlers erase from tasks_ as they end tasks. The lookup skips tasks
  // ended meanwhile: if the handler of task 1 ends both 1 and 2, that of 2 is not run.
  for (auto& [id, handler] : tasks)
    if (tasks_.count(id) && handler) handler();
}

// Ids come from a counter that is not reset with the tasks, so an old id does not come to name a
// newer task.
BackgroundTaskId Application::beginBackgroundTask(std::function<void()> expirationHandler) {
  const BackgroundTaskId id = nextTask_++;
  tasks_[id] = std::move(expirationHandler);
  return id;
}

void Application::endBackgroundTask(BackgroundTaskId id) { tasks_.erase(id); }

// Outside the background there is no limit, given as DBL_MAX. In it, 4000 ms since entering takes
// 4 seconds off the allowance, and the result does not fall below zero.
double Application::backgroundTimeRemaining() const {
  if (state_ != AppState::Background) return DBL_MAX;
  const double elapsed = static_cast<double>(RunLoop::nowMs() - backgroundSinceMs_) / 1000.0;
  return std::max(0.0, kBackgroundTimeSeconds - elapsed);
}

// ---- push ------------------------------------------------------------------------------

void Application::registerForRemoteNotifications(unsigned types) {
  registered_ = types;
  // Marks this request so that a late answer can be told apart. If this one is 1 and unregistering
  // raises the serial to 2, the answer carrying 1 is dropped.
  const uint64_t serial = ++registrationSerial_;
  auto registrar = registrar_;
  if (!registrar) return;
  registrar->registerDevice(types, [this, serial](bool ok, Data token, std::string error) {
    if (serial != registrationSerial_) return;  // unregistered or registered again meanwhile
    auto d = delegate_;
    if (!d) return;
    if (ok) d->didRegisterForRemoteNotifications(*this, token);
    else d->didFailToRegisterForRemoteNotifications(*this, error);
  });
}

void Application::unregisterForRemoteNotifications() {
  registered_ = 0;
  ++registrationSerial_;
  if (registrar_) registrar_->unregisterDevice();
}

void Application::setPushRegistrar(std::shared_ptr<PushRegistrar> registrar) {
  // Null brings back the local registrar, so there is one to ask after this call whatever was
  // passed.
  registrar_ = registrar ? std::move(registrar) : std::make_shared<LocalPushRegistrar>();
}

void Application::deliverRemoteNotification(const Value& userInfo) {
  if (auto d = delegate_) d->didReceiveRemoteNotification(*this, userInfo);
}

bool Application::openURLFromOutside(const std::string& url) {
  auto d = delegate_;
  return d ? d->handleOpenURL(*this, url) : false;
}

// ---- windows and input -----------------------------------------------------------------

std::vector<Window*> Application::windows() const { return windows_; }

// A bare pointer that does not own the window; windowDestroyed clears it.
void Application::setKeyWindow(Window* window) { key_ = window; }

// Removing the window first means that showing it again moves it to its new place and does not
// list it twice. With levels 0, 0 and 2 listed, a window of level 0 goes in at position 2, above
// its equals and below level 2.
void Application::windowVisibilityChanged(Window* window, bool visible) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  if (visible) {
    // After every window of its level or below: among equals, the one shown last is on top.
    const auto at = std::upper_bound(windows_.begin(), windows_.end(), window->windowLevel(),
                                     [](double level, const Window* w) { return level < w->windowLevel(); });
    windows_.insert(at, window);
  }
  // Only hiding cuts touches off; showing a window again or restacking it leaves its touches
  // attached.
  for (auto it = touchWindows_.begin(); it != touchWindows_.end();)
    it = (!visible && it->second == window) ? touchWindows_.erase(it) : std::next(it);
  Compositor::setNeedsDisplay();
}

// Drops the window from the list, the key window and the touch table, which all hold bare
// pointers. It only compares the address and reads nothing from the window.
void Application::windowDestroyed(Window* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  if (key_ == window) key_ = nullptr;
  for (auto it = touchWindows_.begin(); it != touchWindows_.end();)
    it = it->second == window ? touchWindows_.erase(it) : std::next(it);
  Compositor::setNeedsDisplay();
}

void Application::sendTouch(int id, TouchPhase phase, Point p, double timestamp) {
  if (phase == TouchPhase::Began) {
    // Checked only for new touches, so one already under way still reaches its window and can end
    // normally.
    if (ignoring_ > 0) return;
    // Pending layout is done first so that hit testing sees current frames.
    Compositor::layoutWindows();
    auto list = windows();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      Window* w = *it;
      const Point wp = w->convertFromScreen(p);
      // A window with nothing under the point lets the touch fall through to the next one below.
      if (!w->hitTest(wp, nullptr)) continue;
      // Recorded before the window handles the touch: if the handler hides that window, the entry
      // is removed again, whereas recording it afterwards would leave a hidden window in the
      // table.
      touchWindows_[id] = w;
      w->handleTouch(id, phase, wp, timestamp);
      return;
    }
    return;
  }
  auto it = touchWindows_.find(id);
  // Touches that were ignored at the start, hit nothing or lost their window have no entry, so the
  // rest of their events are dropped.
  if (it == touchWindows_.end()) return;
  Window* w = it->second;
  // Erased before the handler runs, since the handler may change the table and make the iterator
  // invalid; the window pointer has already been copied.
  if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) touchWindows_.erase(it);
  w->handleTouch(id, phase, w->convertFromScreen(p), timestamp);
}

// Keys and text go to the first responder whichever window it is in, and are dropped when there is
// none.
void Application::sendKey(Key key) {
  if (Responder* r = Responder::currentFirstResponder()) r->handleKey(key);
}

void Application::sendText(const std::string& utf8) {
  if (Responder* r = Responder::currentFirstResponder()) r->insertText(utf8);
}

void Application::sendMarkedText(const std::string& utf8) {
  if (Responder* r = Responder::currentFirstResponder()) r->setMarkedText(utf8);
}

void Application::sendWheel(Point p, double dx, double dy) {
  if (ignoring_ > 0) return;
  Compositor::layoutWindows();
  auto list = windows();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    Window* w = *it;
    View* hit = w->hitTest(w->convertFromScreen(p), nullptr);
    if (!hit) continue;
    // Goes outwards from the view under the pointer until a scroll view accepts the movement, so
    // an inner one that refuses passes it to an outer one. The topmost window hit ends the search
    // even if nothing in it scrolls.
    for (View* v = hit; v; v = v->superview())
      if (auto* s = dynamic_cast<ScrollView*>(v))
        if (s->scrollByWheel(dx, dy)) return;
    return;
  }
}

void Application::beginIgnoringInteractionEvents() { ++ignoring_; }

// Calls are counted, so two begins need two ends before input returns; an extra end leaves the
// count at zero.
void Application::endIgnoringInteractionEvents() {
  if (ignoring_ > 0) --ignoring_;
}

// ---- status bar and switches -----------------------------------------------------------

Rect Application::statusBarFrame() const {
  if (statusBarHidden_) return Rect();
  return statusBarFrameFor(statusBarOrientation_);
}

void Application::setStatusBarOrientation(InterfaceOrientation orientation, bool) {
  if (orientation == statusBarOrientation_) return;
  statusBarOrientation_ = orientation;
  if (statusBarWindow_) placeStatusBarWindow(*statusBarWindow_, orientation);
  Host::screenTurned();
  Compositor::setNeedsDisplay();
}

void Application::setStatusBarHidden(bool hidden, StatusBarAnimation animation) {
  if (hidden == statusBarHidden_) return;
  statusBarHidden_ = hidden;
  // Before the bar's window is made the flag alone is kept, and updateStatusBarWindow applies it
  // later.
  if (!statusBarWindow_) return;
  std::shared_ptr<Window> w = statusBarWindow_;
  if (animation == StatusBarAnimation::None) {
    // Stops a fade still under way, which could otherwise go on changing the alpha set on the next
    // line.
    w->removeAllAnimations();
    w->setAlpha(1);
    w->setHidden(hidden);
    return;
  }
  // To fade in, the window is made visible at alpha 0 first; to fade out, it stays visible until
  // the completion hides it.
  if (!hidden) {
    w->setAlpha(0);
    w->setHidden(false);
  }
  View::animate(
      0.25, [w, hidden] { w->setAlpha(hidden ? 0 : 1); },
      [this, w](bool) {
        // A later call may have changed its mind meanwhile.
        w->setHidden(statusBarHidden_);
        // Restored even when the bar ends up hidden, so that showing it later without animation
        // does not find it transparent.
        w->setAlpha(1);
      });
}

void Application::setStatusBarStyle(StatusBarStyle style, bool) {
  statusBarStyle_ = style;
  Compositor::setNeedsDisplay();
}

void Application::setNetworkActivityIndicatorVisible(bool visible) {
  activityIndicator_ = visible;
  Compositor::setNeedsDisplay();
}

void Application::setStatusBarClock(std::function<std::string()> clock) {
  clock_ = std::move(clock);
  Compositor::setNeedsDisplay();
}

// A clock set by the caller wins; otherwise local time in 24-hour form, with only the minutes
// padded, as in 9:05.
std::string Application::statusBarClockText() const {
  if (clock_) return clock_();
  const time_t now = time(nullptr);
  struct tm tmv {};
  localtime_r(&now, &tmv);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d", tmv.tm_hour, tmv.tm_min);
  return buf;
}

// The window is made once and reused: a launch after resetForTest finds it hidden, places it again
// and applies the current flag.
void Application::updateStatusBarWindow() {
  if (!statusBarWindow_) statusBarWindow_ = makeStatusBarWindow();
  placeStatusBarWindow(*statusBarWindow_, statusBarOrientation_);
  statusBarWindow_->setHidden(statusBarHidden_);
}

void Application::setIdleTimerDisabled(bool disabled) { ApplicationState::setIdleTimerDisabled(disabled); }
bool Application::isIdleTimerDisabled() const { return ApplicationState::idleTimerDisabled(); }
void Application::setApplicationIconBadgeNumber(int64_t n) { ApplicationState::setBadgeNumber(n); }
int64_t Application::applicationIconBadgeNumber() const { return ApplicationState::badgeNumber(); }
bool Application::openURL(const std::string& url) { return ApplicationState::openURL(url); }

void Application::resetForTest() {
  delegate_.reset();
  state_ = AppState::Inactive;
  launched_ = false;
  terminated_ = false;
  touchWindows_.clear();
  ignoring_ = 0;
  tasks_.clear();
  // A timer left running would fire into the next test's state.
  if (expiryTimer_) expiryTimer_->invalidate();
  expiryTimer_.reset();
  registrar_ = std::make_shared<LocalPushRegistrar>();
  registered_ = 0;
  allowed_ = kRemoteNotificationBadge | kRemoteNotificationSound | kRemoteNotificationAlert;
  // Raised and not set back to zero, so an answer still pending from an earlier registration
  // cannot match a later one.
  ++registrationSerial_;
  statusBarHidden_ = false;
  statusBarStyle_ = StatusBarStyle::Default;
  // Goes through the setter so that an existing bar window is also moved back to portrait.
  setStatusBarOrientation(InterfaceOrientation::Portrait);
  activityIndicator_ = false;
  clock_ = nullptr;
  if (statusBarWindow_) statusBarWindow_->setHidden(true);
  Compositor::resetForTest();
  Animator::resetForTest();
  DisplayLink::resetForTest();
}

}  // namespace ui
