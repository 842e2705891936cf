// Registration of the engine's services and the null services that stand in for them.
#include "engine/core/EngineServices.h"

#include "engine/core/EngineContext.h"

#include <unistd.h>

#include "port/PortLock.h"
#include "port/PortSocket.h"

namespace {

// Each call answers at once with 0, which the interface defines as failure, and never looks at the
// cancel flag. The result structures are left untouched, so after a 0 they still hold what the
// caller put there.
class CNullQueryService final : public IEngineQueryService {
 public:
  int GetTrackerList(const std::atomic<bool>*, TRACKER_LIST_RESULT&) override { return 0; }
  uint32_t RegisterNewUID(const std::atomic<bool>*, const char*, const char*, uint32_t& ip) override {
    // The address goes out by reference, so it is cleared to 0 (none seen) rather than left at the
    // caller's old value.
    ip = 0;
    return 0;
  }
  int TranslateFileName(const std::atomic<bool>*, uint64_t, const char*, QUERY_FILE_RESULT&) override { return 0; }
  int TranslateNextFileUrl(const std::atomic<bool>*, uint64_t, const char*, const char*, QUERY_FILE_RESULT&) override {
    return 0;
  }
  int TranslateBackFileUrl(const std::atomic<bool>*, uint64_t, const char*, const char*, QUERY_FILE_RESULT&) override {
    return 0;
  }
  int GetAllInOnePopUrl(const std::atomic<bool>*, int, bool, bool, QUERY_POP_RESULT&) override { return 0; }
};

class CNullTransport final : public IEngineTransport {
 public:
  void LoadUdx() override {}
  void AttachSocket(int) override {}
  int OnUdxRecv(stZRS_UDP_PACKET**, int) override { return 0; }
  void ProcessReqTaskFromMainThread() override {}
  // UINT64_MAX means nothing is due. Without this override the inherited default, now +
  // kPortShortTurnMs, would keep asking for short turns that have no work to do.
  uint64_t GetNextDueTick(uint64_t) override { return UINT64_MAX; }
  void DestroyUdx() override {}
};

class CNullNatTest final : public IEngineNatTest {
 public:
  int StartStunCheck(uint32_t, uint16_t, uint32_t) override { return 0; }
  void RunCallBack(long) override {}
  uint64_t GetNextDueTick(uint64_t) override { return UINT64_MAX; }
  // StartStunCheck starts no test here, so no message can name a running one.
  bool IsCurrentTest(intptr_t) override { return false; }
  void EndTest() override {}
};

// Without a peer layer a waiting connection is accepted and closed at once, so it neither
// lingers in the backlog nor keeps the listener readable.
class CNullTcpListener final : public CPortSocket {
 public:
  int OnAccept(int) override {
    // Takes connections until Accept returns a negative value: with three waiting, three
    // descriptors are closed and the fourth call ends the loop.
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
  // Makes a new listener on each call and keeps no pointer to it.
  CPortSocket* CreateTcpListener() override { return new CNullTcpListener(); }
};

class CNullHashLibrary final : public IEngineHashLibrary {
 public:
  // Reports success although nothing is opened, so an absent library does not read as a failed
  // open.
  bool Open(const std::string&) override { return true; }
  void Close() override {}
};

class CNullFileSessionFactory final : public IEngineFileSessionFactory {
 public:
  IEngineFileSession* CreateFileSession(const char*, const char*, uint64_t, IFileSessionSink*, bool,
                                        CFileSessionMgrThread*) override {
    // Null is the answer to every request, so a caller must test the result before using it.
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


}  // namespace

// Only null members are filled, so registered services stay and a second call changes nothing.
// pfnCreateTrackerSession is not touched and may remain null, so it must be tested before it is
// called.
void FillNullEngineServices(ENGINE_SERVICES& s) {
  // The null services keep no state: one of each serves every engine.
  static CNullStatReports nullStats;
  static CNullQueryService nullQuery;
  static CNullTransport nullTransport;
  static CNullNatTest nullNat;
  static CNullWorkServices nullWork;
  static CNullHashLibrary nullHashLibrary;
  static CNullFileSessionFactory nullFactory;
  if (!s.pQuery) s.pQuery = &nullQuery;
  if (!s.pTransport) s.pTransport = &nullTransport;
  if (!s.pNatTest) s.pNatTest = &nullNat;
  if (!s.pWork) s.pWork = &nullWork;
  if (!s.pHashLibrary) s.pHashLibrary = &nullHashLibrary;
  if (!s.pFileSessions) s.pFileSessions = &nullFactory;
  if (!s.pStats) s.pStats = &nullStats;
}

ENGINE_SERVICES NullEngineServices() {
  ENGINE_SERVICES s;
  FillNullEngineServices(s);
  return s;
}

// The lock is held for the object's whole life, so keep its scope short and do not use the pointer
// from Get beyond it. Get returns null while no session is published.
CTrackerSessionUse::CTrackerSessionUse(CEngineContext& ctx) : m_ctx(ctx) { m_ctx.m_csTrackerSession.Lock(); }
CTrackerSessionUse::~CTrackerSessionUse() { m_ctx.m_csTrackerSession.UnLock(); }
ITrackerSession* CTrackerSessionUse::Get() const { return m_ctx.m_pTrackerSession.load(); }
