// The detail feed road against the feed double: a fetched feed fills the panes and becomes the
// cache file; offline the cache fills them; error replies (404, 500, an HTML page, bytes that
// are no feed) never replace the cache and show it instead; a screen that goes before its reply
// is not called back; a spinner turns while the feed is out; the one entry refuses ids that are
// not all digits.
#include <gtest/gtest.h>

#include "DetailsTestSupport.h"
#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/posters/PosterLoader.h"
#include "screens/details/DetailsEntry.h"
#include "support/ByteFiles.h"
#include "ui/RunLoop.h"
#include "ui/view/ViewFinder.h"

namespace detailstest {
namespace {

using screens::DetailsViewController;
using vexo_double::FeedFault;

class DetailsFeedTest : public DetailsTest {
 protected:
  bool waitFile(const std::string& path) {
    return ui::RunLoop::runUntil([&] { return !testsupport::ReadFileText(path).empty(); }, 20);
  }
  size_t requestsFor(const std::string& target) const {
    size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.target == target;
    return n;
  }
};

TEST_F(DetailsFeedTest, AFetchedFeedFillsThePanesAndBecomesTheCacheFile) {
  auto d = open("100001", 4.0f);
  ASSERT_TRUE(waitShown(*d));
  EXPECT_EQ(d->videoName, "示例电影");
  EXPECT_EQ(d->leadingRollLabel->text(), "演员甲 演员乙");
  EXPECT_EQ(d->zoneLabel->text(), "大陆");
  EXPECT_EQ(d->yearLabel->text(), "2012");
  EXPECT_EQ(d->userSelectThirdPart, "维索");
  EXPECT_TRUE(d->isReceiveVideoLink);
  ASSERT_EQ(d->videoLinkArr.size(), 1u);
  EXPECT_EQ(d->videoLinkStr, d->videoLinkArr[0]);
  EXPECT_FALSE(d->ishaveThirdPart);
  EXPECT_EQ(d->videoImgLink, "http://" + server_.host() + "/movies/126X168/100001.jpg");
  EXPECT_EQ(requestsFor("/100/100001.xml"), 1u);
  ASSERT_TRUE(waitFile(cacheFile("100001")));
  // The cache holds the reply byte for byte.
  const std::string served = testsupport::ReadFileText(cacheFile("100001"));
  EXPECT_NE(served.find("<name>示例电影(TS)[HD]</name>"), std::string::npos);
  // The poster arrives and is kept as the film's thumbnail.
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return static_cast<bool>(d->detailsImageView->image()); }, 20));
  EXPECT_EQ(d->detailsImageView->image().pixelWidth(), 126);
}

TEST_F(DetailsFeedTest, SeveralSourcesBuildTheSourceRowAndMoveTheButtonsDown) {
  auto d = open("400002");
  ASSERT_TRUE(waitShown(*d));
  EXPECT_TRUE(d->ishaveThirdPart);
  ASSERT_EQ(d->logoNamesortedArray.size(), 2u);
  EXPECT_EQ(d->logoNamesortedArray[0], "youku");
  EXPECT_EQ(d->userSelectThirdPart, "youku");
  EXPECT_EQ(d->detailsScrollView->subviewsOfType<screens::ThirdPartLabel>().size(), 1u);
  EXPECT_EQ(d->detailsScrollView->subviewsOfType<screens::ThirdPartBackgroundView>().size(), 1u);
  EXPECT_DOUBLE_EQ(d->playAtOnceBtn->frame().origin.y, 165 + 30);
}

TEST_F(DetailsFeedTest, OfflineTheCachedFeedFillsThePanesWithoutARequest) {
  auto first = open("200045");
  ASSERT_TRUE(waitShown(*first));
  ASSERT_TRUE(waitFile(cacheFile("200045")));
  // The first visit's poster request too, so a slow one is not logged as the second visit's.
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return !server_.RequestsTo("/movies/").empty(); }, 20));
  // The earlier visit ends once its poster is kept too; a poster still on its way when the
  // screen goes would be asked for again by the next one.
  ASSERT_TRUE(waitFile(app::AppFolders::thumbnailPath("200045")));
  // The first visit's poster is fetched too; its request must not land after the log is cleared.
  ASSERT_TRUE(ui::RunLoop::runUntil([] { return app::PosterLoader::shared().pendingCount() == 0; }, 20));
  nav_->popViewController(false);
  server_.ClearRequests();

  online_ = false;
  auto d = open("200045");
  EXPECT_TRUE(d->pageShown);  // at once
  EXPECT_EQ(d->videoLinkArr.size(), 45u);
  EXPECT_EQ(d->videoName, first->videoName);
  ASSERT_TRUE(d->detailsDivideViewController);  // the episodes pane
  EXPECT_EQ(d->detailsDivideViewController->videoLinkArr.size(), 45u);
  EXPECT_EQ(netNotGood_, 0);
  for (const auto& r : server_.Requests()) ADD_FAILURE() << "request " << r.path;  // none at all
}

TEST_F(DetailsFeedTest, OfflineWithoutACacheTellsTheNetworkIsDownAndShowsNoPage) {
  online_ = false;
  auto d = open("100001");
  EXPECT_EQ(netNotGood_, 1);
  EXPECT_FALSE(d->pageShown);
  EXPECT_DOUBLE_EQ(d->detailsScrollView->alpha(), 0);
}

