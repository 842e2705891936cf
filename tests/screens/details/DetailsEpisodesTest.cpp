// The episode pane of the details screen: ranges of twenty and the grid's heights for 20, 21 and
// 45 links, range switches and what the grid tells the screen, a tapped episode through the play
// road's gates into the screen's player start with its history record, HTTP links that play for
// the own source and open the page for another site, and episode keys whose digits run together
// with another film's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DetailsTestSupport.h"
#include "app/data/AppFolders.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "screens/details/DetailsDivideViewController.h"
#include "ui/RunLoop.h"
#include "ui/view/AlertView.h"
#include "ui/view/DisplayLink.h"
#include "ui/view/EventInjector.h"

namespace detailstest {
namespace {

using screens::DetailsDivideViewController;
using screens::DetailsViewController;

std::string ownLink(int episode) {
  return "vxfilm://hashid=EPISODE" + std::to_string(episode) + "|size=1|name=e" + std::to_string(episode) + ".mp4";
}

// A series of n links of the own source (or of the links given).
std::string seriesFeed(int n, const std::string& name = "连续剧") {
  std::string list;
  for (int i = 1; i <= n; ++i) list += "<list>" + ownLink(i) + "</list>";
  return feedXml({.name = name, .playlist = list});
}

class DetailsEpisodesTest : public DetailsTest {
 protected:
  void SetUp() override {
    DetailsTest::SetUp();
    app::FMDBTool tool;
    tool.createPlayAtWhenTable();
    tool.insertPlayAtWhenData("0");
    tool.createFlowTable();
    tool.insertFlowData("0");
    ui::EventInjector::freezeClock(ui::RunLoop::nowMs());
    // An animation an earlier test left running keeps the animator's frame callback, whose
    // timer went with that test's run loop: a new callback starts the frame timer again, so
    // this test's animations end and their completions run.
    ui::DisplayLink::remove(ui::DisplayLink::add([](uint64_t) { return false; }));
  }
  // A screen shown with the feed's bytes, with or without the range strip.
  std::shared_ptr<DetailsViewController> shown(const std::string& xml, bool strip = true,
                                               const std::string& filmId = "100001") {
    const bool was = online_;
    online_ = false;
    auto d = open(filmId);
    online_ = was;
    netNotGood_ = 0;
    d->isSerialDivideFlag = strip;
    d->showFeed(ui::Data(xml.begin(), xml.end()));
    advance(1.0);  // the page's fade-in ends, the grid is placed and its buttons built
    return d;
  }
  void TearDown() override {
    // Alerts answered through their delegate here stay up: none outlives its test.
    for (const auto& a : ui::AlertView::visibleAlerts()) a->dismiss(a->cancelButtonIndex(), false);
    DetailsTest::TearDown();
  }
  static std::vector<std::string> rangeTitles(const DetailsDivideViewController& g) {
    std::vector<std::string> out;
    for (const auto& b : g.rangeButtons()) out.push_back(b->title());
    return out;
  }
  static std::shared_ptr<screens::PlaySerialButton> episode(const DetailsDivideViewController& g, int n) {
    for (const auto& b : g.episodeButtons())
      if (b->serialID == std::to_string(n)) return b;
    return nullptr;
  }
  static void tap(const std::shared_ptr<screens::PlaySerialButton>& b) {
    ASSERT_TRUE(b);
    b->sendActions(ui::ControlEventTouchUpInside);
  }
  static std::shared_ptr<ui::AlertView> shownAlert() {
    auto alerts = ui::AlertView::visibleAlerts();
    return alerts.empty() ? nullptr : alerts.back();
  }
};

TEST_F(DetailsEpisodesTest, RangesOfTwentyAndTheGridHeights) {
  struct Case {
    int links;
    bool strip;
    std::vector<std::string> ranges;
    int height;
    size_t buttons;
  };
  const Case cases[] = {
      {20, true, {"1~20"}, 260, 20},
      {21, true, {"1~20", "21"}, 260, 20},
      {45, true, {"1~20", "21~40", "41~45"}, 260, 20},
      {45, false, {"1~20", "21~40", "41~45"}, 220, 20},
      {5, false, {"1~5"}, 67, 5},
      {6, false, {"1~6"}, 118, 6},
      {15, true, {"1~15"}, 209, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.links) + (c.strip ? " with the strip" : " without"));
    auto d = shown(seriesFeed(c.links), c.strip);
    ASSERT_TRUE(d->detailsDivideViewController);
    DetailsDivideViewController& g = *d->detailsDivideViewController;
    EXPECT_EQ(d->videoDivideNum, c.links);
    EXPECT_EQ(d->videoDivideHeight, c.height);
    EXPECT_EQ(rangeTitles(g), c.ranges);
    EXPECT_EQ(g.videoDivideBtnNum, static_cast<int>(c.ranges.size()));
    // Placed under the tab bar, as wide as the window, in the page.
    const ui::Rect f = g.view()->frame();
    EXPECT_DOUBLE_EQ(f.size.height, c.height);
    EXPECT_DOUBLE_EQ(f.origin.y, d->cateBGView->frame().origin.y + d->cateBGView->frame().size.height);
    EXPECT_EQ(g.view()->superview(), d->detailsScrollView.get());
    EXPECT_DOUBLE_EQ(d->detailsScrollView->contentSize().height, f.origin.y + c.height + 30);
    EXPECT_EQ(g.episodeButtons().size(), c.buttons);
    // The strip shows only for a series screen; the buttons sit below it then.
    EXPECT_EQ(g.serialDivideViewController->view()->superview() != nullptr, c.strip);
    auto first = episode(g, 1);
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->frame().origin.y, (c.strip ? 40 : 0) + 16);
    nav_->popViewController(false);
  }
}

