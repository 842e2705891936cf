// The HTTP client against a loopback server: exact request cookies, the shared cookie store,
// the idle time-out (-1001, idle on the wire only), completions on the main thread, the
// blocking form and refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "LoopbackHttpServer.h"
#include "UiTestSupport.h"
#include "ui/HttpClient.h"
#include "ui/RunLoop.h"

using ui::HttpClient;
using ui::HttpCookie;
using ui::HttpRequest;
using ui::HttpResponse;
using uitest::LoopbackHttpServer;

namespace {

class HttpTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ui::HttpCookieStore::shared().clear();
  }

  // Sends and pumps the main loop until the completion ran; checks it ran on the main thread.
  HttpResponse fetch(HttpRequest r, double limit = 20) {
    std::optional<HttpResponse> got;
    HttpClient::send(std::move(r), [&](const HttpResponse& resp) {
      EXPECT_TRUE(ui::RunLoop::isMainThread());
      got = resp;
    });
    EXPECT_TRUE(ui::RunLoop::runUntil([&] { return got.has_value(); }, limit));
    return got.value_or(HttpResponse{});
  }

  static std::vector<HttpCookie> catalogueCookies(const std::string& domain) {
    return {HttpCookie::make("AppVersion", "1.2.0", domain, "/", 3600),
            HttpCookie::make("Device", "Linux", domain, "/", 3600)};
  }
};

TEST_F(HttpTest, RequestCookiesArriveExactlyAndCompletionRunsOnMain) {
  LoopbackHttpServer server([](const uitest::HttpRequestSeen& r) {
    return LoopbackHttpServer::reply(200, "<versioninfo/>" + r.path, "X-Test: yes\r\n");
  });
  HttpRequest r;
  r.url = server.url("/versioninfo.xml");
  r.cookies = catalogueCookies("127.0.0.1");
  r.cookies.push_back(HttpCookie::make("Other", "site", "example.com", "/", 3600));  // another host's
  r.cookies.push_back(HttpCookie::make("Old", "gone", "127.0.0.1", "/", -10));       // expired
  r.cookies.push_back(HttpCookie::make("Deep", "x", "127.0.0.1", "/api", 3600));     // another path
  r.cookies.push_back(HttpCookie::make("Bad", "a;b", "127.0.0.1", "/", 3600));       // unsafe value
  const HttpResponse resp = fetch(r);
  ASSERT_TRUE(resp.ok()) << resp.errorText;
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.text(), "<versioninfo/>/versioninfo.xml");
  EXPECT_EQ(resp.header("x-test"), "yes");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].cookieHeaders.size(), 1u);
  EXPECT_EQ(seen[0].cookieHeaders[0], "AppVersion=1.2.0; Device=Linux");
}

TEST(HttpCookieTest, MatchingRulesAndStore) {
  struct Case {
    std::string domain, path;
    bool hostOnly, secure;
    double expires;
    std::string host, reqPath;
    bool https, match;
  };
  const Case cases[] = {
      {"example.com", "/", false, false, 0, "example.com", "/a", false, true},
      {".example.com", "/", false, false, 0, "img.example.com", "/a", false, true},
      {"example.com", "/", true, false, 0, "img.example.com", "/a", false, false},  // host-only
      {"example.com", "/", false, false, 0, "badexample.com", "/", false, false},
      {"example.com", "/", false, false, 0, "example.com.evil.net", "/", false, false},
      {"example.com", "/api", false, false, 0, "example.com", "/api/x", false, true},
      {"example.com", "/api", false, false, 0, "example.com", "/apix", false, false},
      {"example.com", "/", false, true, 0, "example.com", "/", false, false},  // secure over http
      {"example.com", "/", false, true, 0, "example.com", "/", true, true},
      {"example.com", "/", false, false, 100, "example.com", "/", false, false},  // expired
      {"", "/", false, false, 0, "anything.net", "/", false, true},
      {"EXAMPLE.com", "/", false, false, 0, "Example.COM", "/", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain + " " + c.host + c.reqPath);
    HttpCookie k;
    k.name = "n";
    k.value = "v";
    k.domain = c.domain;
    k.path = c.path;
    k.hostOnly = c.hostOnly;
    k.secure = c.secure;
    k.expires = c.expires;
    EXPECT_EQ(k.matches(c.host, c.reqPath, c.https, 1000), c.match);
  }
  EXPECT_FALSE(HttpCookie::make("a b", "v", "", "/", 10).isValid());
  EXPECT_FALSE(HttpCookie::make("a", "v\r\nSet-Cookie: x", "", "/", 10).isValid());
  // The store replaces by name, domain and path, and an expired cookie deletes its match.
  ui::HttpCookieStore store;
  store.setCookie(HttpCookie::make("s", "1", "h.test", "/", 100));
  store.setCookie(HttpCookie::make("s", "2", "h.test", "/", 100));
  ASSERT_EQ(store.cookies().size(), 1u);
  EXPECT_EQ(store.cookiesForUrl("http://h.test/x")[0].value, "2");
  EXPECT_TRUE(store.cookiesForUrl("http://other.test/x").empty());
  store.setCookie(HttpCookie::make("s", "", "h.test", "/", -1));
  EXPECT_TRUE(store.cookies().empty());
  EXPECT_EQ(ui::cookieHeader(
                {HttpCookie::make("AppVersion", "1.2.0", "", "/", 1), HttpCookie::make("Device", "Linux", "", "/", 1)}),
            "AppVersion=1.2.0; Device=Linux");
}

