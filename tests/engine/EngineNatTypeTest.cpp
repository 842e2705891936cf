// The engine's NAT-type service end to end: an engine started against the NAT-test server
// double tests its NAT type once it has the tracker list, keeps the result in natinfo.cfg and
// tells the tracker in its keep-alives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "EngineSinkDouble.h"
#include "EngineTestUtil.h"
#include "FilmFetchUtil.h"
#include "doubles/query/QueryDouble.h"
#include "doubles/tracker/TrackerDouble.h"
#include "engine/EngineAssembly.h"
#include "engine/ITransmitLayerBase.h"
#include "engine/core/STLIniFile.h"
#include "engine/tracker/TrackerPacket.h"
#include "port/WireCursor.h"
#include "support/ChildProcess.h"

namespace {

template <class F>
bool WaitUpTo(int ms, F cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int StoredNatType(const std::string& path) {
  CSTLIniFile ini;
  if (!ini.do_open(path.c_str(), false)) return 0;
  return ini.readInt("NatInfo", "nattype", 0);
}

// The NAT type the last keep-alive the tracker received carries (0 when none came).
int ReportedNatType(vexo_double::CTrackerDouble& tracker) {
  int type = 0;
  for (const auto& r : tracker.GetReceived())
    if (r.action == ZRS_ACT_KEEPALIVE && r.body.size() >= 38) type = GetBE16(r.body.data() + 36);
  return type;
}

TEST(EngineNatTypeTest, TypeFromTheNatServerIsStoredAndReported) {
#if !defined(VEXO_NAT_DOUBLE_BIN)
  GTEST_SKIP() << "vexo-nat-double is not part of this build";
#else
  TempDir dir;
  // Addresses no other test takes (tests run side by side in one network namespace).
  const std::string kServers = "127.0.0.201", kStun = "127.0.0.202", kStun2 = "127.0.0.203";
  testsupport::ChildProcess nat;
  ASSERT_TRUE(nat.Start({VEXO_NAT_DOUBLE_BIN, "--ip", kStun, "--ip2", kStun2, "--stun-port", "3478", "--alt-port",
                         "3479", "--reserve-port", "5151"},
                        "/dev/null", dir.file("nat.err")));
  ASSERT_TRUE(WaitUpTo(10000, [&] { return ReadText(dir.file("nat.err")).find("STUN on") != std::string::npos; }))
      << ReadText(dir.file("nat.err"));

  vexo_double::CQueryDouble query(LoopbackQueryConfig(kServers, 9300));
  ASSERT_TRUE(query.Start());
  vexo_double::TrackerDoubleConfig tcfg;
  tcfg.ip = kServers;
  tcfg.fallbackPort = 0;
  tcfg.keepAliveInterval = 1;  // keep-alives every second or two
  vexo_double::CTrackerDouble tracker(tcfg);
  ASSERT_TRUE(tracker.Start());

  // The engine keeps its application sink after EngineStop: this one outlives the test.
  static CTestTransmitSink app;
  ENGINE_START_OPTIONS options = LoopbackEngineOptions(dir.path(), kServers);
  options.strStun = kStun + ":3478";
  ASSERT_NE(EngineStart(&app, options), nullptr);

  const std::string cfg = dir.file("natinfo.cfg");
  const bool stored = WaitUpTo(30000, [&] { return StoredNatType(cfg) != 0; });
  int reported = 0;
  if (stored) {
    const int type = StoredNatType(cfg);
    WaitUpTo(15000, [&] { return (reported = ReportedNatType(tracker)) == type; });
  }
  EngineStop();
  tracker.Stop();
  query.Stop();
  nat.Stop();

  ASSERT_TRUE(stored) << ReadText(dir.file("nat.err"));
  const int type = StoredNatType(cfg);
  EXPECT_GT(type, 0);
  EXPECT_EQ(reported, type) << "the engine's keep-alives carry the type it stored";
  CSTLIniFile ini;
  ASSERT_TRUE(ini.do_open(cfg.c_str(), false));
  EXPECT_NE(ini.readInt64("NatInfo", "testtime", 0), 0);
#endif
}

}  // namespace
