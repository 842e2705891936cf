// The search tab against the feed double: hot keywords online and offline, suggestions that
// follow the keystrokes, searches with results or the empty state, the history (newest first,
// once each, bounded, kept, clearable), a failed search that leaves the keyword buttons working,
// and result rows that show their own posters and open details only for sound film ids.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScreensTestSupport.h"
#include "app/data/AppSettings.h"
#include "app/data/FMDBTool.h"
#include "screens/common/InfoView.h"
#include "screens/search/FindViewController.h"
#include "screens/search/SearchResultViewController.h"
#include "ui/NotificationCenter.h"
#include "ui/Reachability.h"
#include "ui/UserDefaults.h"
#include "ui/view/EventInjector.h"
#include "ui/view/NavigationController.h"
#include "ui/view/ViewFinder.h"
#include "ui/view/Window.h"

namespace {

using screens::search::FindViewController;
using screens::search::SearchResultViewController;
using vexo_double::FeedFault;

// SetUp leaves the search screen closed: each test calls open() itself, so it can first plant
// stored rows or set a fault that must already be in place when the screen sends its first
// request.
class SearchScreensTest : public screenstest::ScreensTest {
 protected:
  // The base SetUp comes first because the steps below use the inherited server_. A new
  // FakeReachability is made for each test, so a test that goes offline does not have to go back
  // online.
  void SetUp() override {
    ScreensTest::SetUp();
    reach_ = std::make_shared<ui::FakeReachability>();
    ui::Reachability::setSource(reach_);
    // All three host settings name the same double, so catalogue, search and image requests arrive
    // at one server, and RequestsTo() can tell them apart by path.
    for (const char* key :
         {app::AppSettings::kCatalogueHostKey, app::AppSettings::kSearchHostKey, app::AppSettings::kImageHostKey})
      ui::UserDefaults::standard().set(key, server_.host());
    // The client makes these at start-up.
    app::FMDBTool db;
    // Both tables must exist before a test touches them, and that can be before any screen is
    // open: one test writes hot keywords and only then calls open().
    db.createHotSearchDataTable();
    db.createHistorySearchDataTable();
    showWindow();
  }
  void TearDown() override {
    // Pushes run to their end first: a navigation controller released in the middle of a push
    // animation is touched by the animation's end.
    ui::EventInjector::advance(1);
    // Both controllers are let go before the base TearDown runs, because find_ was built on the
    // fixture's loader_. The reachability source is taken away last, when no screen of the test is
    // held here any more.
    nav_.reset();
    find_.reset();
    ScreensTest::TearDown();
    ui::Reachability::setSource(nullptr);
  }

  // The search tab in its navigation controller, shown.
  void open() {
    // A second call in the same test puts a new screen and a new navigation controller in place of
    // the old ones while the server and the database stay as they are. The history test uses this
    // to stand for a restart.
    find_ = std::make_shared<FindViewController>(*loader_);
    nav_ = std::make_shared<ui::NavigationController>(find_);
    window_->setRootViewController(nav_);
    ui::EventInjector::pump();
  }
  void offline() { reach_->set(ui::NetworkStatus::NotReachable, ui::NetworkStatus::NotReachable); }

  // The titles keep the order of the buttons, so comparing the result with a list checks the order
  // as well as the texts.
  std::vector<std::string> titles(const std::vector<std::shared_ptr<ui::Button>>& buttons) const {
    std::vector<std::string> out;
    for (const auto& b : buttons) out.push_back(b->title());
    return out;
  }
  // Gives null while any other screen is on top, and needs open() to have run. The pointer does
  // not own the screen; the tests ask again after each search instead of keeping it across a pop.
  SearchResultViewController* results() const {
    return dynamic_cast<SearchResultViewController*>(nav_->topViewController());
  }
  // This is satisfied at once if a results screen is already on top. A test that searches several
  // times therefore calls backToFind() in between, or it would be looking at the previous results.
  bool waitResults() {
    return waitFor([this] { return results() != nullptr; });
  }
  // The pop is not animated, so the old results screen does not linger on top and satisfy the next
  // waitResults().
  void backToFind() {
    nav_->popViewController(false);
    ui::EventInjector::pump();
  }

