// Every screen that opens the details screen, each through its own road against the feed double
// (the hot strip's poster, the banner page, the category page's tile, the search result row, the
// history and favourites lists, the recommendations pane): what the screen was given (title, id,
// grade, poster link and picture), the grade drawn as stars once the feed is in, and the grade a
// play, a favourite and a download then store.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "DetailsTestSupport.h"
#include "DownloadTestSupport.h"
#include "app/data/AppFolders.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/posters/PosterLoader.h"
#include "screens/category/CategoryContentViewController.h"
#include "screens/details/DetailsEntry.h"
#include "screens/hot/CycleScrollViewController.h"
#include "screens/hot/TheHotTBViewController.h"
#include "screens/hot/VideoItemView.h"
#include "screens/myvideos/DownLoadViewController.h"
#include "screens/myvideos/MyVideosShared.h"
#include "screens/search/SearchResultViewController.h"
#include "ui/Reachability.h"
#include "ui/RunLoop.h"
#include "ui/view/EventInjector.h"
#include "ui/view/TableView.h"

namespace detailstest {
namespace {

using screens::DetailsViewController;

// The text has six decimals, as %f writes it: 4.5f becomes "4.500000". The stored grades are
// compared as text, so a record holding "4.5" would not match.
std::string gradeText(float grade) {
  char text[32];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(grade));
  return text;
}

// What an opener should have handed the screen.
struct Expected {
  // An empty imageLink is compared like any other value: the screen must then hold no poster link
  // when it opens, as after the banner page.
  std::string id, title, imageLink;
  float grade = 0;
  // False only skips the look at the picture; it does not demand that the picture is missing.
  bool poster = false;  // a picture shown before the feed's poster could come
};

// One check() serves every opener, so each of them has to satisfy the same chain: values handed
// over, stars drawn, then the grade stored by play, favourite and download.
class DetailsOpenersTest : public DetailsTest {
 protected:
  void SetUp() override {
    DetailsTest::SetUp();
    ui::Reachability::setSource(std::make_shared<apptest::WiFiReachability>());
    createRoadSettings();
  }
  // The reachability source is static and would outlast this fixture, so it is taken back here,
  // before the base class tears down.
  void TearDown() override {
    ui::Reachability::setSource(nullptr);
    DetailsTest::TearDown();
  }

  std::string poster(const std::string& name) const { return "http://" + server_.host() + "/movies/126X168/" + name; }

  // The cast gives null when the top screen is of another type, so an opener that opened nothing
  // fails at the first assertion of check(). The stack must not be empty, since back() is read
  // unguarded.
  std::shared_ptr<DetailsViewController> topDetails() const {
    auto top = nav_->viewControllers().back();
    return std::dynamic_pointer_cast<DetailsViewController>(top);
  }

  // Runs until pred holds (the virtual clock moving in small steps).
  static bool runUntil(const std::function<bool()>& pred, double seconds = 20) {
    // The limit is counted on the injector's clock: 20 seconds are about 400 rounds of 0.05. Each
    // round also gives the run loop its own turn of 0.02, so that replies can arrive between the
    // steps.
    for (double t = 0; t < seconds; t += 0.05) {
      if (pred()) return true;
      ui::RunLoop::runUntil([] { return false; }, 0.02);
      ui::EventInjector::advance(0.05);
    }
    // One last look, because the final step of the clock may be the one that makes the condition
    // true.
    return pred();
  }

