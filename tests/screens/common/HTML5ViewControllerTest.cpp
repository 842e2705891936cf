// The web page for other sites' play links: pushed over a hidden tab bar with its link as the
// title, its progress line following the page's resources to the end, then fading away; a
// failed page shows no message and leaves the line where it was; back and a right swipe leave;
// a page left while loading is never called back.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ScreensTestSupport.h"
#include "app/shell/BaseViewController.h"
#include "screens/details/HTML5ViewController.h"
#include "ui/NotificationCenter.h"
#include "ui/view/EventInjector.h"
#include "ui/view/NavigationController.h"
#include "ui/view/WebView.h"
#include "ui/view/Window.h"

namespace {

using screens::HTML5ViewController;
using vexo_double::FeedFault;

class HTML5PageTest : public screenstest::ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    showWindow();
    auto root = std::make_shared<ui::ViewController>();
    nav_ = std::make_shared<ui::NavigationController>(root);
    window_->setRootViewController(nav_);
    ui::EventInjector::pump();
  }
  void TearDown() override {
    ui::WebView::setFetcherForTest(nullptr);
    held_.clear();
    nav_.reset();
    ScreensTest::TearDown();
  }

  std::shared_ptr<HTML5ViewController> open(const std::string& link) {
    auto page = std::make_shared<HTML5ViewController>(link);
    nav_->pushViewController(page, true);
    ui::EventInjector::advance(0.5);
    return page;
  }
  // Serves pages from a table; replies are held back until release() answers them in order.
  void serveHeld(std::map<std::string, std::string> pages) {
    ui::WebView::setFetcherForTest(
        [this, pages = std::move(pages)](const std::string& url, std::function<void(const ui::HttpResponse&)> done) {
          ui::HttpResponse r;
          r.url = url;
          const auto it = pages.find(url);
          r.status = it == pages.end() ? 404 : 200;
          if (it != pages.end()) r.body.assign(it->second.begin(), it->second.end());
          held_.push_back([r, done] { done(r); });
        });
  }
  void release(size_t n = 1) {
    for (size_t i = 0; i < n && !held_.empty(); ++i) {
      auto reply = held_.front();
      held_.erase(held_.begin());
      reply();
    }
    ui::EventInjector::pump();
  }

  // What the screen shows now (the bar starts to fade once it has been drawn full).
  void drawScreen() { (void)window_->snapshot(); }

  std::shared_ptr<ui::NavigationController> nav_;
  std::vector<std::function<void()>> held_;
};

const char* const kPage = "http://film.example/site/play.html";
const char* const kPageWithFour =
    "<html><head><title>外站播放页</title><link rel=stylesheet href=a.css></head>"
    "<body><img src=b.png><script src=c.js></script></body></html>";

TEST_F(HTML5PageTest, ThePageFromTheDoubleRunsTheBarToTheEndAndItHides) {
  bool hid = false;
  ui::NotificationCenter::defaultCenter().addObserver(this, app::kHideTabBarNotification,
                                                      [&](const ui::Notification&) { hid = true; });
  const std::string link = server_.url("/site/vexo/100004.html");
  auto page = open(link);
  ui::NotificationCenter::defaultCenter().removeObserver(this);
  EXPECT_TRUE(hid) << "the tab bar hides under the page";
  EXPECT_EQ(nav_->topViewController(), page.get());
  EXPECT_EQ(page->videoLinkLabel()->text(), link);
  EXPECT_EQ(page->navigationItem().titleView(), page->videoLinkLabel());
  EXPECT_EQ(page->videoLinkLabel()->frame().height(), 25);
  auto bar = page->chromeBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->identifier(), "html5.progress");
  EXPECT_EQ(bar->frame(), ui::Rect(0, 0, page->view()->bounds().width(), 2));
  EXPECT_GT(bar->superview()->subviews().size(), 1u);
  EXPECT_EQ(bar->superview()->subviews().back(), bar) << "the bar lies above the web view";

  ASSERT_TRUE(waitFor([&] { return !page->webView()->isLoading(); }));
  ui::EventInjector::pump();
  EXPECT_EQ(page->webView()->pageTitle(), "外站播放页");
  EXPECT_EQ(server_.RequestsTo("/site/").size(), 1u);
  EXPECT_EQ(bar->progress(), 1.0);
  EXPECT_EQ(page->webView()->resourceCount, 0) << "the next batch counts from zero";
  EXPECT_EQ(page->webView()->resourceCompletedCount, 0);
  drawScreen();
  ui::EventInjector::advance(0.2);
  EXPECT_FALSE(bar->isHidden()) << "full for a moment";
  ui::EventInjector::advance(1.0);
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(bar->progress(), 0);
}

