// Links whose size is not the film's, on a simulated network in virtual time. A link a few
// blocks short (its block map as many bytes long as the film's) gets a block-hash list that does
// not match the film's id: that is named, and the truncated copy never completes; and a user who opened a link of
// another size is served by the same seed once it comes back with the right link.
#include <gtest/gtest.h>

#include <string>

#include "simulation/SimSwarm.h"

namespace {

using namespace vexo_sim;

class ShortLinkSwarmTest : public ::testing::TestWithParam<uint32_t> {};

// A film of 16 blocks less some bytes: links 1, 2 and 7 blocks short name 15, 14 and 9 blocks,
// whose maps are two bytes long as the film's is.
TEST_P(ShortLinkSwarmTest, IsNamedAsAnotherFilmAndNeverCompletes) {
  const uint32_t shortBy = GetParam();
  UdxSimPathParams paths = LossyPaths(0.0, 10);
  paths.bandwidthBps = 8 * 1024 * 1024;
  CSimSwarm swarm(80 + shortBy, paths);
  const std::string film = swarm.Dir() + "/film.bin";
  WriteFilm(film, 16 * kBlock - 3000, 80);
  std::string hash;
  uint64_t size = 0;
  SimPeer* seed = swarm.StartSeed(film, hash, size);
  ASSERT_TRUE(seed);
  SimPeer& fetcher = swarm.AddPeer("fetcher", PeerIp(0), 6000);
  ASSERT_TRUE(swarm.Start(fetcher));
  ASSERT_TRUE(swarm.Fetch(fetcher, hash, size - uint64_t(shortBy) * kBlock));
  EXPECT_TRUE(swarm.RunUntil([&] { return fetcher.film->Mismatch() || fetcher.film->Complete(); }, 60000));
  // Whatever comes later: the short copy is never taken as the film.
  swarm.RunUntil([&] { return fetcher.film->Complete(); }, 20000);
  EXPECT_TRUE(fetcher.film->Mismatch());
  EXPECT_FALSE(fetcher.film->Complete()) << HaveBytes(fetcher) / kBlock << " blocks";
  // The seed that sent the list is dropped: the fetch ends for want of a peer with its film.
  EXPECT_EQ(fetcher.engine->GetFilmPeers(hash.c_str()), 0);
  swarm.Stop(fetcher);
  swarm.Stop(*seed);
}

INSTANTIATE_TEST_SUITE_P(BlocksShort, ShortLinkSwarmTest, ::testing::Values(1u, 2u, 7u));

TEST(WrongSizeLinkSwarmTest, TheSameUserIsServedWithTheRightLinkAfterward) {
  UdxSimPathParams paths = LossyPaths(0.0, 10);
  paths.bandwidthBps = 8 * 1024 * 1024;
  CSimSwarm swarm(90, paths);
  const std::string film = swarm.Dir() + "/film.bin";
  WriteFilm(film, 12 * kBlock, 90);
  const std::string original = ReadAll(film);
  std::string hash;
  uint64_t size = 0;
  SimPeer* seed = swarm.StartSeed(film, hash, size);
  ASSERT_TRUE(seed);
  // User 5001 opens a link 9 blocks too long: the seed sees its map of another length.
  SimPeer& wrong = swarm.AddPeer("wrong", PeerIp(0), 5001);
  ASSERT_TRUE(swarm.Start(wrong));
  ASSERT_TRUE(swarm.Fetch(wrong, hash, size + 9 * kBlock));
  ASSERT_TRUE(swarm.RunUntil([&] { return wrong.film->Mismatch(); }, 60000));
  swarm.RunUntil([] { return false; }, 3000);  // the seed meets the map too
  swarm.Stop(wrong);
  // The same user, with the right link, from another address: served.
  SimPeer& right = swarm.AddPeer("right", PeerIp(1), 5001);
  ASSERT_TRUE(swarm.Start(right));
  ASSERT_TRUE(swarm.Fetch(right, hash, size));
  EXPECT_TRUE(swarm.RunUntil([&] { return right.film->Complete(); }, 120000)) << HaveBytes(right) / kBlock << " blocks";
  swarm.Stop(right);
  swarm.Stop(*seed);
  EXPECT_EQ(ReadAll(right.savePath), original);
}

}  // namespace