  // The screen as its opener left it, then its stars, then what its roads store.
  void check(const std::shared_ptr<DetailsViewController>& d, const Expected& e) {
    // A failed ASSERT leaves check() alone; the test's loop still cleans up and goes on to the
    // next opener.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->detailsID, e.id);
    EXPECT_EQ(d->naviTitle, e.title);
    EXPECT_FLOAT_EQ(d->gradeFloat, e.grade);
    EXPECT_EQ(d->videoImgLink, e.imageLink);
    if (e.poster) {
      EXPECT_TRUE(d->detailsImageView->image()) << "the opener's poster is shown at once";
    }

    ASSERT_TRUE(waitShown(*d));
    // The strip is expected to be the grade times the width of one star: with a star 20 wide, 4.5
    // needs 90. A width of zero would make the expected value 0 and let an empty strip pass, hence
    // the assertion.
    const double gold = ui::Image::fromBundle("gold", "png").size().width;
    ASSERT_GT(gold, 0);
    // A screen reloaded in place shows the new programme's stars once its feed is in.
    runUntil([&] { return d->gradeForegroundImageView->frame().width() > 0; }, 10);
    EXPECT_NEAR(d->gradeForegroundImageView->frame().width(), e.grade * gold, 0.01) << "the stars drawn";

    // Replaced before the three actions below, so that they find a Wi-Fi connection and a playback
    // that reports success, and the messages, web pages and queue calls end in these lambdas.
    screens::DetailsServices s;
    s.isConnection = [] { return true; };
    s.whichKindNetName = [] { return std::optional<std::string>("ReachableViaWiFi"); };
    s.netNotGood = [] {};
    s.dataLoading = [] {};
    s.startPlayback = [](const std::string&, const std::string&, const std::string&, double) { return true; };
    s.makeWebPage = [](const std::string&) { return std::make_shared<ui::ViewController>(); };
    d->setServices(std::move(s));
    screens::DetailsRoadServices r;
    r.startOffLineDownLoad = [](const ui::Dictionary&) {};
    r.videoInQueue = [](const ui::Dictionary&) {};
    r.showCollectionOnStatusBar = [](const ui::Dictionary&) {};
    r.showMessage = [](const std::string&) {};
    d->setRoadServices(std::move(r));

    const std::string stored = gradeText(e.grade);
    d->playAtOnce();
    // The serial id is the key of the history record, while favourites and downloads are looked up
    // by the programme's id. An empty key would make the next lookup meaningless.
    ASSERT_FALSE(d->detailsSerialID.empty());
    EXPECT_EQ(app::RecordStore::history().record(d->detailsSerialID)[app::kDetailsVideoGrade].stringValue(), stored);
    d->collection();
    EXPECT_EQ(app::RecordStore::collection().record(e.id)[app::kDetailsVideoGrade].stringValue(), stored);
    // Compared with the link the screen holds now, not with e.imageLink: the feed may have
    // replaced it, and the banner page began with none.
    EXPECT_EQ(app::RecordStore::collection().record(e.id)[app::kCategoryVideoImageLink].stringValue(), d->videoImgLink);
    d->download();
    // download() has two outcomes: an episode picker on top of the stack, which must carry the
    // grade on, or a download record written at once. The screen found on top decides which is
    // checked.
    if (auto picker =
            std::dynamic_pointer_cast<screens::myvideos::DownLoadViewController>(nav_->viewControllers().back())) {
      EXPECT_FLOAT_EQ(picker->gradeFloat, e.grade) << "a series hands the grade to the episode picker";
    } else {
      EXPECT_EQ(app::RecordStore::downloads().record(e.id)[app::kDetailsVideoGrade].stringValue(), stored);
    }
  }

