// The category tab against the feed double: the list from the feed, its cache or the built-in
// six (an error reply changes neither the rows nor the cache); the category page's query with
// its values encoded and in order, paging 40 results as 15, 15 and 10, a refused load-more
// asked for again with the same page, a late reply of the previous sort left out of the grid,
// and a tile tap that asks once for the details screen of its film.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "ScreensTestSupport.h"
#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/feeds/FeedCache.h"
#include "screens/category/CategoryContentViewController.h"
#include "screens/category/CategoryModel.h"
#include "screens/category/CategoryTableViewController.h"
#include "screens/category/VideoOptionCoverView.h"
#include "screens/common/InfoView.h"
#include "screens/common/NetworkActivityShare.h"
#include "support/ByteFiles.h"
#include "ui/NotificationCenter.h"
#include "ui/Reachability.h"
#include "ui/UserDefaults.h"
#include "ui/view/Application.h"
#include "ui/view/EventInjector.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Window.h"

namespace {

using namespace screens::category;
using vexo_double::FeedFault;

// --- Without views ---

TEST(CategoryModel, PagingOfFortyGivesFifteenFifteenTenThenStops) {
  // A total of 40 leaves 25 after the first page of 15. The loop takes 15 and then 10 from that,
  // so the second start brings the rest to 0 and the third returns nothing, which ends the loop.
  CategoryPaging p;
  p.takeTotal(40);
  EXPECT_EQ(p.categoryRemainInt, 25);
  p.takeTotal(99);  // a later reply of the same query changes nothing
  EXPECT_EQ(p.categoryRemainInt, 25);
  std::vector<std::pair<int, int>> steps;
  std::vector<int> bases;
  while (auto s = p.startLoadMore()) {
    steps.emplace_back(s->page, s->count);
    bases.push_back(p.videoItemNumOnScrollView);
  }
  EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{2, 15}, {3, 10}}));
  EXPECT_EQ(p.categoryRemainInt, 0);
  EXPECT_EQ(p.videoItemPageNum, 3);
  // The key base moves on by a page each time a load-more leaves nothing remaining, the last
  // (empty) one included.
  EXPECT_EQ(bases, (std::vector<int>{0, 15}));
  // Two moves of 15: one when the second start took the last 10 results, one when the third found
  // nothing left. The loop body never ran for the third, so bases holds only 0 and 15.
  EXPECT_EQ(p.videoItemNumOnScrollView, 30);
  EXPECT_EQ(p.videoNeedLoadNum, 0);
  // The rest is the total less the first 15 and stops at zero, so 14, 0 and -5 all give 0; a reply
  // without a total counts as having nothing more to load.
  for (auto [total, remain] :
       std::vector<std::pair<std::optional<int>, int>>{{15, 0}, {14, 0}, {0, 0}, {std::nullopt, 0}, {-5, 0}}) {
    CategoryPaging q;
    q.takeTotal(total);
    EXPECT_EQ(q.categoryRemainInt, remain);
  }
}

// Starting takes 15 of the 25 and moves to page 2; undoing must give back both the count and the
// page. If only one were restored, the retry would skip a page or lose 15 results.
TEST(CategoryModel, AnUndoneLoadMoreAsksForTheSamePageAgain) {
  CategoryPaging p;
  p.takeTotal(40);
  auto s = p.startLoadMore();
  ASSERT_TRUE(s);
  p.undoLoadMore(*s);
  EXPECT_EQ(p.videoItemPageNum, 1);
  EXPECT_EQ(p.categoryRemainInt, 25);
  auto again = p.startLoadMore();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->page, 2);
}