// Many replies in flight at once, each finishing while Qt's own network thread tears down the
// connection behind it: every completion runs once, on the main thread, with its own body, and
// the client's per-reply slots are released on the client's thread (the thread checker sees
// any that Qt's thread would free).
TEST_F(HttpTest, ManyRepliesInFlightEachCompleteOnceWithTheirOwnBody) {
  LoopbackHttpServer server([](const uitest::HttpRequestSeen& r) {
    return LoopbackHttpServer::reply(200, "poster" + r.path + std::string(2000, 'x'));
  });
  constexpr int kRounds = 4, kPerRound = 24;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<int> completions(kPerRound, 0);
    std::vector<std::string> bodies(kPerRound);
    for (int i = 0; i < kPerRound; ++i) {
      HttpRequest r;
      r.url = server.url("/p" + std::to_string(round) + "_" + std::to_string(i));
      HttpClient::send(std::move(r), [&, i](const HttpResponse& resp) {
        EXPECT_TRUE(ui::RunLoop::isMainThread());
        EXPECT_TRUE(resp.ok()) << resp.errorText;
        ++completions[i];
        bodies[i] = resp.text();
      });
    }
    const bool done = ui::RunLoop::runUntil(
        [&] { return std::all_of(completions.begin(), completions.end(), [](int n) { return n > 0; }); }, 60);
    ASSERT_TRUE(done) << "round " << round;
    ui::RunLoop::runUntil([] { return false; }, 0.05);  // a stray second completion would run here
    for (int i = 0; i < kPerRound; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(completions[i], 1);
      EXPECT_EQ(bodies[i], "poster/p" + std::to_string(round) + "_" + std::to_string(i) + std::string(2000, 'x'));
    }
  }
}

TEST_F(HttpTest, StallBeyondTheTimeoutGivesMinus1001) {
  LoopbackHttpServer server([](const uitest::HttpRequestSeen&) { return std::string(LoopbackHttpServer::kStall); });
  HttpRequest r;
  r.url = server.url("/hotkeys.xml");
  r.timeoutSeconds = 0.3;
  const auto t0 = std::chrono::steady_clock::now();
  const HttpResponse resp = fetch(r);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(resp.error, ui::kHttpErrorTimedOut);
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(10));
  // The blocking form times out the same way.
  EXPECT_EQ(HttpClient::sendSynchronous(r).error, ui::kHttpErrorTimedOut);
}

// The time-out counts idle time only: a reply whose bytes keep coming, each part sooner than the
// time-out but the whole far later, arrives whole.
TEST_F(HttpTest, BytesThatKeepComingRestartTheIdleTimeOut) {
  std::string body;
  for (int i = 0; i < 6; ++i) body += std::string(LoopbackHttpServer::kPause) + "part" + std::to_string(i) + ";";
  const std::string expected = "part0;part1;part2;part3;part4;part5;";
  LoopbackHttpServer server([&](const uitest::HttpRequestSeen&) {
    // The headers at once, then the body in six parts 0.3 s apart.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(expected.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
  });
  HttpRequest r;
  r.url = server.url("/slow.xml");
  r.timeoutSeconds = 1;
  const auto t0 = std::chrono::steady_clock::now();
  const HttpResponse resp = fetch(r);
  ASSERT_TRUE(resp.ok()) << resp.errorText;
  EXPECT_EQ(resp.text(), expected);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));  // longer than the time-out
}

