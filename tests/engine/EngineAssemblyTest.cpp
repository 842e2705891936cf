// The engine started through its assembly alone, without the media layer: a film seeded by a
// vexo-peer process on loopback is fetched and read through the facade and the film interface.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "EngineSinkDouble.h"
#include "EngineTestUtil.h"
#include "crypto/HashText.h"
#include "doubles/query/QueryDouble.h"
#include "doubles/tracker/TrackerDouble.h"
#include "engine/EngineAssembly.h"
#include "engine/IFileSessionBase.h"
#include "engine/IFileSessionSink.h"
#include "engine/core/EngineContext.h"
#include "engine/ITransmitLayerBase.h"
#include "support/ChildProcess.h"

namespace {

// Records completion and wakes the test when the film is whole.
class CWaitingFilmSink final : public IFileSessionSink {
 public:
  void OnStatusRpt(const char*) override {}
  void OnFileComplete() override {
    std::lock_guard<std::mutex> g(m_mu);
    m_bComplete = true;
    m_cv.notify_all();
  }
  void OnDestroy() override {}
  bool WaitComplete(int seconds) {
    std::unique_lock<std::mutex> g(m_mu);
    return m_cv.wait_for(g, std::chrono::seconds(seconds), [this] { return m_bComplete; });
  }

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_bComplete = false;
};

// "vxfilm://hashid=HASH|name=NAME|size=SIZE" as vexo-peer prints it.
bool ReadSeedLink(const std::string& link, std::string& hash, uint64_t& size) {
  const size_t h = link.find("hashid="), s = link.find("size=");
  if (h == std::string::npos || s == std::string::npos) return false;
  hash = link.substr(h + 7, 32);
  size = std::stoull(link.substr(s + 5));
  return true;
}

TEST(EngineAssemblyTest, FetchesAFilmThroughTheFacadeAlone) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  TempDir dir;
  // Four and a half blocks of random bytes: the last block is short.
  std::vector<char> film(4 * 262144 + 131072);
  std::mt19937 rng(12);
  for (char& c : film) c = static_cast<char>(rng());
  WriteText(dir.file("film.bin"), std::string(film.begin(), film.end()));

  // Addresses of its own, beside the other tests of the namespace.
  const std::string kServers = "127.0.0.41", kSeedIp = "127.0.0.42";
  vexo_double::QueryDoubleConfig qcfg;
  qcfg.ip = kServers;
  qcfg.fallbackPort = 0;
  qcfg.firstUid = 9100;
  qcfg.lists[0] = {kServers};
  qcfg.lists[2] = {kServers};
  vexo_double::CQueryDouble query(qcfg);
  ASSERT_TRUE(query.Start());
  vexo_double::TrackerDoubleConfig tcfg;
  tcfg.ip = kServers;
  tcfg.fallbackPort = 0;
  vexo_double::CTrackerDouble tracker(tcfg);
  ASSERT_TRUE(tracker.Start());

  testsupport::ChildProcess seed;
  ASSERT_TRUE(seed.StartWithOutput({VEXO_PEER_BIN, "--query", kServers + ":1865", "--tracker-fallback-port", "0",
                                    "--query-fallback-port", "0", "--config", dir.file("seed-config"), "--cache",
                                    dir.file("seed-cache"), "--uid", "4101", "--bind", kSeedIp, "--port", "7101",
                                    "--quiet", "seed", dir.file("film.bin")},
                                   dir.file("seed.err")));
  std::string hash;
  uint64_t size = 0;
  ASSERT_TRUE(ReadSeedLink(seed.ReadLine(60000), hash, size)) << ReadText(dir.file("seed.err"));
  ASSERT_EQ(size, film.size());
  ZrsPeerRecord seedRecord;
  const std::string peerHex = EnginePeerIdHex(4101, 0x01000000);
  for (int i = 0; i < 20; ++i)
    seedRecord.peerId[i] = static_cast<uint8_t>(std::stoi(peerHex.substr(2 * i, 2), nullptr, 16));
  seedRecord.natType = 1;
  seedRecord.external = ZrsAddr{vexo_double::ParseIp(kSeedIp), 7101};
  seedRecord.local = seedRecord.external;
  uint8_t hash20[20];
  ASSERT_EQ(HashFromString(hash.c_str(), hash20), 1);
  tracker.AddSeed(hash20, seedRecord);

  // One call starts the engine; the facade and the film interface do the rest.
  CTestTransmitSink app;
  ENGINE_START_OPTIONS options;
  options.strConfigDir = dir.path();
  options.strQuery = kServers + ":1865";
  options.strReg = kServers + ":1863";
  options.strStun = kServers;
  options.strStat = kServers;
  options.nTrackerFallbackPort = 0;
  options.nQueryFallbackPort = 0;
  ITransmitLayerBase* engine = EngineStart(&app, options);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(EngineIsRunning());
  CWaitingFilmSink sink;
  IFileSessionBase* session =
      engine->DownloadFile(dir.file(hash + ".bin").c_str(), hash.c_str(), size, &sink, false, false);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(sink.WaitComplete(120)) << ReadText(dir.file("seed.err"));

  std::vector<char> read(film.size());
  size_t got = 0;
  ASSERT_EQ(session->SetFilePointer(0), 1);
  while (got < read.size()) {
    const int n = session->ReadFile(reinterpret_cast<unsigned char*>(read.data() + got),
                                    static_cast<int>(read.size() - got));
    ASSERT_GT(n, 0) << "at byte " << got;
    got += static_cast<size_t>(n);
  }
  EXPECT_TRUE(read == film);
  EXPECT_EQ(ReadText(dir.file(hash + ".bin")), std::string(film.begin(), film.end()));

  EngineStop();
  EXPECT_FALSE(EngineIsRunning());
  EXPECT_EQ(g_pTransmitLayerSink, nullptr) << "the engine kept the caller's sink after it stopped";
  seed.Stop();
  tracker.Stop();
  query.Stop();
#endif
}

}  // namespace
