/*
 * Checks looking up views by identifier, class or text, the test for whether a view is shown, the
 * text dumps and the list of controls without a size. SetUp builds one small tree in window_,
 * which tests reach through member pointers and then change: they hide, fade or move a view and
 * ask the finder again. The allBy calls and zeroSizeControls are given a window to search, while
 * the shownBy calls and dumpScreen take none and look over the application's windows. One test
 * joins the finder to EventInjector by tapping the point found for a view.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ViewTestSupport.h"
#include "ui/view/Button.h"
#include "ui/view/Label.h"
#include "ui/view/ScrollView.h"
#include "ui/view/TextField.h"
#include "ui/view/View.h"
#include "ui/view/ViewController.h"
#include "ui/view/ViewFinder.h"
#include "ui/view/Window.h"

namespace ui {
namespace {

using uitest::ViewTest;

// A window with a small tree: a named button holding its title, a label, a hidden branch with
// a label of the same text, and a clipping box whose child lies outside it.
class ViewFinderTest : public ViewTest {
 protected:
  // The base class goes first because it sets up the headless application and resets the state
  // that the new window relies on. showWindow() also stores the window in window_, which the tests
  // search.
  void SetUp() override {
    ViewTest::SetUp();
    auto w = showWindow();
    button_ = View::make<Button>(Rect(20, 40, 100, 44));
    button_->setIdentifier("play");
    button_->setTitle("播放", ControlStateNormal);
    w->addSubview(button_);
    label_ = View::make<Label>(Rect(20, 100, 200, 20));
    label_->setIdentifier("caption");
    label_->setText("第一集 Episode 1");
    w->addSubview(label_);
    hiddenBox_ = View::make<View>(Rect(0, 200, 320, 50));
    hiddenBox_->setHidden(true);
    auto hiddenLabel = View::make<Label>(Rect(0, 0, 100, 20));
    hiddenLabel->setIdentifier("caption");
    hiddenLabel->setText("第一集 Episode 1");
    hiddenBox_->addSubview(hiddenLabel);
    w->addSubview(hiddenBox_);
    clip_ = View::make<View>(Rect(0, 300, 100, 50));
    clip_->setClipsToBounds(true);
    // Starts at x 150 in a box only 100 wide, so none of it is left once clip_ clips to its
    // bounds.
    outside_ = View::make<Label>(Rect(150, 0, 50, 20));
    outside_->setIdentifier("outside");
    outside_->setText("outside");
    clip_->addSubview(outside_);
    w->addSubview(clip_);
    EventInjector::pump();
  }

  std::shared_ptr<Button> button_;
  std::shared_ptr<Label> label_, outside_;
  std::shared_ptr<View> hiddenBox_, clip_;
};

TEST_F(ViewFinderTest, FindsByIdentifierClassAndTextAndPrefersWhatIsShown) {
  // The search by window counts hidden views too: label_ and its twin in hiddenBox_ make 2.
  EXPECT_EQ(ViewFinder::allByIdentifier(*window_, "caption").size(), 2u);
  EXPECT_TRUE(ViewFinder::allByIdentifier(*window_, "").empty()) << "views without a name match no name";
  EXPECT_EQ(ViewFinder::shownByIdentifier("caption"), label_.get()) << "the hidden twin is not shown";
  EXPECT_EQ(ViewFinder::shownByIdentifier("play"), button_.get());
  EXPECT_EQ(ViewFinder::shownByIdentifier("outside"), nullptr) << "clipped away by its superview";

  // A button's title is the text of the label it holds.
  View* title = ViewFinder::shownByText("播放");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->superview(), button_.get());
  // "Episode" is only part of the caption's text, so the exact match finds nothing while the
  // looser one finds label_.
  EXPECT_EQ(ViewFinder::shownByText("Episode", ViewFinder::TextMatch::Exact), nullptr);
  EXPECT_EQ(ViewFinder::shownByText("Episode", ViewFinder::TextMatch::Contains), label_.get());

  // Class names as the dump writes them; the exact class only.
  EXPECT_EQ(ViewFinder::allByClass(*window_, "Button").size(), 1u);
  EXPECT_EQ(ViewFinder::allByClass(*window_, "ui::Button").size(), 1u);
  EXPECT_EQ(ViewFinder::allByClass(*window_, "Control").size(), 0u);
  // At least four: label_, its hidden twin, outside_ and the label that holds the button's title.
  EXPECT_GE(ViewFinder::allByClass(*window_, "Label").size(), 4u);

  // Showing the branch puts the twin on top (drawn later): it is the one found.
  hiddenBox_->setHidden(false);
  EXPECT_EQ(ViewFinder::shownByIdentifier("caption")->superview(), hiddenBox_.get());
  // Puts both captions out of sight by different means, label_ by its alpha and the twin by its
  // parent, so neither is left to find.
  label_->setAlpha(0);
  hiddenBox_->setHidden(true);
  EXPECT_EQ(ViewFinder::shownByIdentifier("caption"), nullptr) << "transparent and hidden";
}

TEST_F(ViewFinderTest, ShownNeedsAVisibleWindowAndPlaceInsideIt) {
  EXPECT_TRUE(ViewFinder::isShown(*button_));
  // The window is 320 wide: a button starting at 330 lies wholly outside, while one from 300 to
  // 400 still has 20 points inside.
  button_->setFrame(Rect(330, 40, 100, 44));
  EXPECT_FALSE(ViewFinder::isShown(*button_)) << "past the window's right edge";
  button_->setFrame(Rect(300, 40, 100, 44));
  EXPECT_TRUE(ViewFinder::isShown(*button_)) << "partly inside";
  auto loose = View::make<Label>(Rect(0, 0, 10, 10));
  EXPECT_FALSE(ViewFinder::isShown(*loose)) << "in no window";

  // A window in front wins over the one behind.
  auto front = std::make_shared<Window>();
  // Both windows hold a view named "play", so the pointer that comes back tells which window won.
  // Hiding the front one again hands the name back to button_.
  front->setWindowLevel(kWindowLevelAlert);
  auto other = View::make<Button>(Rect(0, 0, 50, 50));
  other->setIdentifier("play");
  front->addSubview(other);
  front->setHidden(false);
  EXPECT_EQ(ViewFinder::shownByIdentifier("play"), other.get());
  front->setHidden(true);
  EXPECT_EQ(ViewFinder::shownByIdentifier("play"), button_.get());
}

TEST_F(ViewFinderTest, TapsLandAtTheScreenCentreOfTheFoundView) {
  int taps = 0;
  button_->addAction(ControlEventTouchUpInside, [&](Control&) { ++taps; });
  // The title's centre falls on the button's own: 20 + 100 / 2 = 70 and 40 + 44 / 2 = 62.
  const Point c = ViewFinder::screenCenter(*ViewFinder::shownByText("播放"));
  EXPECT_DOUBLE_EQ(c.x, 70);
  EXPECT_DOUBLE_EQ(c.y, 62);
  // The point came from the title label, but the touch has to reach the button around it for the
  // action to count.
  EventInjector::tap(c);
  EXPECT_EQ(taps, 1);
}

TEST_F(ViewFinderTest, TheDumpNamesViewsAndCoversEveryWindow) {
  const std::string tree = window_->dumpTree();
  // Two leading spaces mark a direct child of the window. The newline closes the pattern, so a
  // further attribute on the line would make it fail.
  EXPECT_NE(tree.find("  Button {{20, 40}, {100, 44}} id=\"play\" title=\"播放\"\n"), std::string::npos) << tree;
  EXPECT_NE(tree.find("  Label {{20, 100}, {200, 20}} id=\"caption\" noTouch text=\"第一集 Episode 1\"\n"),
            std::string::npos)
      << tree;
  const std::string screen = ViewFinder::dumpScreen();
  // rfind with position 0 can match only at the very start, so a result of 0 means the dump begins
  // with this text.
  EXPECT_EQ(screen.rfind("window 0 (level 0, key):\nWindow {{0, 0}, {320, 480}}\n", 0), 0u) << screen;
  EXPECT_NE(screen.find(tree), std::string::npos);
}

TEST_F(ViewFinderTest, VisibleTextIsWhatTheViewDraws) {
  auto field = View::make<TextField>(Rect(0, 0, 200, 30));
  field->setPlaceholder("搜索");
  EXPECT_EQ(field->visibleText(), "搜索") << "the placeholder while empty";
  field->setText("abc");
  EXPECT_EQ(field->visibleText(), "abc");
  field->setSecureTextEntry(true);
  EXPECT_EQ(field->visibleText().find("abc"), std::string::npos) << "a secure field never shows its text";
  EXPECT_FALSE(field->visibleText().empty());
  EXPECT_EQ(button_->visibleText(), "") << "the title belongs to the button's label";
}

TEST_F(ViewFinderTest, ZeroSizeControlsAreListedWithTheirPlace) {
  // The tree from SetUp holds no control without a size, so whatever is listed later was added by
  // this test.
  EXPECT_TRUE(ViewFinder::zeroSizeControls(*window_).empty());
  // A button sized from a picture that is missing: no size at all.
  auto empty = View::make<Button>();
  empty->setIdentifier("missing-art");
  auto bar = View::make<View>(Rect(0, 430, 320, 50));
  bar->addSubview(empty);
  window_->addSubview(bar);
  // A flat one, and one in a hidden branch (not reported: nobody can see or touch it).
  auto flat = View::make<Button>(Rect(0, 0, 80, 0));
  window_->addSubview(flat);
  hiddenBox_->addSubview(View::make<Button>());
  // Views that are no controls may be empty (a label without text).
  window_->addSubview(View::make<Label>());

  const std::vector<std::string> found = ViewFinder::zeroSizeControls(*window_);
  // Four empty views were added and two count: the hidden button and the plain label are left out.
  // One zero side is enough, as flat is 80 by 0.
  ASSERT_EQ(found.size(), 2u);
  // The order follows the tree, where bar was added before flat. The path after "in" runs from the
  // window down to the control's parent.
  EXPECT_EQ(found[0], "Button {{0, 0}, {0, 0}} id=\"missing-art\" in Window > View");
  EXPECT_EQ(found[1], "Button {{0, 0}, {80, 0}} in Window");
}

TEST_F(ViewFinderTest, RegisteredScreenNamesAreListedSorted) {
  // Registered in reverse order, so a sorted result cannot come from the order of registration
  // alone.
  ViewController::registerFactory("ZzFinderTestScreen", [] { return std::make_shared<ViewController>(); });
  ViewController::registerFactory("AaFinderTestScreen", [] { return std::make_shared<ViewController>(); });
  const std::vector<std::string> names = ViewController::registeredNames();
  const auto a = std::find(names.begin(), names.end(), "AaFinderTestScreen");
  const auto z = std::find(names.begin(), names.end(), "ZzFinderTestScreen");
  ASSERT_NE(a, names.end());
  ASSERT_NE(z, names.end());
  EXPECT_LT(a, z);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

}  // namespace
}  // namespace ui
