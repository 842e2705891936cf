// The poster tile against the feed double: it comes alive (poster, title, badge, taps) only
// with a poster that arrived and decoded, shows its bare frame (no stand-in picture that reads
// as "no poster") and stays silent before that and when the poster cannot be had,
// never shows the poster of the programme it showed before, and a tap on a live tile of the
// category grid posts one notification carrying the tile's values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScreensTestSupport.h"
#include "screens/common/VideoItemViewController.h"
#include "ui/NotificationCenter.h"
#include "ui/view/EventInjector.h"
#include "ui/view/Window.h"

namespace {

using screens::VideoItem;
using screens::VideoItemViewController;
using vexo_double::FeedFault;

class VideoItemTest : public screenstest::ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    showWindow();
    page_ = std::make_shared<ui::ViewController>();
    window_->setRootViewController(page_);
    page_->view()->setBackgroundColor(ui::Color::gray(0.96));
    ui::EventInjector::pump();
  }
  void TearDown() override {
    tiles_.clear();
    page_.reset();
    ScreensTest::TearDown();
  }

  VideoItem film(const std::string& id, const std::string& poster) const {
    return VideoItem{id, "片名" + id, server_.url("/movies/126X168/" + poster), "4.25", "简介"};
  }
  // A tile on the page at grid place i (three a row, as the category grid lays them out).
  std::shared_ptr<VideoItemViewController> addTile(int i) {
    auto tile = std::make_shared<VideoItemViewController>(*loader_);
    tile->view()->setFrame(ui::Rect(18 + 100 * (i % 3), 12 + 127 * (i / 3), VideoItemViewController::kWidth,
                                    VideoItemViewController::kHeight));
    page_->view()->addSubview(tile->view());
    tiles_.push_back(tile);
    return tile;
  }
  static void tapPoster(VideoItemViewController& tile) {
    const ui::Rect f = tile.videoImageView()->bounds();
    ui::EventInjector::tap(tile.videoImageView()->convertPoint({f.midX(), f.midY()}, nullptr));
  }
  // Silent: no picture in the poster view (its frame shows), an unseen title strip, no badge,
  // no tap reporting.
  static void expectSilent(const VideoItemViewController& tile) {
    EXPECT_FALSE(tile.isImageDownLoad());
    EXPECT_FALSE(tile.videoImageView()->image()) << "a stand-in picture in the poster view";
    EXPECT_EQ(tile.videoTitleLabel()->alpha(), 0);
    EXPECT_FALSE(tile.numberImageView()->image());
    EXPECT_EQ(tile.bigNumberLabel()->text(), "");
    EXPECT_EQ(tile.smallNumberLabel()->text(), "");
  }

  std::shared_ptr<ui::ViewController> page_;
  std::vector<std::shared_ptr<VideoItemViewController>> tiles_;
};

TEST_F(VideoItemTest, APosterFromTheDoubleMakesTheTileLiveWithItsTitleAndGrade) {
  auto tile = addTile(0);
  auto silent = addTile(1);
  expectSilent(*tile);  // as loaded, before it is given a programme
  tile->showVideo(film("100001", "100001.jpg"));
  EXPECT_EQ(tile->view()->identifier(), "tile.100001");
  EXPECT_EQ(tile->videoTitleLabel()->text(), "片名100001") << "the name is set before the poster";
  expectSilent(*tile);
  server_.SetFault(FeedFault::NotFound, "/movies/126X168/missing.jpg");
  silent->showVideo(film("100002", "missing.jpg"));

  ASSERT_TRUE(waitFor([&] { return tile->isImageDownLoad(); }));
  ASSERT_TRUE(waitPostersIdle());
  EXPECT_TRUE(tile->videoImageView()->image().samePixels(fixturePicture("posters/100001.jpg")));
  EXPECT_EQ(tile->videoTitleLabel()->alpha(), 1);
  EXPECT_EQ(tile->videoTitleLabel()->textColor(), ui::Color::white());
  EXPECT_EQ(tile->videoTitleLabel()->backgroundColor(), ui::Color::gray(0, 0.5));
  EXPECT_TRUE(tile->numberImageView()->image());
  EXPECT_EQ(tile->bigNumberLabel()->text(), "8");
  EXPECT_EQ(tile->smallNumberLabel()->text(), ".5");
  EXPECT_EQ(tile->videoIDStr(), "100001");
  EXPECT_EQ(tile->videoNumberString(), "4.25");
  EXPECT_EQ(tile->detailsIntro(), "简介");
  expectSilent(*silent);

  tile->addCategoryGestureAction();
  EXPECT_EQ(tile->videoImageView()->borderWidth(), 0.5);
  ui::EventInjector::pump();
  expectLooksLike(page_->view()->snapshot(), "tiles");
}

