// vexo-peer's refusals: options that are not numbers, and a film that cannot be kept, end the
// program at once with a message and a non-zero status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "crypto/HashText.h"
#include "support/ChildProcess.h"

namespace {

#if defined(VEXO_PEER_BIN)
std::string FilmLink(std::string& hash) {
  uint8_t raw[20];
  for (int i = 0; i < 20; ++i) raw[i] = static_cast<uint8_t>(17 * i + 3);
  char text[kHashTextBufLen];
  HashToString(raw, text);
  hash = text;
  return "vxfilm://hashid=" + hash + "|name=film.bin|size=1000000";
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
  const std::vector<std::string> common = {VEXO_PEER_BIN, "--query", "127.0.0.91:1865", "--tracker-fallback-port",
                                           "0", "--query-fallback-port", "0", "--config", dir.file("config"),
                                           "--cache", dir.file("cache"), "--uid", "4301", "--bind", "127.0.0.92",
                                           "--quiet"};
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"--timeout", "abc", "get", link}, 2, "--timeout needs a number"},
      {{"--timeout", "-5", "get", link}, 2, "--timeout needs a number"},
      {{"--port", "70000", "get", link}, 2, "--port needs a number"},
      {{"--read-from", "5x", "get", link}, 2, "--read-from needs a number"},
      {{"get", link}, 6, "cannot be opened"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = common;
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    testsupport::ChildProcess peer;
    ASSERT_TRUE(peer.Start(argv, "/dev/null", dir.file("peer.err")));
    ASSERT_TRUE(peer.WaitExit(30000));
    EXPECT_EQ(peer.Stop(), c.status);
    EXPECT_NE(ReadText(dir.file("peer.err")).find(c.says), std::string::npos) << ReadText(dir.file("peer.err"));
  }
#endif
}

}  // namespace
