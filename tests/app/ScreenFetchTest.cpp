// Screen fetches against the feed double (and a tiny loopback server for the replies the double
// does not make): only a whole 2xx reply that is no HTML page succeeds, a cache file is replaced
// only by a reply that succeeded and parsed, and the poster loader's memory, file and request
// rules, counted on the server's side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "AppTestSupport.h"
#include "LoopbackHttpServer.h"
#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/feeds/FeedCache.h"
#include "app/feeds/FeedRequest.h"
#include "app/posters/PosterLoader.h"
#include "doubles/feed/FeedDouble.h"
#include "support/ByteFiles.h"
#include "support/TempDir.h"
#include "ui/DispatchQueue.h"
#include "ui/HttpCookie.h"
#include "ui/Paths.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"
#include "ui/view/Application.h"
#include "ui/view/ImageView.h"

using app::AppSettings;
using app::FeedCache;
using app::FeedRequest;
using app::PosterLoader;
using uitest::LoopbackHttpServer;
using vexo_double::FeedDouble;
using vexo_double::FeedFault;

namespace {

constexpr const char* kPng = "/movies/126X168/";

class ScreenFetchTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    ASSERT_TRUE(server_.Start("127.0.0.1", 0));
    server_.SetStallSeconds(3);
    ui::UserDefaults::standard().set(AppSettings::kCookieDomainKey, "127.0.0.1");
    folder_ = home_ + "/posters";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    server_.Stop();
    ui::DispatchQueue::waitForIdle(10);
    AppTest::TearDown();
  }

  ui::HttpResponse fetch(const std::string& url) {
    bool done = false;
    ui::HttpResponse out;
    FeedRequest::fetch(url, [&](const ui::HttpResponse& r) {
      out = r;
      done = true;
    });
    EXPECT_TRUE(ui::RunLoop::runUntil([&] { return done; }, 20));
    return out;
  }
  size_t posterRequests() const {
    size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.target.rfind(kPng, 0) == 0;
    return n;
  }
  ui::Image defaultPoster() const {
    return ui::Image::fromData(testsupport::ReadFileBytes(std::string(VEXO_FEED_FIXTURES) + "/posters/default.png"));
  }
  static bool waitIdle(PosterLoader& loader) {
    return ui::RunLoop::runUntil([&] { return loader.pendingCount() == 0; }, 30);
  }

  FeedDouble server_{VEXO_FEED_FIXTURES};
  std::string folder_;
};

TEST_F(ScreenFetchTest, OnlyAWhole2xxReplySucceeds) {
  ui::UserDefaults::standard().set(AppSettings::kFeedTimeoutKey, 1.0);
  LoopbackHttpServer local([](const uitest::HttpRequestSeen& r) -> std::string {
    if (r.path == "/nocontent") return "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    if (r.path == "/moved") return "HTTP/1.1 301 Moved Permanently\r\nLocation: /feed\r\nContent-Length: 0\r\n\r\n";
    if (r.path == "/feed") return LoopbackHttpServer::reply(200, "<d><vx_data/></d>");
    if (r.path == "/portal")
      return LoopbackHttpServer::reply(200, "\r\n <!DOCTYPE HTML><html><body>Sign in</body></html>");
    if (r.path == "/errorpage") return LoopbackHttpServer::reply(404, "<html><body>Not Found</body></html>");
    return LoopbackHttpServer::reply(500, "");
  });
  struct Case {
    const char* what;
    std::string url;
    FeedFault fault;
    int code;  // FeedRequest::failureCode: 0 success, an HTTP status or a transport error
  };
  const Case cases[] = {
      {"200", server_.url("/hotkeys.xml"), FeedFault::None, 0},
      {"204", local.url("/nocontent"), FeedFault::None, 0},
      {"301 followed to a 200", local.url("/moved"), FeedFault::None, 0},
      {"404", server_.url("/hotkeys.xml"), FeedFault::NotFound, 404},
      {"500", server_.url("/hotkeys.xml"), FeedFault::ServerError, 500},
      {"HTML page with 200", local.url("/portal"), FeedFault::None, ui::kHttpErrorBadServerResponse},
      {"HTML error page with 404", local.url("/errorpage"), FeedFault::None, 404},
      {"cut body", server_.url("/hotkeys.xml"), FeedFault::Truncated, ui::kHttpErrorNetworkConnectionLost},
      {"time-out", server_.url("/hotkeys.xml"), FeedFault::Stall, ui::kHttpErrorTimedOut},
  };
  for (const Case& c : cases) {
    server_.ClearFaults();
    server_.SetFault(c.fault);
    const ui::HttpResponse r = fetch(c.url);
    EXPECT_EQ(FeedRequest::failureCode(r), c.code) << c.what << ": " << r.errorText;
    EXPECT_EQ(r.ok(), c.code == 0) << c.what;
    // Nothing of a failure can be parsed or cached.
    if (!r.ok()) {
      EXPECT_TRUE(r.body.empty()) << c.what;
    }
  }
  // The redirect was followed to its target.
  int moved = 0, target = 0;
  for (const auto& r : local.requests()) {
    moved += r.path == "/moved";
    target += r.path == "/feed";
  }
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(target, 1);
}

