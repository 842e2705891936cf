// Registration of the engine's services and the null services that stand in for them.
#include "engine/core/EngineServices.h"

#include <unistd.h>

#include "port/PortLock.h"
#include "port/PortSocket.h"

namespace {

class CNullQueryService final : public IEngineQueryService {
 public:
  int GetTrackerList(const std::atomic<bool>*, TRACKER_LIST_RESULT&) override { return 0; }
  uint32_t RegisterNewUID(const char*, const char*, uint32_t& ip) override {
    ip = 0;
    return 0;
  }
  int TranslateFileName(uint64_t, const char*, QUERY_FILE_RESULT&) override { return 0; }
  int TranslateNextFileUrl(uint64_t, const char*, const char*, QUERY_FILE_RESULT&) override { return 0; }
  int TranslateBackFileUrl(uint64_t, const char*, const char*, QUERY_FILE_RESULT&) override { return 0; }
  int GetAllInOnePopUrl(int, bool, bool, QUERY_POP_RESULT&) override { return 0; }
};

class CNullTransport final : public IEngineTransport {
 public:
  void LoadUdx() override {}
  void AttachSocket(int) override {}
  int OnUdxRecv(stZRS_UDP_PACKET**, int) override { return 0; }
  void ProcessReqTaskFromMainThread() override {}
  uint64_t GetNextDueTick(uint64_t) override { return UINT64_MAX; }
  void DestroyUdx() override {}
};

class CNullNatTest final : public IEngineNatTest {
 public:
  int StartStunCheck(uint32_t, uint16_t, uint32_t) override { return 0; }
  void RunCallBack(long) override {}
  uint64_t GetNextDueTick(uint64_t) override { return UINT64_MAX; }
  bool IsCurrentTest(intptr_t) override { return false; }
  void EndTest() override {}
};

// Without a peer layer a waiting connection is accepted and closed at once, so it neither
// lingers in the backlog nor keeps the listener readable.
class CNullTcpListener final : public CPortSocket {
 public:
  int OnAccept(int) override {
    for (;;) {
      const int fd = Accept(nullptr, nullptr);
      if (fd < 0) break;
      ::close(fd);
    }
    return 0;
  }
};

class CNullWorkServices final : public IEngineWorkServices {
 public:
  void CheckTcpPackets() override {}
  uint64_t GetNextDueTick(uint64_t) override { return UINT64_MAX; }
  void DestroyMseHandshakes() override {}
  CPortSocket* CreateTcpListener() override { return new CNullTcpListener(); }
};

class CNullHashLibrary final : public IEngineHashLibrary {
 public:
  bool Open(const std::string&) override { return true; }
  void Close() override {}
};

class CNullFileSessionFactory final : public IEngineFileSessionFactory {
 public:
  IEngineFileSession* CreateFileSession(const char*, const char*, uint64_t, IFileSessionSink*, bool,
                                        CFileSessionMgrThread*) override {
    return nullptr;
  }
};

class CNullStatReports final : public IEngineStatReports {
 public:
  void iOSNotifySet(const char*, bool) override {}
  void iOSNotifyUnSet(const char*, bool) override {}
  void clickReport(const char*, const char*, unsigned) override {}
  void playEndReport(const char*, unsigned, unsigned) override {}
  void playerSessionReport(unsigned, unsigned) override {}
  void adshowReport(int, int, int, int, const char*, int, const char*) override {}
};

CNullStatReports g_nullStats;
CNullQueryService g_nullQuery;
CNullTransport g_nullTransport;
CNullNatTest g_nullNat;
CNullWorkServices g_nullWork;
CNullHashLibrary g_nullHashLibrary;
CNullFileSessionFactory g_nullFactory;

ENGINE_SERVICES MakeDefaults() {
  ENGINE_SERVICES s;
  s.pQuery = &g_nullQuery;
  s.pTransport = &g_nullTransport;
  s.pNatTest = &g_nullNat;
  s.pWork = &g_nullWork;
  s.pHashLibrary = &g_nullHashLibrary;
  s.pFileSessions = &g_nullFactory;
  s.pStats = &g_nullStats;
  return s;
}

ENGINE_SERVICES g_services = MakeDefaults();

CPortLock g_csTrackerSession;  // held while a thread other than the work thread uses it
std::atomic<ITrackerSession*> g_pTrackerSession{nullptr};

}  // namespace

CTrackerSessionUse::CTrackerSessionUse() { g_csTrackerSession.Lock(); }
CTrackerSessionUse::~CTrackerSessionUse() { g_csTrackerSession.UnLock(); }
ITrackerSession* CTrackerSessionUse::Get() const { return g_pTrackerSession.load(); }

ITrackerSession* PublishTrackerSession(ITrackerSession* pSession) {
  CAutoPortLock_PTR g(&g_csTrackerSession);
  return g_pTrackerSession.exchange(pSession);
}

ITrackerSession* GetPublishedTrackerSession() { return g_pTrackerSession.load(); }

void SetEngineServices(const ENGINE_SERVICES& services) {
  ENGINE_SERVICES s = services;
  if (!s.pQuery) s.pQuery = &g_nullQuery;
  if (!s.pTransport) s.pTransport = &g_nullTransport;
  if (!s.pNatTest) s.pNatTest = &g_nullNat;
  if (!s.pWork) s.pWork = &g_nullWork;
  if (!s.pHashLibrary) s.pHashLibrary = &g_nullHashLibrary;
  if (!s.pFileSessions) s.pFileSessions = &g_nullFactory;
  if (!s.pStats) s.pStats = &g_nullStats;
  g_services = s;
}

const ENGINE_SERVICES& GetEngineServices() { return g_services; }
