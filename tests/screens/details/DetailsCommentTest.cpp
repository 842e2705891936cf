// The details screen's navigation bar, the comment list and the comment writer: the title
// picture of each list a screen is opened from, the back and comment buttons and swipes; the
// comment page read apart (short and broken comments too), shown, cached and read back
// offline, with row heights kept per row; the writer's code picture and cookie, its checks, an
// accepted and a refused post, a post that does not hold the main thread, and what goes to the
// usage statistics.
#include <gtest/gtest.h>

#include <filesystem>

#include "DetailsTestSupport.h"
#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/UsageStats.h"
#include "screens/details/CommentViewController.h"
#include "screens/details/CommentWriteViewController.h"
#include "ui/DispatchQueue.h"
#include "ui/HttpCookie.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"
#include "ui/view/EventInjector.h"
#include "ui/view/GestureRecognizer.h"
#include "ui/view/ViewFinder.h"

namespace detailstest {
namespace {

using screens::Comment;
using screens::CommentPage;
using screens::CommentPost;
using screens::CommentViewController;
using screens::CommentWriteViewController;
using screens::DetailsViewController;

std::string fixture(const std::string& name) { return uitest::readBytes(std::string(VEXO_FEED_FIXTURES) + "/" + name); }

// Drags across the middle of the view, 200 points in all: from 100 left of its centre to 100 right
// of it when right is true, the other way round otherwise. The height stays fixed, so the movement
// has no vertical part. The pump at the end runs before the caller's next check.
void swipe(ui::View& v, bool right) {
  const ui::Point c = ui::ViewFinder::screenCenter(v);
  ui::EventInjector::drag({c.x + (right ? -100 : 100), c.y}, {c.x + (right ? 100 : -100), c.y}, 0.15, 8);
  ui::EventInjector::pump();
}

// ---- The navigation bar.

TEST(DetailsNavigationBarNamesTest, EachListHasItsTitlePictureAndCommentsTheirAddress) {
  // The last three rows fix the misses: an empty title, a title that is not in the table, and a
  // known title with a space after it each give an empty name, so the match is exact and nothing
  // is trimmed.
  const std::pair<const char*, const char*> titles[] = {
      {"维索影视", "vexo-movie-title"},
      {"热播电影", "hot-film-title"},
      {"同步剧场", "hot-drama-title"},
      {"精彩动漫", "hot-comic-title"},
      {"热播综艺", "hot-variety-title"},
      {"新闻资讯", "hot-news-title"},
      {"电影", "film-title"},
      {"电视剧", "TV-title"},
      {"动漫", "comic-title"},
      {"综艺", "variety-title"},
      {"科教", "education-title"},
      {"其他", "other-title"},
      {"历史", "history-title"},
      {"收藏", "collection-title"},
      {"搜索结果", "find-title"},
      {"", ""},
      {"推荐", ""},
      {"收藏 ", ""},
  };
  for (const auto& [title, image] : titles) EXPECT_EQ(DetailsViewController::titleImageName(title), image) << title;
  // Only the part from "/common" on is compared, which leaves the host out of the test. The folder
  // agrees with the id divided by 1000: 123456 gives 123, and 999 gives 0. An id that is not a
  // number, such as "../1", gives an empty link, so it never becomes part of a path.
  const std::string link = DetailsViewController::commentLinkFor("123456");
  EXPECT_EQ(link.substr(link.find("/common")), "/common/minirev/123/123456_1.js");
  EXPECT_EQ(DetailsViewController::commentLinkFor("999").substr(link.find("/common")), "/common/minirev/0/999_1.js");
  EXPECT_EQ(DetailsViewController::commentLinkFor("../1"), "");
}

class DetailsNavigationBarTest : public DetailsTest {};

TEST_F(DetailsNavigationBarTest, TheTitlePictureOfTheListShowsWhileTheScreenIsInFront) {
  for (const char* title : {"收藏", "热播电影", "搜索结果"}) {
    SCOPED_TRACE(title);
    // The screen is built by hand here because the id, the list's title and the services have to
    // be in place before the push brings it to the front.
    auto d = std::make_shared<DetailsViewController>(true);
    d->detailsID = "100001";
    d->naviTitle = title;
    d->setServices({[] { return false; }, [] { return std::optional<std::string>(); }, [] {}, [] {}, {}, {}});
    nav_->pushViewController(d, false);
    ui::EventInjector::pump();
    ASSERT_TRUE(d->logoImageView);
    const ui::Image expected = ui::Image::fromBundle(DetailsViewController::titleImageName(title), "png");
    // Without this stop, a picture missing from the bundle would leave the width checks below with
    // nothing real to compare against.
    ASSERT_TRUE(expected);
    EXPECT_TRUE(d->logoImageView->image());
    EXPECT_EQ(d->logoImageView->image().size().width, expected.size().width);
    // The frame is half as wide as the picture's own size: a picture 120 wide is shown 60 wide.
    EXPECT_DOUBLE_EQ(d->logoImageView->frame().size.width, expected.size().width / 2);
    EXPECT_EQ(d->navigationItem().titleView(), d->logoImageView);
    // Out of sight the picture goes; back in front it returns.
    auto cover = std::make_shared<ui::ViewController>();
    // Covering the screen and popping the cover takes it out of sight and back while d keeps it
    // alive, so one and the same screen has to drop its picture and load it again.
    nav_->pushViewController(cover, false);
    ui::EventInjector::pump();
    EXPECT_FALSE(d->logoImageView->image());
    nav_->popViewController(false);
    ui::EventInjector::pump();
    EXPECT_TRUE(d->logoImageView->image());
    // The first pop took the cover away, this one takes the details screen, so the next title
    // starts from the same stack.
    nav_->popViewController(false);
    ui::EventInjector::pump();
  }
  auto plain = openWithFeed(feedXml({.name = "片"}));
  EXPECT_FALSE(plain->logoImageView->image());
}

TEST_F(DetailsNavigationBarTest, OnlySixCharacterIdsGetTheCommentButtonAndTheLeftSwipe) {
  // One length below six, one above, then six itself. The button and the left swipe are checked
  // for each id, as both ways to the comments must follow the same rule.
  for (const std::string id : {"12345", "1234567", "123456"}) {
    SCOPED_TRACE(id);
    auto d = openWithFeed(feedXml({.name = "片"}), 0, id);
    const bool six = id.size() == 6;
    EXPECT_EQ(d->hasCommentButton(), six);
    EXPECT_EQ(d->navigationItem().rightBarButtonItem() != nullptr, six);
    swipe(*d->view(), false);
    advance(1);
    // The cast gives null while the details screen is still on top, which is the expected result
    // for the ids of five and seven characters.
    auto* comments = dynamic_cast<CommentViewController*>(nav_->topViewController());
    EXPECT_EQ(comments != nullptr, six);
    if (comments) {
      EXPECT_EQ(comments->videoID, "123456");
      EXPECT_EQ(comments->commentLink, DetailsViewController::commentLinkFor("123456"));
      nav_->popViewController(false);
      ui::EventInjector::pump();
    }
    // Runs for every id and removes the details screen. The comment list, where one opened, has
    // already been popped above, so the stack is level again for the next pass.
    nav_->popViewController(false);
    ui::EventInjector::pump();
  }
}

TEST_F(DetailsNavigationBarTest, TheBackButtonAndTheRightSwipeStopTheNamesAndGoBack) {
  // Five names for the actors and five for the directors are enough to start both timers. That
  // they run is asserted first, since finding them stopped later would otherwise prove nothing.
  const std::string many = "甲甲甲甲,乙乙乙乙,丙丙丙丙,丁丁丁丁,戊戊戊戊";
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way);
    auto d = openWithFeed(feedXml({.name = "片", .actor = many, .director = many}));
    ASSERT_TRUE(d->actorTimerRunning());
    ASSERT_TRUE(d->directorTimerRunning());
    if (way == 0) {
      auto* back = dynamic_cast<ui::Button*>(d->navigationItem().leftBarButtonItem()->customView().get());
      ASSERT_TRUE(back);
      EXPECT_EQ(back->identifier(), "details.back");
      back->sendActions(ui::ControlEventTouchUpInside);
    } else {
      swipe(*d->view(), true);
    }
    // Checked before the clock is moved on: the timers have to stop with the tap or swipe itself,
    // not when the slide back has ended.
    EXPECT_FALSE(d->actorTimerRunning());
    EXPECT_FALSE(d->directorTimerRunning());
    advance(1);
    // Comparing addresses is sound here because d still owns the screen, so no new controller can
    // have been given the same address.
    EXPECT_NE(nav_->topViewController(), d.get());
  }
}