  std::shared_ptr<ui::FakeReachability> reach_;
  std::shared_ptr<FindViewController> find_;
  std::shared_ptr<ui::NavigationController> nav_;
};

// ---- Layouts --------------------------------------------------------------------------------

TEST(SearchLayoutTest, HotKeywordsFillAtMostThreeRowsAndAWideFirstKeywordTakesItsRow) {
  // A first keyword wider than the screen allows: alone at (25, 100), W - 50 wide.
  auto f = FindViewController::hotKeywordFrames({400, 40}, 320);
  ASSERT_EQ(f.size(), 2u);
  // 400 points of text cannot fit, so the width is cut to 320 - 50 = 270, which leaves 25 points
  // on either side.
  EXPECT_EQ(f[0], ui::Rect(25, 100, 270, 31));
  // A button is 10 points wider than its text, 40 + 10 = 50, and rows lie 51 points apart, 100 +
  // 51 = 151.
  EXPECT_EQ(f[1], ui::Rect(25, 151, 50, 31)) << "the next keyword starts row 1";
  // 100-point keywords: two a row (25 + 125 + 125 > 320 - 100 ...), three rows at most.
  f = FindViewController::hotKeywordFrames(std::vector<double>(10, 100), 320);
  // Each button is 110 wide with a gap of 15, so the second starts at 25 + 110 + 15 = 150. A third
  // would run from 275 to 385, past the 320-point screen. Two a row in three rows makes 6, and the
  // last four keywords get no frame.
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0], ui::Rect(25, 100, 110, 31));
  EXPECT_EQ(f[1], ui::Rect(150, 100, 110, 31));
  EXPECT_EQ(f[2].y(), 151);
  EXPECT_EQ(f[5].y(), 202);
}

TEST(SearchLayoutTest, HistoryKeepsToItsRowLimitAndAWideTextTakesARowAlone) {
  auto f = FindViewController::historyFrames({60, 60, 60, 60}, 320, 1);
  // The buttons are 70 wide and start at 25, 110 and 195. A fourth would run from 280 to 350,
  // beyond the screen, and the limit of one row leaves it nowhere to go, so it is dropped.
  ASSERT_EQ(f.size(), 3u) << "one row of 480-point screens";
  EXPECT_EQ(f[0], ui::Rect(25, 335, 70, 31));
  EXPECT_EQ(f[2], ui::Rect(195, 335, 70, 31));
  f = FindViewController::historyFrames({60, 300, 60}, 320, 2);
  // The 300-point text is cut to 270 and fills the second row, at 335 + 51 = 386. The last text
  // would need a third row, which the limit of 2 rules out, so two frames come back for three
  // texts.
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1], ui::Rect(25, 386, 270, 31)) << "a wide text goes on the next row, alone";
  f = FindViewController::historyFrames({60, 300, 60}, 320, 3);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[2], ui::Rect(25, 437, 70, 31)) << "and the text after it starts the row after";
}

// ---- Hot keywords ---------------------------------------------------------------------------

TEST_F(SearchScreensTest, HotKeywordsComeFromTheDoubleAndFromTheDatabaseOffline) {
  open();
  ASSERT_TRUE(waitFor([&] { return find_->hotButtons().size() == 4; }));
  const std::vector<std::string> expected{"让子弹飞", "甄嬛传", "Friends", "海贼王"};
  EXPECT_EQ(titles(find_->hotButtons()), expected) << "trimmed, in feed order";
  // The read gives an optional. Turning a missing value into an empty list makes the comparison
  // fail normally instead of reading a value that is not there.
  EXPECT_EQ(app::FMDBTool().readHotSearchData().value_or(std::vector<std::string>{}), expected);
  EXPECT_EQ(find_->hotButtons()[0]->identifier(), "search.hot.0");

  // Offline, twice: the stored keywords, exactly, and no request.
  offline();
  // The request sent by open() is still on record and has to be cleared, or the check for no
  // request below would count it.
  server_.ClearRequests();
  // The calls stand for the tab appearing again. Doing it twice shows that the buttons are
  // replaced, not added to: appending would give eight or more titles instead of four.
  find_->viewWillAppear(false);
  find_->viewWillAppear(false);
  EXPECT_EQ(titles(find_->hotButtons()), expected);
  EXPECT_TRUE(server_.RequestsTo("/hotkeys.xml").empty());
  // A tapped keyword offline sends nothing.
  ASSERT_FALSE(find_->hotButtons().empty());
  find_->search(*find_->hotButtons()[0]);
  ui::EventInjector::pump();
  EXPECT_TRUE(server_.RequestsTo("/search").empty());
}

