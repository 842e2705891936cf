/*
 * Drives the application object, its windows, the status bar and a web view through scripted
 * events, and compares the order of the resulting calls with a fixed list. Delegates append a word
 * per callback to a log, so one comparison covers both which calls came and in what order. Answers
 * that arrive later are held back until the test pumps the run loop, advances its clock or runs a
 * stored reply, which makes the moments in between observable. The application object is shared,
 * so a test sets its own delegate before it launches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ViewTestSupport.h"
#include "ui/NotificationCenter.h"
#include "ui/view/Screen.h"
#include "ui/view/WebView.h"
#include "ui/view/Window.h"

namespace ui {
namespace {

using uitest::ViewTest;

// Logs the callbacks in one list; device tokens go to a list of their own and leave no entry in
// the log.
class Delegate : public ApplicationDelegate {
 public:
  bool didFinishLaunching(Application&, const Value&) override {
    log.push_back("launch");
    return true;
  }
  void willResignActive(Application&) override { log.push_back("resign"); }
  // Starts a background task whose expiration handler ends it. The handler reads the id from the
  // member, not from a captured copy, because the id is not known until beginBackgroundTask has
  // returned. It also captures this, so the delegate must outlive the task.
  void didEnterBackground(Application& app) override {
    log.push_back("background");
    task = app.beginBackgroundTask([this, &app] {
      log.push_back("expired");
      app.endBackgroundTask(task);
      task = kInvalidBackgroundTask;
    });
  }
  void willEnterForeground(Application&) override { log.push_back("foreground"); }
  void didBecomeActive(Application&) override { log.push_back("active"); }
  void willTerminate(Application&) override { log.push_back("terminate"); }
  void didRegisterForRemoteNotifications(Application&, const Data& token) override { tokens.push_back(token); }
  void didFailToRegisterForRemoteNotifications(Application&, const std::string& e) override {
    log.push_back("fail " + e);
  }
  void didReceiveRemoteNotification(Application&, const Value& info) override {
    log.push_back("push " + info["aps"]["alert"].stringValue());
  }
  std::vector<std::string> log;
  std::vector<Data> tokens;
  BackgroundTaskId task = kInvalidBackgroundTask;
};

// Refuses registration, but through the run loop: the answer comes at a later pump, not inside
// registerDevice. That gap lets a test abandon a registration while its answer is still on the
// way.
class FailingRegistrar : public PushRegistrar {
 public:
  void registerDevice(unsigned, std::function<void(bool, Data, std::string)> done) override {
    RunLoop::post([done] { done(false, Data(), "no network"); });
  }
  void unregisterDevice() override {}
};

class ApplicationTest : public ViewTest {};

// Walks through one whole life of the application, including calls that come too early or twice
// and must leave no trace in the log.
TEST_F(ApplicationTest, LifeCycleEventsAreInjectedInTheirOrder) {
  Application& app = Application::shared();
  auto d = std::make_shared<Delegate>();
  app.setDelegate(d);
  std::vector<std::string> notes;
  ScopedObservation obs;
  // An empty name subscribes to notifications of all names; the prefix test then keeps those of
  // the application.
  obs.observe("", [&](const Notification& n) {
    if (n.name.rfind("Application", 0) == 0) notes.push_back(n.name);
  });
  app.becomeActive();  // before launch: ignored
  app.launch();
  // Launching leads straight to the active state, with no separate call. The earlier becomeActive
  // has left no entry, or "active" would stand first.
  EXPECT_EQ(d->log, (std::vector<std::string>{"launch", "active"}));
  EXPECT_EQ(app.state(), AppState::Active);
  app.enterBackground();
  EXPECT_EQ(app.state(), AppState::Background);
  // The one task is the one the delegate began in didEnterBackground; the allowance starts at 600
  // seconds.
  EXPECT_EQ(app.backgroundTaskCount(), 1u);
  EXPECT_NEAR(app.backgroundTimeRemaining(), 600, 1e-6);
  app.enterBackground();  // twice: ignored
  // The background time runs out on the run loop's clock: the expiration handler runs.
  EventInjector::advance(601, 60);
  EXPECT_EQ(app.backgroundTaskCount(), 0u);
  app.becomeActive();  // from the background: through the foreground first
  app.terminate();
  app.terminate();
  // Going to the background from the active state passes through "resign" first, and coming back
  // passes through "foreground". "expired" stands between them because the time ran out while in
  // the background. The second enterBackground and the second terminate add nothing.
  EXPECT_EQ(d->log, (std::vector<std::string>{"launch", "active", "resign", "background", "expired", "foreground",
                                              "active", "terminate"}));
  // One notification for each logged step except "expired", which is a task's handler and not a
  // change of state: seven names against eight log entries.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       kApplicationDidFinishLaunchingNotification, kApplicationDidBecomeActiveNotification,
                       kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
                       kApplicationWillEnterForegroundNotification, kApplicationDidBecomeActiveNotification,
                       kApplicationWillTerminateNotification}));
}

// The first half uses the default registrar, which yields a token without a network; the second
// half replaces it with one that fails.
TEST_F(ApplicationTest, PushRegistrationDeliversALocalTokenAndReceivedNotifications) {
  Application& app = Application::shared();
  auto d = std::make_shared<Delegate>();
  app.setDelegate(d);
  app.launch();
  app.registerForRemoteNotifications(kRemoteNotificationBadge | kRemoteNotificationSound | kRemoteNotificationAlert);
  EXPECT_TRUE(d->tokens.empty());  // later, on the main thread
  EventInjector::pump();
  ASSERT_EQ(d->tokens.size(), 1u);
  EXPECT_EQ(d->tokens[0].size(), 32u);
  app.registerForRemoteNotifications(7);
  EventInjector::pump();
  EXPECT_EQ(d->tokens[1], d->tokens[0]);  // the same token every time
  EXPECT_EQ(app.enabledRemoteNotificationTypes(), 7u);
  // The enabled types are those both asked for and allowed: 7 was asked for, but with the badge
  // alone allowed, the badge is what remains.
  app.setAllowedRemoteNotificationTypes(kRemoteNotificationBadge);
  EXPECT_EQ(app.enabledRemoteNotificationTypes(), kRemoteNotificationBadge);
  app.unregisterForRemoteNotifications();
  EXPECT_EQ(app.enabledRemoteNotificationTypes(), 0u);

  app.setPushRegistrar(std::make_shared<FailingRegistrar>());
  // Two registrations are made and both answers are pending when the loop is pumped. The first was
  // given up in between, so the failure must be logged once, not twice.
  app.registerForRemoteNotifications(7);
  app.unregisterForRemoteNotifications();  // an answer for an abandoned registration is dropped
  app.registerForRemoteNotifications(7);
  EventInjector::pump();
  EXPECT_EQ(std::count(d->log.begin(), d->log.end(), "fail no network"), 1);
  app.deliverRemoteNotification(Value(Dictionary{{"aps", Value(Dictionary{{"alert", "推送成功！"}})}}));
  EXPECT_EQ(d->log.back(), "push 推送成功！");
}

// Hiding has two sides: the reported state and frame change at once, while the drawn bar fades
// over time.
TEST_F(ApplicationTest, StatusBarHidesWithAFadeAndReportsItsFrame) {
  Application& app = Application::shared();
  // A fixed time keeps the drawn bar the same from run to run.
  app.setStatusBarClock([] { return std::string("12:00"); });
  app.launch();
  showWindow();
  EXPECT_EQ(app.statusBarFrame(), Rect(0, 0, 320, 20));
  // The bar takes the top 20 points of the 480, which leaves 460 starting at y = 20.
  EXPECT_EQ(Screen::main().applicationFrame(), Rect(0, 20, 320, 460));
  app.setStatusBarStyle(StatusBarStyle::BlackTranslucent);
  app.setStatusBarHidden(true, StatusBarAnimation::Fade);
  EXPECT_TRUE(app.isStatusBarHidden());
  EXPECT_EQ(app.statusBarFrame(), Rect());
  // Still fading out: the top rows are dark, then the window shows through.
  const uint32_t during = Screen::main().snapshot().pixel(100, 10);
  EventInjector::advance(0.3);
  const uint32_t after = Screen::main().snapshot().pixel(100, 10);
  EXPECT_NE(during, after);
  EXPECT_EQ(after, 0xffffffffu);
  // Without an animation the bar is back in the very next snapshot, with no need to advance the
  // clock.
  app.setStatusBarHidden(false);
  EXPECT_NE(Screen::main().snapshot().pixel(100, 10), 0xffffffffu);
}

// The list runs from the bottom window to the top one. Level decides first; among equal levels,
// the window that arrived last is on top.
TEST_F(ApplicationTest, WindowsStackByLevelThenByTheOrderTheyWereShown) {
  Application& app = Application::shared();
  auto normal = showWindow();
  auto alert = std::make_shared<Window>();
  alert->setWindowLevel(kWindowLevelAlert);
  auto keyboard = std::make_shared<Window>();
  keyboard->setWindowLevel(kWindowLevelKeyboard);
  auto later = std::make_shared<Window>();
  // Shown in an order that differs from the order of levels, so the expected list can't come about
  // by showing order alone.
  alert->setHidden(false);
  keyboard->setHidden(false);
  later->setHidden(false);
  // Picks out this test's four windows, so that others in the shared application don't disturb the
  // comparison.
  auto mine = [&] {
    std::vector<Window*> out;
    for (Window* w : app.windows())
      if (w == normal.get() || w == alert.get() || w == keyboard.get() || w == later.get()) out.push_back(w);
    return out;
  };
  EXPECT_EQ(mine(), (std::vector<Window*>{normal.get(), later.get(), keyboard.get(), alert.get()}));
  // A level change moves a shown window; shown again, a window goes on top of its equals.
  keyboard->setWindowLevel(kWindowLevelNormal);
  EXPECT_EQ(mine(), (std::vector<Window*>{normal.get(), later.get(), keyboard.get(), alert.get()}));
  // Hiding and showing again counts as a new arrival, so normal moves above later and keyboard.
  normal->setHidden(true);
  normal->setHidden(false);
  EXPECT_EQ(mine(), (std::vector<Window*>{later.get(), keyboard.get(), normal.get(), alert.get()}));
  alert->setWindowLevel(-1);
  EXPECT_EQ(mine(), (std::vector<Window*>{alert.get(), later.get(), keyboard.get(), normal.get()}));
  // A hidden window's level change takes effect when it is shown.
  later->setHidden(true);
  later->setWindowLevel(kWindowLevelStatusBar);
  EXPECT_EQ(mine(), (std::vector<Window*>{alert.get(), keyboard.get(), normal.get()}));
  later->setHidden(false);
  EXPECT_EQ(mine(), (std::vector<Window*>{alert.get(), keyboard.get(), normal.get(), later.get()}));
  // What is drawn follows the same order: the top window's colour wins where they overlap.
  later->setBackgroundColor(Color::rgb(1, 0, 0));
  normal->setBackgroundColor(Color::rgb(0, 0, 1));
  EXPECT_EQ(Screen::main().snapshot().pixel(100, 300), 0xffff0000u);
  later->setHidden(true);
  EXPECT_EQ(Screen::main().snapshot().pixel(100, 300), 0xff0000ffu);
  alert->setHidden(true);
  keyboard->setHidden(true);
}

// Turns resource callbacks into progress entries of the form finished/requested, taken at the
// moment of the call.
class CountingWebView : public WebView {
 public:
  using WebView::WebView;
  // A new page starts both counts afresh, so the identifiers handed out begin at 0 again.
  void didStartProvisionalLoad() override {
    requested = 0;
    finished = 0;
    events.push_back("start");
  }
  // Returns the count before raising it, which makes it a distinct identifier for each request of
  // a page.
  int identifierForInitialRequest(const std::string& url) override {
    events.push_back("request " + url);
    return requested++;
  }
  void resourceDidFinishLoading(int) override {
    events.push_back(std::to_string(++finished) + "/" + std::to_string(requested));
  }
  void resourceDidFailLoading(int, const std::string&) override { events.push_back("failed"); }
  int requested = 0, finished = 0;
  std::vector<std::string> events;
};

// Refuses addresses containing "blocked" and logs how a load begins and ends.
class WebLog : public WebViewDelegate {
 public:
  bool webViewShouldStartLoad(WebView&, const std::string& url, WebNavigationType) override {
    return url.find("blocked") == std::string::npos;
  }
  void webViewDidStartLoad(WebView&) override { log.push_back("didStart"); }
  void webViewDidFinishLoad(WebView&) override { log.push_back("didFinish"); }
  void webViewDidFailLoad(WebView&, int code, const std::string&) override {
    log.push_back("didFail " + std::to_string(code));
  }
  std::vector<std::string> log;
};

TEST_F(ApplicationTest, WebViewCountsThePageAndItsResources) {
  std::vector<std::function<void()>> replies;
  // Stores the reply instead of giving it, so the test decides when each request is answered.
  // Addresses containing "missing" get 404, and only the page itself has a body.
  WebView::setFetcherForTest([&](const std::string& url, std::function<void(const HttpResponse&)> done) {
    HttpResponse r;
    r.status = url.find("missing") != std::string::npos ? 404 : 200;
    r.url = url;
    if (url == "http://v.example.com/play/1") {
      // The markup mixes single, double and absent quotes, an upper-case attribute, a repeated
      // picture, a plain link and an inline data picture. Four addresses are to be fetched: the
      // repeat counts once, the link and the data picture not at all.
      const std::string page =
          "<html><head><title> 第1集 \n 在线观看 </title><link rel='stylesheet' href='/s.css'>"
          "<script src=\"a.js\"></script></head><body><img src=/p.jpg><img SRC='missing.png'>"
          "<img src='/p.jpg'><a href='/other'>x</a><img src='data:image/png;base64,AA'></body></html>";
      r.body.assign(page.begin(), page.end());
    }
    replies.push_back([done, r] { done(r); });
  });
  auto web = View::make<CountingWebView>(Rect(0, 64, 320, 416));
  auto d = std::make_shared<WebLog>();
  web->setDelegate(d);
  web->loadURL("http://v.example.com/play/1");
  EXPECT_TRUE(web->isLoading());
  ASSERT_EQ(replies.size(), 1u);
  replies[0]();
  // Runs of blanks and the line break inside the title shrink to one space, and those at its ends
  // go.
  EXPECT_EQ(web->pageTitle(), "第1集 在线观看");
  ASSERT_EQ(replies.size(), 5u);  // the page named four distinct resources
  for (size_t i = 1; i < replies.size(); ++i) replies[i]();
  // "a.js" resolves against the page's folder, /play/, and "/s.css" against the host. All
  // resources are requested before the page itself counts as finished, hence "1/5" and not "1/1".
  // The 404 is logged as a failure and doesn't raise the count, which ends at 4 of 5.
  EXPECT_EQ(web->events, (std::vector<std::string>{
                             "start", "request http://v.example.com/play/1", "request http://v.example.com/s.css",
                             "request http://v.example.com/play/a.js", "request http://v.example.com/p.jpg",
                             "request http://v.example.com/play/missing.png", "1/5", "2/5", "3/5", "4/5", "failed"}));
  // A missing picture does not fail the page: the delegate hears that the load finished.
  EXPECT_EQ(d->log, (std::vector<std::string>{"didStart", "didFinish"}));
  EXPECT_FALSE(web->isLoading());

  // Refused by the delegate: nothing happens; another scheme: fails at once.
  web->loadURL("http://blocked.example.com/");
  web->loadURL("file:///etc/passwd");
  EXPECT_EQ(d->log.back(), "didFail " + std::to_string(kHttpErrorUnsupportedURL));
  // The fetcher refers to the local list of replies, so it has to be removed before that list goes
  // out of scope.
  WebView::setFetcherForTest(nullptr);
}

}  // namespace
}  // namespace ui
