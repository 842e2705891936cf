// A seeding vexo-peer process under a flood of links from one host: handshakes with made-up
// user ids, each followed by an unchoke, must not keep a real fetcher out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/HashText.h"
#include "doubles/query/QueryDouble.h"
#include "doubles/tracker/TrackerDouble.h"
#include "engine/EngineAssembly.h"
#include "engine/EngineSinkDouble.h"
#include "engine/EngineTestUtil.h"
#include "engine/FilmFetchUtil.h"
#include "engine/IFileSessionBase.h"
#include "engine/IFileSessionSink.h"
#include "engine/ITransmitLayerBase.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/PeerWire.h"
#include "support/ChildProcess.h"

namespace {

// A TCP link from fromIp to ip:port (blocking connect; -1 when refused).
int LinkFrom(const char* fromIp, const char* ip, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, fromIp, &from.sin_addr);
  inet_pton(AF_INET, ip, &to.sin_addr);
  to.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits until the seeder answered the link or closed it (it has taken it in hand).
void AwaitAnswer(int fd) {
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, 10000);
}

TEST(SeederLockoutTest, LinksFromOneHostCannotKeepAFetcherOut) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  TempDir dir;
  std::string film(3 * 262144 + 4096, '\0');
  std::mt19937 rng(31);
  for (char& c : film) c = static_cast<char>(rng());
  WriteText(dir.file("film.bin"), film);

  // A net of its own: tests run side by side in one network namespace, and the media tests'
  // seeding peers hold 127.0.0.N and N+1 for the nets their OnNet(N) picks (servers on their
  // fixed ports included).
  const std::string servers = "127.0.0.191", seedIp = "127.0.0.192";
  const char* kFloodIp = "127.0.0.13";  // a private address, as is the fetcher's 127.0.0.1
  const uint16_t seedPort = 7191;
  vexo_double::QueryDoubleConfig q;
  q.ip = servers;
  q.fallbackPort = 0;
  q.firstUid = 9300;
  q.lists[0] = q.lists[2] = {servers};
  vexo_double::CQueryDouble query(q);
  ASSERT_TRUE(query.Start());
  vexo_double::TrackerDoubleConfig t;
  t.ip = servers;
  t.fallbackPort = 0;
  vexo_double::CTrackerDouble tracker(t);
  ASSERT_TRUE(tracker.Start());

  testsupport::ChildProcess seed;
  const std::vector<std::string> seedArgs =
      SeedingPeerArgs(VEXO_PEER_BIN, servers, seedIp, seedPort, 4301, dir.file("seed-config"), dir.file("seed-cache"),
                      dir.file("film.bin"));
  ASSERT_TRUE(seed.StartWithOutput(seedArgs, dir.file("seed.err")));
  const std::string link = seed.ReadLine(60000);
  const size_t at = link.find("hashid=");
  ASSERT_NE(at, std::string::npos) << ReadText(dir.file("seed.err"));
  const std::string hash = link.substr(at + 7, 32);
  uint8_t hash20[20];
  ASSERT_EQ(HashFromString(hash.c_str(), hash20), 1);

  // The flood: 34 links from one host (more than a seeder's whole set holds), each a plain
  // handshake under a new user id and an unchoke, all kept open.
  std::vector<int> flood;
  for (uint32_t uid = 60000; uid < 60034; ++uid) {
    const int fd = LinkFrom(kFloodIp, seedIp.c_str(), seedPort);
    if (fd < 0) continue;
    std::vector<uint8_t> bytes(68);
    PEER_HANDSHAKE_FLAGS f;
    f.bStartedByUs = true;
    BuildPeerHandshake(bytes.data(), false, f, hash20, TestPeerId(uid).data());
    AppendPeerMsg(bytes, PEER_MSG_UNCHOKE);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    flood.push_back(fd);
  }
  ASSERT_FALSE(flood.empty());
  AwaitAnswer(flood.back());

  ZrsPeerRecord rec;
  const std::string idHex = EnginePeerIdHex(4301, 0x01000000);
  for (int i = 0; i < 20; ++i) rec.peerId[i] = static_cast<uint8_t>(std::stoi(idHex.substr(2 * i, 2), nullptr, 16));
  rec.natType = 1;
  rec.external = rec.local = ZrsAddr{vexo_double::ParseIp(seedIp), seedPort};
  tracker.AddSeed(hash20, rec);

  CTestTransmitSink app;
  ENGINE_START_OPTIONS o;
  o.strConfigDir = dir.path();
  o.strQuery = servers + ":1865";
  o.strReg = servers + ":1863";
  o.strStun = o.strStat = servers;
  o.nTrackerFallbackPort = o.nQueryFallbackPort = 0;
  ITransmitLayerBase* engine = EngineStart(&app, o);
  ASSERT_NE(engine, nullptr);
  CWaitingFilmSink sink;
  IFileSessionBase* session =
      engine->DownloadFile(dir.file(hash + ".bin").c_str(), hash.c_str(), film.size(), &sink, false, false);
  ASSERT_NE(session, nullptr);
  const bool done = sink.WaitComplete(30);  // at once when admitted; a refused fetcher waits far longer
  EngineStop();
  for (int fd : flood) close(fd);
  seed.Stop();
  tracker.Stop();
  query.Stop();
  ASSERT_TRUE(done) << ReadText(dir.file("seed.err"));
  EXPECT_EQ(ReadText(dir.file(hash + ".bin")), film);
#endif
}

}  // namespace