TEST(CategoryModel, OptionFieldsAndValues) {
  // The second argument is a row's position in the option panel, the result the query field it
  // fills: 0 is sent as stp, 1 as ar, 2 as ft. For 电视剧 position and field agree.
  EXPECT_EQ(optionField("电视剧", 0), 0);
  EXPECT_EQ(optionField("电视剧", 2), 2);
  // 综艺 has no row for field 0, so its two rows shift by one (0 to 1, 1 to 2) and a third position
  // has no field, told by -1.
  EXPECT_EQ(optionField("综艺", 0), 1);
  EXPECT_EQ(optionField("综艺", 1), 2);
  EXPECT_EQ(optionField("综艺", 2), -1);
  // An empty value means no narrowing. 全部 gives it here, while 其它 gives it in field 2 but is sent
  // as a real, encoded value in field 1, so the field has to be passed along with the title.
  EXPECT_EQ(optionValue(1, "全部"), "");
  EXPECT_EQ(optionValue(2, "其它"), "");
  EXPECT_EQ(optionValue(1, "其它"), "%E5%85%B6%E5%AE%83");
  // Unencoded, the & and = in a value would start a new parameter and break the query apart.
  EXPECT_EQ(optionValue(0, "a&b=c"), "a%26b%3Dc");
  // The tag is the button's position in the sort bar, not the number the service gets: tags 0, 1,
  // 2 go out as sb=2, sb=1, sb=3. A page opens with tag 0, hence sb=2 in its first query.
  EXPECT_EQ(sortCodeForTag(0), 2);
  EXPECT_EQ(sortCodeForTag(1), 1);
  EXPECT_EQ(sortCodeForTag(2), 3);
}

// --- On screen, against the double ---

class CategoryScreensTest : public screenstest::ScreensTest {
 protected:
  // The base comes first because it starts the server, whose host is needed here. The hosts, cache
  // folders and network state must be in place before a test shows a screen, since showing one
  // already loads.
  void SetUp() override {
    ScreensTest::SetUp();
    for (const char* key :
         {app::AppSettings::kCatalogueHostKey, app::AppSettings::kSearchHostKey, app::AppSettings::kImageHostKey})
      ui::UserDefaults::standard().set(key, server_.host());
    app::AppFolders::createCacheXMLDir();
    app::AppFolders::createCacheImageDir();
    reach_ = std::make_shared<ui::FakeReachability>();
    ui::Reachability::setSource(reach_);
    // Stands in for the details screen: each request adds its film id, so a request made twice
    // shows up as two entries.
    opened_ = ui::NotificationCenter::defaultCenter().addObserver(
        this, kOpenDetailsRequestNotification,
        [this](const ui::Notification& n) { openedIds_.push_back(n[kOpenDetailsIdKey].stringValue()); });
    showWindow();
  }
  // The screens were given loader_ by reference or pointer and may still have loads running, so
  // they are released before the base class stops the server and destroys the loader. The network
  // source goes last, once nothing can ask for it.
  void TearDown() override {
    ui::NotificationCenter::defaultCenter().removeObserver(opened_);
    ui::EventInjector::advance(1.0);  // pushes and scrolls end before the screens go
    window_->setRootViewController(nullptr);
    ui::EventInjector::pump();
    nav_.reset();
    page_.reset();
    list_.reset();
    ScreensTest::TearDown();
    ui::Reachability::setSource(nullptr);
  }

