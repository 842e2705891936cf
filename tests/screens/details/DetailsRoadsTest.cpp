// The details screen's download and favourite roads against the feed double, with the
// scheduler's calls and the status messages recorded: one record, one badge step and one request
// for a one-link film, written before the scheduler is asked; the queue message on a second tap;
// the mobile-network alert; a record of another programme under the same number left alone; a
// store that cannot be written; a series handed to the picker; the finished title and the badge
// after completions; favourites read from and written to their store; and an HTTP link of the own
// source played, not opened as a page.
#include <gtest/gtest.h>

#include <filesystem>

#include "DetailsTestSupport.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/TabBadge.h"
#include "screens/myvideos/DownLoadViewController.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/view/AlertView.h"
#include "ui/view/Application.h"

namespace detailstest {
namespace {

using screens::DetailsViewController;
namespace roads = screens::details_roads;

constexpr const char* kFilmLink = "vxfilm://hashid=C74HDS6PTPAPGBIOE4VQL57S62DKIJ56|size=10485760|name=film.mp4";

class DetailsRoadsTest : public DetailsTest {
 protected:
  void SetUp() override {
    DetailsTest::SetUp();
    createRoadSettings();
    app::TabBadge::showBadgeValue("");
    server_.SetLink("film", kFilmLink);
  }

  // The screen with its roads' calls recorded; each scheduler request notes what the store and
  // the badge held when it came.
  std::shared_ptr<DetailsViewController> openRecorded(const std::string& id, bool collection = false,
                                                      const std::string& title = "") {
    auto d = open(id, 3.0f);
    d->isCollection = collection;
    d->naviTitle = title;
    screens::DetailsRoadServices s;
    s.startOffLineDownLoad = [this, id](const ui::Dictionary& r) {
      requests_.push_back(r);
      recordAtRequest_ = !app::RecordStore::downloads().record(id).isNull();
      badgeAtRequest_ = app::TabBadge::badgeValue();
    };
    s.videoInQueue = [this](const ui::Dictionary& r) { inQueue_.push_back(r); };
    s.showCollectionOnStatusBar = [this](const ui::Dictionary& n) { notices_.push_back(n); };
    s.showMessage = [this](const std::string& text) { messages_.push_back(text); };
    d->setRoadServices(std::move(s));
    EXPECT_TRUE(waitShown(*d));
    return d;
  }
  static void tap(const std::shared_ptr<ui::Button>& b) { b->sendActions(ui::ControlEventTouchUpInside); }
  static std::string badgeData() { return app::FMDBTool().queryBadgeData().value_or(""); }
  static std::shared_ptr<ui::AlertView> shownAlert() {
    auto alerts = ui::AlertView::visibleAlerts();
    return alerts.empty() ? nullptr : alerts.back();
  }

