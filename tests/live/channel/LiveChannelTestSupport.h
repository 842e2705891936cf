// Test helpers for live channels: an engine-services double with a per-live-thread identity,
// a live thread and manager that run closures, the engine's live-connection acceptor,
// file-session and application sinks, and the byte builders for tracker replies, peer ids and
// live handshakes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LiveChannelDouble.h"
#include "LiveTestSupport.h"
#include "crypto/HashText.h"
#include "engine/IFileSessionSink.h"
#include "engine/ILiveEngineServices.h"
#include "engine/ITransmitLayerSink.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "live/channel/LiveManager.h"
#include "live/channel/LiveSession.h"
#include "live/channel/LiveThread.h"
#include "live/peer/LivePeer.h"
#include "port/PortTick.h"

namespace chantest {

// Closures run on live and work threads through the live doubles' message.
using livetest::kMsgRunClosure;
using livetest::RunOn;

// Handles the closure message; true when msg was one.
inline bool RunClosureMsg(const tagPortThreadMsg& msg) {
  // Other messages come back false and untouched, so a caller can offer each message it receives.
  if (msg.nMsgID != kMsgRunClosure) return false;
  // The message carries a heap-allocated std::function and this handler takes ownership of it. It
  // must therefore handle a given message once only, since a second pass would run and delete a
  // dead object.
  auto* fn = reinterpret_cast<std::function<void()>*>(msg.wParam);
  (*fn)();
  delete fn;
  return true;
}

// The identity a live thread's code sees (several "engines" share one test process).
struct Identity {
  // GetPeerID() builds the peer id from uid, so engines sharing a test need different uids to have
  // different ids. Threads keep a plain pointer to their Identity, which must outlive them.
  uint32_t uid = 1000;
  // Addresses are held as host-order numbers, and code that fills a sockaddr applies htonl itself.
  uint32_t extIP = 0x7F000001;  // 127.0.0.1
  uint32_t localIP = 0x7F000001;
  uint16_t extPort = 7000;
  uint16_t localPort = 7000;
  int nat = 1;
};

// Peer ids of the test family: "VXO", UID (bytes 3-6, big-endian), version (7-10), byte 15
// the capability bits.
inline void MakeTestPeerId(uint32_t uid, uint32_t version, const bool bits[8], uint8_t out[20]) {
  // Bytes 11-14 and 16-19 keep the zeros written here.
  std::memset(out, 0, 20);
  out[0] = 'V';
  out[1] = 'X';
  out[2] = 'O';
  // Most significant byte first: uid 2001 is 0x7D1, so bytes 3-6 become 00 00 07 D1. CheckPeerId()
  // reads the same layout back.
  for (int i = 0; i < 4; ++i) out[3 + i] = static_cast<uint8_t>(uid >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) out[7 + i] = static_cast<uint8_t>(version >> (24 - 8 * i));
  uint8_t b = 0;
  // Entry i sets bit i, so entries 0 and 3 give 0x09. A null bits means no capabilities and leaves
  // byte 15 zero.
  for (int i = 0; i < 8; ++i)
    if (bits && bits[i]) b |= static_cast<uint8_t>(1u << i);
  out[15] = b;
}

// caps lists the bit positions to set, each from 0 to 7 because they index an array of eight. {0,
// 2} makes byte 15 equal 5. With the defaults the result equals what EngineDouble::GetPeerID()
// reports for that uid, so a tracker record can name a running engine.
inline std::vector<uint8_t> PeerId(uint32_t uid, uint32_t version = 0x01000000, std::vector<int> caps = {}) {
  bool bits[8] = {};
  for (int c : caps) bits[c] = true;
  std::vector<uint8_t> id(20);
  MakeTestPeerId(uid, version, bits, id.data());
  return id;
}

// Stands in for the engine behind the live code. One object serves every simulated engine in the
// process: identity queries are answered per calling thread through Current(), while the limits,
// counters and recorded calls are shared by all of them. UDX is reported off and no UDX connection
// is made, so peers are left with TCP. Calls a test may want to check are counted or recorded
// instead of carried out.
class EngineDouble : public ILiveEngineServices {
 public:
  EngineDouble() {
    // 2^30 bytes is a large budget for a test stream that still fits in int32_t.
    maxIn = 1 << 30;
    maxInPre = 1 << 30;
    maxOut = 1 << 30;
  }
  // The identity of the calling thread: set per live thread by TestLiveThread.
  static Identity*& Current() {
    // Returned by reference so a thread can assign its own slot. The slot is thread_local, so
    // setting it affects no other thread, and it starts null.
    static thread_local Identity* p = nullptr;
    return p;
  }
  // A thread that never set Current(), or set it to null, gets the object's own identity member.
  Identity& Id() { return Current() ? *Current() : identity; }