  void showList() {
    list_ = std::make_shared<CategoryTableViewController>(*loader_);
    nav_ = std::make_shared<ui::NavigationController>(list_);
    window_->setRootViewController(nav_);
    ui::EventInjector::pump();
  }
  std::vector<std::string> rowNames() const {
    std::vector<std::string> out;
    for (const auto& e : list_->tableList()) out.push_back(e.name.value_or("?"));
    return out;
  }
  // The title and category are set before the page enters the window, because its first query,
  // sent without further prompting, already carries the category in tp.
  void showPage(const std::string& category) {
    page_ = std::make_shared<CategoryContentViewController>(category != "电影", loader_.get());
    page_->setNaviTitle(category);
    page_->setCategoryNameStr(category);
    nav_ = std::make_shared<ui::NavigationController>(page_);
    window_->setRootViewController(nav_);
    ui::EventInjector::pump();
  }
  // Waits until the grid holds n tiles, each showing a film.
  bool waitTiles(size_t n) {
    // The count alone would be true too early: a load-more lays its tiles out empty and the reply
    // fills in their ids later.
    return waitFor([&] {
      if (page_->tileCount() != n) return false;
      for (const auto& t : page_->tiles())
        if (t->videoIDStr().empty()) return false;
      return true;
    });
  }
  // Lets the batch's half-second pass, then waits for the load-more to end.
  bool loadMore() {
    // True means only that the load has ended. A failed load and a pull with nothing remaining end
    // the same way, so callers check the tiles or the counters themselves.
    page_->pullUpAtBottom();
    ui::EventInjector::advance(CategoryContentViewController::kLoadingSeconds + 0.1);
    return waitFor([&] { return !page_->isLoading; });
  }
  // The raw query strings in the order the server logged them, failed requests included; the log
  // covers the whole test, not just the page now shown.
  std::vector<std::string> searchQueries() const {
    std::vector<std::string> out;
    for (const auto& r : server_.RequestsTo("/search")) out.push_back(r.query);
    return out;
  }
  std::vector<std::string> tileIds() const {
    std::vector<std::string> out;
    for (const auto& t : page_->tiles()) out.push_back(t->videoIDStr());
    return out;
  }
  std::string cacheFile() const { return CategoryList::cachePath(); }
  // The picture against reference/<name>.png here (VEXO_UPDATE_REFERENCE=1 rewrites it).
  void expectLooksLikeHere(const ui::Image& picture, const std::string& name) {
    // A fatal assertion in a helper leaves only the helper, so the calling test carries on after a
    // missing or unreadable picture.
    ASSERT_TRUE(picture);
    picture.writePNG(home_ + "/" + name + ".png");
    const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/category/reference/" + name + ".png";
    // In this mode the picture becomes the reference and nothing is compared, so such a run proves
    // nothing about the looks.
    if (std::getenv("VEXO_UPDATE_REFERENCE")) {
      ASSERT_TRUE(picture.writePNG(reference));
      return;
    }
    const ui::Image expected = ui::Image::fromFile(reference);
    ASSERT_TRUE(expected) << "missing " << reference;
    const double diff = ui::imageDifference(picture, expected, kTolerance);
    EXPECT_LE(diff, kAllowedFraction) << diff * 100 << "% of the pixels differ from " << reference;
  }

  // The tests keep their own hold on the list and the page to look inside them. A screen therefore
  // dies only when this pointer, nav_ and the window's root have all let go.
  std::shared_ptr<ui::FakeReachability> reach_;
  std::shared_ptr<CategoryTableViewController> list_;
  std::shared_ptr<CategoryContentViewController> page_;
  std::shared_ptr<ui::NavigationController> nav_;
  ui::ObserverId opened_ = 0;
  std::vector<std::string> openedIds_;
};

TEST_F(CategoryScreensTest, TheListComesFromTheFeedAndAnErrorReplyKeepsRowsAndCache) {
  showList();
  ASSERT_TRUE(waitFor([&] { return !list_->tableList().empty(); }));
  const auto fromFeed = rowNames();
  // Five rows, where the built-in list has six, so these can only have come from the feed.
  EXPECT_EQ(fromFeed.size(), 5u);
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(cacheFile()); }));
  const auto cached = testsupport::ReadFileBytes(cacheFile());
  // The icons arrive after the rows; a snapshot taken earlier would depend on how many had loaded.
  waitPostersIdle();
  expectLooksLikeHere(window_->snapshot(), "category-list");

  for (FeedFault f : {FeedFault::ServerError, FeedFault::NonXml, FeedFault::HtmlError}) {
    server_.SetFault(f, "/videoCategory.xml");
    // The log keeps the requests of earlier rounds, so the new one is recognised by growth, not by
    // the list being non-empty.
    const size_t before = server_.RequestsTo("/videoCategory.xml").size();
    list_->initRoughCategoryInfoDownload();
    ASSERT_TRUE(waitFor([&] { return server_.RequestsTo("/videoCategory.xml").size() > before; }));
    // Nothing is meant to change, so there is no condition to wait for. One second in steps of
    // 0.05 gives a wrong update the time to appear.
    for (int i = 0; i < 20; ++i) ui::EventInjector::advance(0.05);
    EXPECT_EQ(rowNames(), fromFeed) << FeedFaultName(f);
    EXPECT_EQ(testsupport::ReadFileBytes(cacheFile()), cached) << FeedFaultName(f);
  }
}

