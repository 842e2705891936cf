// A fetcher whose blocks came before the block-hash list (from a peer that has no list to give)
// cannot check them for an upload, since their hashes are not known yet: it keeps them all the
// same, and the list, once it comes, finds them good. A fetcher that counted them damaged would
// throw good blocks away and fetch them again each time a peer asked for one: in a large swarm,
// most fetchers' first blocks come from other fetchers, before the list.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/core/EngineContext.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/session/FileSession.h"
#include "engine/session/FileSessionTestUtil.h"
#include "simulation/SimHandSeed.h"
#include "simulation/SimSwarm.h"

namespace {

using namespace vexo_sim;
using session_test::Film;

// The fetcher's film session (its figures are read while every engine thread waits).
CFileSession* Session(SimPeer& p, const std::string& hash) {
  return dynamic_cast<CFileSession*>(p.engine->Context().Films().FindFileSession(hash.c_str()));
}

TEST(UncheckedBlocksSwarmTest, AFetcherKeepsTheBlocksItCannotCheckYetAndTheListFindsThemGood) {
  UdxSimPathParams paths = LossyPaths(0.0, 10);
  paths.bandwidthBps = 4 * 1024 * 1024;
  CSimSwarm swarm(83, paths);
  const Film film = session_test::MakeFilm(4 * kBlock - 3000, 83);
  const std::string original(film.data.begin(), film.data.end());

  // The first fetcher takes every block from a seed without a list: whole, but unchecked.
  CHandSeed listless(film, 5100, false, HandPace::kAtOnce);
  ASSERT_TRUE(listless.Listen(swarm, "10.0.1.3", 7000));
  SimPeer& first = swarm.AddPeer("first", PeerIp(0), 6000);
  ASSERT_TRUE(swarm.Start(first));
  ASSERT_TRUE(swarm.Fetch(first, film.hashText, film.size()));
  ASSERT_TRUE(swarm.RunUntil([&] { return HaveBytes(first) == film.size(); }, 120000))
      << HaveBytes(first) << " of " << film.size() << " bytes";
  EXPECT_FALSE(first.film->Complete()) << "whole without the block-hash list";
  listless.Stop();

  // A second fetcher, with no source but the first: it asks the first for every block.
  SimPeer& second = swarm.AddPeer("second", PeerIp(1), 6001);
  ASSERT_TRUE(swarm.Start(second));
  ASSERT_TRUE(swarm.Fetch(second, film.hashText, film.size()));
  swarm.RunUntil([] { return false; }, 30000);
  ASSERT_NE(Session(first, film.hashText), nullptr);
  EXPECT_EQ(HaveBytes(first), film.size()) << "the first fetcher dropped blocks it could not check yet";
  EXPECT_EQ(Session(first, film.hashText)->GetBadBlockCount(), 0u);

  // A seed with the list comes: both fetchers finish byte for byte, and no block was ever
  // judged bad.
  const std::string path = swarm.Dir() + "/film.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(original.data(), static_cast<std::streamsize>(original.size()));
  }
  std::string hash;
  uint64_t size = 0;
  ASSERT_TRUE(swarm.StartSeed(path, hash, size));
  ASSERT_EQ(hash, film.hashText);
  EXPECT_TRUE(swarm.RunUntil([&] { return first.film->Complete() && second.film->Complete(); }, 600000, 250))
      << "first " << HaveBytes(first) << ", second " << HaveBytes(second) << " of " << film.size() << " bytes";
  EXPECT_EQ(Session(first, film.hashText)->GetBadBlockCount(), 0u);
  EXPECT_EQ(Session(second, film.hashText)->GetBadBlockCount(), 0u);
  swarm.Stop(first);
  swarm.Stop(second);
  EXPECT_EQ(ReadAll(first.savePath), original);
  EXPECT_EQ(ReadAll(second.savePath), original);
}

// The fetcher's only peer holds the block-hash list and every block, over a reliable-UDP link,
// and serves every block but never the list. The film lies whole and unchecked: it is not taken
// as complete on that peer's data (which could be another film's), though the peer, silent on the
// list it claims, holds none as far as the fetcher can tell; the fetcher knows it is whole
// without a list (vexo-peer says so at its time-out).
TEST(UncheckedBlocksSwarmTest, AWholeFilmWhoseOnlyPeerKeepsTheListBackIsNotTakenUnchecked) {
  UdxSimPathParams paths = LossyPaths(0.0, 10);
  paths.bandwidthBps = 4 * 1024 * 1024;
  CSimSwarm swarm(84, paths);
  const Film film = session_test::MakeFilm(6 * kBlock - 1000, 84);
  CHandSeed keeper(film, 5200, true, HandPace::kAtOnce);
  keeper.KeepListBack();
  ASSERT_TRUE(keeper.Listen(swarm, "10.0.1.3", 7000));
  SimPeer& fetcher = swarm.AddPeer("fetcher", PeerIp(0), 6000);
  ASSERT_TRUE(swarm.Start(fetcher));
  ASSERT_TRUE(swarm.Fetch(fetcher, film.hashText, film.size()));
  ASSERT_TRUE(swarm.RunUntil([&] { return HaveBytes(fetcher) == film.size(); }, 120000))
      << HaveBytes(fetcher) << " of " << film.size() << " bytes";
  swarm.RunUntil([] { return false; }, 60000);
  bool asked = false;
  for (const SEEN_REQUEST& r : keeper.Requests()) asked = asked || r.block >= IPeerSession::kHashBlockBase;
  EXPECT_TRUE(asked) << "the case needs the list asked for";
  CFileSession* s = Session(fetcher, film.hashText);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(fetcher.film->Complete());
  EXPECT_FALSE(s->IsFileComplete());
  EXPECT_TRUE(s->IsWholeWithoutHashList());
  EXPECT_TRUE(s->IsSilentOnHashList(5200));
  keeper.Stop();
  swarm.Stop(fetcher);
}

}  // namespace
