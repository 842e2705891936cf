// The recommendations pane: reading the reply (whole items only, the first six, the poster
// address), the six tiles against the feed double, the cache (kept only from a good reply, used
// whatever its age unless it shows no tile), short and broken replies, and the in-place reload for a
// tapped tile (new panes, links, favourite state and play record; offline without a cached feed
// the screen keeps its programme).
#include <gtest/gtest.h>

#include <filesystem>

#include "DetailsTestSupport.h"
#include "app/data/AppFolders.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "screens/details/DetailsRecommend.h"
#include "ui/RunLoop.h"
#include "ui/view/EventInjector.h"
#include "ui/view/ViewFinder.h"

namespace detailstest {
namespace {

using screens::DetailsViewController;
using screens::RecommendReply;
using screens::VideoItem;

std::string item(const std::string& marker, const std::string& id, const std::string& name, const std::string& pic,
                 const std::string& mark = "4.5") {
  return marker + ".push({'id':'" + id + "',\n'type':'1',\nmov_id:'" + id + "',\nmov_name:'" + name +
         "',\ndesc:'简介',\nmark:'" + mark + "',\nmov_pic:'" + pic + "'\n});\n";
}

std::string reply(int count, const std::string& mid = "100001") {
  const std::string marker = "jse.movList.searchData[ " + mid + " ]";
  std::string text = "var jse = jse || {};\n" + marker + " = [];\n";
  for (int i = 1; i <= count; ++i) text += item(marker, std::to_string(500000 + i), "片" + std::to_string(i), "p.jpg");
  return text + "jse.movList.show(\"searchData\", " + mid + ");\n";
}

std::vector<std::string> ids(const std::vector<VideoItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.videoID);
  return out;
}

TEST(RecommendReplyTest, ReadsWholeItemsOnlyAndAtMostSix) {
  const std::string marker = "jse.movList.searchData[ 100001 ]";
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> ids;
  } cases[] = {
      {"six", reply(6), {"500001", "500002", "500003", "500004", "500005", "500006"}},
      {"eight: the first six", reply(8), {"500001", "500002", "500003", "500004", "500005", "500006"}},
      {"two", reply(2), {"500001", "500002"}},
      {"none", reply(0), {}},
      {"empty", "", {}},
      {"no marker", "some other text without a marker", {}},
      {"another film's marker", reply(3, "999"), {}},
      {"item of two lines", marker + ".push({'id':'1',\nmov_id:'1'\n});\n" + item(marker, "7", "七", "7.jpg"), {"7"}},
      {"empty item", marker + ".push(\n});\n" + item(marker, "7", "七", "7.jpg"), {"7"}},
      {"field out of place",
       marker + ".push({'id':'1',\n'type':'1',\nmov_name:'x',\nmov_id:'1',\ndesc:'',\nmark:'1',\nmov_pic:'x'\n});\n",
       {}},
      {"id that is no number", item(marker, "../1", "x", "x.jpg"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(RecommendReply::parse(c.text, "100001")), c.ids);
  }
  // A broken item is one of the six: the five whole items after it show, the sixth does not.
  std::string text = marker + ".push(\n});\n";
  for (int i = 1; i <= 6; ++i) text += item(marker, std::to_string(i), "n", "p.jpg");
  EXPECT_EQ(ids(RecommendReply::parse(text, "100001")), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // An id too large for the marker's number gives nothing, without failing.
  EXPECT_TRUE(RecommendReply::parse(reply(6), "99999999999999999999").empty());
}

TEST(RecommendReplyTest, FieldsNamesAndPosterAddresses) {
  const std::string marker = "jse.movList.searchData[ 42 ]";
  const auto items = RecommendReply::parse(
      item(marker, "7", "A, B's", "a/clientwww3/x.jpg", "4.25") + item(marker, "8", "C", "x.jpg"), "42");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].videoID, "7");
  EXPECT_EQ(items[0].name, "A Bs");  // commas and straight quotes go
  EXPECT_EQ(items[0].intro, "简介");
  EXPECT_EQ(items[0].grade, "4.25");
  EXPECT_NE(items[0].imageLink.find("/imgupload/clientwww3/x.jpg"), std::string::npos) << items[0].imageLink;
  EXPECT_NE(items[1].imageLink.find("/movies/126X168/x.jpg"), std::string::npos) << items[1].imageLink;
  EXPECT_EQ(screens::VideoItemViewController::bigGradeText(items[0].grade), "8");
  EXPECT_EQ(screens::VideoItemViewController::smallGradeText(items[0].grade), ".5");
}

