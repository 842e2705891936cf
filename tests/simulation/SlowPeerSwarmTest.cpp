// A fetcher beside a peer that takes requests and does not answer them in time: it announces
// every block and unchokes, then sends its pieces 4 bytes a second, one piece every 20 s, or
// nothing at all, while an honest seed serves at once. The pieces the slow peer holds are asked
// of the honest seed once they are 2 s overdue (not after the 20 s request time-out), and the
// film ends whole and complete. Both seeds are spoken by hand on the simulated network, so each
// request they get is seen with its virtual time. The film is one block: the honest seed sends
// its share before the fetcher's first flow tick and then has nothing left to send, as a fast
// seed beside a slow peer does in each window of a larger film.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/session/FileSessionTestUtil.h"
#include "simulation/SimHandSeed.h"
#include "simulation/SimSwarm.h"

namespace {

using namespace vexo_sim;
using session_test::Film;

struct SlowCase {
  const char* name;
  Pace pace;
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowPeerSwarmTest : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowPeerSwarmTest, ItsPiecesAreAskedOfTheHonestSeedOnceOverdueAndTheFilmEndsComplete) {
  UdxSimPathParams paths = LossyPaths(0.0, 10);
  paths.bandwidthBps = 16 * 1024 * 1024;
  CSimSwarm swarm(74, paths);
  constexpr uint32_t kBlocks = 1;
  const Film film = session_test::MakeFilm(kBlock - 5000, 74);

  CHandSeed honest(film, 5000, true, Pace::kAtOnce);
  CHandSeed slow(film, 5001, false, GetParam().pace);
  ASSERT_TRUE(honest.Listen(swarm, "10.0.1.2", 7000));
  ASSERT_TRUE(slow.Listen(swarm, "10.0.1.3", 7000));

  SimPeer& fetcher = swarm.AddPeer("fetcher", PeerIp(0), 6000);
  ASSERT_TRUE(swarm.Start(fetcher));
  const uint64_t t0 = swarm.Now();
  ASSERT_TRUE(swarm.Fetch(fetcher, film.hashText, film.size()));
  // The slow pieces go out between the clock's runs of a virtual second.
  while (!fetcher.film->Complete() && swarm.Now() - t0 < 90000) {
    const uint64_t before = swarm.Now();
    swarm.RunUntil([&] { return fetcher.film->Complete(); }, 1000, 100);
    if (swarm.Now() == before) break;  // the threads stalled
    slow.Tick(swarm.Now());
  }
  const bool complete = fetcher.film->Complete();
  const uint64_t took = (complete ? fetcher.film->CompleteAt() : swarm.Now()) - t0;
  std::printf("fetch beside the %s peer: %.2f virtual s\n", GetParam().name, took / 1000.0);
  swarm.Stop(fetcher);
  slow.Stop();
  honest.Stop();

  const std::vector<SEEN_REQUEST> slowAsked = slow.Requests(), honestAsked = honest.Requests();
  ASSERT_TRUE(complete) << "the fetch did not end complete in " << took / 1000.0 << " virtual s";
  EXPECT_TRUE(ReadAll(fetcher.savePath) == std::string(film.data.begin(), film.data.end()));
  int filmRequests = 0;
  for (const SEEN_REQUEST& s : slowAsked) filmRequests += s.block < kBlocks;
  ASSERT_GT(filmRequests, 0) << "the slow peer was never asked: the case shows nothing";
  // Each piece first asked of the slow peer goes to the honest seed once it is 2000 ms past its
  // due tick (due: the request time plus 200 ms for each request the slow peer had in flight),
  // within the picker's next turns, not after the slow peer's 20 s request time-out.
  std::map<std::pair<uint32_t, uint32_t>, uint64_t> firstAtHonest;
  for (const SEEN_REQUEST& h : honestAsked) firstAtHonest.emplace(std::make_pair(h.block, h.piece), h.atMs);
  int repeats = 0;
  for (const SEEN_REQUEST& s : slowAsked) {
    if (s.block >= kBlocks) continue;
    const auto it = firstAtHonest.find({s.block, s.piece});
    ASSERT_NE(it, firstAtHonest.end()) << "block " << s.block << " piece " << s.piece
                                       << " never asked of the honest seed";
    if (it->second <= s.atMs) continue;  // the honest seed had it first: the slow peer got the repeat
    ++repeats;
    EXPECT_GE(it->second - s.atMs, 2000u)
        << "block " << s.block << " piece " << s.piece << " repeated before it was overdue";
    EXPECT_LE(it->second - s.atMs, 5000u)
        << "block " << s.block << " piece " << s.piece << " asked of the slow peer at " << (s.atMs - t0)
        << " ms, of the honest seed at " << (it->second - t0) << " ms";
  }
  EXPECT_GT(repeats, 0);
}

INSTANTIATE_TEST_SUITE_P(Paces, SlowPeerSwarmTest,
                         ::testing::Values(SlowCase{"trickling", Pace::kTrickle},
                                           SlowCase{"every-20-s", Pace::kEvery20s}, SlowCase{"mute", Pace::kNever}),
                         [](const ::testing::TestParamInfo<SlowCase>& i) {
                           std::string n = i.param.name;
                           for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

}  // namespace
