// Fixture of the client's script tests in this folder: the feed double in the test's process as
// every host the screens ask (catalogue, search, images, users, recommendations, reachability,
// accounts), one headless run of the client a script, and its screenshots by name against the
// pictures in tests/app/reference (VEXO_UPDATE_REFERENCE=1 writes them).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/data/AppSettings.h"
#include "doubles/feed/FeedDouble.h"
#include "ui/view/Application.h"
#include "ui/view/DrawingContext.h"
#include "ui/view/Image.h"

namespace apptest {

class ClientScriptFixture : public AppTest {
 protected:
  static constexpr int kTolerance = 24;
  static constexpr double kAllowedFraction = 0.01;

  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    if (kNoClient) GTEST_SKIP() << kNoClient;
    ASSERT_TRUE(server_.Start("127.0.0.1", 0));
  }
  void TearDown() override {
    server_.Stop();
    AppTest::TearDown();
  }

  // Runs the client on the script with the settings extra added; true when it passed and exited
  // cleanly (each failure is reported with the client's output).
  bool run(const std::string& script, const std::vector<std::string>& extra = {}) {
    const std::string h = server_.host();
    std::vector<std::string> args = feedDoubleSettings(h, "wifi");
    for (const char* key : {app::AppSettings::kUserHostKey, app::AppSettings::kRecommendHostKey,
                            app::AppSettings::kReachabilityHostKey, app::AppSettings::kAccountHostKey})
      args.insert(args.end(), {"--set", std::string(key) + "=" + h});
    for (const std::string& kv : extra) args.insert(args.end(), {"--set", kv});
    const int status = runClientScript(kClientApp, home_, home_, script, args, output_,
                                       {leakSuppressions(home_, {"libSDL2", "libfontconfig.so"})});
    EXPECT_EQ(status, 0) << output_;
    EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;
    return status == 0;
  }

  std::string shot(const std::string& name) const { return home_ + "/" + name + ".png"; }
  // The script step that saves the screenshot of that name.
  std::string screenshot(const std::string& name) const { return "screenshot \"" + shot(name) + "\"\n"; }
  // The screenshot of that name against tests/app/reference/<name>.png.
  void expectLooksLike(const std::string& name) {
    ASSERT_TRUE(ui::Image::fromFile(shot(name))) << shot(name);
    expectMatchesReference(shot(name), std::string(VEXO_SOURCE_DIR) + "/tests/app/reference/" + name + ".png",
                           kTolerance, kAllowedFraction);
  }

  // The same within one area (points) of the screen: at most kAllowedFraction of the area's
  // pixels may differ, so a small picture drawn wrong fails however little of the screen it is.
  void expectAreaLooksLike(const std::string& name, const ui::Rect& area) {
    const ui::Image full = ui::Image::fromFile(shot(name));
    ASSERT_TRUE(full) << shot(name);
    if (updatingReferences()) return;  // expectLooksLike writes the whole picture
    const ui::Image expected =
        ui::Image::fromFile(std::string(VEXO_SOURCE_DIR) + "/tests/app/reference/" + name + ".png");
    ASSERT_TRUE(expected) << name;
    // Both pictures are half-size screenshots: a pixel a point.
    const auto cut = [&area](const ui::Image& picture) {
      return ui::drawImage(area.size, 1, true, [&](ui::DrawingContext& c) {
        c.drawImage(picture, ui::Rect(-area.x(), -area.y(), picture.pixelWidth(), picture.pixelHeight()));
      });
    };
    const ui::Image half = full.scaledToPixels(full.pixelWidth() / 2, full.pixelHeight() / 2);
    const double diff = ui::imageDifference(cut(half), cut(expected), kTolerance);
    EXPECT_LE(diff, kAllowedFraction) << diff * 100 << "% of the pixels of " << area.toString() << " differ in "
                                      << shot(name);
  }

  vexo_double::FeedDouble server_{VEXO_FEED_FIXTURES};
  std::string output_;
};

}  // namespace apptest