  uint32_t GetUID() override { return Id().uid; }
  void GetPeerID(uint8_t out20[20]) override { MakeTestPeerId(Id().uid, 0x01000000, nullptr, out20); }
  int GetNatType() override { return Id().nat; }
  uint32_t GetExternalIP() override { return Id().extIP; }
  uint32_t GetLocalIP() override { return Id().localIP; }
  uint16_t GetExternalPort() override { return Id().extPort; }
  uint16_t GetLocalPort() override { return Id().localPort; }
  bool IsServerMode() override { return false; }
  bool IsUdxEncryptOn() override { return false; }
  bool IsUdxUseOn() override { return false; }
  bool IsTcpFirstOn() override { return true; }
  bool IsSlowPeerCheckOn() override { return false; }
  bool IsConnectResServersAtOnceOn() override { return resAtOnce; }
  int GetUdxSendWindow() override { return 64; }
  int GetUdxControlMethod() override { return 0; }
  int GetAnnounceIntervalSeconds() override { return 60; }
  bool IsHaveTrackerList() override { return true; }
  IZrUdxConnect* CreateUdxConnect(IZrUdxConnectSink*, bool) override { return nullptr; }
  // Hands out no packets: the caller's list comes back empty whatever it held.
  void AddUdxPacketPool(std::vector<IUdxPacket*>& packets) override { packets.clear(); }
  void AddDelayDestroyUdxConn(IZrUdxConnect*) override { ++delayDestroyed; }
  void AddZrsUdpMemBuf(stZRS_UDP_PACKET* p) override {
    // Only the pointer is recorded, under the lock, and WaitReturnedPackets() is woken. The packet
    // is not freed here.
    std::lock_guard<std::mutex> g(lock);
    returnedPackets.push_back(p);
    cv.notify_all();
  }
  int DownloadFileReq(const uint8_t*, uint32_t, int, uint32_t, uint16_t, const char*, const char*) override {
    ++downloadReqs;
    return 0;
  }
  int DownloadFileRsp(const LIVE_DOWNLOAD_REQ& to, uint32_t nResult) override {
    std::lock_guard<std::mutex> g(lock);
    // -1 marks an answer sent without a list, which keeps it apart from DownloadFileRsp2()
    // reporting a list of length 0.
    answers.push_back({to.nUID, nResult, -1});
    return 0;
  }
  int DownloadFileRsp2(const LIVE_DOWNLOAD_REQ& to, uint32_t nResult, const uint8_t*, int nListLen) override {
    std::lock_guard<std::mutex> g(lock);
    answers.push_back({to.nUID, nResult, nListLen});
    return 0;
  }
  int RetryConnect(const uint8_t*, uint32_t, int, uint32_t, uint16_t, const char*, const char*) override { return 0; }
  int SendAnnounce2Tracker(const uint8_t*, uint64_t, uint64_t, uint64_t, int nEvent, int nWanted,
                           const bool flags[6]) override {
    std::lock_guard<std::mutex> g(lock);
    // Of the six flags only flags[2] is kept, as Announce::source. The three 64-bit figures are
    // dropped.
    announces.push_back({nEvent, nWanted, flags[2]});
    return 0;
  }
  // Reverses MakeTestPeerId(). Without the VXO prefix it returns false and leaves the outputs as
  // they were.
  bool CheckPeerId(const uint8_t* p, uint32_t& nUID, uint32_t& nVersion, bool bits[8]) override {
    if (std::memcmp(p, "VXO", 3) != 0) return false;
    // Each byte is widened to uint32_t before its shift, because a byte of 0x80 or more shifted
    // left by 24 would not fit in a signed int.
    nUID = (uint32_t(p[3]) << 24) | (uint32_t(p[4]) << 16) | (uint32_t(p[5]) << 8) | p[6];
    nVersion = (uint32_t(p[7]) << 24) | (uint32_t(p[8]) << 16) | (uint32_t(p[9]) << 8) | p[10];
    for (int i = 0; i < 8; ++i) bits[i] = (p[15] >> i) & 1;
    return true;
  }
  void MakePeerId(uint32_t nUID, uint32_t nVersion, const bool bits[8], uint8_t out20[20]) override {
    MakeTestPeerId(nUID, nVersion, bits, out20);
  }
  void AddResServer(const uint8_t*, uint32_t nUID, int, uint32_t, uint32_t, uint16_t, uint16_t, const bool*,
                    uint32_t) override {
    std::lock_guard<std::mutex> g(lock);
    resServers.push_back(nUID);
  }
  bool IsResServerUID(uint32_t) override { return false; }
  // One side of type 1 or 2 is enough: (1, 4) passes and (3, 4) does not. Identity::nat defaults
  // to 1, so engines with default identities can connect to each other.
  bool IsCanMakeTCPConnPeerNAT(int a, int b) override { return a == 1 || a == 2 || b == 1 || b == 2; }
  bool IsCanMakeUDPConnPeerNAT(int, int) override { return true; }
  // Grants the connection at once, so the callback is never called. Tests can read how often
  // permission was asked.
  bool IsCanMakeTcpConnection(const void*, std::function<void()>) override {
    ++tcpConnectsAsked;
    return true;
  }
  void TcpConnectionFinish(const void*) override {}
  // These six accessors return the atomics themselves, so the live code changes the members
  // directly, from whichever thread it runs on.
  std::atomic<int32_t>& MaxLimInBytes() override { return maxIn; }
  std::atomic<int32_t>& MaxLimInBytesPreCount() override { return maxInPre; }
  std::atomic<int32_t>& MaxLimOutBytes() override { return maxOut; }
  std::atomic<int32_t>& InBytesStat() override { return inStat; }
  std::atomic<int32_t>& InBytesResStat() override { return inResStat; }
  std::atomic<int32_t>& OutBytesStat() override { return outStat; }
  void NoteUdxRtt(int, uint32_t) override {}