TEST_F(ScreenFetchTest, TheSearchFormCarriesTheStoredCookiesUnderTheSameRule) {
  ui::HttpCookieStore::shared().clear();
  FeedRequest::addCookieForFind();
  auto send = [&](const std::string& target) {
    bool done = false;
    ui::HttpResponse out;
    FeedRequest::fetchWithCookieStore(server_.url(target), 10, [&](const ui::HttpResponse& r) {
      out = r;
      done = true;
    });
    EXPECT_TRUE(ui::RunLoop::runUntil([&] { return done; }, 20));
    return out;
  };
  EXPECT_TRUE(send("/search?q=%E6%B5%B7&dev=ios").ok());
  const std::string cookie = server_.Requests().back().cookie;
  EXPECT_NE(cookie.find("AppVersion="), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("Device="), std::string::npos) << cookie;
  server_.SetFault(FeedFault::NotFound, "/search");
  const ui::HttpResponse missing = send("/search?q=x");
  EXPECT_EQ(FeedRequest::failureCode(missing), 404);
  EXPECT_TRUE(missing.body.empty());
  ui::HttpCookieStore::shared().clear();
}

TEST_F(ScreenFetchTest, ACacheFileIsReplacedOnlyByAReplyThatSucceededAndParsed) {
  const std::string path = home_ + "/123456.XML";
  // A good reply that parsed is written.
  const ui::HttpResponse good = fetch(server_.url("/123/123456.xml"));
  ASSERT_TRUE(good.ok());
  bool written = false;
  ASSERT_TRUE(FeedCache::storeReply(good, true, path, [&](bool ok) { written = ok; }));
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return written; }, 10));
  EXPECT_EQ(FeedCache::read(path), good.body);
  // Failures and unparsed replies leave it as it was.
  for (FeedFault fault : {FeedFault::NotFound, FeedFault::ServerError, FeedFault::Truncated, FeedFault::Empty}) {
    server_.ClearFaults();
    server_.SetFault(fault);
    const ui::HttpResponse bad = fetch(server_.url("/123/123456.xml"));
    EXPECT_FALSE(FeedCache::storeReply(bad, true, path)) << vexo_double::FeedFaultName(fault);
    EXPECT_FALSE(FeedCache::storeReplyNow(bad, true, path)) << vexo_double::FeedFaultName(fault);
  }
  server_.ClearFaults();
  EXPECT_FALSE(FeedCache::storeReplyNow(good, false, path));  // did not parse
  // A reply that never went through the fetch's check is checked again.
  ui::HttpResponse raw = good;
  raw.status = 503;
  EXPECT_FALSE(FeedCache::storeReplyNow(raw, true, path));
  EXPECT_FALSE(FeedCache::storeReplyNow(good, true, ""));
  EXPECT_EQ(FeedCache::read(path), good.body);
}

