// The local HTTP file server: ranges of the served files, refused traversal, methods and scripts,
// a growing file at its current length, a second start, a stop and restart, failed starts; films
// still arriving: a gone client ends its worker, finished films leave the table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "media/FileSessionSink.h"
#include "media/HttpServer.h"
#include "media/MediaTestSupport.h"
#include "ui/Paths.h"

namespace {

using Reply = mediatest::HttpReply;

// One raw request to 127.0.0.1:port; the whole answer.
Reply Ask(int port, const std::string& request) { return mediatest::AskHttp("127.0.0.1", port, request); }

class HttpServerTest : public mediatest::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    m_root = ui::Paths::caches();
    SetHttpServerPort(0);
    StartServer();
  }
  void TearDown() override {
    StopHttpServer();
    if (m_thread.joinable()) m_thread.join();
    SetHttpServerPort(9890);
    MediaTest::TearDown();
  }
  void StartServer() {
    m_thread = std::thread([this] { startHttpServer(m_root.c_str(), 0, nullptr); });
    ASSERT_TRUE(WaitHttpServerStarted(20));
    m_port = GetHttpServerPort();
    ASSERT_GT(m_port, 0);
  }
  std::string m_root;
  std::thread m_thread;
  int m_port = 0;
};

TEST_F(HttpServerTest, RangesMatchTheFileBytes) {
  const mediatest::Bytes data = mediatest::RandomBytes(1 << 20, 5);
  const std::string file(data.begin(), data.end());
  ASSERT_TRUE(mediatest::WriteFileBytes(m_root + "/0123456789ABCDEFGHIJKLMNOPQRSTUV.mp4", data));
  struct Case {
    const char* range;
    int status;
    size_t first, length;
  };
  const Case cases[] = {
      {"", 200, 0, 1 << 20},
      {"bytes=0-99", 206, 0, 100},
      {"bytes=1000-", 206, 1000, (1 << 20) - 1000},
      {"bytes=-500", 200, 0, 1 << 20},  // the library ignores suffix ranges: the whole file, which is allowed
      {"bytes=1048575-1048575", 206, 1048575, 1},
      {"bytes=300000-2000000", 206, 300000, (1 << 20) - 300000},
  };
  for (const Case& k : cases) {
    std::string req = "GET /0123456789ABCDEFGHIJKLMNOPQRSTUV.mp4 HTTP/1.1\r\nHost: 127.0.0.1";
    if (*k.range) req += std::string("\r\nRange: ") + k.range;
    const Reply r = Ask(m_port, req);
    EXPECT_EQ(r.status, k.status) << k.range;
    EXPECT_TRUE(r.body == file.substr(k.first, k.length)) << k.range << ": " << r.body.size() << " bytes";
  }
  const Reply past = Ask(m_port, "GET /0123456789ABCDEFGHIJKLMNOPQRSTUV.mp4 HTTP/1.1\r\nRange: bytes=2000000-");
  EXPECT_EQ(past.status, 416);
  EXPECT_NE(past.head.find("Content-Range: bytes */1048576"), std::string::npos) << past.head;
  const Reply head = Ask(m_port, "HEAD /0123456789ABCDEFGHIJKLMNOPQRSTUV.mp4 HTTP/1.1");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

TEST_F(HttpServerTest, TraversalListingsMethodsAndScriptsRefused) {
  ASSERT_TRUE(mediatest::WriteFileBytes(m_root + "/../secret.txt", {'s', 'e', 'c'}));
  ASSERT_TRUE(ui::Paths::createFolder(m_root + "/sub"));
  ASSERT_TRUE(mediatest::WriteFileBytes(m_root + "/sub/f.mp4", {'f'}));
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/sub/%2E%2E/%2e%2e/secret.txt",
                           "/sub/..%2f..%2fsecret.txt", "/sub/../../secret.txt"}) {
    const Reply r = Ask(m_port, std::string("GET ") + path + " HTTP/1.1");
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body.find("sec"), std::string::npos) << path;
  }
  EXPECT_EQ(Ask(m_port, "GET /sub/f.mp4 HTTP/1.1").body, "f");
  for (const char* folder : {"/", "/sub/"}) {
    const Reply r = Ask(m_port, std::string("GET ") + folder + " HTTP/1.1");
    EXPECT_NE(r.status, 200) << folder;
    EXPECT_EQ(r.body.find("f.mp4"), std::string::npos) << folder;
  }
  for (const char* method : {"PUT", "DELETE", "MKCOL", "PROPFIND", "POST"}) {
    const Reply r = Ask(m_port, std::string(method) + " /sub/f.mp4 HTTP/1.1\r\nContent-Length: 0");
    EXPECT_EQ(r.status, 405) << method;
  }
  struct stat st;
  EXPECT_EQ(stat((m_root + "/sub/f.mp4").c_str(), &st), 0);
  // Files that look like scripts are served as bytes, never run.
  const std::string script = "#!/bin/sh\necho RAN > " + m_root + "/ran\n";
  ASSERT_TRUE(mediatest::WriteFileBytes(m_root + "/x.cgi", mediatest::Bytes(script.begin(), script.end())));
  chmod((m_root + "/x.cgi").c_str(), 0755);
  const std::string ssi = "<!--#exec cmd=\"touch " + m_root + "/ran\" -->";
  ASSERT_TRUE(mediatest::WriteFileBytes(m_root + "/x.shtml", mediatest::Bytes(ssi.begin(), ssi.end())));
  EXPECT_EQ(Ask(m_port, "GET /x.cgi HTTP/1.1").body, script);
  EXPECT_EQ(Ask(m_port, "GET /x.shtml HTTP/1.1").body, ssi);
  EXPECT_NE(stat((m_root + "/ran").c_str(), &st), 0);
  EXPECT_EQ(Ask(m_port, "GET /x.cgi HTTP/1.1\r\nOrigin: http://evil.example").head.find("Access-Control-Allow-Origin"),
            std::string::npos);
}

