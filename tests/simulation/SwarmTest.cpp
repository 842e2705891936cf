// Whole swarms in one process, on a simulated network in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/EngineContext.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerSet.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/session/FileSession.h"
#include "simulation/SimSwarm.h"

namespace {

using vexo_sim::CSimSwarm;
using vexo_sim::SimPeer;

constexpr size_t kBlock = 262144;

UdxSimPathParams LossyPaths(double loss, uint32_t oneWayMs) {
  UdxSimPathParams p;
  p.lossRate = loss;
  p.delayMs = oneWayMs;
  return p;
}

std::string PeerIp(int i) { return "10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 2); }

struct SwarmResult {
  bool allComplete = false;
  bool stalled = false;
  uint64_t virtualMs = 0;
  double wallSeconds = 0;
  std::vector<std::string> order;  // fetchers by completion time (then name)
  int identical = 0;
};

// One seed and n fetchers that all start together; runs until every fetcher is whole.
SwarmResult RunSwarm(uint64_t seed, int fetchers, size_t filmBytes, const UdxSimPathParams& paths,
                     uint64_t maxVirtualMs) {
  SwarmResult r;
  const auto wall0 = std::chrono::steady_clock::now();
  CSimSwarm swarm(seed, paths);
  const std::string film = swarm.Dir() + "/film.bin";
  vexo_sim::WriteFilm(film, filmBytes, static_cast<uint32_t>(seed));
  SimPeer& s = swarm.AddPeer("seed", "10.0.1.2", 5000);
  EXPECT_TRUE(swarm.Start(s));
  std::string hash;
  uint64_t size = 0;
  if (!swarm.Seed(s, film, hash, size)) {
    ADD_FAILURE() << "the seed refused the film";
    return r;
  }
  swarm.ListAsSeed(s, hash);
  std::vector<SimPeer*> fs;
  for (int i = 0; i < fetchers; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d", i);
    SimPeer& f = swarm.AddPeer(name, PeerIp(i), 6000 + static_cast<uint32_t>(i));
    EXPECT_TRUE(swarm.Start(f));
    EXPECT_TRUE(swarm.Fetch(f, hash, size));
    fs.push_back(&f);
  }
  const uint64_t t0 = swarm.Now();
  if (const char* cap = std::getenv("VEXO_SIM_MAX_MS")) maxVirtualMs = std::strtoull(cap, nullptr, 10);
  r.allComplete = swarm.RunUntil(
      [&] { return std::all_of(fs.begin(), fs.end(), [](SimPeer* f) { return f->film->Complete(); }); },
      maxVirtualMs, 250);
  r.virtualMs = swarm.Now() - t0;
  std::vector<std::pair<uint64_t, std::string>> done;
  const std::string original = vexo_sim::ReadAll(film);
  for (SimPeer* f : fs) {
    if (!f->film->Complete()) {
      uint64_t got = 0, up = 0;
      uint32_t down = 0, upRate = 0, percent = 0;
      int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
      f->session->GetFlowRpt(got, up, down, upRate, percent, n1, n2, n3, n4);
      std::printf("%s unfinished: %llu of %llu bytes, %d connected of %d peers\n", f->name.c_str(),
                  static_cast<unsigned long long>(got), static_cast<unsigned long long>(size),
                  f->engine->GetConnectedPeers(hash.c_str()), f->engine->GetFilmPeers(hash.c_str()));
      continue;
    }
    done.emplace_back(f->film->CompleteAt(), f->name);
    if (vexo_sim::ReadAll(f->savePath) == original) ++r.identical;
  }
  if (std::getenv("VEXO_SIM_TRACE")) {
    for (auto& pp : swarm.Peers()) {
      SimPeer* p = pp.get();
      if (!p->engine) continue;
      int t1 = 0, t2 = 0, t3 = 0, t4 = 0;
      p->engine->Context().Admission().GetTotalUsedChannel(t1, t2, t3, t4);
      auto* film = dynamic_cast<CFileSession*>(p->engine->Context().Films().FindFileSession(hash.c_str()));
      CPeerSet* set = film ? film->GetPeerSet() : nullptr;
      std::printf("%s: complete %d at %llu, channels %d %d %d %d, set %d refusedFull %d closed %d\n", p->name.c_str(),
                  p->film->Complete(), static_cast<unsigned long long>(p->film->CompleteAt() ? p->film->CompleteAt() - t0 : 0),
                  t1, t2, t3, t4, set ? static_cast<int>(set->GetPersonCount()) : -1, set ? set->GetRefusedFull() : -1,
                  set ? set->GetClosedPeers() : -1);
    }
  }
  std::sort(done.begin(), done.end());
  for (auto& d : done) r.order.push_back(d.second);
  r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  return r;
}

TEST(SimulatedSwarmTest, AFewFetchersGetTheFilmFromOneSeed) {
  const SwarmResult r = RunSwarm(7, 3, 6 * kBlock + 1234, LossyPaths(0.0, 20), 300000);
  EXPECT_TRUE(r.allComplete);
  EXPECT_EQ(r.identical, 3);
  std::printf("3 fetchers: %.1f virtual s, %.2f wall s\n", r.virtualMs / 1000.0, r.wallSeconds);
}

// The swarm the engine is built for: one seed, fifty fetchers starting together, 2 % loss on
// every path and 40 ms round trips. Every fetcher ends with the film byte for byte.
TEST(SimulatedSwarmTest, FiftyFetchersOverALossyNetworkAllFinishByteIdentical) {
  const int kFetchers = std::getenv("VEXO_SIM_FETCHERS") ? std::atoi(std::getenv("VEXO_SIM_FETCHERS")) : 50;
  const UdxSimPathParams paths = LossyPaths(0.02, 20);
  const SwarmResult a = RunSwarm(52, kFetchers, 8 * kBlock + 4321, paths, 1800000);
  ASSERT_TRUE(a.allComplete) << a.order.size() << " of " << kFetchers << " finished";
  EXPECT_EQ(a.identical, kFetchers);
  std::printf("%d fetchers: whole after %.1f virtual s, %.1f wall s\n", kFetchers, a.virtualMs / 1000.0, a.wallSeconds);
}

// A fetcher that asks for the middle of the film first (a seek) has it long before the rest.
TEST(SimulatedSwarmTest, AFetcherThatSeeksToTheMiddleGetsTheMiddleFirst) {
  UdxSimPathParams paths = LossyPaths(0.0, 20);
  paths.bandwidthBps = 512 * 1024;  // the whole film takes half a minute
  CSimSwarm swarm(11, paths);
  const std::string film = swarm.Dir() + "/film.bin";
  constexpr size_t kBlocks = 64;
  vexo_sim::WriteFilm(film, kBlocks * kBlock, 11);
  SimPeer& s = swarm.AddPeer("seed", "10.0.1.2", 5000);
  ASSERT_TRUE(swarm.Start(s));
  std::string hash;
  uint64_t size = 0;
  ASSERT_TRUE(swarm.Seed(s, film, hash, size));
  swarm.ListAsSeed(s, hash);
  SimPeer& f = swarm.AddPeer("fetcher", "10.1.0.2", 6000);
  ASSERT_TRUE(swarm.Start(f));
  ASSERT_TRUE(swarm.Fetch(f, hash, size));
  const uint64_t middle = size / 2;
  f.session->SetFilePointer(middle);
  f.session->SetBufferingPointer(middle, static_cast<int>(2 * kBlock));
  const uint64_t t0 = swarm.Now();
  ASSERT_TRUE(swarm.RunUntil([&] { return f.session->GetBufferingPercent() >= 100; }, 600000, 100));
  const uint64_t middleAt = swarm.Now() - t0;
  EXPECT_FALSE(f.film->Complete()) << "the whole film came before its middle was buffered";
  ASSERT_TRUE(swarm.RunUntil([&] { return f.film->Complete(); }, 1200000, 250));
  const uint64_t wholeAt = swarm.Now() - t0;
  EXPECT_LT(middleAt * 4, wholeAt) << "middle after " << middleAt << " ms, whole film after " << wholeAt << " ms";
  EXPECT_EQ(vexo_sim::ReadAll(f.savePath), vexo_sim::ReadAll(film));
}

// The only seed leaves with the fetchers part way; they keep what they have, and finish once it
// is back.
TEST(SimulatedSwarmTest, FetchersFinishWhenTheOnlySeedLeavesAndReturns) {
  UdxSimPathParams paths = LossyPaths(0.01, 20);
  paths.bandwidthBps = 1024 * 1024;
  CSimSwarm swarm(23, paths);
  const std::string film = swarm.Dir() + "/film.bin";
  vexo_sim::WriteFilm(film, 32 * kBlock, 23);
  SimPeer& s = swarm.AddPeer("seed", "10.0.1.2", 5000);
  ASSERT_TRUE(swarm.Start(s));
  std::string hash;
  uint64_t size = 0;
  ASSERT_TRUE(swarm.Seed(s, film, hash, size));
  swarm.ListAsSeed(s, hash);
  std::vector<SimPeer*> fs;
  for (int i = 0; i < 4; ++i) {
    SimPeer& f = swarm.AddPeer("f" + std::to_string(i), PeerIp(i), 6000 + static_cast<uint32_t>(i));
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

// A seed and a fetcher behind NATs of each engine type meet through the tracker: directly where
// the fetcher can reach the seed, else through the tracker's relay of a connect request and a
// hole punched from both sides; pairs the engine knows cannot meet over UDP never do.
TEST(SimulatedSwarmTest, PeersBehindEachNatTypeMeetThroughTheTrackersNegotiation) {
  struct Case {
    int seedNat, fetchNat;
    bool meet;
  };
  const Case cases[] = {
      {1, 6, true}, {6, 6, true}, {7, 7, true}, {8, 8, true}, {7, 9, true},
      {9, 7, true}, {6, 9, true}, {8, 9, false}, {9, 8, false}, {9, 9, false},
  };
  for (const Case& c : cases) {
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
    const bool done = swarm.RunUntil([&] { return f.film->Complete(); }, 180000, 250);
    EXPECT_EQ(done, c.meet) << "after " << (swarm.Now() - swarm.StartedAt()) << " virtual ms";
    if (done) {
      EXPECT_EQ(vexo_sim::ReadAll(f.savePath), vexo_sim::ReadAll(film));
    }
  }
}

}  // namespace