class DetailsRecommendTest : public DetailsTest {
 protected:
  std::shared_ptr<DetailsViewController> shownOnline(const std::string& id) {
    auto d = open(id);
    EXPECT_TRUE(waitShown(*d));
    d->cateBGView->layoutIfNeeded();
    advance(1);  // the page's fade-in holds touches back until it ends
    return d;
  }
  static void showPane(DetailsViewController& d) {
    d.cateBGView->recommendBtn->sendActions(ui::ControlEventTouchUpInside);
    ui::EventInjector::pump();
  }
  static bool waitTiles(const DetailsViewController& d, size_t n, double seconds = 20) {
    return ui::RunLoop::runUntil(
        [&] {
          if (d.recommendTiles().size() != n) return false;
          for (const auto& t : d.recommendTiles())
            if (!t->isImageDownLoad()) return false;
          return true;
        },
        seconds);
  }
  std::string cachePath(const std::string& id) const { return app::AppFolders::recommendFeedCachePath(id); }
};

TEST_F(DetailsRecommendTest, SixTilesInTwoRowsFromTheFeedAndItsCacheAnswersAfterwards) {
  auto d = shownOnline("100001");
  showPane(*d);
  ASSERT_TRUE(waitTiles(*d, 6)) << ui::ViewFinder::dumpScreen();
  const auto requests = server_.RequestsTo("/re");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/re?mid=100001");
  EXPECT_NE(requests[0].cookie.find("AppVersion="), std::string::npos);
  EXPECT_NE(requests[0].cookie.find("Device="), std::string::npos);
  const ui::Rect cate = d->cateBGView->frame();
  const double top = cate.origin.y + cate.size.height + 12;
  const auto& tiles = d->recommendTiles();
  for (size_t i = 0; i < tiles.size(); ++i) {
    SCOPED_TRACE(i);
    const ui::Rect f = tiles[i]->view()->frame();
    EXPECT_DOUBLE_EQ(f.origin.x, 18 + static_cast<double>(i % 3) * 100);
    EXPECT_DOUBLE_EQ(f.origin.y, top + static_cast<double>(i / 3) * 127);
    EXPECT_DOUBLE_EQ(f.size.width, 86);
    EXPECT_DOUBLE_EQ(f.size.height, 115);
    EXPECT_EQ(tiles[i]->view()->superview(), d->detailsScrollView.get());
  }
  EXPECT_EQ(tiles[3]->videoIDStr(), "400002");
  EXPECT_EQ(tiles[3]->videoTitleLabel()->text(), "外站 影片s");
  EXPECT_DOUBLE_EQ(d->detailsScrollView->contentSize().height, top - 12 + 12 + 254 + 50);
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return std::filesystem::exists(cachePath("100001")); }, 10));

  // Another tab takes the tiles away; back on the pane the cached copy answers without a request.
  d->cateBGView->introBtn->sendActions(ui::ControlEventTouchUpInside);
  ui::EventInjector::pump();
  EXPECT_TRUE(d->recommendTiles().empty());
  EXPECT_TRUE(ui::ViewFinder::allByIdentifier(*d->detailsScrollView, "tile.200045").empty());
  showPane(*d);
  EXPECT_EQ(d->recommendTiles().size(), 6u);
  ui::RunLoop::runUntil([] { return false; }, 0.3);
  EXPECT_EQ(server_.RequestsTo("/re").size(), 1u);
}

