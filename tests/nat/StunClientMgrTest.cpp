// The NAT test manager driven by a work thread as the engine drives it: the cache rules, the
// value for now, results posted as message 2204 and cached, one test at a time, the 300 s
// limit on the test clock, and natinfo.cfg through the engine's INI class.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "doubles/nat/StunDouble.h"
#include "engine/core/IniNatInfoStore.h"
#include "nat/FakeEngine.h"
#include "nat/FastClock.h"
#include "nat/NatFakes.h"
#include "nat/NatServers.h"
#include "nat/NatTiming.h"
#include "nat/StunClientMgr.h"
#include "port/HostInfo.h"
#include "port/PortTick.h"

namespace {

using vexo_double::CReservationDouble;
using vexo_double::CStunDouble;
using vexo_double::StunPolicy;

constexpr uint32_t kPublic = 0xC6336414;  // 198.51.100.20
constexpr uint32_t kOtherPublic = 0xC6336415;
constexpr uint32_t kLocal = 0x0A010203;  // 10.1.2.3

// The device's interfaces: 10.1.2.3, and the public address when the test gives it one.
std::atomic<uint32_t> g_ownPublic{0};
bool Interfaces(std::vector<HostInterfaceEntry>& out) {
  HostInterfaceEntry lo;
  lo.name = "lo";
  lo.up = true;
  lo.ipv4 = 0x7F000001;
  out.push_back(lo);
  HostInterfaceEntry wifi;
  wifi.name = "wlan0";
  wifi.up = true;
  wifi.ipv4 = kLocal;
  out.push_back(wifi);
  if (const uint32_t own = g_ownPublic.load()) {
    HostInterfaceEntry pub;
    pub.name = "eth0";
    pub.up = true;
    pub.ipv4 = own;
    out.push_back(pub);
  }
  return true;
}

class StunClientMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ownPublic.store(0);
    HostInfoSetInterfaceSourceForTest(&Interfaces);
    ASSERT_TRUE(m_servers.Start());
    m_pEngine = std::make_unique<CFakeEngine>("127.0.0.1", m_servers.StunPort());
    UseStore(&m_store);
  }
  void TearDown() override {
    m_pEngine.reset();  // ends a running test as the work thread does at its end
    m_servers.Stop();
    HostInfoSetInterfaceSourceForTest(nullptr);
  }
  void UseStore(INatInfoStore* store) {
    NAT_MGR_CONFIG cfg;
    cfg.pHost = m_pEngine.get();
    cfg.pStore = store;
    cfg.client = m_servers.ClientSettings();
    m_pEngine->Call([cfg] { CStunClientMgr::Configure(cfg); });
  }
  intptr_t RunningTestId() {
    intptr_t id = 0;
    m_pEngine->Call([&] { CStunClientMgr* m = CStunClientMgr::Current(); id = m ? m->GetTestId() : 0; });
    return id;
  }
  void EndTest() {
    m_pEngine->Call([] { CStunClientMgr::EndTest(); });
  }

  CFastClock m_clock{20};
  CNatServers m_servers;
  CMemNatInfoStore m_store;
  std::unique_ptr<CFakeEngine> m_pEngine;
};

