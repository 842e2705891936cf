// Whole swarms in one process, on a simulated network in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "simulation/SimSwarm.h"

namespace {

using namespace vexo_sim;

// The swarm the engine is built for: one seed, fifty fetchers starting together, 2 % loss on
// every path and 40 ms round trips. Every fetcher ends with the film byte for byte, none judges a
// block bad (every peer is honest and the transport loses but never alters), and a second run
// with the same seed finishes in the same order at the same virtual times.
TEST(SimulatedSwarmTest, FiftyFetchersOverALossyNetworkFinishByteIdenticalInARepeatableOrder) {
  const int kFetchers = std::getenv("VEXO_SIM_FETCHERS") ? std::atoi(std::getenv("VEXO_SIM_FETCHERS")) : 50;
  const uint64_t kSeed = std::getenv("VEXO_SIM_SEED") ? std::strtoull(std::getenv("VEXO_SIM_SEED"), nullptr, 10) : 3;
  const UdxSimPathParams paths = LossyPaths(0.02, 20);
  SwarmResult runs[2];
  for (SwarmResult& r : runs) {
    r = RunSwarm(kSeed, kFetchers, 8 * kBlock + 4321, paths, 1800000);
    ASSERT_TRUE(r.allComplete) << r.order.size() << " of " << kFetchers << " finished";
    EXPECT_EQ(r.identical, kFetchers);
    EXPECT_EQ(r.badBlocks, 0u) << "blocks of honest peers were judged bad and fetched again";
    std::printf("%d fetchers: whole after %.1f virtual s, %.1f wall s\n", kFetchers, r.virtualMs / 1000.0,
                r.wallSeconds);
  }
  EXPECT_EQ(runs[0].order, runs[1].order);
  EXPECT_EQ(runs[0].virtualMs, runs[1].virtualMs);
}

// A fetcher that asks for the middle of the film first (a seek) has it long before the rest.
TEST(SimulatedSwarmTest, AFetcherThatSeeksToTheMiddleGetsTheMiddleFirst) {
  UdxSimPathParams paths = LossyPaths(0.0, 20);
  paths.bandwidthBps = 512 * 1024;  // the whole film takes half a minute
  CSimSwarm swarm(11, paths);
  const std::string film = swarm.Dir() + "/film.bin";
  constexpr size_t kBlocks = 64;
  vexo_sim::WriteFilm(film, kBlocks * kBlock, 11);
  std::string hash;
  uint64_t size = 0;
  ASSERT_TRUE(swarm.StartSeed(film, hash, size));
  SimPeer& f = swarm.AddPeer("fetcher", "10.1.0.2", 6000);
  ASSERT_TRUE(swarm.Start(f));
  ASSERT_TRUE(swarm.Fetch(f, hash, size));
  // A player reads on from the middle: what it cannot read yet it asks for again a moment later.
  const uint64_t middle = size / 2;
  uint64_t pos = middle;
  f.session->SetFilePointer(pos);
  std::vector<unsigned char> buf(kBlock);
  std::string read;
  auto readMiddle = [&] {
    while (read.size() < 2 * kBlock) {
      const int n = f.session->ReadFile(buf.data(), static_cast<int>(buf.size()));
      if (n <= 0) {
        f.session->SetFilePointer(pos);
        return false;
      }
      read.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
      pos += static_cast<uint64_t>(n);
    }
    return true;
  };
  const uint64_t t0 = swarm.Now();
  ASSERT_TRUE(swarm.RunUntil(readMiddle, 600000, 100));
  const uint64_t middleAt = swarm.Now() - t0;
  const std::string original = vexo_sim::ReadAll(film);
  EXPECT_EQ(read, original.substr(middle, 2 * kBlock));
  EXPECT_FALSE(f.film->Complete()) << "the whole film came before its middle was buffered";
  ASSERT_TRUE(swarm.RunUntil([&] { return f.film->Complete(); }, 1200000, 250));
  const uint64_t wholeAt = swarm.Now() - t0;
  EXPECT_LT(middleAt * 4, wholeAt) << "middle after " << middleAt << " ms, whole film after " << wholeAt << " ms";
  EXPECT_EQ(vexo_sim::ReadAll(f.savePath), original);
}

// The only seed leaves with the fetchers part way; they keep what they have, and finish once it
// is back.
TEST(SimulatedSwarmTest, FetchersFinishWhenTheOnlySeedLeavesAndReturns) {
  UdxSimPathParams paths = LossyPaths(0.01, 20);
  paths.bandwidthBps = 1024 * 1024;
  CSimSwarm swarm(23, paths);
  const std::string film = swarm.Dir() + "/film.bin";
  vexo_sim::WriteFilm(film, 32 * kBlock, 23);
  std::string hash;
  uint64_t size = 0;
  SimPeer* seed = swarm.StartSeed(film, hash, size);
  ASSERT_TRUE(seed);
  SimPeer& s = *seed;
  std::vector<SimPeer*> fs;
  for (int i = 0; i < 4; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%d", i);
    SimPeer& f = swarm.AddPeer(name, PeerIp(i), 6000 + static_cast<uint32_t>(i));
    ASSERT_TRUE(swarm.Start(f));
    ASSERT_TRUE(swarm.Fetch(f, hash, size));
    fs.push_back(&f);
  }
  auto have = [&](SimPeer* f) {
    uint64_t got = 0, up = 0;
    uint32_t down = 0, upRate = 0, percent = 0;
    int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    f->session->GetFlowRpt(got, up, down, upRate, percent, n1, n2, n3, n4);
    return got;
  };
  ASSERT_TRUE(swarm.RunUntil([&] { return have(fs[0]) >= size / 4; }, 600000, 100));
  swarm.Stop(s);
  swarm.RunUntil([] { return false; }, 60000);
  for (SimPeer* f : fs) EXPECT_FALSE(f->film->Complete()) << f->name << " finished without a seed";
  ASSERT_TRUE(swarm.Start(s));
  ASSERT_TRUE(swarm.Seed(s, film, hash, size));
  EXPECT_TRUE(swarm.RunUntil(
      [&] { return std::all_of(fs.begin(), fs.end(), [](SimPeer* f) { return f->film->Complete(); }); }, 3600000, 250));
  const std::string original = vexo_sim::ReadAll(film);
  for (SimPeer* f : fs) EXPECT_EQ(vexo_sim::ReadAll(f->savePath), original) << f->name;
}

}  // namespace
