// A seed of a finished film whose one channel is taken turns a new fetcher away through the
// tracker's negotiation; its answer names the peer holding that channel, which the tracker never
// listed to the fetcher, and the fetcher gets the whole film from that peer without the seed ever
// letting it in (on a simulated network in virtual time).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include "simulation/SimSwarm.h"

namespace {

using namespace vexo_sim;

TEST(RefusedFetcherSwarmTest, AFetcherTurnedAwayByAFullSeedFetchesFromThePeersItWasGiven) {
  // Every path is slow but the helper's to the fetcher: the helper holds the seed's channel for
  // as long as it fetches, and the fetcher gets each block from it soon after it arrived there.
  UdxSimPathParams paths = LossyPaths(0.0, 10);
  paths.bandwidthBps = 256 * 1024;
  CSimSwarm swarm(131, paths);
  // (The last bytes differ: an engine's first transaction id follows them, and two relayed
  // requests of one id would reach the seed as one.)
  const std::string helperIp = "10.3.3.2", fetcherIp = "10.3.4.7";
  UdxSimPathParams fast = paths;
  fast.bandwidthBps = 16 * 1024 * 1024;
  swarm.Switch().SetPathParams(CUdxSimSwitch::MakeAddr(helperIp.c_str(), 7000),
                               CUdxSimSwitch::MakeAddr(fetcherIp.c_str(), 7000), fast);
  // What the seed sends the fetcher besides negotiation messages: a link the seed let it in on.
  const uint32_t seedAt = inet_addr("10.2.1.1"), fetcherAt = inet_addr(fetcherIp.c_str());
  std::atomic<int> seedLinkDatagrams{0};
  swarm.Net().onDeliver = [&](const sockaddr_in& from, const sockaddr_in& to, const uint8_t* data, int len) {
    ZrsPeerMsg m;
    if (from.sin_addr.s_addr == seedAt && to.sin_addr.s_addr == fetcherAt && !ZrsParsePeerMsg(data, len, m))
      seedLinkDatagrams.fetch_add(1);
  };
  const std::string film = swarm.Dir() + "/film.bin";
  constexpr uint32_t kBlocks = 24;
  WriteFilm(film, kBlocks * kBlock - 500, 131);
  const std::string original = ReadAll(film);

  // The seed sits behind a port-restricted NAT, so fetchers reach it only through the tracker's
  // negotiation, and gives a finished film's fetchers one channel.
  SimPeer& seed = swarm.AddPeer("seed", "192.168.1.2", 5000, 8, "10.2.1.1");
  {
    std::ofstream cfg(seed.configDir + "/strategy.cfg");
    cfg << "[global]\ncnl=1\n";
  }
  ASSERT_TRUE(swarm.Start(seed));
  std::string hash;
  uint64_t size = 0;
  ASSERT_TRUE(swarm.Seed(seed, film, hash, size));
  swarm.ListAsSeed(seed, hash);

  // The helper takes the seed's channel; the tracker names it to nobody.
  const uint32_t kHelperUid = 6100;
  swarm.Tracker().Configure([&](vexo_double::TrackerDoubleConfig& c) { c.unlisted.insert(kHelperUid); });
  SimPeer& helper = swarm.AddPeer("helper", helperIp, kHelperUid);
  ASSERT_TRUE(swarm.Start(helper));
  ASSERT_TRUE(swarm.Fetch(helper, hash, size));
  ASSERT_TRUE(swarm.RunUntil([&] { return HaveBytes(helper) >= 4 * kBlock; }, 120000))
      << HaveBytes(helper) / kBlock << " blocks";
  ASSERT_EQ(seed.engine->GetFilmPeers(hash.c_str()), 1);

  // The fetcher: the tracker names only the seed to it, and the seed turns it away.
  SimPeer& fetcher = swarm.AddPeer("fetcher", fetcherIp, 6200);
  ASSERT_TRUE(swarm.Start(fetcher));
  ASSERT_TRUE(swarm.Fetch(fetcher, hash, size));
  const uint64_t t0 = swarm.Now();
  EXPECT_TRUE(swarm.RunUntil([&] { return fetcher.film->Complete(); }, 300000))
      << "fetcher " << HaveBytes(fetcher) / kBlock << ", helper " << HaveBytes(helper) / kBlock << " of " << kBlocks
      << " blocks";
  std::printf("the fetcher was whole %.1f virtual s after it started, the helper %s\n", (swarm.Now() - t0) / 1000.0,
              helper.film->Complete() ? "too" : "not yet");
  EXPECT_EQ(seedLinkDatagrams.load(), 0) << "the seed let the fetcher in";
  swarm.Stop(fetcher);
  swarm.Stop(helper);
  swarm.Stop(seed);
  EXPECT_EQ(ReadAll(fetcher.savePath), original);
}

}  // namespace
