// The client itself with --script against the feed double: the category tab from the tab bar,
// the 电视剧 row, its grid once the posters on screen have come, its options panel and the sort
// buttons under the sort bar; a category without results, and a list or a page that the service
// answers with an error page. Screenshots are compared with their reference pictures.
#include <gtest/gtest.h>

#include <string>

#include "FeedClientScriptTest.h"
#include "doubles/feed/FeedDouble.h"
#include "ui/view/Application.h"

namespace {

class CategoryClientScriptTest : public apptest::FeedClientScriptTest {
 protected:
  // The script steps from launch to the page of row `row` of the category list.
  static std::string openRow(int row) {
    const std::string id = "category.row." + std::to_string(row);
    return "advance 5\n"
           "tap tab.category\n"
           "advance 1\n"
           "wait " +
           id +
           "\n"
           "tap " +
           id +
           "\n"
           "advance 1\n"
           "wait category.grid\n";
  }
  static std::string reference(const std::string& name) {
    return std::string(VEXO_SOURCE_DIR) + "/tests/screens/category/reference/" + name;
  }
  static constexpr const char* kNetNotGood = "网络貌似有些不给力，请检查网络链接";
  // The 电视剧 page's first two rows of posters have come (a tile's title shows with its poster).
  static constexpr const char* kFirstTwoRows =
      "wait tile.200001\n"
      "wait-text 甄嬛传\n"
      "wait-text 琅琊榜\n"
      "wait-text 父母爱情\n"
      "wait-text 北京青年\n"
      "wait-text 天龙八部\n"
      "wait-text 神雕侠侣\n";
};

TEST_F(CategoryClientScriptTest, OpensTheTVSeriesPageFromTheCategoryTab) {
  const std::string shot = home_ + "/grid.png";
  ASSERT_EQ(run(openRow(1) + kFirstTwoRows +
                "scroll category.grid 0 150\n"
                "advance 1\n"
                "wait-text 笑傲江湖\n"
                "wait-text 鹿鼎记\n"
                "wait-text 红楼梦\n"
                "scroll category.grid 0 -150\n"
                "advance 1\n"
                "advance 1\n"
                "screenshot \"" +
                shot + "\"\n"),
            0)
      << output_;
  EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
  EXPECT_FALSE(feed_.RequestsTo("/search").empty());
  apptest::expectMatchesReference(shot, reference("client-grid.png"));
}

TEST_F(CategoryClientScriptTest, TheOptionsPanelShowsEveryRowOnItsOwnGround) {
  const std::string shot = home_ + "/options.png";
  expectCleanRun(run(openRow(1) + kFirstTwoRows +
                     "tap category.option\n"
                     "advance 1\n"
                     "wait category.option.row.0.bg\n"
                     "wait category.option.row.1.bg\n"
                     "wait category.option.row.2.bg\n"
                     "wait category.option.1.0\n"
                     "wait-text 2013\n"
                     "screenshot \"" +
                     shot + "\"\n"));
  apptest::expectMatchesReference(shot, reference("client-options.png"));
}

TEST_F(CategoryClientScriptTest, TheOlderSortButtonsLieUnderTheSortBar) {
  expectCleanRun(run(openRow(1) + "wait category.sortbg.hot\n"
                                  "wait category.sortbg.update\n"
                                  "wait category.sortbg.grade\n"
                                  "wait-text 热门\n"
                                  "wait-text 更新\n"
                                  "wait-text 评分\n"
                                  "wait category.sort.hot\n"));
}

TEST_F(CategoryClientScriptTest, ACategoryWithoutResultsSaysSo) {
  const std::string shot = home_ + "/empty.png";
  expectCleanRun(run(openRow(3) +
                     "wait category.noresult\n"
                     "screenshot \"" +
                     shot + "\"\n"));
  apptest::expectMatchesReference(shot, reference("client-empty.png"));
  EXPECT_FALSE(feed_.RequestsTo("/search").empty());
}

// An error page in place of the category list, then in place of a category's results: the
// status bar tells the user each time.
TEST_F(CategoryClientScriptTest, AnErrorPageInPlaceOfTheListOrThePageSaysSo) {
  feed_.SetFault(vexo_double::FeedFault::HtmlError, "/videoCategory.xml");
  // The list loads as the client starts.
  expectCleanRun(run("wait-text " + std::string(kNetNotGood) +
                     "\n"
                     "advance 5\n"
                     "tap tab.category\n"
                     "advance 1\n"
                     "wait category.table\n"
                     "wait-gone category.row.0\n"));
  feed_.ClearFaults();
  feed_.SetFault(vexo_double::FeedFault::HtmlError, "/search");
  expectCleanRun(run(openRow(1) + "wait-text " + kNetNotGood + "\n"));
}

}  // namespace
