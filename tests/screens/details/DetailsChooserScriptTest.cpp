// The play-source chooser in the client itself, run headless with --script against the feed
// double in this process: a film of two other sites shows its source box; a tap opens the strip
// of sources, whose screenshot matches the reference picture; a tap on the second site chooses it
// and closes the strip, and the box opens and closes it again. (What a chosen site's play opens
// is checked in process, by DetailsChooserTest.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "doubles/feed/FeedDouble.h"
#include "ui/view/Application.h"
#include "ui/view/Image.h"

namespace {

class DetailsChooserScriptTest : public apptest::AppTest {
 protected:
  static constexpr int kTolerance = 24;
  static constexpr double kAllowedFraction = 0.01;

  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    if (apptest::kNoClient) GTEST_SKIP() << apptest::kNoClient;
    ASSERT_TRUE(server_.Start("127.0.0.1", 0));
  }
  void TearDown() override {
    server_.Stop();
    AppTest::TearDown();
  }

  // The client on the script with its user, recommendation and reachability hosts at the double too.
  int run(const std::string& script) {
    std::vector<std::string> args = apptest::feedDoubleSettings(server_.host());
    for (const char* key :
         {app::AppSettings::kUserHostKey, app::AppSettings::kRecommendHostKey, app::AppSettings::kReachabilityHostKey})
      args.insert(args.end(), {"--set", std::string(key) + "=" + server_.host()});
    return apptest::runClientScript(apptest::kClientApp, home_, home_, script, args, output_);
  }

  vexo_double::FeedDouble server_{VEXO_FEED_FIXTURES};
  std::string output_;
};

TEST_F(DetailsChooserScriptTest, TheOpenStripMatchesItsPictureAndTilesAndTheBoxWorkByTouch) {
  // The poster from an earlier visit, so the picture does not wait on its request.
  app::AppFolders::createCacheImageDir();
  ASSERT_TRUE(uitest::writeBytes(app::AppFolders::thumbnailPath("400002"),
                                 uitest::readBytes(std::string(VEXO_FEED_FIXTURES) + "/posters/400002.jpg")));
  const std::string shot = home_ + "/chooser.png";
  const std::string script =
      "advance 5\n"
      "open-details 400002\n"
      "wait details.title 20\n"
      "wait-text 香港 20\n"
      "wait details.source 20\n"
      "advance 3\n"
      "tap details.source\n"
      "advance 1\n"
      "wait details.sourceStrip 5\n"
      "wait details.sourceTile.1 5\n"
      "screenshot \"" +
      shot +
      "\"\n"
      "tap details.sourceTile.1\n"
      "advance 1\n"
      "wait-gone details.sourceStrip 5\n"
      "tap details.source\n"
      "advance 1\n"
      "wait details.sourceStrip 5\n"
      "tap details.source\n"
      "advance 1\n"
      "wait-gone details.sourceStrip 5\n";
  ASSERT_EQ(run(script), 0) << output_;
  EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;

  const ui::Image full = ui::Image::fromFile(shot);
  ASSERT_TRUE(full);
  ASSERT_EQ(full.pixelWidth(), 640);
  const std::string reference =
      std::string(VEXO_SOURCE_DIR) + "/tests/screens/details/reference/details-chooser-400002.png";
  apptest::expectMatchesReference(shot, reference, kTolerance, kAllowedFraction);
  if (apptest::updatingReferences()) GTEST_SKIP() << "reference written: " << reference;
}

}  // namespace
