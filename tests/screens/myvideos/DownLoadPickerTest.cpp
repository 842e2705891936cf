// The episode download picker on a navigation controller in a window, its outside calls
// recorded: ranges of twenty, ticks kept across ranges, the confirmation's records, start
// requests and badge, episodes already stored, keys whose digits run together with another
// film's, untick and cancel, the mobile-network question, and its picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Utility.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "screens/myvideos/DownLoadViewController.h"
#include "ui/Bundle.h"
#include "ui/RunLoop.h"
#include "ui/view/AlertView.h"
#include "ui/view/Application.h"
#include "ui/view/DisplayLink.h"
#include "ui/view/EventInjector.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Window.h"

namespace {

using screens::SerialButton;
using screens::myvideos::DownLoadViewController;

std::string link(int episode) { return "vxfilm://hashid=EP" + std::to_string(episode) + "|size=1|name=e.mp4"; }

class DownLoadPickerTest : public apptest::AppTest {
 protected:
  static constexpr int kTolerance = 24;
  static constexpr double kAllowedFraction = 0.01;

  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    ui::Bundle::main().setResourcePathForTest(VEXO_RESOURCES_DIR);
    ui::EventInjector::freezeClock(ui::RunLoop::nowMs());
    // An animation an earlier test left running keeps the animator's frame callback, whose
    // timer went with that test's run loop: a new callback starts the frame timer again.
    ui::DisplayLink::remove(ui::DisplayLink::add([](uint64_t) { return false; }));
    app::FMDBTool tool;
    tool.createBadgeDataTable();
    tool.insertBadgeData("0");
    tool.createFlowTable();
    tool.insertFlowData("0");
    window_ = std::make_shared<ui::Window>();
    nav_ = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
    ui::EventInjector::pump();
  }
  void TearDown() override {
    // Alerts answered through their delegate here stay up: none outlives its test.
    for (const auto& a : ui::AlertView::visibleAlerts()) a->dismiss(a->cancelButtonIndex(), false);
    nav_.reset();
    if (window_) window_->setHidden(true);
    window_.reset();
    ui::EventInjector::pump();
    ui::EventInjector::releaseClock();
    AppTest::TearDown();
  }

  // A picker of a series with n links, pushed and built.
  std::shared_ptr<DownLoadViewController> open(int n, const std::string& filmId = "200045",
                                               const std::string& name = "示例剧集") {
    auto p = std::make_shared<DownLoadViewController>();
    p->naviTitle = "下载";
    for (int i = 1; i <= n; ++i) p->videoLinkArr.push_back(link(i));
    p->videoID = filmId;
    p->videoName = name;
    p->videoDetailsImageLink = "http://img.invalid/movies/126X168/" + filmId + ".jpg";
    p->gradeFloat = 4.5f;
    p->isSerialDivideFlag = true;
    screens::myvideos::DownLoadServices s;
    s.isConnection = [this] { return online_; };
    s.whichKindNetName = [this] { return kind_; };
    s.netNotGood = [this] { ++netNotGood_; };
    s.startOffLineDownLoad = [this](const ui::Dictionary& r) { starts_.push_back(r); };
    s.videoDownLoad = [this] { ++began_; };
    s.videoDownLoadCancel = [this] { ++cancelled_; };
    p->setServices(std::move(s));
    nav_->pushViewController(p, false);
    settle();
    return p;
  }
  static void settle() {
    for (int i = 0; i < 4; ++i) ui::EventInjector::advance(0.25);
  }
  static std::shared_ptr<SerialButton> button(const DownLoadViewController& p, int n) {
    for (const auto& b : p.serialButtons())
      if (b->serialID == std::to_string(n)) return b;
    return nullptr;
  }
  static void tap(const std::shared_ptr<ui::Control>& c) {
    ASSERT_TRUE(c);
    c->sendActions(ui::ControlEventTouchUpInside);
  }
  static void showRange(DownLoadViewController& p, size_t i) {
    auto ranges = p.serialDivideViewController->rangeButtons();
    ASSERT_LT(i, ranges.size());
    tap(ranges[i]);
    settle();
  }
  static std::vector<std::string> titles(const DownLoadViewController& p) {
    std::vector<std::string> out;
    for (const auto& b : p.serialDivideViewController->rangeButtons()) out.push_back(b->title());
    return out;
  }
  void expectLooksLike(const ui::Image& picture, const std::string& name) {
    ASSERT_TRUE(picture);
    picture.writePNG(home_ + "/" + name + ".png");
    const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/myvideos/reference/" + name + ".png";
    if (std::getenv("VEXO_UPDATE_REFERENCE")) {
      ASSERT_TRUE(picture.writePNG(reference));
      return;
    }
    const ui::Image expected = ui::Image::fromFile(reference);
    ASSERT_TRUE(expected) << "missing " << reference << " (VEXO_UPDATE_REFERENCE=1 writes it)";
    const double diff = ui::imageDifference(picture, expected, kTolerance);
    EXPECT_LE(diff, kAllowedFraction) << diff * 100 << "% of the pixels differ from " << reference;
  }

  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::NavigationController> nav_;
  bool online_ = true;
  std::optional<std::string> kind_ = std::string("ReachableViaWiFi");
  int netNotGood_ = 0, began_ = 0, cancelled_ = 0;
  std::vector<ui::Dictionary> starts_;
};