TEST_F(SearchScreensTest, AFailedHotKeywordRequestKeepsTheStoredKeywords) {
  // The row is written and the fault set before open(), so the screen's very first request fails
  // with a keyword already stored.
  app::FMDBTool().updateHotSearchData({"旧词"});
  server_.SetFault(FeedFault::ServerError, "/hotkeys.xml");
  open();
  // A request seen by the server does not mean that the client has dealt with the reply, so a
  // further half second passes before the database is read.
  ASSERT_TRUE(waitFor([&] { return !server_.RequestsTo("/hotkeys.xml").empty(); }));
  ui::EventInjector::advance(0.5);
  EXPECT_EQ(app::FMDBTool().readHotSearchData().value_or(std::vector<std::string>{}), std::vector<std::string>{"旧词"});
}

// ---- Suggestions ----------------------------------------------------------------------------

TEST_F(SearchScreensTest, SuggestionsFollowTheKeystrokesAndOnlyTheLastReplyShows) {
  open();
  auto& display = *find_->searchDisplayController();
  display.setActive(true, false);
  // The first keystroke's reply is held back; the second one's comes at once.
  server_.SetStallSeconds(2);
  // The stall is meant for the first request alone. The wait below makes sure that request has
  // reached the server before the fault is cleared; cleared earlier, it could be answered at once
  // and the replies would not arrive out of order.
  server_.SetFault(FeedFault::Stall, "/suggest");
  find_->searchDisplayShouldReloadTable(display, "电");
  ASSERT_TRUE(waitFor([&] { return server_.RequestsTo("/suggest").size() == 1; }));
  server_.ClearFaults();
  find_->searchDisplayShouldReloadTable(display, "电影");
  EXPECT_TRUE(find_->sensitiveListContent().empty()) << "every keystroke empties the list at once";
  ASSERT_TRUE(waitFor([&] { return !find_->sensitiveListContent().empty(); }));
  const std::vector<std::string> last = find_->sensitiveListContent();
  // Long after the held-back reply would have come, the list is still the last one's.
  ui::RunLoop::runUntil([] { return false; }, 3);
  // The condition of the run above is never true, so it lasts the full 3 seconds, longer than the
  // 2-second stall. A late reply for the first keystroke has had its chance to overwrite the list.
  EXPECT_EQ(find_->sensitiveListContent(), last);
  for (const std::string& s : last) EXPECT_NE(s.find("电影"), std::string::npos) << s;
  const auto queries = server_.RequestsTo("/suggest");
  ASSERT_GE(queries.size(), 2u);
  // The text travels as percent-encoded UTF-8, three bytes for each of the two characters: E7 94
  // B5 and E5 BD B1.
  EXPECT_EQ(queries.back().query, "q=%E7%94%B5%E5%BD%B1&type=1&num=20");
  EXPECT_EQ(nav_->viewControllers().size(), 1u) << "a suggestion reply is never taken for a search";

  // A chosen suggestion searches for it.
  auto table = display.searchResultsTableView();
  EXPECT_EQ(find_->numberOfRows(*table, 0), static_cast<int>(last.size()));
  find_->didSelectRow(*table, ui::IndexPath{0, 0});
  ASSERT_TRUE(waitResults());
  EXPECT_EQ(find_->searchContentStr(), last[0]);
  EXPECT_EQ(usageLabels("FindSuggest"), std::vector<std::string>{last[0]});
}

