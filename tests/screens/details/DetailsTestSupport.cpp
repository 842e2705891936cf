/*
 * Builds the fixture on which details screen tests run: a local feed server, a headless window and
 * a screen whose outside calls end in the fixture's own fields. SetUp points the host settings at
 * the server before any screen exists, and open() then pushes a screen wired to recording
 * callbacks. openWithFeed() goes through open() too, but hands over the feed bytes itself, usually
 * text made by feedXml(). Tests move time with advance() and then read the recorded calls or the
 * screen's state.
 */
#include "DetailsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/data/FMDBTool.h"
#include "ui/Bundle.h"
#include "ui/DispatchQueue.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"
#include "ui/view/Application.h"
#include "ui/view/EventInjector.h"

namespace detailstest {

namespace {

// A page standing in for another site's web page.
class RecordedPage : public ui::ViewController {};

}  // namespace

void DetailsTest::SetUp() {
  ui::Application::initHeadless();
  AppTest::SetUp();
  ui::Bundle::main().setResourcePathForTest(VEXO_RESOURCES_DIR);
  // Port 0 lets the system pick a free port, so the server has to be running before host() is read
  // for the settings below.
  ASSERT_TRUE(server_.Start("127.0.0.1", 0));
  ui::UserDefaults& d = ui::UserDefaults::standard();
  for (const char* key :
       {app::AppSettings::kCatalogueHostKey, app::AppSettings::kImageHostKey, app::AppSettings::kSearchHostKey,
        app::AppSettings::kUserHostKey, app::AppSettings::kRecommendHostKey, app::AppSettings::kReachabilityHostKey})
    d.set(key, server_.host());
  d.set(app::AppSettings::kCookieDomainKey, "127.0.0.1");
  d.set(app::AppSettings::kFeedTimeoutKey, 5.0);
  app::AppFolders::createCacheXMLDir();
  app::AppFolders::createCacheImageDir();
  window_ = std::make_shared<ui::Window>();
  nav_ = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
  window_->setRootViewController(nav_);
  window_->makeKeyAndVisible();
  ui::EventInjector::pump();
}

// The screens and window go first, while the server and queues still run. Queued work then gets up
// to 10 seconds to finish before the base fixture is torn down. The window is null if SetUp
// stopped at its server assertion.
void DetailsTest::TearDown() {
  nav_.reset();
  if (window_) window_->setHidden(true);
  window_.reset();
  ui::EventInjector::pump();
  server_.Stop();
  ui::DispatchQueue::waitForIdle(10);
  ui::EventInjector::releaseClock();
  AppTest::TearDown();
}

std::shared_ptr<screens::DetailsViewController> DetailsTest::open(const std::string& filmId, float grade) {
  auto d = std::make_shared<screens::DetailsViewController>(true);
  screens::DetailsServices s;
  // The callbacks read the fixture's fields at call time, so a test can change online_ or kind_
  // after the screen is open.
  s.isConnection = [this] { return online_; };
  s.whichKindNetName = [this] { return kind_; };
  s.netNotGood = [this] { ++netNotGood_; };
  s.dataLoading = [this] { ++dataLoading_; };
  s.startPlayback = [this](const std::string& link, const std::string& key, const std::string& name, double second) {
    starts_.push_back({link, key, name, second});
    return true;
  };
  s.makeWebPage = [this](const std::string& url) {
    webPages_.push_back(url);
    return std::make_shared<RecordedPage>();
  };
  // Services, id and link are set before the push, because loading the view starts the feed
  // request.
  d->setServices(std::move(s));
  d->detailsID = filmId;
  d->videoDetailLink = screens::DetailsViewController::detailFeedURL(filmId);
  d->gradeFloat = grade;
  nav_->pushViewController(d, false);
  ui::EventInjector::pump();
  return d;
}

std::shared_ptr<screens::DetailsViewController> DetailsTest::openWithFeed(const std::string& xml, float grade,
                                                                          const std::string& filmId) {
  const bool was = online_;
  online_ = false;  // no fetch: the feed comes from the test
  auto d = open(filmId, grade);
  online_ = was;
  // Opening while offline can count a network message, which is cleared here so that tests count
  // from zero.
  netNotGood_ = 0;
  d->showFeed(ui::Data(xml.begin(), xml.end()));
  return d;
}

bool DetailsTest::waitShown(const screens::DetailsViewController& d, double seconds) {
  return ui::RunLoop::runUntil([&] { return d.pageShown; }, seconds);
}

// For example, 0.6 seconds runs as 0.25, 0.25 and 0.1. The 1e-9 margin keeps rounding error from
// adding a tiny extra step.
void DetailsTest::advance(double seconds) {
  // In short steps, so each timer tick and animation end runs at its own time.
  for (double done = 0; done < seconds - 1e-9; done += 0.25) ui::EventInjector::advance(std::min(0.25, seconds - done));
}

std::string DetailsTest::cacheFile(const std::string& filmId) const {
  return app::AppFolders::detailFeedCachePath(filmId);
}

void DetailsTest::createRoadSettings() {
  app::FMDBTool tool;
  tool.createBadgeDataTable();
  tool.insertBadgeData("0");
  tool.createFlowTable();
  tool.insertFlowData("0");
  tool.createPlayAtWhenTable();
  tool.insertPlayAtWhenData("0");
  tool.createDownloadLockSreenTable();
  tool.insertDownloadLockScreenData("0");
}

// Values are inserted unescaped, which lets playlist carry nested elements; plain text must
// already be valid XML. The playlist element is written even when empty.
std::string feedXml(const FeedFields& f) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<detail><vx_data>";
  auto add = [&x](const char* tag, const std::string& v) {
    if (!v.empty()) x += std::string("<") + tag + ">" + v + "</" + tag + ">";
  };
  add("name", f.name);
  add("img", f.img);
  add("playactor", f.actor);
  add("director", f.director);
  add("upload_time", f.year);
  add("area", f.area);
  add("desc", f.desc);
  x += "<playlist>" + f.playlist + "</playlist></vx_data></detail>\n";
  return x;
}

}  // namespace detailstest
