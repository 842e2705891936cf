/*
 * Drives a playback slider that draws a played part, a downloaded part and a knob, and checks both
 * its geometry and the control events it sends. The fixture puts one bar in a window, lays it out
 * and logs its touch-down and value-changed events as strings in a shared list. Tests then set
 * values in code or inject touches at points given in bar coordinates, and read back values, part
 * frames and the log. Values set in code leave the log empty, so what it holds comes from touches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "PlayeruiTestSupport.h"
#include "playerui/overlay/CacheProgressBar.h"
#include "ui/view/EventInjector.h"
#include "ui/view/Window.h"

namespace playeruitest {
namespace {

using playerui::CacheProgressBar;
using ui::EventInjector;
using ui::Rect;

// The bottom bar's slider: 386 points wide with the 20-point knob picture, so the track runs
// from x 10 to x 376 (366 points). The bar sits upright at (6, 100) in the window.
class CacheProgressBarTest : public PlayeruiTest {
 protected:
  void SetUp() override {
    PlayeruiTest::SetUp();
    showWindow();
    bar_ = std::make_shared<CacheProgressBar>(Rect(6, 100, 386, 30));
    bar_->addAction(ui::ControlEventTouchDown, [this](ui::Control&) { events_.push_back("down"); });
    bar_->addAction(ui::ControlEventValueChanged, [this](ui::Control& c) {
      // to_string writes six decimals and substr cuts rather than rounds, so 0.25 is logged as
      // "changed 0.250".
      events_.push_back("changed " + std::to_string(static_cast<CacheProgressBar&>(c).value()).substr(0, 5));
    });
    window_->addSubview(bar_);
    // The knob does not exist until the first layout, and the tests dereference knob() straight
    // away.
    window_->layoutIfNeeded();
  }

  // A screen point at track position x (bar coordinates) on the bar's middle line.
  ui::Point at(double x) const { return onScreen(*bar_, {x, 15}); }
  double knobCentre() const { return bar_->knob()->frame().midX(); }

  std::shared_ptr<CacheProgressBar> bar_;
  std::vector<std::string> events_;
};

TEST_F(CacheProgressBarTest, TrackIsPaddedByHalfTheKnobAndTheKnobSitsAtTheEndOfThePlayedPart) {
  EXPECT_FLOAT_EQ(bar_->paddingOffset(), 10);
  EXPECT_FLOAT_EQ(bar_->contentWidth(), 366);
  EXPECT_EQ(bar_->background()->frame().x(), 10);
  EXPECT_EQ(bar_->background()->frame().width(), 366);

  // Half of the 366-point track is 183, which is the knob's left edge. Its centre is 10 points
  // further on, at 193, exactly where the played part ends.
  bar_->setValue(0.5f, false);
  EXPECT_EQ(bar_->knob()->frame().x(), 183);
  EXPECT_EQ(bar_->playing()->frame().x(), 10);
  EXPECT_EQ(bar_->playing()->frame().maxX(), 193);

  for (float v : {0.0f, 0.25f, 0.69f, 1.0f}) {
    bar_->setValue(v, false);
    // A tolerance is needed because products such as 366 * 0.69 have no exact binary form.
    EXPECT_NEAR(knobCentre(), bar_->playing()->frame().maxX(), 1e-4) << v;
  }
  // Parts are centred vertically by their own heights; the knob is on top.
  EXPECT_EQ(bar_->knob()->frame().y(), 5);
  EXPECT_EQ(bar_->background()->frame().y(), 12);
  EXPECT_EQ(bar_->subviews().back(), bar_->knob());
}

TEST_F(CacheProgressBarTest, ValuesAreClampedAndNaNIsIgnoredForBothMarks) {
  struct Case {
    float given, stored;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  bar_->setValue(0.3f);
  bar_->setDownloadedValue(0.3f);
  // Each NaN follows a clamped value, once at 1 and once at 0, which shows that NaN keeps the
  // previous value instead of falling to one fixed limit.
  for (const Case& c : std::vector<Case>{{1.2f, 1.0f}, {nan, 1.0f}, {-0.5f, 0.0f}, {nan, 0.0f}, {0.4f, 0.4f}}) {
    bar_->setDownloadedValue(c.given, true);
    EXPECT_FLOAT_EQ(bar_->downloadedValue(), c.stored) << c.given;
    bar_->setValue(c.given);
    EXPECT_FLOAT_EQ(bar_->value(), c.stored) << c.given;
  }
  EXPECT_TRUE(events_.empty());
}

TEST_F(CacheProgressBarTest, AnimatedUpdatesMoveTheKnobOverAQuarterSecondAndRepeatsStartNothing) {
  bar_->setValue(0.5f, true);
  EXPECT_EQ(bar_->knob()->frame().x(), 183);  // the model value at once
  EXPECT_TRUE(bar_->knob()->hasAnimations());
  EventInjector::advance(0.1);
  const double midway = bar_->knob()->presentationFrame().x();
  EXPECT_GT(midway, 0);
  EXPECT_LT(midway, 183);
  // Together with the first 0.1 this makes 0.3 seconds, past the quarter second the animation
  // takes.
  EventInjector::advance(0.2);
  EXPECT_FALSE(bar_->knob()->hasAnimations());
  EXPECT_EQ(bar_->knob()->presentationFrame().x(), 183);

  bar_->setValue(0.5f, true);
  bar_->setValue(7.0f, true);  // clamped to the maximum
  bar_->setValue(7.0f, true);  // already the maximum: nothing moves
  EventInjector::advance(0.3);
  EXPECT_FALSE(bar_->knob()->hasAnimations());

  bar_->setDownloadedValue(0.75f, true);
  EXPECT_TRUE(bar_->downloaded()->hasAnimations());
  EventInjector::advance(0.3);
  EXPECT_EQ(bar_->downloaded()->presentationFrame().width(), 366 * 0.75);
}

TEST_F(CacheProgressBarTest, ATapAwayFromTheKnobSendsTouchDownThenValueChangedWithTheOldValue) {
  bar_->setValue(0.25f, false);
  // At 0.25 the knob covers x 91.5 to 111.5, so 300 is well clear of it. The value does not jump
  // to the finger, yet the end of the touch is still reported.
  EventInjector::tap(at(300));
  EXPECT_EQ(events_, (std::vector<std::string>{"down", "changed 0.250"}));
  EXPECT_FLOAT_EQ(bar_->value(), 0.25f);
  EXPECT_FALSE(bar_->isKnobHighlighted());
}

TEST_F(CacheProgressBarTest, TheKnobFollowsTheFingerByTheDistanceMovedAndReportsOnceAtTheEnd) {
  bar_->setValue(0.5f, false);
  // Grabbed 5 points right of the knob's centre, moved 36.6 points: 0.1 of the track.
  EventInjector::drag(at(198), at(234.6), 0.3, 6);
  // 36.6 / 366 adds 0.1 to the starting 0.5. Placing the knob's centre under the finger would give
  // about 0.614 instead, as the 5-point grab offset would be counted too.
  EXPECT_NEAR(bar_->value(), 0.6f, 1e-4);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0], "down");
  EXPECT_EQ(events_[1], "changed 0.600");
}

TEST_F(CacheProgressBarTest, DraggingPastEitherEndStopsAtTheRangeLimits) {
  struct Case {
    double to;
    float value;
  };
  for (const Case& c : std::vector<Case>{{-200, 0.0f}, {600, 1.0f}}) {
    // Puts the knob's centre back at 193, where each drag starts; the first case leaves it at the
    // left end. The drags ask for about -0.57 and 1.61, both outside the range.
    bar_->setValue(0.5f, false);
    window_->layoutIfNeeded();
    EventInjector::drag(at(193), at(c.to), 0.3, 8);
    EXPECT_FLOAT_EQ(bar_->value(), c.value) << c.to;
    window_->layoutIfNeeded();
    EXPECT_EQ(bar_->knob()->frame().x(), 366 * c.value) << c.to;
  }
}

TEST_F(CacheProgressBarTest, ContinuousBarsAlsoReportWhileDragging) {
  bar_->setContinuous(true);
  EventInjector::drag(at(10), at(200), 0.3, 6);
  // Touch-down, a report per step that moved the value, and the one at the end.
  EXPECT_EQ(events_.front(), "down");
  // A bar that is not continuous logs two events for a drag, so six or more need reports sent
  // during the movement.
  EXPECT_GE(events_.size(), 6u);
}

TEST_F(CacheProgressBarTest, TheDownloadedPartFollowsAKnobDraggedAheadOfItUntilTheTouchEnds) {
  bar_->setValue(0.2f, false);
  bar_->setDownloadedValue(0.3f, false);
  // At 0.2 the knob's centre is at 10 + 73.2, so this touch lands on it. Moving on to 300 takes
  // the value to about 0.79, beyond the downloaded 0.3.
  EventInjector::touchDown(at(83));
  EventInjector::touchMove(at(150));
  EventInjector::touchMove(at(300));
  window_->layoutIfNeeded();
  EXPECT_TRUE(bar_->isDragging());
  EXPECT_EQ(bar_->downloaded()->frame().width(), bar_->playing()->frame().width());
  EXPECT_GT(bar_->playing()->frame().width(), 366 * 0.3);
  EventInjector::touchUp(at(300));
  window_->layoutIfNeeded();
  EXPECT_FALSE(bar_->isDragging());
  // The drag stretched only the drawn width; on release it returns to 109.8, the width for the
  // stored 0.3.
  EXPECT_NEAR(bar_->downloaded()->frame().width(), 366 * 0.3, 1e-3);
}

TEST_F(CacheProgressBarTest, ACancelledTouchEndsTheDragAndStillReports) {
  EventInjector::touchDown(at(10));
  EventInjector::touchMove(at(100));
  EXPECT_TRUE(bar_->isKnobHighlighted());
  EventInjector::touchCancel();
  EXPECT_FALSE(bar_->isKnobHighlighted());
  EXPECT_FALSE(bar_->isDragging());
  // Only the event's kind is compared, leaving open which value a cancelled drag ends on.
  EXPECT_EQ(events_.back().substr(0, 7), "changed");
}

TEST_F(CacheProgressBarTest, ResetEmptiesTheBarWithoutEvents) {
  bar_->setValue(0.7f, false);
  bar_->setDownloadedValue(0.9f, false);
  bar_->reset();
  EXPECT_EQ(bar_->value(), 0);
  EXPECT_EQ(bar_->downloadedValue(), 0);
  window_->layoutIfNeeded();
  EXPECT_EQ(bar_->knob()->frame().x(), 0);
  EXPECT_EQ(bar_->playing()->frame().width(), 0);
  EXPECT_EQ(bar_->downloaded()->frame().width(), 0);
  EXPECT_TRUE(events_.empty());
}

TEST_F(CacheProgressBarTest, ValuesSetBeforeTheFirstLayoutAreDrawnThenAndATouchBeforeItWorks) {
  auto early = std::make_shared<CacheProgressBar>(Rect(6, 200, 386, 30));
  early->setValue(0.5f, true);
  early->setDownloadedValue(0.75f, true);
  // With no parts to move yet, both values are just kept, and the layout below places the parts
  // from them.
  EXPECT_EQ(early->knob(), nullptr);
  window_->addSubview(early);
  window_->layoutIfNeeded();
  EXPECT_EQ(early->knob()->frame().x(), 183);
  EXPECT_NEAR(early->downloaded()->frame().width(), 274.5, 1e-3);

  auto untouched = std::make_shared<CacheProgressBar>(Rect(6, 300, 386, 30));
  window_->addSubview(untouched);
  // No layout is requested between adding this bar and touching it. The touch is also off the
  // knob, which spans x 0 to 20 at value 0, and still highlights it.
  EventInjector::touchDown(onScreen(*untouched, {50, 15}));
  EXPECT_TRUE(untouched->isKnobHighlighted());
  EventInjector::touchUp(onScreen(*untouched, {50, 15}));
}

TEST_F(CacheProgressBarTest, AnEmptyRangeOrATrackNoWiderThanTheKnobHasNoPositions) {
  // Minimum and maximum are now both 0, so 0.5 is clamped to 0 and a position worked out as a
  // share of the range would be 0 / 0.
  bar_->setMaximumValue(0);
  bar_->setValue(0.5f, false);
  window_->layoutIfNeeded();
  EXPECT_EQ(bar_->knob()->frame().x(), 0);
  EventInjector::drag(at(10), at(300));
  EXPECT_EQ(bar_->value(), 0);

  // 16 points less the 20-point knob leaves a track of -4, so a moved distance cannot be turned
  // into a value.
  auto narrow = std::make_shared<CacheProgressBar>(Rect(6, 200, 16, 30));
  window_->addSubview(narrow);
  window_->layoutIfNeeded();
  EventInjector::drag(onScreen(*narrow, {2, 15}), onScreen(*narrow, {14, 15}));
  EXPECT_EQ(narrow->value(), 0);
}

TEST_F(CacheProgressBarTest, WideningTheFrameLengthensTheTrack) {
  Rect f = bar_->frame();
  f.size.width += 88;
  bar_->setFrame(f);
  // 474 - 20 = 454, and the new length is available before any layout pass. At full value the knob
  // then ends at 454 + 20 = 474, the bar's right edge.
  EXPECT_FLOAT_EQ(bar_->contentWidth(), 454);
  bar_->setValue(1.0f, false);
  window_->layoutIfNeeded();
  EXPECT_EQ(bar_->knob()->frame().maxX(), 474);
}

}  // namespace
}  // namespace playeruitest