TEST_F(CategoryScreensTest, OfflineTheCachedListElseTheBuiltInSix) {
  // The network must be off before the list is shown, since showing it starts the load.
  reach_->set(ui::NetworkStatus::NotReachable, ui::NetworkStatus::NotReachable);
  std::filesystem::remove(cacheFile());
  showList();
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"电视剧", "电影", "动漫", "综艺", "科教", "其他"}));
  EXPECT_TRUE(server_.Requests().empty()) << "no request, no icon fetch";

  // The temporary stream closes at the end of this statement, so the file is complete when the
  // next one reads it. 纪录 is not among the built-in names, and the second entry has no img element
  // at all.
  std::ofstream(cacheFile())
      << "<list><vx_data><name>纪录</name><img></img></vx_data><vx_data><name>电影</name></vx_data></list>";
  // Offline the rows are there as soon as the call returns, so no wait is needed before comparing.
  list_->initRoughCategoryInfoDownload();
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"纪录", "电影"}));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(CategoryScreensTest, ChoosingARowPushesItsPage) {
  reach_->set(ui::NetworkStatus::NotReachable, ui::NetworkStatus::NotReachable);
  showList();
  // Row 1 counts from zero and is 电影 in the built-in list that stands in while offline.
  list_->didSelectRow(*list_->tableView(), ui::IndexPath{0, 1});
  // Lets the push animation finish before the top screen is looked at.
  ui::EventInjector::advance(1.0);
  auto* pushed = dynamic_cast<CategoryContentViewController*>(nav_->topViewController());
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->naviTitle, "电影");
  EXPECT_FALSE(pushed->isDivideBtn);
  EXPECT_EQ(usageLabels("CateCategory"), std::vector<std::string>{"电影"});
}

TEST_F(CategoryScreensTest, FortyResultsPageAsFifteenFifteenTenAndTheQueryIsInOrder) {
  showPage("电视剧");
  ASSERT_TRUE(waitTiles(15));
  waitPostersIdle();
  expectLooksLikeHere(window_->snapshot(), "category-grid");
  // 25 is what the reply's total of 40 leaves after the first 15; the two pulls below take 15 and
  // 10.
  EXPECT_EQ(page_->categoryRemainInt, 25);
  ASSERT_TRUE(loadMore());
  ASSERT_TRUE(waitTiles(30));
  ASSERT_TRUE(loadMore());
  ASSERT_TRUE(waitTiles(40));
  const size_t sent = searchQueries().size();
  // With nothing remaining the pull must neither add empty tiles nor send a query, so both counts
  // are compared with those from before it.
  ASSERT_TRUE(loadMore());
  EXPECT_EQ(page_->tileCount(), 40u);
  EXPECT_EQ(searchQueries().size(), sent) << "nothing is asked for once nothing remains";
  const auto q = searchQueries();
  ASSERT_EQ(q.size(), 3u);
  // The whole head is compared as one string because the order of the parameters matters, empty
  // ones included. ps stays 15 even for the third page, which fills only 10 tiles.
  const std::string head = "q=&cl=4&ie=UTF-8&tp=%E7%94%B5%E8%A7%86%E5%89%A7&stp=&ar=&ft=&sb=2&la=&year=&ps=15&np=";
  // rfind with position 0 tests for a prefix, so whatever follows dver= may vary. Query i asks for
  // page i + 1.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(q[i].rfind(head + std::to_string(i + 1) + "&fm=off&st=1&dev=ios&dver=", 0), 0u) << q[i];
  // If a page were laid over the tiles of the one before, ids would repeat or be missing and the
  // set would hold fewer than 40.
  const auto ids = tileIds();
  std::set<std::string> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), 40u) << "each page fills its own tiles";
}

