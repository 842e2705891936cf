// CPerson in HTTP mode against a scripted server on loopback: the merged range request, single
// and multipart answers read in small slices (short last pieces, long headers, totals larger
// than the film), the refusals that drop the peer, and a redirect to a plain file URL.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"
#include "engine/peer/Connection.h"
#include "engine/peer/HttpSourceState.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/Person.h"
#include "port/PortSocket.h"
#include "port/PortTick.h"

namespace {

constexpr uint64_t kFilmSize = 5 * 262144 + 70000;  // 6 blocks; the last piece has 368 bytes

// A listening socket on 127.0.0.1 and its port.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd = CPortSocket::CreateTcpListenSocket(reinterpret_cast<sockaddr*>(&a));
    sockaddr_in b{};
    socklen_t len = sizeof b;
    getsockname(fd, reinterpret_cast<sockaddr*>(&b), &len);
    port = ntohs(b.sin_port);
  }
  ~Listener() { ::close(fd); }
  int Accept() const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return -1;
    return ::accept(fd, nullptr, nullptr);
  }
};

// Everything the peer wrote within a short wait.
std::string ReadSome(int fd) {
  std::string out;
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, out.empty() ? 1000 : 20) == 1) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The fake film, keeping the bytes of every piece it stored.
class CKeepingSession : public CFakePeerSession {
 public:
  using CFakePeerSession::CFakePeerSession;
  PieceResult OnPieceArrived(CPerson* p, uint32_t n, uint32_t off, const uint8_t* d, uint32_t len) override {
    const PieceResult r = CFakePeerSession::OnPieceArrived(p, n, off, d, len);
    if (r == kPieceStored) kept[{n, off}] = std::string(reinterpret_cast<const char*>(d), len);
    return r;
  }
  std::map<std::pair<uint32_t, uint32_t>, std::string> kept;
};

class PersonHttpTest : public ::testing::Test {
 public:  // the refusal table runs one fixture per case
  PersonHttpTest() : session(6, kFilmSize), set(GetEngineContext(), &session, nullptr, nullptr, nullptr) {}
  void SetUp() override {
    GetEngineContext().Flow().Reset();
    GetEngineContext().Admission().ResetForTest();
    RES_PEER_INFO rec;
    const uint8_t id[20] = {'s', 'p', '-', 0x04, 0x10, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(rec.peerId, id, 20);
    rec.nUID = 0x1004;
    rec.nNatType = 1;
    rec.dwExternalIP = rec.dwLocalIP = 0x7F000001;
    rec.wExternalPort = rec.wLocalPort = server.port;
    p = set.AddPersonFromRecord(rec);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->IsHttpPeer());
    fd = server.Accept();
    ASSERT_GE(fd, 0);
    p->GetConnection()->OnConnect(0);
    ASSERT_EQ(p->GetState(), CPerson::kStateConnected);
    request = ReadSome(fd);
  }
  void TearDown() override {
    if (fd >= 0) ::close(fd);
    set.CloseAll();
    GetEngineContext().Admission().ResetForTest();
    GetEngineContext().Flow().Reset();
  }
  // Writes the answer in slices of `slice` bytes, letting the peer read after each.
  // The peer reads once the slice is there: a server's small segments may wait for the peer's
  // acknowledgement of the last (its requests sent meanwhile change when that comes).
  void Answer(const std::string& a, size_t slice = 1 << 20) {
    for (size_t at = 0; at < a.size() && p->GetConnection(); at += slice) {
      const ssize_t n = ::send(fd, a.data() + at, std::min(slice, a.size() - at), MSG_NOSIGNAL);
      WaitReadable(p->GetConnection()->GetSocket(), n > 0 ? size_t(n) : 0);
      p->GetConnection()->OnReceive(0);
    }
  }
  static void WaitReadable(int sock, size_t n) {
    for (int i = 0; i < 200; ++i) {
      int queued = 0;
      if (ioctl(sock, FIONREAD, &queued) != 0 || size_t(queued) >= n) return;
      pollfd w{sock, POLLIN, 0};
      poll(&w, 1, 5);
    }
  }
  static std::string Bytes(uint64_t n) { return std::string(n, 'x'); }
  // The seed server redirects to a plain file URL at files, and the peer's link there is up: it is
  // an HTTP source now. The source's side of the link (-1 when nothing connected).
  int RedirectTo(const Listener& files) {
    Answer("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(files.port) +
           "/film.mp4\r\nContent-Length: 0\r\n\r\n");
    const int source = files.Accept();
    if (source >= 0) p->GetConnection()->OnConnect(0);
    return source;
  }
  // One flow tick with the smoothed receive rate at r: requests are outstanding and nothing
  // arrives in the tick, so the rate set is averaged with nothing (new = (old + 3 x 0) / 4).
  void SetRate(uint32_t r) {
    p->SetSmoothRecvRateForTest(r * 4);
    p->UpdateFlow();
  }