TEST_F(DetailsNavigationBarTest, TheCommentButtonOpensTheCommentsAndLogsTheEvent) {
  // The service that keeps events in memory and the app key are both set before mobStatus is
  // called, the same order as in the writer's fixture. The test holds on to stats to read the
  // events back.
  auto stats = std::make_shared<app::LocalUsageStats>();
  app::UsageStats::setService(stats);
  ui::UserDefaults::standard().set(app::AppSettings::kUsageAppKeyKey, "0123456789");
  app::UsageStats::mobStatus();
  auto d = openWithFeed(feedXml({.name = "让子弹飞"}), 0, "123456");
  auto* button = dynamic_cast<ui::Button*>(d->navigationItem().rightBarButtonItem()->customView().get());
  ASSERT_TRUE(button);
  button->sendActions(ui::ControlEventTouchUpInside);
  button->sendActions(ui::ControlEventTouchUpInside);  // a second tap while the list slides in
  advance(1);
  auto* comments = dynamic_cast<CommentViewController*>(nav_->topViewController());
  ASSERT_TRUE(comments);
  // The three are the controller at the bottom, the details screen and one comment list. A second
  // list pushed by the second tap would make four.
  EXPECT_EQ(nav_->viewControllers().size(), 3u);
  ASSERT_FALSE(stats->events().empty());
  EXPECT_EQ(stats->events().back().eventId, "DetailComment");
  EXPECT_EQ(stats->events().back().label, "让子弹飞");
}

