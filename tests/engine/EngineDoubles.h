// Test doubles of the engine's services: a tracker session, transport, query service and
// film sessions that record what the engine core hands them.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/IFileSessionBase.h"
#include "engine/core/EngineServices.h"
#include "engine/core/ThreadPayload.h"
#include "engine/runtime/FileSessionMgrThread.h"
#include "engine/runtime/UdpRecvThread.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "port/PortThread.h"

// Records are static, so a test can read them without a pointer to the object that Create returns,
// and also after that object is gone. They add up across sessions until Reset.
class CFakeTrackerSession : public ITrackerSession {
 public:
  static std::atomic<int> s_nTicks, s_nLogins, s_nLogouts, s_nEnds, s_nUdpCount;
  // Guards s_packets only; the counters are atomic and need no lock.
  static std::mutex s_lock;
  static std::vector<std::vector<unsigned char>> s_packets;
  // The counters and the list are not cleared in one step, so call this while no session is
  // receiving; otherwise a packet may be counted on one side and lost on the other.
  static void Reset() {
    s_nTicks = s_nLogins = s_nLogouts = s_nEnds = s_nUdpCount = 0;
    std::lock_guard<std::mutex> g(s_lock);
    s_packets.clear();
  }
  static ITrackerSession* Create(CEngineContext&) { return new CFakeTrackerSession(); }

  void RunCallBack(long) override { ++s_nTicks; }
  int Login() override {
    ++s_nLogins;
    return 0;
  }
  void Logout() override { ++s_nLogouts; }
  void AddZrsUdpRecvPackets(stZRS_UDP_PACKET* p) override {
    {
      // The bytes are copied before p is handed on below, after which p must not be touched. The
      // inner block ends the lock first, so it is not held during that call.
      std::lock_guard<std::mutex> g(s_lock);
      s_packets.emplace_back(p->pData, p->pData + p->nLen);
    }
    CUdpRecvThread::AddZrsUdpMemBuf(p);
  }
  void AddZrsUdpRecvPacketsEnd() override { ++s_nEnds; }
  // Adds packets, not calls: calls with 3 and then 2 give 5.
  void AddUdpPacketsReceived(int n) override { s_nUdpCount += n; }
  int SendAnnounce2Tracker(const char*, uint64_t, uint64_t, uint64_t, int, int, bool, bool, bool, bool, bool, bool,
                           unsigned, int, const unsigned char*) override {
    return 0;
  }
  bool SendMsg2Peer(int, const char*, unsigned, int, unsigned, unsigned short, const char*, int) override {
    return false;
  }
  int SendMsg2StatServer(unsigned short, const char*, int) override { return 0; }
};

class CFakeTransport : public IEngineTransport {
 public:
  // -1 means that no socket was attached yet; later calls overwrite it, so it shows the latest
  // descriptor.
  std::atomic<int> nAttached{-1};
  std::atomic<int> nLoads{0}, nDestroys{0}, nTasks{0}, nAttachCalls{0};
  std::mutex lock;
  std::vector<std::vector<unsigned char>> datagrams;
  void LoadUdx() override { ++nLoads; }
  void AttachSocket(int fd) override {
    nAttached = fd;
    // Raised after the descriptor is stored, so a test that waits for this count then reads the
    // matching nAttached.
    ++nAttachCalls;
  }
  int OnUdxRecv(stZRS_UDP_PACKET** pp, int n) override {
    // Copies the whole batch under one lock, so Count sees it entirely or not at all. The packets
    // themselves are not given back here, unlike in the tracker double.
    std::lock_guard<std::mutex> g(lock);
    for (int i = 0; i < n; ++i) datagrams.emplace_back(pp[i]->pData, pp[i]->pData + pp[i]->nLen);
    return 1;
  }
  void ProcessReqTaskFromMainThread() override { ++nTasks; }
  void DestroyUdx() override { ++nDestroys; }
  size_t Count() {
    // The lock makes this usable while datagrams arrive; a test that reads the list directly needs
    // it too.
    std::lock_guard<std::mutex> g(lock);
    return datagrams.size();
  }
};

class CFakeQuery : public IEngineQueryService {
 public:
  std::atomic<int> nTrackerQueries{0};
  // Governs GetTrackerList alone; the other queries answer the same whatever its value.
  std::atomic<bool> bSucceed{true};
  std::atomic<int> nRegistrations{0};
  // A plain field, so set it before another thread can register.
  uint32_t dwNewUid = 4242;
  int GetTrackerList(const std::atomic<bool>*, TRACKER_LIST_RESULT& out) override {
    // Counted before the outcome is chosen, so failed attempts count too, which lets a test watch
    // retries. On failure out is left untouched.
    ++nTrackerQueries;
    if (!bSucceed) return 0;
    out.dwExternalIP = 0x01020304;
    out.strLists[0] = "10.0.0.1";
    // Slot 1 is left as it came. This slot joins three addresses with '|', and its first repeats
    // slot 0, so a reader of the lists meets a duplicate.
    out.strLists[2] = "10.0.0.1|10.0.0.2|10.0.0.3";
    return 1;
  }
  uint32_t RegisterNewUID(const std::atomic<bool>*, const char*, const char*, uint32_t& ip) override {
    ++nRegistrations;
    ip = 0x05060708;
    return dwNewUid;
  }
  int TranslateFileName(const std::atomic<bool>*, uint64_t, const char*, QUERY_FILE_RESULT& r) override {
    r.strLink = "vxfilm://x";
    r.strName = "name";
    return 1;
  }
  int TranslateNextFileUrl(const std::atomic<bool>*, uint64_t, const char*, const char*,
                           QUERY_FILE_RESULT& r) override {
    r.strLink = "vxfilm://next";
    return 1;
  }
  int TranslateBackFileUrl(const std::atomic<bool>*, uint64_t, const char*, const char*,
                           QUERY_FILE_RESULT& r) override {
    return 1;  // answered, but without a link: nothing reaches the application
    (void)r;
  }
  int GetAllInOnePopUrl(const std::atomic<bool>*, int, bool, bool, QUERY_POP_RESULT& r) override {
    r.strAddress = "http://pop";
    return 1;
  }
};