  struct Answer {
    uint32_t uid, result;
    int listLen;
  };
  struct Announce {
    int event, wanted;
    bool source;
  };
  // Returns a copy taken under the lock, so a test can walk it while live threads go on adding
  // announces.
  std::vector<Announce> Announces() {
    std::lock_guard<std::mutex> g(lock);
    return announces;
  }
  bool WaitReturnedPackets(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> g(lock);
    // The predicate looks at the total so far, so packets returned before the call count too. The
    // result is false when n is not reached in time.
    return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return returnedPackets.size() >= n; });
  }

  Identity identity;
  std::atomic<bool> resAtOnce{false};
  std::atomic<int32_t> maxIn, maxInPre, maxOut, inStat{0}, inResStat{0}, outStat{0};
  std::atomic<int> delayDestroyed{0}, downloadReqs{0}, tcpConnectsAsked{0};
  // Guards the four vectors below. The counters above are atomics and are used without it.
  std::mutex lock;
  std::condition_variable cv;
  std::vector<stZRS_UDP_PACKET*> returnedPackets;
  std::vector<Answer> answers;
  std::vector<Announce> announces;
  std::vector<uint32_t> resServers;
};

// A live thread that also runs test closures and gives its code an identity.
class TestLiveThread : public CLiveThread {
 public:
  // The thread is started from this constructor's body, once m_id is set and the overrides below
  // are in place, because run() reads m_id.
  TestLiveThread(CLiveManager* mgr, Identity* id) : CLiveThread(mgr, true), m_id(id) { Start(); }
  int OnThreadMsg(tagPortThreadMsg& msg) override {
    // The base class sees each message first. Its negative result is passed on unchanged and the
    // closure check is skipped.
    const int r = CLiveThread::OnThreadMsg(msg);
    if (r < 0) return r;
    RunClosureMsg(msg);
    return 0;
  }

