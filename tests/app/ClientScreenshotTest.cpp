#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ui/view/Application.h"
#include "ui/view/Image.h"

namespace {

// The vexo client launched with a still clock, played past its launch animation and saved as
// a screenshot, compared with the reference picture (kept at half size) with a tolerance: a few
// channel steps per pixel for antialiasing and a small share of pixels allowed to differ more.
class ClientScreenshotTest : public apptest::AppTest {
 protected:
  static constexpr int kTolerance = 24;
  static constexpr double kAllowedFraction = 0.005;

  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    // The picture does not depend on threads: it is compared in the builds that run the client.
    if (apptest::kNoClient) GTEST_SKIP() << apptest::kNoClient;
  }

  void compare(bool underXvfb) {
    const std::string shot = home_ + "/client.png";
    std::vector<std::string> argv{"env"};
    if (underXvfb) {
      for (const char* a : {"-u", "QT_QPA_PLATFORM", "-u", "DISPLAY"}) argv.push_back(a);
      // The X keyboard library reads its keymap with strndup over unterminated buffers, which
      // trips the sanitizer's strict string checks: off for this child only.
      const char* asan = std::getenv("ASAN_OPTIONS");
      argv.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : std::string()) +
                     "strict_string_checks=0");
      // The session-bus library Qt's X11 platform loads keeps a buffer to the end.
      argv.push_back("LSAN_OPTIONS=suppressions=" + std::string(VEXO_SOURCE_DIR) + "/tests/app/xvfb-lsan.supp");
    }
    argv.push_back("VEXO_HOME=" + home_ + "/client");
    if (underXvfb) {
      argv.push_back("xvfb-run");
      argv.push_back("-a");
    }
    argv.push_back(apptest::kClientApp);
    if (!underXvfb) argv.push_back("--offscreen");
    for (const char* a : {"--still", "--screenshot"}) argv.push_back(a);
    argv.push_back(shot);
    ASSERT_EQ(uitest::runProgram(argv), 0);
    const ui::Image full = ui::Image::fromFile(shot);
    ASSERT_TRUE(full);
    ASSERT_EQ(full.pixelWidth(), 640);
    ASSERT_EQ(full.pixelHeight(), 960);
    const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/app/reference/client-launch.png";
    apptest::expectMatchesReference(shot, reference, kTolerance, kAllowedFraction);
    if (apptest::updatingReferences()) GTEST_SKIP() << "reference written: " << reference;
  }
};

TEST_F(ClientScreenshotTest, LaunchedClientMatchesTheReferenceHeadless) { compare(false); }

TEST_F(ClientScreenshotTest, LaunchedClientUnderXvfbMatchesTheReference) {
  if (uitest::runProgram({"sh", "-c", "command -v xvfb-run >/dev/null"}) != 0) GTEST_SKIP() << "no xvfb-run";
  compare(true);
}

}  // namespace