TEST_F(ScreenFetchTest, PostersComeFromMemoryThenFileThenOneRequest) {
  auto view = std::make_shared<ui::ImageView>();
  const ui::Image placeholder = ui::Image::filled(ui::Color::rgb(1, 0, 0), {10, 10});
  const std::string url = server_.url(std::string(kPng) + "1.jpg");
  {
    PosterLoader loader(folder_);
    loader.setPoster(view, url, placeholder);
    EXPECT_TRUE(view->image().sameAs(placeholder));  // until it arrives
    ASSERT_TRUE(waitIdle(loader));
    EXPECT_TRUE(view->image().samePixels(defaultPoster()));
    EXPECT_EQ(posterRequests(), 1u);
    // The file is named by a digest, holds the bytes as fetched, and sits in the loader's folder.
    const std::string file = loader.cacheFilePath(url);
    EXPECT_EQ(std::filesystem::path(file).parent_path(), folder_);
    EXPECT_EQ(file.find("1.jpg"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFileBytes(file),
              testsupport::ReadFileBytes(std::string(VEXO_FEED_FIXTURES) + "/posters/default.png"));
    // In memory: shown at once, no request.
    auto other = std::make_shared<ui::ImageView>();
    loader.setPoster(other, url, placeholder);
    EXPECT_TRUE(other->image().samePixels(defaultPoster()));
  }
  // A new loader (an empty memory) over the same folder: the file answers, no request.
  PosterLoader again(folder_);
  auto third = std::make_shared<ui::ImageView>();
  again.setPoster(third, url, placeholder);
  ASSERT_TRUE(waitIdle(again));
  EXPECT_TRUE(third->image().samePixels(defaultPoster()));
  EXPECT_EQ(posterRequests(), 1u);
  EXPECT_EQ(again.requestsSent(), 0u);
}

TEST_F(ScreenFetchTest, AFailedOrNonImagePosterCachesNothingAndKeepsThePlaceholder) {
  server_.SetFault(FeedFault::NotFound, std::string(kPng) + "missing");
  server_.SetFault(FeedFault::NonXml, std::string(kPng) + "text");
  server_.SetFault(FeedFault::Truncated, std::string(kPng) + "cut");
  const ui::Image placeholder = ui::Image::filled(ui::Color::rgb(1, 0, 0), {10, 10});
  PosterLoader loader(folder_);
  for (const char* name : {"missing.jpg", "text.jpg", "cut.jpg"}) {
    const std::string url = server_.url(std::string(kPng) + name);
    auto view = std::make_shared<ui::ImageView>();
    view->setImage(ui::Image::filled(ui::Color::rgb(0, 0, 1), {5, 5}));
    loader.setPoster(view, url, placeholder);
    ASSERT_TRUE(waitIdle(loader));
    EXPECT_TRUE(view->image().sameAs(placeholder)) << name;
    EXPECT_FALSE(std::filesystem::exists(loader.cacheFilePath(url))) << name;
    EXPECT_FALSE(loader.memoryImage(url)) << name;
  }
  EXPECT_TRUE(uitest::filesBelow(folder_).empty());
  // A cache file that is no picture is not shown: it is dropped and the poster fetched.
  server_.ClearFaults();
  const std::string url = server_.url(std::string(kPng) + "2.jpg");
  ASSERT_TRUE(uitest::writeBytes(loader.cacheFilePath(url), "<html>not a picture</html>"));
  auto view = std::make_shared<ui::ImageView>();
  loader.setPoster(view, url, placeholder);
  ASSERT_TRUE(waitIdle(loader));
  EXPECT_TRUE(view->image().samePixels(defaultPoster()));
  EXPECT_EQ(ui::Image::fromFile(loader.cacheFilePath(url)).pixelWidth(), defaultPoster().pixelWidth());
}

TEST_F(ScreenFetchTest, ALateReplyForAReusedViewIsDropped) {
  const std::string png = testsupport::ReadFileText(std::string(VEXO_FEED_FIXTURES) + "/posters/default.png");
  LoopbackHttpServer slow([&](const uitest::HttpRequestSeen& r) {
    if (r.path == "/slow.png") std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return LoopbackHttpServer::reply(200, png, "Content-Type: image/png\r\n");
  });
  const ui::Image placeholder = ui::Image::filled(ui::Color::rgb(1, 0, 0), {10, 10});
  const ui::Image shown = ui::Image::filled(ui::Color::rgb(0, 1, 0), {10, 10});
  PosterLoader loader(folder_);
  auto cell = std::make_shared<ui::ImageView>();
  loader.setPoster(cell, slow.url("/slow.png"), placeholder);
  // The cell is reused for another record before the first poster arrives: the second record's
  // poster arrives first, then the first one's, which must not replace it.
  loader.setPoster(cell, slow.url("/fast.png"), placeholder);
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return !cell->image().sameAs(placeholder); }, 10));
  const ui::Image fast = cell->image();
  cell->setImage(shown);  // a marker: any later write to the view would replace it
  ASSERT_TRUE(waitIdle(loader));
  EXPECT_TRUE(cell->image().sameAs(shown));
  EXPECT_TRUE(fast.samePixels(defaultPoster()));
  // The late reply still filled the cache for the next caller.
  EXPECT_TRUE(loader.memoryImage(slow.url("/slow.png")));
  // A view with no poster any more, and a view that is gone, get nothing either.
  auto gone = std::make_shared<ui::ImageView>();
  loader.setPoster(gone, slow.url("/slow2.png"), placeholder);
  auto cancelled = std::make_shared<ui::ImageView>();
  loader.setPoster(cancelled, slow.url("/slow3.png"), placeholder);
  loader.cancelPoster(cancelled.get());
  cancelled->setImage(shown);
  gone.reset();
  ASSERT_TRUE(waitIdle(loader));
  EXPECT_TRUE(cancelled->image().sameAs(shown));
}

