// The client itself, run headless with --script against the feed double in this process: a
// script opens a film's details by id, its screenshot matches the reference picture, the play
// button writes the history record and starts the film, the screen goes back, and the client
// exits 0 with no sanitizer report (the film on the movie path included); the screens' loading
// and failed states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FeedClientScriptTest.h"
#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "doubles/feed/FeedDouble.h"
#include "ui/view/Application.h"
#include "ui/view/Image.h"

namespace {

class DetailsScriptTest : public apptest::FeedClientScriptTest {
 protected:
  static constexpr int kTolerance = 24;
  static constexpr double kAllowedFraction = 0.01;
  // For pictures whose point is a small mark (a spinner) or a message over an empty screen.
  static constexpr double kStrictFraction = 0.002;
};

TEST_F(DetailsScriptTest, OpensAFilmByIdPlaysGoesBackAndExitsCleanly) {
  // The film's poster thumbnail from an earlier visit: shown without a request, so the picture
  // does not depend on when the poster would arrive.
  app::AppFolders::createCacheImageDir();
  ASSERT_TRUE(uitest::writeBytes(app::AppFolders::thumbnailPath("100001"),
                                 uitest::readBytes(std::string(VEXO_FEED_FIXTURES) + "/posters/100001.jpg")));
  const std::string shot = home_ + "/details.png";
  const std::string script =
      "advance 5\n"
      "open-details 100001\n"
      "wait details.title 20\n"
      "wait-text 大陆 20\n"
      "advance 3\n"
      "screenshot \"" +
      shot +
      "\"\n"
      "swipe details.view right\n"
      "advance 1\n"
      "wait-gone details.view 10\n"
      "open-details 100001\n"
      "wait details.play 20\n"
      "advance 1\n"
      "tap details.play\n"
      "advance 3\n"
      "expect-record history 100001 detailsPartName 维索\n";
  ASSERT_EQ(run(script, "wifi"), 0) << output_;
  EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;
  EXPECT_EQ(feed_.RequestsTo("/100/100001.xml").size(), 2u);  // opened twice
  // The hot tab behind it loads its own posters; the film's poster came from the thumbnail file.
  for (const auto& r : feed_.RequestsTo("/movies/")) EXPECT_EQ(r.path.find("100001.jpg"), std::string::npos) << r.path;

  const ui::Image full = ui::Image::fromFile(shot);
  ASSERT_TRUE(full);
  ASSERT_EQ(full.pixelWidth(), 640);
  const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/details/reference/details-100001.png";
  apptest::expectMatchesReference(shot, reference, kTolerance, kAllowedFraction);
  if (apptest::updatingReferences()) GTEST_SKIP() << "reference written: " << reference;
}

TEST_F(DetailsScriptTest, RefusesBadDetailsAndPlayerStepsBeforeLaunch) {
  const struct {
    const char* script;
    const char* reason;
  } cases[] = {
      {"open-details ../1\n", "open-details needs a film id of digits"},
      {"wait-playing 1x 0 3\n", "wait-playing needs a record id of digits"},
      {"wait-playing 100001 5 3\n", "wait-playing needs two positions FROM <= TO"},
      {"wait-playing 100001 0 soon\n", "wait-playing needs two positions FROM <= TO"},
      {"wait-playing 100001 0 3 0\n", "wait-playing needs a bound"},
      {"wait-playing 100001 0\n", "wait-playing takes 3 to 4 argument(s), not 2"},
      {"leave-player now\n", "leave-player takes 0 argument(s), not 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run(c.script, "wifi"), 2) << output_;
    EXPECT_NE(output_.find(c.reason), std::string::npos) << output_;
  }
}

// Without a film the player steps fail with the reason, and the client still ends cleanly.
TEST_F(DetailsScriptTest, PlayerStepsWithoutAFilmFail) {
  for (const char* script : {"advance 2\nwait-playing 100001 0 3 1\n", "advance 2\nleave-player\n"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(run(script, "wifi"), 1) << output_;
    EXPECT_NE(output_.find("vexo:   no film plays"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;
  }
}

TEST_F(DetailsScriptTest, OfflineTheScreenSaysTheNetworkIsDownAndPlaysNothing) {
  const std::string script =
      "advance 5\n"
      "open-details 100001\n"
      "advance 1\n"
      "wait-text 网络貌似有些不给力，请检查网络链接 10\n"
      "expect-no-record history 100001\n";
  EXPECT_EQ(run(script, "none"), 0) << output_;
  EXPECT_TRUE(feed_.RequestsTo("/100/").empty());
}

// A film of two other sites shows its source box; a tap opens the strip of sources, whose
// screenshot matches the reference picture; a tap on the second site chooses it and closes the
// strip, and the box opens and closes it again. (What a chosen site's play opens is checked in
// process, by DetailsChooserTest.)
TEST_F(DetailsScriptTest, TheOpenStripMatchesItsPictureAndTilesAndTheBoxWorkByTouch) {
  // The poster from an earlier visit, so the picture does not wait on its request.
  app::AppFolders::createCacheImageDir();
  ASSERT_TRUE(uitest::writeBytes(app::AppFolders::thumbnailPath("400002"),
                                 uitest::readBytes(std::string(VEXO_FEED_FIXTURES) + "/posters/400002.jpg")));
  const std::string shot = home_ + "/chooser.png";
  const std::string script =
      "advance 5\n"
      "open-details 400002\n"
      "wait details.title 20\n"
      "wait-text 香港 20\n"
      "wait details.source 20\n"
      "advance 3\n"
      "tap details.source\n"
      "advance 1\n"
      "wait details.sourceStrip 5\n"
      "wait details.sourceTile.1 5\n"
      "screenshot \"" +
      shot +
      "\"\n"
      "tap details.sourceTile.1\n"
      "advance 1\n"
      "wait-gone details.sourceStrip 5\n"
      "tap details.source\n"
      "advance 1\n"
      "wait details.sourceStrip 5\n"
      "tap details.source\n"
      "advance 1\n"
      "wait-gone details.sourceStrip 5\n";
  ASSERT_EQ(run(script, "wifi"), 0) << output_;
  EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;

  const ui::Image full = ui::Image::fromFile(shot);
  ASSERT_TRUE(full);
  ASSERT_EQ(full.pixelWidth(), 640);
  const std::string reference =
      std::string(VEXO_SOURCE_DIR) + "/tests/screens/details/reference/details-chooser-400002.png";
  apptest::expectMatchesReference(shot, reference, kTolerance, kAllowedFraction);
  if (apptest::updatingReferences()) GTEST_SKIP() << "reference written: " << reference;
}

// The recommendations pane by touch: six tiles whose screenshot matches the reference picture;
// a tap on one reloads the screen in place with that programme's feed and episodes.
TEST_F(DetailsScriptTest, TheRecommendationsMatchTheirPictureAndATileReloadsTheScreen) {
  app::AppFolders::createCacheImageDir();
  ASSERT_TRUE(uitest::writeBytes(app::AppFolders::thumbnailPath("100001"),
                                 uitest::readBytes(std::string(VEXO_FEED_FIXTURES) + "/posters/100001.jpg")));
  const std::string shot = home_ + "/recommend.png";
  const std::string script =
      "advance 5\n"
      "open-details 100001\n"
      "wait details.title 20\n"
      "wait-text 大陆 20\n"
      "advance 3\n"
      "tap details.tab.recommend\n"
      "wait tile.200045 20\n"
      // Every tile's poster is on screen before the picture: a tile shows its name strip and
      // grade badge only with its poster. The first tile is the film itself, whose name is also
      // the screen's title, so its badge (8.5) tells that its poster came.
      "wait-text .5 20\n"
      "wait-text 示例剧集 20\n"
      "wait-text 多来源影片 20\n"
      // The second row's posters too: their grade badges (6.9, 8.7, 9.1) show under the tab bar.
      "wait-text .9 20\n"
      "wait-text .7 20\n"
      "wait-text .1 20\n"
      "advance 3\n"
      "screenshot \"" +
      shot +
      "\"\n"
      "tap tile.200045\n"
      "advance 1\n"
      "wait-gone tile.300003 5\n"
      "wait details.episode.1 20\n"
      "expect-text details.title 示例剧集\n";
  ASSERT_EQ(run(script, "wifi"), 0) << output_;
  EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;
  EXPECT_EQ(feed_.RequestsTo("/re").size(), 1u);
  EXPECT_EQ(feed_.RequestsTo("/200/200045.xml").size(), 1u);

  const std::string reference =
      std::string(VEXO_SOURCE_DIR) + "/tests/screens/details/reference/details-recommend-100001.png";
  apptest::expectMatchesReference(shot, reference, kTolerance, kAllowedFraction);
  if (apptest::updatingReferences()) GTEST_SKIP() << "reference written: " << reference;
}

// Broken and short recommendation replies by touch: the client shows what is whole and goes on.
TEST_F(DetailsScriptTest, BrokenRecommendationsShowNothingAndTheClientGoesOn) {
  feed_.ServeFixture("/re", "recommend/malformed.txt");
  const std::string script =
      "advance 5\n"
      "open-details 100001\n"
      "wait details.title 20\n"
      "advance 3\n"
      "tap details.tab.recommend\n"
      "advance 3\n"
      "tap details.tab.intro\n"
      "wait details.intro 5\n";
  ASSERT_EQ(run(script, "wifi"), 0) << output_;
  EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;
  EXPECT_EQ(feed_.RequestsTo("/re").size(), 1u);
}

// The comment list by touch: the comment button of a six-digit film opens it, its screenshot
// matches the reference picture; the writer posts with the code of its picture and closes on
// the service's acceptance; the list goes back with a swipe, the details with the back button.
TEST_F(DetailsScriptTest, TheCommentListMatchesItsPictureAndTheWriterPosts) {
  const std::string shot = home_ + "/comments.png";
  const std::string script =
      "advance 5\n"
      "open-details 123456\n"
      "wait details.title 20\n"
      "wait details.comment 5\n"
      "advance 2\n"
      "tap details.comment\n"
      "wait comment.row.2 20\n"
      "advance 2\n"
      "screenshot \"" +
      shot +
      "\"\n"
      "tap comment.write\n"
      "wait commentWrite.text 5\n"
      "advance 2\n"
      "type 好看\n"
      // The code picture's reply carries the session the post goes with: a person reads the
      // code off the picture before typing it.
      "wait-picture commentWrite.codeImage 20\n"
      "tap commentWrite.code\n"
      "type 1234\n"
      "advance 1\n"
      "tap commentWrite.send\n"
      "wait-gone commentWrite.view 20\n"
      "advance 1\n"
      "swipe comment.view right\n"
      "advance 1\n"
      "wait-gone comment.view 5\n"
      "tap details.back\n"
      "advance 1\n"
      "wait-gone details.view 5\n";
  ASSERT_EQ(run(script, "wifi"), 0) << output_;
  EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;
  const auto posts = feed_.RequestsTo("/action/reviewCommit.jsp");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Query().at("comment_txt"), "好看");
  EXPECT_EQ(posts[0].Query().at("movId"), "123456");
  EXPECT_NE(posts[0].cookie.find("JSESSIONID="), std::string::npos);

  const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/details/reference/comments-123456.png";
  apptest::expectMatchesReference(shot, reference, kTolerance, kAllowedFraction);
  if (apptest::updatingReferences()) GTEST_SKIP() << "reference written: " << reference;
}

// A refused post keeps the writer open with the service's message; 145 characters are refused
// before anything is sent.
TEST_F(DetailsScriptTest, TheWriterStaysOpenOnARefusalAndRefusesTooLongAComment) {
  std::string longText;
  for (int i = 0; i < 145; ++i) longText += "评";
  const std::string script =
      "advance 5\n"
      "open-details 123456\n"
      "wait details.comment 20\n"
      "advance 2\n"
      "swipe details.view left\n"
      "wait comment.view 10\n"
      "advance 2\n"
      "tap comment.write\n"
      "wait commentWrite.text 5\n"
      "advance 2\n"
      "type " +
      longText +
      "\n"
      "tap commentWrite.code\n"
      "type 1234\n"
      "tap commentWrite.send\n"
      "wait-text 评论内容超出字数限制 5\n"
      "expect-text commentWrite.count 145/144\n"
      "tap commentWrite.cancel\n"
      "wait-gone commentWrite.view 5\n"
      "advance 1\n"
      "tap comment.write\n"
      "wait commentWrite.text 5\n"
      "advance 2\n"
      "type 好看\n"
      "wait-picture commentWrite.codeImage 20\n"
      "tap commentWrite.code\n"
      "type 9999\n"
      "advance 1\n"
      "tap commentWrite.send\n"
      "wait-text 验证码错误 20\n"
      "advance 2\n"
      "wait commentWrite.view 2\n"
      "expect-text commentWrite.code 9999\n";
  ASSERT_EQ(run(script, "wifi"), 0) << output_;
  EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;
  const auto posts = feed_.RequestsTo("/action/reviewCommit.jsp");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Query().at("vCode"), "9999");
}

// With the services at fault the screens show what they can and the client goes on: tiles
// whose posters are no pictures cannot be tapped, a comment page that fails leaves the list
// empty with its empty picture, and a code picture that fails leaves the plain one.
TEST_F(DetailsScriptTest, FaultyServicesLeaveTheScreensQuietAndTheClientGoesOn) {
  feed_.SetFault(vexo_double::FeedFault::NotImage, "/movies/");
  feed_.SetFault(vexo_double::FeedFault::NotImage, "/imgupload/");
  feed_.SetFault(vexo_double::FeedFault::ServerError, "/common/");
  feed_.SetFault(vexo_double::FeedFault::NotFound, "/action/verify.jsp");
  const std::string script =
      "advance 5\n"
      "open-details 123456\n"
      "wait details.title 20\n"
      "advance 3\n"
      "tap details.tab.recommend\n"
      "wait tile.200045 20\n"
      "advance 3\n"
      "tap tile.200045\n"
      "advance 1\n"
      "wait tile.200045 2\n"
      "tap details.comment\n"
      "wait comment.view 10\n"
      "advance 3\n"
      "wait-gone comment.row.0 1\n"
      "wait comment.none 1\n"
      "tap comment.write\n"
      "wait commentWrite.text 5\n"
      "advance 3\n"
      "tap commentWrite.cancel\n"
      "wait-gone commentWrite.view 5\n"
      "advance 1\n"
      "swipe comment.view right\n"
      "advance 1\n"
      "wait details.view 5\n";
  ASSERT_EQ(run(script, "wifi"), 0) << output_;
  EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;
  EXPECT_TRUE(feed_.RequestsTo("/200/").empty());  // no reload from a silent tile
  EXPECT_EQ(feed_.RequestsTo("/common/").size(), 1u);
  EXPECT_EQ(feed_.RequestsTo("/action/verify.jsp").size(), 1u);
}

// While the detail feed is on its way a spinner turns in the page; a feed that fails with no
// copy from before brings the network message and the spinner stops.
TEST_F(DetailsScriptTest, ASpinnerTurnsWhileTheFeedComesAndAFailureSaysSo) {
  feed_.SetFault(vexo_double::FeedFault::Stall, "/100/");
  feed_.SetFault(vexo_double::FeedFault::ServerError, "/123/");
  const std::string loading = home_ + "/details-loading.png", failed = home_ + "/details-failed.png";
  const std::string script =
      "advance 5\n"
      "open-details 100001\n"
      "advance 1\n"
      "wait details.loading 5\n"
      "screenshot \"" +
      loading +
      "\"\n"
      "swipe details.view right\n"
      "advance 1\n"
      "wait-gone details.view 10\n"
      "open-details 123456\n"
      "advance 1\n"
      "wait-text 网络貌似有些不给力，请检查网络链接 20\n"
      "wait-gone details.loading 5\n"
      // The message slides in on the clock, whenever the reply came.
      "advance 0.5\n"
      "screenshot \"" +
      failed + "\"\n";
  expectCleanRun(run(script, "wifi"));
  EXPECT_EQ(feed_.RequestsTo("/123/123456.xml").size(), 1u);
  const std::string dir = std::string(VEXO_SOURCE_DIR) + "/tests/screens/details/reference/";
  apptest::expectMatchesReference(loading, dir + "details-loading.png", kTolerance, kStrictFraction);
  apptest::expectMatchesReference(failed, dir + "details-failed.png", kTolerance, kStrictFraction);
  if (apptest::updatingReferences()) GTEST_SKIP() << "references written";
}

// A comment page that fails to come: the network message and the empty-list picture, not a blank
// list.
TEST_F(DetailsScriptTest, AFailedCommentPageSaysSoWithTheEmptyPicture) {
  feed_.SetFault(vexo_double::FeedFault::ServerError, "/common/");
  const std::string shot = home_ + "/comments-failed.png";
  const std::string script =
      "advance 5\n"
      "open-details 123456\n"
      "wait details.comment 20\n"
      "advance 2\n"
      "tap details.comment\n"
      "wait comment.view 10\n"
      "advance 1\n"
      "wait-text 网络貌似有些不给力，请检查网络链接 10\n"
      "wait comment.none 5\n"
      "advance 0.5\n"
      "screenshot \"" +
      shot + "\"\n";
  expectCleanRun(run(script, "wifi"));
  EXPECT_EQ(feed_.RequestsTo("/common/").size(), 1u);
  apptest::expectMatchesReference(shot,
                                  std::string(VEXO_SOURCE_DIR) + "/tests/screens/details/reference/comments-failed.png",
                                  kTolerance, kStrictFraction);
  if (apptest::updatingReferences()) GTEST_SKIP() << "reference written";
}

}  // namespace