 protected:
  int run() override {
    // Set from inside the thread because the slot is thread_local: doing it in the constructor
    // would give the identity to the creating thread instead. It comes before the base loop so
    // live code run there already sees it.
    EngineDouble::Current() = m_id;
    return CLiveThread::run();
  }

 private:
  Identity* m_id;
};

// Swaps in TestLiveThread through the manager's factory method, which is what lets RunOn() and
// WaitOnChannel() reach a channel's thread. The live threads it makes share one identity; with a
// null id they use EngineDouble's own.
class TestLiveManager : public CLiveManager {
 public:
  explicit TestLiveManager(Identity* id = nullptr) : m_id(id) {}
  std::atomic<int> threadsMade{0};

 protected:
  CLiveThread* NewLiveThread() override {
    ++threadsMade;
    return new TestLiveThread(this, m_id);
  }

 private:
  Identity* m_id;
};

// A TCP listener on a loopback address that never accepts: connects to it complete.
class SilentListener {
 public:
  // ip is in host order. Port 0 lets the kernel choose a free port, which getsockname() reads
  // back; port() stays 0 if a step fails.
  explicit SilentListener(uint32_t ip, uint16_t port = 0) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    // The kernel completes connections into the listen backlog without an accept(), so a client
    // sees a successful connect followed by silence.
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_fd, 1024) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      m_port = ntohs(a.sin_port);
  }
  ~SilentListener() { close(m_fd); }
  uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// The engine's work thread: starts the manager (and its RTMP listener) in its init, ticks it
// each turn, stops it in its deinit; runs test closures.
class WorkThread : public CPortThread {
 public:
  // Returns once init() has run on the new thread, or after ten seconds, so port() can be read
  // straight away. The manager must outlive this object, because deinit() still calls it.
  WorkThread(CLiveManager* mgr, bool serverMode, Identity* id = nullptr) : m_mgr(mgr), m_server(serverMode), m_id(id) {
    CreateThread();
    std::unique_lock<std::mutex> g(m_lock);
    m_cv.wait_for(g, std::chrono::seconds(10), [this] { return m_started; });
  }
  // The quit is asked for here, while the members used by run() and deinit() still exist.
  ~WorkThread() override { quitnotify(true); }
  uint16_t port() const { return m_port; }
  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortThread::OnThreadMsg(msg);
    if (r < 0) return r;
    RunClosureMsg(msg);
    return 0;
  }

 protected:
  int init() override {
    if (CPortThread::init()) return -1;
    // Set before the manager starts, so that code it runs on this thread already sees the right
    // identity.
    EngineDouble::Current() = m_id;
    uint16_t port = 0;
    // m_port is written before m_started, so the waiting constructor finds it filled in. If the
    // manager's init fails, m_started is still set and port() stays 0, which tests check for.
    if (m_mgr->init(port, m_server, 0)) m_port = port;
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_started = true;
    }
    m_cv.notify_all();
    return 0;
  }
  int run() override {
    while (!IsQuitting()) {
      const uint64_t tick = GetTickCount64();
      // Both arguments come from one reading of the clock: a tick of 12345 ms is passed as 12
      // seconds and 12345 ms.
      m_mgr->RunCallBack(static_cast<long>(tick / 1000), tick);
      ProcessThreadMsg(kAllMessages);
      ProcessSocketEventCallBack(10);
    }
    return 0;
  }
  int deinit() override {
    // The manager stops first, on the thread that started it and while the base thread is still
    // set up.
    m_mgr->deinit();
    return CPortThread::deinit();
  }

 private:
  CLiveManager* m_mgr;
  bool m_server;
  Identity* m_id;
  std::atomic<uint16_t> m_port{0};
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_started = false;
};

