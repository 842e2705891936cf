// The play-source chooser against the feed double: the source row of a film from two other
// sites, the strip opened and closed any number of times with every view back in place, a
// chosen source whose links the play and download roads then use, the download button offered
// for the own source only, a source without links showing the no-episode text, a change of source
// keeping the pane on show unless it is the episodes, and the same source chosen again changing
// nothing.
#include <gtest/gtest.h>

#include <map>

#include "DetailsTestSupport.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "screens/details/DetailsSourceChooser.h"
#include "ui/RunLoop.h"
#include "ui/view/View.h"

namespace detailstest {
namespace {

using screens::DetailsViewController;

class DetailsChooserTest : public DetailsTest {
 protected:
  void SetUp() override {
    DetailsTest::SetUp();
    app::FMDBTool tool;
    tool.createBadgeDataTable();
    tool.insertBadgeData("0");
    tool.createPlayAtWhenTable();
    tool.insertPlayAtWhenData("0");
  }
  void record(DetailsViewController& d) {
    screens::DetailsRoadServices s;
    s.startOffLineDownLoad = [this](const ui::Dictionary& r) { requests_.push_back(r); };
    s.videoInQueue = [](const ui::Dictionary&) {};
    s.showCollectionOnStatusBar = [](const ui::Dictionary&) {};
    s.showMessage = [](const std::string&) {};
    d.setRoadServices(std::move(s));
  }
  // Frames of the page's views, settled after their animations.
  static std::map<const ui::View*, ui::Rect> frames(const DetailsViewController& d) {
    ui::RunLoop::runUntil([] { return false; }, 0.4);
    std::map<const ui::View*, ui::Rect> out;
    for (const ui::ViewPtr& v : d.detailsScrollView->subviews()) out[v.get()] = v->frame();
    return out;
  }
  static std::vector<std::shared_ptr<screens::ThirdPartView>> tiles(const DetailsViewController& d) {
    std::vector<std::shared_ptr<screens::ThirdPartView>> out;
    if (!d.thirdPartContainer) return out;
    for (const ui::ViewPtr& scroller : d.thirdPartContainer->subviews())
      for (const auto& t : scroller->subviewsOfType<screens::ThirdPartView>()) out.push_back(t);
    return out;
  }
  std::vector<ui::Dictionary> requests_;
};

TEST_F(DetailsChooserTest, AFilmFromTwoOtherSitesShowsTheChooserWhoseStripOpensAndClosesInPlace) {
  auto d = open("400002");
  ASSERT_TRUE(waitShown(*d));
  ASSERT_TRUE(d->ishaveThirdPart);
  EXPECT_EQ(d->detailsScrollView->subviewsOfType<screens::ThirdPartLabel>().size(), 1u);
  ASSERT_TRUE(d->thirdPartBackgroundView);
  EXPECT_FALSE(d->thirdPartBackgroundView->isSelected);
  EXPECT_DOUBLE_EQ(d->thirdPartViewBGFrameY, d->thirdPartBackgroundView->frame().origin.y);
  // Web-only sources: no download.
  EXPECT_FALSE(d->downloadBtn->isEnabled());
  EXPECT_DOUBLE_EQ(d->downloadBtn->alpha(), 0);

  const auto closed = frames(*d);
  const double height = d->detailsScrollView->contentSize().height;
  const double playY = d->playAtOnceBtn->frame().origin.y;
  d->handleThirdPartSingleTap();
  ASSERT_TRUE(d->thirdPartContainer);
  EXPECT_TRUE(d->thirdPartBackgroundView->isSelected);
  EXPECT_DOUBLE_EQ(d->detailsScrollView->contentSize().height, height + 57);
  frames(*d);
  EXPECT_DOUBLE_EQ(d->playAtOnceBtn->frame().origin.y, playY + 57);
  EXPECT_DOUBLE_EQ(d->thirdPartBackgroundView->frame().origin.y, d->thirdPartViewBGFrameY);
  const auto t = tiles(*d);
  ASSERT_EQ(t.size(), 2u);
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i]->logoName, d->logoNamesortedArray[i]);
    EXPECT_EQ(t[i]->tag(), static_cast<int>(i));
    EXPECT_DOUBLE_EQ(t[i]->frame().origin.x, static_cast<double>(i) * 95 + 15);
    t[i]->layoutSubviews();
    t[i]->layoutSubviews();  // one logo and one caption however often it is laid out
    EXPECT_EQ(t[i]->subviews().size(), 2u);
    EXPECT_EQ(t[i]->thirdPartNameLabel->text(), d->logoNamesortedArray[i]);
  }
  // Closed by the box, then opened and closed by choosing the source already chosen.
  d->handleThirdPartSingleTap();
  EXPECT_FALSE(d->thirdPartContainer);
  EXPECT_EQ(frames(*d), closed);
  d->handleThirdPartSingleTap();
  d->handleSingleTap(0);
  EXPECT_FALSE(d->thirdPartContainer);
  EXPECT_EQ(d->userSelectThirdPart, "youku");
  EXPECT_EQ(frames(*d), closed);
  EXPECT_DOUBLE_EQ(d->detailsScrollView->contentSize().height, height);
}