// The time-out counts idle time on the wire only: a request that waits for one of its host's
// connections to come free (every one busy with a slow but live reply) is not idle meanwhile,
// and goes out and is answered once a connection is free, however long it waited.
TEST_F(HttpTest, ARequestWaitingForAFreeConnectionIsNotTimedOut) {
  std::string slowBody;
  for (int i = 0; i < 8; ++i) slowBody += std::string(LoopbackHttpServer::kPause) + "part" + std::to_string(i) + ";";
  const std::string slowExpected = "part0;part1;part2;part3;part4;part5;part6;part7;";
  LoopbackHttpServer server([&](const uitest::HttpRequestSeen& r) -> std::string {
    if (r.path == "/quick.xml") return LoopbackHttpServer::reply(200, "quick");
    // The headers at once, then the body in eight parts 0.3 s apart: never idle for the
    // time-out, busy for more than twice its length.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(slowExpected.size()) +
           "\r\nConnection: close\r\n\r\n" + slowBody;
  });
  // More slow replies than the client opens connections to one host, so the last request waits.
  constexpr int kSlow = 8;
  std::vector<std::optional<HttpResponse>> slow(kSlow);
  for (int i = 0; i < kSlow; ++i) {
    HttpRequest r;
    r.url = server.url("/slow" + std::to_string(i) + ".xml");
    r.timeoutSeconds = 1;
    HttpClient::send(std::move(r), [&slow, i](const HttpResponse& resp) { slow[i] = resp; });
  }
  HttpRequest quick;
  quick.url = server.url("/quick.xml");
  quick.timeoutSeconds = 1;
  const auto t0 = std::chrono::steady_clock::now();
  const HttpResponse resp = fetch(quick, 60);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(resp.ok()) << resp.error << " " << resp.errorText;
  EXPECT_EQ(resp.text(), "quick");
  // It did wait behind the slow replies, longer than its own time-out.
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  ASSERT_TRUE(ui::RunLoop::runUntil(
      [&] { return std::all_of(slow.begin(), slow.end(), [](const auto& r) { return r.has_value(); }); }, 60));
  for (int i = 0; i < kSlow; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(slow[i]->ok()) << slow[i]->errorText;
    EXPECT_EQ(slow[i]->text(), slowExpected);
  }
}

// A request written to a connection kept open from an earlier reply is on the wire as well: a
// server that then falls silent times it out.
TEST_F(HttpTest, ASilentReplyOnAReusedConnectionTimesOut) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sin);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sin), len), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(sin.sin_port));
  // One connection: the first request is answered and the connection kept, the second is read
  // and never answered. Requests that came on another connection would be seen here too.
  std::atomic<int> heads{0}, connections{0};
  std::thread server([&] {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ++connections;
    std::string in;
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      size_t end;
      while ((end = in.find("\r\n\r\n")) != std::string::npos) {
        in.erase(0, end + 4);
        if (++heads == 1) {
          const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
          send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
      }
    }
    close(fd);
  });
  HttpRequest first;
  first.url = base + "/first";
  first.timeoutSeconds = 5;
  const HttpResponse kept = fetch(first);
  EXPECT_TRUE(kept.ok()) << kept.errorText;
  EXPECT_EQ(kept.text(), "ok");

  HttpRequest second;
  second.url = base + "/second";
  second.timeoutSeconds = 0.3;
  const auto t0 = std::chrono::steady_clock::now();
  const HttpResponse silent = fetch(second, 15);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(silent.error, ui::kHttpErrorTimedOut) << silent.errorText;
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(heads.load(), 2) << "the second request came on the kept connection";
  EXPECT_EQ(connections.load(), 1);
  shutdown(listener, SHUT_RDWR);
  close(listener);
  server.join();
}

