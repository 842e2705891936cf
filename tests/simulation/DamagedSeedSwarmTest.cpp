// A seed whose copy of the film is changed behind its back, in a small swarm on a simulated
// network in virtual time: the blocks no peer can serve do not stop anyone fetching the others,
// and an honest seed that comes later makes every copy whole, the damaged seed's own included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "simulation/SimSwarm.h"

namespace {

using namespace vexo_sim;

// One byte of each of the blocks flipped in place.
void DamageBlocks(const std::string& path, const std::vector<uint32_t>& blocks) {
  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << path;
  for (uint32_t b : blocks) {
    const off_t at = static_cast<off_t>(b) * static_cast<off_t>(kBlock) + 1000;
    unsigned char c = 0;
    ASSERT_EQ(pread(fd, &c, 1, at), 1);
    c = static_cast<unsigned char>(~c);
    ASSERT_EQ(pwrite(fd, &c, 1, at), 1);
  }
  close(fd);
}

TEST(DamagedSeedSwarmTest, EveryServableBlockArrivesAndASecondSeedHealsEveryCopy) {
  UdxSimPathParams paths = LossyPaths(0.0, 10);
  paths.bandwidthBps = 4 * 1024 * 1024;
  CSimSwarm swarm(41, paths);
  const std::string film = swarm.Dir() + "/film.bin";
  constexpr uint32_t kBlocks = 40;
  const std::vector<uint32_t> damaged = {12, 13, 14, 30};
  WriteFilm(film, kBlocks * kBlock, 41);
  const std::string original = ReadAll(film);
  std::string hash;
  uint64_t size = 0;
  SimPeer* seed = swarm.StartSeed(film, hash, size);
  ASSERT_TRUE(seed);
  DamageBlocks(seed->savePath, damaged);
  const uint64_t servable = size - damaged.size() * kBlock;

  // A fetcher that is there when the seed finds out: everything else arrives.
  SimPeer& running = swarm.AddPeer("running", PeerIp(0), 6000);
  ASSERT_TRUE(swarm.Start(running));
  ASSERT_TRUE(swarm.Fetch(running, hash, size));
  ASSERT_TRUE(swarm.RunUntil([&] { return HaveBytes(running) == servable; }, 600000))
      << HaveBytes(running) / kBlock << " of " << kBlocks << " blocks";
  // The seed no longer counts its copy whole.
  EXPECT_EQ(HaveBytes(*seed), servable);

  // A fetcher that comes after: its window does not stop at the first block nobody has.
  SimPeer& fresh = swarm.AddPeer("fresh", PeerIp(1), 6001);
  ASSERT_TRUE(swarm.Start(fresh));
  ASSERT_TRUE(swarm.Fetch(fresh, hash, size));
  ASSERT_TRUE(swarm.RunUntil([&] { return HaveBytes(fresh) == servable; }, 600000))
      << HaveBytes(fresh) / kBlock << " of " << kBlocks << " blocks";

  // An honest seed comes: the fetchers finish and the damaged seed fetches its lost blocks.
  SimPeer& honest = swarm.AddPeer("honest", "10.0.1.3", 5001);
  ASSERT_TRUE(swarm.Start(honest));
  std::string hash2;
  uint64_t size2 = 0;
  ASSERT_TRUE(swarm.Seed(honest, film, hash2, size2));
  ASSERT_EQ(hash2, hash);
  swarm.ListAsSeed(honest, hash);
  const uint64_t t0 = swarm.Now();
  EXPECT_TRUE(swarm.RunUntil(
      [&] { return running.film->Complete() && fresh.film->Complete() && HaveBytes(*seed) == size; }, 3000000, 500))
      << "running " << HaveBytes(running) / kBlock << ", fresh " << HaveBytes(fresh) / kBlock << ", seed "
      << HaveBytes(*seed) / kBlock << " of " << kBlocks << " blocks";
  std::printf("every copy whole %.1f virtual s after the honest seed came\n", (swarm.Now() - t0) / 1000.0);
  swarm.Stop(running);
  swarm.Stop(fresh);
  swarm.Stop(honest);
  swarm.Stop(*seed);
  EXPECT_EQ(ReadAll(running.savePath), original);
  EXPECT_EQ(ReadAll(fresh.savePath), original);
  EXPECT_EQ(ReadAll(seed->savePath), original);
}

}  // namespace
