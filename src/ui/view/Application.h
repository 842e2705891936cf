// The application object: its delegate's life-cycle calls (launch, resign and become active,
// background and foreground, terminate), injectable by tests; the windows and the key window;
// background tasks; push registration through a local registrar; the status bar; and the entry
// point that runs the whole thing in a desktop window or headless.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/RunLoop.h"
#include "ui/Value.h"
#include "ui/view/Geometry.h"
#include "ui/view/Orientation.h"
#include "ui/view/Responder.h"

namespace ui {

class Application;
class Window;

enum class AppState { Active, Inactive, Background };

// Notification names the application posts on the default centre (object: none).
extern const char* const kApplicationDidFinishLaunchingNotification;
extern const char* const kApplicationWillResignActiveNotification;
extern const char* const kApplicationDidEnterBackgroundNotification;
extern const char* const kApplicationWillEnterForegroundNotification;
extern const char* const kApplicationDidBecomeActiveNotification;
extern const char* const kApplicationWillTerminateNotification;

// Remote-notification types (a mask).
constexpr unsigned kRemoteNotificationBadge = 1;
constexpr unsigned kRemoteNotificationSound = 2;
constexpr unsigned kRemoteNotificationAlert = 4;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool didFinishLaunching(Application&, const Value& options) {
    (void)options;
    return true;
  }
  virtual void willResignActive(Application&) {}
  virtual void didEnterBackground(Application&) {}
  virtual void willEnterForeground(Application&) {}
  virtual void didBecomeActive(Application&) {}
  virtual void willTerminate(Application&) {}
  virtual void didRegisterForRemoteNotifications(Application&, const Data& deviceToken) { (void)deviceToken; }
  virtual void didFailToRegisterForRemoteNotifications(Application&, const std::string& error) { (void)error; }
  virtual void didReceiveRemoteNotification(Application&, const Value& userInfo) { (void)userInfo; }
  virtual bool handleOpenURL(Application&, const std::string& url) {
    (void)url;
    return false;
  }
  virtual unsigned supportedInterfaceOrientations(Application&, Window*) { return kOrientationMaskAll; }
};

// Where device tokens come from. The default is local: nothing leaves the machine.
class PushRegistrar {
 public:
  virtual ~PushRegistrar() = default;
  // Calls done later on the main thread with a token, or with an error text.
  virtual void registerDevice(unsigned types, std::function<void(bool ok, Data token, std::string error)> done) = 0;
  virtual void unregisterDevice() = 0;
};

// A token made on the machine: 32 bytes derived from the device identifier, the same on every
// registration.
class LocalPushRegistrar : public PushRegistrar {
 public:
  void registerDevice(unsigned types, std::function<void(bool, Data, std::string)> done) override;
  void unregisterDevice() override {}
};

enum class StatusBarStyle { Default, BlackTranslucent, BlackOpaque };
enum class StatusBarAnimation { None, Fade, Slide };

using BackgroundTaskId = uint64_t;
constexpr BackgroundTaskId kInvalidBackgroundTask = 0;

class Application {
 public:
  static Application& shared();

  // Runs a client: makes the Qt application (a desktop window, or the offscreen platform when
  // there is no display or --headless is given), launches the delegate, shows its windows and
  // turns the run loop until the window is closed or quit() is called. Answers the exit status.
  static int main(int argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate);
  // Tests and tools: the Qt application on the offscreen platform (unless one exists) and the
  // main run loop, without launching anything.
  static void initHeadless();

  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
  AppState state() const { return state_; }
  bool isLaunched() const { return launched_; }

  // Life cycle, as the desktop host drives it and as tests inject it. Each posts the
  // matching notification after calling the delegate; calls that do not fit the current state
  // are ignored (becoming active while active, entering the foreground while not in the
  // background ...).
  void launch(const Value& options = Value());  // didFinishLaunching, then becomes active
  void resignActive();
  void enterBackground();  // resigns first when still active
  void enterForeground();
  void becomeActive();
  void terminate();  // willTerminate once; quits the run loop
  void quit();

  // Windows on the screen, back to front (by level, then by the order they were shown).
  std::vector<Window*> windows() const;
  Window* keyWindow() const { return key_; }
  void setKeyWindow(Window* window);
  void windowVisibilityChanged(Window* window, bool visible);
  void windowDestroyed(Window* window);