TEST_F(HttpServerTest, GrowingFileIsServedAtItsCurrentLength) {
  const std::string path = m_root + "/growing.mp4";
  std::ofstream(path, std::ios::binary) << std::string(1000, 'a');
  Reply r = Ask(m_port, "GET /growing.mp4 HTTP/1.1");
  EXPECT_EQ(r.body, std::string(1000, 'a'));
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(500, 'b');
  r = Ask(m_port, "GET /growing.mp4 HTTP/1.1\r\nRange: bytes=900-");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, std::string(100, 'a') + std::string(500, 'b'));
  // A player ahead of the file learns its current length; once the bytes are there it gets them.
  r = Ask(m_port, "GET /growing.mp4 HTTP/1.1\r\nRange: bytes=1500-1599");
  EXPECT_EQ(r.status, 416);
  EXPECT_NE(r.head.find("Content-Range: bytes */1500"), std::string::npos) << r.head;
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(100, 'c');
  r = Ask(m_port, "GET /growing.mp4 HTTP/1.1\r\nRange: bytes=1500-1599");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, std::string(100, 'c'));
}

TEST_F(HttpServerTest, SecondStartStopAndRestart) {
  ASSERT_TRUE(mediatest::WriteFileBytes(m_root + "/a.mp4", {'a'}));
  // A second start returns at once and the first server keeps serving.
  startHttpServer(m_root.c_str(), 0, nullptr);
  EXPECT_TRUE(IsHttpServerRunning());
  EXPECT_EQ(Ask(m_port, "GET /a.mp4 HTTP/1.1").body, "a");
  StopHttpServer();
  m_thread.join();  // the blocked start has returned
  EXPECT_FALSE(IsHttpServerRunning());
  EXPECT_EQ(Ask(m_port, "GET /a.mp4 HTTP/1.1").status, 0);
  StartServer();
  EXPECT_EQ(Ask(m_port, "GET /a.mp4 HTTP/1.1").body, "a");
}