TEST_F(DownLoadPickerTest, RangesOfTwentyAndTheStripsScroll) {
  struct Case {
    int links;
    std::vector<std::string> ranges;
    size_t lastRangeButtons;
  };
  const Case cases[] = {{20, {"1~20"}, 20}, {21, {"1~20", "21"}, 1}, {45, {"1~20", "21~40", "41~45"}, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.links);
    auto p = open(c.links);
    EXPECT_EQ(titles(*p), c.ranges);
    EXPECT_EQ(p->videoDivideBtnNum, static_cast<int>(c.ranges.size()));
    EXPECT_EQ(p->serialButtons().size(), 20u);
    // Four to a row, below the strip.
    auto fifth = button(*p, 5);
    ASSERT_TRUE(fifth);
    EXPECT_DOUBLE_EQ(fifth->frame().origin.x, 15);
    EXPECT_DOUBLE_EQ(fifth->frame().origin.y, 40 + 20 + 50);
    showRange(*p, c.ranges.size() - 1);
    EXPECT_EQ(p->serialButtons().size(), c.lastRangeButtons);
    nav_->popViewController(false);
    ui::EventInjector::pump();
  }
  // Five ranges do not fit the strip: it scrolls, and says so with its right arrow.
  auto wide = open(100);
  const auto& strip = *wide->serialDivideViewController;
  EXPECT_DOUBLE_EQ(strip.serialDivideScrollView->contentSize().width, 310);
  EXPECT_TRUE(strip.serialRightArrowView->image().sameAs(ui::Image::named("rightSpace")));
  auto four = open(80);
  EXPECT_DOUBLE_EQ(four->serialDivideViewController->serialDivideScrollView->contentSize().width,
                   four->serialDivideViewController->serialDivideScrollView->frame().size.width);
  EXPECT_TRUE(four->serialDivideViewController->serialRightArrowView->image().sameAs(ui::Image::named("rightNoSpace")));
}

