// CStunClientMgr: the cached-result rules, one test at a time, its time limit and message 2204.
#include "nat/StunClientMgr.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "nat/NatInfoStore.h"
#include "nat/NatTestHost.h"
#include "nat/NatTiming.h"
#include "nat/NatTypeMap.h"
#include "nat/StunClient.h"
#include "port/HostInfo.h"
#include "port/PortLog.h"
#include "port/PortThread.h"
#include "port/PortTick.h"

namespace {

// Ids of message 2204 are never reused (in any engine of the process), so a message of an ended
// test cannot name a later one.
std::atomic<intptr_t> g_nLastTestId{0};

// The slot the static functions act on.
CNatTestSlot& DefaultSlot() {
  // Built on first use; at process exit its destructor ends a test that still runs.
  static CNatTestSlot slot;
  return slot;
}

std::string DottedText(uint32_t dwHostIP) {
  in_addr a{};
  a.s_addr = htonl(dwHostIP);
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

}  // namespace

void CStunClientMgr::Configure(const NAT_MGR_CONFIG& cfg) { DefaultSlot().Configure(cfg); }
int CStunClientMgr::StartStunCheck(uint32_t dwPublicIP, uint16_t wPublicPort, uint32_t dwLocalIP) {
  return DefaultSlot().StartStunCheck(dwPublicIP, wPublicPort, dwLocalIP);
}
int CStunClientMgr::DoTestNatType(uint32_t dwLocalIP) { return DefaultSlot().DoTestNatType(dwLocalIP); }
CStunClientMgr* CStunClientMgr::Instance() { return DefaultSlot().Instance(); }
CStunClientMgr* CStunClientMgr::Current() { return DefaultSlot().Current(); }
void CStunClientMgr::Tick(long nNow) { DefaultSlot().Tick(nNow); }
uint64_t CStunClientMgr::NextDueTick() { return DefaultSlot().NextDueTick(); }
bool CStunClientMgr::IsCurrentTest(intptr_t wParam) { return DefaultSlot().IsCurrentTest(wParam); }
void CStunClientMgr::EndTest() { DefaultSlot().EndTest(); }
int CStunClientMgr::GetNatInfo(uint32_t& dwIP, int& nType, int64_t& nTestTime) {
  return DefaultSlot().GetNatInfo(dwIP, nType, nTestTime);
}
int CStunClientMgr::SetNatInfo(uint32_t dwIP, int nType) { return DefaultSlot().SetNatInfo(dwIP, nType); }

// The start tick is taken here, before any name look-up, so that time counts towards the limit.
// The pre-increment makes the first id 1, which leaves 0 free as "no test". The configuration is
// copied so that the test thread does not read the slot's own.
CStunClientMgr::CStunClientMgr(CNatTestSlot& slot)
    : m_slot(slot), m_u64StartTick(GetTickCount64()), m_nTestId(++g_nLastTestId), m_cfg(slot.m_config) {
  m_pWorkThread = m_cfg.pHost ? m_cfg.pHost->GetWorkThread() : nullptr;
  if (!StartNatTestService(this, &m_pService, &m_cfg.client)) m_pService = nullptr;
}

CStunClientMgr::~CStunClientMgr() {
  // Joins the test thread while the members it uses still exist. After Destroy the pointer is null
  // and nothing is left to do here.
  if (m_pService) m_pService->StopService();
  m_pService = nullptr;
  if (m_slot.m_pCurrent == this) m_slot.m_pCurrent = nullptr;
}

CStunClientMgr* CNatTestSlot::Instance() {
  if (!m_pCurrent) m_pCurrent = new CStunClientMgr(*this);
  return m_pCurrent;
}

int CNatTestSlot::GetNatInfo(uint32_t& dwIP, int& nType, int64_t& nTestTime) const {
  // Cleared first, so that without a store the caller sees address 0 and time 0, a record far too
  // old to be fresh.
  dwIP = 0;
  nType = 0;
  nTestTime = 0;
  if (!m_config.pStore) return 0;
  return m_config.pStore->GetNatInfo(dwIP, nType, nTestTime);
}

int CNatTestSlot::SetNatInfo(uint32_t dwIP, int nType) const {
  if (!m_config.pStore) return 0;
  return m_config.pStore->SetNatInfo(dwIP, nType, NatWallSeconds());
}

int CNatTestSlot::StartStunCheck(uint32_t dwPublicIP, uint16_t, uint32_t dwLocalIP) {
  uint32_t cachedIP = 0;
  int cachedType = 0;
  int64_t testTime = 0;
  GetNatInfo(cachedIP, cachedType, testTime);
  // A record stamped in the future (a clock set back, a damaged file) is not taken as fresh.
  const int64_t age = NatWallSeconds() - testTime;
  // An age of 86400 s still counts as fresh, 86401 does not. The record must also be for the
  // address just reported.
  if (age >= 0 && age <= CStunClientMgr::kCacheFreshSec && cachedIP == dwPublicIP) return cachedType;

  const std::string dotted = DottedText(dwPublicIP);
  const bool own = IsLocalIPAddr(dotted.c_str()) != 0;
  const uint32_t testIP = own ? dwPublicIP : dwLocalIP;
  // An older cached type is still used as the provisional answer, even when its address or age
  // ruled it out above: 6 stays 6, while 3 becomes 8. The answer does not depend on whether the
  // test starts.
  if (IsPrivateNetworkIPAddress(dwPublicIP) || !own) {
    // Behind a NAT: a cached NAT type, else port-restricted until the test says more.
    const int now = cachedType > 5 ? cachedType : 8;
    DoTestNatType(testIP);
    return now;
  }
  // Reached only when the public address is the device's own and not a private one. With a bound
  // address the type is settled as 1 and recorded without a test.
  if (m_config.pHost && m_config.pHost->HasBindAddr()) {
    SetNatInfo(dwPublicIP, 1);
    return 1;
  }
  // Only 1 and 3 carry over from the cache here; a cached 8, for example, gives 3.
  const int now = (cachedType == 1 || cachedType == 3) ? cachedType : 3;
  DoTestNatType(testIP);
  return now;
}

int CNatTestSlot::DoTestNatType(uint32_t dwLocalIP) {
  // Any existing manager blocks a new test, including one whose service refused to start. It goes
  // away only through EndTest, normally after the time-limit message.
  if (m_pCurrent) return 0;
  CStunClientMgr* mgr = Instance();
  if (!mgr->m_pService) return 0;
  std::string host;
  // This default stands when there is no host or the host leaves the port alone.
  uint16_t port = NAT_TEST_SETTINGS::kDefaultStunPort;
  if (m_config.pHost) m_config.pHost->GetStunServer(host, port);
  if (!mgr->m_pService->DoTestNatType(host.c_str(), port, dwLocalIP)) {
    port::Logf(port::kLogInfo, "nat: test against %s:%u not started\n", host.c_str(), port);
    return 0;
  }
  return 1;
}

void CNatTestSlot::Tick(long nNow) {
  if (m_pCurrent) m_pCurrent->RunCallBack(nNow);
}

// Matches the strict comparison in RunCallBack: a start at tick 1000 is due at 301001, since at
// 301000 exactly 300000 ms have passed, which is not yet over the limit.
uint64_t CNatTestSlot::NextDueTick() const {
  // Tick posts the give-up once more than the limit has passed since the start.
  return m_pCurrent ? m_pCurrent->m_u64StartTick + CStunClientMgr::kTestLimitMs + 1 : UINT64_MAX;
}

bool CNatTestSlot::IsCurrentTest(intptr_t wParam) const {
  return m_pCurrent && wParam != 0 && m_pCurrent->m_nTestId == wParam;
}

void CNatTestSlot::EndTest() {
  // Kept in a local because Destroy clears m_pCurrent before the delete. Destroy waits for the
  // test thread, so this must not be called from that thread.
  CStunClientMgr* mgr = m_pCurrent;
  if (!mgr) return;
  mgr->Destroy();
  delete mgr;
}

void CStunClientMgr::Post(int nResult) {
  // Called from both the test thread and the work thread. The message carries the id and not a
  // pointer, because it may be handled after the manager has been deleted.
  if (m_pWorkThread) m_pWorkThread->PostThreadMsg(kMsgNatTestOver, m_nTestId, nResult, 0);
}

void CStunClientMgr::OnNatTypeComplete(int nNatType) {
  const int current = m_cfg.pHost ? m_cfg.pHost->GetNatType() : 0;
  const int type = NatTypeToEngineNatType(nNatType, current);
  // Stored before the post, so whoever handles the message can already read it through GetResult.
  m_nResult.store(type, std::memory_order_release);
  // A result of 0 is not cached, so the previous record survives a failed test. The address
  // recorded is the host's external one at this moment, not the one the test was started for.
  if (type && m_cfg.pStore && m_cfg.pHost)
    m_cfg.pStore->SetNatInfo(m_cfg.pHost->GetExternalIP(), type, NatWallSeconds());
  port::Logf(port::kLogInfo, "nat: test result %d, engine NAT type %d\n", nNatType, type);
  Post(type);
}

void CStunClientMgr::RunCallBack(long) {
  const uint64_t now = GetTickCount64();
  // The first comparison keeps the unsigned subtraction from wrapping to a huge value.
  if (now > m_u64StartTick && now - m_u64StartTick > kTestLimitMs) Post(0);
}

void CStunClientMgr::Destroy() {
  // StopService deletes the service, so the pointer is cleared to keep the destructor from
  // stopping it a second time.
  if (m_pService) m_pService->StopService();
  m_pService = nullptr;
  if (m_slot.m_pCurrent == this) m_slot.m_pCurrent = nullptr;
}