// ---- The comment page.

TEST(CommentPageTest, ReadsCommentsNamesDatesAndMarkup) {
  const auto page = CommentPage::parse(fixture("comments/default.js"));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 3u);
  EXPECT_EQ((*page)[0].text, "很好看，值得一看。/推荐！");  // a full-width comma stays
  EXPECT_EQ((*page)[0].nickName, "观众甲");
  EXPECT_EQ((*page)[0].date, "2013-05-01 10:00");
  EXPECT_EQ((*page)[1].text, "楼上说得对同意+1");
  EXPECT_EQ((*page)[1].nickName, "viewer+one");  // a plus stays a plus
  EXPECT_EQ((*page)[2].nickName, "游客");
  EXPECT_EQ((*page)[2].date, "2013-05-03 12:45");

  // The page column tells a text that is no comment page at all (parse gives no value) from a page
  // that holds no usable comment (a value of size 0). The comments count is read only when there
  // is a page.
  const struct {
    const char* name;
    std::string text;
    bool page;
    size_t comments;
  } cases[] = {
      {"no comment", fixture("comments/none.js"), false, 0},
      {"comments under five lines", fixture("comments/short.js"), true, 0},
      {"empty", "", false, 0},
      {"not UTF-8", "mini.review.contents.push({\n\xff\xfe\n", false, 0},
      {"a bad escape in a name",
       "x\nmini.review.contents.push({\ncontent:'a',\nid:'1',\nuserNickName:'%FF%41',\nrevDate:'d'\n});", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = CommentPage::parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.page);
    if (parsed) {
      EXPECT_EQ(parsed->size(), c.comments);
    }
  }
  // The byte FF cannot occur in UTF-8, so the name is kept as it was written, including %41, which
  // would decode to "A" on its own. This text also begins with the push line itself, while the
  // table's row has a line before it.
  EXPECT_EQ(
      CommentPage::parse("mini.review.contents.push({\ncontent:'a',\nid:'1',\nuserNickName:'%FF%41',\nrevDate:'d'\n});")
          ->front()
          .nickName,
      "%FF%41");
}

class CommentListTest : public DetailsTest {
 protected:
  // Opens the list the way the details screen would, with link and id set before the push. The
  // first service reads online_ each time it is asked, so a test can go offline by changing the
  // field; the second only counts the no-network messages.
  std::shared_ptr<CommentViewController> openList(const std::string& id = "123456") {
    auto list = std::make_shared<CommentViewController>();
    list->setServices({[this] { return online_; }, [this] { ++netNotGood_; }});
    list->commentLink = DetailsViewController::commentLinkFor(id);
    list->videoID = id;
    nav_->pushViewController(list, false);
    ui::EventInjector::pump();
    return list;
  }
  // Answers false if the list is still loading after 20 seconds, so callers have to assert the
  // result before they look at the comments.
  static bool waitLoaded(const CommentViewController& l) {
    return ui::RunLoop::runUntil([&] { return !l.isLoading(); }, 20);
  }
};