TEST_F(VideoItemTest, APosterThatCannotBeHadLeavesTheBareFrameAndASilentTile) {
  struct Case {
    const char* what;
    FeedFault fault;
    const char* poster;  // "" for a tile without a poster URL
  };
  const Case cases[] = {
      {"404", FeedFault::NotFound, "a.jpg"},          {"500", FeedFault::ServerError, "b.jpg"},
      {"not an image", FeedFault::NotImage, "c.jpg"}, {"an HTML error page", FeedFault::HtmlError, "d.jpg"},
      {"truncated", FeedFault::Truncated, "e.jpg"},   {"connection reset", FeedFault::Reset, "f.jpg"},
      {"no poster URL", FeedFault::None, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.poster) server_.SetFault(c.fault, std::string("/movies/126X168/") + c.poster);
    auto tile = addTile(i);
    VideoItem item = film(std::to_string(900 + i), c.poster);
    if (!*c.poster) item.imageLink.clear();
    tile->showVideo(item);
    tile->addCategoryGestureAction();
    ++i;
  }
  ASSERT_TRUE(waitPostersIdle());
  ui::EventInjector::pump();
  size_t posted = 0;
  ui::NotificationCenter::defaultCenter().addObserver(this, screens::kCategoryVideoDetailsNotification,
                                                      [&](const ui::Notification&) { ++posted; });
  for (const auto& tile : tiles_) {
    SCOPED_TRACE(tile->videoIDStr());
    expectSilent(*tile);
    tapPoster(*tile);
  }
  ui::NotificationCenter::defaultCenter().removeObserver(this);
  EXPECT_EQ(posted, 0u) << "a tile without its poster reports no tap";
  EXPECT_EQ(usageLabels("VideoItem").size(), tiles_.size()) << "each tap is still logged";
}

TEST_F(VideoItemTest, AReusedTileNeverShowsThePosterOfTheProgrammeBefore) {
  const ui::Image first = fixturePicture("posters/100001.jpg");
  const ui::Image second = fixturePicture("posters/200045.jpg");
  ASSERT_FALSE(first.samePixels(second));
  auto tile = addTile(0);

  // Given another programme while the first poster is on its way: the first one's reply,
  // whenever it comes, is never shown.
  tile->showVideo(film("100001", "100001.jpg"));
  tile->showVideo(film("200045", "200045.jpg"));
  bool sawFirst = false;
  ASSERT_TRUE(waitFor([&] {
    sawFirst = sawFirst || tile->videoImageView()->image().samePixels(first);
    return loader_->pendingCount() == 0;
  }));
  EXPECT_FALSE(sawFirst);
  EXPECT_TRUE(tile->videoImageView()->image().samePixels(second));
  EXPECT_EQ(tile->videoIDStr(), "200045");
  EXPECT_EQ(tile->view()->identifier(), "tile.200045");

  // Reused from a live tile for one whose poster is slow: silent at once, with the new name;
  // a poster that then fails leaves it silent, never the old picture.
  server_.SetFault(FeedFault::Stall, "/movies/126X168/slow.jpg");
  VideoItem slow = film("300003", "slow.jpg");
  slow.grade = "5";
  tile->showVideo(slow);
  expectSilent(*tile);
  EXPECT_EQ(tile->videoTitleLabel()->text(), "片名300003");
  ASSERT_TRUE(waitPostersIdle());
  expectSilent(*tile);

  // Back to a poster already in memory: live at once.
  tile->showVideo(film("100001", "100001.jpg"));
  EXPECT_TRUE(tile->isImageDownLoad());
  EXPECT_TRUE(tile->videoImageView()->image().samePixels(first));

  // A tile released while its poster is on its way is not called back.
  {
    auto gone = std::make_shared<VideoItemViewController>(*loader_);
    gone->showVideo(film("400002", "400002.jpg"));
  }
  ASSERT_TRUE(waitPostersIdle());
  EXPECT_TRUE(loader_->memoryImage(server_.url("/movies/126X168/400002.jpg"))) << "the fetch still fills the cache";
}

