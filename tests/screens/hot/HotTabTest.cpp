// The hot tab against the feed double in a headless window, and its parts on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/posters/PosterLoader.h"
#include "doubles/feed/FeedDouble.h"
#include "screens/hot/BroloCycleScrollView.h"
#include "screens/hot/CycleScrollViewController.h"
#include "screens/hot/HotDetailsRoute.h"
#include "screens/hot/TheHotTBViewController.h"
#include "screens/hot/VideoItemView.h"
#include "ui/DispatchQueue.h"
#include "ui/NotificationCenter.h"
#include "ui/Reachability.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"
#include "ui/view/Application.h"
#include "ui/view/EventInjector.h"
#include "ui/view/NavigationController.h"
#include "ui/view/TableView.h"
#include "ui/view/ViewFinder.h"
#include "ui/view/Window.h"

namespace {

using namespace screens::hot;
namespace fs = std::filesystem;

// Records what the tab asks to open.
struct OpenRequests {
  OpenRequests() {
    ui::NotificationCenter::defaultCenter().addObserver(this, kOpenDetailsRequest, [this](const ui::Notification& n) {
      details.emplace_back(n["filmId"].stringValue(), n["listTitle"].stringValue());
    });
    ui::NotificationCenter::defaultCenter().addObserver(this, kOpenCategoryRequest, [this](const ui::Notification& n) {
      categories.emplace_back(n["category"].stringValue(), n["useDivideBtn"].boolValue());
    });
  }
  ~OpenRequests() { ui::NotificationCenter::defaultCenter().removeObserver(this); }
  std::vector<std::pair<std::string, std::string>> details;
  std::vector<std::pair<std::string, bool>> categories;
};

class HotTabTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    ui::EventInjector::freezeClock();
    ui::Application::shared().resetForTest();
    reach_ = std::make_shared<ui::FakeReachability>();
    ui::Reachability::setSource(reach_);
    reach_->set(ui::NetworkStatus::ReachableViaWiFi, ui::NetworkStatus::ReachableViaWiFi);
    app::AppFolders::createCacheImageDir();
    app::AppFolders::createCacheXMLDir();
    app::AppFolders::createTheHotDir();
    loader_ = std::make_unique<app::PosterLoader>(app::AppFolders::cachePath() + "/" + app::AppFolders::kCacheImageDir);
    ASSERT_TRUE(feed_.Start("127.0.0.1", 0));
    for (const char* key : {app::AppSettings::kCatalogueHostKey, app::AppSettings::kImageHostKey})
      ui::UserDefaults::standard().set(key, feed_.host());
    ui::UserDefaults::standard().set(app::AppSettings::kCookieDomainKey, "127.0.0.1");
  }
  void TearDown() override {
    closeTab();
    ui::DispatchQueue::waitForIdle(5);
    ui::EventInjector::pump();
    feed_.Stop();
    loader_.reset();
    ui::Application::shared().resetForTest();
    ui::Reachability::setSource(nullptr);
    ui::EventInjector::releaseClock();
    AppTest::TearDown();
  }

  void openTab() {
    window_ = std::make_shared<ui::Window>();
    window_->makeKeyAndVisible();
    tab_ = std::make_shared<TheHotTBViewController>(loader_.get());
    nav_ = std::make_shared<ui::NavigationController>(tab_);
    window_->setRootViewController(nav_);
    settle();
  }
  void closeTab() {
    if (!window_) return;
    window_->setRootViewController(nullptr);
    window_->setHidden(true);
    window_.reset();
    nav_.reset();
    tab_.reset();
  }
  void settle() {
    ui::EventInjector::advance(0.6);
    ui::DispatchQueue::waitForIdle(5);
    ui::EventInjector::pump();
  }
  // The poster controls of strip k (the row is scrolled into view first).
  std::vector<VideoItemView*> strip(int k) {
    tab_->tableView()->scrollToRow(ui::IndexPath{0, k + 1}, ui::TableViewScrollPosition::Top, false);
    settle();
    std::vector<VideoItemView*> out;
    auto found = ui::ViewFinder::allByIdentifier(*window_, "hot.strip" + std::to_string(k));
    if (found.empty()) return out;
    for (const ui::ViewPtr& v : found[0]->subviews())
      if (auto* item = dynamic_cast<VideoItemView*>(v.get())) out.push_back(item);
    return out;
  }
  bool waitFor(const std::function<bool()>& done) {
    return ui::RunLoop::runUntil(
        [&] {
          ui::EventInjector::pump();
          return done();
        },
        10);
  }
  size_t requestsTo(const std::string& path) { return feed_.RequestsTo(path).size(); }

  vexo_double::FeedDouble feed_{VEXO_FEED_FIXTURES};
  std::unique_ptr<app::PosterLoader> loader_;
  std::shared_ptr<ui::FakeReachability> reach_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<TheHotTBViewController> tab_;
  std::shared_ptr<ui::NavigationController> nav_;
};