// A cached copy answers whatever its age (a day, a year): the same tiles until the cache is
// cleaned, and no request. A copy that shows no tile is asked again, and the good reply replaces it.
TEST_F(DetailsRecommendTest, ACachedCopyAnswersWhateverItsAgeUnlessItShowsNoTile) {
  for (const auto age : {std::chrono::hours(25), std::chrono::hours(24 * 400)}) {
    SCOPED_TRACE(age.count());
    ASSERT_TRUE(uitest::writeBytes(cachePath("100001"), reply(2)));
    std::filesystem::last_write_time(cachePath("100001"), std::filesystem::file_time_type::clock::now() - age);
    auto d = shownOnline("100001");
    server_.ClearRequests();
    showPane(*d);
    EXPECT_EQ(d->recommendTiles().size(), 2u);
    ui::RunLoop::runUntil([] { return false; }, 0.5);
    EXPECT_EQ(server_.RequestsTo("/re").size(), 0u);
    EXPECT_EQ(d->recommendTiles().size(), 2u);
    nav_->popViewController(false);
    ui::EventInjector::pump();
  }
  ASSERT_TRUE(uitest::writeBytes(cachePath("100001"), reply(0)));
  auto d = shownOnline("100001");
  server_.ClearRequests();
  showPane(*d);
  ASSERT_TRUE(waitTiles(*d, 6));
  EXPECT_EQ(server_.RequestsTo("/re").size(), 1u);
  ASSERT_TRUE(ui::RunLoop::runUntil(
      [&] { return uitest::readBytes(cachePath("100001")).find("400002") != std::string::npos; }, 10));
}

TEST_F(DetailsRecommendTest, AFailedOrEmptyReplyIsNeverCachedAndKeepsWhatShows) {
  auto d = shownOnline("100001");
  for (auto fault :
       {vexo_double::FeedFault::ServerError, vexo_double::FeedFault::HtmlError, vexo_double::FeedFault::Truncated}) {
    server_.SetFault(fault, "/re");
    showPane(*d);
    ASSERT_TRUE(ui::RunLoop::runUntil([&] { return server_.RequestsTo("/re").size() >= 1; }, 10));
    ui::RunLoop::runUntil([] { return false; }, 0.5);
    EXPECT_TRUE(d->recommendTiles().empty());
    EXPECT_FALSE(std::filesystem::exists(cachePath("100001")));
    d->cateBGView->introBtn->sendActions(ui::ControlEventTouchUpInside);
    server_.ClearRequests();
  }
  server_.ClearFaults();
  // A reply without one whole item is not kept either.
  server_.ServeFixture("/re", "recommend/malformed.txt");
  showPane(*d);
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return server_.RequestsTo("/re").size() >= 1; }, 10));
  ui::RunLoop::runUntil([] { return false; }, 0.5);
  EXPECT_TRUE(d->recommendTiles().empty());
  EXPECT_FALSE(std::filesystem::exists(cachePath("100001")));
}

TEST_F(DetailsRecommendTest, FewerOrBrokenItemsShowFewerTilesInOrder) {
  const struct {
    const char* fixture;
    const char* film;
    std::vector<std::string> ids;
  } cases[] = {
      // Two items for film 999 whose fields sit a line lower than the reply's layout: none is whole.
      {"recommend/default.txt", "999", {}},
      {"recommend/short.txt", "100001", {"100001", "200045", "300003"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    server_.ServeFixture("/re", c.fixture);
    auto d = shownOnline(c.film);
    server_.ClearRequests();
    showPane(*d);
    ASSERT_TRUE(ui::RunLoop::runUntil([&] { return server_.RequestsTo("/re").size() == 1; }, 10));
    ASSERT_TRUE(waitTiles(*d, c.ids.size()));
    ui::RunLoop::runUntil([] { return false; }, 0.3);
    std::vector<std::string> shown;
    for (const auto& t : d->recommendTiles()) shown.push_back(t->videoIDStr());
    EXPECT_EQ(shown, c.ids);
    nav_->popViewController(false);
    ui::EventInjector::pump();
  }
}

TEST_F(DetailsRecommendTest, ATapReloadsTheScreenInPlaceForTheChosenProgramme) {
  // The first programme is a favourite with a play record; the chosen one is neither.
  ASSERT_TRUE(
      app::RecordStore::collection().replaceRecord("100001", ui::Dictionary{{app::kDetailsVideoName, "示例电影"}}));
  auto d = shownOnline("100001");
  ASSERT_TRUE(d->collectionBtn->isSelected());
  d->videoPressNum = 3;
  d->detailsSerialID = "1000013";
  showPane(*d);
  ASSERT_TRUE(waitTiles(*d, 6));
  auto tile = d->recommendTiles()[1];
  ASSERT_EQ(tile->videoIDStr(), "200045");
  server_.ClearRequests();
  // A real tap on the tile's centre.
  ui::EventInjector::tap(ui::ViewFinder::screenCenter(*tile->view()));
  ui::EventInjector::pump();
  EXPECT_EQ(d->detailsID, "200045");
  EXPECT_EQ(d->videoDetailLink, DetailsViewController::detailFeedURL("200045"));
  EXPECT_FLOAT_EQ(d->gradeFloat, 4.6f);
  EXPECT_TRUE(d->recommendTiles().empty());
  EXPECT_EQ(d->cateBGView->selectedTab(), 1);
  EXPECT_FALSE(d->collectionBtn->isSelected());
  EXPECT_EQ(d->videoPressNum, 0);
  EXPECT_TRUE(d->detailsSerialID.empty());
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return d->videoLinkArr.size() == 45; }, 20));
  EXPECT_EQ(server_.RequestsTo("/200/200045.xml").size(), 1u);
  EXPECT_EQ(d->videoName, "示例剧集");
  EXPECT_EQ(d->cateShowNum, 1);
  advance(1);
  EXPECT_TRUE(d->detailsDivideViewController);
  // The panes are the new programme's: its introduction on the tab.
  d->cateBGView->introBtn->sendActions(ui::ControlEventTouchUpInside);
  ui::EventInjector::pump();
  const auto intro = d->detailsScrollView->subviewsOfType<screens::CateInfoTextView>();
  ASSERT_EQ(intro.size(), 1u);
  EXPECT_EQ(intro[0]->text().find("本站片源"), std::string::npos);
  // Its comments follow the programme now shown.
  EXPECT_TRUE(d->hasCommentButton());
}