// Records what the grid tells the screen about its height, and when.
class HeightRecorder : public screens::DetailsDivideDelegate {
 public:
  void willPlaySingleVideo(const ui::Dictionary& request) override { plays.push_back(request); }
  void shouldMoveHeightFromDivide(const ui::Dictionary& request) override {
    moves.push_back({request[DetailsDivideViewController::kDistanceKey].intValue(), grid->view()->frame().size.height});
  }
  struct Move {
    int distance;
    double heightWhenTold;
  };
  std::vector<Move> moves;
  std::vector<ui::Dictionary> plays;
  DetailsDivideViewController* grid = nullptr;
};

TEST_F(DetailsEpisodesTest, SwitchingRangesRebuildsTheButtonsAndResizesTheGrid) {
  ui::Array links;
  for (int i = 1; i <= 45; ++i) links.emplace_back(ownLink(i));
  auto recorder = std::make_shared<HeightRecorder>();
  auto grid = std::make_shared<DetailsDivideViewController>(
      ui::Dictionary{{DetailsDivideViewController::kVideoArrKey, links},
                     {DetailsDivideViewController::kVideoIDKey, "200045"}},
      true, recorder, nullptr);
  recorder->grid = grid.get();
  grid->view()->setFrame({0, 0, 320, 260});
  advance(0.25);
  auto ranges = grid->rangeButtons();
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_TRUE(ranges[0]->isSelected());
  EXPECT_EQ(ranges[2]->priorInt, 41);
  EXPECT_EQ(ranges[2]->lastInt, 45);
  EXPECT_EQ(ranges[2]->totalInt, 5);

  // To the last range: its five buttons, the other ranges deselected, the grid shrinks to
  // 40 + 67 and the screen hears of it inside the animation, at the new height.
  ranges[2]->sendActions(ui::ControlEventTouchUpInside);
  EXPECT_TRUE(grid->episodeButtons().empty());  // built 0.1 s later
  advance(0.25);
  EXPECT_TRUE(ranges[2]->isSelected());
  EXPECT_FALSE(ranges[0]->isSelected());
  std::vector<std::string> numbers;
  for (const auto& b : grid->episodeButtons()) numbers.push_back(b->serialID);
  EXPECT_EQ(numbers, (std::vector<std::string>{"41", "42", "43", "44", "45"}));
  EXPECT_DOUBLE_EQ(grid->view()->frame().size.height, 107);
  ASSERT_EQ(recorder->moves.size(), 1u);
  EXPECT_EQ(recorder->moves[0].distance, -153);
  EXPECT_DOUBLE_EQ(recorder->moves[0].heightWhenTold, 107);

  // Back to a full range: told first, at the old height, then grown.
  ranges[1]->sendActions(ui::ControlEventTouchUpInside);
  ASSERT_EQ(recorder->moves.size(), 2u);
  EXPECT_EQ(recorder->moves[1].distance, 153);
  EXPECT_DOUBLE_EQ(recorder->moves[1].heightWhenTold, 107);
  advance(0.25);
  EXPECT_DOUBLE_EQ(grid->view()->frame().size.height, 260);
  EXPECT_EQ(grid->episodeButtons().size(), 20u);

  // The selected range again: nothing.
  ranges[1]->sendActions(ui::ControlEventTouchUpInside);
  advance(0.25);
  EXPECT_EQ(recorder->moves.size(), 2u);
  EXPECT_EQ(grid->episodeButtons().size(), 20u);

  // Two quick switches: only the last range's buttons are built.
  ranges[2]->sendActions(ui::ControlEventTouchUpInside);
  ranges[0]->sendActions(ui::ControlEventTouchUpInside);
  advance(0.25);
  ASSERT_EQ(grid->episodeButtons().size(), 20u);
  EXPECT_EQ(grid->episodeButtons().front()->serialID, "1");
}