TEST_F(SearchScreensTest, ASuggestionReplyWithoutMarkersGivesNoSuggestions) {
  open();
  auto& display = *find_->searchDisplayController();
  display.setActive(true, false);
  server_.SetFault(FeedFault::NonXml, "/suggest");
  find_->searchDisplayShouldReloadTable(display, "电影");
  ASSERT_TRUE(waitFor([&] { return server_.RequestsTo("/suggest").size() == 1; }));
  // The list is empty before the reply as well, so there is no change to wait for. The fixed half
  // second gives the reply time to be handled before the list is checked.
  ui::RunLoop::runUntil([] { return false; }, 0.5);
  EXPECT_TRUE(find_->sensitiveListContent().empty());
}

// ---- Searching ------------------------------------------------------------------------------

TEST_F(SearchScreensTest, ATypedSearchSendsTheTextWithoutSpacesAndShowsTheResults) {
  open();
  find_->doSearch("电 影");
  ASSERT_TRUE(waitResults());
  const auto sent = server_.RequestsTo("/search");
  ASSERT_EQ(sent.size(), 1u);
  // rfind with position 0 matches at the start only, so this is a prefix test. The value after
  // dver= and whatever follows it are left open.
  EXPECT_EQ(sent[0].query.rfind("q=%E7%94%B5%E5%BD%B1&dev=ios&dver=", 0), 0u) << sent[0].query;
  EXPECT_EQ(results()->videoRecords().size(), 15u) << "the first page";
  EXPECT_EQ(results()->searchContentStr(), "电影");
  EXPECT_EQ(usageLabels("Find"), std::vector<std::string>{"电影"});
  // The space is removed for the request, the results screen and the usage label, but the history
  // keeps the text with its space.
  EXPECT_EQ(app::FMDBTool().readHistorySearchData(), std::vector<std::string>{"电 影"}) << "stored as typed";
  EXPECT_TRUE(ui::ViewFinder::allByIdentifier(*results()->view(), "search.empty").empty());
}

TEST_F(SearchScreensTest, ASearchWithoutResultsShowsTheEmptyState) {
  open();
  find_->doSearch("没有结果");
  ASSERT_TRUE(waitResults());
  EXPECT_TRUE(results()->videoRecords().empty());
  // A search that finds nothing still pushes the results screen. The info views are counted rather
  // than merely looked for, so a second one laid over the first would fail the test.
  int infoViews = 0;
  for (const ui::ViewPtr& v : results()->view()->subviews())
    if (dynamic_cast<screens::InfoView*>(v.get())) ++infoViews;
  EXPECT_EQ(infoViews, 1);
}

TEST_F(SearchScreensTest, AFailedKeywordSearchLeavesTheKeywordButtonsWorking) {
  open();
  ASSERT_TRUE(waitFor([&] { return find_->hotButtons().size() == 4; }));
  server_.SetFault(FeedFault::ServerError, "/search");
  find_->search(*find_->hotButtons()[1]);
  // Checked before the run loop turns again, so the flag has to be set by the tap itself and not
  // by a later callback.
  EXPECT_TRUE(find_->isSearch()) << "further taps wait for this search";
  ASSERT_TRUE(waitFor([&] { return !find_->isSearch(); })) << "the failure frees the buttons";
  EXPECT_EQ(nav_->viewControllers().size(), 1u);
  server_.ClearFaults();
  find_->search(*find_->hotButtons()[1]);
  ASSERT_TRUE(waitResults());
  EXPECT_EQ(results()->searchContentStr(), "甄嬛传");
  // The usage event is recorded for both taps, so a search counts even when its request fails.
  EXPECT_EQ(usageLabels("FindHot"), (std::vector<std::string>{"甄嬛传", "甄嬛传"}));
}

// The status bar's spinner turns while a request is out and stops when its reply (here a
// failure) has come.
TEST_F(SearchScreensTest, TheStatusBarSpinnerTurnsWhileASearchIsOut) {
  open();
  // The keyword request has to be finished first, because the spinner must be seen at rest before
  // the search starts it.
  ASSERT_TRUE(waitFor([&] { return find_->hotButtons().size() == 4; }));
  EXPECT_FALSE(ui::Application::shared().isNetworkActivityIndicatorVisible());
  server_.SetStallSeconds(1);
  server_.SetFault(FeedFault::Stall, "/search");
  find_->doSearch("电影");
  EXPECT_TRUE(ui::Application::shared().isNetworkActivityIndicatorVisible());
  ASSERT_TRUE(waitFor([&] { return !server_.RequestsTo("/search").empty(); }));
  EXPECT_TRUE(waitFor([] { return !ui::Application::shared().isNetworkActivityIndicatorVisible(); }));
}