  std::vector<ui::Dictionary> requests_, inQueue_, notices_;
  std::vector<std::string> messages_;
  bool recordAtRequest_ = false;
  std::string badgeAtRequest_;
};

TEST_F(DetailsRoadsTest, AOneLinkFilmIsRecordedCountedAndQueuedOnceAndASecondTapSaysItIsQueued) {
  auto d = openRecorded("100001");
  EXPECT_TRUE(d->downloadBtn->isEnabled());
  EXPECT_DOUBLE_EQ(d->downloadBtn->alpha(), 1);
  tap(d->downloadBtn);
  ASSERT_EQ(requests_.size(), 1u);
  const ui::Value req(requests_[0]);
  EXPECT_EQ(req[app::kDetailsVideoLink].stringValue(), kFilmLink);
  EXPECT_EQ(req[app::kDetailsVideoName].stringValue(), "示例电影");
  EXPECT_EQ(req[app::kDetailsVideoIDStr].stringValue(), "100001");
  EXPECT_EQ(req[app::kDetailsVideoIsAction].stringValue(), "1");
  // The record and the badge came before the scheduler was asked.
  EXPECT_TRUE(recordAtRequest_);
  EXPECT_EQ(badgeAtRequest_, "1");
  EXPECT_EQ(badgeData(), "1");
  const ui::Dictionary all = app::RecordStore::downloads().read();
  ASSERT_EQ(all.size(), 1u);
  const ui::Value r = app::RecordStore::downloads().record("100001");
  EXPECT_EQ(r[app::kDetailsVideoName].stringValue(), "示例电影");
  EXPECT_EQ(r[app::kDetailsVideoLink].stringValue(), kFilmLink);
  EXPECT_EQ(r[app::kDetailsVideoIsDownLoad].stringValue(), "0");
  EXPECT_EQ(r[app::kDetailsVideoIsAction].stringValue(), "1");
  EXPECT_EQ(r[app::kDetailsVideoGrade].stringValue(), "3.000000");
  EXPECT_EQ(r[app::kCategoryVideoImageLink].stringValue(), d->videoImgLink);
  EXPECT_TRUE(r[app::kCategoryVideoUseDivideKey].boolValue());
  ASSERT_TRUE(r[app::kDetailsVideoDate].date());

  // Second tap: the queue message 0.1 s later, nothing written, the badge as it was.
  tap(d->downloadBtn);
  EXPECT_TRUE(inQueue_.empty());
  ui::RunLoop::runUntil([this] { return !inQueue_.empty(); }, 2);
  ASSERT_EQ(inQueue_.size(), 1u);
  EXPECT_EQ(ui::Value(inQueue_[0])[app::kDetailsVideoName].stringValue(), "示例电影");
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_EQ(badgeData(), "1");
  EXPECT_EQ(app::RecordStore::downloads().record("100001"), r);
}

TEST_F(DetailsRoadsTest, TheGatesComeFirstAndTheScreenLockFollowsTheSetting) {
  server_.SetStallSeconds(2);
  server_.SetFault(vexo_double::FeedFault::Stall, "/100/");
  auto d = open("100001");
  screens::DetailsRoadServices s;
  s.startOffLineDownLoad = [this](const ui::Dictionary& r) { requests_.push_back(r); };
  d->setRoadServices(s);
  ASSERT_TRUE(app::FMDBTool().updateDownloadLockScreenData("1"));
  ui::Application::shared().setIdleTimerDisabled(false);
  online_ = false;
  d->download();
  EXPECT_EQ(netNotGood_, 1);
  EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());  // no network: nothing changes
  online_ = true;
  d->download();  // the links have not arrived
  EXPECT_EQ(dataLoading_, 1);
  EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
  ASSERT_TRUE(app::FMDBTool().updateDownloadLockScreenData("0"));
  d->download();
  EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
  EXPECT_TRUE(requests_.empty());
  EXPECT_FALSE(app::RecordStore::downloads().exists());
}

TEST_F(DetailsRoadsTest, AMobileNetworkAsksBeforeDownloading) {
  kind_ = "ReachableViaWWAN";
  auto d = openRecorded("100001");
  tap(d->downloadBtn);
  auto alert = shownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->tag(), roads::kDownloadAlertTag);
  EXPECT_EQ(alert->message(), DetailsViewController::kCostAlertText);
  EXPECT_EQ(alert->buttonTitle(alert->cancelButtonIndex()), "退出");
  EXPECT_EQ(alert->buttonTitle(alert->firstOtherButtonIndex()), "继续下载");
  // "退出" leaves everything as it was.
  d->alertViewClickedButton(*alert, alert->cancelButtonIndex());
  alert->dismiss(alert->cancelButtonIndex(), false);
  EXPECT_TRUE(requests_.empty());
  EXPECT_FALSE(app::RecordStore::downloads().exists());
  EXPECT_EQ(badgeData(), "0");
  // Continuing writes the record, raises the badge, queues it and notes the cost was accepted.
  tap(d->downloadBtn);
  alert = shownAlert();
  ASSERT_TRUE(alert);
  d->alertViewClickedButton(*alert, alert->firstOtherButtonIndex());
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_TRUE(recordAtRequest_);
  EXPECT_EQ(badgeData(), "1");
  EXPECT_EQ(app::FMDBTool().queryFlowData().value_or(""), "1");
  // An alert answered after the film got queued another way writes nothing more.
  d->alertViewClickedButton(*alert, alert->firstOtherButtonIndex());
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_EQ(inQueue_.size(), 1u);
  EXPECT_EQ(badgeData(), "1");
}

TEST_F(DetailsRoadsTest, TheStoreIsAskedAboutTheFilmOnScreenNotTheLastPlay) {
  auto d = openRecorded("100001");
  // The last play was an episode whose record is queued: the film itself still downloads.
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord(
      "2000451", ui::Dictionary{{app::kDetailsVideoName, "剧.1"}, {app::kDetailsVideoLink, "vxfilm://e1"}}));
  d->detailsSerialID = "2000451";
  tap(d->downloadBtn);
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_FALSE(app::RecordStore::downloads().record("100001").isNull());
  EXPECT_EQ(app::RecordStore::downloads().record("2000451")[app::kDetailsVideoName].stringValue(), "剧.1");
}