// The engine's TCP listener for the source side: hands each accepted connection whose first
// 80 bytes are a live handshake to the manager, as the engine's accept path does.
class LiveAcceptor {
 public:
  LiveAcceptor(CLiveManager* mgr, uint32_t ip) : m_mgr(mgr) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    socklen_t len = sizeof a;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_fd, 16) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      m_port = ntohs(a.sin_port);
    // The poll in Run() has no timeout, so this pipe is how the destructor wakes it.
    if (pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
    // Started last, when the listening socket, the port and the pipe that Run() uses are ready.
    m_thread = std::thread([this] { Run(); });
  }
  ~LiveAcceptor() {
    const char c = 0;
    (void)!write(m_wake[1], &c, 1);
    // The join comes before the closes so that Run() never polls a closed descriptor. It can take
    // up to the 5 s handshake timeout if a client has connected but sent too little.
    m_thread.join();
    close(m_fd);
    close(m_wake[0]);
    close(m_wake[1]);
  }
  uint16_t port() const { return m_port; }
  std::atomic<int> handedOver{0};

 private:
  void Run() {
    for (;;) {
      pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      // The wake pipe is checked before accepting, so a connection still waiting at shutdown is
      // not handed over.
      if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) return;
      const int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) continue;
      uint8_t hs[80];
      // The checks run in order: all 80 bytes read, recognised as a live handshake, then taken by
      // the manager. Those bytes are already consumed from the socket, so they are passed along
      // with it. After a successful hand-over the socket is the manager's and is not closed here;
      // after a failure at any step it is closed below.
      if (livetest::ReadExactly(c, hs, sizeof hs, 5000) &&
          ILiveManager::IsLiveHandshake(reinterpret_cast<const char*>(hs), sizeof hs) &&
          m_mgr->OnAcceptLiveConn(c, reinterpret_cast<const char*>(hs), sizeof hs, nullptr, false)) {
        ++handedOver;
      } else {
        close(c);
      }
    }
  }
  CLiveManager* m_mgr;
  int m_fd = -1;
  int m_wake[2] = {-1, -1};
  uint16_t m_port = 0;
  std::thread m_thread;
};

// Runs probe on the channel's thread until it holds or timeoutMs passes (each try waits for
// one turn of the thread).
inline bool WaitOnChannel(CLiveSession* s, const std::function<bool()>& probe, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    // The probe runs on the channel's own thread, so it can read channel state without a lock. The
    // deadline only decides whether another try begins; one already under way is not cut short.
    if (RunOn(s->GetThread(), probe)) return true;
  }
  return false;
}

// The application's file-session sink: counts OnDestroy and, like the application, confirms.
class SinkDouble : public IFileSessionSink {
 public:
  void OnStatusRpt(const char*) override {}
  void OnFileComplete() override {}
  // Confirms first (the removal is posted before any waiter wakes).
  void OnDestroy() override {
    // With no session set, or with confirm switched off, the call is counted but not confirmed, so
    // a test can hold the confirmation back.
    if (confirm && session) session->OnDestroyConfirmed();
    {
      std::lock_guard<std::mutex> g(m_lock);
      ++destroyed;
    }
    m_cv.notify_all();
  }
  bool WaitDestroyed(int timeoutMs) {
    std::unique_lock<std::mutex> g(m_lock);
    // Testing the count means an OnDestroy() that came before this wait is not missed.
    return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return destroyed > 0; });
  }
  int Destroyed() {
    std::lock_guard<std::mutex> g(m_lock);
    return destroyed;
  }
  // Set by the test itself, or by AppSinkDouble::OnCreateLiveSession(). It is not owned.
  IFileSessionBase* session = nullptr;
  bool confirm = true;

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  int destroyed = 0;
};

