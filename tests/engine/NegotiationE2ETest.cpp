// A film fetched from a seed that can only be reached through the tracker: the tracker double
// reports the seed behind a restricted-cone NAT at an address where nothing listens, so the
// fetcher's relayed download-file request and the seed's connect back are the only way in.
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "EngineSinkDouble.h"
#include "EngineTestUtil.h"
#include "FilmFetchUtil.h"
#include "crypto/HashText.h"
#include "doubles/query/QueryDouble.h"
#include "doubles/tracker/TrackerDouble.h"
#include "engine/EngineAssembly.h"
#include "engine/IFileSessionBase.h"
#include "engine/IFileSessionSink.h"
#include "engine/ITransmitLayerBase.h"
#include "support/ChildProcess.h"

namespace {

TEST(NegotiationE2ETest, FilmArrivesThroughARelayedRequestAndAConnectBack) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  TempDir dir;
  std::vector<char> film(3 * 262144 + 70000);
  std::mt19937 rng(146);
  for (char& c : film) c = static_cast<char>(rng());
  WriteText(dir.file("film.bin"), std::string(film.begin(), film.end()));

  const std::string kServers = "127.0.0.146", kSeedIp = "127.0.0.147", kFetchIp = "127.0.0.148";
  constexpr uint32_t kSeedUid = 4146, kFetchUid = 4148;
  constexpr uint16_t kSeedPort = 7146, kFetchPort = 7148;
  vexo_double::CQueryDouble query(LoopbackQueryConfig(kServers, 9300));
  ASSERT_TRUE(query.Start());
  vexo_double::TrackerDoubleConfig tcfg;
  tcfg.ip = kServers;
  tcfg.fallbackPort = 0;
  // The seed behind a restricted cone whose mapped port takes nothing unasked; the fetcher
  // behind a NAT that keeps its listening port open (type 2) at its own address.
  tcfg.reported[kSeedUid] = {7, ZrsAddr{vexo_double::ParseIp(kSeedIp), 9}};
  tcfg.reported[kFetchUid] = {2, ZrsAddr{vexo_double::ParseIp(kFetchIp), kFetchPort}};
  vexo_double::CTrackerDouble tracker(tcfg);
  ASSERT_TRUE(tracker.Start());

  testsupport::ChildProcess seed;
  ASSERT_TRUE(
      seed.StartWithOutput(SeedingPeerArgs(VEXO_PEER_BIN, kServers, kSeedIp, kSeedPort, kSeedUid,
                                           dir.file("seed-config"), dir.file("seed-cache"), dir.file("film.bin")),
                           dir.file("seed.err")));
  std::string hash;
  uint64_t size = 0;
  ASSERT_TRUE(ReadSeedLink(seed.ReadLine(60000), hash, size)) << ReadText(dir.file("seed.err"));
  ASSERT_EQ(size, film.size());
  ZrsPeerRecord seedRecord;
  PeerIdFromHex(EnginePeerIdHex(kSeedUid, 0x01000000, false), seedRecord.peerId);
  seedRecord.natType = 1;  // reported as 7 at the address above
  seedRecord.external = ZrsAddr{vexo_double::ParseIp(kSeedIp), kSeedPort};
  seedRecord.local = seedRecord.external;
  uint8_t hash20[20];
  ASSERT_EQ(HashFromString(hash.c_str(), hash20), 1);
  tracker.AddSeed(hash20, seedRecord);

  // The fetcher's NAT test result, fresh for its address: type 2.
  WriteText(dir.file("natinfo.cfg"), "[NatInfo]\nip=" + std::to_string(vexo_double::ParseIp(kFetchIp)) +
                                         "\nnattype=2\ntesttime=" + std::to_string(time(nullptr)) + "\n");
  CTestTransmitSink app;
  ENGINE_START_OPTIONS options = LoopbackEngineOptions(dir.path(), kServers);
  options.dwPresetUID = kFetchUid;
  options.strBindIP = kFetchIp;
  options.wBindPort = kFetchPort;
  ITransmitLayerBase* engine = EngineStart(&app, options);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(EngineIsRunning());
  CWaitingFilmSink sink;
  IFileSessionBase* session =
      engine->DownloadFile(dir.file(hash + ".bin").c_str(), hash.c_str(), size, &sink, false, false);
  ASSERT_NE(session, nullptr);
  const bool complete = sink.WaitComplete(120);
  EXPECT_GE(tracker.Count(ZRS_ACT_RELAY_MSG), 1) << "the request went through the tracker";
  ASSERT_TRUE(complete) << ReadText(dir.file("seed.err"));
  EXPECT_EQ(ReadText(dir.file(hash + ".bin")), std::string(film.begin(), film.end()));

  EngineStop();
  seed.Stop();
  tracker.Stop();
  query.Stop();
#endif
}

}  // namespace