TEST_F(DetailsRecommendTest, AReloadFromAProgrammeWithSourcesPutsTheButtonsBack) {
  auto d = shownOnline("400002");
  ASSERT_TRUE(d->ishaveThirdPart);
  const double playY = d->playAtOnceBtn->frame().origin.y;
  const double barY = d->cateBGView->frame().origin.y;
  d->handleThirdPartSingleTap();  // the strip of sources open
  advance(0.5);
  showPane(*d);
  ASSERT_TRUE(waitTiles(*d, 6));
  d->recommendOther(*d->recommendTiles()[0]);  // 100001: one own source
  EXPECT_FALSE(d->ishaveThirdPart);
  EXPECT_DOUBLE_EQ(d->playAtOnceBtn->frame().origin.y, playY - 30);
  EXPECT_DOUBLE_EQ(d->cateBGView->frame().origin.y, barY - 30);
  EXPECT_TRUE(d->detailsScrollView->subviewsOfType<screens::ThirdPartLabel>().empty());
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return d->videoLinkArr.size() == 1; }, 20));
  EXPECT_DOUBLE_EQ(d->playAtOnceBtn->frame().origin.y, playY - 30);
}

TEST_F(DetailsRecommendTest, OfflineWithoutACachedFeedTheScreenKeepsItsProgramme) {
  auto d = shownOnline("100001");
  showPane(*d);
  ASSERT_TRUE(waitTiles(*d, 6));
  const std::string name = d->videoName;
  online_ = false;
  d->recommendOther(*d->recommendTiles()[1]);
  EXPECT_EQ(netNotGood_, 1);
  EXPECT_EQ(d->detailsID, "100001");
  EXPECT_EQ(d->videoName, name);
  EXPECT_EQ(d->recommendTiles().size(), 6u);
  EXPECT_EQ(d->videoLinkArr.size(), 1u);

  // With the chosen programme's feed cached from an earlier visit it opens from that copy.
  ASSERT_TRUE(uitest::writeBytes(cacheFile("200045"),
                                 uitest::readBytes(std::string(VEXO_FEED_FIXTURES) + "/detail/200045.xml")));
  d->recommendOther(*d->recommendTiles()[1]);
  EXPECT_EQ(d->detailsID, "200045");
  EXPECT_EQ(d->videoLinkArr.size(), 45u);
  EXPECT_EQ(d->videoName, "示例剧集");
  EXPECT_TRUE(server_.RequestsTo("/200/").empty());
}

}  // namespace
}  // namespace detailstest
