// The NAT-test client against the server doubles: the policy table drives results 0 to 6 (and
// the engine types they map to), the send schedule, the answer checks, the stop and the release.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "nat/FastClock.h"
#include "nat/NatFakes.h"
#include "nat/NatServers.h"
#include "nat/NatTypeMap.h"
#include "nat/StunClient.h"

namespace {

using vexo_double::CReservationDouble;
using vexo_double::CStunDouble;
using vexo_double::StunPolicy;

class StunClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_servers.Start()); }
  void TearDown() override {
    if (m_pService) m_pService->StopService();
    m_servers.Stop();
  }

  // Starts a test from a fresh service.
  bool StartTest() {
    const NAT_TEST_SETTINGS s = m_servers.ClientSettings();
    if (!StartNatTestService(&m_sink, &m_pService, &s)) return false;
    return m_pService->DoTestNatType("127.0.0.1", m_servers.StunPort(), 0x7F000001) == 1;
  }
  // Stops the service; the real milliseconds it took.
  long StopTest() {
    const auto t0 = std::chrono::steady_clock::now();
    m_pService->StopService();
    m_pService = nullptr;
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  }

  CFastClock m_clock{20};
  CNatServers m_servers;
  CResultSink m_sink;
  INatTypeSink* m_pService = nullptr;
};

struct PolicyCase {
  const char* name;
  StunPolicy policy;
  int result;
  int engineType;  // as mapped while the engine waits with 8
};

StunPolicy Policy(uint32_t drop, bool unbindable, int i2Shift = 0) {
  StunPolicy p;
  p.dropMask = drop;
  p.bUnbindableMapped = unbindable;
  p.nI2PortShift = i2Shift;
  return p;
}

StunPolicy With(StunPolicy p, bool StunPolicy::*flag) {
  p.*flag = true;
  return p;
}

TEST_F(StunClientTest, PolicyTableGivesEveryResult) {
  const PolicyCase cases[] = {
      {"open: every test answered, own address", Policy(0, false), 1, 1},
      {"full cone: every test answered, mapped elsewhere", Policy(0, true), 2, 6},
      {"restricted cone: II dropped", Policy(CStunDouble::kDropII, true), 3, 7},
      {"port-restricted cone: II and III dropped", Policy(CStunDouble::kDropII | CStunDouble::kDropIII, true), 4, 8},
      {"symmetric: II dropped, I(2) mapped to another port", Policy(CStunDouble::kDropII, true, 1), 5, 9},
      {"symmetric firewall: II dropped, own address", Policy(CStunDouble::kDropII, false), 6, 9},
      {"I(2) never answered", Policy(CStunDouble::kDropI2, true), 0, 0},
      {"no changed address for I(2)", With(Policy(0, true), &StunPolicy::bNoChangedAddress), 0, 0},
      {"answers to I without a mapped address", With(Policy(0, false), &StunPolicy::bNoMapped), 0, 0},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    CResultSink sink;
    m_servers.Stun().SetPolicy(c.policy);
    const NAT_TEST_SETTINGS s = m_servers.ClientSettings();
    INatTypeSink* service = nullptr;
    ASSERT_EQ(StartNatTestService(&sink, &service, &s), 1);
    ASSERT_EQ(service->DoTestNatType("127.0.0.1", m_servers.StunPort(), 0x7F000001), 1);
    int result = -1;
    EXPECT_TRUE(sink.WaitResult(result, 30000));
    service->StopService();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(NatTypeToEngineNatType(result, 8), c.engineType);
  }
  EXPECT_GE(m_servers.Reserve().GoodProofs(), 9);
}

TEST_F(StunClientTest, PortRestrictedRunsTenSendsOfIIThenTenOfIII) {
  m_servers.Stun().SetPolicy(Policy(CStunDouble::kDropII | CStunDouble::kDropIII, true));
  ASSERT_TRUE(StartTest());
  int result = -1;
  ASSERT_TRUE(m_sink.WaitResult(result, 30000));
  EXPECT_EQ(result, NatType_PortRestrictedCone);
  EXPECT_EQ(m_servers.Stun().Requests(STUN_TEST_II), 10);
  EXPECT_EQ(m_servers.Stun().Requests(STUN_TEST_III), 10);
  EXPECT_EQ(m_servers.Stun().Requests(STUN_TEST_I), 1);
  EXPECT_EQ(m_servers.Stun().Requests(STUN_TEST_I2), 1);
  // The channel is released: the request goes again every 100 ms until its answer comes (once on
  // a quiet machine; a loaded one can answer late), and no more after that.
  ASSERT_TRUE(
      vexo_double::CDoubleServer::WaitFor([&] { return m_servers.Stun().Requests(STUN_TEST_RELEASE) > 0; }, 5000));
  EXPECT_LT(StopTest(), 1000);
  const int releases = m_servers.Stun().Requests(STUN_TEST_RELEASE);
  EXPECT_GE(releases, 1);
  EXPECT_LE(releases, CStun::kReleaseTries);
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * CStun::kReleaseWaitMs));
  EXPECT_EQ(m_servers.Stun().Requests(STUN_TEST_RELEASE), releases);
}