TEST_F(DetailsEpisodesTest, TheStripScrollsOnlyWhenItsRangesDoNotFit) {
  for (int links : {80, 100, 200}) {
    SCOPED_TRACE(links);
    auto d = shown(seriesFeed(links));
    const auto& strip = *d->detailsDivideViewController->serialDivideViewController;
    const double width = strip.serialDivideScrollView->frame().size.width;
    const double wanted = 60.0 * ((links + 19) / 20);
    if (width < wanted) {
      EXPECT_DOUBLE_EQ(strip.serialDivideScrollView->contentSize().width, wanted + 10);
      EXPECT_TRUE(strip.serialRightArrowView->image().sameAs(ui::Image::named("rightSpace")));
    } else {
      EXPECT_DOUBLE_EQ(strip.serialDivideScrollView->contentSize().width, width);
      EXPECT_TRUE(strip.serialRightArrowView->image().sameAs(ui::Image::named("rightNoSpace")));
    }
    EXPECT_TRUE(strip.serialLeftArrowView->image().sameAs(ui::Image::named("leftNoSpace")));
    nav_->popViewController(false);
  }
}

TEST_F(DetailsEpisodesTest, ATappedEpisodeWritesItsRecordAndPlaysThroughTheScreen) {
  server_.SetLink("series-03", ownLink(3));
  auto d = open("200045", 3.0f);
  ASSERT_TRUE(waitShown(*d));
  advance(0.5);
  ASSERT_TRUE(d->detailsDivideViewController);
  auto& g = *d->detailsDivideViewController;
  tap(episode(g, 3));
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].link, d->videoLinkArr[2]);
  EXPECT_EQ(starts_[0].key, "2000453");
  EXPECT_EQ(starts_[0].name, d->videoName + ".3");
  EXPECT_DOUBLE_EQ(starts_[0].second, 0);
  EXPECT_EQ(d->videoPressNum, 3);
  const ui::Value r = app::RecordStore::history().record("2000453");
  EXPECT_EQ(r[app::kDetailsVideoName].stringValue(), d->videoName + ".3");
  EXPECT_EQ(r[app::kDetailsVideoLink].stringValue(), d->videoLinkArr[2]);
  EXPECT_EQ(r[app::kDetailsPartName].stringValue(), "维索");
  EXPECT_EQ(r[app::kCategoryVideoImageLink].stringValue(), d->videoImgLink);
  EXPECT_TRUE(r[app::kDetailsVideoGrade].isNull());  // the grid's record carries no grade
  EXPECT_FALSE(episode(g, 3)->isSelected());

  // A quick second tap starts nothing; the screen frees the grid a second later.
  tap(episode(g, 3));
  tap(episode(g, 4));
  EXPECT_EQ(starts_.size(), 1u);
  EXPECT_TRUE(g.isPlay);
  advance(1.25);
  EXPECT_FALSE(g.isPlay);
  tap(episode(g, 4));
  ASSERT_EQ(starts_.size(), 2u);
  EXPECT_EQ(starts_[1].key, "2000454");
}