// The application's callbacks: OnCreateLiveSession answers with a sink or refuses.
class AppSinkDouble : public ITransmitLayerSink {
 public:
  void GetAppVersion(char* a, char* b) override { a[0] = b[0] = 0; }
  void OnP2PSysReady(int) override {}
  bool GetProxyInfo(char*, char*, unsigned short&, char*, char*) override { return false; }
  void log_status(const char*) override {}
  void OnTranslateFileName(const char*, const char*, unsigned, unsigned, unsigned, const char*) override {}
  void OnTranslateNextFileUrl(const char*, const char*, unsigned, unsigned, unsigned, const char*) override {}
  void OnTranslateBackFileUrl(const char*, const char*, unsigned, unsigned, unsigned, const char*) override {}
  void* OnCreateLiveSession(const char*, IFileSessionBase* s) override {
    // Refused requests are counted too.
    ++asked;
    if (!sink) return nullptr;
    // Linked before the sink is returned, so OnDestroy() has a session to confirm to.
    sink->session = s;
    // A void pointer must be cast back to the exact type it was made from, so the conversion to
    // the interface is done first.
    return static_cast<IFileSessionSink*>(sink);
  }
  bool GetKeepAliveInfo(bool&, bool&, bool&, bool&, bool&, int&, int&, int&, int&, int&, int&, int&, int&) override {
    return false;
  }
  bool OnPopSysMsg(const char*, const char*, const char*, unsigned, unsigned, unsigned, unsigned short, unsigned short,
                   bool) override {
    return false;
  }
  void OnAllInOnePopUrl(const char*, int, int, int) override {}
  SinkDouble* sink = nullptr;
  std::atomic<int> asked{0};
};

// A 32-character hash text whose bytes all equal b.
inline std::string HashText(uint8_t b) {
  // The raw hash is one repeated byte, so a test can rebuild it with a memset, for instance to
  // pass to Handshake().
  uint8_t h[20];
  std::memset(h, b, sizeof h);
  char text[kHashTextBufLen];
  HashToString(h, text);
  return text;
}

// One 34-byte tracker record (big-endian fields).
struct TrackerRecord {
  // Must hold 20 bytes to give the 34-byte record: 20 + 2 + 4 + 2 + 4 + 2. It is empty by default,
  // so a test has to fill it in.
  std::vector<uint8_t> peerId;
  uint16_t nat = 1;
  uint32_t extIP = 0x7F000002;
  uint16_t extPort = 1;
  uint32_t localIP = 0x7F000002;
  uint16_t localPort = 1;
};

inline void PutBE(std::vector<uint8_t>& v, uint64_t x, int n) {
  // Appends the low n bytes of x, highest first, and drops anything above them. Port 7001 with n =
  // 2 is 0x1B59 and gives 1B 59.
  for (int i = n - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A reply: 16 bytes, the interval, 8 bytes; then (when gap >= 0) a u16 record offset and gap
// filler bytes, then the records.
inline std::vector<uint8_t> TrackerReply(uint32_t interval, const std::vector<TrackerRecord>& records, int gap = -1) {
  std::vector<uint8_t> v(16, 0);
  PutBE(v, interval, 4);
  // The interval sits at bytes 16-19 and zeros fill up to byte 28. Without a gap the records start
  // there, so a reply with one record is 62 bytes long.
  v.resize(28, 0);
  if (gap >= 0) {
    PutBE(v, static_cast<uint64_t>(gap), 2);
    // The gap is measured from byte 28 and includes the two offset bytes just written. A gap of 10
    // leaves 8 bytes of 0xEE and puts the first record at byte 38.
    v.resize(28 + static_cast<size_t>(gap), 0xEE);
  }
  for (const TrackerRecord& r : records) {
    v.insert(v.end(), r.peerId.begin(), r.peerId.end());
    PutBE(v, r.nat, 2);
    PutBE(v, r.extIP, 4);
    PutBE(v, r.extPort, 2);
    PutBE(v, r.localIP, 4);
    PutBE(v, r.localPort, 2);
  }
  return v;
}

// An 80-byte live handshake for the channel hash, from the peer id, with the given role.
inline std::vector<uint8_t> Handshake(const uint8_t hash[20], const std::vector<uint8_t>& peerId, uint8_t role = 3) {
  std::vector<uint8_t> h(80, 0);
  const uint32_t magic = 0xA973F984u, tag = 0xD258u;
  // Both words are copied in the machine's byte order, unlike the big-endian fields of peer ids
  // and tracker replies. On a little-endian machine the message starts 84 F9 73 A9.
  std::memcpy(h.data(), &magic, 4);
  std::memcpy(h.data() + 4, &tag, 4);
  h[33] = role;
  std::memcpy(h.data() + 40, hash, 20);
  // Fills bytes 60-79, the end of the message, so peerId must hold at least 20 bytes.
  std::memcpy(h.data() + 60, peerId.data(), 20);
  return h;
}

}  // namespace chantest
