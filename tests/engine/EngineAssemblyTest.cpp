// The engine started through its assembly alone, without the media layer: a film seeded by a
// vexo-peer process on loopback is fetched and read through the facade and the film interface.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "EngineSinkDouble.h"
#include "EngineTestUtil.h"
#include "FilmFetchUtil.h"
#include "crypto/HashText.h"
#include "doubles/query/QueryDouble.h"
#include "doubles/tracker/TrackerDouble.h"
#include "engine/EngineAssembly.h"
#include "engine/EngineLiveServices.h"
#include "engine/IFileSessionBase.h"
#include "engine/IFileSessionSink.h"
#include "engine/ILiveEngineServices.h"
#include "engine/ITransmitLayerBase.h"
#include "engine/core/EngineContext.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/session/FileSession.h"
#include "port/PortTick.h"
#include "support/ChildProcess.h"

namespace {

#if defined(VEXO_PEER_BIN)

constexpr uint32_t kSeedUid = 4101;
constexpr uint16_t kSeedPort = 7101;

// Complete blocks of the running film of that hash (block states are atomic: read across
// threads).
int CompleteBlocks(const std::string& hash, int* state = nullptr) {
  IEngineFileSession* s = GetEngineContext().Films().FindAndAddRef(hash.c_str());
  if (!s) return -1;
  auto* film = dynamic_cast<CFileSession*>(s);
  int n = 0;
  // The geometry is read only once the film runs (its state is set after its files opened).
  const int st = film->GetState();
  if (state) *state = st;
  const bool running = st == CFileSession::kStateRunning || st == CFileSession::kStateCompleteAtOpen;
  for (uint32_t b = 0; running && b < film->GetNumBlocks(); ++b) {
    if (film->Blocks().GetBlockState(b) == CFileSession::kBlockComplete) ++n;
  }
  s->Release();
  return n;
}

bool PollUntil(int ms, const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

// The tracker and query doubles, a film on disk and a seeding vexo-peer at a fixed address and
// user id (so a restarted seed is the peer the tracker lists).
class EngineAssemblyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qcfg = LoopbackQueryConfig(kServers, 9100);
    query = std::make_unique<vexo_double::CQueryDouble>(qcfg);
    ASSERT_TRUE(query->Start());
    tcfg.ip = kServers;
    tcfg.fallbackPort = 0;
    tracker = std::make_unique<vexo_double::CTrackerDouble>(tcfg);
    ASSERT_TRUE(tracker->Start());
  }
  void TearDown() override {
    EngineStop();
    seed.Stop();
    if (tracker) tracker->Stop();
    if (query) query->Stop();
    PortTickResetOffsetForTest();
  }
  // Random bytes of the given size, seeded by a vexo-peer whose record the tracker lists.
  void MakeAndSeedFilm(size_t n, uint32_t rngSeed) {
    film.resize(n);
    std::mt19937 rng(rngSeed);
    for (char& c : film) c = static_cast<char>(rng());
    WriteText(dir.file("film.bin"), std::string(film.begin(), film.end()));
    ASSERT_TRUE(StartSeed());
    std::string line = seed.ReadLine(60000);
    ASSERT_TRUE(ReadSeedLink(line, hash, size)) << ReadText(dir.file("seed.err"));
    ASSERT_EQ(size, film.size());
    ZrsPeerRecord seedRecord;
    const std::string peerHex = EnginePeerIdHex(kSeedUid, 0x01000000, false);
    for (int i = 0; i < 20; ++i)
      seedRecord.peerId[i] = static_cast<uint8_t>(std::stoi(peerHex.substr(2 * i, 2), nullptr, 16));
    seedRecord.natType = 1;
    seedRecord.external = ZrsAddr{vexo_double::ParseIp(kSeedIp), kSeedPort};
    seedRecord.local = seedRecord.external;
    uint8_t hash20[20];
    ASSERT_EQ(HashFromString(hash.c_str(), hash20), 1);
    tracker->AddSeed(hash20, seedRecord);
  }
  bool StartSeed() {
    return seed.StartWithOutput(SeedingPeerArgs(VEXO_PEER_BIN, kServers, kSeedIp, kSeedPort, kSeedUid,
                                                dir.file("seed-config"), dir.file("seed-cache"), dir.file("film.bin")),
                                dir.file("seed.err"));
  }
  ITransmitLayerBase* StartEngine() {
    ENGINE_START_OPTIONS options = LoopbackEngineOptions(dir.path(), kServers);
    return EngineStart(&app, options);
  }
  std::string FilmPath() const { return dir.file(hash + ".bin"); }
  // The seed comes back at its old address after it went away; the film, which has no working
  // peer then, asks the tracker again and reconnects within two re-announce periods of the
  // engine's clock. The clock moves 5 s at a time, so the tracker's keep-alives are answered
  // between the steps as in real time. The seed counts as found once new blocks arrive.
  void RestartSeedAndExpectItFound(int held) {
    ASSERT_TRUE(StartSeed());
    ASSERT_FALSE(seed.ReadLine(60000).empty()) << ReadText(dir.file("seed.err"));
    int advancedMs = 0;
    while (CompleteBlocks(hash) <= held && advancedMs < 180000) {
      PortTickAdvanceForTest(5000);
      advancedMs += 5000;
      PollUntil(200, [&] { return CompleteBlocks(hash) > held; });
    }
    EXPECT_LE(advancedMs, 125000) << "the film waited more than two re-announce periods for its seed";
  }

