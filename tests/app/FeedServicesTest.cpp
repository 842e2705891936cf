// The client against the feed double: the version check's three reactions, the synchronous
// check with its bound, a stall that ends in -1001, the request cookies and headers the
// services see, the double's fault switches and routes, and its program.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "AppTestSupport.h"
#include "app/data/AppSettings.h"
#include "app/feeds/CatalogueFeedReader.h"
#include "app/feeds/FeedRequest.h"
#include "app/feeds/ParseOperation.h"
#include "app/feeds/VersionInfoParser.h"
#include "doubles/feed/FeedDouble.h"
#include "ui/ApplicationState.h"
#include "ui/Device.h"
#include "ui/OperationQueue.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"

using app::AppSettings;
using app::VersionInfoParser;
using app::VersionVerdict;
using vexo_double::FeedDouble;
using vexo_double::FeedFault;

namespace {

// Turns each reaction into one line of text, so a test can compare what happened, with its wording
// and its order, in a single check. The first word tells a store page from an alert.
class RecordingPresenter : public app::VersionUpdatePresenter {
 public:
  void openStorePage(const std::string& url) override { calls.push_back("store " + url); }
  void showUpdateAlert(const std::string& title, const std::string& message, const std::string& cancel,
                       const std::string& upgrade) override {
    calls.push_back("alert " + title + "/" + message + "/" + cancel + "/" + upgrade);
  }
  std::vector<std::string> calls;
};

class FeedServicesTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Port 0 lets the system pick a free port, so the double's host is known only after Start.
    // That is why the host settings are filled in below this line. If the start fails, the test
    // body is skipped.
    ASSERT_TRUE(server_.Start("127.0.0.1", 0));
    auto& d = ui::UserDefaults::standard();
    for (const char* key : {AppSettings::kCatalogueHostKey, AppSettings::kSearchHostKey, AppSettings::kImageHostKey,
                            AppSettings::kRecommendHostKey})
      d.set(key, server_.host());
    // The cookie domain is the bare address without the port, because cookies are not separated by
    // port.
    d.set(AppSettings::kCookieDomainKey, "127.0.0.1");
    d.set(AppSettings::kStorePageKey, "https://store.example/vexo");
    // This is the installed version that the feeds are compared with, and the value the AppVersion
    // cookie carries.
    setInfo(ui::Dictionary{{"CFBundleShortVersionString", "1.2.0"}});
    presenter_ = std::make_shared<RecordingPresenter>();
    // The presenter is registered on the class and not on an object, so each SetUp installs a new
    // one and no test sees the reactions of an earlier one.
    VersionInfoParser::setPresenter(presenter_);
  }
  void TearDown() override {
    server_.Stop();
    AppTest::TearDown();
  }

  // Turns the asynchronous version check into a plain call by running the main loop until the
  // callback has come, for at most 20 seconds. The error starts at 99, which no test expects, so a
  // callback that never came cannot pass for a successful check that found nothing.
  std::pair<VersionVerdict, int> check() {
    bool done = false;
    std::pair<VersionVerdict, int> out{VersionVerdict::Nothing, 99};
    VersionInfoParser::checkVersion([&](VersionVerdict v, int error) {
      out = {v, error};
      done = true;
    });
    EXPECT_TRUE(ui::RunLoop::runUntil([&] { return done; }, 20));
    return out;
  }
  // Takes a path with its query, which the in-process double's own address completes, and waits in
  // the same way as check(). Failed requests are returned too, so callers look at the error or the
  // status themselves.
  ui::HttpResponse fetch(const std::string& target) {
    bool done = false;
    ui::HttpResponse out;
    app::FeedRequest::fetch(server_.url(target), [&](const ui::HttpResponse& r) {
      out = r;
      done = true;
    });
    EXPECT_TRUE(ui::RunLoop::runUntil([&] { return done; }, 20));
    return out;
  }

  FeedDouble server_{VEXO_FEED_FIXTURES};
  std::shared_ptr<RecordingPresenter> presenter_;
};

