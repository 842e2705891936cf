#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ViewTestSupport.h"
#include "ui/view/Image.h"

namespace ui {
namespace {

using uitest::ViewTest;

// The sample client scripted into a scene, saved as a screenshot and compared with the
// reference picture (kept at half size) pixel by pixel with a tolerance: a few channel steps
// per pixel for antialiasing, and a small share of pixels allowed to differ more.
class SampleAppTest : public ViewTest {
 protected:
  static constexpr int kTolerance = 24;
  static constexpr double kAllowedFraction = 0.005;

  void compare(const std::string& scene, bool headless) {
#ifndef VEXO_SAMPLE_APP
    GTEST_SKIP() << "the sample client is not built";
#else
    const std::string shot = home_ + "/" + scene + ".png";
    std::vector<std::string> argv;
    if (!headless) {
      // The X keyboard library reads its keymap with strndup over unterminated buffers, which
      // is allowed but trips the sanitizer's strict string checks: off for this child only.
      const char* asan = std::getenv("ASAN_OPTIONS");
      const std::string options =
          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : std::string()) + "strict_string_checks=0";
      argv = {"env", "-u", "QT_QPA_PLATFORM", options, "xvfb-run", "-a"};
    }
    for (const char* a : {VEXO_SAMPLE_APP, "--scene"}) argv.push_back(a);
    argv.push_back(scene);
    if (headless) argv.push_back("--headless");
    argv.push_back("--screenshot");
    argv.push_back(shot);
    ASSERT_EQ(uitest::runProgram(argv), 0);
    const Image full = Image::fromFile(shot);
    ASSERT_TRUE(full);
    ASSERT_EQ(full.pixelWidth(), 640);
    ASSERT_EQ(full.pixelHeight(), 960);
    const Image half = full.scaledToPixels(320, 480);
    const std::string reference = sourceDir() + "/reference/sample-" + scene + ".png";
    if (std::getenv("VEXO_UPDATE_REFERENCE")) {
      ASSERT_TRUE(half.writePNG(reference));
      GTEST_SKIP() << "reference written: " << reference;
    }
    const Image expected = Image::fromFile(reference);
    ASSERT_TRUE(expected) << "missing " << reference << " (VEXO_UPDATE_REFERENCE=1 writes it)";
    const double diff = imageDifference(half, expected, kTolerance);
    EXPECT_LE(diff, kAllowedFraction) << scene << ": " << diff * 100 << "% of the pixels differ; see " << shot;
    // A different scene must not pass for this one.
    if (scene == "table") {
      const Image other = Image::fromFile(sourceDir() + "/reference/sample-alert.png");
      EXPECT_GT(imageDifference(half, other, kTolerance), 0.1);
    }
#endif
  }
};

TEST_F(SampleAppTest, TabBarAndTableMatchTheReferenceHeadless) { compare("table", true); }

TEST_F(SampleAppTest, PushedPageWithItsAlertMatchesTheReferenceHeadless) { compare("alert", true); }

TEST_F(SampleAppTest, RunsInAWindowUnderXvfbAndDrawsTheSameScene) {
  if (uitest::runProgram({"sh", "-c", "command -v xvfb-run >/dev/null"}) != 0) GTEST_SKIP() << "no xvfb-run";
  compare("alert", false);
}

}  // namespace
}  // namespace ui