  // Input in screen points, from the host or a test. Touches go to the frontmost window a
  // touch-down hits and stay with it; keys and text go to the first responder.
  void sendTouch(int id, TouchPhase phase, Point screenPoint, double timestamp);
  void sendKey(Key key);
  void sendText(const std::string& utf8);
  void sendMarkedText(const std::string& utf8);
  // A wheel turn over the screen scrolls the scroll view under the point.
  void sendWheel(Point screenPoint, double dx, double dy);
  // While ignoring, new touches are dropped (transitions set this).
  void beginIgnoringInteractionEvents();
  void endIgnoringInteractionEvents();
  bool isIgnoringInteractionEvents() const { return ignoring_ > 0; }

  // Background tasks: held while the application runs in the background; when the background
  // time (600 s on the run loop's clock) runs out, every expiration handler runs once.
  static constexpr double kBackgroundTimeSeconds = 600;
  // main(): the resident set is trimmed this long after launch (ui/ResidentMemory.h).
  static constexpr double kTrimAfterLaunchSeconds = 3;
  BackgroundTaskId beginBackgroundTask(std::function<void()> expirationHandler);
  void endBackgroundTask(BackgroundTaskId id);
  double backgroundTimeRemaining() const;  // a large number while not in the background
  size_t backgroundTaskCount() const { return tasks_.size(); }
  bool isMultitaskingSupported() const { return true; }

  // Push registration: the registrar's token (or error) reaches the delegate on the main
  // thread. enabledRemoteNotificationTypes is what was registered, within what the system
  // settings allow.
  void registerForRemoteNotifications(unsigned types);
  void unregisterForRemoteNotifications();
  unsigned enabledRemoteNotificationTypes() const { return registered_ & allowed_; }
  void setPushRegistrar(std::shared_ptr<PushRegistrar> registrar);
  // The system settings' switch of notification types (all allowed by default).
  void setAllowedRemoteNotificationTypes(unsigned types) { allowed_ = types; }
  // Tests: a remote notification arrives while the application runs.
  void deliverRemoteNotification(const Value& userInfo);
  // A URL handed to the application from outside.
  bool openURLFromOutside(const std::string& url);

  // The status bar: 20 points along the top of the screen as the phone is held, while shown.
  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool hidden, StatusBarAnimation animation = StatusBarAnimation::None);
  StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(StatusBarStyle style, bool animated = false);
  // The way the phone is held: the windows keep their portrait coordinates, and the screen (the
  // desktop window, screenshots, touches) turns with this, so a view the application turned by
  // the same quarter turn stands upright. The status bar runs along the turned top.
  InterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }
  void setStatusBarOrientation(InterfaceOrientation orientation, bool animated = false);
  // In screen (portrait) coordinates: a strip along the right edge in landscape right.
  Rect statusBarFrame() const;
  bool isNetworkActivityIndicatorVisible() const { return activityIndicator_; }
  void setNetworkActivityIndicatorVisible(bool visible);
  // The clock text the status bar shows (tests fix it for stable screenshots).
  void setStatusBarClock(std::function<std::string()> clock);
  std::string statusBarClockText() const;

  // Forwarded to the foundation's application switches.
  void setIdleTimerDisabled(bool disabled);
  bool isIdleTimerDisabled() const;
  void setApplicationIconBadgeNumber(int64_t n);
  int64_t applicationIconBadgeNumber() const;
  bool openURL(const std::string& url);

  // Tests: everything back to the state before launch, running animations and frame callbacks
  // dropped (windows are not touched).
  void resetForTest();

 private:
  Application();
  void expireBackgroundTasks();
  void updateStatusBarWindow();

  std::shared_ptr<ApplicationDelegate> delegate_;
  AppState state_ = AppState::Inactive;
  bool launched_ = false;
  bool terminated_ = false;
  std::vector<Window*> windows_;  // visible ones, by level, then in the order they were shown
  Window* key_ = nullptr;
  std::map<int, Window*> touchWindows_;
  int ignoring_ = 0;

  std::map<BackgroundTaskId, std::function<void()>> tasks_;
  BackgroundTaskId nextTask_ = 1;
  uint64_t backgroundSinceMs_ = 0;
  std::shared_ptr<Timer> expiryTimer_;

  std::shared_ptr<PushRegistrar> registrar_;
  unsigned registered_ = 0;
  unsigned allowed_ = kRemoteNotificationBadge | kRemoteNotificationSound | kRemoteNotificationAlert;
  uint64_t registrationSerial_ = 0;

  bool statusBarHidden_ = false;
  StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
  InterfaceOrientation statusBarOrientation_ = InterfaceOrientation::Portrait;
  bool activityIndicator_ = false;
  std::function<std::string()> clock_;
  std::shared_ptr<Window> statusBarWindow_;
};

}  // namespace ui
