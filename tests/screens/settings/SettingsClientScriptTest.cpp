// The client itself with --script: the settings tab opened from the tab bar, a switch flipped,
// the stored value checked in this run and after a restart, and the tab's screenshot against
// its reference picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ui/view/Application.h"
#include "ui/view/Image.h"

namespace {

class SettingsClientScriptTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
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
    const std::string command = "VEXO_HOME='" + home_ + "' exec '" + std::string(VEXO_CLIENT_APP) +
                                "' --offscreen --set VexoReachability=wifi --script '" + path + "' >'" + log + "' 2>&1";
    const int status = uitest::runProgram({"sh", "-c", command});
    output_ = uitest::readBytes(log);
    return status;
#else
    (void)script;
    return -1;
#endif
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
  // Against the reference picture (kept at half size), with a few channel steps per pixel for
  // antialiasing and a small share of pixels allowed to differ more.
  const ui::Image half = image.scaledToPixels(320, 480);
  const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/settings/reference/settings-tab.png";
  if (std::getenv("VEXO_UPDATE_REFERENCE")) {
    ASSERT_TRUE(half.writePNG(reference));
  } else {
    const ui::Image expected = ui::Image::fromFile(reference);
    ASSERT_TRUE(expected) << "missing " << reference << " (VEXO_UPDATE_REFERENCE=1 writes it)";
    const double diff = ui::imageDifference(half, expected, 24);
    EXPECT_LE(diff, 0.005) << diff * 100 << "% of the pixels differ; see " << shot;
  }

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