TEST_F(StunClientMgrTest, CacheDecidesWhetherToTestAndTheValueForNow) {
  m_servers.Reserve().SetMode(CReservationDouble::Mode::kSilent);  // tests started here never end
  const struct {
    const char* name;
    uint32_t ip;
    int type;
    int64_t age;  // seconds before now; negative: in the future
    int expect;
    bool test;
  } cases[] = {
      {"80000 s old, same address", kPublic, 7, 80000, 7, false},
      {"90000 s old", kPublic, 7, 90000, 7, true},
      {"another address", kOtherPublic, 7, 100, 7, true},
      {"stamped in the future", kPublic, 7, -1000, 7, true},
      {"cached 9 behind a NAT", kOtherPublic, 9, 100, 9, true},
      {"cached 3 behind a NAT", kOtherPublic, 3, 100, 8, true},
      {"nothing cached", 0, 0, 0, 8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_store.Put(c.ip, c.type, c.ip ? NatWallSeconds() - c.age : 0);
    EXPECT_EQ(m_pEngine->ReportPublicAddress(kPublic, kLocal), c.expect);
    EXPECT_EQ(RunningTestId() != 0, c.test);
    EndTest();
  }
  EXPECT_EQ(m_store.Writes(), 0);  // values for now are not written
}

TEST_F(StunClientMgrTest, BehindNatFullConeIsPostedAndCached) {
  m_servers.Stun().SetPolicy([] {
    StunPolicy p;
    p.bUnbindableMapped = true;
    return p;
  }());
  EXPECT_EQ(m_pEngine->ReportPublicAddress(kPublic, kLocal), 8);
  std::vector<CFakeEngine::NatMessage> msgs;
  ASSERT_TRUE(m_pEngine->WaitMessages(1, 20000, &msgs));
  EXPECT_TRUE(msgs[0].bCurrent);
  EXPECT_EQ(msgs[0].lParam, 6);
  EXPECT_EQ(m_pEngine->m_nNatType.load(), 6);
  EXPECT_FALSE(m_pEngine->TestRunning());
  uint32_t ip = 0;
  int type = 0;
  int64_t when = 0;
  ASSERT_EQ(m_store.GetNatInfo(ip, type, when), 1);
  EXPECT_EQ(ip, kPublic);
  EXPECT_EQ(type, 6);
  EXPECT_NEAR(static_cast<double>(when), static_cast<double>(NatWallSeconds()), 60.0);
  // The same address again: the cache answers, no test.
  EXPECT_EQ(m_pEngine->ReportPublicAddress(kPublic, kLocal), 6);
  EXPECT_EQ(RunningTestId(), 0);
}

TEST_F(StunClientMgrTest, OwnPublicAddress) {
  g_ownPublic.store(kPublic);
  StunPolicy fullCone;
  fullCone.bUnbindableMapped = true;
  StunPolicy symmetric = fullCone;
  symmetric.dropMask = CStunDouble::kDropII;
  symmetric.nI2PortShift = 3;
  const struct {
    const char* name;
    bool bind;
    StunPolicy policy;
    int now;     // the value for now
    int posted;  // 0: no test
  } cases[] = {
      {"bind address configured", true, StunPolicy{}, 1, 0},
      {"test says full cone", false, fullCone, 3, 1},
      {"test says symmetric", false, symmetric, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_store.Put(0, 0, 0);
    const int writes = m_store.Writes();
    const size_t seen = m_pEngine->Messages().size();
    m_pEngine->m_bBindAddr.store(c.bind);
    m_servers.Stun().SetPolicy(c.policy);
    EXPECT_EQ(m_pEngine->ReportPublicAddress(kPublic, kLocal), c.now);
    if (c.posted) {
      std::vector<CFakeEngine::NatMessage> msgs;
      ASSERT_TRUE(m_pEngine->WaitMessages(seen + 1, 20000, &msgs));
      EXPECT_EQ(msgs.back().lParam, c.posted);
      EXPECT_EQ(m_pEngine->m_nNatType.load(), c.posted);
    } else {
      EXPECT_EQ(RunningTestId(), 0);
    }
    uint32_t ip = 0;
    int type = 0;
    int64_t when = 0;
    m_store.GetNatInfo(ip, type, when);
    EXPECT_EQ(m_store.Writes(), writes + 1);
    EXPECT_EQ(ip, kPublic);
    EXPECT_EQ(type, c.posted ? c.posted : c.now);
  }
  // A cached 1 or 3 is the value for now while a new test runs.
  m_servers.Reserve().SetMode(CReservationDouble::Mode::kSilent);
  m_pEngine->m_bBindAddr.store(false);
  m_store.Put(kPublic, 1, NatWallSeconds() - 90000);
  EXPECT_EQ(m_pEngine->ReportPublicAddress(kPublic, kLocal), 1);
  EXPECT_NE(RunningTestId(), 0);
}

TEST_F(StunClientMgrTest, OneTestAtATime) {
  m_servers.Reserve().SetMode(CReservationDouble::Mode::kSilent);
  EXPECT_EQ(m_pEngine->ReportPublicAddress(kPublic, kLocal), 8);
  const intptr_t first = RunningTestId();
  ASSERT_NE(first, 0);
  EXPECT_EQ(m_pEngine->ReportPublicAddress(kOtherPublic, kLocal), 8);
  EXPECT_EQ(RunningTestId(), first);
  int started = -1;
  m_pEngine->Call([&] { started = CStunClientMgr::DoTestNatType(kLocal); });
  EXPECT_EQ(started, 0);
  // After the test ends, the next one gets a new id: a late message of the old one names nothing.
  EndTest();
  EXPECT_EQ(m_pEngine->ReportPublicAddress(kOtherPublic, kLocal), 8);
  const intptr_t second = RunningTestId();
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
  bool oldIsCurrent = true;
  m_pEngine->Call([&] { oldIsCurrent = CStunClientMgr::IsCurrentTest(first); });
  EXPECT_FALSE(oldIsCurrent);
}

TEST_F(StunClientMgrTest, BusyAndSilentServersEndAtTheTimeLimit) {
  for (auto mode : {CReservationDouble::Mode::kBusy, CReservationDouble::Mode::kSilent}) {
    SCOPED_TRACE(mode == CReservationDouble::Mode::kBusy ? "busy" : "silent");
    m_servers.Reserve().SetMode(mode);
    const size_t seen = m_pEngine->Messages().size();
    EXPECT_EQ(m_pEngine->ReportPublicAddress(kPublic, kLocal), 8);
    const intptr_t id = RunningTestId();
    ASSERT_NE(id, 0);
    // Well before the limit nothing ends it.
    PortTickAdvanceForTest(250000);
    EXPECT_FALSE(m_pEngine->WaitMessages(seen + 1, 300));
    EXPECT_EQ(RunningTestId(), id);
    // Past 300 s: message 2204 with no result; the work thread ends the test within a second.
    const auto t0 = std::chrono::steady_clock::now();
    PortTickAdvanceForTest(51000);
    std::vector<CFakeEngine::NatMessage> msgs;
    ASSERT_TRUE(m_pEngine->WaitMessages(seen + 1, 2000, &msgs));
    EXPECT_EQ(msgs[seen].wParam, id);
    EXPECT_EQ(msgs[seen].lParam, 0);
    EXPECT_TRUE(msgs[seen].bCurrent);
    EXPECT_EQ(RunningTestId(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    // The engine keeps its value for now; the stopped test's own late report is ignored.
    EXPECT_EQ(m_pEngine->m_nNatType.load(), 8);
    for (size_t i = seen + 1; i < m_pEngine->Messages().size(); ++i) EXPECT_FALSE(m_pEngine->Messages()[i].bCurrent);
  }
  EXPECT_EQ(m_store.Writes(), 0);
}

TEST_F(StunClientMgrTest, UnresolvableServerHoldsTheManagerUntilTheLimit) {
  m_pEngine.reset();
  m_pEngine = std::make_unique<CFakeEngine>("no-such-host.invalid", m_servers.StunPort());
  UseStore(&m_store);
  EXPECT_EQ(m_pEngine->ReportPublicAddress(kPublic, kLocal), 8);
  EXPECT_NE(RunningTestId(), 0);
  PortTickAdvanceForTest(301000);
  std::vector<CFakeEngine::NatMessage> msgs;
  ASSERT_TRUE(m_pEngine->WaitMessages(1, 2000, &msgs));
  EXPECT_EQ(msgs[0].lParam, 0);
  EXPECT_EQ(RunningTestId(), 0);
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(StunClientMgrTest, NatInfoFileThroughTheIniClassSurvivesARestart) {
  char dir[] = "/tmp/vexo_natinfo_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/natinfo.cfg";
  {
    CIniNatInfoStore store(path);
    uint32_t ip = 1;
    int type = 1;
    int64_t when = 1;
    EXPECT_EQ(store.GetNatInfo(ip, type, when), 0);  // no file: every key reads 0
    EXPECT_EQ(ip, 0u);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(when, 0);

    UseStore(&store);
    StunPolicy p;
    p.bUnbindableMapped = true;
    m_servers.Stun().SetPolicy(p);
    EXPECT_EQ(m_pEngine->ReportPublicAddress(kPublic, kLocal), 8);
    ASSERT_TRUE(m_pEngine->WaitMessages(1, 20000));
    ASSERT_EQ(store.GetNatInfo(ip, type, when), 1);
    char expect[128];
    std::snprintf(expect, sizeof expect, "[NatInfo]\nip=-969710572\nnattype=6\ntesttime=%lld\n\n",
                  static_cast<long long>(when));
    EXPECT_EQ(ReadAll(path), expect);
    EXPECT_NE(access((path + ".new").c_str(), F_OK), 0);
  }
  // A new engine over the same folder: the fresh entry answers without a test.
  m_pEngine.reset();
  m_pEngine = std::make_unique<CFakeEngine>("127.0.0.1", m_servers.StunPort());
  CIniNatInfoStore again(path);
  UseStore(&again);
  EXPECT_EQ(m_pEngine->ReportPublicAddress(kPublic, kLocal), 6);
  EXPECT_EQ(RunningTestId(), 0);
  m_pEngine.reset();
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
