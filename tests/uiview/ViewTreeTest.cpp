#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ViewTestSupport.h"
#include "ui/view/Button.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/Label.h"
#include "ui/view/View.h"

namespace ui {
namespace {

using uitest::ViewTest;

class ViewTreeTest : public ViewTest {};

void expectRect(const Rect& r, double x, double y, double w, double h) {
  EXPECT_NEAR(r.x(), x, 1e-9) << r.toString();
  EXPECT_NEAR(r.y(), y, 1e-9) << r.toString();
  EXPECT_NEAR(r.width(), w, 1e-9) << r.toString();
  EXPECT_NEAR(r.height(), h, 1e-9) << r.toString();
}

TEST_F(ViewTreeTest, FrameBoundsAndCentreFollowEachOtherUnderATransform) {
  auto v = View::make<View>(Rect(10, 20, 100, 50));
  EXPECT_EQ(v->center(), (Point{60, 45}));
  v->setBounds(Rect(0, 0, 200, 50));  // grows about the centre
  expectRect(v->frame(), -40, 20, 200, 50);

  // The landscape trick: a quarter turn, then the portrait window's frame.
  auto display = View::make<View>(Rect(0, 0, 320, 480));
  display->setTransform(AffineTransform::rotation(M_PI / 2));
  display->setFrame(Rect(0, 0, 320, 480));
  expectRect(display->bounds(), 0, 0, 480, 320);
  expectRect(display->frame(), 0, 0, 320, 480);
  // Negative and non-finite frames are refused or standardised.
  v->setFrame(Rect(0, 0, NAN, 5));
  expectRect(v->frame(), -40, 20, 200, 50);
}

TEST_F(ViewTreeTest, SubviewOrderMovesAndCyclesAreRefused) {
  auto root = View::make<View>(Rect(0, 0, 100, 100));
  auto a = View::make<View>(), b = View::make<View>(), c = View::make<View>();
  root->addSubview(a);
  root->addSubview(b);
  root->insertSubviewBelow(c, a.get());
  ASSERT_EQ(root->subviews().size(), 3u);
  EXPECT_EQ(root->subviews()[0], c);
  root->bringSubviewToFront(c.get());
  EXPECT_EQ(root->subviews().back(), c);
  // Moving a view to another parent takes it from the first.
  b->addSubview(a);
  EXPECT_EQ(root->subviews().size(), 2u);
  EXPECT_EQ(a->superview(), b.get());
  a->addSubview(root);  // root is an ancestor of a: refused
  EXPECT_EQ(root->superview(), nullptr);
  a->setTag(7);
  EXPECT_EQ(root->viewWithTag(7), a.get());
  a->removeFromSuperview();
  EXPECT_EQ(root->viewWithTag(7), nullptr);
}

TEST_F(ViewTreeTest, AutoresizingSplitsTheChangeAmongFlexibleParts) {
  auto root = View::make<View>(Rect(0, 0, 320, 480));
  auto fill = View::make<View>(Rect(10, 10, 300, 460));
  fill->setAutoresizingMask(FlexibleSize);
  auto bottom = View::make<View>(Rect(0, 431, 320, 49));
  bottom->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
  root->addSubview(fill);
  root->addSubview(bottom);
  root->setFrame(Rect(0, 0, 320, 568));
  expectRect(fill->frame(), 10, 10, 300, 548);
  expectRect(bottom->frame(), 0, 519, 320, 49);
}

TEST_F(ViewTreeTest, RotatedViewMapsATapToTheRightChild) {
  auto w = showWindow();
  // A landscape panel turned a quarter over the portrait window, as playback does.
  auto panel = View::make<View>(Rect(0, 0, 320, 480));
  panel->setTransform(AffineTransform::rotation(M_PI / 2));
  panel->setFrame(w->bounds());
  w->addSubview(panel);
  std::vector<std::string> hits;
  auto make = [&](const char* name, Rect frame) {
    auto b = View::make<Button>(frame);
    b->addAction(ControlEventTouchUpInside, [&hits, name](Control&) { hits.push_back(name); });
    panel->addSubview(b);
    return b;
  };
  auto topLeft = make("topLeft", Rect(0, 0, 100, 80));
  auto bottomRight = make("bottomRight", Rect(380, 240, 100, 80));

  // Landscape (50, 40) lies, on the portrait screen, near the top right corner.
  const Point p1 = panel->convertPoint(Point{50, 40}, nullptr);
  EXPECT_NEAR(p1.x, 280, 1e-9);
  EXPECT_NEAR(p1.y, 50, 1e-9);
  EventInjector::tap(p1);
  EXPECT_EQ(hits, std::vector<std::string>{"topLeft"});

  // Landscape (430, 280): the bottom right in landscape, the bottom left on screen.
  const Point p2 = bottomRight->convertPoint(Point{50, 40}, nullptr);
  EXPECT_NEAR(p2.x, 40, 1e-9);
  EXPECT_NEAR(p2.y, 430, 1e-9);
  EventInjector::tap(p2);
  EXPECT_EQ(hits, (std::vector<std::string>{"topLeft", "bottomRight"}));

  // The same screen points without the turn would miss both.
  EXPECT_EQ(w->hitTest(Point{280, 430}, nullptr), panel.get());
  // Hidden, faded-out and non-interactive views are passed over.
  topLeft->setHidden(true);
  EXPECT_EQ(w->hitTest(p1, nullptr), panel.get());
  topLeft->setHidden(false);
  topLeft->setUserInteractionEnabled(false);
  EXPECT_EQ(w->hitTest(p1, nullptr), panel.get());
}

TEST_F(ViewTreeTest, ControlTracksItsTouchAndCancelsWhenARecogniserTakesIt) {
  auto w = showWindow();
  auto button = View::make<Button>(Rect(100, 100, 100, 44));
  w->addSubview(button);
  std::vector<std::string> events;
  button->addAction(ControlEventAllEvents,
                    [&](Control& c) { events.push_back(c.isHighlighted() ? "highlighted" : "plain"); });
  unsigned seen = 0;
  button->addAction(ControlEventTouchDown, [&](Control&) { seen |= ControlEventTouchDown; });
  button->addAction(ControlEventTouchUpOutside, [&](Control&) { seen |= ControlEventTouchUpOutside; });
  button->addAction(ControlEventTouchCancel, [&](Control&) { seen |= ControlEventTouchCancel; });
  button->addAction(ControlEventTouchUpInside, [&](Control&) { seen |= ControlEventTouchUpInside; });

  // Dragged far away and lifted: touch-up outside, never inside.
  EventInjector::drag({150, 120}, {150, 400}, 0.2, 4);
  EXPECT_EQ(seen, unsigned(ControlEventTouchDown | ControlEventTouchUpOutside));
  EXPECT_FALSE(button->isHighlighted());

  // A swipe recogniser on the window takes the touch: the button hears a cancel.
  seen = 0;
  auto swipe = std::make_shared<SwipeGestureRecognizer>();
  swipe->setDirection(SwipeRight);
  int swipes = 0;
  swipe->addAction([&](GestureRecognizer&) { ++swipes; });
  w->addGestureRecognizer(swipe);
  EventInjector::drag({110, 120}, {190, 122}, 0.15, 5);
  EXPECT_EQ(swipes, 1);
  EXPECT_EQ(seen, unsigned(ControlEventTouchDown | ControlEventTouchCancel));

  // A plain tap still belongs to the button, even with a tap recogniser on the window.
  seen = 0;
  auto tap = std::make_shared<TapGestureRecognizer>();
  int taps = 0;
  tap->addAction([&](GestureRecognizer&) { ++taps; });
  w->addGestureRecognizer(tap);
  EventInjector::tap({150, 120});
  EXPECT_EQ(seen, unsigned(ControlEventTouchDown | ControlEventTouchUpInside));
  EXPECT_EQ(taps, 0);
  EventInjector::tap({20, 300});
  EXPECT_EQ(taps, 1);
}

// Counts its layout passes; `then` runs inside each one.
class CountingView : public View {
 public:
  using View::View;
  void layoutSubviews() override {
    ++passes;
    if (then) then();
  }
  int passes = 0;
  std::function<void()> then;
};

// A layout pass walks only the branches where layout was asked for, yet every view that asked
// is laid out: deep ones, ones marked while detached, ones marked by a sibling's or a parent's
// layout in the same pass, and ones below a view that was laid out on its own before.
TEST_F(ViewTreeTest, LayoutPassReachesEveryMarkedViewAndOnlyThose) {
  auto w = showWindow();
  auto a = View::make<CountingView>(Rect(0, 0, 320, 200));
  auto b = View::make<CountingView>(Rect(0, 0, 100, 100));
  auto c = View::make<CountingView>(Rect(100, 0, 100, 100));
  auto d = View::make<CountingView>(Rect(0, 0, 50, 50));
  w->addSubview(a);
  a->addSubview(b);
  a->addSubview(c);
  b->addSubview(d);
  w->layoutIfNeeded();
  for (CountingView* v : {a.get(), b.get(), c.get(), d.get()}) {
    EXPECT_EQ(v->passes, 1);
    EXPECT_FALSE(v->needsLayout());
    v->passes = 0;
  }
  auto passes = [&] { return std::vector<int>{a->passes, b->passes, c->passes, d->passes}; };

  d->setNeedsLayout();
  w->layoutIfNeeded();
  EXPECT_EQ(passes(), (std::vector<int>{0, 0, 0, 1}));

  // b's layout marks its later sibling c and resizes its child d: both follow in this pass.
  b->then = [&] {
    c->setNeedsLayout();
    d->setFrame(Rect(0, 0, 60, 60));
  };
  b->setNeedsLayout();
  w->layoutIfNeeded();
  EXPECT_EQ(passes(), (std::vector<int>{0, 1, 1, 2}));
  b->then = nullptr;

  // Marked while detached, laid out once back in the tree.
  b->removeFromSuperview();
  d->setNeedsLayout();
  w->layoutIfNeeded();
  EXPECT_EQ(d->passes, 2);
  a->addSubview(b);
  w->layoutIfNeeded();
  EXPECT_EQ(d->passes, 3);
  EXPECT_EQ(b->passes, 2);

  // c laid out on its own; a view under it marked later is still reached from the window.
  auto e = View::make<CountingView>(Rect(0, 0, 10, 10));
  c->addSubview(e);
  c->layoutIfNeeded();
  EXPECT_EQ(e->passes, 1);
  e->setNeedsLayout();
  w->layoutIfNeeded();
  EXPECT_EQ(e->passes, 2);
  EXPECT_FALSE(e->needsLayout());
}

TEST_F(ViewTreeTest, DumpListsTheTreeWithDetails) {
  auto root = View::make<View>(Rect(0, 0, 320, 100));
  auto label = View::make<Label>(Rect(10, 10, 100, 20));
  label->setText("热播 Hot");
  label->setTag(3);
  root->addSubview(label);
  auto hidden = View::make<View>(Rect(0, 50, 10, 10));
  hidden->setHidden(true);
  root->addSubview(hidden);
  EXPECT_EQ(root->dumpTree(),
            "View {{0, 0}, {320, 100}}\n"
            "  Label {{10, 10}, {100, 20}} tag=3 noTouch text=\"热播 Hot\"\n"
            "  View {{0, 50}, {10, 10}} hidden\n");
}

}  // namespace
}  // namespace ui