TEST_F(CommentListTest, ShowsTheCommentsOfThePageAndKeepsItForOffline) {
  auto list = openList();
  ASSERT_TRUE(waitLoaded(*list));
  ASSERT_EQ(list->commentArr.size(), 3u);
  EXPECT_EQ(list->tableView()->numberOfRows(0), 3);
  EXPECT_FALSE(list->showsEmptyPicture());
  const auto requests = server_.RequestsTo("/common/minirev/123/123456_1.js");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].cookie.find("AppVersion="), std::string::npos);
  // The cells are made by the layout, so it has to run before a cell is asked for.
  list->tableView()->layoutIfNeeded();
  auto cell = std::dynamic_pointer_cast<screens::CommentCell>(list->tableView()->cellForRow({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->userNickNameLabel->text(), "观众甲");
  EXPECT_EQ(cell->revDateLabel->text(), "2013-05-01 10:00");
  EXPECT_EQ(cell->commentTextView->text(), "很好看，值得一看。/推荐！");
  // A row is its text's height plus 60, with the separator on the last point: a text 40 high gives
  // a row of 100 and a separator at 99.
  const double height = CommentViewController::textHeight(list->commentArr[0].text) + 60;
  EXPECT_DOUBLE_EQ(list->cellHeightArr[0], height);
  EXPECT_DOUBLE_EQ(cell->separator->frame().origin.y, height - 1);
  // Heights are kept one per row however often the table asks.
  for (int i = 0; i < 5; ++i) list->tableView()->reloadData();
  list->tableView()->layoutIfNeeded();
  EXPECT_EQ(list->cellHeightArr.size(), 3u);
  // The page is written to disk in the background, so its file is waited for. The offline half
  // below depends on it.
  ASSERT_TRUE(ui::RunLoop::runUntil(
      [] { return std::filesystem::exists(app::AppFolders::commentFeedCachePath("123456")); }, 10));
  nav_->popViewController(false);
  ui::EventInjector::pump();

  // Offline: the no-network message and the kept page.
  online_ = false;
  // Forgets the online fetch, so that the check for no requests at the end covers the offline list
  // alone.
  server_.ClearRequests();
  auto offline = openList();
  EXPECT_EQ(netNotGood_, 1);
  // There is no wait for loading here: offline, the kept page is already shown once openList
  // returns.
  EXPECT_EQ(offline->commentArr.size(), 3u);
  EXPECT_TRUE(server_.Requests().empty());
}

// Pages without comments show the empty picture; so do pages that fail to come, which bring
// the network message too and are never kept.
TEST_F(CommentListTest, EmptyPagesAndFailedFetchesShowThePicture) {
  // Offline without a kept page.
  online_ = false;
  // This case has to come first. The pages served further down are kept on disk under the same id,
  // and a kept page would fill the list even offline.
  auto offline = openList();
  EXPECT_EQ(netNotGood_, 1);
  EXPECT_TRUE(offline->showsEmptyPicture());
  EXPECT_TRUE(ui::ViewFinder::shownByIdentifier("comment.none"));
  nav_->popViewController(false);
  online_ = true;

  // The parser treats these two differently, none.js as no page and short.js as a page of zero
  // comments, yet the screen must look the same for both.
  for (const char* page : {"comments/none.js", "comments/short.js"}) {
    SCOPED_TRACE(page);
    server_.ServeFixture("/common/minirev/123/123456_1.js", page);
    auto list = openList();
    ASSERT_TRUE(waitLoaded(*list));
    EXPECT_TRUE(list->commentArr.empty());
    EXPECT_TRUE(list->showsEmptyPicture());
    nav_->popViewController(false);
    ui::EventInjector::pump();
  }
  // A page without comments is still a page: kept. (Both pages' writes end before the copy
  // goes, so neither lands after it.)
  ASSERT_TRUE(ui::DispatchQueue::waitForIdle(10));
  ASSERT_TRUE(std::filesystem::exists(app::AppFolders::commentFeedCachePath("123456")));
  std::filesystem::remove(app::AppFolders::commentFeedCachePath("123456"));
  server_.ServeFixture("/common/minirev/123/123456_1.js", "");

  for (auto fault : {vexo_double::FeedFault::NotFound, vexo_double::FeedFault::HtmlError}) {
    server_.SetFault(fault, "/common/");
    // The offline case above already counted one message, and each failure has to bring exactly
    // one of its own, so the count starts again in every pass.
    netNotGood_ = 0;
    auto list = openList();
    ASSERT_TRUE(waitLoaded(*list));
    EXPECT_TRUE(list->commentArr.empty());
    EXPECT_TRUE(list->showsEmptyPicture());
    EXPECT_EQ(netNotGood_, 1);
    nav_->popViewController(false);
    ui::EventInjector::pump();
  }
  // Background writes must have ended before the file's absence means anything; a late write could
  // otherwise land just after the check.
  ASSERT_TRUE(ui::DispatchQueue::waitForIdle(10));
  EXPECT_FALSE(std::filesystem::exists(app::AppFolders::commentFeedCachePath("123456")));
}

TEST_F(CommentListTest, SwipesGoBackAndOpenTheWriterForTheSameFilm) {
  auto list = openList();
  ASSERT_TRUE(waitLoaded(*list));
  advance(1);  // the list's fade-in holds touches back until it ends
  swipe(*list->view(), false);
  advance(1);
  auto* writer = dynamic_cast<CommentWriteViewController*>(nav_->topViewController());
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->videoID, "123456");
  EXPECT_TRUE(writer->hidesBottomBarWhenPushed());
  nav_->popViewController(false);
  ui::EventInjector::pump();
  // The same list is used again after the writer is popped, so this also shows that it still takes
  // swipes once it has been covered.
  swipe(*list->view(), true);
  advance(1);
  EXPECT_NE(nav_->topViewController(), list.get());
}

