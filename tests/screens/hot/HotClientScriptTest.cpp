// The client itself with --script against the feed double: the hot tab is the first screen,
// its strips and banner fill from the double, and its screenshot matches the reference picture.
#include <gtest/gtest.h>

#include <string>

#include "AppTestSupport.h"
#include "doubles/feed/FeedDouble.h"
#include "ui/view/Application.h"
#include "ui/view/Image.h"

namespace {

class HotClientScriptTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    if (apptest::kNoClient) GTEST_SKIP() << apptest::kNoClient;
    ASSERT_TRUE(feed_.Start("127.0.0.1", 0));
  }
  void TearDown() override {
    feed_.Stop();
    AppTest::TearDown();
  }

  int run(const std::string& script, const std::string& reachability) {
    return apptest::runClientScript(apptest::kClientApp, home_, home_, script,
                                    apptest::feedDoubleSettings(feed_.host(), reachability), output_);
  }

  vexo_double::FeedDouble feed_{VEXO_FEED_FIXTURES};
  std::string output_;
};

TEST_F(HotClientScriptTest, FirstScreenShowsTheStripsAndBannerFromTheDouble) {
  const std::string shot = home_ + "/hot.png";
  ASSERT_EQ(run("advance 5\n"
                "wait hot.item.200045\n"
                "wait hot.banner.image1\n"
                // Every poster of the first screen has arrived, with its title.
                "wait hot.poster.200045\nwait hot.poster.200046\nwait hot.poster.200047\n"
                "wait hot.poster.200048\nwait hot.poster.200049\nwait hot.poster.200050\n"
                "wait hot.poster.200051\nwait hot.poster.200052\nwait-text 甄嬛传\n"
                "advance 2\n"
                "screenshot \"" +
                    shot + "\"\n",
                "wifi"),
            0)
      << output_;
  EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
  EXPECT_EQ(feed_.RequestsTo("/synchronismtheathe_2.xml").size(), 1u);
  apptest::expectMatchesReference(shot, std::string(VEXO_SOURCE_DIR) + "/tests/screens/hot/reference/hot-tab.png");

  // Offline in a second run: the strips cached by the first show, with no strip request.
  feed_.ClearRequests();
  ASSERT_EQ(run("advance 5\nwait hot.item.200045\n", "none"), 0) << output_;
  EXPECT_EQ(feed_.RequestsTo("/synchronismtheathe_2.xml").size(), 0u);
}

}  // namespace