TEST_F(HttpTest, SharedCookieStoreKeepsAndSendsServerCookies) {
  LoopbackHttpServer server([](const uitest::HttpRequestSeen& r) {
    if (r.path == "/action/verify.jsp")
      return LoopbackHttpServer::reply(200, "PNG",
                                       "Set-Cookie: JSESSIONID=abc123; Path=/\r\n"
                                       "Set-Cookie: evil=1; Domain=example.com\r\n");
    if (r.path == "/redirect") return LoopbackHttpServer::reply(302, "", "Location: /comment\r\n");
    return LoopbackHttpServer::reply(200, "ok");
  });
  HttpRequest verify;
  verify.url = server.url("/action/verify.jsp");
  verify.useCookieStore = true;
  ASSERT_TRUE(fetch(verify).ok());
  const auto stored = ui::HttpCookieStore::shared().cookies();
  ASSERT_EQ(stored.size(), 1u);  // the cookie for another domain was refused
  EXPECT_EQ(stored[0].name, "JSESSIONID");

  HttpRequest post;
  post.method = "POST";
  post.url = server.url("/redirect");
  post.body = ui::Data{'a', '=', '1'};
  post.useCookieStore = true;
  const HttpResponse resp = HttpClient::sendSynchronous(post);  // the blocking form, on main
  ASSERT_TRUE(resp.ok()) << resp.errorText;
  EXPECT_EQ(resp.text(), "ok");
  EXPECT_EQ(resp.url, server.url("/comment"));

  HttpRequest plain;
  plain.url = server.url("/plain");
  ASSERT_TRUE(fetch(plain).ok());

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "a=1");
  ASSERT_EQ(seen[1].cookieHeaders.size(), 1u);
  EXPECT_EQ(seen[1].cookieHeaders[0], "JSESSIONID=abc123");
  EXPECT_EQ(seen[2].method, "GET");  // a 302 after a POST continues as GET
  EXPECT_EQ(seen[2].path, "/comment");
  ASSERT_EQ(seen[2].cookieHeaders.size(), 1u);
  EXPECT_TRUE(seen[3].cookieHeaders.empty());  // store off: no cookies
}

TEST_F(HttpTest, FailuresRefusalsAndCancel) {
  LoopbackHttpServer server([](const uitest::HttpRequestSeen& r) {
    if (r.path == "/missing") return LoopbackHttpServer::reply(404, "nope");
    return std::string(LoopbackHttpServer::kStall);
  });
  struct Case {
    std::string url;
    int error;
  };
  // A closed port: bind one and let it go.
  int closedPort = 0;
  {
    LoopbackHttpServer tmp([](const uitest::HttpRequestSeen&) { return std::string(); });
    closedPort = tmp.port();
  }
  const Case cases[] = {
      {"file:///etc/passwd", ui::kHttpErrorUnsupportedURL},
      {"ftp://127.0.0.1/x", ui::kHttpErrorUnsupportedURL},
      {"not a url", ui::kHttpErrorBadURL},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/", ui::kHttpErrorCannotConnectToHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HttpRequest r;
    r.url = c.url;
    EXPECT_EQ(fetch(r).error, c.error);
  }
  // An HTTP error status is a reply, not a failure.
  HttpRequest missing;
  missing.url = server.url("/missing");
  const HttpResponse m = fetch(missing);
  EXPECT_TRUE(m.ok());
  EXPECT_EQ(m.status, 404);
  EXPECT_EQ(m.text(), "nope");
  // Header injection is refused before anything is sent.
  HttpRequest inject;
  inject.url = server.url("/x");
  inject.headers.push_back({"X-A", "1\r\nX-Injected: 2"});
  EXPECT_EQ(fetch(inject).error, ui::kHttpErrorUnknown);
  // A cancelled request never completes.
  bool completed = false;
  HttpRequest slow;
  slow.url = server.url("/slow");
  const uint64_t id = HttpClient::send(slow, [&](const HttpResponse&) { completed = true; });
  ui::RunLoop::runUntil([&] { return server.requests().size() >= 2; }, 10);
  HttpClient::cancel(id);
  ui::RunLoop::runUntil([] { return false; }, 0.3);
  EXPECT_FALSE(completed);
  // The blocking form from a worker thread.
  HttpResponse fromWorker;
  std::thread w([&] { fromWorker = HttpClient::sendSynchronous(missing); });
  w.join();
  EXPECT_EQ(fromWorker.status, 404);
}

// The close at the process's end (in a child process of its own: the network thread does not
// come back): a request whose server never answers ends as cancelled, the network thread ends
// within the bound, and a later request fails at once without a network thread.
TEST_F(HttpTest, CloseForExitEndsRequestsAndTheNetworkThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The child ends without the fixture's tear-down: its home goes first.
        auto end = [this](int code) {
          homeDir_.reset();
          std::_Exit(code);
        };
        // Listens and never accepts: the request waits for its reply.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(sin);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sin), len) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
          end(3);
        HttpRequest r;
        r.url = "http://127.0.0.1:" + std::to_string(ntohs(sin.sin_port)) + "/never";
        bool completed = false;  // with a reply
        HttpClient::send(r, [&](const HttpResponse& resp) { completed = resp.ok(); });
        ui::RunLoop::runUntil([] { return false; }, 0.3);
        const auto t0 = std::chrono::steady_clock::now();
        if (!HttpClient::closeForExit(5)) end(4);
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(3)) end(5);
        if (HttpClient::sendSynchronous(r).ok()) end(6);
        ui::RunLoop::runUntil([] { return false; }, 0.1);
        end(completed ? 7 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