TEST_F(CategoryScreensTest, OptionsAndSortAreSentEncodedInTheirPlaces) {
  showPage("电视剧");
  ASSERT_TRUE(waitTiles(15));
  const auto rows = page_->optionRows();
  ASSERT_EQ(rows.size(), 3u) << "kind, area and year for 电视剧";
  page_->showAndHiddenOption();
  EXPECT_TRUE(page_->isOptionSelected);
  ASSERT_GE(rows[0].size(), 2u);
  ASSERT_GE(rows[1].size(), 2u);
  ASSERT_GE(rows[2].size(), 2u);
  // Each pick sends a query of its own and is kept for the next ones, so only the query sent after
  // the sort change carries all three values together with the sort.
  page_->searchOption(0, rows[0][1]);
  page_->searchOption(1, rows[1][1]);
  page_->searchOption(2, rows[2][1]);
  page_->sortDidChange(2);
  // Tag 2 goes out as sb=3, and np is back at 1 because a changed choice starts the results over.
  const std::string expect = "&stp=" + optionValue(0, rows[0][1]) + "&ar=" + optionValue(1, rows[1][1]) +
                             "&ft=" + optionValue(2, rows[2][1]) + "&sb=3&la=&year=&ps=15&np=1&";
  // The four queries are in flight together, so the double may log them in any order.
  EXPECT_TRUE(waitFor([&] {
    for (const auto& q : searchQueries())
      if (q.find(expect) != std::string::npos) return true;
    return false;
  })) << expect;
  // The last query's reply is taken (the values narrow the results, so fewer tiles may come).
  EXPECT_TRUE(waitFor([&] { return page_->isPassToUI; }));
  EXPECT_EQ(usageLabels("CategorySort"), std::vector<std::string>{"评分"});
}

