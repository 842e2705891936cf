// Fixture of the shared-screen tests: the view tests' headless window and still clock, the
// client's drawn pictures as the bundle, the feed double on loopback with the cookie domain
// pointed at it, a private poster loader, the usage events kept in memory, and screenshots
// compared with the pictures in reference/ (VEXO_UPDATE_REFERENCE=1 rewrites them).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ViewTestSupport.h"
#include "app/posters/PosterLoader.h"
#include "app/shell/UsageStats.h"
#include "doubles/feed/FeedDouble.h"
#include "ui/view/Image.h"

namespace screenstest {

class ScreensTest : public uitest::ViewTest {
 protected:
  static constexpr int kTolerance = 24;
  static constexpr double kAllowedFraction = 0.005;

  void SetUp() override;
  void TearDown() override;

  // Pumps the run loop (the clock stays still) until done answers true; false after 20 s.
  static bool waitFor(const std::function<bool()>& done);
  // Waits until the loader has no fetch under way.
  bool waitPostersIdle();
  // A fixture file of the feed double, decoded.
  static ui::Image fixturePicture(const std::string& relative);
  // Compares picture (a snapshot at the screen's scale) with reference/<name>.png; the picture
  // is also written to the test's home as <name>.png for a look.
  void expectLooksLike(const ui::Image& picture, const std::string& name);
  // The events logged under that id, in order: their labels.
  std::vector<std::string> usageLabels(const std::string& eventId) const;

  vexo_double::FeedDouble server_{VEXO_FEED_FIXTURES};
  std::unique_ptr<app::PosterLoader> loader_;
  std::shared_ptr<app::LocalUsageStats> usage_;
};

}  // namespace screenstest
