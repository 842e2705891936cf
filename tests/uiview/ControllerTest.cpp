/*
 * Puts navigation and tab bar controllers into a window and compares the appearance calls of their
 * pages with a scripted order. The pages write to one list owned by the fixture, which take()
 * empties, so an expectation covers just the calls made since the previous one. Animated changes
 * are checked twice: right after the call, when the will-calls have come, and after the clock has
 * passed the slide, when the did-calls follow. Touches are injected at screen points, so several
 * tests also depend on the 320 by 480 layout.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ViewTestSupport.h"
#include "ui/view/NavigationController.h"
#include "ui/view/TabBarController.h"

namespace ui {
namespace {

using uitest::ViewTest;

// Records its life-cycle calls into a shared journal.
class Journal : public ViewController {
 public:
  // The list is borrowed, not owned, and must outlive the controller. The title is set from the
  // member because the parameter has already been moved from.
  Journal(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) { setTitle(name_); }
  void viewDidLoad() override { log_->push_back(name_ + ".load"); }
  void viewWillAppear(bool) override { log_->push_back(name_ + ".willAppear"); }
  void viewDidAppear(bool) override { log_->push_back(name_ + ".didAppear"); }
  void viewWillDisappear(bool) override { log_->push_back(name_ + ".willDisappear"); }
  void viewDidDisappear(bool) override { log_->push_back(name_ + ".didDisappear"); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class ControllerTest : public ViewTest {
 protected:
  std::shared_ptr<Journal> make(const std::string& name) { return std::make_shared<Journal>(name, &log_); }
  // Hands over the calls so far and starts again with none. The clear is needed because a
  // moved-from vector is valid but not guaranteed to be empty.
  std::vector<std::string> take() {
    auto out = std::move(log_);
    log_.clear();
    return out;
  }
  std::vector<std::string> log_;
};

using Calls = std::vector<std::string>;

// Follows one page through an animated push and a pop by touch, checking the calls before and
// after each slide.
TEST_F(ControllerTest, ScriptedPushAndPopGiveTheLifeCycleInOrder) {
  auto w = showWindow();
  auto root = make("root");
  auto nav = std::make_shared<NavigationController>(root);
  w->setRootViewController(nav);
  EventInjector::pump();
  EXPECT_EQ(take(), (Calls{"root.load", "root.willAppear", "root.didAppear"}));

  auto page = make("page");
  nav->pushViewController(page, true);
  // The will-calls come at once, the did-calls when the slide ends.
  EXPECT_EQ(take(), (Calls{"page.load", "root.willDisappear", "page.willAppear"}));
  // Touches are ignored while the slide runs and accepted again once the did-calls are out.
  EXPECT_TRUE(Application::shared().isIgnoringInteractionEvents());
  // The extra 0.05 puts the clock just past the end of the slide.
  EventInjector::advance(NavigationController::kTransitionSeconds + 0.05);
  EXPECT_EQ(take(), (Calls{"root.didDisappear", "page.didAppear"}));
  EXPECT_FALSE(Application::shared().isIgnoringInteractionEvents());
  EXPECT_EQ(nav->topViewController(), page.get());
  EXPECT_EQ(page->navigationController(), nav.get());
  EXPECT_EQ(root->view()->superview(), nullptr);  // the covered view leaves the window

  // The bar's back button pops.
  ASSERT_TRUE(nav->navigationBar()->backButton());
  EXPECT_EQ(nav->navigationBar()->backButton()->currentTitle(), "root");
  // Converting to nullptr gives the point in window coordinates, which is what the injected tap
  // needs.
  const Point back = nav->navigationBar()->backButton()->convertPoint(Point{20, 15}, nullptr);
  EventInjector::tap(back);
  EXPECT_EQ(take(), (Calls{"page.willDisappear", "root.willAppear"}));
  EventInjector::advance(0.5);
  EXPECT_EQ(take(), (Calls{"page.didDisappear", "root.didAppear"}));
  // Once the slide is over, the popped page is off the stack and has no parent, though the test
  // still holds it.
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(page->parentViewController(), nullptr);
}

TEST_F(ControllerTest, ANavigationControllerGoneDuringItsSlideIsNotCalledBack) {
  auto w = showWindow();
  auto nav = std::make_shared<NavigationController>(make("root"));
  w->setRootViewController(nav);
  EventInjector::pump();
  nav->pushViewController(make("page"), true);
  // The window lets it go mid-slide; the slide's end must not reach the freed controller.
  w->setRootViewController(nullptr);
  // The window has given up its reference above, so this one must go too for the controller to be
  // freed in mid-slide.
  nav.reset();
  EventInjector::advance(NavigationController::kTransitionSeconds + 0.1);
  // The push had switched touches off in the shared application. They must come back although the
  // controller that did it is gone, or later touches would be ignored too.
  EXPECT_FALSE(Application::shared().isIgnoringInteractionEvents());
}

// Also covers a push that arrives during another one's slide.
TEST_F(ControllerTest, PopToRootSkipsTheControllersInBetween) {
  auto w = showWindow();
  auto root = make("root");
  auto nav = std::make_shared<NavigationController>(root);
  w->setRootViewController(nav);
  nav->pushViewController(make("a"), false);
  nav->pushViewController(make("b"), false);
  take();
  // Both a and b are returned, but a was covered by b and gets no appearance calls; b leaves and
  // root appears directly.
  auto popped = nav->popToRootViewController(false);
  EXPECT_EQ(popped.size(), 2u);
  EXPECT_EQ(take(), (Calls{"b.willDisappear", "root.willAppear", "b.didDisappear", "root.didAppear"}));
  // A push while another slides finishes the first one at once.
  nav->pushViewController(make("c"), true);
  // The second push first brings the running one to its end: root.didDisappear and c.didAppear
  // come before d.load. So c has fully appeared before it is told to disappear, and the calls stay
  // paired.
  nav->pushViewController(make("d"), true);
  EXPECT_EQ(take(), (Calls{"c.load", "root.willDisappear", "c.willAppear", "root.didDisappear", "c.didAppear", "d.load",
                           "c.willDisappear", "d.willAppear"}));
  EventInjector::advance(0.5);
  EXPECT_EQ(take(), (Calls{"c.didDisappear", "d.didAppear"}));
}

// Refuses the fourth tab, found by comparing addresses, and records the titles of those selected.
class RefusingDelegate : public TabBarControllerDelegate {
 public:
  bool tabBarControllerShouldSelect(TabBarController& t, ViewController& vc) override {
    return &vc != t.viewControllers()[3].get();
  }
  void tabBarControllerDidSelect(TabBarController&, ViewController& vc) override { selected.push_back(vc.title()); }
  std::vector<std::string> selected;
};

// Each tab is a navigation controller around a journal of the same name, so the log shows the
// inner page and the delegate's list the outer controller.
TEST_F(ControllerTest, TabBarSelectsByTapAsksItsDelegateAndShowsTheBadge) {
  auto w = showWindow();
  auto tabs = std::make_shared<TabBarController>();
  std::vector<std::shared_ptr<ViewController>> five;
  std::shared_ptr<Journal> firstRoot;
  for (const char* name : {"hot", "category", "mine", "find", "more"}) {
    auto r = make(name);
    if (!firstRoot) firstRoot = r;
    auto nav = std::make_shared<NavigationController>(r);
    nav->setTitle(name);
    five.push_back(nav);
  }
  tabs->setViewControllers(five, false);
  auto delegate = std::make_shared<RefusingDelegate>();
  tabs->setDelegate(delegate);
  w->setRootViewController(tabs);
  // Only the first tab has loaded its page; another tab's page loads when it is first selected.
  EXPECT_EQ(take(), (Calls{"hot.load", "hot.willAppear", "hot.didAppear"}));

  // Five slots of 64 points; tap the third.
  auto bar = tabs->tabBar();
  EXPECT_EQ(bar->frame(), Rect(0, 431, 320, 49));
  // The third slot spans x from 128 to 192, so its centre is 160; y = 455 lies within the bar,
  // which runs from 431 to 480.
  EventInjector::tap({64 * 2 + 32, 455});
  EXPECT_EQ(tabs->selectedIndex(), 2u);
  // Changing tabs is not animated: both calls of the old page come first, then the new one loads
  // and appears, with no clock to advance.
  EXPECT_EQ(take(), (Calls{"hot.willDisappear", "hot.didDisappear", "mine.load", "mine.willAppear", "mine.didAppear"}));
  EXPECT_EQ(delegate->selected, std::vector<std::string>{"mine"});
  // The refused tab leaves everything as it was.
  EventInjector::tap({64 * 3 + 32, 455});
  EXPECT_EQ(tabs->selectedIndex(), 2u);
  EXPECT_TRUE(take().empty());

  five[2]->tabBarItem().setBadgeValue(std::string("3"));
  EXPECT_NE(bar->describe().find("badge2=\"3\""), std::string::npos);

  // Tapping the selected tab pops its stack to the root.
  auto nav = std::static_pointer_cast<NavigationController>(five[2]);
  // Puts a second page on the third tab's stack, so that tapping the selected tab has something to
  // pop. The pop slides, hence the advance after the tap.
  nav->pushViewController(make("pushed"), false);
  take();
  EventInjector::tap({64 * 2 + 32, 455});
  EventInjector::advance(0.5);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

// The tab bar leaves with the pushed page and returns with the pop, and the content area follows:
// 480 points high without the bar, 480 - 49 = 431 with it.
TEST_F(ControllerTest, HidesBottomBarWhenPushedSlidesTheTabBarAway) {
  auto w = showWindow();
  auto tabs = std::make_shared<TabBarController>();
  auto nav = std::make_shared<NavigationController>(make("root"));
  tabs->setViewControllers({nav}, false);
  w->setRootViewController(tabs);
  auto page = make("page");
  page->setHidesBottomBarWhenPushed(true);
  nav->pushViewController(page, true);
  EventInjector::advance(0.5);
  EXPECT_TRUE(tabs->tabBar()->isHidden());
  EXPECT_EQ(tabs->contentView()->frame().height(), 480);
  // Below the 20-point status bar and the 44-point bar, to the bottom of the screen.
  EXPECT_EQ(page->view()->convertRect(page->view()->bounds(), nullptr), Rect(0, 64, 320, 416));
  nav->popViewController(true);
  EventInjector::advance(0.5);
  EXPECT_FALSE(tabs->tabBar()->isHidden());
  EXPECT_EQ(tabs->tabBar()->frame(), Rect(0, 431, 320, 49));
  EXPECT_EQ(tabs->contentView()->frame().height(), 431);
}

// A factory registered under a name takes the place of an interface file; a name without one gives
// a null pointer.
TEST_F(ControllerTest, FactoriesStandInForInterfaceFiles) {
  ViewController::registerFactory("Journal", [this] { return make("made"); });
  auto vc = ViewController::instantiate("Journal");
  ASSERT_TRUE(vc);
  EXPECT_EQ(vc->title(), "made");
  EXPECT_EQ(ViewController::instantiate("Missing"), nullptr);
  // The view is built on first use only.
  EXPECT_FALSE(vc->isViewLoaded());
  EXPECT_TRUE(take().empty());
  vc->view();
  EXPECT_EQ(take(), Calls{"made.load"});
}

}  // namespace
}  // namespace ui
