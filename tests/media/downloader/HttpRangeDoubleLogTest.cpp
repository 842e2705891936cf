// The HTTP range double's request log, which the downloader tests count blocks by: an entry is
// there with its status as soon as its answer's head is, and a ClearLog holds against answers
// still under way.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "doubles/httprange/HttpRangeDouble.h"

namespace {

using vexo_double::CHttpRangeDouble;
using vexo_double::HttpRangeFaults;

// A client connection to the double.
class RawRangeClient {
 public:
  explicit RawRangeClient(uint16_t port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
    if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) Close();
  }
  ~RawRangeClient() { Close(); }
  RawRangeClient(const RawRangeClient&) = delete;
  RawRangeClient& operator=(const RawRangeClient&) = delete;

  bool Send(const std::string& request) {
    const std::string out = request + "\r\n\r\n";
    return m_fd >= 0 && send(m_fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
  }
  // Reads until the answer's head has arrived; false when the connection ends first.
  bool ReadHead() {
    char buf[4096];
    while (m_got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
      if (n <= 0) return false;
      m_got.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Reads to the end of the answer.
  void ReadAll() {
    char buf[4096];
    for (ssize_t n; (n = recv(m_fd, buf, sizeof(buf), 0)) > 0;) m_got.append(buf, static_cast<size_t>(n));
  }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  const std::string& Got() const { return m_got; }

 private:
  int m_fd = -1;
  std::string m_got;
};

class HttpRangeDoubleLogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.Start());
    m_server.AddContent("/a.bin", vexo_double::GeneratedContent(1 << 20, 1));
    m_server.AddContent("/b.bin", vexo_double::GeneratedContent(1000, 2));
    // The first answer with a body goes silent after its first bytes until its client goes.
    HttpRangeFaults f;
    f.stall = 1;
    f.stallAfter = 1000;
    m_server.SetFaults(f);
  }
  void TearDown() override { m_server.Stop(); }

  CHttpRangeDouble m_server;
};

TEST_F(HttpRangeDoubleLogTest, AnEntryHasItsStatusOnceItsHeadHasArrived) {
  RawRangeClient a(m_server.Port());
  ASSERT_TRUE(a.Send("GET /a.bin HTTP/1.1\r\nRange: bytes=262144-524287"));
  ASSERT_TRUE(a.ReadHead());
  // The answer is still under way (stalled): a client that counts what it asked for sees it.
  const std::vector<vexo_double::HttpRangeRequest> log = m_server.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].status, 206);
  EXPECT_TRUE(log[0].hasRange);
  EXPECT_EQ(log[0].first, 262144);
  EXPECT_EQ(log[0].last, 524287);
  EXPECT_EQ(log[0].bodyPlanned, 262144u);
}

TEST_F(HttpRangeDoubleLogTest, AnAnswerUnderWayAcrossAClearLogLeavesLaterEntriesAlone) {
  RawRangeClient a(m_server.Port());
  ASSERT_TRUE(a.Send("GET /a.bin HTTP/1.1\r\nRange: bytes=1-"));
  ASSERT_TRUE(a.ReadHead());  // its entry is in the log; its answer stalls
  m_server.ClearLog();
  RawRangeClient b(m_server.Port());
  ASSERT_TRUE(b.Send("GET /b.bin HTTP/1.1\r\nRange: bytes=5-9"));
  b.ReadAll();
  EXPECT_NE(b.Got().find("206 Partial Content"), std::string::npos) << b.Got();
  // The stalled answer ends now (its client goes, and the stop joins every answer's thread).
  a.Close();
  m_server.Stop();
  const std::vector<vexo_double::HttpRangeRequest> log = m_server.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/b.bin");
  EXPECT_EQ(log[0].first, 5);
  EXPECT_EQ(log[0].last, 9);
  EXPECT_EQ(log[0].bodySent, 5u);
}

}  // namespace
