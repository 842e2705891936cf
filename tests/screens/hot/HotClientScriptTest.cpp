// The client itself with --script against the feed double: the hot tab is the first screen,
// its strips and banner fill from the double, and its screenshot matches the reference picture;
// with every feed failing and nothing cached it shows the network message.
#include <gtest/gtest.h>

#include <string>

#include "FeedClientScriptTest.h"
#include "doubles/feed/FeedDouble.h"
#include "ui/view/Application.h"
#include "ui/view/Image.h"

namespace {

class HotClientScriptTest : public apptest::FeedClientScriptTest {};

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

// Every strip and the banner failing, with nothing cached from before: the screen says the network
// let it down instead of standing blank (the message shows once, over the first screen).
TEST_F(HotClientScriptTest, FailingFeedsWithNothingCachedBringTheNetworkMessage) {
  for (const char* path : {"/synchronismtheathe_2.xml", "/thehotmovie_2.xml", "/newsinformation_2.xml"})
    feed_.SetFault(vexo_double::FeedFault::NotFound, path);
  for (const char* path : {"/outstandinganimation_2.xml", "/popularvariety_2.xml", "/scrollviewdisplay.xml"})
    feed_.SetFault(vexo_double::FeedFault::HtmlError, path);
  const std::string shot = home_ + "/hot-failed.png";
  // The launch picture flies off over two seconds; the message is up for a little longer.
  expectCleanRun(
      run("advance 1\n"
          "wait-text 网络貌似有些不给力，请检查网络链接 10\n"
          "advance 1.2\n"
          "screenshot \"" +
          shot + "\"\n"));
  EXPECT_EQ(feed_.RequestsTo("/synchronismtheathe_2.xml").size(), 1u);
  apptest::expectMatchesReference(shot,
                                  std::string(VEXO_SOURCE_DIR) + "/tests/screens/hot/reference/hot-tab-failed.png");
}

}  // namespace