TEST(HotStripPosterTest, GradeDigitsAreTheDoubledGradeCutAtThePoint) {
  const struct {
    const char* grade;
    const char* big;
    const char* small;
  } cases[] = {{"4.3", "8", ".6"}, {"5", "10", ".0"}, {"4.25", "8", ".5"}, {"", "0", ".0"}, {"abc", "0", ".0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(VideoItemView::bigGradeText(c.grade), c.big) << c.grade;
    EXPECT_EQ(VideoItemView::smallGradeText(c.grade), c.small) << c.grade;
  }
}

TEST(HotStripPosterTest, StripGeometryRunsDownTwoLinesColumnByColumn) {
  EXPECT_EQ(TheHotTBViewController::stripContentWidth(25), 970);
  EXPECT_EQ(TheHotTBViewController::stripContentWidth(7), 394);
  EXPECT_EQ(TheHotTBViewController::itemFrame(0), ui::Rect(10, 10, 86, 115));
  EXPECT_EQ(TheHotTBViewController::itemFrame(1), ui::Rect(10, 135, 86, 115));
  EXPECT_EQ(TheHotTBViewController::itemFrame(6), ui::Rect(298, 10, 86, 115));
}

TEST(HotStripPosterTest, OnlyDigitFilmIdsOpenDetails) {
  ui::Application::initHeadless();
  OpenRequests opened;
  for (const char* bad : {"", "0", "000", "12a", "../1", "-5", "123456789012345678901"})
    EXPECT_FALSE(openDetailsFromHot(nullptr, bad, {.naviTitle = "t"})) << bad;
  EXPECT_TRUE(opened.details.empty());
  EXPECT_TRUE(openDetailsFromHot(nullptr, "100001", {.naviTitle = "热播电影"}));
  ASSERT_EQ(opened.details.size(), 1u);
  EXPECT_EQ(opened.details[0], std::make_pair(std::string("100001"), std::string("热播电影")));
}

TEST_F(HotTabTest, ShowsFiveStripsAndTheBannerFetchingEachStripOnce) {
  OpenRequests opened;
  openTab();
  const std::pair<int, size_t> expected[] = {{0, 20}, {1, 3}, {2, 7}, {3, 10}, {4, 6}};
  for (const auto& [k, n] : expected) {
    ASSERT_TRUE(waitFor([&] { return strip(k).size() == n; })) << "strip " << k << " has " << strip(k).size();
    auto* sv =
        dynamic_cast<ui::ScrollView*>(ui::ViewFinder::allByIdentifier(*window_, "hot.strip" + std::to_string(k))[0]);
    EXPECT_EQ(sv->contentSize().width, TheHotTBViewController::stripContentWidth(n));
  }
  // Posters arrive from the image host; their controls come alive with title and grade.
  ASSERT_TRUE(waitFor([&] { return strip(1)[0]->isPosterShown(); }));
  EXPECT_FALSE(strip(1)[0]->videoTitleLabel()->text().empty());
  // The feed grades from 0 to 5 and the badge shows twice the grade: 4.35 reads "8" ".7".
  EXPECT_EQ(strip(1)[0]->videoItemGrade(), "4.35");
  EXPECT_EQ(strip(1)[0]->bigNumLabel()->text() + strip(1)[0]->smallNumLabel()->text(), "8.7");
  EXPECT_TRUE(ui::UserDefaults::standard().boolean("TheHotIndexPath2"));

  // The banner: eight pages, a real one shown (the first, or a later one when the waits above
  // took longer than its 5 s turn: a slow build lets the clock run on).
  auto banner = tab_->cycleScrollViewController();
  tab_->tableView()->scrollToRow(ui::IndexPath{0, 0}, ui::TableViewScrollPosition::Top, false);
  ASSERT_TRUE(waitFor([&] { return banner->pages().size() == 8u; }));
  // (A turn caught mid-slide is waited out.)
  double shownX = 0;
  EXPECT_TRUE(waitFor([&] {
    shownX = banner->scrollView()->contentOffset().x;
    return shownX >= 320 && shownX <= 6 * 320 && std::fmod(shownX, 320.0) == 0;
  })) << shownX;
  EXPECT_EQ(requestsTo("/synchronismtheathe_2.xml"), 1u);

  // Rebuilding every row reads this run's strips: no strip is fetched again; the banner is.
  const size_t bannerBefore = requestsTo("/scrollviewdisplay.xml");
  tab_->tableView()->reloadData();
  for (int k = 0; k < 5; ++k) strip(k);
  tab_->tableView()->scrollToRow(ui::IndexPath{0, 0}, ui::TableViewScrollPosition::Top, false);
  settle();
  ASSERT_TRUE(waitFor([&] { return requestsTo("/scrollviewdisplay.xml") > bannerBefore; }));
  for (const char* f : {"/synchronismtheathe_2.xml", "/thehotmovie_2.xml", "/outstandinganimation_2.xml",
                        "/popularvariety_2.xml", "/newsinformation_2.xml"})
    EXPECT_EQ(requestsTo(f), 1u) << f;
  // The archives and cached copies are written.
  ui::DispatchQueue::waitForIdle(5);
  EXPECT_TRUE(fs::exists(tab_->archivePath(1)));
  EXPECT_TRUE(fs::exists(tab_->xmlCachePath(1)));

  // A poster tap opens the details of that film under the strip's title.
  auto items = strip(1);
  items[0]->showDetailTap();
  ASSERT_EQ(opened.details.size(), 1u) << opened.details.back().first << " " << opened.details.front().first;
  EXPECT_EQ(opened.details[0].first, items[0]->videoItemID());
  EXPECT_EQ(opened.details[0].second, "热播电影");
  // Title buttons: 电影 without the divide button, the others with it.
  tab_->showCateFromHot(1);
  tab_->showCateFromHot(4);
  EXPECT_EQ(opened.categories, (std::vector<std::pair<std::string, bool>>{{"电影", false}, {"其他", true}}));
}

TEST_F(HotTabTest, TapUserInfoLeavesOutThePosterUntilItShows) {
  // The posters come from an image host of their own (as in the field: the feeds and the
  // pictures have different hosts) that stalls each one 2 s and then drops it. On the feed host
  // they would share its few connections with the strips' feeds: a strip asked for after the
  // first strip's twenty posters then waited behind them for longer than the wait below, and
  // the HTTP stack, once a connection had dropped one poster after its retry, failed every
  // request still queued for that host, the strip's feed among them.
  vexo_double::FeedDouble images{VEXO_FEED_FIXTURES};
  ASSERT_TRUE(images.Start("127.0.0.1", 0));
  ui::UserDefaults::standard().set(app::AppSettings::kImageHostKey, images.host());
  images.SetFault(vexo_double::FeedFault::Stall, "/movies/");
  images.SetStallSeconds(2);
  std::vector<ui::Value> seen;
  ui::NotificationCenter::defaultCenter().addObserver(this, kTheHotVideoDetailsNotification,
                                                      [&](const ui::Notification& n) { seen.push_back(n.userInfo); });
  openTab();
  ASSERT_TRUE(waitFor([&] { return strip(1).size() == 3u; }));
  strip(1)[0]->showDetailTap();
  ASSERT_EQ(seen.size(), 1u);
  const ui::Dictionary* info = seen[0].dictionary();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->contains(kCategoryVideoImageKey));
  for (const char* key : {kCategoryIDKey, kCategoryVideoLinkKey, kCategoryVideoLabelTextKey, kDetailsVideoGradeKey,
                          kDetailsTheHotCategoryKey})
    EXPECT_TRUE(info->contains(key)) << key;
  EXPECT_EQ((*info)[kDetailsTheHotCategoryKey].stringValue(), "热播电影");
  ui::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(HotTabTest, FailedOrEmptyRepliesNeverReplaceTheGoodCopyAndOfflineShowsIt) {
  // A first run caches every strip.
  openTab();
  ASSERT_TRUE(waitFor([&] { return strip(1).size() == 3u; }));
  ui::DispatchQueue::waitForIdle(5);
  closeTab();
  const std::string xml = app::AppFolders::catalogueFeedCachePath("thehotmovie_2.xml");
  ASSERT_TRUE(fs::exists(xml));
  const auto goodSize = fs::file_size(xml);

  // A new run (archives gone) whose replies are empty or errors: the cached copies show and stay.
  app::AppFolders::createTheHotDir();
  for (auto fault : {vexo_double::FeedFault::Empty, vexo_double::FeedFault::ServerError, vexo_double::FeedFault::NonXml,
                     vexo_double::FeedFault::HtmlError}) {
    feed_.ClearFaults();
    feed_.SetFault(fault, "/thehotmovie_2.xml");
    openTab();
    ASSERT_TRUE(waitFor([&] { return strip(1).size() == 3u; })) << static_cast<int>(fault);
    ui::DispatchQueue::waitForIdle(5);
    EXPECT_EQ(fs::file_size(xml), goodSize);
    EXPECT_FALSE(fs::exists(app::AppFolders::hotArchivePath("thehotmovie_2")));
    EXPECT_FALSE(tab_->failureTold());  // the cached copy stands in: nothing to tell
    closeTab();
  }
  feed_.ClearFaults();

  // Offline at start: no request; the cached strips show.
  reach_->set(ui::NetworkStatus::NotReachable, ui::NetworkStatus::NotReachable);
  feed_.ClearRequests();
  openTab();
  EXPECT_EQ(strip(0).size(), 20u);
  EXPECT_EQ(strip(2).size(), 7u);
  EXPECT_EQ(requestsTo("/thehotmovie_2.xml"), 0u);
}

// Feeds that fail with no cached copy to show: the failure is told once a load round, the
// screen's first load and then each pull-to-refresh, whichever strip or the banner fails first.
TEST_F(HotTabTest, AFailureWithNothingToShowIsToldOnceARound) {
  for (const char* path : {"/synchronismtheathe_2.xml", "/thehotmovie_2.xml", "/outstandinganimation_2.xml",
                           "/popularvariety_2.xml", "/newsinformation_2.xml"})
    feed_.SetFault(vexo_double::FeedFault::NotFound, path);
  openTab();
  ASSERT_TRUE(waitFor([&] { return tab_->failureTold(); }));
  for (int k = 0; k < TheHotTBViewController::kStrips; ++k) EXPECT_TRUE(strip(k).empty()) << k;
  EXPECT_TRUE(tab_->failureTold());
  tab_->tableView()->scrollToRow(ui::IndexPath{0, 0}, ui::TableViewScrollPosition::Top, false);
  tab_->doneLoadingTableViewData();
  EXPECT_FALSE(tab_->failureTold());
  EXPECT_TRUE(waitFor([&] { return tab_->failureTold(); }));
  closeTab();

  // The banner alone failing tells it too; strips that came tell nothing.
  feed_.ClearFaults();
  feed_.SetFault(vexo_double::FeedFault::HtmlError, "/scrollviewdisplay.xml");
  app::AppFolders::createTheHotDir();
  openTab();
  ASSERT_TRUE(waitFor([&] { return strip(0).size() == 20u; }));
  EXPECT_TRUE(waitFor([&] { return tab_->failureTold(); }));
}

TEST_F(HotTabTest, BytesThatAreNoPictureNeitherShowNorMarkTheRow) {
  feed_.SetFault(vexo_double::FeedFault::NotImage, "/movies/");
  openTab();
  ASSERT_TRUE(waitFor([&] { return strip(3).size() == 10u; }));
  ASSERT_TRUE(waitFor([&] { return loader_->pendingCount() == 0; }));
  settle();
  for (VideoItemView* item : strip(3)) {
    EXPECT_FALSE(item->isPosterShown()) << item->videoItemID();
    EXPECT_TRUE(item->videoTitleLabel()->text().empty());
    EXPECT_EQ(item->bigNumLabel()->text(), "");
  }
  EXPECT_FALSE(ui::UserDefaults::standard().boolean("TheHotIndexPath4"));
  feed_.ClearFaults();
}

TEST_F(HotTabTest, BannerAdvancesEveryFiveSecondsAndWraps) {
  openTab();
  auto banner = tab_->cycleScrollViewController();
  ASSERT_TRUE(waitFor([&] { return banner->pages().size() == 8u; }));
  EXPECT_EQ(banner->kPageNow(), 0);
  const int expected[] = {1, 2, 3, 4, 5, 6, 1, 2};
  for (int page : expected) {
    ui::EventInjector::advance(5.0);
    EXPECT_EQ(banner->kPageNow(), page);
    EXPECT_EQ(banner->pageControl()->currentPage(), page - 1);
  }
  ui::EventInjector::advance(1.0);
  EXPECT_EQ(banner->scrollView()->contentOffset().x, 2 * 320);
  // A drag stops the advance; resting restarts it.
  banner->scrollViewWillBeginDragging(*banner->scrollView());
  EXPECT_FALSE(banner->isTimerRunning());
  banner->scrollView()->setContentOffset(ui::Point(7 * 320, 0));
  banner->scrollViewDidEndDecelerating(*banner->scrollView());
  EXPECT_EQ(banner->kPageNow(), 1);
  EXPECT_EQ(banner->scrollView()->contentOffset().x, 320);
  EXPECT_TRUE(banner->isTimerRunning());
  banner->scrollView()->setContentOffset(ui::Point(0, 0));
  banner->scrollViewDidEndDecelerating(*banner->scrollView());
  EXPECT_EQ(banner->kPageNow(), 6);
  EXPECT_EQ(banner->scrollView()->contentOffset().x, 6 * 320);
}

TEST_F(HotTabTest, ScrollingDownHidesTheBarsAndUpShowsThem) {
  int hides = 0, shows = 0;
  ui::NotificationCenter::defaultCenter().addObserver(this, "hideTabBar", [&](const ui::Notification&) { ++hides; });
  ui::NotificationCenter::defaultCenter().addObserver(this, "ShowTabBar", [&](const ui::Notification&) { ++shows; });
  openTab();
  auto table = tab_->tableView();
  table->setContentOffset(ui::Point(0, 20));
  EXPECT_EQ(hides, 0);
  table->setContentOffset(ui::Point(0, 21));
  EXPECT_EQ(hides, 1);
  EXPECT_TRUE(nav_->isNavigationBarHidden());
  table->setContentOffset(ui::Point(0, 0));
  EXPECT_EQ(shows, 1);
  ui::NotificationCenter::defaultCenter().removeObserver(this);
}

// A data source of numbered pages.
struct Pages : BroloCycleScrollViewDatasource, BroloCycleScrollViewDelegate {
  int count = 5;
  std::vector<int> asked;
  std::vector<int> clicked;
  int numberOfPages() override { return count; }
  ui::ViewPtr pageAtIndex(int index) override {
    asked.push_back(index);
    auto v = ui::View::make<ui::View>(ui::Rect(0, 0, 320, 160));
    v->setTag(index);
    return v;
  }
  void didClickPage(BroloCycleScrollView&, int index) override { clicked.push_back(index); }
};

TEST(LoopingPagerTest, TurnsRoundTheRingAndReportsTaps) {
  ui::Application::initHeadless();
  auto pager = ui::View::make<BroloCycleScrollView>(ui::Rect(0, 0, 320, 160));
  pager->setup();
  Pages pages;
  pages.count = 5;
  pager->setDelegate(&pages);
  pager->setDataource(&pages);
  EXPECT_EQ(pager->pageControl()->numberOfPages(), 5);
  EXPECT_EQ(pages.asked, (std::vector<int>{4, 0, 1}));
  // Left from page 0 shows page 4; right from page 4 shows page 0; the dots follow.
  pager->scrollView()->setContentOffset(ui::Point(0, 0));
  EXPECT_EQ(pager->currentPage(), 4);
  EXPECT_EQ(pager->pageControl()->currentPage(), 4);
  EXPECT_EQ(pager->scrollView()->contentOffset().x, 320);
  pager->scrollView()->setContentOffset(ui::Point(640, 0));
  EXPECT_EQ(pager->currentPage(), 0);
  EXPECT_EQ(pager->currentViews()[1]->tag(), 0);
  EXPECT_EQ(pager->currentViews()[0]->tag(), 4);
  pager->handleTap();
  EXPECT_EQ(pages.clicked, std::vector<int>{0});
  // Only the current page's view can be replaced.
  auto other = ui::View::make<ui::View>(ui::Rect(0, 0, 320, 160));
  pager->setViewContent(other, 3);
  EXPECT_NE(pager->currentViews()[1], other);
  pager->setViewContent(other, 0);
  EXPECT_EQ(pager->currentViews()[1], other);
  EXPECT_EQ(other->frame().x(), 320);
}

TEST(LoopingPagerTest, EmptyAndSinglePageRings) {
  ui::Application::initHeadless();
  Pages none;
  none.count = 0;
  auto empty = ui::View::make<BroloCycleScrollView>(ui::Rect(0, 0, 320, 160));
  empty->setup();
  empty->setDataource(&none);
  EXPECT_TRUE(none.asked.empty());
  EXPECT_TRUE(empty->scrollView()->subviews().empty());
  EXPECT_EQ(empty->pageControl()->numberOfPages(), 0);

  Pages one;
  one.count = 1;
  auto single = ui::View::make<BroloCycleScrollView>(ui::Rect(0, 0, 320, 160));
  single->setup();
  single->setDataource(&one);
  EXPECT_EQ(one.asked, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(single->currentViews().size(), 3u);
}

}  // namespace