TEST_F(DetailsEpisodesTest, TheGatesComeFirst) {
  auto d = shown(seriesFeed(45));
  auto& g = *d->detailsDivideViewController;
  // No network: the message, nothing written, nothing started.
  online_ = false;
  tap(episode(g, 2));
  EXPECT_EQ(netNotGood_, 1);
  EXPECT_TRUE(starts_.empty());
  EXPECT_TRUE(app::RecordStore::history().record("1000012").isNull());

  // A mobile network: the cost alert; "退出" leaves all as it was, "继续观看" plays without
  // noting that the cost was accepted.
  online_ = true;
  kind_ = "ReachableViaWWAN";
  tap(episode(g, 2));
  auto alert = shownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), DetailsViewController::kCostAlertText);
  EXPECT_EQ(alert->buttonTitle(alert->firstOtherButtonIndex()), "继续观看");
  g.alertViewClickedButton(*alert, alert->cancelButtonIndex());
  EXPECT_TRUE(starts_.empty());
  alert->dismiss(alert->cancelButtonIndex(), false);
  tap(episode(g, 2));
  alert = shownAlert();
  ASSERT_TRUE(alert);
  g.alertViewClickedButton(*alert, alert->firstOtherButtonIndex());
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].key, "1000012");
  EXPECT_EQ(app::FMDBTool().queryFlowData().value_or(""), "0");
  EXPECT_FALSE(app::RecordStore::history().record("1000012").isNull());

  // A downloaded episode plays on a mobile network without asking.
  advance(1.25);
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord(
      "1000017", ui::Dictionary{{app::kDetailsVideoCompletePercent, 100}, {app::kDetailsVideoName, "连续剧.7"}}));
  tap(episode(g, 7));
  EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 0u);
  EXPECT_EQ(starts_.size(), 2u);
}

TEST_F(DetailsEpisodesTest, ResumeOnStartsAtTheStoredPositionAndKeepsTheRecord) {
  ASSERT_TRUE(app::FMDBTool().updatePlayAtWhenData("1"));
  ASSERT_TRUE(
      app::RecordStore::history().replaceRecord("1000015", ui::Dictionary{{app::kDetailsVideoName, "连续剧.5"},
                                                                          {app::kDetailsVideoLink, "vxfilm://old"},
                                                                          {app::kPlayTimeKey, "0:1:40"},
                                                                          {app::kDetailsVideoDate, ui::Date{1000}}}));
  auto d = shown(seriesFeed(10));
  tap(episode(*d->detailsDivideViewController, 5));
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_DOUBLE_EQ(starts_[0].second, 100);
  const ui::Value r = app::RecordStore::history().record("1000015");
  EXPECT_EQ(r[app::kDetailsVideoLink].stringValue(), "vxfilm://old");
  EXPECT_EQ(r[app::kPlayTimeKey].stringValue(), "0:1:40");
  EXPECT_GT(r[app::kDetailsVideoDate].date()->secondsSince1970, 1000);
}

TEST_F(DetailsEpisodesTest, AnHttpLinkPlaysForTheOwnSourceAndOpensAnotherSitesPage) {
  // The own source with plain HTTP films: the episode plays, no page opens.
  auto own = shown(feedXml({.name = "网剧",
                            .playlist = "<list>http://example.invalid/1.mp4</list>"
                                        "<list>HTTP://example.invalid/2.mp4</list>"}));
  tap(episode(*own->detailsDivideViewController, 2));
  EXPECT_TRUE(webPages_.empty());
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].link, "HTTP://example.invalid/2.mp4");
  EXPECT_EQ(starts_[0].key, "1000012");
  EXPECT_TRUE(own->detailsDivideViewController->isPlay);
  EXPECT_EQ(app::RecordStore::history().record("1000012")[app::kDetailsPartName].stringValue(), "维索");
  starts_.clear();
  nav_->popViewController(false);
  ui::EventInjector::pump();

  // Another site's series: its page, its record under its name, no player.
  auto other = shown(feedXml({.name = "外站剧",
                              .playlist = "<youku><u>http://example.invalid/y1.html</u>"
                                          "<u>http://example.invalid/y2.html</u></youku>"}),
                     true, "300009");
  ASSERT_EQ(other->userSelectThirdPart, "youku");
  tap(episode(*other->detailsDivideViewController, 1));
  ASSERT_EQ(webPages_.size(), 1u);
  EXPECT_EQ(webPages_[0], "http://example.invalid/y1.html");
  EXPECT_TRUE(starts_.empty());
  EXPECT_EQ(app::RecordStore::history().record("3000091")[app::kDetailsPartName].stringValue(), "youku");
}

