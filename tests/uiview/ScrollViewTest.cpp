/*
 * Plays drags, swipes and taps into scroll views, steps the clock by hand and checks where the
 * content comes to rest. The recording delegate notes the calls as they arrive, so a test can
 * compare their order, and passes scroll events on to a pull-to-refresh header when it has one.
 * Offsets are read either right after a gesture, while the content still moves, or after enough
 * time has been stepped for it to settle. Nothing moves between two steps of the clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ViewTestSupport.h"
#include "ui/view/Button.h"
#include "ui/view/DisplayLink.h"
#include "ui/view/RefreshHeaderView.h"
#include "ui/view/ScrollView.h"

namespace ui {
namespace {

using uitest::ViewTest;

// Serves the scroll view and the refresh header at once. The header gets its scroll events only
// through this object, so a test must set it as delegate on both and also fill in `header`.
class ScrollLog : public ScrollViewDelegate, public RefreshHeaderDelegate {
 public:
  void scrollViewWillBeginDragging(ScrollView&) override { log.push_back("willBeginDragging"); }
  // The entry is written before the header hears of the release, because the header may start a
  // refresh inside that call and "refresh" must then come after "didEndDragging" in the log.
  void scrollViewDidEndDragging(ScrollView& s, bool decelerate) override {
    log.push_back(decelerate ? "didEndDragging+" : "didEndDragging");
    if (header) header->scrollViewDidEndDragging(s);
  }
  void scrollViewWillBeginDecelerating(ScrollView&) override { log.push_back("willBeginDecelerating"); }
  // The offset is cut to whole points, so a page at 640 reads "640,0".
  void scrollViewDidEndDecelerating(ScrollView& s) override {
    log.push_back("didEndDecelerating " + std::to_string(static_cast<int>(s.contentOffset().x)) + "," +
                  std::to_string(static_cast<int>(s.contentOffset().y)));
  }
  void scrollViewDidEndScrollingAnimation(ScrollView&) override { log.push_back("didEndScrollingAnimation"); }
  // Scrolling is only counted, not logged: one move reports many steps, and their number would
  // spoil the exact comparisons of the log.
  void scrollViewDidScroll(ScrollView& s) override {
    ++scrolls;
    if (header) header->scrollViewDidScroll(s);
  }
  // The flag stays up until the test lowers it, which stands for a load that takes time.
  void refreshHeaderDidTriggerRefresh(RefreshHeaderView&) override {
    log.push_back("refresh");
    loading = true;
  }
  bool refreshHeaderIsLoading(RefreshHeaderView&) override { return loading; }
  // A fixed moment in the middle of 2013, so the year in the header's label is the same in any
  // time zone.
  Date refreshHeaderLastUpdated(RefreshHeaderView&) override { return Date{1370000000}; }

  std::vector<std::string> log;
  int scrolls = 0;
  bool loading = false;
  // Null in the tests without a header; the forwarding calls are then skipped.
  std::shared_ptr<RefreshHeaderView> header;
};

class ScrollViewTest : public ViewTest {
 protected:
  // Eight pages of 320 points, as tall as the view itself, so there is room to move sideways only.
  // Bounce is off, which the check at the content's end relies on.
  std::shared_ptr<ScrollView> makePager() {
    auto w = showWindow();
    auto pager = View::make<ScrollView>(Rect(0, 0, 320, 160));
    pager->setPagingEnabled(true);
    pager->setBounces(false);
    pager->setContentSize({8 * 320, 160});
    w->addSubview(pager);
    return pager;
  }
};

TEST_F(ScrollViewTest, PagingSettlesOnAPageWithTheDelegateCallsInOrder) {
  auto pager = makePager();
  auto log = std::make_shared<ScrollLog>();
  pager->setDelegate(log);
  // Starting on the second page leaves room on both sides. This jump without animation adds no
  // entry to the log compared below.
  pager->setContentOffset({320, 0});
  // A short quick swipe to the left turns one page.
  EventInjector::drag({250, 80}, {200, 80}, 0.05, 3);
  // The finger covers 50 points, far less than half a page (160), so it is the speed, 50 points in
  // 0.05 s, that carries the content from 320 to 640.
  EXPECT_TRUE(pager->isDecelerating());
  EventInjector::advance(0.5);
  EXPECT_EQ(pager->contentOffset(), (Point{640, 0}));
  EXPECT_EQ(log->log, (std::vector<std::string>{"willBeginDragging", "didEndDragging+", "willBeginDecelerating",
                                                "didEndDecelerating 640,0"}));
  // A slow drag past half a page turns it too; less than half comes back.
  log->log.clear();
  // 200 points from 640 lead to about 840, which is nearer to 960 than to 640.
  EventInjector::drag({300, 80}, {100, 80}, 1.0, 20);
  EventInjector::advance(0.5);
  EXPECT_EQ(pager->contentOffset().x, 960);
  // 100 points back from 960 lead to about 860, still nearer to 960, so the page stays.
  EventInjector::drag({100, 80}, {200, 80}, 1.0, 20);
  EventInjector::advance(0.5);
  EXPECT_EQ(pager->contentOffset().x, 960);
  // Without bounce the content never goes past its ends.
  pager->setContentOffset({0, 0});
  EventInjector::drag({100, 80}, {300, 80}, 0.3, 6);
  EXPECT_EQ(pager->contentOffset().x, 0);
}

TEST_F(ScrollViewTest, DragCancelsTheButtonUnderTheFingerAndFlingsDecelerate) {
  auto w = showWindow();
  auto list = View::make<ScrollView>(Rect(0, 0, 320, 480));
  list->setContentSize({320, 3000});
  w->addSubview(list);
  auto button = View::make<Button>(Rect(0, 100, 320, 50));
  int taps = 0, cancels = 0;
  button->addAction(ControlEventTouchUpInside, [&](Control&) { ++taps; });
  button->addAction(ControlEventTouchCancel, [&](Control&) { ++cancels; });
  list->addSubview(button);
  // The finger goes down on the button (y 100 to 150) and then moves 100 points. Once the drag
  // belongs to the list, the button gets a cancel in place of a tap.
  EventInjector::drag({160, 120}, {160, 20}, 0.1, 5);
  EXPECT_EQ(taps, 0);
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(list->isDecelerating());
  const double released = list->contentOffset().y;
  EventInjector::advance(0.2);
  EXPECT_GT(list->contentOffset().y, released);
  // A touch stops the fling where it is.
  EventInjector::touchDown({160, 300});
  const double stopped = list->contentOffset().y;
  EXPECT_FALSE(list->isDecelerating());
  EventInjector::advance(0.5);
  EXPECT_EQ(list->contentOffset().y, stopped);
  // The finger has to be lifted before the next drag puts one down again.
  EventInjector::touchUp({160, 300});
  // Pulled past the top with bounce, it springs back.
  list->setContentOffset({0, 0});
  EventInjector::drag({160, 100}, {160, 300}, 0.5, 10);
  EXPECT_LT(list->contentOffset().y, 0);
  EventInjector::advance(1);
  EXPECT_EQ(list->contentOffset().y, 0);
  // Animated offsets call the end-of-animation method.
  auto log = std::make_shared<ScrollLog>();
  // The delegate is set only now, so the log holds nothing of the drags above.
  list->setDelegate(log);
  list->setContentOffset({0, 500}, true);
  EventInjector::advance(0.5);
  EXPECT_EQ(list->contentOffset().y, 500);
  EXPECT_EQ(log->log, std::vector<std::string>{"didEndScrollingAnimation"});
  // More than three reports show that the offset travels in steps and does not jump to 500.
  EXPECT_GT(log->scrolls, 3);
}

TEST_F(ScrollViewTest, PullToRefreshTriggersHoldsOpenAndCloses) {
  auto w = showWindow();
  auto list = View::make<ScrollView>(Rect(0, 0, 320, 480));
  list->setContentSize({320, 1000});
  list->setAlwaysBounceVertical(true);
  w->addSubview(list);
  auto log = std::make_shared<ScrollLog>();
  // The header lies wholly above the content, from y -480 to 0, and comes into sight only when the
  // list is pulled below its top.
  auto header = View::make<RefreshHeaderView>(Rect(0, -480, 320, 480));
  header->setDelegate(log);
  header->refreshLastUpdatedDate();
  list->addSubview(header);
  log->header = header;
  list->setDelegate(log);
  EXPECT_EQ(header->statusLabel()->text(), "下拉可以刷新");
  EXPECT_EQ(header->lastUpdatedLabel()->text().rfind("最后更新: 2013-", 0), 0u);

  // Pulled 150 points (75 with the rubber band): past the trigger distance.
  EventInjector::drag({160, 100}, {160, 250}, 0.5, 10, false);
  // The drag's last argument keeps the finger down, so the state before the release can be seen.
  EXPECT_EQ(header->state(), RefreshHeaderView::State::Pulling);
  EXPECT_EQ(header->statusLabel()->text(), "松开即可刷新");
  EventInjector::touchUp({160, 250});
  EXPECT_EQ(header->state(), RefreshHeaderView::State::Loading);
  EXPECT_EQ(header->statusLabel()->text(), "加载中...");
  EventInjector::advance(1);
  // The spring back ends with the header still open, not at 0, for as long as loading goes on.
  EXPECT_EQ(list->contentOffset().y, -RefreshHeaderView::kLoadingHeight);
  EXPECT_NE(std::find(log->log.begin(), log->log.end(), "refresh"), log->log.end());
  // Loading done: the header closes and the content goes back to the top.
  log->loading = false;
  // The flag is lowered first, so a header that asks while it closes hears that nothing is
  // loading.
  header->scrollViewDataSourceDidFinishLoading(*list);
  EventInjector::advance(0.5);
  EXPECT_EQ(list->contentOffset().y, 0);
  EXPECT_EQ(list->contentInset().top, 0);
  EXPECT_EQ(header->state(), RefreshHeaderView::State::Normal);
  // A short pull does not trigger.
  EventInjector::drag({160, 100}, {160, 160}, 0.3, 6);
  EventInjector::advance(1);
  // The one entry is from the first pull; 60 points of finger travel, about 30 with the rubber
  // band, added none.
  EXPECT_EQ(std::count(log->log.begin(), log->log.end(), "refresh"), 1);
}

TEST_F(ScrollViewTest, AnAnimatedMoveAsksForFramesOnlyWhileItMovesOrABarFades) {
  // The banner's case: no bars, so nothing is drawn once the move ends and the frames stop with
  // it; with a bar shown, frames go on while the bar lingers and fades, then stop too.
  struct Case {
    bool bars;
    bool framesAfterMove;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.bars ? "bars" : "no bars");
    auto pager = makePager();
    pager->setShowsHorizontalScrollIndicator(c.bars);
    pager->setShowsVerticalScrollIndicator(c.bars);
    EventInjector::advance(1);
    // The display link must be idle before the move, or the checks after it would say nothing
    // about the move itself.
    ASSERT_FALSE(DisplayLink::active());
    pager->setContentOffset({320, 0}, true);
    EXPECT_TRUE(DisplayLink::active());
    // Just past the end of the move, yet early enough that a shown bar has not finished fading.
    EventInjector::advance(0.35);  // the move takes 0.3 s
    EXPECT_EQ(pager->contentOffset().x, 320);
    EXPECT_EQ(DisplayLink::active(), c.framesAfterMove);
    EventInjector::advance(1);
    EXPECT_FALSE(DisplayLink::active());
    // Each case makes its own pager; the old one goes so that it cannot ask for frames in the next
    // case.
    pager->removeFromSuperview();
  }
}

}  // namespace
}  // namespace ui