  CKeepingSession session;
  CPeerSet set;
  Listener server;
  CPerson* p = nullptr;
  int fd = -1;
  std::string request;
};

TEST_F(PersonHttpTest, AsksMergedRangesOfTheSeedServersFilmPath) {
  EXPECT_EQ(request.rfind("GET /ss?cont=FAKEFILMHASHTEXTFAKEFILMHASHTEXT HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Host: 127.0.0.1:" + std::to_string(server.port) + "\r\n"), std::string::npos);
  // The pieces picked at connect time are contiguous: one range from 0.
  EXPECT_NE(request.find("Range: bytes=0-"), std::string::npos) << request;
  EXPECT_EQ(request.find(','), std::string::npos) << request;
}

TEST_F(PersonHttpTest, MultipartAnswerInSmallSlicesDeliversEveryWholePiece) {
  // Two parts: two pieces of block 0, then the short last piece of the film, with a total
  // larger than the film and a part header over 1024 bytes.
  const uint64_t lastStart = kFilmSize - 368;
  std::string body = "\r\n--b7\r\nContent-Range: bytes 4096-12287/99999999999\r\n\r\n" + Bytes(8192) +
                     "\r\n--b7\r\nX-Pad: " + std::string(2000, 'p') + "\r\nContent-Range: bytes " +
                     std::to_string(lastStart) + "-" + std::to_string(kFilmSize - 1) + "/99999999999\r\n\r\n" +
                     Bytes(368) + "\r\n--b7--\r\n";
  const std::string head =
      "HTTP/1.1 206 Partial Content\r\nConnection: Keep-Alive\r\nContent-Type: "
      "multipart/byteranges; boundary=b7\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  const int before = session.m_nPiecesArrived;
  Answer(head + body, 97);
  ASSERT_EQ(p->GetState(), CPerson::kStateConnected);
  EXPECT_EQ(session.m_nPiecesArrived - before, 3);
  EXPECT_EQ(session.GetPieceState(0, 1), IPeerSession::kPiecePresent);
  EXPECT_EQ(session.GetPieceState(0, 2), IPeerSession::kPiecePresent);
  EXPECT_EQ(session.GetPieceState(5, 17), IPeerSession::kPiecePresent);
  EXPECT_EQ(session.GetFileSize(), kFilmSize);
  // The answer is done: the next request goes out with what was picked meanwhile.
  EXPECT_FALSE(p->GetHttpState()->bInAnswer);
  EXPECT_TRUE(p->GetHttpState()->strBoundary.empty());
  EXPECT_NE(ReadSome(fd).find("GET /ss?cont="), std::string::npos);
}

