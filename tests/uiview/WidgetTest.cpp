/*
 * Drives the small controls, the alert and the action sheet with injected touches and clock time,
 * then checks their values, events and pictures. Most widgets are put in a window from
 * showWindow(), since taps and drags are given in screen points and find their target through it.
 * Time stands still unless EventInjector moves it, so animations can be checked at exact moments.
 * Control tests count ValueChanged events through an action; the alert test collects delegate
 * calls in one log to check their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ViewTestSupport.h"
#include "ui/view/ActionSheet.h"
#include "ui/view/ActivityIndicatorView.h"
#include "ui/view/AlertView.h"
#include "ui/view/PageControl.h"
#include "ui/view/ProgressView.h"
#include "ui/view/Screen.h"
#include "ui/view/Slider.h"
#include "ui/view/StripedProgressBar.h"
#include "ui/view/Switch.h"

namespace ui {
namespace {

using uitest::ViewTest;

class WidgetTest : public ViewTest {};

TEST_F(WidgetTest, SwitchFlipsOnATapAndByWhereADragEnds) {
  auto w = showWindow();
  auto sw = View::make<Switch>(Rect(100, 100, 10, 10));
  // The 10 by 10 asked for is not kept: a switch has a fixed size, and only the origin of the
  // frame counts.
  EXPECT_EQ(sw->frame().size, (Size{Switch::kWidth, Switch::kHeight}));
  w->addSubview(sw);
  int changes = 0;
  sw->addAction(ControlEventValueChanged, [&](Control&) { ++changes; });
  EventInjector::tap({140, 113});
  EXPECT_TRUE(sw->isOn());
  EXPECT_EQ(changes, 1);
  // Dragged back past the middle: off.
  EventInjector::drag({170, 113}, {110, 113}, 0.2, 6);
  EXPECT_FALSE(sw->isOn());
  EXPECT_EQ(changes, 2);
  // Dragged but let go on the same side: no change, no event.
  EventInjector::drag({110, 113}, {120, 113}, 0.2, 4);
  // The drag moves only from 110 to 120 and ends in the left half, so the switch stays off and the
  // count stays at 2.
  EXPECT_FALSE(sw->isOn());
  EXPECT_EQ(changes, 2);
  sw->setOn(true, false);  // in code: no event
  EXPECT_EQ(changes, 2);
}

TEST_F(WidgetTest, SliderFollowsTheThumbAndReportsContinuouslyOrAtTheEnd) {
  auto w = showWindow();
  // The travel is the width less the thumb, 223 - 23 = 200, and the thumb's centre starts at 10 +
  // 11.5 = 21.5.
  auto s = View::make<Slider>(Rect(10, 100, 223, 23));
  w->addSubview(s);
  std::vector<double> values;
  s->addAction(ControlEventValueChanged, [&](Control& c) { values.push_back(static_cast<Slider&>(c).value()); });
  // The thumb (23 wide) starts at the left; drag it to the middle of the 200-point travel.
  EventInjector::drag({21.5, 111}, {121.5, 111}, 0.2, 4);
  // Dragged 100 of the 200 points, which gives 0.5. Each of the drag's 4 steps reports a value, as
  // the slider is continuous by default.
  EXPECT_NEAR(s->value(), 0.5, 1e-9);
  EXPECT_EQ(values.size(), 4u);
  s->setContinuous(false);
  values.clear();
  // Ends well past the slider's right edge, so the value stops at 1.0. Not being continuous, the
  // slider reports once for the whole drag.
  EventInjector::drag({121.5, 111}, {400, 111}, 0.2, 4);
  EXPECT_EQ(values, std::vector<double>{1.0});
  // A touch away from the thumb does not move it.
  values.clear();
  // The thumb's centre is now at 221.5, far from this tap at 30.
  EventInjector::tap({30, 111});
  EXPECT_EQ(s->value(), 1.0);
  EXPECT_TRUE(values.empty());
  // A value that is not a number is refused and the old one stays, while one below the range is
  // brought to its end, 0.
  s->setValue(NAN);
  EXPECT_EQ(s->value(), 1.0);
  s->setValue(-3);
  EXPECT_EQ(s->value(), 0.0);
}

TEST_F(WidgetTest, PageControlDotsAreImageViewsAndTapsStepAPage) {
  auto w = showWindow();
  auto pc = View::make<PageControl>(Rect(0, 200, 320, 36));
  pc->setNumberOfPages(6);
  w->addSubview(pc);
  pc->layoutIfNeeded();
  ASSERT_EQ(pc->subviews().size(), 6u);
  EXPECT_TRUE(dynamic_cast<ImageView*>(pc->subviews()[0].get()));
  // The first page is current at the start, so dot 0 is lit and dot 1 is not. Pixel (7, 7) lies
  // inside the dot's picture.
  const uint32_t lit = static_cast<ImageView&>(*pc->subviews()[0]).image().pixel(7, 7);
  const uint32_t dim = static_cast<ImageView&>(*pc->subviews()[1]).image().pixel(7, 7);
  EXPECT_NE(lit, dim);
  int changes = 0;
  pc->addAction(ControlEventValueChanged, [&](Control&) { ++changes; });
  // The control spans 0 to 320 with its middle at 160: a tap at 300 steps forward and one at 10
  // steps back, wherever the dots are.
  EventInjector::tap({300, 218});
  EXPECT_EQ(pc->currentPage(), 1);
  EventInjector::tap({10, 218});
  EventInjector::tap({10, 218});  // already at the first page: nothing
  EXPECT_EQ(pc->currentPage(), 0);
  // Three taps but two events: 0 to 1, then 1 to 0, and the last tap changed nothing.
  EXPECT_EQ(changes, 2);
  // Pages count from 0, so with 6 pages anything too large ends at 5.
  pc->setCurrentPage(99);
  EXPECT_EQ(pc->currentPage(), 5);
}

TEST_F(WidgetTest, PageControlDotsAreRedrawnWhenTheirTintsChange) {
  auto w = showWindow();
  auto pc = View::make<PageControl>(Rect(0, 200, 320, 36));
  pc->setNumberOfPages(3);
  w->addSubview(pc);
  // Fetches the dot and its picture anew on each call, so it sees whatever the last change put
  // there.
  auto centre = [&](size_t i) { return static_cast<ImageView&>(*pc->subviews()[i]).image().pixel(7, 7); };
  pc->setCurrentPageIndicatorTintColor(Color::rgb(1, 0, 0));
  pc->setPageIndicatorTintColor(Color::rgb(0, 0, 1));
  // Pixels read as alpha, red, green, blue from the highest byte down, so opaque red is
  // 0xffff0000.
  EXPECT_EQ(centre(0), 0xffff0000u);
  EXPECT_EQ(centre(1), 0xff0000ffu);
  // Turning pages hands the dots the same pictures again.
  pc->setCurrentPage(2);
  EXPECT_EQ(centre(0), 0xff0000ffu);
  EXPECT_EQ(centre(2), 0xffff0000u);
  // Dots 0 and 1 are both unlit with page 2 current, and they share one picture instead of each
  // having its own.
  EXPECT_TRUE(static_cast<ImageView&>(*pc->subviews()[0]).image().sameAs(
      static_cast<ImageView&>(*pc->subviews()[1]).image()));
  pc->setCurrentPageIndicatorTintColor(Color::rgb(0, 1, 0));
  EXPECT_EQ(centre(2), 0xff00ff00u);
  EXPECT_EQ(centre(1), 0xff0000ffu);
  pc->setPageIndicatorTintColor(Color::rgb(1, 1, 1));
  EXPECT_EQ(centre(0), 0xffffffffu);
  // More pages: the new dots get the current pictures.
  pc->setNumberOfPages(5);
  // Dot 4 is new and takes the white of the unlit dots; page 2 is still current and keeps its
  // green.
  EXPECT_EQ(centre(4), 0xffffffffu);
  EXPECT_EQ(centre(2), 0xff00ff00u);
  // And the screen shows the new tint.
  pc->layoutIfNeeded();
  // The dot's frame is in the page control's coordinates, so its centre is converted to screen
  // points first. The snapshot has two pixels to a point, hence the factor 2.
  const Rect dot = pc->subviews()[2]->frame();
  const Point c = pc->convertPoint({dot.midX(), dot.midY()}, nullptr);
  EXPECT_EQ(Screen::main().snapshot().pixel(static_cast<int>(c.x * 2), static_cast<int>(c.y * 2)), 0xff00ff00u);
}

TEST_F(WidgetTest, ProgressBarsAnimateAndStripesFollowTheirState) {
  auto w = showWindow();
  auto p = View::make<ProgressView>(Rect(10, 10, 300, 9));
  w->addSubview(p);
  p->setProgress(0.8, true);
  // progress() gives the target at once, while shownProgress() is what the bar draws and catches
  // up with the clock.
  EXPECT_EQ(p->progress(), 0.8);
  EXPECT_EQ(p->shownProgress(), 0);
  EventInjector::advance(0.125, 0.125);
  // Halfway to 0.8 after 0.125 seconds; another 0.2 seconds takes the animation past its end,
  // where the value is exactly 0.8.
  EXPECT_NEAR(p->shownProgress(), 0.4, 1e-6);
  EventInjector::advance(0.2);
  EXPECT_EQ(p->shownProgress(), 0.8);
  p->setProgress(2);
  EXPECT_EQ(p->progress(), 1);

  auto bar = View::make<StripedProgressBar>(Rect(10, 40, 300, 10));
  w->addSubview(bar);
  bar->setProgress(0.5);
  // The stripes already run without a call to startAnimation(), so the offset is compared with
  // this starting value.
  const double at0 = bar->stripeOffset();
  EventInjector::advance(0.25, 0.25);
  EXPECT_NEAR(bar->stripeOffset(), at0 + StripedProgressBar::kSpeed * 0.25, 1e-6);
  bar->pauseAnimation();
  const double held = bar->stripeOffset();
  EventInjector::advance(1);
  EXPECT_EQ(bar->stripeOffset(), held);
  // Goes on from the held offset, not from 0; only stopAnimation() sets it back.
  bar->startAnimation();
  EventInjector::advance(0.1, 0.1);
  EXPECT_NEAR(bar->stripeOffset(), held + StripedProgressBar::kSpeed * 0.1, 1e-6);
  bar->stopAnimation();
  EXPECT_EQ(bar->stripeOffset(), 0);

  // Hidden whenever it is not animating, including right after it is made.
  auto spinner = View::make<ActivityIndicatorView>(ActivityIndicatorStyle::WhiteLarge);
  EXPECT_EQ(spinner->bounds().size, (Size{37, 37}));
  EXPECT_TRUE(spinner->isHidden());
  spinner->startAnimating();
  EXPECT_FALSE(spinner->isHidden());
  spinner->stopAnimating();
  EXPECT_TRUE(spinner->isHidden());
}

// Serves as delegate of both the alert and the sheet and writes to one list, so the order of calls
// across them can be compared.
class AlertLog : public AlertViewDelegate, public ActionSheetDelegate {
 public:
  void alertViewClickedButton(AlertView&, int i) override { log.push_back("clicked " + std::to_string(i)); }
  void alertViewDidDismiss(AlertView&, int i) override { log.push_back("dismissed " + std::to_string(i)); }
  void actionSheetClickedButton(ActionSheet&, int i) override { log.push_back("sheet " + std::to_string(i)); }
  std::vector<std::string> log;
};

TEST_F(WidgetTest, AlertButtonsReachTheDelegateInOrder) {
  showWindow();
  auto log = std::make_shared<AlertLog>();
  auto alert = std::make_shared<AlertView>("", "在2G/3G下观看视频，将产生流量费用你确定要开启2G/3G下观看下载视频吗?",
                                           log, "退出", std::vector<std::string>{"继续观看"});
  // The cancel button takes index 0 and the others follow from 1. The sheet further down numbers
  // differently: destructive 0, the other button 1, cancel last at 2.
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
  EXPECT_EQ(alert->buttonTitle(1), "继续观看");
  alert->show();
  EventInjector::advance(0.3);
  ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
  // The other button sits on the right, the cancel button on the left.
  auto other = alert->buttons()[1];
  EXPECT_GT(other->convertPoint(Point{}, nullptr).x, alert->buttons()[0]->convertPoint(Point{}, nullptr).x);
  // Touches below the alert go nowhere while it shows.
  EventInjector::tap(other->convertPoint(Point{20, 20}, nullptr));
  EXPECT_EQ(log->log, std::vector<std::string>{"clicked 1"});
  // The click is reported at the tap, but the dismissal only after the clock has moved on, which
  // is why the log is checked before and after.
  EventInjector::advance(0.3);
  EXPECT_EQ(log->log, (std::vector<std::string>{"clicked 1", "dismissed 1"}));
  EXPECT_TRUE(AlertView::visibleAlerts().empty());

  auto sheet = std::make_shared<ActionSheet>("清除缓存数据?", log, "取消", "确定", std::vector<std::string>{"其他"});
  EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
  EXPECT_EQ(sheet->cancelButtonIndex(), 2);
  sheet->showInView(nullptr);
  EventInjector::advance(0.4);
  // Button 2 is the cancel button, and tapping it reaches the delegate as a click like any other
  // before the sheet goes away.
  EventInjector::tap(sheet->buttons()[2]->convertPoint(Point{50, 20}, nullptr));
  EventInjector::advance(0.4);
  EXPECT_EQ(log->log.back(), "sheet 2");
  EXPECT_TRUE(ActionSheet::visibleSheets().empty());
}

}  // namespace
}  // namespace ui
