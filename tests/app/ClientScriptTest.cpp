#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "doubles/feed/FeedDouble.h"
#include "ui/view/Application.h"
#include "ui/view/Image.h"

namespace {

// The vexo client run headless with --script: the script's steps against the real client, its
// exit status and everything it printed. The client's home is the test's home, so a test can
// put records in place before the run.
class ClientScriptTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    if (apptest::kNoClient) GTEST_SKIP() << apptest::kNoClient;
  }

  // Writes the script and runs the client on it; output_ holds standard output and error.
  int run(const std::string& script, const std::vector<std::string>& extra = {}) {
    return apptest::runClientScript(apptest::kClientApp, home_, home_, script, extra, output_);
  }

  std::string output_;
};

// The launch animation is over 4.5 s after launch (the fly-out is removed at 3 s, a start-up
// message at 3.6 s).
constexpr const char* kPastLaunch = "advance 5\n";

TEST_F(ClientScriptTest, TapsEachTabByIdentifierAndSavesItsScreenshot) {
  const std::vector<std::string> tabs{"tab.hot", "tab.category", "tab.myvideo", "tab.find", "tab.more"};
  std::string script = std::string("# every tab in turn\n") + kPastLaunch;
  for (const std::string& tab : tabs) {
    script += "tap " + tab + "\nadvance 1\nscreenshot \"" + home_ + "/" + tab + ".png\"\n";
  }
  // No control on the screen, nor in any registered screen's view, lacks a size.
  script += "check-sizes\ncheck-screens\n";
  ASSERT_EQ(run(script, {"--set", "VexoReachability=wifi"}), 0) << output_;
  EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
  EXPECT_NE(output_.find("vexo: screen MoreTableViewController: no control without a size"), std::string::npos)
      << output_;

  std::vector<ui::Image> shots;
  for (const std::string& tab : tabs) {
    const ui::Image shot = ui::Image::fromFile(home_ + "/" + tab + ".png");
    ASSERT_TRUE(shot) << tab;
    EXPECT_EQ(shot.pixelWidth(), 640);
    EXPECT_EQ(shot.pixelHeight(), 960);
    shots.push_back(shot);
  }
  // Each tap changed what is shown (the page, the title, the arrow under the selected tab):
  // every tab's picture differs from the one before in more than a few stray pixels.
  for (size_t i = 1; i < shots.size(); ++i)
    EXPECT_GT(ui::imageDifference(shots[i - 1], shots[i], 24), 0.002) << tabs[i - 1] << " and " << tabs[i];
}