TEST_F(DownLoadPickerTest, EpisodesOfTwoRangesAreQueuedAsTwoRecordsWithTheBadge) {
  auto p = open(45);
  tap(button(*p, 3));
  showRange(*p, 1);
  tap(button(*p, 25));
  EXPECT_EQ(p->downloadBtnIDArr, (std::vector<std::string>{"3", "25"}));
  EXPECT_TRUE(p->downLoadConfirmBtn->isEnabled());
  EXPECT_EQ(p->downLoadConfirmBtn->title(), "开始下载(2)");
  EXPECT_FALSE(app::RecordStore::downloads().exists());  // nothing is written before the confirmation

  tap(p->downLoadConfirmBtn);
  // The scheduler got both, episode 3 first.
  ASSERT_EQ(starts_.size(), 2u);
  EXPECT_EQ(starts_[0][app::kDetailsVideoIDStr].stringValue(), "2000453");
  EXPECT_EQ(starts_[0][app::kDetailsVideoLink].stringValue(), link(3));
  EXPECT_EQ(starts_[0][app::kDetailsVideoName].stringValue(), "示例剧集.3");
  EXPECT_EQ(starts_[0][app::kDetailsVideoIsAction].stringValue(), "1");
  EXPECT_EQ(starts_[1][app::kDetailsVideoIDStr].stringValue(), "20004525");
  // Two records, queued and wanted.
  const ui::Dictionary store = app::RecordStore::downloads().read();
  EXPECT_EQ(store.size(), 2u);
  const ui::Value r = store["20004525"];
  EXPECT_EQ(r[app::kDetailsVideoName].stringValue(), "示例剧集.25");
  EXPECT_EQ(r[app::kDetailsVideoLink].stringValue(), link(25));
  EXPECT_EQ(r[app::kDetailsVideoIsDownLoad].stringValue(), "0");
  EXPECT_EQ(r[app::kDetailsVideoIsAction].stringValue(), "1");
  EXPECT_EQ(r[app::kDetailsVideoGrade].stringValue(), "4.500000");
  EXPECT_TRUE(r[app::kCategoryVideoUseDivideKey].boolValue());
  EXPECT_EQ(r[app::kCategoryVideoImageLink].stringValue(), p->videoDetailsImageLink);
  ASSERT_TRUE(r[app::kDetailsVideoDate].date());
  EXPECT_FALSE(store["2000453"].isNull());
  // The badge rose by two, in the settings and on the tab.
  EXPECT_EQ(app::FMDBTool().queryBadgeData().value_or(""), "2");
  EXPECT_EQ(app::Utility::badgeValue(), "2");
  EXPECT_EQ(began_, 1);
  // The selection is gone; the confirmed episodes cannot be ticked again, in either range.
  EXPECT_TRUE(p->downLoadArray.empty() && p->downLoadVideoDownloadArr.empty() && p->downloadBtnIDArr.empty());
  EXPECT_FALSE(p->downLoadConfirmBtn->isEnabled());
  EXPECT_EQ(p->downLoadConfirmBtn->title(), "开始下载");
  EXPECT_EQ(button(*p, 25)->status, SerialButton::kTaken);
  showRange(*p, 0);
  EXPECT_EQ(button(*p, 3)->status, SerialButton::kTaken);
  tap(button(*p, 3));
  EXPECT_TRUE(p->downloadBtnIDArr.empty());
}

TEST_F(DownLoadPickerTest, AnEpisodeAlreadyStoredCannotBeTicked) {
  const ui::Dictionary stored{{app::kDetailsVideoName, "示例剧集.7"}, {app::kDetailsVideoCompletePercent, 40}};
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord("2000457", stored));
  auto p = open(45);
  auto seven = button(*p, 7);
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->status, SerialButton::kTaken);
  EXPECT_TRUE(seven->isSelected());
  tap(seven);
  EXPECT_TRUE(p->downloadBtnIDArr.empty());
  EXPECT_FALSE(p->downLoadConfirmBtn->isEnabled());
  EXPECT_EQ(app::RecordStore::downloads().record("2000457"), ui::Value(stored));
}

TEST_F(DownLoadPickerTest, AnotherFilmsRecordUnderTheSameDigitsIsNeverReplaced) {
  // Film 123's episode 4 is stored under "1234"; film 12's episode 34 runs together to it.
  const ui::Dictionary theirs{{app::kDetailsVideoName, "别的片.4"},
                              {app::kDetailsVideoLink, "vxfilm://theirs"},
                              {app::kDetailsVideoCompletePercent, 100}};
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord("1234", theirs));
  auto p = open(40, "12", "我的剧");
  showRange(*p, 1);
  EXPECT_EQ(button(*p, 34)->status, SerialButton::kTaken);
  tap(button(*p, 34));
  EXPECT_TRUE(p->downloadBtnIDArr.empty());

  // A record that arrives under a ticked episode's key before the confirmation keeps its place:
  // that episode is neither written nor started, nor counted on the badge.
  tap(button(*p, 35));
  tap(button(*p, 36));
  const ui::Dictionary arrived{{app::kDetailsVideoName, "又一部片.5"}, {app::kDetailsVideoLink, "vxfilm://arrived"}};
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord("1235", arrived));
  tap(p->downLoadConfirmBtn);
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0][app::kDetailsVideoIDStr].stringValue(), "1236");
  EXPECT_EQ(app::RecordStore::downloads().record("1234"), ui::Value(theirs));
  EXPECT_EQ(app::RecordStore::downloads().record("1235"), ui::Value(arrived));
  EXPECT_EQ(app::RecordStore::downloads().record("1236")[app::kDetailsVideoName].stringValue(), "我的剧.36");
  EXPECT_EQ(app::FMDBTool().queryBadgeData().value_or(""), "1");
}