TEST_F(FeedServicesTest, LaunchCheckForcesOffersOrDoesNothing) {
  struct Case {
    const char* fixture;
    VersionVerdict verdict;
    const char* reaction;  // "" for none
  };
  const Case cases[] = {
      {"version/forced.xml", VersionVerdict::ForceUpdate, "store https://store.example/vexo"},
      {"version/alert.xml", VersionVerdict::OfferUpdate, "alert 新版本提示/获取新版本，是否升级？/退出/升级"},
      {"version/twoparts.xml", VersionVerdict::OfferUpdate, "alert 新版本提示/获取新版本，是否升级？/退出/升级"},
      {"version/current.xml", VersionVerdict::Nothing, ""},
      {"version/newonly.xml", VersionVerdict::Nothing, ""},
  };
  for (const Case& c : cases) {
    // The presenter is shared by the rows, so it is emptied first; otherwise a row that expects no
    // reaction would still see the one before it.
    presenter_->calls.clear();
    server_.ServeFixture("/versioninfo.xml", c.fixture);
    // The error must be 0 in the rows with the verdict Nothing as well. That shows the feed was
    // fetched and the versions led to no reaction, and not that the request failed.
    EXPECT_EQ(check(), std::make_pair(c.verdict, 0)) << c.fixture;
    // An empty reaction text stands for an empty call list, not for a list that holds one empty
    // string.
    EXPECT_EQ(presenter_->calls, c.reaction[0] ? std::vector<std::string>{c.reaction} : std::vector<std::string>{})
        << c.fixture;
  }
  // Every request carried exactly the two cookies and no body type.
  const auto seen = server_.Requests();
  // One request per row: the check neither repeats a request nor answers from a cache.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/versioninfo.xml");
    EXPECT_EQ(r.cookie, "AppVersion=1.2.0; Device=" + ui::Device::model());
    EXPECT_EQ(r.contentType, "");
  }
}

TEST_F(FeedServicesTest, SettingsCheckAnswersWithinItsBound) {
  // The synchronous check folds forced and offered updates into one yes. With the app at 1.2.0,
  // versioninfo.xml names 1.2.0 as the newest and gives no, and so does a feed with a single
  // version.
  const std::pair<const char*, bool> cases[] = {{"version/versioninfo.xml", false},
                                                {"version/alert.xml", true},
                                                {"version/forced.xml", true},
                                                {"version/twoparts.xml", true},
                                                {"version/newonly.xml", false}};
  for (const auto& [fixture, newer] : cases) {
    server_.ServeFixture("/versioninfo.xml", fixture);
    EXPECT_EQ(VersionInfoParser::isExistNewVersion(), newer) << fixture;
  }
  const auto r = server_.Requests().back();
  // This check sends a content type and no cookies, just the reverse of the launch check, so the
  // two requests cannot be swapped for each other.
  EXPECT_EQ(r.contentType, "text/xml");
  EXPECT_EQ(r.cookie, "");

  // A stalled service: the answer is NO once the bound has passed, on the main thread and off it.
  ui::UserDefaults::standard().set(AppSettings::kVersionCheckTimeoutKey, 0.3);
  server_.SetFault(FeedFault::Stall, "/versioninfo.xml");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(VersionInfoParser::isExistNewVersion());
  // The limit is ten times the 0.3 second bound, to allow for a slow machine, yet far below the 15
  // seconds for which the double holds a stalled reply.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // Starts as true so that the false checked below has to come from the call on the other thread.
  bool answered = true;
  std::thread other([&] { answered = VersionInfoParser::isExistNewVersion(); });
  ui::RunLoop::runUntil([] { return false; }, 1.0);  // the main loop turns meanwhile
  // The join comes before the result is read, so the other thread has finished writing it.
  other.join();
  EXPECT_FALSE(answered);
  server_.ClearFaults();
  EXPECT_FALSE(VersionInfoParser::isExistNewVersion());  // versioninfo.xml again: up to date
}

TEST_F(FeedServicesTest, StallEndsInTimedOut) {
  // The feed requests have a timeout setting of their own, separate from the bound of the
  // synchronous check.
  ui::UserDefaults::standard().set(AppSettings::kFeedTimeoutKey, 0.3);
  server_.SetFault(FeedFault::Stall);  // the double holds 15 s; the client gives up first
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(check(), std::make_pair(VersionVerdict::Nothing, ui::kHttpErrorTimedOut));
  EXPECT_EQ(fetch("/hotkeys.xml").error, ui::kHttpErrorTimedOut);
  // Two requests time out one after the other, about 0.6 seconds in all, so 5 seconds leaves room
  // and still proves that the client did not wait for the double.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(presenter_->calls.empty());
}

