// The services the engine's runtime (facade, work thread, UDP receive thread, pool threads)
// calls: tracker session, query and statistics clients, transport sink, NAT test, hash library,
// TCP listener and negotiation, film sessions. EngineAssembly registers the implementations;
// a service left unregistered is a null one whose operations do nothing.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "port/PortTick.h"

class CEngineContext;
class CFileSessionMgrThread;
class CPortSocket;
class IEngineDatagramNet;
class IFileSessionBase;
class IFileSessionSink;
struct stZRS_UDP_PACKET;
struct tagPortThreadMsg;

// The tracker session (one instance, made and ended by the work thread).
class ITrackerSession {
 public:
  virtual ~ITrackerSession() = default;
  // Work thread.
  virtual void RunCallBack(long nNow) = 0;
  // Work thread: the tick by which RunCallBack next has something to do, its second-based
  // timers included (at the first second their test passes, EngineSecondTick); a value at or
  // before now asks for a turn at once, UINT64_MAX for nothing. Work handed over from
  // other threads wakes the work thread (WakeWorkThread). The default asks for short turns.
  virtual uint64_t GetNextDueTick(uint64_t now) { return now + kPortShortTurnMs; }
  // 0 sent; negative when refused.
  virtual int Login() = 0;
  virtual void Logout() = 0;
  // From the UDP receive thread: a deciphered control packet (the session owns the record
  // until it gives it back with CUdpRecvThread::AddZrsUdpMemBuf), and the end of a batch.
  virtual void AddZrsUdpRecvPackets(stZRS_UDP_PACKET* pRecord) = 0;
  virtual void AddZrsUdpRecvPacketsEnd() = 0;
  // One more UDP packet counted as received (a query answered over UDP).
  virtual void AddUdpPacketsReceived(int n) = 0;
  // Any thread. An announce of a film or channel (hash20: its info hash); 0 queued, 1 nothing
  // to send, negative when refused.
  virtual int SendAnnounce2Tracker(const char* hash20, uint64_t first, uint64_t second, uint64_t third, int event,
                                   int nUnused, bool b0, bool b1, bool b2, bool b3, bool b4, bool b5, unsigned value,
                                   int extraLen, const unsigned char* extra) = 0;
  // A message to a peer through the tracker.
  virtual bool SendMsg2Peer(int kind, const char* target20, unsigned nUnused, int targetNatType, unsigned targetIp,
                            unsigned short targetPort, const char* payload, int len) = 0;
  // A statistics report; 1 sent.
  virtual int SendMsg2StatServer(unsigned short reportType, const char* payload, int len) = 0;
};

// An engine's running tracker session. The work thread publishes it after making it and
// withdraws it before deleting it (CEngineContext::PublishTrackerSession); any other thread uses
// it inside a CTrackerSessionUse, which holds the slot's lock so the session cannot go while it
// is used.
class CTrackerSessionUse {
 public:
  explicit CTrackerSessionUse(CEngineContext& ctx);
  ~CTrackerSessionUse();
  CTrackerSessionUse(const CTrackerSessionUse&) = delete;
  CTrackerSessionUse& operator=(const CTrackerSessionUse&) = delete;
  ITrackerSession* Get() const;

 private:
  CEngineContext& m_ctx;
};

// Answers of the query server.
struct TRACKER_LIST_RESULT {
  uint32_t dwExternalIP = 0;  // host order
  uint16_t wExternalPort = 0;
  std::string strLists[3];  // dotted addresses joined by '|'
  int32_t nNumber = 0;
  bool bOverUdp = true;
};
struct QUERY_FILE_RESULT {
  std::string strLink;
  uint32_t dwNumbers[3] = {0, 0, 0};
  std::string strName;
};
struct QUERY_POP_RESULT {
  std::string strAddress;
  int nValues[3] = {0, 0, 0};
};

