// The client itself with --script against the feed double (served from this process): the
// search tab opened from the tab bar, a typed search through its suggestions, the result list
// against its reference picture; then, after a restart, the tab with its keyword buttons and the
// history still there against its own picture, and the history cleared; a search that fails says
// so.
#include <gtest/gtest.h>

#include <string>

#include "AppTestSupport.h"
#include "ScreensTestSupport.h"
#include "UiTestSupport.h"

namespace {

using vexo_double::FeedFault;

class SearchClientScriptTest : public screenstest::ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    if (apptest::kNoClient) GTEST_SKIP() << apptest::kNoClient;
  }

  int run(const std::string& script) {
    return apptest::runClientScript(apptest::kClientApp, home_, home_ + "/client", script,
                                    apptest::feedDoubleSettings(server_.host()), output_);
  }

  // The screenshot at half size against tests/screens/search/reference/NAME.
  void expectMatchesReference(const std::string& shot, const std::string& name) {
    apptest::expectMatchesReference(shot, std::string(VEXO_SOURCE_DIR) + "/tests/screens/search/reference/" + name,
                                    kTolerance, kAllowedFraction);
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
                // Every shown row's poster (each shows once it has come, in any order).
                "wait search.poster.0 10\n"
                "wait search.poster.1 10\n"
                "wait search.poster.2 10\n"
                "wait search.poster.3 10\n"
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

// The result list slides in while the script waits for its first row; a tap on that row at once
// waits for the slide to end (a sliding screen drops touches) and opens the film's details.
TEST_F(SearchClientScriptTest, ARowTappedAsSoonAsItShowsOpensTheDetails) {
  ASSERT_EQ(run("advance 3\n"
                "tap tab.find\n"
                "advance 1\n"
                "wait search.hot.3\n"
                "tap search.field\n"
                "type 剧\n"
                "key return\n"
                "wait search.row.0 10\n"
                "tap search.row.0\n"
                "advance 1\n"
                "wait details.view 10\n"),
            0)
      << output_;
  EXPECT_EQ(server_.RequestsTo("/search").size(), 1u);
}

// A search that cannot reach the search host (offline: the connection refused) or that stalls
// past the client's wait brings the network message over the search screen; the client goes on.
TEST_F(SearchClientScriptTest, ARefusedOrStalledSearchSaysTheNetworkLetItDown) {
  // The double refuses every connection when told to, so no keyword comes then either.
  const struct {
    FeedFault fault;
    const char* keywords;   // the step that waits for the hot keywords, if they come
    const char* reference;  // "" for no picture
  } cases[] = {{FeedFault::Refused, "", "search-failed.png"}, {FeedFault::Stall, "wait search.hot.3\n", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(vexo_double::FeedFaultName(c.fault));
    server_.ClearFaults();
    server_.ClearRequests();
    server_.SetFault(c.fault, "/search");
    server_.SetStallSeconds(14);  // past the client's 10-second wait: it gives up first
    const std::string shot = home_ + "/search-failed.png";
    const int status =
        run("advance 3\n"
            "tap tab.find\n"
            "advance 1\n" +
            std::string(c.keywords) +
            "tap search.field\n"
            "type 示例\n"
            "key return\n"
            "advance 1\n"
            // A stalled search fails after the client's 10-second wait.
            "wait-text 网络貌似有些不给力，请检查网络链接 20\n"
            // The message slides in on the clock, whenever the reply came.
            "advance 0.5\n"
            "screenshot \"" +
            shot + "\"\n");
    EXPECT_EQ(status, 0) << output_;
    EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
    if (c.fault == FeedFault::Stall) {
      EXPECT_FALSE(server_.RequestsTo("/search").empty());
    }
    if (*c.reference) expectMatchesReference(shot, c.reference);
  }
  if (apptest::updatingReferences()) GTEST_SKIP() << "reference written";
}

}  // namespace
