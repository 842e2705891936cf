/*
 * Runs gestures, animations and a taller screen through views in a shown window, with
 * EventInjector supplying touches and moving the clock. Each check depends on the time and the
 * counts left by the steps before it, so inserting or reordering an advance changes what later
 * lines see. Results are read from recognizer actions, presentation values, frames and snapshot
 * pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ViewTestSupport.h"
#include "ui/Device.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/ImageView.h"
#include "ui/view/Screen.h"
#include "ui/view/TabBarController.h"

namespace ui {
namespace {

using uitest::ViewTest;

class GestureTest : public ViewTest {};

TEST_F(GestureTest, PinchOnTheTurnedDisplayAndTapsThatWaitForADoubleTap) {
  auto w = showWindow();
  // The playback display: a quarter turn over the window, a single tap and a pinch on it.
  auto display = View::make<ImageView>(Rect(0, 0, 320, 480));
  display->setUserInteractionEnabled(true);
  display->setTransform(AffineTransform::rotation(M_PI / 2));
  display->setFrame(w->bounds());
  w->addSubview(display);
  std::vector<double> scales;
  auto pinch = std::make_shared<PinchGestureRecognizer>();
  pinch->addAction([&](GestureRecognizer& g) {
    // Only Began is recorded, so one entry means the pinch began once. The downcast holds because
    // this action is added to the pinch recognizer alone.
    if (g.state() == GestureState::Began) scales.push_back(static_cast<PinchGestureRecognizer&>(g).scale());
  });
  display->addGestureRecognizer(pinch);
  int singles = 0, doubles = 0;
  auto doubleTap = std::make_shared<TapGestureRecognizer>();
  doubleTap->setNumberOfTapsRequired(2);
  doubleTap->addAction([&](GestureRecognizer&) { ++doubles; });
  auto singleTap = std::make_shared<TapGestureRecognizer>();
  singleTap->addAction([&](GestureRecognizer&) { ++singles; });
  singleTap->requireToFail(doubleTap);
  display->addGestureRecognizer(doubleTap);
  display->addGestureRecognizer(singleTap);

  EventInjector::pinch({160, 240}, 60, 180, 0.3, 10);
  ASSERT_EQ(scales.size(), 1u);
  EXPECT_GT(scales[0], 1.0);  // spreading: enlarge
  EXPECT_EQ(singles + doubles, 0);

  // One tap: the single tap waits until the double tap has failed.
  EventInjector::tap({160, 240});
  EXPECT_EQ(singles, 0);
  EventInjector::advance(0.4);
  EXPECT_EQ(singles, 1);
  // Two quick taps: the double tap only.
  EventInjector::tap({160, 240}, 2);
  // Waiting again gives a late single tap time to show up; singles must stay at the 1 counted
  // earlier.
  EventInjector::advance(0.4);
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(singles, 1);
}

TEST_F(GestureTest, DelayedAnimationsHoldTheirStartAndTransitionsFlipTheView) {
  auto w = showWindow();
  auto v = View::make<View>(Rect(0, 0, 100, 100));
  v->setBackgroundColor(Color::red());
  w->addSubview(v);
  bool done = false;
  View::animate(
      0.5, 1.0, AnimationOptions{AnimationCurve::Linear}, [&] { v->setAlpha(0); }, [&](bool f) { done = f; });
  EventInjector::advance(0.9, 0.9);
  EXPECT_EQ(v->presentationAlpha(), 1);  // still waiting
  // The clock is now at 1.25 s: 0.25 s past the 1 s delay, half of the 0.5 s run, so alpha is 0.5.
  // The next 0.3 s passes the end at 1.5 s.
  EventInjector::advance(0.35, 0.35);
  EXPECT_NEAR(v->presentationAlpha(), 0.5, 0.02);
  EventInjector::advance(0.3);
  EXPECT_TRUE(done);
  // A flip from the left: the old picture, then the new one; the model changed at once.
  v->setAlpha(1);
  bool flipped = false;
  View::transition(
      v, 0.5, AnimationOptions{AnimationCurve::Linear, false, Transition::FlipFromLeft},
      [&] { v->setBackgroundColor(Color::blue()); }, [&](bool f) { flipped = f; });
  EXPECT_EQ(v->backgroundColor(), Color::blue());
  EventInjector::advance(0.1, 0.1);
  // Pixel (100, 100) is point (50, 50) at two pixels a point, the view's middle, which stays
  // covered while the view narrows. At 0.1 of 0.5 s the flip is before its halfway point; at 0.4 s
  // it is past it.
  EXPECT_EQ(Screen::main().snapshot().pixel(100, 100) & 0xffffff, 0xff0000u);  // the old red, folding
  EventInjector::advance(0.3, 0.3);
  EXPECT_EQ(Screen::main().snapshot().pixel(100, 100) & 0xffffff, 0x0000ffu);
  EventInjector::advance(0.2);
  EXPECT_TRUE(flipped);
}

TEST_F(GestureTest, TheTallScreenGivesEveryoneEightyEightMorePoints) {
  Device::setScreenHeightForTest(568);
  EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 320, 568));
  auto w = showWindow();
  auto tabs = std::make_shared<TabBarController>();
  tabs->setViewControllers({std::make_shared<ViewController>()}, false);
  w->setRootViewController(tabs);
  EventInjector::pump();
  // The bar keeps its 49 points at the bottom edge: 568 - 49 = 519.
  EXPECT_EQ(tabs->tabBar()->frame(), Rect(0, 519, 320, 49));
  EXPECT_EQ(Screen::main().snapshot().pixelHeight(), 1136);
}

}  // namespace
}  // namespace ui