  // Addresses of their own, beside the other tests of the namespace (a fixture that runs beside
  // this one sets others in its constructor).
  std::string kServers = "127.0.0.41", kSeedIp = "127.0.0.42";
  TempDir dir;
  vexo_double::QueryDoubleConfig qcfg;
  vexo_double::TrackerDoubleConfig tcfg;
  std::unique_ptr<vexo_double::CQueryDouble> query;
  std::unique_ptr<vexo_double::CTrackerDouble> tracker;
  testsupport::ChildProcess seed;
  CTestTransmitSink app;
  std::vector<char> film;
  std::string hash;
  uint64_t size = 0;
};

TEST_F(EngineAssemblyTest, FetchesAFilmThroughTheFacadeAlone) {
  // Four and a half blocks of random bytes: the last block is short.
  MakeAndSeedFilm(4 * 262144 + 131072, 12);
  ITransmitLayerBase* engine = StartEngine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(EngineIsRunning());
  // Live channels reach the running engine's services: its own identity and transport.
  EXPECT_EQ(GetEngineContext().LiveServices(), DefaultEngine().OwnLiveServices());
  CWaitingFilmSink sink;
  IFileSessionBase* session = engine->DownloadFile(FilmPath().c_str(), hash.c_str(), size, &sink, false, false);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(sink.WaitComplete(120)) << ReadText(dir.file("seed.err"));

  std::vector<char> read(film.size());
  size_t got = 0;
  ASSERT_EQ(session->SetFilePointer(0), 1);
  while (got < read.size()) {
    const int n =
        session->ReadFile(reinterpret_cast<unsigned char*>(read.data() + got), static_cast<int>(read.size() - got));
    ASSERT_GT(n, 0) << "at byte " << got;
    got += static_cast<size_t>(n);
  }
  EXPECT_TRUE(read == film);
  EXPECT_EQ(ReadText(FilmPath()), std::string(film.begin(), film.end()));

  EXPECT_NE(GetEngineContext().LiveServices()->GetUID(), 0u);
  EngineStop();
  EXPECT_FALSE(EngineIsRunning());
  EXPECT_EQ(GetEngineContext().m_pSink.load(), nullptr) << "the engine kept the caller's sink after it stopped";
  EXPECT_NE(GetEngineContext().LiveServices(), DefaultEngine().OwnLiveServices()) << "a stopped engine still served live channels";
  EXPECT_EQ(GetEngineContext().LiveServices()->CreateUdxConnect(nullptr, false), nullptr);
}

// A seed killed in the middle of a fetch and started again is found again. Then the engine
// stops in the middle of the fetch: every block it verified is on disk and named by the
// progress file, so the restarted engine does not fetch it again; it finds the seed once more
// and finishes.
// The restart test's own addresses, so that it can run beside the fetch test.
class EngineRestartTest : public EngineAssemblyTest {
 protected:
  EngineRestartTest() {
    kServers = "127.0.0.43";
    kSeedIp = "127.0.0.44";
  }
};

TEST_F(EngineRestartTest, SeedAndEngineStoppedMidFetch) {
  MakeAndSeedFilm(64 * 262144, 13);
  ITransmitLayerBase* engine = StartEngine();
  ASSERT_NE(engine, nullptr);
  CWaitingFilmSink sink;
  ASSERT_NE(engine->DownloadFile(FilmPath().c_str(), hash.c_str(), size, &sink, false, false), nullptr);
  int held = 0;
  ASSERT_TRUE(PollUntil(120000, [&] { return (held = CompleteBlocks(hash)) >= 12; })) << ReadText(dir.file("seed.err"));
  seed.Signal(SIGKILL);
  seed.Stop();
  held = CompleteBlocks(hash);
  ASSERT_LT(held, 64) << "the film arrived whole before its seed could be stopped";
  RestartSeedAndExpectItFound(held);

  int atStop = 0;
  ASSERT_TRUE(PollUntil(120000, [&] { return (atStop = CompleteBlocks(hash)) >= 40; }))
      << ReadText(dir.file("seed.err"));
  EngineStop();  // every block counted above was verified before the stop
  ASSERT_LT(atStop, 64) << "the film arrived whole before the engine could be stopped";
  seed.Stop();

  // Restarted with no seed running: what it holds is only what the first run kept.
  engine = StartEngine();
  ASSERT_NE(engine, nullptr);
  CWaitingFilmSink sink2;
  ASSERT_NE(engine->DownloadFile(FilmPath().c_str(), hash.c_str(), size, &sink2, false, false), nullptr);
  int state = 0;
  ASSERT_TRUE(PollUntil(10000, [&] {
    held = CompleteBlocks(hash, &state);
    return state == CFileSession::kStateRunning;
  }));
  EXPECT_GE(held, atStop) << "verified blocks were thrown away at the stop";

  RestartSeedAndExpectItFound(held);
  const bool done = sink2.WaitComplete(120);
  EXPECT_TRUE(done) << "the film did not finish from its seed";
  EngineStop();
  if (done) {
    EXPECT_EQ(ReadText(FilmPath()), std::string(film.begin(), film.end()));
  }
}

#endif

}  // namespace
