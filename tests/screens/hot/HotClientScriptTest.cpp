// The client itself with --script against the feed double: the hot tab is the first screen,
// its strips and banner fill from the double, and its screenshot matches the reference picture.
#include <gtest/gtest.h>

#include <cstdlib>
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
#if !defined(VEXO_CLIENT_APP)
    GTEST_SKIP() << "the client is not built";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the client runs in the other builds";
#endif
    ASSERT_TRUE(feed_.Start("127.0.0.1", 0));
  }
  void TearDown() override {
    feed_.Stop();
    AppTest::TearDown();
  }

  int run(const std::string& script, const std::string& reachability) {
#if defined(VEXO_CLIENT_APP)
    const std::string path = home_ + "/steps.vxs";
    const std::string log = home_ + "/client.log";
    EXPECT_TRUE(uitest::writeBytes(path, script));
    std::string sets = " --set VexoReachability=" + reachability;
    for (const char* key : {"VexoCatalogueHost", "VexoImageHost", "VexoSearchHost"})
      sets += std::string(" --set ") + key + "=" + feed_.host();
    sets += " --set VexoCookieDomain=127.0.0.1";
    const std::string command = "VEXO_HOME='" + home_ + "' exec '" + std::string(VEXO_CLIENT_APP) + "' --offscreen" +
                                sets + " --script '" + path + "' >'" + log + "' 2>&1";
    const int status = uitest::runProgram({"sh", "-c", command});
    output_ = uitest::readBytes(log);
    return status;
#else
    (void)script;
    (void)reachability;
    return -1;
#endif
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
  const ui::Image image = ui::Image::fromFile(shot);
  ASSERT_TRUE(image);
  const ui::Image half = image.scaledToPixels(320, 480);
  const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/hot/reference/hot-tab.png";
  if (std::getenv("VEXO_UPDATE_REFERENCE")) {
    ASSERT_TRUE(half.writePNG(reference));
  } else {
    const ui::Image expected = ui::Image::fromFile(reference);
    ASSERT_TRUE(expected) << "missing " << reference << " (VEXO_UPDATE_REFERENCE=1 writes it)";
    const double diff = ui::imageDifference(half, expected, 24);
    EXPECT_LE(diff, 0.005) << diff * 100 << "% of the pixels differ; see " << shot;
  }

  // Offline in a second run: the strips cached by the first show, with no strip request.
  feed_.ClearRequests();
  ASSERT_EQ(run("advance 5\nwait hot.item.200045\n", "none"), 0) << output_;
  EXPECT_EQ(feed_.RequestsTo("/synchronismtheathe_2.xml").size(), 0u);
}

}  // namespace
