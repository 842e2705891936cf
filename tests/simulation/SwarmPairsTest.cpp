// Small swarms in one process on a simulated network in virtual time: the engine's network seam
// and the tracker's negotiation (also run under the thread checker).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "simulation/SimSwarm.h"

namespace {

using namespace vexo_sim;

TEST(SmallSwarmTest, AFewFetchersGetTheFilmFromOneSeed) {
  const SwarmResult r = RunSwarm(7, 3, 6 * kBlock + 1234, LossyPaths(0.0, 20), 300000);
  EXPECT_TRUE(r.allComplete);
  EXPECT_EQ(r.identical, 3);
  std::printf("3 fetchers: %.1f virtual s, %.2f wall s\n", r.virtualMs / 1000.0, r.wallSeconds);
}

// A seed and a fetcher behind NATs of each engine type, meeting through the tracker: the
// fetcher links straight to a seed it can reach (public or full cone); a seed it cannot reach
// gets a connect request through the tracker's relay and links back when the fetcher can be
// reached. The engine opens no hole in its own NAT (it sends no probe), so two peers that both
// filter what they did not ask for never meet; nor do the pairs the engine rules out over UDP.
TEST(SmallSwarmTest, PeersBehindEachNatTypeMeetThroughTheTrackersNegotiation) {
  struct Case {
    int seedNat, fetchNat;
    bool meet;
  };
  const Case cases[] = {
      {1, 6, true},  {6, 6, true},  {1, 8, true},  {8, 1, true},  {6, 9, true},  {9, 6, true},
      {7, 7, false}, {8, 8, false}, {7, 9, false}, {9, 7, false}, {8, 9, false}, {9, 9, false},
  };
  const char* only = std::getenv("VEXO_SIM_NAT");  // "78": only that pair (while looking into one)
  for (const Case& c : cases) {
    if (only && std::to_string(c.seedNat * 10 + c.fetchNat) != only) continue;
    SCOPED_TRACE("seed behind " + std::to_string(c.seedNat) + ", fetcher behind " + std::to_string(c.fetchNat));
    CSimSwarm swarm(100 + static_cast<uint64_t>(c.seedNat * 10 + c.fetchNat), LossyPaths(0.0, 20));
    const std::string film = swarm.Dir() + "/film.bin";
    vexo_sim::WriteFilm(film, 3 * kBlock + 77, 5);
    auto add = [&](const char* name, int nat, int k, uint32_t uid) -> SimPeer& {
      const std::string lan = "192.168." + std::to_string(k) + ".2";
      if (nat == 1) return swarm.AddPeer(name, "10.3." + std::to_string(k) + ".2", uid, 1);
      return swarm.AddPeer(name, lan, uid, nat, "10.2." + std::to_string(k) + ".1");
    };
    SimPeer& s = add("seed", c.seedNat, 1, 5000);
    SimPeer& f = add("fetcher", c.fetchNat, 2, 6000);
    ASSERT_TRUE(swarm.Start(s));
    std::string hash;
    uint64_t size = 0;
    ASSERT_TRUE(swarm.Seed(s, film, hash, size));
    swarm.ListAsSeed(s, hash);
    ASSERT_TRUE(swarm.Start(f));
    ASSERT_TRUE(swarm.Fetch(f, hash, size));
    const bool done = swarm.RunUntil([&] { return f.film->Complete(); }, 120000, 250);
    EXPECT_EQ(done, c.meet) << "after " << (swarm.Now() - swarm.StartedAt()) << " virtual ms";
    if (done) {
      EXPECT_EQ(vexo_sim::ReadAll(f.savePath), vexo_sim::ReadAll(film));
    }
  }
}

}  // namespace