TEST_F(DetailsRoadsTest, AnotherProgrammesRecordUnderTheSameNumberIsLeftAloneAndTheDownloadRefused) {
  // Film 10000 episode 1 and film 100001 share the number 100001.
  const ui::Dictionary other{{app::kDetailsVideoName, "别的剧.1"},
                             {app::kDetailsVideoLink, "vxfilm://other"},
                             {app::kDetailsVideoCompletePercent, "42.000000"}};
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord("100001", other));
  auto d = openRecorded("100001");
  tap(d->downloadBtn);
  ui::RunLoop::runUntil([] { return false; }, 0.3);
  EXPECT_TRUE(requests_.empty());
  EXPECT_TRUE(inQueue_.empty());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], roads::withName(roads::kKeyTakenText, "示例电影"));
  EXPECT_EQ(app::RecordStore::downloads().record("100001"), ui::Value(other));
  EXPECT_EQ(badgeData(), "0");
  // The same holds on the alert's road, where the store is read again at the write.
  app::RecordStore::downloads().removeAll();
  kind_ = "ReachableViaWWAN";
  tap(d->downloadBtn);
  auto alert = shownAlert();
  ASSERT_TRUE(alert);
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord("100001", other));
  d->alertViewClickedButton(*alert, alert->firstOtherButtonIndex());
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(messages_.size(), 2u);
  EXPECT_EQ(app::RecordStore::downloads().record("100001"), ui::Value(other));
}

TEST_F(DetailsRoadsTest, AStoreThatCannotBeWrittenSaysSoAndQueuesNothing) {
  // The store's name is taken by a folder that cannot be moved aside.
  const std::string path = app::RecordStore::downloads().path();
  std::filesystem::create_directories(path + "/x");
  std::filesystem::create_directories(path + ".damaged/x");
  auto d = openRecorded("100001");
  tap(d->downloadBtn);
  EXPECT_TRUE(requests_.empty());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], roads::withName(roads::kRecordNotSavedText, "示例电影"));
  EXPECT_EQ(badgeData(), "0");
  EXPECT_EQ(app::TabBadge::badgeValue(), "");
}

TEST_F(DetailsRoadsTest, ASeriesOpensTheEpisodePickerAndWritesNothingHere) {
  auto d = openRecorded("200045");
  d->videoImgLink = "http://img/200045.jpg";
  tap(d->downloadBtn);
  auto* picker = dynamic_cast<screens::myvideos::DownLoadViewController*>(nav_->topViewController());
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->naviTitle, "下载");
  EXPECT_EQ(picker->videoLinkArr, d->videoLinkArr);
  EXPECT_EQ(picker->videoID, "200045");
  EXPECT_EQ(picker->videoName, d->videoName);
  EXPECT_EQ(picker->videoDetailsImageLink, "http://img/200045.jpg");
  EXPECT_FLOAT_EQ(picker->gradeFloat, 3.0f);
  EXPECT_TRUE(picker->isSerialDivideFlag);
  EXPECT_TRUE(requests_.empty());
  EXPECT_FALSE(app::RecordStore::downloads().exists());
  EXPECT_EQ(badgeData(), "0");
}

TEST_F(DetailsRoadsTest, TheFinishedTitleAnswersTheMatchingNoticeOnly) {
  auto d = openRecorded("100001");
  const std::string before = d->downloadBtn->title();
  auto post = [](ui::Value id) {
    ui::NotificationCenter::defaultCenter().post(app::kVideoDetailsFinishedBtnNotify, nullptr,
                                                 ui::Value(ui::Dictionary{{app::kDetailsVideoIDStr, id}}));
  };
  post(int64_t{100002});
  EXPECT_EQ(d->downloadBtn->title(), before);
  // The film's own download record, as the scheduler names it (an integer).
  post(int64_t{100001});
  EXPECT_EQ(d->downloadBtn->title(), "下载完成");

  // The last play's number, past 32 bits: only the exact 64-bit number matches.
  auto e = openRecorded("200045");
  e->detailsSerialID = "20004512345";
  post(int64_t{2147483647});
  EXPECT_NE(e->downloadBtn->title(), "下载完成");
  post(int64_t{20004512345});
  EXPECT_EQ(e->downloadBtn->title(), "下载完成");
}

TEST_F(DetailsRoadsTest, ACompletionOfThisFilmRecountsTheBadge) {
  auto d = openRecorded("200045");
  d->detailsSerialID = "2000453";
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord(
      "2000453", ui::Dictionary{{app::kDetailsVideoCompletePercent, "50.000000"}}));
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord(
      "2000454", ui::Dictionary{{app::kDetailsVideoCompletePercent, "10.000000"}}));
  app::TabBadge::showBadgeValue("7");
  ui::NotificationCenter::defaultCenter().post(app::kOffLineSingleFinishNotify);
  EXPECT_EQ(app::TabBadge::badgeValue(), "7");  // this film's record is not finished: untouched
  ASSERT_TRUE(app::RecordStore::downloads().setValue("2000453", app::kDetailsVideoCompletePercent, "100.000000"));
  ui::NotificationCenter::defaultCenter().post(app::kOffLineSingleFinishNotify);
  EXPECT_EQ(app::TabBadge::badgeValue(), "1");
  ASSERT_TRUE(app::RecordStore::downloads().setValue("2000454", app::kDetailsVideoCompletePercent, "100.000000"));
  ui::NotificationCenter::defaultCenter().post(app::kOffLineAllFinishNotify);
  EXPECT_EQ(app::TabBadge::badgeValue(), "");
}