// ---- The writer.

TEST(CommentPostTest, MessagesLengthsAndTheAddress) {
  // The message is the alert's text without its closing "。" or "！", and an alert that is never
  // closed gives none. Acceptance is judged apart from it: the reply "审核 but no alert" counts as
  // accepted although it has no message to show.
  const struct {
    std::string reply;
    std::optional<std::string> message;
    bool accepted;
  } cases[] = {
      {"<script>alert(\"评论发表成功，请等待审核。\");history.go(-1);</script>", "评论发表成功，请等待审核", true},
      {fixture("replies/comment-refused.txt"), "您的评论包含不允许的词语", false},
      {"alert(\"验证码错误！\");", "验证码错误", false},
      {"alert(\"no end", std::nullopt, false},
      {"审核 but no alert", std::nullopt, true},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(CommentPost::message(c.reply), c.message);
    EXPECT_EQ(CommentPost::accepted(c.reply), c.accepted);
  }
  EXPECT_EQ(CommentPost::length(""), 0);
  EXPECT_EQ(CommentPost::length("ab"), 2);
  EXPECT_EQ(CommentPost::length("评论"), 2);
  EXPECT_EQ(CommentPost::length("\xF0\x9F\x98\x80"), 2);  // one emoji, two UTF-16 units

  // The text and the id each contain an "&", which must become %26 or it would split the query;
  // the space becomes %20, not a plus. The code appears twice, at the end of userName, where
  // "%A21234" is the byte %A2 followed by 1234, and again as vCode.
  const std::string url = CommentPost::url("好 a&b", "12&3", "1234");
  const std::string query = url.substr(url.find('?'));
  EXPECT_EQ(
      query,
      "?comment_txt=%E5%A5%BD%20a%26b&movId=12%263&userName=" +
          std::string("%E7%BB%B4%E7%B4%A2%E5%BD%B1%E8%A7%86iPhone%E5%AE%A2%E6%88%B7%E7%AB%AF%E6%B8%B8%E5%AE%A21234") +
          "&vCode=1234");
}