TEST_F(DownLoadPickerTest, UntickAndCancelDropTheSelectionAndWriteNothing) {
  auto p = open(45);
  tap(button(*p, 2));
  tap(button(*p, 2));
  EXPECT_EQ(button(*p, 2)->status, SerialButton::kFree);
  EXPECT_FALSE(p->downLoadConfirmBtn->isEnabled());
  EXPECT_EQ(p->downLoadConfirmBtn->title(), "开始下载");

  tap(button(*p, 1));
  tap(button(*p, 4));
  EXPECT_EQ(p->downLoadConfirmBtn->title(), "开始下载(2)");
  tap(p->downLoadCancelBtn);
  EXPECT_EQ(cancelled_, 1);
  EXPECT_EQ(button(*p, 1)->status, SerialButton::kFree);
  EXPECT_EQ(button(*p, 4)->status, SerialButton::kFree);
  EXPECT_TRUE(p->downLoadArray.empty());
  EXPECT_FALSE(p->downLoadConfirmBtn->isEnabled());
  EXPECT_FALSE(app::RecordStore::downloads().exists());
  EXPECT_TRUE(starts_.empty());

  // Without a connection an episode cannot be ticked.
  online_ = false;
  tap(button(*p, 5));
  EXPECT_EQ(netNotGood_, 1);
  EXPECT_EQ(button(*p, 5)->status, SerialButton::kFree);
}

TEST_F(DownLoadPickerTest, AMobileNetworkAsksOnceBeforeQueueing) {
  kind_ = "ReachableViaWWAN";
  auto p = open(45);
  tap(button(*p, 6));
  tap(p->downLoadConfirmBtn);
  auto alerts = ui::AlertView::visibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  auto alert = alerts.back();
  EXPECT_EQ(alert->message(), DownLoadViewController::kCostAlertText);
  EXPECT_EQ(alert->buttonTitle(alert->firstOtherButtonIndex()), "继续下载");
  // "退出": the selection stays, nothing is written.
  p->alertViewClickedButton(*alert, alert->cancelButtonIndex());
  alert->dismiss(alert->cancelButtonIndex(), false);
  EXPECT_EQ(p->downloadBtnIDArr, std::vector<std::string>{"6"});
  EXPECT_FALSE(app::RecordStore::downloads().exists());
  // "继续下载": the cost is accepted and the episode queued once, without a second question.
  tap(p->downLoadConfirmBtn);
  alert = ui::AlertView::visibleAlerts().back();
  p->alertViewClickedButton(*alert, alert->firstOtherButtonIndex());
  EXPECT_EQ(app::FMDBTool().queryFlowData().value_or(""), "1");
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_FALSE(app::RecordStore::downloads().record("2000456").isNull());
  EXPECT_EQ(app::FMDBTool().queryBadgeData().value_or(""), "1");
}

// Pictures are compared in the other builds: Qt's image threads are not instrumented, so the
// ThreadSanitizer build has no such test (rather than one that always skips).
#if !defined(__SANITIZE_THREAD__)
TEST_F(DownLoadPickerTest, LooksLikeItsReferencePicture) {
  ASSERT_TRUE(
      app::RecordStore::downloads().replaceRecord("2000452", ui::Dictionary{{app::kDetailsVideoName, "示例剧集.2"}}));
  auto p = open(45);
  tap(button(*p, 5));
  tap(button(*p, 9));
  settle();
  expectLooksLike(window_->snapshot(), "download-picker");
}
#endif

}  // namespace
