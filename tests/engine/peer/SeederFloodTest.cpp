// A seeding vexo-peer process flooded with requests by 200 peers, each from a loopback address
// of its own: an honest fetcher on another address gets the film byte for byte within twice its
// time alone.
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

TEST(SeederFloodTest, AnHonestFetcherBesideTwoHundredRequestFloodersTakesAtMostTwiceItsTimeAlone) {
#if !defined(VEXO_PEER_BIN) || !defined(VEXO_HOSTILE_PEER_BIN)
  GTEST_SKIP() << "vexo-peer or vexo-hostile-peer is not part of this build";
#else
  TempDir dir;
  const std::string film = RandomFilm(16u << 20, 68);
  WriteText(dir.file("film.bin"), film);

  // Addresses of its own (tests run side by side in one network namespace); the flooders' 200
  // source addresses only open links to this seed.
  const std::string servers = "127.0.0.241", seedIp = "127.0.0.242";
  const uint16_t seedPort = 7242;
  LoopbackDoubles doubles(servers, 9600);
  ASSERT_TRUE(doubles.Start());

  testsupport::ChildProcess seed;
  ASSERT_TRUE(
      seed.StartWithOutput(SeedingPeerArgs(VEXO_PEER_BIN, servers, seedIp, seedPort, 4601, dir.file("seed-config"),
                                           dir.file("seed-cache"), dir.file("film.bin")),
                           dir.file("seed.err")));
  const std::string link = seed.ReadLine(60000);
  std::string hash;
  uint64_t size = 0;
  ASSERT_TRUE(ReadSeedLink(link, hash, size)) << ReadText(dir.file("seed.err"));
  doubles.ListSeed(hash, 4601, seedIp, seedPort);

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
  const double alone = fetch("alone", "127.0.0.243", 4602);
  ASSERT_GT(alone, 0) << ReadText(dir.file("alone.err"));

  testsupport::ChildProcess flood;
  ASSERT_TRUE(flood.Start({VEXO_HOSTILE_PEER_BIN, "--target", seedIp + ":" + std::to_string(seedPort), "--hash", hash,
                           "--size", std::to_string(size), "--modes", "noread", "--links", "200", "--sources",
                           "127.0.0.20/200", "--reconnect-ms", "50"},
                          dir.file("flood.out"), dir.file("flood.err")));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double flooded = fetch("honest", "127.0.0.244", 4603);
  flood.Signal(SIGTERM);
  EXPECT_TRUE(flood.WaitExit(10000));
  EXPECT_EQ(flood.Stop(), 0) << ReadText(dir.file("flood.err"));
  seed.Stop();
  doubles.Stop();
  std::printf("fetch alone %.2f s, beside 200 request flooders %.2f s\n%s", alone, flooded,
              ReadText(dir.file("flood.out")).c_str());
  ASSERT_GT(flooded, 0) << ReadText(dir.file("honest.err"));
#if !defined(__SANITIZE_THREAD__)
  // Twice the time alone, with a second for the scheduling of a busy test machine. Under the
  // thread checker the seeder reads each message many times slower while the flooders keep
  // within the bounds their links are allowed, so there only the fetch's outcome is checked.
  EXPECT_LE(flooded, 2 * alone + 1.0);
#endif
#endif
}

}  // namespace