TEST_F(DetailsChooserTest, TheChosenSitesLinkIsWhatThePlayButtonOpens) {
  auto d = open("400002");
  ASSERT_TRUE(waitShown(*d));
  d->handleThirdPartSingleTap();
  d->handleSingleTap(1);
  EXPECT_EQ(d->userSelectThirdPart, "letv");
  EXPECT_FALSE(d->downloadBtn->isEnabled());
  d->playAtOnce();
  ASSERT_EQ(webPages_.size(), 1u);
  EXPECT_EQ(webPages_[0], "http://" + server_.host() + "/site/letv/400002_1.html");
  EXPECT_TRUE(starts_.empty());
  EXPECT_EQ(app::RecordStore::history().record("400002")[app::kDetailsPartName].stringValue(), "letv");
}

TEST_F(DetailsChooserTest, ChoosingTheOwnSourceOffersTheDownloadOfItsLinkAndPlaysIt) {
  const std::string own = "vxfilm://hashid=C74HDS6PTPAPGBIOE4VQL57S62DKIJ56|size=10485760|name=film.mp4";
  auto d = openWithFeed(feedXml({.name = "两源片",
                                 .playlist = "<youku><u>http://x/youku/1.html</u></youku>"
                                             "<维索><u>" +
                                             own + "</u></维索>"}));
  record(*d);
  ASSERT_EQ(d->userSelectThirdPart, "youku");
  EXPECT_FALSE(d->downloadBtn->isEnabled());
  d->handleThirdPartSingleTap();
  d->handleSingleTap(1);
  EXPECT_EQ(d->userSelectThirdPart, "维索");
  EXPECT_EQ(d->videoLinkArr, std::vector<std::string>{own});
  EXPECT_TRUE(d->downloadBtn->isEnabled());
  EXPECT_DOUBLE_EQ(d->downloadBtn->alpha(), 1);
  d->playAtOnce();
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].link, own);
  EXPECT_EQ(starts_[0].key, "100001");
  EXPECT_TRUE(webPages_.empty());
  d->download();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(ui::Value(requests_[0])[app::kDetailsVideoLink].stringValue(), own);
  EXPECT_EQ(app::RecordStore::downloads().record("100001")[app::kDetailsVideoLink].stringValue(), own);
  // Back to the other site: the download goes away and play opens that site's page.
  ui::RunLoop::runUntil([] { return false; }, 1.1);
  d->handleThirdPartSingleTap();
  d->handleSingleTap(0);
  EXPECT_FALSE(d->downloadBtn->isEnabled());
  EXPECT_DOUBLE_EQ(d->downloadBtn->alpha(), 0);
  d->playAtOnce();
  EXPECT_EQ(starts_.size(), 1u);
  ASSERT_EQ(webPages_.size(), 1u);
  EXPECT_EQ(webPages_[0], "http://x/youku/1.html");
}

