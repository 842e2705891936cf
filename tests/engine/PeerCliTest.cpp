// vexo-peer's refusals: options that are not numbers, a film that cannot be kept, a listening
// port that is taken, a directory to seed and a film name the cache would keep enciphered end
// the program at once with a message and a non-zero status.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "crypto/HashText.h"
#include "support/ChildProcess.h"

namespace {

#if defined(VEXO_PEER_BIN)
std::string FilmLink(std::string& hash, const std::string& name = "film.bin") {
  uint8_t raw[20];
  for (int i = 0; i < 20; ++i) raw[i] = static_cast<uint8_t>(17 * i + 3);
  char text[kHashTextBufLen];
  HashToString(raw, text);
  hash = text;
  return "vxfilm://hashid=" + hash + "|name=" + name + "|size=1000000";
}

// A socket of this type holding a port on 127.0.0.92 (listening when TCP); -1 on failure.
int HoldPort(int type, uint16_t& port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F00005C);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && listen(fd, 1) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}
#endif

TEST(PeerCliTest, RefusalsEndWithAMessageAndAStatus) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  TempDir dir;
  std::string hash;
  const std::string link = FilmLink(hash);
  // The film's file in the cache is a folder: the film cannot open.
  ASSERT_EQ(mkdir(dir.file("cache").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("cache/" + hash + ".bin").c_str(), 0755), 0);
  const std::vector<std::string> common = {VEXO_PEER_BIN,
                                           "--query",
                                           "127.0.0.91:1865",
                                           "--tracker-fallback-port",
                                           "0",
                                           "--query-fallback-port",
                                           "0",
                                           "--config",
                                           dir.file("config"),
                                           "--cache",
                                           dir.file("cache"),
                                           "--uid",
                                           "4301",
                                           "--bind",
                                           "127.0.0.92",
                                           "--quiet"};
  // A TCP listener and a UDP socket on ports of the listening address.
  uint16_t tcpPort = 0, udpPort = 0;
  const int tcpHeld = HoldPort(SOCK_STREAM, tcpPort);
  const int udpHeld = HoldPort(SOCK_DGRAM, udpPort);
  ASSERT_GE(tcpHeld, 0);
  ASSERT_GE(udpHeld, 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  std::string unusedHash;
  const std::string encLink = FilmLink(unusedHash, "film.bvenc");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"--port", std::to_string(tcpPort), "get", link}, 2, "TCP port " + std::to_string(tcpPort) + " on 127.0.0.92"},
      {{"--port", std::to_string(udpPort), "seed", dir.file("folder")},
       2,
       "UDP port " + std::to_string(udpPort) + " on 127.0.0.92"},
      {{"seed", dir.file("folder")}, 2, "folder' is a directory"},
      {{"get", encLink}, 2, "film.bvenc' ends in .bvenc"},
      {{"--timeout", "abc", "get", link}, 2, "--timeout needs a number"},
      {{"--timeout", "-5", "get", link}, 2, "--timeout needs a number"},
      {{"--port", "70000", "get", link}, 2, "--port needs a number"},
      {{"--read-from", "5x", "get", link}, 2, "--read-from needs a number"},
      {{"get", link}, 6, "cannot be opened"},
      {{"get", "vxfilm://hashid=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA|name=film.bin|size=1000000"},
       2,
       "film hash of the link is all zeros"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A read-only cache folder (as root every folder is writable, so only without root).
  if (geteuid() != 0) {
    ASSERT_EQ(mkdir(dir.file("rocache").c_str(), 0555), 0);
    all.push_back({{"--cache", dir.file("rocache"), "get", link}, 6, "rocache cannot be written"});
  }
  for (const Case& c : all) {
    std::vector<std::string> argv = common;
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    testsupport::ChildProcess peer;
    ASSERT_TRUE(peer.Start(argv, "/dev/null", dir.file("peer.err")));
    ASSERT_TRUE(peer.WaitExit(30000));
    EXPECT_EQ(peer.Stop(), c.status);
    EXPECT_NE(ReadText(dir.file("peer.err")).find(c.says), std::string::npos) << ReadText(dir.file("peer.err"));
  }
  close(tcpHeld);
  close(udpHeld);
  // The help gives the status of a fetch that was stopped.
  {
    testsupport::ChildProcess help;
    ASSERT_TRUE(help.Start({VEXO_PEER_BIN, "--help"}, dir.file("help.out"), "/dev/null"));
    ASSERT_TRUE(help.WaitExit(30000));
    EXPECT_EQ(help.Stop(), 0);
    EXPECT_NE(ReadText(dir.file("help.out")).find("4 when stopped first (SIGINT, SIGTERM)"), std::string::npos);
  }
  // Nothing was stored under the enciphering name.
  struct stat st {};
  EXPECT_NE(stat(dir.file("cache/" + unusedHash + ".bvenc").c_str(), &st), 0);
#endif
}

}  // namespace