// The query and registration client. Each call blocks the work thread while it runs; the
// server addresses, ports, packet header and bind address are read from the engine's context.
class IEngineQueryService {
 public:
  virtual ~IEngineQueryService() = default;
  // Every call takes pCancel (may be null): once true, it ends the wait at once (the engine
  // stops), as a failure.
  // 1 with the tracker lists, 0 on failure.
  virtual int GetTrackerList(const std::atomic<bool>* pCancel, TRACKER_LIST_RESULT& out) = 0;
  // The new user id (0 on failure); dwExternalIP receives the address the server saw (0 = none).
  virtual uint32_t RegisterNewUID(const std::atomic<bool>* pCancel, const char* pFirstMacMd5, const char* pAllMacs,
                                  uint32_t& dwExternalIP) = 0;
  // Positive on success.
  virtual int TranslateFileName(const std::atomic<bool>* pCancel, uint64_t u64Size, const char* pHash,
                                QUERY_FILE_RESULT& out) = 0;
  virtual int TranslateNextFileUrl(const std::atomic<bool>* pCancel, uint64_t u64Size, const char* pHash,
                                   const char* pName, QUERY_FILE_RESULT& out) = 0;
  virtual int TranslateBackFileUrl(const std::atomic<bool>* pCancel, uint64_t u64Size, const char* pHash,
                                   const char* pName, QUERY_FILE_RESULT& out) = 0;
  virtual int GetAllInOnePopUrl(const std::atomic<bool>* pCancel, int nKind, bool bA, bool bB,
                                QUERY_POP_RESULT& out) = 0;
};

// The engine-side reliable-UDP transport sink (one per engine).
class IEngineTransport {
 public:
  virtual ~IEngineTransport() = default;
  virtual void LoadUdx() = 0;
  virtual void AttachSocket(int fd) = 0;
  // The engine's UDP endpoint is local on net instead of a socket (in place of AttachSocket).
  // The default takes no part in such a network.
  virtual void AttachDatagramNet(IEngineDatagramNet* net, const sockaddr_in& local) {
    (void)net;
    (void)local;
  }
  // Transport datagrams found by the UDP receive thread; the records stay the caller's.
  virtual int OnUdxRecv(stZRS_UDP_PACKET** ppRecords, int nCount) = 0;
  virtual void ProcessReqTaskFromMainThread() = 0;
  // Work thread: the tick by which ProcessReqTaskFromMainThread next has something to do
  // (as ITrackerSession::GetNextDueTick).
  virtual uint64_t GetNextDueTick(uint64_t now) { return now + kPortShortTurnMs; }
  virtual void DestroyUdx() = 0;
};

// The NAT-type test manager, as the work thread drives it.
class IEngineNatTest {
 public:
  virtual ~IEngineNatTest() = default;
  // NAT type to use now; may start a test that reports back with message 2204.
  virtual int StartStunCheck(uint32_t dwExternalIP, uint16_t wExternalPort, uint32_t dwLocalIP) = 0;
  virtual void RunCallBack(long nNow) = 0;
  // Work thread: the tick by which RunCallBack next has something to do (as
  // ITrackerSession::GetNextDueTick). The default asks for a turn every second.
  virtual uint64_t GetNextDueTick(uint64_t now) { return now + 1000; }
  // True when wParam of message 2204 names the test now running.
  virtual bool IsCurrentTest(intptr_t wParam) = 0;
  // Ends and frees a running test (after its result, or at exit).
  virtual void EndTest() = 0;
  // Engine start: starts looking up the NAT-test server's name, so the test can start once its
  // address is known. The default looks up nothing.
  virtual void LookUpServer() {}
};

// The hash library (block-hash tables and finished films). Opening an open library is a no-op.
class IEngineHashLibrary {
 public:
  virtual ~IEngineHashLibrary() = default;
  virtual bool Open(const std::string& strConfigDir) = 0;
  virtual void Close() = 0;
};