TEST_F(CategoryScreensTest, ALateReplyOfThePreviousSortIsDropped) {
  showPage("电视剧");
  ASSERT_TRUE(waitTiles(15));
  // 更新 goes out and is answered, but its reply has not been handled when 评分 is chosen.
  page_->sortDidChange(1);
  // Looks only at the server's log and does not run the event loop, so the reply stays unhandled
  // on the page's side.
  const auto answered = [&] {
    for (const auto& r : server_.RequestsTo("/search"))
      if (r.query.find("&sb=1&") != std::string::npos && r.status == 200) return true;
    return false;
  };
  // Sleeps instead of using waitFor, which would run the loop and deliver the reply before the
  // second sort is chosen. 200 rounds of 20 ms give it up to 4 seconds.
  for (int i = 0; i < 200 && !answered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(answered());
  // The log entry may come before the reply has reached the client; this pause lets it arrive and
  // queue up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  page_->sortDidChange(2);
  ASSERT_TRUE(waitTiles(15));
  // Another second of running the loop, so that a late reply wrongly accepted would have
  // overwritten the tiles before they are read.
  for (int i = 0; i < 20; ++i) ui::EventInjector::advance(0.05);
  const auto shown = tileIds();

  // The order 评分 gives, seen by a fresh page.
  page_.reset();
  showPage("电视剧");
  ASSERT_TRUE(waitTiles(15));
  page_->sortDidChange(2);
  ASSERT_TRUE(waitFor([&] {
    for (const auto& q : searchQueries())
      if (q.find("&sb=3&") != std::string::npos) return true;
    return false;
  }));
  ASSERT_TRUE(waitTiles(15));
  for (int i = 0; i < 20; ++i) ui::EventInjector::advance(0.05);
  // Compares ids in order, since two sorts may show the same films. The fresh page never asked for
  // sb=1, so its order cannot be mixed with that of 更新.
  EXPECT_EQ(shown, tileIds());
}

// A screen that goes while its load is pending takes its share of the spinner with it: alone,
// the spinner stops; beside another screen's pending load, it keeps turning until that ends.
TEST_F(CategoryScreensTest, ThePageThatGoesWithItsLoadPendingStopsItsShareOfTheSpinner) {
  // Longer than the 20 seconds waitFor allows, so the load stays pending for the whole test and
  // cannot stop the spinner by ending.
  server_.SetStallSeconds(30);
  server_.SetFault(FeedFault::Stall, "/search");
  const auto spinning = [] { return ui::Application::shared().isNetworkActivityIndicatorVisible(); };
  // The controller, the test's pointer and the window's root each keep the page alive; only with
  // all three gone is it destroyed with its load pending.
  const auto dropPage = [&] {
    nav_.reset();
    page_.reset();
    window_->setRootViewController(nullptr);
    ui::EventInjector::pump();
  };
  showPage("电视剧");
  ASSERT_TRUE(waitFor(spinning));
  dropPage();
  EXPECT_FALSE(spinning()) << "the spinner stops with the only load that was pending";
  EXPECT_EQ(screens::NetworkActivityShare::sharesOn(), 0);

  showPage("电视剧");
  ASSERT_TRUE(waitFor(spinning));
  // The list's own load still pending beside it.
  auto other = std::make_unique<screens::NetworkActivityShare>();
  // From here two shares are on, the page's and this one. Dropping the page must take off one, not
  // switch the spinner off outright.
  other->begin();
  dropPage();
  EXPECT_TRUE(spinning()) << "the other load still runs";
  // No explicit end: destroying the share gives it back, which is also what a screen that goes
  // away relies on.
  other.reset();
  EXPECT_FALSE(spinning());
  EXPECT_EQ(screens::NetworkActivityShare::sharesOn(), 0);
  server_.ClearFaults();
}

TEST_F(CategoryScreensTest, AFailedLoadMoreIsAskedForAgainWithTheSamePage) {
  showPage("电视剧");
  ASSERT_TRUE(waitTiles(15));
  server_.SetFault(FeedFault::ServerError, "/search");
  // The load ends although it failed. Its 15 empty tiles are removed and the paging goes back from
  // page 2 to 1 and from 10 to 25 remaining.
  ASSERT_TRUE(loadMore());
  EXPECT_EQ(page_->tileCount(), 15u) << "the failed batch's empty tiles go";
  EXPECT_EQ(page_->categoryRemainInt, 25);
  EXPECT_EQ(page_->videoItemPageNum, 1);
  server_.ClearFaults();
  ASSERT_TRUE(loadMore());
  ASSERT_TRUE(waitTiles(30));
  const auto q = searchQueries();
  // The first page, the failed load-more and its retry: the server logs the refused query too, so
  // np=2 appears twice and np=3 not at all.
  ASSERT_EQ(q.size(), 3u);
  EXPECT_NE(q[1].find("&np=2&"), std::string::npos);
  EXPECT_NE(q[2].find("&np=2&"), std::string::npos);
}

// The panel of 电视剧 (kind, area, year): every row a strip of its own at its own place, each on
// its own dark ground; the tiles make room for it, a pick lays its reply out under it, and
// closing brings the tiles back under the sort bar.
TEST_F(CategoryScreensTest, EachOptionRowStandsOnItsOwnGroundAndTheTilesMakeRoomForThePanel) {
  showPage("电视剧");
  ASSERT_TRUE(waitTiles(15));
  ASSERT_EQ(page_->rowNumber, 3);
  page_->showAndHiddenOption();
  ui::EventInjector::advance(0.5);
  const auto panel = page_->videoOptionViewController;
  ASSERT_TRUE(panel);
  // Three rows of 40 make the height of 120; row p starts at 40 * p, so the strips at 0, 40 and 80
  // fill the panel without overlapping.
  EXPECT_EQ(panel->view()->frame(), ui::Rect(0, 0, 320, 120));
  ASSERT_EQ(panel->strips().size(), 3u);
  for (size_t p = 0; p < 3; ++p) {
    auto& strip = *panel->strips()[p];
    EXPECT_EQ(strip.view()->frame(), ui::Rect(0, 40.0 * static_cast<double>(p), 320, 40)) << p;
    const auto& under = strip.view()->subviews();
    const auto ground = std::find_if(under.begin(), under.end(), [&](const ui::ViewPtr& v) {
      return v->identifier() == "category.option.row." + std::to_string(p) + ".bg";
    });
    ASSERT_NE(ground, under.end()) << p;
    EXPECT_EQ((*ground)->frame(), strip.view()->bounds()) << p;
    const auto scroll = std::find(under.begin(), under.end(), strip.sortScrollView);
    // Subviews are drawn from first to last, so the smaller position lies underneath. A ground
    // placed later would cover the titles.
    EXPECT_LT(ground, scroll) << "row " << p << ": the ground lies under the titles";
  }
  EXPECT_TRUE(page_->optionButton->isSelected());
  EXPECT_EQ(page_->tiles()[0]->view()->frame().origin.y, 12 + 80);
  waitPostersIdle();
  expectLooksLikeHere(window_->snapshot(), "category-options");

  const auto rows = page_->optionRows();
  page_->searchOption(0, rows[0][1]);
  // The new query's reply has to be laid out before the tiles are measured, and its total may
  // differ from the first one, hence n is read afterwards.
  ASSERT_TRUE(waitFor([&] { return page_->isPassToUI; }));
  const size_t n = page_->tileCount();
  ASSERT_GT(n, 0u);
  EXPECT_TRUE(page_->isOptionSelected) << "the panel stays open after a pick";
  // The open panel accounts for 80 of this: the same tiles stand at 13 once it is closed below.
  EXPECT_EQ(page_->tiles()[0]->view()->frame().origin.y, 93);
  const auto covers = page_->categoryContentScrollView->subviewsOfType<VideoOptionCoverView>();
  ASSERT_EQ(covers.size(), 1u);
  EXPECT_EQ(covers[0]->frame().origin.y, 85);

  page_->showAndHiddenOption();
  EXPECT_FALSE(page_->isOptionSelected);
  EXPECT_FALSE(page_->videoOptionViewController);
  EXPECT_TRUE(page_->categoryContentScrollView->subviewsOfType<VideoOptionCoverView>().empty());
  EXPECT_EQ(page_->tiles()[0]->view()->frame().origin.y, 13);
  const int tiles = static_cast<int>(n);
  // Three tiles to a row of 127. Integer division counts the full rows, and a started row adds
  // another 127: 139 is 12 + 127 and 189 is 62 + 127. The margin is 12 below 13 tiles and 62 from
  // 13 on. So 7 tiles give 254 + 139 = 393, and 15 give 635 + 62 = 697.
  const double rowsHeight = 127.0 * (tiles / 3);
  EXPECT_EQ(page_->categoryContentScrollView->contentSize().height,
            rowsHeight + (tiles < 13 ? (tiles % 3 == 0 ? 12 : 139) : (tiles % 3 == 0 ? 62 : 189)))
      << n << " tiles";
}

// A category without results shows the no-result picture in its grid. A reply that is no list
// (an error page, another feed's document: no entry and no total) is a failed load: the grid
// waits, and the pull-to-refresh lays the first page out once the service answers again.
TEST_F(CategoryScreensTest, AnEmptyResultShowsItsPictureAndAReplyThatIsNoListWaitsForARetry) {
  showPage("综艺");
  // The flag turns true when a reply's total has been taken, zero included, which is what sets an
  // empty result apart from a failed load.
  ASSERT_TRUE(waitFor([&] { return page_->isPassToUI; }));
  EXPECT_EQ(page_->tileCount(), 0u);
  const auto none = page_->categoryContentScrollView->subviewsOfType<screens::InfoView>();
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0]->identifier(), "category.noresult");
  const ui::Rect grid = page_->categoryContentScrollView->frame();
  EXPECT_EQ(none[0]->center(), ui::Point(grid.width() / 2, grid.height() / 2));
  expectLooksLikeHere(window_->snapshot(), "category-empty");

  struct Case {
    // The fault is a function so that it is set only when its case runs; the two cases act on the
    // same path and would otherwise get in each other's way.
    const char* what;
    std::function<void()> fault;
  };
  const Case cases[] = {
      {"an HTML error page", [&] { server_.SetFault(FeedFault::HtmlError, "/search"); }},
      {"another feed's document", [&] { server_.ServeFixture("/search", "hotkeys.xml"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page_.reset();
    c.fault();
    const size_t before = server_.RequestsTo("/search").size();
    showPage("电视剧");
    ASSERT_TRUE(waitFor([&] { return server_.RequestsTo("/search").size() > before; }));
    // The request being logged does not mean its reply has been handled; this second gives the
    // page time to do so before its unchanged state is checked.
    for (int i = 0; i < 20; ++i) ui::EventInjector::advance(0.05);
    EXPECT_EQ(page_->tileCount(), 0u);
    EXPECT_FALSE(page_->isPassToUI) << "a reply that is no list announces no total";
    EXPECT_TRUE(page_->categoryContentScrollView->subviewsOfType<screens::InfoView>().empty())
        << "a failed load is no empty result";
    server_.ClearFaults();
    server_.ServeFixture("/search", "");
    // Calls the end of the pull-to-refresh directly. The page holds no tiles and no total at this
    // point, so it has to ask for the first page again to reach 15.
    page_->doneLoadingTableViewData();
    EXPECT_TRUE(waitTiles(15));
  }
}

TEST_F(CategoryScreensTest, ATileTapAsksOnceForItsFilmsDetails) {
  // A second page of the same category, alive but off screen, must not answer.
  auto hidden = std::make_shared<CategoryContentViewController>(true, loader_.get());
  hidden->setNaviTitle("电视剧");
  hidden->setCategoryNameStr("电视剧");
  auto hiddenNav = std::make_shared<ui::NavigationController>(hidden);
  // Asking for the view makes the controller build it, so the hidden page is fully set up although
  // no window shows it.
  hiddenNav->view();
  showPage("电视剧");
  ASSERT_TRUE(waitTiles(15));
  waitPostersIdle();
  ASSERT_TRUE(waitFor([&] { return page_->tiles()[4]->isImageDownLoad(); }));
  auto& tile = *page_->tiles()[4];
  const ui::Rect f = tile.videoImageView()->bounds();
  // Converting to nullptr gives window coordinates, which the injected tap needs; the middle of
  // the picture is used so that the tile's title is not hit.
  ui::EventInjector::tap(tile.videoImageView()->convertPoint({f.midX(), f.midY()}, nullptr));
  ui::EventInjector::pump();
  // Exactly one entry: an answer from the hidden page would add a second.
  EXPECT_EQ(openedIds_, std::vector<std::string>{tile.videoIDStr()});
}

TEST_F(CategoryScreensTest, OnlyFilmIdsGoToTheDetailsScreen) {
  // Only digits pass: letters, path parts, spaces and a sign are refused, as is an empty id. The
  // last one is all digits and still refused, so the length counts too.
  for (const char* bad : {"", "12a", "../1", "1 2", "-1", "1234567890123456789"})
    EXPECT_FALSE(openDetailsFromCategory(nullptr, bad, {.naviTitle = "电影"})) << bad;
  EXPECT_TRUE(openDetailsFromCategory(nullptr, "123456", {.naviTitle = "电影"}));
  ui::EventInjector::pump();
  // The refused ids must not have posted a request either, so the list holds the one good id
  // alone.
  EXPECT_EQ(openedIds_, std::vector<std::string>{"123456"});
}

}  // namespace
