// The NAT test manager behind the engine's IEngineNatTest: configured on the work thread at its
// first use, when the configuration folder and the NAT-test server are known.
#include "engine/runtime/EngineNatTest.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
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

// The NAT-test server's address, looked up on a thread of its own when the engine starts: a
// name lookup can take the resolver's whole time-out, and the test is started from the
// tracker's thread, which must not wait for it.
struct STUN_LOOKUP {
  std::mutex mu;
  std::string strHost;    // the name looked up
  std::string strDotted;  // its IPv4 address, "" until found
};

bool IsDottedIPv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

std::string LookUpIPv4(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  std::string dotted;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) == 0 && res) {
    for (const addrinfo* p = res; p && dotted.empty(); p = p->ai_next) {
      if (p->ai_family != AF_INET || p->ai_addrlen < sizeof(sockaddr_in)) continue;
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr, text, sizeof text))
        dotted = text;
    }
    freeaddrinfo(res);
  }
  return dotted;
}

// What the manager reads of the engine.
class CEngineNatHost final : public INatTestHost {
 public:
  CEngineNatHost(CEngineContext& ctx, std::shared_ptr<STUN_LOOKUP> lookup) : m_ctx(ctx), m_lookup(std::move(lookup)) {}

  int GetNatType() override { return m_ctx.m_nNatType.load(); }
  uint32_t GetExternalIP() override { return m_ctx.m_dwExternalIP.load(); }
  bool HasBindAddr() override { return m_ctx.m_dwBindIP.load() != 0; }
  // A server given by name is handed over only once its lookup has finished; until then the
  // host is empty and the test does not start.
  void GetStunServer(std::string& strHost, uint16_t& wPort) override {
    wPort = m_ctx.m_addrStun.wPort != 0 ? m_ctx.m_addrStun.wPort : kDefaultStunPort;
    strHost.clear();
    if (IsDottedIPv4(m_ctx.m_addrStun.strHost)) {
      strHost = m_ctx.m_addrStun.strHost;
      return;
    }
    STUN_LOOKUP& l = *m_lookup;
    std::lock_guard<std::mutex> g(l.mu);
    if (l.strHost == m_ctx.m_addrStun.strHost) strHost = l.strDotted;
  }
  CPortThread* GetWorkThread() override { return m_ctx.m_pWorkThread.load(); }

 private:
  CEngineContext& m_ctx;
  std::shared_ptr<STUN_LOOKUP> m_lookup;
};

// The engine's NAT test: one test at a time, in a slot of its own.
class CEngineNatTest final : public IEngineNatTest {
 public:
  explicit CEngineNatTest(CEngineContext& ctx)
      : m_ctx(ctx), m_lookup(std::make_shared<STUN_LOOKUP>()), m_host(ctx, m_lookup) {}

  // Looks up the NAT-test server's name on a thread of its own.
  void LookUpServer() override;

  int StartStunCheck(uint32_t dwExternalIP, uint16_t wExternalPort, uint32_t dwLocalIP) override {
    Configure();
    return m_slot.StartStunCheck(dwExternalIP, wExternalPort, dwLocalIP);
  }
  void RunCallBack(long nNow) override { m_slot.Tick(nNow); }
  uint64_t GetNextDueTick(uint64_t) override { return m_slot.NextDueTick(); }
  bool IsCurrentTest(intptr_t wParam) override { return m_slot.IsCurrentTest(wParam); }
  void EndTest() override { m_slot.EndTest(); }

 private:
  // The cache file follows the configuration folder of the engine now running.
  void Configure() {
    const std::string path = m_ctx.m_strConfigDir + "/" + kNatInfoCfg;
    std::lock_guard<std::mutex> g(m_mu);
    if (!m_stores.empty() && m_strPath == path) return;
    m_strPath = path;
    // A test still running keeps the store it was given, so earlier stores stay.
    m_stores.push_back(std::make_unique<CIniNatInfoStore>(path));
    NAT_MGR_CONFIG cfg;
    cfg.pHost = &m_host;
    cfg.pStore = m_stores.back().get();
    m_slot.Configure(cfg);
  }

  CEngineContext& m_ctx;
  std::shared_ptr<STUN_LOOKUP> m_lookup;
  std::mutex m_mu;
  std::string m_strPath;
  std::vector<std::unique_ptr<CIniNatInfoStore>> m_stores;
  CEngineNatHost m_host;
  CNatTestSlot m_slot;  // last: a test still running ends before the stores and the host go
};

void CEngineNatTest::LookUpServer() {
  const std::string host = m_ctx.m_addrStun.strHost;
  if (host.empty() || IsDottedIPv4(host)) return;
  std::shared_ptr<STUN_LOOKUP> lookup = m_lookup;
  {
    std::lock_guard<std::mutex> g(lookup->mu);
    if (lookup->strHost == host) return;  // looked up, or being looked up
    lookup->strHost = host;
    lookup->strDotted.clear();
  }
  try {
    // Detached: a lookup still waiting for the resolver must not hold up the engine's stop.
    std::thread([lookup, host] {
      const std::string dotted = LookUpIPv4(host);
      std::lock_guard<std::mutex> g(lookup->mu);
      if (lookup->strHost == host) lookup->strDotted = dotted;
    }).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "engine: cannot look up the NAT-test server %s\n", host.c_str());
  }
}

}  // namespace

std::unique_ptr<IEngineNatTest> MakeEngineNatTest(CEngineContext& ctx) { return std::make_unique<CEngineNatTest>(ctx); }