TEST_F(DetailsEpisodesTest, AnotherFilmsRecordUnderTheSameDigitsIsNeverReplaced) {
  // Film 123's episode 4 is stored under "1234"; film 12's episode 34 runs together to it.
  const ui::Dictionary theirs{{app::kDetailsVideoName, "别的片.4"},
                              {app::kDetailsVideoLink, "vxfilm://theirs"},
                              {app::kPlayTimeKey, "0:20:0"},
                              {app::kDetailsPartName, "维索"},
                              {app::kDetailsVideoDate, ui::Date{1000}}};
  ASSERT_TRUE(app::RecordStore::history().replaceRecord("1234", theirs));
  ASSERT_TRUE(app::FMDBTool().updatePlayAtWhenData("1"));
  auto d = shown(seriesFeed(40, "我的剧"), true, "12");
  auto& g = *d->detailsDivideViewController;
  g.rangeButtons()[1]->sendActions(ui::ControlEventTouchUpInside);
  advance(0.25);
  tap(episode(g, 34));
  // It still plays, from the start (their position is not this episode's), and their record
  // stays exactly as it was.
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].link, ownLink(34));
  EXPECT_DOUBLE_EQ(starts_[0].second, 0);
  EXPECT_EQ(app::RecordStore::history().record("1234"), ui::Value(theirs));
  // A record of this film's own episode under its key is merged as usual.
  advance(1.25);
  tap(episode(g, 35));
  EXPECT_EQ(app::RecordStore::history().record("1235")[app::kDetailsVideoName].stringValue(), "我的剧.35");
}

// Pictures are compared in the other builds: Qt's image threads are not instrumented, so the
// ThreadSanitizer build has no such test (rather than one that always skips).
#if !defined(__SANITIZE_THREAD__)
TEST_F(DetailsEpisodesTest, TheEpisodePaneLooksLikeItsReferencePicture) {
  // The poster from an earlier visit, so the picture does not wait for it.
  ASSERT_TRUE(uitest::writeBytes(app::AppFolders::thumbnailPath("200045"),
                                 uitest::readBytes(std::string(VEXO_FEED_FIXTURES) + "/posters/200045.jpg")));
  auto d = open("200045", 3.5f);
  ASSERT_TRUE(waitShown(*d));
  advance(1.5);
  ASSERT_TRUE(d->detailsDivideViewController);
  ASSERT_EQ(d->detailsDivideViewController->episodeButtons().size(), 20u);
  d->detailsDivideViewController->rangeButtons()[1]->sendActions(ui::ControlEventTouchUpInside);
  advance(0.5);
  const ui::Image picture = window_->snapshot();
  ASSERT_TRUE(picture);
  picture.writePNG(home_ + "/episodes.png");
  const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/details/reference/details-episodes.png";
  if (std::getenv("VEXO_UPDATE_REFERENCE")) {
    ASSERT_TRUE(picture.writePNG(reference));
    return;
  }
  const ui::Image expected = ui::Image::fromFile(reference);
  ASSERT_TRUE(expected) << "missing " << reference << " (VEXO_UPDATE_REFERENCE=1 writes it)";
  const double diff = ui::imageDifference(picture, expected, 24);
  EXPECT_LE(diff, 0.01) << diff * 100 << "% of the pixels differ; see " << home_ << "/episodes.png";
}
#endif

}  // namespace
}  // namespace detailstest