TEST_F(ScreenFetchTest, TwoHundredPostersTwiceCostTwoHundredRequests) {
  constexpr int kPosters = 200;
  const ui::Image placeholder = ui::Image::filled(ui::Color::rgb(1, 0, 0), {10, 10});
  PosterLoader loader(folder_);
  std::vector<std::shared_ptr<ui::ImageView>> views;
  int callbacks = 0;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kPosters; ++i) {
      const std::string url = server_.url(std::string(kPng) + std::to_string(i) + ".jpg");
      views.push_back(std::make_shared<ui::ImageView>());
      loader.setPoster(views.back(), url, placeholder);
      // Callers asking for a poster already on its way share its fetch.
      loader.load(url, [&](const ui::Image& image) { callbacks += image ? 1 : 0; });
    }
    ASSERT_TRUE(waitIdle(loader)) << "round " << round;
  }
  EXPECT_EQ(callbacks, 2 * kPosters);
  for (const auto& v : views) EXPECT_TRUE(v->image().samePixels(defaultPoster()));
  EXPECT_EQ(posterRequests(), static_cast<size_t>(kPosters));
  EXPECT_EQ(loader.requestsSent(), static_cast<uint64_t>(kPosters));
  // With memory for only a few, the rest come from their files: still no new request.
  PosterLoader small(folder_, 8);
  for (int i = 0; i < kPosters; ++i) {
    auto v = std::make_shared<ui::ImageView>();
    small.setPoster(v, server_.url(std::string(kPng) + std::to_string(i) + ".jpg"), placeholder);
  }
  ASSERT_TRUE(waitIdle(small));
  EXPECT_EQ(posterRequests(), static_cast<size_t>(kPosters));
}

// The application's loader works in the Caches folder of the current home: when the home
// changes (as between tests) it starts over there, with nothing in memory and without waiting on
// a fetch the old home left under way.
TEST_F(ScreenFetchTest, TheSharedLoaderFollowsTheHome) {
  const std::string url = server_.url(std::string(kPng) + "1.jpg");
  const auto imageDir = [] { return ui::Paths::caches() + "/" + app::AppFolders::kCacheImageDir; };
  PosterLoader& loader = PosterLoader::shared();
  EXPECT_EQ(std::filesystem::path(loader.cacheFilePath(url)).parent_path(), imageDir());
  ASSERT_TRUE(std::filesystem::is_directory(imageDir()));
  bool got = false;
  loader.load(url, [&](const ui::Image& image) { got = static_cast<bool>(image); });
  ASSERT_TRUE(waitIdle(loader));
  ASSERT_TRUE(got);
  ASSERT_TRUE(loader.memoryImage(url));
  // A fetch still under way when the home goes.
  server_.SetFault(FeedFault::Stall, std::string(kPng) + "2.jpg");
  const std::string stalled = server_.url(std::string(kPng) + "2.jpg");
  loader.load(stalled, [](const ui::Image&) { ADD_FAILURE() << "a reply for the old home arrived"; });
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return server_.RequestsTo(std::string(kPng) + "2.jpg").size() == 1; }, 10));

  testsupport::TempDir other("vexo-ui-test");
  ui::Paths::setHomeForTest(other.Path());
  ASSERT_TRUE(ui::Paths::ensureFolders());
  server_.ClearFaults();
  PosterLoader& again = PosterLoader::shared();
  EXPECT_EQ(&again, &loader);
  EXPECT_EQ(std::filesystem::path(again.cacheFilePath(url)).parent_path(), imageDir());
  EXPECT_TRUE(std::filesystem::is_directory(imageDir()));
  EXPECT_FALSE(again.memoryImage(url));
  int arrived = 0;
  for (const std::string& u : {url, stalled}) again.load(u, [&](const ui::Image& image) { arrived += image ? 1 : 0; });
  ASSERT_TRUE(waitIdle(again));
  EXPECT_EQ(arrived, 2);
  EXPECT_TRUE(std::filesystem::exists(again.cacheFilePath(url)));
  EXPECT_TRUE(std::filesystem::exists(again.cacheFilePath(stalled)));
  EXPECT_EQ(posterRequests(), 4u);
  // The stalled reply comes and goes unused.
  ui::RunLoop::runUntil([] { return false; }, 3.5);
  ui::Paths::setHomeForTest(home_);
  PosterLoader::shared();
}

}  // namespace