TEST_F(ClientScriptTest, AStepThatCannotBeMetFailsWithTheStepAndTheViewTree) {
  struct Case {
    const char* step;
    const char* reason;
  };
  const Case cases[] = {
      {"wait no.such.view 0.3", "no view \"no.such.view\" is shown after the wait's bound"},
      {"wait-text \"nobody writes this\" 0.3", "no shown view shows \"nobody writes this\""},
      {"tap-text 没有这个按钮", "no shown view shows \"没有这个按钮\""},
      {"expect-text hot.strip0.name 分类", "the view shows \"同步剧场\", not \"分类\""},
      {"expect-text-start hot.strip0.name 同步剧场了",
       "the view shows \"同步剧场\", which does not begin with \"同步剧场了\""},
      {"expect-setting badge 7", "the setting badge is \"0\", not \"7\""},
      {"expect-record history 404", "the history store holds no record \"404\""},
      {"wait-gone tab.hot 0.2", "the view \"tab.hot\" is still shown"},
      {"advance-until no.such.view 0.5", "no view \"no.such.view\" is shown after moving the clock 0.5 s"},
      {"expect-width-ratio tab.hot tab.find 2", "the view is 1.000 times as wide, not 2"},
      {"expect-width-ratio tab.hot no.such.view 1", "no view \"no.such.view\" is shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string script = std::string(kPastLaunch) + c.step + "\nscreenshot \"" + home_ + "/never.png\"\n";
    ASSERT_EQ(run(script, {"--set", "VexoReachability=wifi"}), 1) << output_;
    EXPECT_NE(output_.find(std::string("steps.vxs:2: ") + c.step), std::string::npos) << output_;
    EXPECT_NE(output_.find(c.reason), std::string::npos) << output_;
    // The tree of the window: the tab bar and its buttons by name.
    EXPECT_NE(output_.find("vexo: the view tree:\nwindow 0"), std::string::npos) << output_;
    EXPECT_NE(output_.find("BroloTabBtn {{0, 0}, {64, 49}} id=\"tab.hot\""), std::string::npos) << output_;
    EXPECT_EQ(output_.find("screenshot saved"), std::string::npos) << "the run went on after the failure";
  }
}

TEST_F(ClientScriptTest, AScriptThatIsNoScriptIsRefusedBeforeLaunch) {
  const char* bad[] = {
      "jump tab.hot\n",
      "tap\n",
      "advance soon\n",
      "wait tab.hot -1\n",
      "tap \"tab.hot\n",
      "swipe x diagonally\n",
      "reachability cable\n",
      "expect-setting password x\n",
      "expect-record drafts 1\n",
      "expect-record history 1 name\n",
      "key f13\n",
      "advance-until tab.hot\n",
      "advance-until tab.hot 0\n",
      "expect-width-ratio tab.hot tab.find wide\n",
      "drag player.slider 0.1\n",
      "drag player.slider half 0.5\n",
  };
  for (const char* script : bad) {
    SCOPED_TRACE(script);
    EXPECT_EQ(run(script), 2) << output_;
    EXPECT_NE(output_.find("steps.vxs:1: "), std::string::npos) << output_;
    EXPECT_EQ(output_.find("vexo: launched"), std::string::npos) << "launched despite the bad script";
  }
  EXPECT_EQ(run("advance 1\n", {"--set", "VexoReachability=cable"}), 2) << output_;
  EXPECT_NE(output_.find("VexoReachability must be wifi, wwan or none"), std::string::npos) << output_;
}

TEST_F(ClientScriptTest, ReachabilityReadsAsSetAndAsAStepChangesIt) {
  // Set to Wi-Fi, the client inside the test's loopback-only namespace reads as online: no
  // "no network" message a second after launch. Going offline brings the message. The feeds
  // loaded at launch come from the feed double, so no failed load brings it either.
  vexo_double::FeedDouble feed(VEXO_FEED_FIXTURES);
  ASSERT_TRUE(feed.Start("127.0.0.1", 0));
  const std::string noNetwork = "网络貌似有些不给力，请检查网络链接";
  const std::string script =
      "advance 1.5\n"
      "wait-gone statusbar.toast 0.1\n" +
      std::string(kPastLaunch) +
      "reachability none\n"
      "advance 1.2\n"
      "wait-text " +
      noNetwork +
      " 2\n"
      "reachability wwan\n";
  EXPECT_EQ(run(script, apptest::feedDoubleSettings(feed.host(), "wifi")), 0) << output_;
  feed.Stop();
  // Offline from the start, the message shows.
  EXPECT_EQ(run("advance 1.5\nwait statusbar.toast 1\nexpect-text statusbar.toast " + noNetwork + "\n",
                {"--set", "VexoReachability=none"}),
            0)
      << output_;
}

// advance-until moves the clock only as far as the view takes to come: the "no network" message
// comes a second after the network goes and is still up (it stays 2.6 s) when the step ends.
TEST_F(ClientScriptTest, AdvanceUntilStopsTheClockWhenTheViewComes) {
  const std::string noNetwork = "网络貌似有些不给力，请检查网络链接";
  EXPECT_EQ(run("advance 1.5\n" + std::string(kPastLaunch) +
                    "reachability none\n"
                    "advance-until statusbar.toast 30\n"
                    "expect-text statusbar.toast " +
                    noNetwork + "\n",
                {"--set", "VexoReachability=wifi"}),
            0)
      << output_;
}

// A tap lands on the part of the view that is shown, as a person's would: a banner page that has
// just begun to slide in (its centre still outside the banner) is tapped on its visible strip and
// opens its film, instead of the step failing on a tap into whatever lies at the page's centre.
// (The pages are named imageN once their pictures are in; they all come from the feed double at
// once.)
TEST_F(ClientScriptTest, TapOnAViewPartlyShownLandsOnItsShownPart) {
  vexo_double::FeedDouble feed(VEXO_FEED_FIXTURES);
  ASSERT_TRUE(feed.Start("127.0.0.1", 0));
  const std::string script = std::string(kPastLaunch) +
                             "wait hot.banner.image1 20\n"
                             "advance-until hot.banner.image2 6\n"
                             "tap hot.banner.image2\n"
                             "advance 1\n"
                             "wait-gone hot.banner.pager 10\n";
  EXPECT_EQ(run(script, apptest::feedDoubleSettings(feed.host(), "wifi")), 0) << output_;
  feed.Stop();
}

TEST_F(ClientScriptTest, ChecksRecordsSettingsAndFilesAndTypesScrollsAndSwipes) {
  ASSERT_TRUE(app::RecordStore::history().replaceRecord(
      "42", ui::Dictionary{{app::kDetailsVideoName, "测试影片"}, {app::kDetailsVideoLink, "vxfilm://x"}}));
  ASSERT_TRUE(uitest::writeBytes(home_ + "/a.bin", std::string("same\0bytes", 10)));
  ASSERT_TRUE(uitest::writeBytes(home_ + "/b.bin", std::string("same\0bytes", 10)));
  ASSERT_TRUE(uitest::writeBytes(home_ + "/c.bin", std::string("same\0bytez", 10)));
  const std::string script = std::string(kPastLaunch) +
                             "expect-setting badge 0\n"
                             "expect-record history 42\n"
                             "expect-record history 42 " +
                             app::kDetailsVideoName +
                             " 测试影片\n"
                             "expect-no-record history 43\n"
                             "expect-same-file \"" +
                             home_ + "/a.bin\" \"" + home_ +
                             "/b.bin\"\n"
                             "expect-width-ratio tab.hot tab.find 1\n"
                             "expect-width-ratio tab.hot tabbar 0.2\n"
                             "tap tab.category\n"
                             "wait category.title\n"
                             "swipe tabbar left\n"
                             "scroll tabbar 0 40\n"
                             "type abc\n"
                             "key return\n"
                             "tap tab.hot\n";
  EXPECT_EQ(run(script, {"--set", "VexoReachability=wifi"}), 0) << output_;

  EXPECT_EQ(run(std::string(kPastLaunch) + "expect-same-file \"" + home_ + "/a.bin\" \"" + home_ + "/c.bin\"\n"), 1);
  EXPECT_NE(output_.find("differ from byte 9"), std::string::npos) << output_;
  EXPECT_EQ(run(std::string(kPastLaunch) + "expect-record history 42 " + app::kDetailsVideoName + " 别的\n"), 1);
  EXPECT_NE(output_.find("is \"测试影片\", not \"别的\""), std::string::npos) << output_;
}

}  // namespace
