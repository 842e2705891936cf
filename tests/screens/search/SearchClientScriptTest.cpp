// The client itself with --script against the feed double (served from this process): the
// search tab opened from the tab bar, a typed search through its suggestions, the result list
// against its reference picture; then, after a restart, the tab with its keyword buttons and the
// history still there against its own picture, and the history cleared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ScreensTestSupport.h"
#include "UiTestSupport.h"
#include "ui/view/Image.h"

namespace {

class SearchClientScriptTest : public screenstest::ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
#if !defined(VEXO_CLIENT_APP)
    GTEST_SKIP() << "the client is not built";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the client runs in the other builds";
#endif
  }

  int run(const std::string& script) {
#if defined(VEXO_CLIENT_APP)
    const std::string path = home_ + "/steps.vxs";
    const std::string log = home_ + "/client.log";
    EXPECT_TRUE(uitest::writeBytes(path, script));
    const std::string h = server_.host();
    const std::string command = "VEXO_HOME='" + home_ + "/client' exec '" + std::string(VEXO_CLIENT_APP) +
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

  // The screenshot at half size against tests/screens/search/reference/NAME (written instead
  // when VEXO_UPDATE_REFERENCE is set).
  void expectMatchesReference(const std::string& shot, const std::string& name) {
    const ui::Image image = ui::Image::fromFile(shot);
    ASSERT_TRUE(image) << "no screenshot at " << shot;
    const ui::Image half = image.scaledToPixels(320, 480);
    const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/search/reference/" + name;
    if (std::getenv("VEXO_UPDATE_REFERENCE")) {
      ASSERT_TRUE(half.writePNG(reference));
      return;
    }
    const ui::Image expected = ui::Image::fromFile(reference);
    ASSERT_TRUE(expected) << "missing " << reference << " (VEXO_UPDATE_REFERENCE=1 writes it)";
    const double diff = ui::imageDifference(half, expected, kTolerance);
    EXPECT_LE(diff, kAllowedFraction) << diff * 100 << "% of the pixels differ from " << name << "; see " << shot;
  }

  std::string output_;
};

TEST_F(SearchClientScriptTest, SearchesThroughASuggestionAndKeepsTheHistoryAcrossARestart) {
  const std::string shot = home_ + "/results.png";
  ASSERT_EQ(run("advance 3\n"
                "tap tab.find\n"
                "advance 1\n"
                "wait search.hot.3\n"
                "tap search.field\n"
                "type 剧\n"
                "advance 1\n"
                "wait search.suggestion.0\n"
                "key return\n"
                "advance 1\n"
                "wait search.row.0\n"
                "wait search.poster.0 10\n"
                "wait search.poster.4 10\n"
                "wait search.poster.5 10\n"
                "advance 1\n"
                "screenshot \"" +
                shot + "\"\n"),
            0)
      << output_;
  EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
  EXPECT_FALSE(server_.RequestsTo("/suggest").empty());
  EXPECT_EQ(server_.RequestsTo("/search").size(), 1u);
  expectMatchesReference(shot, "search-results.png");

  // A new run shows the history under the keyword buttons (the tab's own picture); the clear
  // button empties it for good.
  const std::string tab = home_ + "/tab.png";
  ASSERT_EQ(run("advance 3\n"
                "tap tab.find\n"
                "advance 1\n"
                "wait search.hot.3\n"
                "wait search.history.0\n"
                "wait-text 剧 1\n"
                "advance 1\n"
                "screenshot \"" +
                tab +
                "\"\n"
                "tap search.clean\n"
                "advance 0.5\n"
                "wait-gone search.history.0 1\n"),
            0)
      << output_;
  expectMatchesReference(tab, "search-tab.png");
  ASSERT_EQ(run("advance 3\n"
                "tap tab.find\n"
                "advance 1\n"
                "wait search.hot.0\n"
                "wait-gone search.history.0 1\n"),
            0)
      << output_;
}

}  // namespace