TEST_F(DetailsChooserTest, ASourceWithoutLinksShowsTheNoEpisodeText) {
  auto d = openWithFeed(feedXml({.name = "片", .playlist = "<a><u>http://x/1</u></a><b></b>"}));
  ASSERT_EQ(d->logoNamesortedArray, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(d->cateShowNum, 1);
  d->handleThirdPartSingleTap();
  d->handleSingleTap(1);
  // Nothing is loading: no "奋力加载中..." message; the episode pane says there is nothing.
  EXPECT_EQ(dataLoading_, 0);
  const auto panes = d->detailsScrollView->subviewsOfType<screens::CateInfoTextView>();
  ASSERT_EQ(panes.size(), 1u);
  EXPECT_EQ(panes[0]->text(), DetailsViewController::kNoEpisodeText);
  EXPECT_EQ(d->userSelectThirdPart, "b");
  EXPECT_TRUE(d->videoLinkArr.empty());
  EXPECT_FALSE(d->isReceiveVideoLink);
  // The play button's gate still says the links have not come.
  d->playAtOnce();
  EXPECT_EQ(dataLoading_, 1);
  EXPECT_TRUE(webPages_.empty());
  // A tile index the strip never had changes nothing.
  d->handleSingleTap(7);
  EXPECT_EQ(d->userSelectThirdPart, "b");
}

// A change of source takes away the episode pane only: the introduction or the recommendations
// on show stay with the page's height, and the episode pane is built again for the new links.
TEST_F(DetailsChooserTest, ChangingTheSourceKeepsThePaneOnShowUnlessItIsTheEpisodes) {
  for (int pane : {0, 1, 2}) {
    SCOPED_TRACE(pane);
    auto d = open("300003");
    ASSERT_TRUE(waitShown(*d));
    ASSERT_EQ(d->userSelectThirdPart, "youku");
    d->cateShow(pane);
    if (pane == 2) {
      ASSERT_TRUE(ui::RunLoop::runUntil([&] { return d->recommendTiles().size() == 6; }, 20));
    }
    const double height = d->detailsScrollView->contentSize().height;
    const size_t intros = d->detailsScrollView->subviewsOfType<screens::CateInfoTextView>().size();

    d->handleThirdPartSingleTap();
    d->handleSingleTap(3);  // letv, three links
    ASSERT_EQ(d->userSelectThirdPart, "letv");
    EXPECT_EQ(d->videoLinkArr.size(), 3u);
    const auto grids = [&d] {
      size_t n = 0;
      for (const ui::ViewPtr& v : d->detailsScrollView->subviews())
        if (dynamic_cast<screens::DetailsDivideViewController*>(v->viewController())) ++n;
      return n;
    };
    if (pane == 1) {
      EXPECT_TRUE(ui::RunLoop::runUntil([&] { return grids() == 1; }, 5));
      ASSERT_TRUE(d->detailsDivideViewController);
      EXPECT_EQ(d->detailsDivideViewController->videoLinkArr.size(), 3u);
      continue;
    }
    EXPECT_EQ(grids(), 0u);
    EXPECT_DOUBLE_EQ(d->detailsScrollView->contentSize().height, height);
    EXPECT_EQ(d->detailsScrollView->subviewsOfType<screens::CateInfoTextView>().size(), intros);
    if (pane == 2) {
      ASSERT_EQ(d->recommendTiles().size(), 6u);
      for (const auto& tile : d->recommendTiles())
        EXPECT_EQ(tile->view()->superview(), d->detailsScrollView.get()) << "the tile is still on the page";
      // The episodes and back: the pane is built again.
      d->cateShow(1);
      d->cateShow(2);
      EXPECT_TRUE(ui::RunLoop::runUntil([&] { return d->recommendTiles().size() == 6; }, 20));
    }
  }
}

TEST_F(DetailsChooserTest, OnlyTheOwnSourceHasNoChooser) {
  auto d = open("100001");
  ASSERT_TRUE(waitShown(*d));
  EXPECT_FALSE(d->ishaveThirdPart);
  EXPECT_FALSE(d->thirdPartBackgroundView);
  EXPECT_TRUE(d->detailsScrollView->subviewsOfType<screens::ThirdPartLabel>().empty());
  d->handleThirdPartSingleTap();  // nothing to open
  EXPECT_FALSE(d->thirdPartContainer);
  EXPECT_TRUE(d->downloadBtn->isEnabled());
}

TEST_F(DetailsChooserTest, AProgrammeShownInPlaceTakesTheOpenStripAndTheRowAway) {
  auto d = openWithFeed(feedXml({.name = "外站", .playlist = "<a><u>http://x/1</u></a><b><u>http://x/2</u></b>"}));
  d->handleThirdPartSingleTap();
  ASSERT_TRUE(d->thirdPartContainer);
  const std::string own = "<list><url>vxfilm://hashid=A|size=1|name=a.mp4</url></list>";
  const std::string xml = feedXml({.name = "本站", .playlist = own});
  ASSERT_TRUE(d->showFeed(ui::Data(xml.begin(), xml.end())));
  EXPECT_FALSE(d->thirdPartContainer);
  EXPECT_FALSE(d->thirdPartBackgroundView);
  EXPECT_TRUE(d->detailsScrollView->subviewsOfType<screens::ThirdPartLabel>().empty());
  EXPECT_TRUE(d->detailsScrollView->subviewsOfType<screens::ThirdPartBackgroundView>().empty());
  d->handleThirdPartSingleTap();
  EXPECT_FALSE(d->thirdPartContainer);
  EXPECT_TRUE(d->downloadBtn->isEnabled());
}

}  // namespace
}  // namespace detailstest