// Parts whose header ends at the range line, without the empty line, are read as well as
// parts with it, however the bytes are cut: also where the cut falls right after the range line
// of a header whose empty line is still on its way.
TEST(PersonHttpParts, PartHeadersWithAndWithoutTheEmptyLine) {
  const uint64_t lastStart = kFilmSize - 368;
  const std::string a(8192, 'a'), c(368, 'c');
  auto body = [&](const char* afterRangeLine) {
    return "\r\n--b7\r\nContent-range: bytes 4096-12287/" + std::to_string(kFilmSize) + "\r\n" + afterRangeLine + a +
           "\r\n--b7\r\nContent-range: bytes " + std::to_string(lastStart) + "-" + std::to_string(kFilmSize - 1) + "/" +
           std::to_string(kFilmSize) + "\r\n" + afterRangeLine + c + "\r\n--b7--\r\n";
  };
  const std::string head =
      "HTTP/1.1 206 Partial Content\r\nConnection: Keep-Alive\r\nContent-Type: multipart/byteranges; boundary=b7\r\n";
  const struct Case {
    const char* name;
    std::string answer;
    size_t firstCut;  // bytes written before the rest, which goes in slices of 97
  } cases[] = {
      {"without the empty line", head + "\r\n" + body(""), 0},
      {"with it, cut after the range line", head + "\r\n" + body("\r\n"),
       head.size() + 2 + std::string("\r\n--b7\r\nContent-range: bytes 4096-12287/").size() +
           std::to_string(kFilmSize).size() + 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    struct Run : PersonHttpTest {
      void TestBody() override {}
    } t;
    t.SetUp();
    ASSERT_NE(t.p, nullptr);
    if (k.firstCut) t.Answer(k.answer.substr(0, k.firstCut));
    t.Answer(k.answer.substr(k.firstCut), 97);
    EXPECT_EQ(t.p->GetState(), CPerson::kStateConnected);
    EXPECT_EQ((t.session.kept[{0, 4096}]), std::string(4096, 'a'));
    EXPECT_EQ((t.session.kept[{0, 8192}]), std::string(4096, 'a'));
    EXPECT_EQ((t.session.kept[{5, 17 * 4096}]), c);
    EXPECT_FALSE(t.p->GetHttpState()->bInAnswer);
    EXPECT_TRUE(t.p->GetHttpState()->strBoundary.empty());
    t.TearDown();
  }
}

// A seed server is asked for more while an answer is on its way (the pieces picked as each
// piece arrives), and its answers follow one another on the link; an HTTP source is asked one
// answer at a time.
TEST_F(PersonHttpTest, SeedServerIsAskedOnWhileAnAnswerComes) {
  ASSERT_NE(request.find("Range: bytes=0-12287\r\n"), std::string::npos) << request;
  auto piece = [](char ch) { return std::string(4096, ch); };
  const std::string film = std::to_string(kFilmSize);
  Answer("HTTP/1.1 206 Partial Content\r\nConnection: Keep-Alive\r\nContent-Range: bytes 0-12287/" + film +
         "\r\nContent-Length: 12288\r\n\r\n" + piece('0'));
  ASSERT_EQ(p->GetState(), CPerson::kStateConnected);
  const std::string second = ReadSome(fd);
  EXPECT_EQ(second.rfind("GET /ss?cont=", 0), 0u) << "no request while the first answer was read";
  EXPECT_NE(second.find("Range: bytes=12288-16383\r\n"), std::string::npos) << second;
  Answer(piece('1') + piece('2') + "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 12288-16383/" + film +
         "\r\nContent-Length: 4096\r\n\r\n" + piece('3'));
  ASSERT_EQ(p->GetState(), CPerson::kStateConnected);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ((session.kept[{0, i * 4096}]), piece(char('0' + i))) << i;

  // Redirected to a plain URL: one answer at a time.
  Listener files;
  ReadSome(fd);
  const int fd2 = RedirectTo(files);
  ASSERT_GE(fd2, 0);
  ASSERT_TRUE(p->IsHttpSource());
  const std::string first = ReadSome(fd2);
  ASSERT_EQ(first.rfind("GET /film.mp4 ", 0), 0u) << first;
  const std::string answer =
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 16384-20479/" + film + "\r\nContent-Length: 4096\r\n\r\n";
  ::send(fd2, answer.data(), answer.size(), MSG_NOSIGNAL);
  ::send(fd2, piece('4').data(), 2048, MSG_NOSIGNAL);
  WaitReadable(p->GetConnection()->GetSocket(), answer.size() + 2048);
  p->GetConnection()->OnReceive(0);
  EXPECT_EQ(ReadSome(fd2), "") << "a request before the source's answer was over";
  ::close(fd2);
}

TEST_F(PersonHttpTest, SingleShortAnswerIsTaken) {
  const std::string a = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4095/" + std::to_string(kFilmSize) +
                        "\r\nContent-Length: 4096\r\n\r\n" + Bytes(4096);
  Answer(a, 1000);
  EXPECT_EQ(p->GetState(), CPerson::kStateConnected);
  EXPECT_EQ(session.GetPieceState(0, 0), IPeerSession::kPiecePresent);
}

// The first film answer's "Last-Modified" becomes the film's modification time; a later answer
// does not change it.
TEST_F(PersonHttpTest, FirstLastModifiedBecomesTheFilmsTime) {
  auto answer = [&](uint64_t at, const std::string& date) {
    return "HTTP/1.1 206 Partial Content\r\nConnection: Keep-Alive\r\nLast-Modified: " + date +
           "\r\nContent-Range: bytes " + std::to_string(at) + "-" + std::to_string(at + 4095) + "/" +
           std::to_string(kFilmSize) + "\r\nContent-Length: 4096\r\n\r\n" + Bytes(4096);
  };
  Answer(answer(0, "Sun, 06 Nov 1994 08:49:37 GMT"));
  ASSERT_EQ(p->GetState(), CPerson::kStateConnected);
  EXPECT_EQ(session.GetModifyTime(), 784111777);
  ReadSome(fd);
  Answer(answer(4096, "Mon, 07 Nov 1994 08:49:37 GMT"));
  EXPECT_EQ(session.GetModifyTime(), 784111777);
}

// Pipelining depth of a seed server in HTTP mode by its receive rate: the peer table below
// 20480 bytes per tick, 10 at and above it.
TEST_F(PersonHttpTest, SeedServerDepthFollowsItsRate) {
  struct Case {
    uint32_t rate;
    uint16_t depth;
  } cases[] = {{0, 5},     {2047, 5},  {2048, 3},  {4096, 3},   {4097, 4},
               {10239, 4}, {10240, 5}, {20479, 5}, {20480, 10}, {1u << 24, 10}};
  for (const Case& c : cases) {
    SetRate(c.rate);
    EXPECT_EQ(p->GetDepth(), c.depth) << c.rate;
  }
}

TEST_F(PersonHttpTest, HttpSourceAfterAnUnansweredLinkGetsADeepWindowAndKeepsIt) {
  Listener files;
  const int fd2 = RedirectTo(files);
  ASSERT_GE(fd2, 0);
  ASSERT_TRUE(p->IsHttpSource());
  // The request to the seed server went unanswered, and this film has one peer.
  EXPECT_EQ(p->GetDepth(), HTTP_SOURCE_STATE::kReconnectDepthFewPeers);
  // At speed an HTTP source keeps a depth above 32, and is raised to 32 otherwise.
  SetRate(1u << 20);
  EXPECT_EQ(p->GetDepth(), HTTP_SOURCE_STATE::kReconnectDepthFewPeers);
  SetRate(3000);
  EXPECT_EQ(p->GetDepth(), 3);
  SetRate(1u << 20);
  EXPECT_EQ(p->GetDepth(), HTTP_SOURCE_STATE::kSourceMinDepth);
  ::close(fd2);
}

TEST(PersonHttpRefusals, HostileAnswersDropThePeer) {
  const std::string film = std::to_string(kFilmSize);
  const struct Case {
    const char* name;
    std::string answer;
  } cases[] = {
      {"status 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"range outside the film", "HTTP/1.1 206 OK\r\nContent-Range: bytes " + film + "-" +
                                     std::to_string(kFilmSize + 4095) + "/" + film + "\r\n\r\n"},
      {"header without end", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(9000, 'p')},
      {"part header where an answer is due", "\r\n--b\r\nContent-Range: bytes 0-9/10\r\n\r\n"},
      {"multipart without boundary", "HTTP/1.1 206 OK\r\nContent-Type: multipart/byteranges\r\n\r\n"},
      {"redirect to an unusable port", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:99999/x\r\n\r\n"},
      {"a status line where a part is due",
       "HTTP/1.1 206 OK\r\nContent-Type: multipart/byteranges; boundary=b\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Run : PersonHttpTest {
      void TestBody() override {}
    } t;  // a fresh peer and server per case
    t.SetUp();
    ASSERT_NE(t.p, nullptr);
    CPerson* p = t.p;
    p->AddRef();
    t.Answer(c.answer, 500);
    EXPECT_EQ(p->GetState(), CPerson::kStateDropPending);
    p->Release();
    t.TearDown();
  }
}

TEST_F(PersonHttpTest, RedirectMakesAnHttpSourceThatAsksTheOpenRangesAgain) {
  Listener files;
  const std::string a = "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(files.port) +
                        "/dir/film.mp4?start=10\r\nContent-Length: 0\r\n\r\n";
  Answer(a);
  ASSERT_EQ(p->GetState(), CPerson::kStateConnecting);
  const int fd2 = files.Accept();
  ASSERT_GE(fd2, 0);
  p->GetConnection()->OnConnect(0);
  ASSERT_EQ(p->GetState(), CPerson::kStateConnected);
  EXPECT_TRUE(p->IsHttpSource());
  const std::string again = ReadSome(fd2);
  EXPECT_EQ(again.rfind("GET /dir/film.mp4 HTTP/1.1\r\n", 0), 0u) << again;
  EXPECT_NE(again.find("Host: 127.0.0.1:" + std::to_string(files.port) + "\r\n"), std::string::npos);
  EXPECT_NE(again.find("Range: bytes=0-"), std::string::npos) << again;
  // The source closes the link: the peer is kept and connects again after the delay, with
  // its open requests.
  ::close(fd2);
  p->GetConnection()->OnClose(0);
  ASSERT_EQ(p->GetState(), CPerson::kStateIdle);
  p->ReconnectHttpSourceIfDue();
  EXPECT_EQ(p->GetState(), CPerson::kStateIdle) << "too early";
  PortTickAdvanceForTest(HTTP_SOURCE_STATE::kReconnectDelayMs);
  p->ReconnectHttpSourceIfDue();
  ASSERT_EQ(p->GetState(), CPerson::kStateConnecting);
  const int fd3 = files.Accept();
  ASSERT_GE(fd3, 0);
  p->GetConnection()->OnConnect(0);
  const std::string third = ReadSome(fd3);
  EXPECT_EQ(third.rfind("GET /dir/film.mp4 HTTP/1.1\r\n", 0), 0u) << third;
  EXPECT_NE(third.find("Range: bytes=0-"), std::string::npos) << third;
  ::close(fd3);
  PortTickResetOffsetForTest();
}

}  // namespace