TEST_F(FeedServicesTest, FaultSwitches) {
  struct Case {
    FeedFault fault;
    int error;   // 0: a reply that counts as a success came
    int status;  // the status of the reply that came, also of a refused one
  };
  // A reply with an error status is reported as an error but keeps its status, 404 or 500. A page
  // that is not XML and an empty body count as successes here, because the request layer does not
  // look at the content; the parser reports those, as ListFeedEdgeCases shows.
  const Case cases[] = {
      {FeedFault::NotFound, ui::kHttpErrorBadServerResponse, 404},
      {FeedFault::ServerError, ui::kHttpErrorBadServerResponse, 500},
      {FeedFault::Refused, ui::kHttpErrorCannotConnectToHost, 0},
      {FeedFault::Truncated, ui::kHttpErrorNetworkConnectionLost, 0},
      {FeedFault::NonXml, 0, 200},
      {FeedFault::Empty, 0, 200},
  };
  for (const Case& c : cases) {
    server_.ClearFaults();
    // No path is given, so the fault applies to the search request as well as to the version check
    // made further down.
    server_.SetFault(c.fault);
    const ui::HttpResponse r = fetch("/search?q=x");
    EXPECT_EQ(r.error, c.error) << vexo_double::FeedFaultName(c.fault) << ": " << r.errorText;
    // Zero marks the rows in which no usable reply arrived, so there is no status to compare.
    if (c.status != 0) {
      EXPECT_EQ(r.status, c.status) << vexo_double::FeedFaultName(c.fault);
    }
    // Whatever came back, the version check reacts to nothing.
    EXPECT_EQ(check().first, VersionVerdict::Nothing) << vexo_double::FeedFaultName(c.fault);
  }
  EXPECT_TRUE(presenter_->calls.empty());
  server_.ClearFaults();
  // A fault limited to one path leaves the others alone.
  server_.SetFault(FeedFault::ServerError, "/hotkeys.xml");
  // The two requests differ only in their path, which shows that the limit is applied by path.
  EXPECT_EQ(fetch("/hotkeys.xml").status, 500);
  EXPECT_EQ(fetch("/videoCategory.xml").status, 200);
}

// Records the list operation's delegate calls in their order.
class CountingDelegate : public app::ParseOperationDelegate {
 public:
  // Takes no lock: parse() runs a single operation per delegate and hands the delegate out after
  // the queue has drained.
  void didFinishParsing(const std::vector<app::VideoBasicRecord>& r) override {
    records = r;
    calls.push_back("finish " + std::to_string(r.size()));
  }
  void passTotalToUI(std::optional<int> t) override {
    total = t;
    calls.push_back(t ? "total " + std::to_string(*t) : std::string("total nil"));
  }
  void parseErrorOccurred(const ui::XmlError&) override {
    ++errors;
    calls.push_back("error");
  }
  std::vector<app::VideoBasicRecord> records;
  std::optional<int> total;
  int errors = 0;
  std::vector<std::string> calls;
};

// Parses the body whatever the response's status or error was. Tests that care about those check
// them on the response first.
std::shared_ptr<CountingDelegate> parse(const ui::HttpResponse& r) {
  auto d = std::make_shared<CountingDelegate>();
  ui::OperationQueue q("feed");
  q.addOperation(std::make_shared<app::ParseOperation>(r.body, d));
  q.waitUntilAllOperationsAreFinished();
  return d;
}

