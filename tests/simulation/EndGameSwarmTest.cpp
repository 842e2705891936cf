// The end game beside peers that cannot keep up, on the simulated network in virtual time: two
// or three slow peers listed before an honest seed, a real seed behind a 64 kbit/s link with a
// 96 KiB queue, and a seed that vanishes (every datagram to and from it lost) a third of the way
// through. The fetch ends whole and byte-identical within the time the same fetch takes from the
// honest seed alone plus the end game's waits: the pieces a slow or vanished peer holds go to the
// honest seed once it has nothing else to ask, however many slow peers there are.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/FileSessionTestUtil.h"
#include "simulation/SimHandSeed.h"
#include "simulation/SimSwarm.h"

namespace {

using namespace vexo_sim;
using session_test::Film;

// The end game's longest wait before a piece goes to a third peer, and a flow tick (ms): what
// slow peers may cost beyond the time alone (the honest seed takes pieces over only once its
// first flow tick has measured its rate).
constexpr uint64_t kEndGameWaitMs = 3500;
constexpr uint64_t kFlowTickMs = 1000;

std::string TestName(const char* text) {
  std::string n = text;
  for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

sockaddr_in At(const std::string& ip) { return CUdxSimSwitch::MakeAddr(ip.c_str(), 7000); }

// Runs the clock in steps of stepMs until the fetcher holds the film or limitMs pass, calling
// between(now) after each step; the virtual ms from t0 to completion (or to the end).
template <typename F>
uint64_t RunFetch(CSimSwarm& swarm, SimPeer& fetcher, uint64_t t0, uint64_t limitMs, uint64_t stepMs, F between) {
  while (!fetcher.film->Complete() && swarm.Now() - t0 < limitMs) {
    const uint64_t before = swarm.Now();
    swarm.RunUntil([&] { return fetcher.film->Complete(); }, stepMs, stepMs < 100 ? stepMs : 100);
    if (swarm.Now() == before) break;  // the threads stalled
    between(swarm.Now());
  }
  return (fetcher.film->Complete() ? fetcher.film->CompleteAt() : swarm.Now()) - t0;
}

// ---------------------------------------------------------------- several slow peers

struct SlowPeersCase {
  const char* name;
  HandPace pace;
  int count;
  uint32_t trickleBps;
};

void PrintTo(const SlowPeersCase& c, std::ostream* os) { *os << c.name; }

// One fetch of a 32-block film from an honest seed (a real engine) beside count slow peers spoken
// by hand, each listed before it: each announces every block, unchokes and takes requests,
// answering them at its pace. False when it did not end complete and byte-identical.
bool FetchBesideSlowPeers(const SlowPeersCase& c, int count, uint64_t& took, int& slowAsked) {
  UdxSimPathParams paths = LossyPaths(0.0, 1);
  paths.bandwidthBps = 16 * 1024 * 1024;
  CSimSwarm swarm(78, paths);
  const Film film = session_test::MakeFilm(32 * kBlock - 5000, 78);
  const std::string path = swarm.Dir() + "/film.bin";
  session_test::WriteAll(path, film.data);
  std::vector<std::unique_ptr<CHandSeed>> slow;
  for (int i = 0; i < count; ++i) {
    slow.push_back(std::make_unique<CHandSeed>(film, 5100 + i, true, c.pace, c.trickleBps));
    if (!slow.back()->Listen(swarm, "10.0.2." + std::to_string(2 + i), 7000)) return false;
  }
  std::string hash;
  uint64_t size = 0;
  SimPeer* seed = swarm.StartSeed(path, hash, size);
  if (!seed || hash != film.hashText) return false;
  SimPeer& fetcher = swarm.AddPeer("fetcher", PeerIp(0), 6000);
  if (!swarm.Start(fetcher)) return false;
  const uint64_t t0 = swarm.Now();
  if (!swarm.Fetch(fetcher, hash, size)) return false;
  took = RunFetch(swarm, fetcher, t0, 90000, 100, [&](uint64_t now) {
    for (auto& s : slow) s->Tick(now);
  });
  const bool complete = fetcher.film->Complete();
  swarm.Stop(fetcher);
  for (auto& s : slow) s->Stop();
  swarm.Stop(*seed);
  slowAsked = 0;
  for (auto& s : slow) slowAsked += static_cast<int>(s->Requests().size());
  return complete && ReadAll(fetcher.savePath) == std::string(film.data.begin(), film.data.end());
}

class SlowPeersSwarmTest : public ::testing::TestWithParam<SlowPeersCase> {
 protected:
  // The same fetch from the honest seed alone, once for every case.
  static void SetUpTestSuite() {
    int none = 0;
    s_bAloneOk = FetchBesideSlowPeers(SlowPeersCase{"none", HandPace::kAtOnce, 0, 0}, 0, s_u64Alone, none);
  }
  static inline bool s_bAloneOk = false;
  static inline uint64_t s_u64Alone = 0;
};

TEST_P(SlowPeersSwarmTest, TheFetchEndsWithinItsTimeAloneAndTheEndGamesWaits) {
  const SlowPeersCase& c = GetParam();
  ASSERT_TRUE(s_bAloneOk) << "the fetch alone failed";
  const uint64_t alone = s_u64Alone;
  uint64_t beside = 0;
  int asked = 0;
  const bool whole = FetchBesideSlowPeers(c, c.count, beside, asked);
  std::printf("fetch alone %.2f, beside %s %.2f virtual s\n", alone / 1000.0, c.name, beside / 1000.0);
  ASSERT_TRUE(whole) << "the fetch did not end complete and identical in " << beside / 1000.0 << " virtual s";
  EXPECT_GT(asked, 0) << "no slow peer was asked: the case shows nothing";
  EXPECT_LE(beside, alone + kFlowTickMs + kEndGameWaitMs) << "the slow peers held the fetch";
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SlowPeersSwarmTest,
    ::testing::Values(SlowPeersCase{"one peer trickling 6000 B per s", HandPace::kTrickle, 1, 6000},
                      SlowPeersCase{"two peers trickling 6000 B per s", HandPace::kTrickle, 2, 6000},
                      SlowPeersCase{"three peers trickling 6000 B per s", HandPace::kTrickle, 3, 6000},
                      SlowPeersCase{"three peers trickling 4 B per s", HandPace::kTrickle, 3, 4},
                      SlowPeersCase{"two peers answering every 20 s", HandPace::kEvery20s, 2, 0},
                      SlowPeersCase{"three mute peers", HandPace::kNever, 3, 0}),
    [](const ::testing::TestParamInfo<SlowPeersCase>& i) { return TestName(i.param.name); });

// ---------------------------------------------------------------- a slow real seed

// One fetch of a 32-block film from an honest seed (a real engine), beside (when slowToo) a second
// one listed first whose link to the fetcher carries 64 kbit/s each way behind a 96 KiB
// drop-tail queue. False when it did not end complete and byte-identical.
bool FetchBesideSlowSeed(bool slowToo, uint64_t& took, uint64_t& fromSlow) {
  UdxSimPathParams paths = LossyPaths(0.0, 1);
  paths.bandwidthBps = 16 * 1024 * 1024;
  CSimSwarm swarm(79, paths);
  const std::string path = swarm.Dir() + "/film.bin";
  WriteFilm(path, 32 * kBlock - 5000, 79);
  std::string hash, hash2;
  uint64_t size = 0, size2 = 0;
  SimPeer& slow = swarm.AddPeer("slow seed", "10.0.1.3", 5001);
  if (slowToo) {
    if (!swarm.Start(slow) || !swarm.Seed(slow, path, hash2, size2)) return false;
    swarm.ListAsSeed(slow, hash2);
  }
  SimPeer* honest = swarm.StartSeed(path, hash, size);
  if (!honest || (slowToo && hash2 != hash)) return false;
  SimPeer& fetcher = swarm.AddPeer("fetcher", PeerIp(0), 6000);
  UdxSimPathParams narrow = paths;
  narrow.bandwidthBps = 8000;
  narrow.queueBytes = 96 * 1024;
  swarm.Switch().SetPathParams(At(slow.ip), At(fetcher.ip), narrow);
  swarm.Switch().SetPathParams(At(fetcher.ip), At(slow.ip), narrow);
  if (!swarm.Start(fetcher)) return false;
  const uint64_t t0 = swarm.Now();
  if (!swarm.Fetch(fetcher, hash, size)) return false;
  took = RunFetch(swarm, fetcher, t0, 90000, 1000, [](uint64_t) {});
  const bool complete = fetcher.film->Complete();
  fromSlow = swarm.Switch().PathStats(At(slow.ip), At(fetcher.ip)).delivered;
  swarm.Stop(fetcher);
  swarm.Stop(*honest);
  if (slowToo) swarm.Stop(slow);
  return complete && ReadAll(fetcher.savePath) == ReadAll(path);
}

TEST(SlowSeedSwarmTest, ASeedBehindA64KbitLinkCostsNoMoreThanTheEndGamesWaits) {
  uint64_t alone = 0, beside = 0, fromSlow = 0, none = 0;
  ASSERT_TRUE(FetchBesideSlowSeed(false, alone, none)) << "the fetch alone failed";
  const bool whole = FetchBesideSlowSeed(true, beside, fromSlow);
  std::printf("fetch alone %.2f, beside a seed behind 64 kbit/s %.2f virtual s (%llu datagrams from it)\n",
              alone / 1000.0, beside / 1000.0, static_cast<unsigned long long>(fromSlow));
  ASSERT_TRUE(whole) << "the fetch did not end complete and identical in " << beside / 1000.0 << " virtual s";
  EXPECT_GT(fromSlow, 0u) << "the slow seed sent nothing: the case shows nothing";
  EXPECT_LE(beside, alone + kFlowTickMs + kEndGameWaitMs) << "the slow seed held the fetch";
}

// ---------------------------------------------------------------- a seed that vanishes

// One fetch of a 32-block film from two seeds (real engines, each link 2 MiB/s towards the
// fetcher); with vanish, a third of the way through every datagram between the fetcher and the
// second seed is lost from then on (no word of an end). Without, the second is never started.
bool FetchWithVanishingSeed(bool vanish, uint64_t& took, uint64_t& goneAfter) {
  UdxSimPathParams paths = LossyPaths(0.0, 1);
  paths.bandwidthBps = 2 * 1024 * 1024;
  CSimSwarm swarm(80, paths);
  const std::string path = swarm.Dir() + "/film.bin";
  WriteFilm(path, 32 * kBlock, 80);
  std::string hash, hash2;
  uint64_t size = 0, size2 = 0;
  SimPeer* seed = swarm.StartSeed(path, hash, size);
  if (!seed) return false;
  SimPeer& gone = swarm.AddPeer("vanishing seed", "10.0.1.3", 5001);
  if (vanish) {
    if (!swarm.Start(gone) || !swarm.Seed(gone, path, hash2, size2) || hash2 != hash) return false;
    swarm.ListAsSeed(gone, hash);
  }
  SimPeer& fetcher = swarm.AddPeer("fetcher", PeerIp(0), 6000);
  if (!swarm.Start(fetcher)) return false;
  const uint64_t t0 = swarm.Now();
  if (!swarm.Fetch(fetcher, hash, size)) return false;
  goneAfter = 0;
  if (vanish) {
    if (!swarm.RunUntil([&] { return HaveBytes(fetcher) * 3 >= size; }, 60000, 20)) return false;
    goneAfter = swarm.Now() - t0;
    swarm.Switch().SetDown(At(gone.ip), At(fetcher.ip), true);
  }
  took = RunFetch(swarm, fetcher, t0, 120000, 1000, [](uint64_t) {});
  const bool complete = fetcher.film->Complete();
  swarm.Stop(fetcher);
  if (vanish) swarm.Stop(gone);
  swarm.Stop(*seed);
  return complete && ReadAll(fetcher.savePath) == ReadAll(path);
}

TEST(VanishingSeedSwarmTest, ItsPiecesGoToTheLiveSeedAtTheCostOfTheEndGamesWaitsAtMost) {
  uint64_t alone = 0, beside = 0, goneAfter = 0, none = 0;
  ASSERT_TRUE(FetchWithVanishingSeed(false, alone, none)) << "the fetch from the live seed alone failed";
  const bool whole = FetchWithVanishingSeed(true, beside, goneAfter);
  std::printf("fetch from the live seed alone %.2f, beside one gone after %.2f: %.2f virtual s\n", alone / 1000.0,
              goneAfter / 1000.0, beside / 1000.0);
  ASSERT_TRUE(whole) << "the fetch did not end complete and identical in " << beside / 1000.0 << " virtual s";
  // The first third came from both seeds: the whole fetch takes at most the live seed's time alone
  // and the end game's waits.
  EXPECT_LE(beside, alone + kEndGameWaitMs) << "the vanished seed held the fetch";
}

}  // namespace
