// The play road against the feed double, with the player's start recorded: the gates in their
// order (no network, links not yet there, the cost alert on a mobile network), the start at the
// stored position when resume is on, the history merge, a series' first episode, another site's
// page, and one start for a double press.
#include <gtest/gtest.h>

#include "DetailsTestSupport.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "ui/RunLoop.h"
#include "ui/view/AlertView.h"

namespace detailstest {
namespace {

using screens::DetailsViewController;

class DetailsPlayTest : public DetailsTest {
 protected:
  void SetUp() override {
    DetailsTest::SetUp();
    // The settings the launch makes: resume off, the mobile network not yet accepted.
    app::FMDBTool tool;
    tool.createPlayAtWhenTable();
    tool.insertPlayAtWhenData("0");
    tool.createFlowTable();
    tool.insertFlowData("0");
    server_.SetLink("film", "vxfilm://hashid=C74HDS6PTPAPGBIOE4VQL57S62DKIJ56|size=10485760|name=film.mp4");
  }
  std::shared_ptr<DetailsViewController> openShown(const std::string& id) {
    auto d = open(id, 3.0f);
    EXPECT_TRUE(waitShown(*d));
    return d;
  }
  static void setResume(bool on) { ASSERT_TRUE(app::FMDBTool().updatePlayAtWhenData(on ? "1" : "0")); }
  static std::shared_ptr<ui::AlertView> shownAlert() {
    auto alerts = ui::AlertView::visibleAlerts();
    return alerts.empty() ? nullptr : alerts.back();
  }
};

TEST_F(DetailsPlayTest, ResumeOnStartsAtTheStoredPositionAndKeepsTheStoredRecord) {
  setResume(true);
  // An earlier play of this film, 1 min 40 s in, from the same source.
  ASSERT_TRUE(
      app::RecordStore::history().replaceRecord("100001", ui::Dictionary{{app::kDetailsVideoName, "旧名"},
                                                                         {app::kDetailsVideoLink, "vxfilm://old"},
                                                                         {app::kPlayTimeKey, "0:1:40"},
                                                                         {app::kDetailsPartName, "维索"},
                                                                         {app::kDetailsVideoDate, ui::Date{1000}}}));
  auto d = openShown("100001");
  d->playAtOnceBtn->sendActions(ui::ControlEventTouchUpInside);
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].link, d->videoLinkArr[0]);
  EXPECT_EQ(starts_[0].key, "100001");
  EXPECT_EQ(starts_[0].name, "示例电影");
  EXPECT_DOUBLE_EQ(starts_[0].second, 100);
  // The record keeps what it had and only takes the new date.
  const ui::Value r = app::RecordStore::history().record("100001");
  EXPECT_EQ(r[app::kDetailsVideoName].stringValue(), "旧名");
  EXPECT_EQ(r[app::kDetailsVideoLink].stringValue(), "vxfilm://old");
  EXPECT_EQ(r[app::kPlayTimeKey].stringValue(), "0:1:40");
  ASSERT_TRUE(r[app::kDetailsVideoDate].date());
  EXPECT_GT(r[app::kDetailsVideoDate].date()->secondsSince1970, 1000);
  EXPECT_FALSE(d->playAtOnceBtn->isSelected());
}

TEST_F(DetailsPlayTest, ResumeOffStartsAtZeroAndWritesANewRecord) {
  setResume(false);
  auto d = openShown("100001");
  d->playAtOnce();
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_DOUBLE_EQ(starts_[0].second, 0);
  const ui::Value r = app::RecordStore::history().record("100001");
  EXPECT_EQ(r[app::kDetailsVideoName].stringValue(), "示例电影");
  EXPECT_EQ(r[app::kDetailsVideoLink].stringValue(), d->videoLinkArr[0]);
  EXPECT_EQ(r[app::kDetailsPartName].stringValue(), "维索");
  EXPECT_EQ(r[app::kDetailsVideoGrade].stringValue(), "3.000000");
  EXPECT_TRUE(r[app::kCategoryVideoUseDivideKey].boolValue());
  EXPECT_EQ(r[app::kCategoryVideoImageLink].stringValue(), d->videoImgLink);
}

TEST_F(DetailsPlayTest, AQuickSecondPressStartsNothingMore) {
  auto d = openShown("100001");
  d->playAtOnce();
  d->playAtOnce();
  EXPECT_EQ(starts_.size(), 1u);
  ui::RunLoop::runUntil([] { return false; }, 1.2);  // the guard is released after 1 s
  d->playAtOnce();
  EXPECT_EQ(starts_.size(), 2u);
}

TEST_F(DetailsPlayTest, ASeriesPlaysItsFirstEpisode) {
  auto d = openShown("200045");
  ASSERT_EQ(d->videoLinkArr.size(), 45u);
  d->playAtOnce();
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].key, "2000451");
  EXPECT_EQ(starts_[0].name, d->videoName + ".1");
  EXPECT_EQ(starts_[0].link, d->videoLinkArr[0]);
  EXPECT_FALSE(app::RecordStore::history().record("2000451").isNull());
}