TEST_F(HTML5PageTest, TheBarFollowsEachFinishedResourceAndNeverGoesBack) {
  serveHeld({{kPage, kPageWithFour},
             {"http://film.example/site/a.css", "p{}"},
             {"http://film.example/site/b.png", "x"},
             {"http://film.example/site/c.js", ";"},
             {"http://film.example/site/next.html", "<html><img src=d.png><img src=e.png></html>"},
             {"http://film.example/site/d.png", "x"},
             {"http://film.example/site/e.png", "x"}});
  auto page = open(kPage);
  auto bar = page->chromeBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->progress(), 0);
  std::vector<double> seen;
  release();  // the page: it names three resources, all requested before any finishes
  seen.push_back(bar->progress());
  EXPECT_EQ(page->webView()->resourceCount, 4);
  ui::EventInjector::advance(0.1);
  expectLooksLike(window_->snapshot(), "html5-loading");
  for (int i = 0; i < 3; ++i) {
    release();
    seen.push_back(bar->progress());
  }
  EXPECT_EQ(seen, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
  drawScreen();
  ui::EventInjector::advance(1.0);
  EXPECT_TRUE(bar->isHidden());

  // A new page in the same screen counts again from zero; the hidden bar stays hidden.
  page->webView()->loadURL("http://film.example/site/next.html");
  release();
  EXPECT_EQ(page->webView()->resourceCount, 3);
  EXPECT_NEAR(bar->progress(), 1.0 / 3, 1e-9);
  release(2);
  EXPECT_EQ(bar->progress(), 1.0);
  drawScreen();
  ui::EventInjector::advance(1.0);
  EXPECT_TRUE(bar->isHidden());

  // Lower progress than the bar shows does not move it back.
  bar->setProgress(0.6, true);
  page->webViewDidReceiveResource(*page->webView(), 1, 4);
  EXPECT_EQ(bar->progress(), 0.6);
  page->webViewDidReceiveResource(*page->webView(), 0, 0);
  EXPECT_EQ(bar->progress(), 0.6);
}

TEST_F(HTML5PageTest, AFailedPageShowsNoMessageAndLeavesTheBarWhereItWas) {
  struct Case {
    const char* what;
    FeedFault fault;
  };
  for (const Case& c : {Case{"404", FeedFault::NotFound}, Case{"500", FeedFault::ServerError},
                        Case{"reset", FeedFault::Reset}, Case{"refused", FeedFault::Refused}}) {
    SCOPED_TRACE(c.what);
    server_.SetFault(c.fault, "/site/");
    auto page = open(server_.url("/site/broken.html"));
    ASSERT_TRUE(waitFor([&] { return !page->webView()->isLoading(); }));
    drawScreen();
    ui::EventInjector::advance(1.0);
    auto bar = page->chromeBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->progress(), 0);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(nav_->topViewController(), page.get()) << "the page stays, without an alert";
    EXPECT_EQ(window_->subviews().size(), 1u) << "nothing is put over the page";
    nav_->popViewController(false);
    ui::EventInjector::pump();
    server_.ClearFaults();
  }

  // A link that is no web address fails at once, the same way.
  auto page = open("javascript:alert(1)");
  EXPECT_FALSE(page->webView()->isLoading());
  EXPECT_EQ(page->chromeBar()->progress(), 0);
  EXPECT_EQ(page->videoLinkLabel()->text(), "javascript:alert(1)");
}

TEST_F(HTML5PageTest, BackAndARightSwipeLeaveAndALeftPageIsNeverCalledBack) {
  serveHeld({{kPage, kPageWithFour}});
  auto page = open(kPage);
  const ui::ViewPtr back = page->navigationItem().leftBarButtonItem()->customView();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->frame().size, ui::Image::named("back").size());
  const ui::Rect b = back->bounds();
  ui::EventInjector::tap(back->convertPoint({b.midX(), b.midY()}, nullptr));
  ui::EventInjector::advance(0.5);
  EXPECT_EQ(nav_->viewControllers().size(), 1u);

  page = open(kPage);
  ui::EventInjector::drag({40, 240}, {260, 240}, 0.2, 8);
  ui::EventInjector::advance(0.5);
  EXPECT_EQ(nav_->viewControllers().size(), 1u);

  // Both pages are gone with their replies still held; answering them reaches no one.
  std::weak_ptr<HTML5ViewController> gone = page;
  page.reset();
  ui::EventInjector::pump();
  EXPECT_TRUE(gone.expired());
  release(held_.size());
  ui::EventInjector::advance(0.5);
}

}  // namespace
