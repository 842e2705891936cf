// Two engines in one process: each with its own configuration folder, cache, listening address
// and user id. A film seeded by one is fetched by the other over loopback, through the tracker
// and query doubles; the process-wide entry points act on the default engine only.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "EngineSinkDouble.h"
#include "EngineTestUtil.h"
#include "FilmFetchUtil.h"
#include "crypto/HashText.h"
#include "doubles/query/QueryDouble.h"
#include "doubles/tracker/TrackerDouble.h"
#include "engine/Engine.h"
#include "engine/IFileSessionBase.h"
#include "engine/ITransmitLayerBase.h"
#include "engine/runtime/FileSessionTable.h"
#include "port/PortUtil.h"

namespace {

using namespace std::chrono_literals;

TEST(MultiEngineTest, AFilmSeededByOneEngineIsFetchedByAnotherInTheSameProcess) {
  TempDir dir;
  std::vector<char> film(5 * 262144 + 12345);
  std::mt19937 rng(160);
  for (char& c : film) c = static_cast<char>(rng());
  WriteText(dir.file("film.bin"), std::string(film.begin(), film.end()));

  const std::string kServers = "127.0.0.160", kSeedIp = "127.0.0.161", kFetchIp = "127.0.0.162";
  constexpr uint32_t kSeedUid = 4161, kFetchUid = 4162;
  constexpr uint16_t kSeedPort = 7161, kFetchPort = 7162;
  vexo_double::CQueryDouble query(LoopbackQueryConfig(kServers, 9400));
  ASSERT_TRUE(query.Start());
  vexo_double::TrackerDoubleConfig tcfg;
  tcfg.ip = kServers;
  tcfg.fallbackPort = 0;
  tcfg.reported[kSeedUid] = {1, ZrsAddr{vexo_double::ParseIp(kSeedIp), kSeedPort}};
  tcfg.reported[kFetchUid] = {1, ZrsAddr{vexo_double::ParseIp(kFetchIp), kFetchPort}};
  vexo_double::CTrackerDouble tracker(tcfg);
  ASSERT_TRUE(tracker.Start());

  // The seed: an engine of its own, made beside the default one.
  CEngine* seed = CEngine::Create();
  CTestTransmitSink seedApp;
  ENGINE_START_OPTIONS seedOptions = LoopbackEngineOptions(dir.file("seed-config"), kServers);
  seedOptions.dwPresetUID = kSeedUid;
  seedOptions.strBindIP = kSeedIp;
  seedOptions.wBindPort = kSeedPort;
  std::filesystem::create_directories(dir.file("seed-config"));
  std::filesystem::create_directories(dir.file("seed-cache"));
  seed->Start(&seedApp, seedOptions);
  ASSERT_TRUE(seed->IsRunning());
  EXPECT_FALSE(EngineIsRunning()) << "starting another engine started the default one";
  CWaitingFilmSink seedSink;
  ENGINE_SEEDED_FILM seeded;
  std::string err;
  ASSERT_TRUE(seed->SeedLocalFile(dir.file("film.bin").c_str(), dir.file("seed-cache").c_str(), &seedSink, seeded, err))
      << err;
  // A film complete at open announces when its engine comes online; this one may have come
  // after. The tracker double lists the seed for the film as an ordinary peer (a seed server
  // listed by the tracker is only asked once the fetcher has waited for others).
  ZrsPeerRecord record;
  PeerIdFromHex(EnginePeerIdHex(kSeedUid, 0x01000000, false), record.peerId);
  record.natType = 1;
  record.external = ZrsAddr{vexo_double::ParseIp(kSeedIp), kSeedPort};
  record.local = record.external;
  uint8_t hash20[20];
  ASSERT_EQ(HashFromString(seeded.strHashText.c_str(), hash20), 1);
  tracker.AddSeed(hash20, record);

  // The fetcher: the default engine, through the process-wide entry points.
  std::filesystem::create_directories(dir.file("fetch-config"));
  CTestTransmitSink fetchApp;
  ENGINE_START_OPTIONS fetchOptions = LoopbackEngineOptions(dir.file("fetch-config"), kServers);
  fetchOptions.dwPresetUID = kFetchUid;
  fetchOptions.strBindIP = kFetchIp;
  fetchOptions.wBindPort = kFetchPort;
  ITransmitLayerBase* engine = EngineStart(&fetchApp, fetchOptions);
  ASSERT_TRUE(EngineIsRunning());
  CWaitingFilmSink fetchSink;
  IFileSessionBase* session = engine->DownloadFile(dir.file("fetched.bin").c_str(), seeded.strHashText.c_str(),
                                                   seeded.u64Size, &fetchSink, false, false);
  ASSERT_NE(session, nullptr);
  const bool complete = fetchSink.WaitComplete(120);
  ASSERT_TRUE(complete);
  EXPECT_EQ(ReadText(dir.file("fetched.bin")), std::string(film.begin(), film.end()));

  // Each engine kept its own identity, user id and listening address.
  char seedId[20], fetchId[20];
  seed->Context().GetPeerID(seedId);
  DefaultEngine().Context().GetPeerID(fetchId);
  EXPECT_NE(std::memcmp(seedId, fetchId, 20), 0);
  EXPECT_EQ(seed->Context().m_dwUID.load(), kSeedUid);
  EXPECT_EQ(DefaultEngine().Context().m_dwUID.load(), kFetchUid);
  EXPECT_EQ(seed->Context().m_wLocalPort.load(), kSeedPort);
  EXPECT_EQ(DefaultEngine().Context().m_wLocalPort.load(), kFetchPort);
  // Each engine holds its own film object under the one hash.
  IEngineFileSession* seedFilm = seed->Context().Films().FindFileSession(seeded.strHashText.c_str());
  IEngineFileSession* fetchFilm = DefaultEngine().Context().Films().FindFileSession(seeded.strHashText.c_str());
  ASSERT_NE(seedFilm, nullptr);
  ASSERT_NE(fetchFilm, nullptr);
  EXPECT_NE(seedFilm, fetchFilm);

  EngineStop();
  EXPECT_TRUE(seed->IsRunning()) << "stopping the default engine stopped the other";
  CEngine::Destroy(seed);
  tracker.Stop();
  query.Stop();
}

// The peer id a command-line peer prints for a tracker (EnginePeerIdHex) is the one its engine
// announces: with reliable-UDP links or without, and bound to one address (a seed server, which
// sets the server-mode bit) or to every address.
TEST(MultiEngineTest, ThePeerIdForATrackerIsTheOneTheEngineAnnounces) {
  TempDir dir;
  struct Case {
    const char* bindIp;
    bool udx;
  };
  const Case cases[] = {{"", false}, {"", true}, {"127.0.0.171", false}, {"127.0.0.171", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("bind '") + c.bindIp + "', udx " + (c.udx ? "on" : "off"));
    const std::string config = dir.file("config" + std::to_string(n++));
    std::filesystem::create_directories(config);
    CEngine* engine = CEngine::Create();
    CTestTransmitSink app;  // as vexo-peer answers the version question
    app.client = "linux";
    app.version = "1.0.0.0";
    ENGINE_START_OPTIONS options = LoopbackEngineOptions(config, "127.0.0.170");
    options.dwPresetUID = 4171;
    options.strBindIP = c.bindIp;
    options.nUdxLinks = c.udx ? 1 : 0;
    engine->Start(&app, options);
    ASSERT_TRUE(engine->IsRunning());
    char id[20];
    engine->Context().GetPeerID(id);
    std::string hex;
    for (char b : id) {
      static const char* kDigits = "0123456789abcdef";
      hex += kDigits[static_cast<unsigned char>(b) >> 4];
      hex += kDigits[static_cast<unsigned char>(b) & 15];
    }
    EXPECT_EQ(EnginePeerIdHex(4171, MakeVersionNum(app.version.c_str()) & ~0xFFu, c.udx, c.bindIp[0] != 0), hex);
    CEngine::Destroy(engine);
  }
}

}  // namespace