// The peer layer's share of the work thread: the TCP listener, the negotiation tick and the
// stream-encryption handshakes.
class IEngineWorkServices {
 public:
  virtual ~IEngineWorkServices() = default;
  virtual void CheckTcpPackets() = 0;  // connection negotiation queue, silent links
  // Work thread: the tick by which CheckTcpPackets next has something to do (as
  // ITrackerSession::GetNextDueTick).
  virtual uint64_t GetNextDueTick(uint64_t now) { return now + kPortShortTurnMs; }
  virtual void DestroyMseHandshakes() = 0;  // stream-encryption handshake manager
  // The TCP listener object the listening descriptor is attached to (on the work thread).
  virtual CPortSocket* CreateTcpListener() = 0;
};

// The statistics reports the application asks for (sent through the tracker session).
class IEngineStatReports {
 public:
  virtual ~IEngineStatReports() = default;
  virtual void iOSNotifySet(const char* pToken, bool bFlag) = 0;
  virtual void iOSNotifyUnSet(const char* pToken, bool bFlag) = 0;
  virtual void clickReport(const char* p1, const char* p2, unsigned n) = 0;
  virtual void playEndReport(const char* p, unsigned n1, unsigned n2) = 0;
  virtual void playerSessionReport(unsigned n1, unsigned n2) = 0;
  virtual void adshowReport(int n1, int n2, int n3, int n4, const char* p1, int n5, const char* p2) = 0;
};

// One film as the engine core drives it; implemented by the film session.
class IEngineFileSession {
 public:
  virtual IFileSessionBase* GetFileSessionBase() = 0;
  virtual const std::string& GetHashText() const = 0;
  virtual int AddRef() = 0;
  virtual int Release() = 0;
  // On the pool thread: accepted (1874) and destroyed (1875).
  virtual void init() = 0;
  virtual void deinit() = 0;
  virtual void RunCallBack(long nSeconds, uint64_t u64Tick) = 0;
  // Its thread: the tick by which RunCallBack next has something to do (a value at or before
  // now: at once; UINT64_MAX: nothing). The default asks for short turns.
  virtual uint64_t GetNextDueTick(uint64_t now) { return now + kPortShortTurnMs; }
  virtual void ForceAnnounce() = 0;
  // Every message addressed to this film on its pool thread; the film takes the payloads it
  // uses (TakeOwnedMsg), the pool thread frees the rest.
  virtual int OnSessionThreadMsg(tagPortThreadMsg& msg) = 0;
  // A message addressed to this film that it will not handle (it left its thread, or the thread
  // ends): the film gives back what the message holds besides an owned payload (a peer dropped
  // with a delay holds a reference on the peer).
  virtual void DropUnhandledMsg(tagPortThreadMsg&) {}
  // State 2 to 7, and the round-trip figures of a downloading film.
  virtual bool IsDownloading() = 0;
  virtual void GetRTTAndConn(int& nRtt, int& n1, int& n2, int& n3) = 0;

 protected:
  ~IEngineFileSession() = default;
};

// Makes film sessions. Creation follows the film set-up order (40 connections, hash,
// path and size, sink, memory-file flag, pool thread, download mode 3).
class IEngineFileSessionFactory {
 public:
  virtual ~IEngineFileSessionFactory() = default;
  virtual IEngineFileSession* CreateFileSession(const char* pSavePath, const char* pHashText, uint64_t u64Size,
                                                IFileSessionSink* pSink, bool bMemFile,
                                                CFileSessionMgrThread* pThread) = 0;
};

// The registered services (null services for those not registered).
struct ENGINE_SERVICES {
  ITrackerSession* (*pfnCreateTrackerSession)(CEngineContext& ctx) = nullptr;
  IEngineQueryService* pQuery = nullptr;
  IEngineTransport* pTransport = nullptr;
  IEngineNatTest* pNatTest = nullptr;
  IEngineWorkServices* pWork = nullptr;
  IEngineHashLibrary* pHashLibrary = nullptr;
  IEngineFileSessionFactory* pFileSessions = nullptr;
  IEngineStatReports* pStats = nullptr;
};

// The null services: every member set, pfnCreateTrackerSession left null.
ENGINE_SERVICES NullEngineServices();
// Fills the members of s left null with null services.
void FillNullEngineServices(ENGINE_SERVICES& s);