// A stop that comes while a start is under way stops the server that start brings up: the
// blocked start returns and no server is left. Once closed for the process's end, a start (one
// queued before the close included) fails at once.
TEST_F(HttpServerTest, AStopDuringTheStartAndTheCloseLeaveNoServer) {
  StopHttpServer();
  m_thread.join();
  std::thread stopper;
  SetHttpServerStartHookForTest([&stopper] {
    // The stop comes now, while this start is under way; the start goes on a little later.
    stopper = std::thread([] { StopHttpServer(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread start([this, returned] {
    startHttpServer(m_root.c_str(), 0, nullptr);
    *returned = true;
  });
  for (int i = 0; i < 500 && !*returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool ended = *returned;
  SetHttpServerStartHookForTest(nullptr);
  if (!ended) StopHttpServer();  // the start outlived its stop: let it go before failing
  start.join();
  stopper.join();
  EXPECT_TRUE(ended) << "the start outlived the stop";
  EXPECT_FALSE(IsHttpServerRunning());

  CloseHttpServer();
  std::thread late([this] { startHttpServer(m_root.c_str(), 0, nullptr); });
  EXPECT_FALSE(WaitHttpServerStarted(5));
  late.join();
  EXPECT_FALSE(IsHttpServerRunning());
  ReopenHttpServerForTest();
  StartServer();
  EXPECT_TRUE(IsHttpServerRunning());
}

TEST_F(HttpServerTest, FailedStartsReturnWithoutAServer) {
  StopHttpServer();
  m_thread.join();
  // The port is taken by another listener.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sin);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len), 0);
  SetHttpServerPort(ntohs(sin.sin_port));
  startHttpServer(m_root.c_str(), 0, nullptr);  // returns: no server to wait for
  EXPECT_FALSE(IsHttpServerRunning());
  close(fd);
  SetHttpServerPort(0);
  startHttpServer((m_root + "/no-such-folder").c_str(), 0, nullptr);
  EXPECT_FALSE(IsHttpServerRunning());
  startHttpServer(nullptr, 0, nullptr);
  EXPECT_FALSE(IsHttpServerRunning());
}

// A film still arriving, served through its session: one sink and its fake session.
struct ArrivingFilm {
  ArrivingFilm(const std::string& hash, size_t size, size_t available) : sink(new CFileSessionSink()) {
    sink->SetCurFileSize(static_cast<long long>(size));
    sink->SetHashName(hash);
    session = std::make_unique<mediatest::FakeFileSession>(mediatest::RandomBytes(size, 7), sink);
    session->m_available = available;
    sink->AttachSession(session.get());
  }
  ~ArrivingFilm() {
    if (!sink) return;
    sink->DetachSession();
    sink->Release();
  }
  CFileSessionSink* sink;
  std::unique_ptr<mediatest::FakeFileSession> session;
};

TEST_F(HttpServerTest, AGoneClientEndsItsWorkerWaitingForBytes) {
  const std::string hash = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  ArrivingFilm film(hash, 1 << 20, 1000);
  ASSERT_TRUE(HttpServerAddFilm(hash.c_str(), film.sink->GetSinkId()));
  const int idle = film.sink->GetRefCount();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(static_cast<uint16_t>(m_port));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
  const std::string req = "GET /" + hash + ".mp4 HTTP/1.1\r\nRange: bytes=500000-\r\n\r\n";
  ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  // The worker holds the film's sink while it waits for bytes that do not come.
  ASSERT_TRUE(PumpUntil([&] { return film.sink->GetRefCount() > idle && film.session->m_nReads.load() > 2; }, 10));
  close(fd);
  EXPECT_TRUE(PumpUntil([&] { return film.sink->GetRefCount() == idle; }, 5)) << "the worker still waits";
  const int reads = film.session->m_nReads.load();
  Pump(0.3);
  EXPECT_EQ(film.session->m_nReads.load(), reads);
}

TEST_F(HttpServerTest, FinishedFilmsLeaveTheTable) {
  const std::string a = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", b = "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U";
  // Films named by earlier cases have gone: they leave as these are named.
  auto first = std::make_unique<ArrivingFilm>(a, 4096, 4096);
  ArrivingFilm second(b, 4096, 4096);
  ASSERT_TRUE(HttpServerAddFilm(a.c_str(), first->sink->GetSinkId()));
  ASSERT_TRUE(HttpServerAddFilm(b.c_str(), second.sink->GetSinkId()));
  EXPECT_EQ(HttpServerFilmCount(), 2u);
  // The first film has arrived whole: it leaves at its next request, served from disk.
  first->sink->OnFileComplete();
  EXPECT_EQ(Ask(m_port, "GET /" + a + ".mp4 HTTP/1.1").status, 404);
  EXPECT_EQ(HttpServerFilmCount(), 1u);
  // The second one's sink goes: it leaves when the next film is named.
  const mediatest::Bytes body = second.session->m_data;
  const Reply served = Ask(m_port, "GET /" + b + ".mp4 HTTP/1.1");
  EXPECT_EQ(served.status, 200);
  EXPECT_TRUE(served.body == std::string(body.begin(), body.end()));
  second.sink->DetachSession();
  second.sink->Release();
  second.sink = nullptr;
  first.reset();
  ArrivingFilm third(a, 4096, 4096);
  ASSERT_TRUE(HttpServerAddFilm(a.c_str(), third.sink->GetSinkId()));
  EXPECT_EQ(HttpServerFilmCount(), 1u);
}

}  // namespace
