/*
 * Gives each screen test a local feed server, a poster loader with its own folder and a usage
 * recorder, and takes them away again in an order that leaves no background work behind. Tests act
 * on the screens, then use the waiting helpers, which run the event loop until a condition holds,
 * before they compare a snapshot with a stored picture or read the recorded usage. Everything set
 * on shared objects has to be undone at the end, or it would reach the next test.
 */
#include "ScreensTestSupport.h"

#include <cstdlib>
#include <filesystem>

#include "app/data/AppSettings.h"
#include "support/ByteFiles.h"
#include "ui/Bundle.h"
#include "ui/DispatchQueue.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"

namespace screenstest {

void ScreensTest::SetUp() {
  uitest::ViewTest::SetUp();
#ifdef VEXO_ART_RESOURCES
  ui::Bundle::main().setResourcePathForTest(VEXO_ART_RESOURCES);
#endif
  ui::Image::clearCacheForTest();
  // Port 0 lets the system pick a free port, so runs side by side do not collide.
  ASSERT_TRUE(server_.Start("127.0.0.1", 0));
  server_.SetStallSeconds(1);
  ui::UserDefaults::standard().set(app::AppSettings::kCookieDomainKey, "127.0.0.1");
  const std::string folder = home_ + "/posters";
  std::filesystem::create_directories(folder);
  loader_ = std::make_unique<app::PosterLoader>(folder);
  usage_ = std::make_shared<app::LocalUsageStats>();
  app::UsageStats::setService(usage_);
}

void ScreensTest::TearDown() {
  // The screens go first, as they use the loader and the server. Stopping the server ends open
  // requests, and only when posters and queues are idle may the loader be destroyed.
  if (window_) {
    window_->setRootViewController(nullptr);
    window_->setHidden(true);
    window_.reset();
  }
  ui::EventInjector::pump();
  server_.Stop();
  waitPostersIdle();
  ui::DispatchQueue::waitForIdle(10);
  loader_.reset();
  app::UsageStats::setService(nullptr);
  ui::Bundle::main().setResourcePathForTest("");
  ui::Image::clearCacheForTest();
  uitest::ViewTest::TearDown();
}

// Gives up after 20 seconds and returns false, so the result has to be checked.
bool ScreensTest::waitFor(const std::function<bool()>& done) { return ui::RunLoop::runUntil(done, 20); }

bool ScreensTest::waitPostersIdle() {
  // Without a loader nothing can be pending, which counts as idle.
  return !loader_ || waitFor([this] { return loader_->pendingCount() == 0; });
}

ui::Image ScreensTest::fixturePicture(const std::string& relative) {
  return ui::Image::fromData(testsupport::ReadFileBytes(std::string(VEXO_FEED_FIXTURES) + "/" + relative));
}

void ScreensTest::expectLooksLike(const ui::Image& picture, const std::string& name) {
  ASSERT_TRUE(picture);
  const std::string shot = home_ + "/" + name + ".png";
  ASSERT_TRUE(picture.writePNG(shot));
  if (const char* keep = std::getenv("VEXO_SCREENSHOT_DIR")) picture.writePNG(std::string(keep) + "/" + name + ".png");
  const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/common/reference/" + name + ".png";
  if (std::getenv("VEXO_UPDATE_REFERENCE")) {
    ASSERT_TRUE(picture.writePNG(reference));
    return;
  }
  const ui::Image expected = ui::Image::fromFile(reference);
  ASSERT_TRUE(expected) << "missing " << reference << " (VEXO_UPDATE_REFERENCE=1 writes it)";
  const double diff = ui::imageDifference(picture, expected, kTolerance);
  EXPECT_LE(diff, kAllowedFraction) << diff * 100 << "% of the pixels differ from " << reference;
}

std::vector<std::string> ScreensTest::usageLabels(const std::string& eventId) const {
  std::vector<std::string> out;
  for (const app::UsageEvent& e : usage_->events())
    if (e.eventId == eventId) out.push_back(e.label);
  return out;
}

}  // namespace screenstest