// The list feeds the screens may meet, served by the double and parsed as a category page does.
TEST_F(FeedServicesTest, ListFeedEdgeCases) {
  struct Case {
    const char* fixture;  // nullptr: a fault instead
    FeedFault fault;
    std::vector<std::string> calls;
    std::vector<std::optional<std::string>> names;
    std::vector<std::optional<std::string>> images;
  };
  // Each row names either a fixture or a fault, never both. The names and images lists run in
  // parallel, one element per expected record. A total that is not a number reads as 0, while a
  // feed without one gives nil. The feed cut in mid-entry reports the error first and then still
  // delivers its two complete records and the total 9.
  const Case cases[] = {
      {"edge/padded-name.xml", FeedFault::None, {"finish 1", "total nil"}, {"Film "}, {"1.jpg"}},
      {"edge/total-not-a-number.xml", FeedFault::None, {"finish 0", "total 0"}, {}, {}},
      {"edge/total-padded.xml", FeedFault::None, {"finish 0", "total 42"}, {}, {}},
      {"edge/cut-mid-entry.xml", FeedFault::None, {"error", "finish 2", "total 9"}, {"a", "b"}, {"1.jpg", "2.jpg"}},
      {"edge/stray.xml", FeedFault::None, {"finish 2", "total nil"}, {"A", "B"}, {"1.jpg", std::nullopt}},
      {"edge/missing-image.xml", FeedFault::None, {"finish 1", "total nil"}, {"无海报"}, {std::nullopt}},
      {"edge/reopened.xml", FeedFault::None, {"finish 1", "total nil"}, {"b"}, {std::nullopt}},
      {nullptr, FeedFault::Empty, {"error", "finish 0", "total nil"}, {}, {}},
      {nullptr, FeedFault::NonXml, {"error", "finish 0", "total nil"}, {}, {}},
  };
  for (const Case& c : cases) {
    const std::string what = c.fixture ? c.fixture : vexo_double::FeedFaultName(c.fault);
    server_.ClearFaults();
    if (c.fixture) server_.ServeFixture("/search", c.fixture);
    if (c.fault != FeedFault::None) server_.SetFault(c.fault, "/search");
    const ui::HttpResponse r = fetch("/search?q=x");
    // The empty and non-XML replies must pass this check as well. The "error" expected in their
    // rows therefore comes from the parser and not from the request.
    ASSERT_TRUE(r.ok()) << what;
    auto d = parse(r);
    EXPECT_EQ(d->calls, c.calls) << what;
    // The loop below indexes the records by the expected names, so a count that differs has to end
    // the test here.
    ASSERT_EQ(d->records.size(), c.names.size()) << what;
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(d->records[i].videoName, c.names[i]) << what;
      EXPECT_EQ(d->records[i].imageURLString, c.images[i]) << what;
    }
  }
  // The application object's reader keeps the name as the feed gives it and leaves a missing
  // image out.
  server_.ClearFaults();
  server_.ServeFixture("/search", "edge/padded-name.xml");
  EXPECT_EQ(app::CatalogueFeedReader::parserVideoItemWithXML(fetch("/search").body).at(0)["name"].stringValue(),
            "  Film (TS) ");
  server_.ServeFixture("/search", "edge/missing-image.xml");
  EXPECT_FALSE(app::CatalogueFeedReader::parserVideoItemWithXML(fetch("/search").body).at(0).contains("img"));
}

TEST_F(FeedServicesTest, RoutesServeTheFeedsTheScreensAskFor) {
  auto page = parse(fetch("/search?q=&cl=4&np=1"));
  EXPECT_EQ(page->records.size(), 3u);
  EXPECT_EQ(page->total, 42);
  // The np parameter selects the page: 2 brings a different feed, recognised by its first name.
  EXPECT_EQ(parse(fetch("/search?np=2"))->records.at(0).videoName, "第二页");
  // The escaped slashes decode to "../../version/forced". Getting three records, as for page 1,
  // shows that the ordinary list was served and not the version file.
  EXPECT_EQ(parse(fetch("/search?np=..%2F..%2Fversion%2Fforced"))->records.size(), 3u);  // no way out
  // This switch is not a failure. It makes the double answer with the Chinese variant of the feed,
  // which has one record and must parse without an error.
  server_.SetFault(FeedFault::Chinese, "/search");
  auto zh = parse(fetch("/search?np=1"));
  EXPECT_EQ(zh->records.size(), 1u);
  EXPECT_EQ(zh->errors, 0);
  server_.ClearFaults();

  // In both detail paths the directory equals the id divided by 1000: 123 for 123456 and 0 for
  // 999. The first is answered with named sources, the second with plain list links.
  EXPECT_NE(fetch("/123/123456.xml").text().find("youku"), std::string::npos);
  EXPECT_NE(fetch("/0/999.xml").text().find("<list>"), std::string::npos);
  // This route answers with script text, not XML, and the requested id has to appear in it, spaces
  // included.
  EXPECT_NE(fetch("/re?mid=999").text().find("jse.movList.searchData[ 999 ].push"), std::string::npos);
  const ui::HttpResponse poster = fetch("/movies/126X168/123456.jpg");
  EXPECT_EQ(poster.header("Content-Type"), "image/png");
  // These are the first four bytes of the PNG signature. The hex escape ends at "P", which is not
  // a hex digit, so the literal is the byte 0x89 followed by the three letters.
  EXPECT_EQ(std::string(poster.body.begin(), poster.body.begin() + 4), "\x89PNG");
  EXPECT_EQ(fetch("/thehotmovie_2.xml").status, 200);
  EXPECT_EQ(fetch("/popularvariety_2.xml").status, 200);
  EXPECT_EQ(fetch("/nothing/here/at/all").status, 404);
  // The log also holds the request that got a 404, so the cookie is shown to be sent whatever the
  // answer turns out to be.
  for (const auto& r : server_.Requests()) EXPECT_NE(r.cookie.find("AppVersion=1.2.0"), std::string::npos) << r.target;

  FeedDouble other(VEXO_FEED_FIXTURES);
  std::string error;
  // The double listens on loopback addresses alone: both the all-interfaces address and an
  // ordinary private one are refused, and the message names the permitted range.
  EXPECT_FALSE(other.Start("0.0.0.0", 0, &error));
  EXPECT_FALSE(other.Start("10.1.2.3", 0, &error));
  EXPECT_NE(error.find("127.0.0.0/8"), std::string::npos);
}

