// The NAT test manager behind the engine's IEngineNatTest: configured on the work thread at its
// first use, when the configuration folder and the NAT-test server are known.
#include "engine/runtime/EngineNatTest.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/EngineContext.h"
#include "engine/core/EngineServices.h"
#include "engine/core/IniNatInfoStore.h"
#include "engine/runtime/WorkThread.h"
#include "nat/NatTestHost.h"
#include "nat/StunClientMgr.h"

namespace {

constexpr char kNatInfoCfg[] = "natinfo.cfg";
constexpr unsigned short kDefaultStunPort = 3478;

// What the manager reads of the engine.
class CEngineNatHost final : public INatTestHost {
 public:
  int GetNatType() override { return GetEngineContext().m_nNatType.load(); }
  uint32_t GetExternalIP() override { return GetEngineContext().m_dwExternalIP.load(); }
  bool HasBindAddr() override { return GetEngineContext().m_dwBindIP.load() != 0; }
  void GetStunServer(std::string& strHost, uint16_t& wPort) override {
    const CEngineContext& ctx = GetEngineContext();
    strHost = ctx.m_addrStun.strHost;
    wPort = ctx.m_addrStun.wPort != 0 ? ctx.m_addrStun.wPort : kDefaultStunPort;
  }
  CPortThread* GetWorkThread() override { return g_pWorkThread.load(); }
};

class CEngineNatTest final : public IEngineNatTest {
 public:
  int StartStunCheck(uint32_t dwExternalIP, uint16_t wExternalPort, uint32_t dwLocalIP) override {
    Configure();
    return CStunClientMgr::StartStunCheck(dwExternalIP, wExternalPort, dwLocalIP);
  }
  void RunCallBack(long nNow) override { CStunClientMgr::Tick(nNow); }
  bool IsCurrentTest(intptr_t wParam) override { return CStunClientMgr::IsCurrentTest(wParam); }
  void EndTest() override { CStunClientMgr::EndTest(); }

 private:
  // The cache file follows the configuration folder of the engine now running.
  void Configure() {
    const std::string path = GetEngineContext().m_strConfigDir + "/" + kNatInfoCfg;
    std::lock_guard<std::mutex> g(m_mu);
    if (!m_stores.empty() && m_strPath == path) return;
    m_strPath = path;
    // A test still running keeps the store it was given, so earlier stores stay.
    m_stores.push_back(std::make_unique<CIniNatInfoStore>(path));
    NAT_MGR_CONFIG cfg;
    cfg.pHost = &m_host;
    cfg.pStore = m_stores.back().get();
    CStunClientMgr::Configure(cfg);
  }

  std::mutex m_mu;
  std::string m_strPath;
  std::vector<std::unique_ptr<CIniNatInfoStore>> m_stores;
  CEngineNatHost m_host;
};

}  // namespace

IEngineNatTest* GetEngineNatTest() {
  static CEngineNatTest service;
  return &service;
}