TEST_F(DetailsPlayTest, ASeriesFirstEpisodeNeverTakesAnotherFilmsRecord) {
  setResume(true);
  // Film 2000451 played 20 min in: its key is what film 200045's first episode runs together to.
  const ui::Dictionary theirs{{app::kDetailsVideoName, "别的片"},
                              {app::kDetailsVideoLink, "vxfilm://theirs"},
                              {app::kPlayTimeKey, "0:20:0"},
                              {app::kDetailsPartName, "维索"},
                              {app::kDetailsVideoDate, ui::Date{1000}}};
  ASSERT_TRUE(app::RecordStore::history().replaceRecord("2000451", theirs));
  auto d = openShown("200045");
  d->playAtOnce();
  // The episode still plays, from its start, and their record is as it was.
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].link, d->videoLinkArr[0]);
  EXPECT_DOUBLE_EQ(starts_[0].second, 0);
  EXPECT_EQ(app::RecordStore::history().record("2000451"), ui::Value(theirs));
}

TEST_F(DetailsPlayTest, NoNetworkTellsSoAndPlaysNothing) {
  auto d = openShown("100001");
  online_ = false;
  d->playAtOnce();
  EXPECT_EQ(netNotGood_, 1);
  EXPECT_TRUE(starts_.empty());
  EXPECT_TRUE(app::RecordStore::history().record("100001").isNull());
}

TEST_F(DetailsPlayTest, BeforeTheLinksArriveItSaysStillLoading) {
  server_.SetStallSeconds(2);
  server_.SetFault(vexo_double::FeedFault::Stall, "/100/");
  auto d = open("100001");
  d->playAtOnce();
  EXPECT_EQ(dataLoading_, 1);
  EXPECT_TRUE(starts_.empty());
  // A source named without links: still loading, never an empty list read.
  auto e = openWithFeed(feedXml({.name = "片", .playlist = "<a></a><b><u>http://x/1</u></b>"}));
  ASSERT_EQ(e->userSelectThirdPart, "a");
  EXPECT_TRUE(e->ishaveThirdPart);
  e->playAtOnce();
  EXPECT_EQ(dataLoading_, 2);
  EXPECT_TRUE(webPages_.empty());
  EXPECT_TRUE(starts_.empty());
}

TEST_F(DetailsPlayTest, AMobileNetworkAsksFirstAndContinuingPlays) {
  kind_ = "ReachableViaWWAN";
  auto d = openShown("100001");
  d->playAtOnce();
  EXPECT_TRUE(starts_.empty());
  auto alert = shownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), DetailsViewController::kCostAlertText);
  EXPECT_EQ(alert->buttonTitle(alert->cancelButtonIndex()), "退出");
  // "退出" leaves everything as it was.
  d->alertViewClickedButton(*alert, alert->cancelButtonIndex());
  EXPECT_TRUE(starts_.empty());
  // Asked again on the next press; "继续观看" plays and notes that the cost was accepted.
  alert->dismiss(alert->cancelButtonIndex(), false);
  d->playAtOnce();
  alert = shownAlert();
  ASSERT_TRUE(alert);
  d->alertViewClickedButton(*alert, alert->firstOtherButtonIndex());
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(app::FMDBTool().queryFlowData().value_or(""), "1");
}

TEST_F(DetailsPlayTest, ADownloadedFilmPlaysOnAMobileNetworkWithoutAsking) {
  kind_ = "ReachableViaWWAN";
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord(
      "100001", ui::Dictionary{{app::kDetailsVideoCompletePercent, 100}, {app::kDetailsVideoName, "示例电影"}}));
  auto d = openShown("100001");
  d->playAtOnce();
  EXPECT_FALSE(shownAlert());
  EXPECT_EQ(starts_.size(), 1u);
}

TEST_F(DetailsPlayTest, AnotherSitesFilmOpensItsPageAndRecordsTheSite) {
  auto d = openShown("400002");
  d->playAtOnce();
  EXPECT_TRUE(starts_.empty());
  ASSERT_EQ(webPages_.size(), 1u);
  EXPECT_EQ(webPages_[0], "http://" + server_.host() + "/site/youku/400002_1.html");
  ui::RunLoop::runUntil([] { return false; }, 0.5);
  EXPECT_NE(nav_->topViewController(), d.get());
  const ui::Value r = app::RecordStore::history().record("400002");
  EXPECT_EQ(r[app::kDetailsPartName].stringValue(), "youku");
  EXPECT_EQ(r[app::kDetailsVideoLink].stringValue(), webPages_[0]);
}

TEST_F(DetailsPlayTest, AFilmWithoutSourcesShowsTheNoLinkNote) {
  auto d = openWithFeed(feedXml({.name = "片", .playlist = ""}));
  auto notes = d->detailsScrollView->subviewsOfType<screens::NoLinkLabel>();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]->text(), "目前没有该视频的相关资源提供");
  EXPECT_FALSE(d->playAtOnceBtn->isUserInteractionEnabled());
  EXPECT_DOUBLE_EQ(d->collectionBtn->alpha(), 0);
  d->playAtOnce();
  EXPECT_EQ(dataLoading_, 1);
}

}  // namespace
}  // namespace detailstest