class CommentWriterTest : public DetailsTest {
 protected:
  void SetUp() override {
    DetailsTest::SetUp();
    // The cookie store is shared by the whole process. A session cookie left by an earlier test
    // would let the check on the post's cookie pass without the code picture having brought one.
    ui::HttpCookieStore::shared().clear();
    stats_ = std::make_shared<app::LocalUsageStats>();
    app::UsageStats::setService(stats_);
    ui::UserDefaults::standard().set(app::AppSettings::kUsageAppKeyKey, "0123456789");
    app::UsageStats::mobStatus();
  }
  // Puts a plain controller under the writer, so there is a page to return to when it closes. It
  // returns only once the first code picture has come or failed. A timeout is reported with
  // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
  std::shared_ptr<CommentWriteViewController> openWriter() {
    auto list = std::make_shared<ui::ViewController>();
    nav_->pushViewController(list, false);
    auto w = std::make_shared<CommentWriteViewController>();
    w->setServices({[this] { return online_; }, [this] { ++netNotGood_; },
                    [this](const std::string& m) { messages_.push_back(m); }});
    w->videoID = "123456";
    nav_->pushViewController(w, false);
    ui::EventInjector::pump();
    EXPECT_TRUE(ui::RunLoop::runUntil([&] { return !w->isFetchingCode(); }, 20));
    return w;
  }
  // The change callback is called by hand after the text is set, so that the character count and
  // the send button follow the new text. The code field needs no such call.
  static void type(CommentWriteViewController& w, const std::string& text, const std::string& code) {
    w.commentTextView->setText(text);
    w.textViewDidChange(*w.commentTextView);
    w.codeTextField->setText(code);
  }
  // Also true at once when nothing is being sent, so it does not show that a post went out; the
  // tests look at the requests or messages for that.
  bool waitSent(CommentWriteViewController& w) {
    return ui::RunLoop::runUntil([&] { return !w.isSending(); }, 20);
  }
  std::shared_ptr<app::LocalUsageStats> stats_;
  std::vector<std::string> messages_;
};

TEST_F(CommentWriterTest, AnAcceptedPostCarriesTheCodesCookieAndClosesTheWriter) {
  // A code other than the 1234 that the tests below get accepted without setting one, so the value
  // must come from the field all the way to the post.
  server_.SetVerifyCode("5678");
  auto w = openWriter();
  ASSERT_EQ(server_.RequestsTo("/action/verify.jsp").size(), 1u);
  EXPECT_GT(w->codeImageView->image().size().width, 1);  // the code picture, not the grey one
  EXPECT_FALSE(w->sendButton->isUserInteractionEnabled());
  type(*w, "好看, 真的", "5678");
  EXPECT_TRUE(w->sendButton->isUserInteractionEnabled());
  // Characters are counted, not bytes: four Chinese characters, a comma and a space make 6, though
  // they take 14 bytes in UTF-8.
  EXPECT_EQ(w->leftCharLabel->text(), "6/144");
  w->sendAction();
  ASSERT_TRUE(waitSent(*w));
  const auto posts = server_.RequestsTo("/action/reviewCommit.jsp");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].contentType, "text/xml");
  // SetUp emptied the cookie store, so this session cookie was picked up during the test, before
  // the post was sent.
  EXPECT_NE(posts[0].cookie.find("JSESSIONID="), std::string::npos);
  EXPECT_EQ(posts[0].Query().at("comment_txt"), "好看, 真的");
  EXPECT_EQ(posts[0].Query().at("userName"), std::string(CommentPost::kGuestName) + "5678");
  EXPECT_EQ(messages_, std::vector<std::string>{"评论发表成功，请等待审核"});
  advance(1);
  EXPECT_NE(nav_->topViewController(), w.get());
  // The statistics learn which programme, never the comment or the code.
  ASSERT_FALSE(stats_->events().empty());
  EXPECT_EQ(stats_->events().back().eventId, "WriteComment");
  for (const auto& e : stats_->events()) {
    EXPECT_EQ(e.label.find("好看"), std::string::npos);
    EXPECT_EQ(e.label.find("5678"), std::string::npos);
  }
}

TEST_F(CommentWriterTest, ARefusedPostKeepsTheWriterOpenWithTheServicesMessage) {
  auto w = openWriter();
  type(*w, "好看", "9999");
  w->sendAction();
  ASSERT_TRUE(waitSent(*w));
  EXPECT_EQ(messages_, std::vector<std::string>{"验证码错误"});
  // Gives a closing slide time to finish, so a writer that wrongly went back would be seen to be
  // gone.
  advance(1);
  EXPECT_EQ(nav_->topViewController(), w.get());
  EXPECT_EQ(w->commentTextView->text(), "好看");
  EXPECT_EQ(w->codeTextField->text(), "9999");
  // A new picture, the right code, and the post goes through.
  w->codeChangeBtn->sendActions(ui::ControlEventTouchUpInside);
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return !w->isFetchingCode(); }, 20));
  // One request from opening the writer and one from the change button; the refused post did not
  // fetch a new picture by itself.
  EXPECT_EQ(server_.RequestsTo("/action/verify.jsp").size(), 2u);
  type(*w, "好看", "1234");
  w->sendAction();
  ASSERT_TRUE(waitSent(*w));
  EXPECT_EQ(messages_.back(), "评论发表成功，请等待审核");
}

