// The details tab bar and its panes: the bar's buttons and indicator, the swap of panes on a tab
// (and nothing on the tab already shown), the episodes pane's two messages, a new grid each time
// the episodes come back, the silent switch for a recommendation, and a bar that only moves its
// own screen.
#include <gtest/gtest.h>

#include "DetailsTestSupport.h"
#include "screens/details/CateView.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/view/DisplayLink.h"
#include "ui/view/EventInjector.h"

namespace detailstest {
namespace {

using screens::CateInfoTextView;
using screens::DetailsViewController;

class DetailsTabBarTest : public DetailsTest {
 protected:
  void SetUp() override {
    DetailsTest::SetUp();
    ui::EventInjector::freezeClock(ui::RunLoop::nowMs());
    // An animation an earlier test left running keeps the animator's frame callback, whose
    // timer went with that test's run loop: a new callback starts the frame timer again, so
    // this test's animations end and their completions run.
    ui::DisplayLink::remove(ui::DisplayLink::add([](uint64_t) { return false; }));
    counter_ = ui::NotificationCenter::defaultCenter().addObserver(
        this, DetailsViewController::kDetailsCateShowNotify, [this](const ui::Notification& n) {
          posted_.push_back(n[DetailsViewController::kDetailsCateShowKey].intValue());
        });
  }
  void TearDown() override {
    ui::NotificationCenter::defaultCenter().removeObserver(counter_);
    DetailsTest::TearDown();
  }
  std::shared_ptr<DetailsViewController> shown(const std::string& playlist, const std::string& id = "100001") {
    auto d = openWithFeed(feedXml({.name = "片", .desc = "一段简介。", .playlist = playlist}), 0, id);
    d->cateBGView->layoutIfNeeded();
    advance(1.0);  // the page's fade-in and the grid's placing end
    return d;
  }
  static void tapTab(DetailsViewController& d, int tab) {
    screens::CateView& bar = *d.cateBGView;
    const std::shared_ptr<ui::Button> buttons[] = {bar.introBtn, bar.episodeBtn, bar.recommendBtn};
    ASSERT_TRUE(buttons[tab]);
    buttons[tab]->sendActions(ui::ControlEventTouchUpInside);
    advance(0.5);
  }
  static std::vector<std::string> paneTexts(const DetailsViewController& d) {
    std::vector<std::string> out;
    for (const auto& t : d.detailsScrollView->subviewsOfType<CateInfoTextView>()) out.push_back(t->text());
    return out;
  }
  static bool gridShown(const DetailsViewController& d) {
    return d.detailsDivideViewController && d.detailsDivideViewController->isViewLoaded() &&
           d.detailsDivideViewController->view()->superview() == d.detailsScrollView.get();
  }
  static std::string series(int n) {
    std::string list;
    for (int i = 1; i <= n; ++i) list += "<list>vxfilm://hashid=S" + std::to_string(i) + "|size=1|name=s.mp4</list>";
    return list;
  }
  ui::ObserverId counter_ = 0;
  std::vector<int> posted_;
};

TEST_F(DetailsTabBarTest, TheBarStartsOnTheEpisodesWithItsIndicatorUnderThem) {
  auto d = shown(series(3));
  screens::CateView& bar = *d->cateBGView;
  ASSERT_TRUE(bar.introBtn && bar.episodeBtn && bar.recommendBtn);
  EXPECT_EQ(bar.introBtn->title(), "简介");
  EXPECT_EQ(bar.episodeBtn->title(), "剧集");
  EXPECT_EQ(bar.recommendBtn->title(), "推荐");
  EXPECT_EQ(bar.selectedTab(), 1);
  EXPECT_DOUBLE_EQ(bar.episodeBtn->frame().origin.x, 320.0 / 3);
  EXPECT_DOUBLE_EQ(bar.episodeBtn->frame().size.height, 30);
  EXPECT_DOUBLE_EQ(bar.underIndicator->center().x, 160);
  EXPECT_DOUBLE_EQ(bar.underIndicator->frame().origin.y + bar.underIndicator->frame().size.height,
                   bar.bounds().size.height);
  EXPECT_EQ(d->cateShowNum, 1);
  EXPECT_TRUE(gridShown(*d));
}

TEST_F(DetailsTabBarTest, TabsSwapThePanesAndTheSameTabChangesNothing) {
  auto d = shown(series(6));
  auto firstGrid = d->detailsDivideViewController;
  ASSERT_TRUE(gridShown(*d));

  // "简介": the introduction replaces the grid; the indicator slides to the first third.
  tapTab(*d, 0);
  EXPECT_EQ(posted_, std::vector<int>{0});
  EXPECT_EQ(d->cateShowNum, 0);
  EXPECT_FALSE(gridShown(*d));
  EXPECT_EQ(paneTexts(*d), std::vector<std::string>{"一段简介。"});
  EXPECT_NEAR(d->cateBGView->underIndicator->center().x, 320.0 / 6, 1e-9);
  EXPECT_TRUE(d->cateBGView->introBtn->isSelected());
  EXPECT_FALSE(d->cateBGView->episodeBtn->isSelected());

  // The same tab again: posted, but the pane is left as it is.
  auto intro = d->detailsScrollView->subviewsOfType<CateInfoTextView>().front();
  tapTab(*d, 0);
  EXPECT_EQ(posted_, (std::vector<int>{0, 0}));
  EXPECT_EQ(d->detailsScrollView->subviewsOfType<CateInfoTextView>().front(), intro);

  // "推荐": the text goes (the recommendations build their own pane).
  tapTab(*d, 2);
  EXPECT_EQ(d->cateShowNum, 2);
  EXPECT_TRUE(paneTexts(*d).empty());
  EXPECT_NEAR(d->cateBGView->underIndicator->center().x, 320.0 * 5 / 6, 1e-9);

  // "剧集" again: a new grid at the height of six episodes.
  tapTab(*d, 1);
  EXPECT_TRUE(gridShown(*d));
  EXPECT_NE(d->detailsDivideViewController, firstGrid);
  EXPECT_EQ(d->videoDivideHeight, 40 + 118);
  EXPECT_TRUE(paneTexts(*d).empty());
}

TEST_F(DetailsTabBarTest, TheEpisodesPaneShowsItsMessagesWithoutAGrid) {
  auto one = shown("<list>vxfilm://hashid=A|size=1|name=a.mp4</list>");
  EXPECT_EQ(paneTexts(*one), std::vector<std::string>{DetailsViewController::kOneEpisodeText});
  EXPECT_FALSE(one->detailsDivideViewController);
  EXPECT_EQ(std::string(DetailsViewController::kOneEpisodeText), "目前只有一集，请点击播放观看");
  nav_->popViewController(false);

  // A first source without links: nothing until the episodes tab is chosen again.
  auto none = shown("<a></a><b><u>http://example.invalid/b.html</u></b>");
  EXPECT_TRUE(paneTexts(*none).empty());
  tapTab(*none, 0);
  tapTab(*none, 1);
  EXPECT_EQ(paneTexts(*none), std::vector<std::string>{"目前没有该视频的相关资源提供,请稍候"});
  EXPECT_FALSE(none->detailsDivideViewController);
}

TEST_F(DetailsTabBarTest, ARecommendationSelectsTheEpisodesSilently) {
  auto d = shown(series(3));
  tapTab(*d, 2);
  posted_.clear();
  d->cateBGView->episodeForRecomend();
  advance(0.5);
  EXPECT_TRUE(posted_.empty());
  EXPECT_EQ(d->cateBGView->selectedTab(), 1);
  EXPECT_DOUBLE_EQ(d->cateBGView->underIndicator->center().x, 160);
  EXPECT_EQ(d->cateShowNum, 2);
}

TEST_F(DetailsTabBarTest, ABarMovesOnlyItsOwnScreen) {
  auto first = shown(series(3), "100001");
  auto second = shown(series(3), "100002");
  tapTab(*first, 0);
  EXPECT_EQ(first->cateShowNum, 0);
  EXPECT_EQ(second->cateShowNum, 1);
  EXPECT_TRUE(gridShown(*second));
}

}  // namespace
}  // namespace detailstest