TEST_F(SearchScreensTest, ATruncatedOrHtmlSearchReplyPushesNothing) {
  open();
  for (FeedFault fault : {FeedFault::Truncated, FeedFault::HtmlError, FeedFault::Reset}) {
    // Without this, the wait below would be met by the request of the previous round, and the new
    // fault would not have been tried when the stack is checked.
    server_.ClearRequests();
    server_.SetFault(fault, "/search");
    find_->doSearch("电影");
    ASSERT_TRUE(waitFor([&] { return !server_.RequestsTo("/search").empty(); }));
    ui::RunLoop::runUntil([] { return false; }, 0.5);
    EXPECT_EQ(nav_->viewControllers().size(), 1u) << vexo_double::FeedFaultName(fault);
  }
}

// ---- History --------------------------------------------------------------------------------

TEST_F(SearchScreensTest, HistoryIsNewestFirstOnceEachKeptAndClearable) {
  open();
  // The repeated text checks both rules at once: it moves back to the front and leaves no second
  // entry, so three searches give two buttons.
  for (const char* text : {"甲", "乙", "甲"}) {
    find_->doSearch(text);
    ASSERT_TRUE(waitResults());
    backToFind();
  }
  EXPECT_EQ(titles(find_->historyButtons()), (std::vector<std::string>{"甲", "乙"}));
  // A new screen over the same database (as after a restart) shows the same history.
  open();
  EXPECT_EQ(titles(find_->historyButtons()), (std::vector<std::string>{"甲", "乙"}));
  // Tapping a history text searches it and moves it to the front.
  find_->search(*find_->historyButtons()[1]);
  ASSERT_TRUE(waitResults());
  // search() takes keyword and history buttons alike, yet the tap is counted under its own event.
  // The three typed searches before it do not appear here.
  EXPECT_EQ(usageLabels("FindHistory"), std::vector<std::string>{"乙"});
  backToFind();
  EXPECT_EQ(titles(find_->historyButtons()), (std::vector<std::string>{"乙", "甲"}));
  find_->cleanHistorySearchContent();
  EXPECT_TRUE(find_->historyButtons().empty());
  EXPECT_TRUE(app::FMDBTool().readHistorySearchData().empty());
}

TEST_F(SearchScreensTest, HistoryIsBounded) {
  open();
  server_.SetFault(FeedFault::ServerError, "/search");  // no result screens in the way
  const size_t n = FindViewController::kHistoryLimit + 5;
  // The searches follow each other without waiting for replies, and each of them fails on the
  // server. The text is stored all the same, so the history does not depend on a search
  // succeeding.
  for (size_t i = 0; i < n; ++i) find_->doSearch("词" + std::to_string(i));
  const std::vector<std::string> history = app::FMDBTool().readHistorySearchData();
  ASSERT_EQ(history.size(), FindViewController::kHistoryLimit);
  EXPECT_EQ(history.front(), "词" + std::to_string(n - 1));
  // The limit plus 5 texts were searched, numbered from 0. The five oldest, 0 to 4, have been
  // pushed out, which leaves number 5 as the last entry.
  EXPECT_EQ(history.back(), "词5");
}

// ---- Results --------------------------------------------------------------------------------