  // The openers' screens are given this loader by pointer or reference, so it has to outlive them;
  // the test drops its own handles at the end of each round.
  app::PosterLoader loader_{app::AppFolders::cachePath() + "/" + app::AppFolders::kCacheImageDir};
};

TEST_F(DetailsOpenersTest, EveryOpenerHandsTheScreenItsTitleGradeAndPoster) {
  // Kept outside the lambdas, which capture them by reference, so a screen stays held after its
  // opener returns and until the round's clean-up.
  std::shared_ptr<screens::hot::TheHotTBViewController> hot;
  std::shared_ptr<screens::category::CategoryContentViewController> page;
  std::shared_ptr<screens::search::SearchResultViewController> results;
  const struct {
    const char* opener;
    std::function<Expected()> open;  // opens the screen the way a user would; answers what it should hold
  } openers[] = {
      {"hot strip poster",
       [&] {
         hot = std::make_shared<screens::hot::TheHotTBViewController>(&loader_);
         nav_->pushViewController(hot, false);
         auto tile = std::make_shared<screens::hot::VideoItemView>(ui::Rect(0, 0, 86, 115), "100001", "示例电影", "4.5",
                                                                   2, &loader_);
         // The link is set before start(), and the tap waits for the picture, because this opener
         // promises a poster that is there at once. The expected title is the category name, not
         // the film's.
         tile->setVideoItemImgLink(poster("100001.jpg"));
         tile->setDetailCateName("热播电影");
         hot->view()->addSubview(tile);
         tile->start();
         EXPECT_TRUE(runUntil([&] { return tile->isPosterShown(); }));
         tile->showDetailTap();
         return Expected{"100001", "热播电影", poster("100001.jpg"), 4.5f, true};
       }},
      {"hot banner page",
       [&] {
         hot = std::make_shared<screens::hot::TheHotTBViewController>(&loader_);
         nav_->pushViewController(hot, false);
         auto page = ui::View::make<screens::hot::ScrollImageView>(ui::Rect(0, 0, 320, 160));
         page->videoID = "100001";
         page->videoName = "示例电影";
         page->videoNumberStr = "3.5";
         hot->cycleScrollViewController()->onPageTap(*page);
         return Expected{"100001", "维索影视", "", 3.5f, false};
       }},
      {"category page tile",
       [&] {
         page = std::make_shared<screens::category::CategoryContentViewController>(false, &loader_);
         page->setNaviTitle("电影");
         page->setCategoryNameStr("电影");
         nav_->pushViewController(page, false);
         EXPECT_TRUE(runUntil([&] { return !page->tiles().empty() && page->tiles()[0]->isImageDownLoad(); }));
         // EXPECT does not stop the lambda, so this guard keeps tiles()[0] off an empty list. The
         // category page is then still on top, and check() fails on the null screen.
         if (page->tiles().empty()) return Expected{};
         const auto& tile = page->tiles()[0];
         // The expected values are read from the tile before the tap, as this page's first tile
         // comes from loaded data and not from the test.
         Expected e{tile->videoIDStr(), "电影", tile->videoImageLink(),
                    screens::gradeOf(ui::Value(tile->videoNumberString())), true};
         tile->handleCategorySingleTap();
         return e;
       }},
      {"search result row",
       [&] {
         results = std::make_shared<screens::search::SearchResultViewController>(loader_);
         app::VideoBasicRecord rec;
         rec.videoIDString = "100001";
         rec.videoName = "示例电影";
         // The record holds a bare file name, yet the screen must receive the full address that
         // poster() builds from it.
         rec.imageURLString = "100001.jpg";
         rec.videoNumberString = "4.25";
         results->setVideoRecords({rec});
         nav_->pushViewController(results, false);
         EXPECT_TRUE(runUntil([&] {
           auto cell = std::dynamic_pointer_cast<screens::search::SearchCell>(results->tableView()->cellForRow({0, 0}));
           return cell && cell->cellImage()->image();
         }));
         results->didSelectRow(*results->tableView(), {0, 0});
         return Expected{"100001", "搜索结果", poster("100001.jpg"), 4.25f, true};
       }},
      {"history list",
       [&] {
         // The grade is stored text in the same six-decimal form that gradeText() gives, so
         // "2.500000" has to come back as 2.5f and be stored again unchanged. The final true goes
         // with the history title, false with the favourites one.
         const ui::Value record(ui::Dictionary{{app::kDetailsVideoGrade, "2.500000"},
                                               {app::kCategoryVideoImageLink, poster("100001.jpg")},
                                               {app::kCategoryVideoUseDivideKey, true}});
         screens::myvideos::MyVideosServices::standard().openDetails(nav_.get(), "100001", record, true);
         return Expected{"100001", "历史", poster("100001.jpg"), 2.5f, false};
       }},
      {"favourites list",
       [&] {
         const ui::Value record(ui::Dictionary{{app::kDetailsVideoGrade, "1.750000"},
                                               {app::kCategoryVideoImageLink, poster("100001.jpg")}});
         screens::myvideos::MyVideosServices::standard().openDetails(nav_.get(), "100001", record, false);
         return Expected{"100001", "收藏", poster("100001.jpg"), 1.75f, false};
       }},
      {"recommendations pane",
       [&] {
         // Opened with another id and grade 1, so a grade left over from the first programme
         // cannot pass for the tile's 4.25.
         auto d = open("300003", 1.0f);
         d->naviTitle = "热播电影";
         EXPECT_TRUE(waitShown(*d));
         d->cateShow(2);
         EXPECT_TRUE(
             runUntil([&] { return !d->recommendTiles().empty() && d->recommendTiles()[0]->isImageDownLoad(); }));
         if (d->recommendTiles().empty()) return Expected{};
         d->recommendOther(*d->recommendTiles()[0]);  // 示例电影, 4.25
         return Expected{"100001", "热播电影", poster("100001.jpg"), 4.25f, true};
       }},
  };
  for (const auto& o : openers) {
    SCOPED_TRACE(o.opener);
    // Nearly every opener uses id 100001, so a record left by the round before could satisfy the
    // lookups in check() even if nothing had been stored.
    for (const app::RecordStore& store :
         {app::RecordStore::history(), app::RecordStore::collection(), app::RecordStore::downloads()})
      std::remove(store.path().c_str());
    // Checked before the feed's reply can replace the opener's poster link.
    const Expected e = o.open();
    check(topDetails(), e);
    // The stack lets go of the screens first and pending events run while the handles still hold
    // them; only then are the handles dropped. The next opener starts from the root screen.
    nav_->popToRootViewController(false);
    ui::EventInjector::pump();
    hot.reset();
    page.reset();
    results.reset();
  }
}

}  // namespace
}  // namespace detailstest