TEST_F(DetailsFeedTest, ErrorRepliesLeaveTheCacheAndShowIt) {
  // A cached copy from an earlier visit, different from what the double serves.
  const std::string cached = feedXml({.name = "缓存的片名", .area = "台湾"});
  ASSERT_TRUE(testsupport::WriteFileText(cacheFile("100001"), cached));
  for (FeedFault fault : {FeedFault::NotFound, FeedFault::ServerError, FeedFault::HtmlError, FeedFault::NonXml}) {
    SCOPED_TRACE(static_cast<int>(fault));
    server_.ClearFaults();
    server_.SetFault(fault, "/100/");
    auto d = open("100001");
    ASSERT_TRUE(waitShown(*d));
    EXPECT_EQ(d->videoName, "缓存的片名");
    EXPECT_EQ(d->zoneLabel->text(), "台湾");
    EXPECT_EQ(netNotGood_, 0);
    nav_->popViewController(false);
    ui::RunLoop::runUntil([] { return false; }, 0.3);  // a write, were one queued, would land
    EXPECT_EQ(testsupport::ReadFileText(cacheFile("100001")), cached);
  }
}

TEST_F(DetailsFeedTest, AnErrorReplyWithoutACacheTellsTheNetworkIsDown) {
  server_.SetFault(FeedFault::NotFound, "/100/");
  auto d = open("100001");
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return netNotGood_ > 0; }, 20));
  EXPECT_FALSE(d->pageShown);
  EXPECT_TRUE(testsupport::ReadFileText(cacheFile("100001")).empty());
}

// The spinner turns while the feed is out, whatever its reply: it stops for a feed and for a
// failure alike; offline (the cache or the message at once) it never turns.
TEST_F(DetailsFeedTest, TheSpinnerTurnsWhileTheFeedIsOut) {
  server_.SetStallSeconds(0.5);
  for (FeedFault fault : {FeedFault::None, FeedFault::ServerError}) {
    SCOPED_TRACE(static_cast<int>(fault));
    server_.ClearFaults();
    server_.SetFault(FeedFault::Stall, "/100/");
    auto d = open("100001");
    EXPECT_TRUE(d->waitingIndicator->isAnimating());
    EXPECT_TRUE(ui::ViewFinder::shownByIdentifier("details.loading"));
    server_.SetFault(fault, "/100/");
    EXPECT_TRUE(ui::RunLoop::runUntil([&] { return !d->waitingIndicator->isAnimating(); }, 20));
    EXPECT_FALSE(ui::ViewFinder::shownByIdentifier("details.loading"));
    nav_->popViewController(false);
  }
  online_ = false;
  auto d = open("100001");
  EXPECT_FALSE(d->waitingIndicator->isAnimating());
}

TEST_F(DetailsFeedTest, AScreenPoppedBeforeItsReplyIsNotCalledBack) {
  server_.SetStallSeconds(1);
  server_.SetFault(FeedFault::Stall, "/100/");
  std::weak_ptr<DetailsViewController> weak;
  {
    auto d = open("100001");
    weak = d;
    nav_->popViewController(false);
  }
  ui::RunLoop::runUntil([] { return false; }, 0.5);
  EXPECT_TRUE(weak.expired());
  server_.ClearFaults();
  ui::RunLoop::runUntil([] { return false; }, 1.5);
  EXPECT_TRUE(testsupport::ReadFileText(cacheFile("100001")).empty());
}

TEST_F(DetailsFeedTest, TheEntryOpensOnlyAllDigitIds) {
  for (const char* bad : {"", "12a", "../1", "1/2", "-5", " 12", "1e3"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(screens::openDetails(nav_.get(), bad, screens::DetailsOrigin::SearchResults), nullptr);
    EXPECT_EQ(screens::DetailsViewController::detailFeedURL(bad), "");
  }
  EXPECT_EQ(nav_->viewControllers().size(), 1u);
  EXPECT_EQ(screens::openDetails(nullptr, "100001", screens::DetailsOrigin::History), nullptr);

  const std::string host = "http://" + server_.host();
  EXPECT_EQ(DetailsViewController::detailFeedURL("999"), host + "/0/999.xml");
  EXPECT_EQ(DetailsViewController::detailFeedURL("1000"), host + "/1/1000.xml");
  EXPECT_EQ(DetailsViewController::detailFeedURL("123456"), host + "/123/123456.xml");
  EXPECT_EQ(DetailsViewController::detailFeedURL("00042"), host + "/0/42.xml");

  auto d = screens::openDetails(nav_.get(), "100001", screens::DetailsOrigin::Favourites, {.grade = 3.5f});
  ASSERT_TRUE(d);
  EXPECT_EQ(nav_->topViewController(), d.get());
  EXPECT_EQ(d->naviTitle, "收藏");
  EXPECT_FLOAT_EQ(d->gradeFloat, 3.5f);
  EXPECT_EQ(d->videoDetailLink, host + "/100/100001.xml");
}

}  // namespace
}  // namespace detailstest