TEST_F(StunClientTest, AnswersThatDoNotFitAreIgnored) {
  // Each policy spoils every answer to test I: 21 sends about a second apart, then result 0.
  const struct {
    const char* name;
    bool StunPolicy::*flag;
  } cases[] = {
      {"trailer sum off by one", &StunPolicy::bBadTrailer},
      {"session tick changed in the id", &StunPolicy::bWrongTick},
      {"answer from the server's other port", &StunPolicy::bWrongSource},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CNatServers servers;
    ASSERT_TRUE(servers.Start());
    servers.Stun().SetPolicy(With(StunPolicy{}, c.flag));
    CResultSink sink;
    const NAT_TEST_SETTINGS s = servers.ClientSettings();
    INatTypeSink* service = nullptr;
    ASSERT_EQ(StartNatTestService(&sink, &service, &s), 1);
    const uint64_t start = GetTickCount64();
    ASSERT_EQ(service->DoTestNatType("127.0.0.1", servers.StunPort(), 0x7F000001), 1);
    int result = -1;
    EXPECT_TRUE(sink.WaitResult(result, 30000));
    const uint64_t took = GetTickCount64() - start;
    service->StopService();
    servers.Stop();
    EXPECT_EQ(result, NatType_Failed);
    EXPECT_EQ(servers.Stun().Requests(STUN_TEST_I), 21);
    EXPECT_EQ(servers.Stun().Requests(STUN_TEST_I2), 0);
    // Reservation (about 3 s), then 21 sends a second apart and a last second of waiting: about
    // 25 s. The clock runs twenty times fast, so a loaded machine's late wake-ups stretch the
    // virtual time; the upper bound still tells a one-second period from a two-second one (46 s).
    EXPECT_GT(took, 22000u);
    EXPECT_LT(took, 40000u);
  }
}

TEST_F(StunClientTest, NoReservationNoTest) {
  for (auto mode :
       {CReservationDouble::Mode::kGarbage, CReservationDouble::Mode::kBusy, CReservationDouble::Mode::kSilent}) {
    m_servers.Reserve().SetMode(mode);
    const int before = m_servers.Reserve().Datagrams();
    CResultSink sink;
    const NAT_TEST_SETTINGS s = m_servers.ClientSettings();
    INatTypeSink* service = nullptr;
    ASSERT_EQ(StartNatTestService(&sink, &service, &s), 1);
    ASSERT_EQ(service->DoTestNatType("127.0.0.1", m_servers.StunPort(), 0x7F000001), 1);
    // Nothing ends a reservation but the stop flag (its owner's time limit): 40 s of ticks.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(sink.Count(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    service->StopService();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    int result = -1;
    ASSERT_TRUE(sink.WaitResult(result, 0));
    EXPECT_EQ(result, NatType_Failed);
    EXPECT_EQ(sink.Count(), 1);
    EXPECT_EQ(m_servers.Stun().Requests(STUN_TEST_I), 0);
    EXPECT_GT(m_servers.Reserve().Datagrams(), before);
  }
}

TEST_F(StunClientTest, StopDuringTheTestEndsItAtOnceWithNoResult) {
  m_servers.Stun().SetPolicy(Policy(CStunDouble::kDropII | CStunDouble::kDropIII, true));
  ASSERT_TRUE(StartTest());
  ASSERT_TRUE(vexo_double::CDoubleServer::WaitFor([&] { return m_servers.Stun().Requests(STUN_TEST_II) >= 3; }, 10000));
  EXPECT_LT(StopTest(), 1000);
  int result = -1;
  ASSERT_TRUE(m_sink.WaitResult(result, 0));
  // I and I(2) were answered, II and III not yet settled: a cut-short test reports nothing.
  EXPECT_EQ(result, NatType_Failed);
  // The release still goes, once, without waiting for its answer.
  EXPECT_TRUE(
      vexo_double::CDoubleServer::WaitFor([&] { return m_servers.Stun().Requests(STUN_TEST_RELEASE) == 1; }, 2000));
}

TEST_F(StunClientTest, OneTestAtATimeAndUnresolvableServers) {
  const NAT_TEST_SETTINGS s = m_servers.ClientSettings();
  ASSERT_EQ(StartNatTestService(&m_sink, &m_pService, &s), 1);
  EXPECT_EQ(m_pService->DoTestNatType("no-such-host.invalid", m_servers.StunPort(), 0x7F000001), 0);
  EXPECT_EQ(m_pService->DoTestNatType("127.0.0.1", 0, 0x7F000001), 0);
  ASSERT_EQ(m_pService->DoTestNatType("127.0.0.1", m_servers.StunPort(), 0x7F000001), 1);
  EXPECT_EQ(m_pService->DoTestNatType("127.0.0.1", m_servers.StunPort(), 0x7F000001), 0);
  int result = -1;
  ASSERT_TRUE(m_sink.WaitResult(result, 30000));
  EXPECT_EQ(result, NatType_Open);
  // The same service tests again once the first test has ended.
  ASSERT_TRUE(vexo_double::CDoubleServer::WaitFor(
      [&] { return m_pService->DoTestNatType("127.0.0.1", m_servers.StunPort(), 0x7F000001) == 1; }, 10000));
  ASSERT_TRUE(vexo_double::CDoubleServer::WaitFor([&] { return m_sink.Count() == 2; }, 30000));
}

}  // namespace
