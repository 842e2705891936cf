// The client itself with --script against the feed double: the category tab from the tab bar,
// the 电视剧 row, its grid once the posters on screen have come, and the grid's screenshot against its reference
// picture.
#include <gtest/gtest.h>

#include <string>

#include "FeedClientScriptTest.h"
#include "doubles/feed/FeedDouble.h"
#include "ui/view/Application.h"

namespace {

class CategoryClientScriptTest : public apptest::FeedClientScriptTest {};

TEST_F(CategoryClientScriptTest, OpensTheTVSeriesPageFromTheCategoryTab) {
  const std::string shot = home_ + "/grid.png";
  ASSERT_EQ(run("advance 5\n"
                "tap tab.category\n"
                "advance 1\n"
                "wait category.row.1\n"
                "tap category.row.1\n"
                "advance 1\n"
                "wait category.grid\n"
                "wait tile.200001\n"
                "wait-text 甄嬛传\n"
                "wait-text 琅琊榜\n"
                "wait-text 父母爱情\n"
                "wait-text 北京青年\n"
                "wait-text 天龙八部\n"
                "wait-text 神雕侠侣\n"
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
  apptest::expectMatchesReference(shot,
                                  std::string(VEXO_SOURCE_DIR) + "/tests/screens/category/reference/client-grid.png");
}

}  // namespace