#ifdef VEXO_FEED_DOUBLE_BIN
// Runs the double as a separate process. Its first output line gives the address, the client is
// pointed there, and after SIGTERM the exit status and the log are checked.
TEST_F(FeedServicesTest, ProgramServesUntilTerminated) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child the pipe's write end becomes standard output, and the read end, which only the
  // parent uses, is closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string log = home_ + "/feed.log";
  std::vector<std::string> args = {VEXO_FEED_DOUBLE_BIN, "--bind",           "127.0.0.2", "--port", "0",
                                   "--fixtures",         VEXO_FEED_FIXTURES, "--log",     log,      "--fault",
                                   "500:/hotkeys.xml"};
  // The pointers refer to the strings in args, which must therefore stay alive and unchanged until
  // the spawn. The null at the end marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to close its copy of the write end. Otherwise, if the program died without
  // printing, the read below would never see the end of the pipe and would block.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[256] = {};
  // Reading this line also serves as the wait for readiness: no request is made before the program
  // has announced its address.
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  fclose(f);
  const std::string listening = line;
  ASSERT_EQ(listening.rfind("listening on 127.0.0.2:", 0), 0u) << listening;
  const std::string host = listening.substr(13, listening.size() - 14);
  ui::UserDefaults::standard().set(AppSettings::kCatalogueHostKey, host);
  // The cookie domain has to follow the new address, because the log check below expects the
  // cookies to have reached the program.
  ui::UserDefaults::standard().set(AppSettings::kCookieDomainKey, "127.0.0.2");
  presenter_->calls.clear();
  // The in-process double would now force an update, so the verdict Nothing below proves that the
  // answer came from the program.
  server_.ServeFixture("/versioninfo.xml", "version/forced.xml");  // the in-process double is not asked
  EXPECT_EQ(check(), std::make_pair(VersionVerdict::Nothing, 0));  // its versioninfo.xml: up to date
  bool done = false;
  int status = 0;
  app::FeedRequest::fetch(AppSettings::url(host, "/hotkeys.xml"), [&](const ui::HttpResponse& r) {
    status = r.status;
    done = true;
  });
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return done; }, 20));
  EXPECT_EQ(status, 500);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int exitStatus = -1;
  ASSERT_EQ(waitpid(pid, &exitStatus, 0), pid);
  // The program must handle the signal and exit with 0. Had SIGTERM simply killed it, WIFEXITED
  // would be false.
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
  // Read after waitpid, when the program has ended and can write no more to its log.
  const std::string logged = uitest::readBytes(log);
  // The expected text stops at "Device=" because the model that follows depends on the machine.
  EXPECT_NE(logged.find("GET /versioninfo.xml status=200 fault=none cookie=\"AppVersion=1.2.0; Device="),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("GET /hotkeys.xml status=500 fault=500"), std::string::npos) << logged;
}
#endif

}  // namespace
