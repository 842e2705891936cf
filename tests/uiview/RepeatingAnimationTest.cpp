// A repeating animation on the run loop's clock: pass after pass from the start state to the
// end state, and its three ends (stopped, the view taken away, another animation in its place).
#include <gtest/gtest.h>

#include "ViewTestSupport.h"
#include "ui/view/RepeatingAnimation.h"
#include "ui/view/View.h"

namespace ui {
namespace {

using EI = EventInjector;

class RepeatingAnimationTest : public uitest::ViewTest {
 protected:
  // A 156-point box with a 300-point title that scrolls from x = 20 to x = 125 - 300.
  std::shared_ptr<RepeatingAnimation> scroll(const ViewPtr& title, double seconds) {
    return RepeatingAnimation::start(
        title, "paomaAnimation", seconds, AnimationCurve::Linear, [](View& v) { v.setFrame(Rect(20, 0, 300, 30)); },
        [](View& v) { v.setFrame(Rect(125 - 300, 0, 300, 30)); });
  }
  void SetUp() override {
    ViewTest::SetUp();
    auto w = showWindow();
    box_ = View::make<View>(Rect(130, 15, 156, 30));
    w->addSubview(box_);
    title_ = View::make<View>(Rect(0, 0, 300, 30));
    box_->addSubview(title_);
  }
  ViewPtr box_, title_;
};

TEST_F(RepeatingAnimationTest, EachPassRunsFromTheStartToTheEndAndBeginsAgain) {
  auto a = scroll(title_, 2.0);
  EXPECT_EQ(a->passes(), 1);
  EXPECT_EQ(a->name(), "paomaAnimation");
  EXPECT_EQ(title_->frame().x(), -175);  // the model is at the end at once
  EXPECT_NEAR(title_->presentationFrame().x(), 20, 1);
  EI::advance(1.0, 0.25);
  EXPECT_NEAR(title_->presentationFrame().x(), (20 - 175) / 2.0, 2);
  EI::advance(1.1, 0.25);
  EXPECT_EQ(a->passes(), 2);
  EXPECT_GT(title_->presentationFrame().x(), 0);  // back near the left
  EI::advance(8.0, 0.25);
  EXPECT_GE(a->passes(), 5);
  EXPECT_LE(a->passes(), 7);
  EXPECT_TRUE(a->isRunning());
  a->stop();
  EXPECT_FALSE(a->isRunning());
  const int passes = a->passes();
  EI::advance(5.0, 0.25);
  EXPECT_EQ(a->passes(), passes);
  EXPECT_FALSE(title_->hasAnimations());
}

TEST_F(RepeatingAnimationTest, EndsWhenItsViewLeavesOrAnotherAnimationTakesOver) {
  auto left = scroll(title_, 1.0);
  title_->removeFromSuperview();
  EI::advance(3.0, 0.25);
  EXPECT_FALSE(left->isRunning());
  EXPECT_LE(left->passes(), 2);

  auto other = View::make<View>(Rect(0, 0, 300, 30));
  box_->addSubview(other);
  auto replaced = scroll(other, 1.0);
  View::animate(0.5, [&] { other->setFrame(Rect(0, 0, 300, 30)); });
  EI::advance(3.0, 0.25);
  EXPECT_FALSE(replaced->isRunning());
  EXPECT_EQ(replaced->passes(), 1);

  // A view that is gone ends it without a crash.
  auto gone = View::make<View>(Rect(0, 0, 300, 30));
  box_->addSubview(gone);
  std::weak_ptr<RepeatingAnimation> weak = scroll(gone, 1.0);
  gone->removeFromSuperview();
  gone.reset();
  EI::advance(3.0, 0.25);
  if (auto a = weak.lock()) {
    EXPECT_FALSE(a->isRunning());
  }
}

}  // namespace
}  // namespace ui