TEST_F(SearchScreensTest, ResultRowsShowTheirOwnPostersWhileScrolling) {
  open();
  find_->doSearch("剧");  // 40 results, a page of 15
  ASSERT_TRUE(waitResults());
  ASSERT_EQ(results()->videoRecords().size(), 15u);
  const auto table = results()->tableView();
  const ui::Image plain = fixturePicture("posters/default.png");
  // The offsets are 0, 648, 144 and 576, multiples of a 72-point row. Jumping down, back up and
  // down again makes the table bring in other rows each time, which is where a poster meant for
  // one row could turn up in another.
  for (double y : {0.0, 72.0 * 9, 72.0 * 2, 72.0 * 8}) {
    table->setContentOffset(ui::Point{0, y});
    ui::EventInjector::pump();
    // The first pump lets the table lay out the rows at the new offset, the wait lets their
    // posters load, and the second pump lets the finished pictures reach the cells.
    ASSERT_TRUE(waitPostersIdle());
    ui::EventInjector::pump();
    for (const auto& c : table->visibleCells()) {
      auto cell = std::dynamic_pointer_cast<screens::search::SearchCell>(c);
      ASSERT_TRUE(cell);
      // The row is asked from the table for each cell, since the position in visibleCells() says
      // nothing about the record once the table has scrolled.
      const auto path = table->indexPathForCell(cell.get());
      ASSERT_TRUE(path);
      const auto& record = results()->videoRecords()[static_cast<size_t>(path->row)];
      EXPECT_EQ(cell->cellTitleLabel()->text(), record.videoName.value_or(""));
      ui::Image expected = fixturePicture("posters/" + record.imageURLString.value_or(""));
      // A record whose poster has no fixture picture is expected to show the default one.
      if (!expected) expected = plain;
      const ui::Image shown = cell->cellImage()->image();
      ASSERT_TRUE(shown) << "row " << path->row;
      EXPECT_LE(ui::imageDifference(shown, expected, 8), 0.01) << "row " << path->row;
      // And the row as drawn shows it: the middle of the poster has the poster's colour.
      const ui::Image drawn = cell->snapshot();
      const ui::Rect f = cell->cellImage()->frame();
      // Frames are in points and the snapshot in pixels. A 320-point cell drawn 640 pixels wide,
      // for example, gives a scale of 2, and the poster's middle is multiplied by it.
      const double scale = drawn.pixelWidth() / cell->bounds().width();
      EXPECT_EQ(drawn.pixel(static_cast<int>(f.midX() * scale), static_cast<int>(f.midY() * scale)),
                expected.pixel(expected.pixelWidth() / 2, expected.pixelHeight() / 2))
          << "row " << path->row;
    }
  }
}

TEST_F(SearchScreensTest, ARowOpensDetailsOnlyForASoundFilmId) {
  open();
  // The screen is built by hand and given its records directly, so the test can use a film id and
  // a picture path of its own choosing without a search.
  auto screen = std::make_shared<SearchResultViewController>(*loader_);
  app::VideoBasicRecord good, bad;
  good.videoIDString = "999";
  good.videoName = "小片";
  good.imageURLString = "999.jpg";
  bad.videoIDString = "12/../3";
  bad.videoName = "坏片";
  bad.imageURLString = "../../etc/passwd";
  screen->setVideoRecords({good, bad});
  nav_->pushViewController(screen, false);
  ui::EventInjector::pump();
  std::vector<ui::Value> posted;
  auto token = ui::NotificationCenter::defaultCenter().addObserver(
      this, screens::search::kOpenDetailsRequestNotification,
      [&](const ui::Notification& n) { posted.push_back(n.userInfo); });
  // An index path is section, then row, so this taps the second record. It comes first so that the
  // empty list proves the tap posted nothing; the single entry after the next tap then belongs to
  // the good record.
  screen->didSelectRow(*screen->tableView(), ui::IndexPath{0, 1});
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(usageLabels("FindResult").empty());
  screen->didSelectRow(*screen->tableView(), ui::IndexPath{0, 0});
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0][screens::search::kOpenDetailsFilmIdKey].stringValue(), "999");
  EXPECT_EQ(posted[0][screens::search::kOpenDetailsListTitleKey].stringValue(), "搜索结果");
  EXPECT_EQ(usageLabels("FindResult"), std::vector<std::string>{"小片"});
  // The observer writes into the local list by reference, so it is removed before the list goes
  // out of scope.
  ui::NotificationCenter::defaultCenter().removeObserver(token);
  // A path that climbs out of the poster folder gives an empty address, while one with an ordinary
  // subfolder is kept whole behind the image host that SetUp stored.
  EXPECT_EQ(SearchResultViewController::posterURL("../../etc/passwd"), "");
  EXPECT_EQ(SearchResultViewController::posterURL("a/b.jpg"), "http://" + server_.host() + "/movies/126X168/a/b.jpg");
}

}  // namespace
