// The client itself with --script against the feed double: the category tab from the tab bar,
// the 电视剧 row, its grid once the posters on screen have come, and the grid's screenshot against its reference
// picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AppTestSupport.h"
#include "doubles/feed/FeedDouble.h"
#include "ui/view/Application.h"
#include "ui/view/Image.h"

namespace {

class CategoryClientScriptTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
#if !defined(VEXO_CLIENT_APP)
    GTEST_SKIP() << "the client is not built";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the client runs in the other builds";
#endif
    ASSERT_TRUE(server_.Start("127.0.0.1", 0));
  }
  void TearDown() override {
    server_.Stop();
    AppTest::TearDown();
  }

  int run(const std::string& script) {
#if defined(VEXO_CLIENT_APP)
    const std::string path = home_ + "/steps.vxs";
    const std::string log = home_ + "/client.log";
    EXPECT_TRUE(uitest::writeBytes(path, script));
    const std::string h = server_.host();
    const std::string command = "VEXO_HOME='" + home_ + "' exec '" + std::string(VEXO_CLIENT_APP) +
                                "' --offscreen --set VexoReachability=wifi --set VexoCatalogueHost=" + h +
                                " --set VexoSearchHost=" + h + " --set VexoImageHost=" + h +
                                " --set VexoCookieDomain=127.0.0.1 --script '" + path + "' >'" + log + "' 2>&1";
    const int status = uitest::runProgram({"sh", "-c", command});
    output_ = uitest::readBytes(log);
    return status;
#else
    (void)script;
    return -1;
#endif
  }

  vexo_double::FeedDouble server_{VEXO_FEED_FIXTURES};
  std::string output_;
};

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
  EXPECT_FALSE(server_.RequestsTo("/search").empty());
  const ui::Image image = ui::Image::fromFile(shot);
  ASSERT_TRUE(image);
  const ui::Image half = image.scaledToPixels(320, 480);
  const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/category/reference/client-grid.png";
  if (std::getenv("VEXO_UPDATE_REFERENCE")) {
    ASSERT_TRUE(half.writePNG(reference));
  } else {
    const ui::Image expected = ui::Image::fromFile(reference);
    ASSERT_TRUE(expected) << "missing " << reference << " (VEXO_UPDATE_REFERENCE=1 writes it)";
    const double diff = ui::imageDifference(half, expected, 24);
    EXPECT_LE(diff, 0.005) << diff * 100 << "% of the pixels differ; see " << shot;
  }
}

}  // namespace
