// The client itself with --script: the settings tab opened from the tab bar, a switch flipped,
// the stored value checked in this run and after a restart, and the tab's screenshot against
// its reference picture.
#include <gtest/gtest.h>

#include <string>

#include "AppTestSupport.h"
#include "ui/view/Application.h"
#include "ui/view/Image.h"

namespace {

class SettingsClientScriptTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    if (apptest::kNoClient) GTEST_SKIP() << apptest::kNoClient;
  }

  int run(const std::string& script) {
    return apptest::runClientScript(apptest::kClientApp, home_, home_, script, {"--set", "VexoReachability=wifi"},
                                    output_);
  }

  std::string output_;
};

TEST_F(SettingsClientScriptTest, FlipsAutoNextOnTheSettingsTabAndKeepsItAcrossARestart) {
  const std::string shot = home_ + "/settings.png";
  ASSERT_EQ(run("advance 5\n"
                "tap tab.more\n"
                "advance 1\n"
                "wait settings.autonext\n"
                "expect-setting autoNext 1\n"
                "tap settings.autonext\n"
                "advance 0.5\n"
                "expect-setting autoNext 0\n"
                "screenshot \"" +
                shot + "\"\n"),
            0)
      << output_;
  EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
  const ui::Image image = ui::Image::fromFile(shot);
  ASSERT_TRUE(image);
  EXPECT_EQ(image.pixelWidth(), 640);
  EXPECT_EQ(image.pixelHeight(), 960);
  // Against the reference picture (kept at half size).
  apptest::expectMatchesReference(shot,
                                  std::string(VEXO_SOURCE_DIR) + "/tests/screens/settings/reference/settings-tab.png");

  // A new run reads the stored value; turning the switch back stores "1".
  ASSERT_EQ(run("advance 5\n"
                "tap tab.more\n"
                "advance 1\n"
                "expect-setting autoNext 0\n"
                "tap settings.autonext\n"
                "advance 0.5\n"
                "expect-setting autoNext 1\n"),
            0)
      << output_;
}

}  // namespace