TEST_F(VideoItemTest, ATapOnALiveTilePostsOneNotificationWithTheTilesValues) {
  auto tile = addTile(0);
  tile->addCategoryGestureAction();
  tile->showVideo(film("100001", "100001.jpg"));
  std::vector<ui::Notification> got;
  ui::NotificationCenter::defaultCenter().addObserver(this, screens::kCategoryVideoDetailsNotification,
                                                      [&](const ui::Notification& n) { got.push_back(n); });

  tapPoster(*tile);  // before the poster: nothing posted, the tap logged
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(waitFor([&] { return tile->isImageDownLoad(); }));
  ui::EventInjector::pump();
  tapPoster(*tile);
  ui::NotificationCenter::defaultCenter().removeObserver(this);

  ASSERT_EQ(got.size(), 1u);
  const ui::Notification& n = got[0];
  EXPECT_EQ(n.object, nullptr);
  EXPECT_EQ(n[screens::kCategoryIDKey].stringValue(), "100001");
  EXPECT_EQ(n[screens::kCategoryVideoLinkKey].stringValue(), server_.url("/movies/126X168/100001.jpg"))
      << "the poster URL, not a detail feed";
  EXPECT_EQ(n[screens::kCategoryVideoLabelTextKey].stringValue(), "片名100001");
  EXPECT_EQ(n[screens::kDetailsVideoGradeKey].stringValue(), "4.25") << "the feed's grade, not doubled";
  const ui::Image poster = VideoItemViewController::posterFromUserInfo(n.userInfo);
  EXPECT_TRUE(poster.samePixels(fixturePicture("posters/100001.jpg")));
  EXPECT_EQ(usageLabels("VideoItem"), (std::vector<std::string>{"片名100001", "片名100001"}));
  EXPECT_FALSE(VideoItemViewController::posterFromUserInfo(ui::Value()));
}

TEST_F(VideoItemTest, TheRecommendationsTapRunsOnlyOnALiveTile) {
  auto tile = addTile(0);
  std::vector<std::string> opened;
  tile->addTileTapAction([&](VideoItemViewController& t) { opened.push_back(t.videoIDStr()); });
  server_.SetFault(FeedFault::NotFound, "/movies/126X168/gone.jpg");
  tile->showVideo(film("400002", "gone.jpg"));
  ASSERT_TRUE(waitPostersIdle());
  const ui::Rect f = tile->view()->bounds();
  const ui::Point corner = tile->view()->convertPoint({f.width() - 4, f.height() - 4}, nullptr);
  ui::EventInjector::tap(corner);
  EXPECT_TRUE(opened.empty());

  tile->showVideo(film("400002", "400002.jpg"));
  ASSERT_TRUE(waitFor([&] { return tile->isImageDownLoad(); }));
  ui::EventInjector::pump();
  ui::EventInjector::tap(corner);
  EXPECT_EQ(opened, (std::vector<std::string>{"400002"}));
  EXPECT_TRUE(usageLabels("VideoItem").empty()) << "only the category tap logs";
}

TEST(VideoItemGradeTest, TheBadgeShowsTheGradeDoubledInTwoParts) {
  struct Case {
    const char* grade;
    const char* big;
    const char* small;
  };
  const Case cases[] = {
      {"4.25", "8", ".5"}, {"0", "0", ".0"},   {"5", "10", ".0"},  {"4.26", "8", ".5"},  {"3.3", "6", ".6"},
      {"", "0", ".0"},     {"abc", "0", ".0"}, {"nan", "0", ".0"}, {"1e999", "0", ".0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grade);
    EXPECT_EQ(VideoItemViewController::bigGradeText(c.grade), c.big);
    EXPECT_EQ(VideoItemViewController::smallGradeText(c.grade), c.small);
  }
}

}  // namespace