TEST_F(DetailsRoadsTest, AFavouriteIsAddedAndRemovedInTheStoreAndTheLastRemovalDeletesTheFile) {
  auto d = openRecorded("100001");
  EXPECT_FALSE(d->collectionBtn->isSelected());
  tap(d->collectionBtn);
  EXPECT_TRUE(d->collectionBtn->isSelected());
  const ui::Value r = app::RecordStore::collection().record("100001");
  EXPECT_EQ(r[app::kDetailsVideoName].stringValue(), "示例电影");
  EXPECT_EQ(r[app::kDetailsVideoActor].stringValue(), d->leadingRollLabel->text());
  EXPECT_EQ(r[app::kDetailsVideoDirector].stringValue(), d->directorLabel->text());
  EXPECT_EQ(r[app::kDetailsVideoArea].stringValue(), "大陆");
  EXPECT_EQ(r[app::kDetailsVideoYear].stringValue(), d->yearLabel->text());
  EXPECT_EQ(r[app::kDetailsVideoDetails].stringValue(), d->videoIntro);
  EXPECT_EQ(r[app::kDetailsVideoGrade].stringValue(), "3.000000");
  EXPECT_EQ(r[app::kDetailsVideoLinkDic]["维索"].at(0).stringValue(), kFilmLink);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(ui::Value(notices_[0])[roads::kVideoDetailsCollectionKey].intValue(), 0);
  EXPECT_EQ(ui::Value(notices_[0])["detailsVideoName"].stringValue(), "示例电影");

  tap(d->collectionBtn);
  EXPECT_FALSE(d->collectionBtn->isSelected());
  EXPECT_FALSE(app::RecordStore::collection().exists());  // it held this one record only
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(ui::Value(notices_[1])[roads::kVideoDetailsCollectionKey].intValue(), 1);
  EXPECT_EQ(nav_->topViewController(), d.get());
}

TEST_F(DetailsRoadsTest, TheFavouriteButtonFollowsTheStoreNotTheOpenersWord) {
  // Opened as a favourite that the store no longer holds: the tap adds it.
  auto d = openRecorded("100001", /*collection=*/true);
  EXPECT_FALSE(d->collectionBtn->isSelected());
  // Another favourite keeps the file alive after this one goes.
  ASSERT_TRUE(app::RecordStore::collection().replaceRecord("123456", ui::Dictionary{{"detailsVideoName", "让子弹飞"}}));
  tap(d->collectionBtn);
  EXPECT_FALSE(app::RecordStore::collection().record("100001").isNull());
  // A second screen, opened from the favourites list, starts selected from the store and goes
  // back to the list's root when the favourite is removed.
  auto e = openRecorded("100001", /*collection=*/false, "收藏");
  EXPECT_TRUE(e->collectionBtn->isSelected());
  tap(e->collectionBtn);
  EXPECT_TRUE(app::RecordStore::collection().record("100001").isNull());
  EXPECT_TRUE(app::RecordStore::collection().exists());
  ui::RunLoop::runUntil([this] { return nav_->viewControllers().size() == 1; }, 2);
  EXPECT_EQ(nav_->viewControllers().size(), 1u);
}

TEST_F(DetailsRoadsTest, AnHttpLinkOfTheOwnSourcePlaysAndOpensNoPage) {
  const std::string film = "http://" + server_.host() + "/films/own.mp4";
  auto d = openWithFeed(feedXml({.name = "网络片", .playlist = "<list><url>" + film + "</url></list>"}));
  ASSERT_EQ(d->userSelectThirdPart, "维索");
  d->playAtOnce();
  EXPECT_TRUE(webPages_.empty());
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].link, film);
  EXPECT_EQ(starts_[0].key, "100001");
  const ui::Value r = app::RecordStore::history().record("100001");
  EXPECT_EQ(r[app::kDetailsVideoLink].stringValue(), film);
  EXPECT_EQ(r[app::kDetailsPartName].stringValue(), "维索");
  // A link that only starts like one is still played; "HTTP" in capitals is a web link.
  for (const auto& [link, web] : std::vector<std::pair<std::string, bool>>{
           {"HTTP://x/a.mp4", true}, {"htt", false}, {"vxfilm://hashid=A|size=1|name=a.mp4", false}, {"", false}})
    EXPECT_EQ(roads::isWebLink(link), web) << link;
}

}  // namespace
}  // namespace detailstest
