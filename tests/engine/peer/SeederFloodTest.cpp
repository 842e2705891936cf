// A seeding vexo-peer process flooded with requests by 200 peers, each from a loopback address
// of its own, closed by the seeder and coming back soon or a second later: an honest fetcher on
// another address gets the film byte for byte over the one link it opened, never refused or
// dropped to make room for the flood. How long that takes against
// the fetch alone is a speed goal, measured by bench/peer/hostile.sh (HOSTILE_MODES=noread
// HOSTILE_LINKS=200), not here: on a busy test machine the seeder shares its cores with the
// flooders and with other tests.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineAssembly.h"
#include "engine/EngineTestUtil.h"
#include "engine/FilmFetchUtil.h"
#include "support/ChildProcess.h"

namespace {

// Seconds from the "complete in S s" line of a vexo-peer fetch; -1 without one.
double CompleteSeconds(const std::string& log) {
  const size_t at = log.rfind("complete in ");
  return at == std::string::npos ? -1.0 : std::atof(log.c_str() + at + 12);
}

// Where one flood runs: the doubles' and seed's addresses, the fetchers' addresses (none in the
// 127.0.0.1x range the seeder counts as neighbours), the flooders' 200 source addresses, and how
// soon a flooder the seeder closed connects again.
struct FLOOD_CASE {
  const char* servers;
  const char* seedIp;
  uint16_t seedPort;
  uint32_t seedUid;
  const char* aloneIp;
  const char* honestIp;
  const char* sources;
  int reconnectMs;
};

// A vexo-peer seed, the fetch alone, then an honest fetch that starts one second into the
// flood; checks that the honest fetcher got the film byte for byte over the one link it opened,
// never refused (a refusal shows as "refused us" and a second connect after the retry delay of
// many seconds) nor dropped.
void FetchBesideFlood(const FLOOD_CASE& c) {
#if !defined(VEXO_PEER_BIN) || !defined(VEXO_HOSTILE_PEER_BIN)
  GTEST_SKIP() << "vexo-peer or vexo-hostile-peer is not part of this build";
#else
  TempDir dir;
  const std::string film = RandomFilm(16u << 20, 68);
  WriteText(dir.file("film.bin"), film);

  // Addresses of its own (tests run side by side in one network namespace); the flooders' 200
  // source addresses only open links to this seed.
  const std::string servers = c.servers, seedIp = c.seedIp;
  LoopbackDoubles doubles(servers, 9600);
  ASSERT_TRUE(doubles.Start());

  testsupport::ChildProcess seed;
  ASSERT_TRUE(seed.StartWithOutput(SeedingPeerArgs(VEXO_PEER_BIN, servers, seedIp, c.seedPort, c.seedUid,
                                                   dir.file("seed-config"), dir.file("seed-cache"),
                                                   dir.file("film.bin")),
                                   dir.file("seed.err")));
  const std::string link = seed.ReadLine(60000);
  std::string hash;
  uint64_t size = 0;
  ASSERT_TRUE(ReadSeedLink(link, hash, size)) << ReadText(dir.file("seed.err"));
  doubles.ListSeed(hash, c.seedUid, seedIp, c.seedPort);

  // A vexo-peer fetch of the link from ip; its time from its "complete" line (-1: it failed or
  // its copy differs).
  auto fetch = [&](const std::string& name, const std::string& ip, uint32_t uid) {
    const std::vector<std::string> args = FetchingPeerArgs(VEXO_PEER_BIN, servers, ip, uid, dir.file(name + "-config"),
                                                           dir.file(name + "-cache"), link, 60);
    testsupport::ChildProcess f;
    if (!f.Start(args, dir.file(name + ".out"), dir.file(name + ".err")) || !f.WaitExit(90000) || f.Stop() != 0)
      return -1.0;
    std::string path = ReadText(dir.file(name + ".out"));
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return ReadText(path) == film ? CompleteSeconds(ReadText(dir.file(name + ".err"))) : -1.0;
  };
  const double alone = fetch("alone", c.aloneIp, c.seedUid + 1);
  ASSERT_GT(alone, 0) << ReadText(dir.file("alone.err"));

  testsupport::ChildProcess flood;
  ASSERT_TRUE(flood.Start({VEXO_HOSTILE_PEER_BIN, "--target", seedIp + ":" + std::to_string(c.seedPort), "--hash",
                           hash, "--size", std::to_string(size), "--modes", "noread", "--links", "200", "--sources",
                           c.sources, "--reconnect-ms", std::to_string(c.reconnectMs)},
                          dir.file("flood.out"), dir.file("flood.err")));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The honest fetcher says where it connects (the peer trace goes to its error output only).
  setenv("VEXO_PEER_TRACE", "1", 1);
  const double flooded = fetch("honest", c.honestIp, c.seedUid + 2);
  unsetenv("VEXO_PEER_TRACE");
  flood.Signal(SIGTERM);
  EXPECT_TRUE(flood.WaitExit(30000));  // a guard against a flooder that never stops
  EXPECT_EQ(flood.Stop(), 0) << ReadText(dir.file("flood.err"));
  seed.Stop();
  doubles.Stop();
  std::printf("fetch alone %.2f s, beside 200 request flooders %.2f s\n%s", alone, flooded,
              ReadText(dir.file("flood.out")).c_str());
  ASSERT_GT(flooded, 0) << ReadText(dir.file("honest.err"));
  const std::string trace = ReadText(dir.file("honest.err"));
  const std::string connecting = "connecting to " + seedIp + ":" + std::to_string(c.seedPort);
  size_t connects = 0;
  for (size_t at = trace.find(connecting); at != std::string::npos; at = trace.find(connecting, at + 1)) ++connects;
  EXPECT_EQ(connects, 1u);
  const size_t refused = trace.find("refused us");
  EXPECT_EQ(refused, std::string::npos) << trace.substr(refused == std::string::npos ? 0 : refused, 200);
  EXPECT_EQ(trace.find("connect failed"), std::string::npos);
  // And the seeder did turn the flooders away.
  const std::string report = ReadText(dir.file("flood.out"));
  const size_t closed = report.find("closed-by-seeder ");
  ASSERT_NE(closed, std::string::npos) << report;
  EXPECT_GT(std::atoi(report.c_str() + closed + 17), 0) << report;
#endif
}

TEST(SeederFloodTest, AnHonestFetcherBesideTwoHundredRequestFloodersKeepsItsLinkToTheEnd) {
  FetchBesideFlood({"127.0.0.241", "127.0.0.242", 7242, 4601, "127.0.0.243", "127.0.0.244", "127.0.0.20/200", 50});
}

// Flooders the seeder closes come back a second later, as the honest fetch starts, each from
// an address the seeder has not yet turned away: the seeder, full of them, makes room for the
// fetcher rather than refusing it.
TEST(SeederFloodTest, AnHonestFetcherIsNotRefusedBesideFloodersThatComeBack) {
  FetchBesideFlood({"127.0.0.245", "127.0.0.246", 7246, 4611, "127.0.0.247", "127.0.0.248", "127.0.21.1/200", 1000});
}

}  // namespace