TEST_F(CommentWriterTest, TheChecksComeInOrderAndSendNothing) {
  // One writer serves all the rows. The first row breaks every rule at once, being offline with no
  // text and a code of two characters, and must bring the network message alone. The later rows
  // break one rule each, with 145 characters against the limit of 144 and codes of three and five
  // characters on either side of four.
  auto w = openWriter();
  std::string text144;
  for (int i = 0; i < 144; ++i) text144 += "评";
  const struct {
    bool online;
    std::string text, code;
    const char* message;  // nullptr: the no-network message
  } cases[] = {
      {false, "", "12", nullptr},
      {true, "", "1234", app::AppDelegate::kSubmitWriteNoText},
      {true, text144 + "论", "1234", app::AppDelegate::kSubmitTooMuchText},
      {true, "好", "123", app::AppDelegate::kSubmitWrongCodeText},
      {true, "好", "12345", app::AppDelegate::kSubmitWrongCodeText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    online_ = c.online;
    messages_.clear();
    netNotGood_ = 0;
    type(*w, c.text, c.code);
    w->sendAction();
    EXPECT_FALSE(w->isSending());
    if (c.message) {
      EXPECT_EQ(messages_, std::vector<std::string>{c.message});
    } else {
      EXPECT_EQ(netNotGood_, 1);
    }
  }
  // Looked at after all the rows, so a post started by any of them would be found here.
  EXPECT_TRUE(server_.RequestsTo("/action/reviewCommit.jsp").empty());
  // The count turns red past the limit; 144 characters go out.
  type(*w, text144 + "论", "1234");
  EXPECT_EQ(w->leftCharLabel->text(), "145/144");
  EXPECT_EQ(w->leftCharLabel->textColor(), ui::Color::rgb(206.0 / 255, 0, 0, 1));
  type(*w, text144, "1234");
  EXPECT_EQ(w->leftCharLabel->textColor(), ui::Color::rgb255(112, 112, 112));
  w->sendAction();
  ASSERT_TRUE(waitSent(*w));
  // Exactly 144 characters pass. As the count was zero after the rows above, the single request is
  // this one.
  EXPECT_EQ(server_.RequestsTo("/action/reviewCommit.jsp").size(), 1u);
  // Emptied again, the send button takes no touches.
  type(*w, "", "1234");
  EXPECT_FALSE(w->sendButton->isUserInteractionEnabled());
}

TEST_F(CommentWriterTest, APostThatHangsHoldsNeitherTheMainThreadNorASecondPost) {
  auto w = openWriter();
  // The stall of 3 seconds is longer than the 2 seconds allowed for the timer below, so the post
  // is still waiting when isSending is checked the second time.
  server_.SetStallSeconds(3);
  server_.SetFault(vexo_double::FeedFault::Stall, "/action/reviewCommit.jsp");
  type(*w, "好看", "1234");
  w->sendAction();
  EXPECT_TRUE(w->isSending());
  // The main loop keeps turning: a timer fires while the post waits.
  bool fired = false;
  ui::RunLoop::postAfter(0.05, [&] { fired = true; });
  EXPECT_TRUE(ui::RunLoop::runUntil([&] { return fired; }, 2));
  EXPECT_TRUE(w->isSending());
  w->sendAction();  // a second tap meanwhile sends nothing more
  ASSERT_TRUE(waitSent(*w));
  // One message in all: the second tap neither posted nor reported anything, and the stalled post
  // ended as a failure that leaves the writer open.
  EXPECT_EQ(messages_, std::vector<std::string>{app::AppDelegate::kSubmitFailureText});
  EXPECT_EQ(nav_->topViewController(), w.get());
}

TEST_F(CommentWriterTest, AFailedCodePictureShowsThePlainGreyOne) {
  server_.SetFault(vexo_double::FeedFault::NotImage, "/action/verify.jsp");
  auto w = openWriter();
  EXPECT_DOUBLE_EQ(w->codeImageView->image().size().width, 1);
  server_.SetFault(vexo_double::FeedFault::NotFound, "/action/verify.jsp");
  w->showCode();
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return !w->isFetchingCode(); }, 20));
  EXPECT_DOUBLE_EQ(w->codeImageView->image().size().width, 1);
}

}  // namespace
}  // namespace detailstest