// A film session that only counts what its pool thread does with it.
class CFakeFilm final : public IEngineFileSession, public IFileSessionBase {
 public:
  // Raised by the constructor and lowered at the last Release; back at 0, no fake film is left
  // over.
  static std::atomic<int> s_nAlive;
  static std::atomic<int> s_nMessages;  // messages handed to any fake film
  CFakeFilm(const std::string& hash, CFileSessionMgrThread* t) : m_hash(hash), m_pThread(t) { ++s_nAlive; }
  IFileSessionBase* GetFileSessionBase() override { return this; }
  const std::string& GetHashText() const override { return m_hash; }
  int AddRef() override { return ++m_ref; }
  int Release() override {
    // The new count is kept in a local because m_ref is gone after the delete, and because another
    // thread may change it in between.
    const int r = --m_ref;
    if (r == 0) {
      --s_nAlive;
      delete this;
    }
    return r;
  }
  void init() override { ++nInits; }
  void deinit() override { ++nDeinits; }
  void RunCallBack(long, uint64_t) override { ++nTicks; }
  void ForceAnnounce() override { ++nAnnounces; }
  // Takes the bytes of a tracker reply; leaves every other payload to the pool thread.
  int OnSessionThreadMsg(tagPortThreadMsg& msg) override {
    ++nMessages;
    // The film's own count goes away with the film; this total stays readable afterwards.
    ++s_nMessages;
    if (auto reply = TakeOwnedMsg<TRACKER_REPLY_PAYLOAD>(msg)) nReplyBytes += reply->nLength;
    return 0;
  }
  bool IsDownloading() override { return true; }
  // Sets the round-trip time only; the other three outputs keep the caller's values.
  void GetRTTAndConn(int& rtt, int&, int&, int&) override { rtt = 80; }

  // From here on the calls give fixed answers and change no counter, so playback calls do not
  // disturb what a test counts.
  int Pause() override { return 1; }
  int Resume() override { return 1; }
  void SetBufferingPointer(uint64_t, int) override {}
  int GetBufferingPercent() override { return 0; }
  int SetFilePointer(uint64_t) override { return 0; }
  int ReadFile(unsigned char*, int) override { return 0; }
  int DestroyRequest(bool) override { return 0; }
  void OnDestroyConfirmed() override {}
  bool IsFileHeaderComplete(int&) override { return false; }
  void GetFlowRpt(uint64_t&, uint64_t&, uint32_t&, uint32_t&, uint32_t&, int&, int&, int&, int&) override {}
  int GetAllConnInfo(char*, int&) override { return 1; }
  bool IsMemFile() override { return false; }
  void SetMaxConnNum(int) override {}
  int64_t GetDataID() override { return 0; }
  void ChangeSourceURL(const char*) override {}
  void SetLiveSessionInfo(int, int, int, int, bool, bool) override {}

  // The pool thread given at creation, by which a test can see how films were spread over threads.
  CFileSessionMgrThread* Thread() const { return m_pThread; }
  std::atomic<int> nInits{0}, nDeinits{0}, nTicks{0}, nAnnounces{0}, nMessages{0}, nReplyBytes{0};

 private:
  // Private, so that a film cannot be put on the stack or deleted directly; it ends through
  // Release.
  ~CFakeFilm() = default;
  std::string m_hash;
  CFileSessionMgrThread* m_pThread;
  // Starts at 1: the creator holds the first reference and must release it.
  std::atomic<int> m_ref{1};
};

class CFakeFilmFactory : public IEngineFileSessionFactory {
 public:
  std::mutex lock;
  // Holds no references of its own: an entry may be used only while someone else still keeps that
  // film alive.
  std::vector<CFakeFilm*> films;
  IEngineFileSession* CreateFileSession(const char*, const char* hash, uint64_t, IFileSessionSink*, bool,
                                        CFileSessionMgrThread* t) override {
    auto* f = new CFakeFilm(hash, t);
    // Films may be created from several threads, so the list is locked; the film itself is built
    // before the lock is taken.
    std::lock_guard<std::mutex> g(lock);
    films.push_back(f);
    return f;
  }
};
