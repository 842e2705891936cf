// Test harness of the tracker session: a host with its own UDP socket and recorded callbacks,
// and a CPortThread that turns the session like the work thread (so its TCP clients are served).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/ZrIdea.h"
#include "doubles/tracker/DoubleServer.h"
#include "engine/core/EngineTime.h"
#include "engine/tracker/ITrackerHost.h"
#include "engine/tracker/TrackerSession.h"
#include "engine/wire/DynRandomHeader.h"
#include "engine/wire/UdpClassifier.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "port/PortThread.h"

// Lets a test drive one CTrackerSession over a real UDP socket and see what it does from outside.
// Pump hands incoming control packets to the session without their header, and the session calls
// back into the host's overrides, which give out preset figures or append what they receive to a
// vector. CTrackerTestThread runs Pump, the session's tick and posted jobs in turn on one thread;
// the test reads the vectors through Get and reaches the session through Call or Read. The thread
// only borrows the host, so the host has to outlive it.
class CFakeTrackerHost : public ITrackerHost {
 public:
  // Binds the host's UDP socket to ip (any port).
  explicit CFakeTrackerHost(const std::string& ip) {
    for (int i = 0; i < 20; ++i) peerId[i] = static_cast<uint8_t>(0x40 + i);
    gBuildZrDynRandomHeader(header);
    defaultCipher.SetDefaultKey();
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the kernel choose a free port, so hosts in parallel tests do not collide;
    // getsockname then reads the choice back, and local reports it to the session.
    sockaddr_in a = vexo_double::MakeAddr(vexo_double::ParseIp(ip), 0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // Pump reads until recvfrom fails, so the socket must not block: an empty read would otherwise
    // hold the session's thread and stop its ticks.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    local = ZrsAddr{vexo_double::ParseIp(ip), ntohs(a.sin_port)};
  }
  ~CFakeTrackerHost() override { close(fd); }

  // Reads every waiting datagram; control packets go to the session as the receive thread does.
  void Pump(CTrackerSession* s) {
    bool any = false;
    for (;;) {
      // Each read gets its own record because the session takes over the accepted ones; after a
      // failed read or a datagram of another kind the record is deleted here.
      auto* rec = new stZRS_UDP_PACKET;
      Init_ZRS_UDP_PACKET(rec, 2);
      socklen_t alen = sizeof rec->addr;
      const ssize_t n = recvfrom(fd, rec->pData, kZrsUdpMaxRead, 0, reinterpret_cast<sockaddr*>(&rec->addr), &alen);
      if (n < 0) {
        delete rec;
        break;
      }
      const int len = static_cast<int>(n);
      if (ClassifyUdpDatagram(rec->pData, len) != EUdpDatagramKind::Control) {
        delete rec;
        continue;
      }
      // The session works on the body alone, so pointer and length move by the same
      // ZRS_HEADER_LEN; changing one without the other would shift the end of the data.
      rec->pData += ZRS_HEADER_LEN;
      rec->nLen = len - ZRS_HEADER_LEN;
      s->AddZrsUdpRecvPackets(rec);
      any = true;
    }
    // One end call closes the whole batch, and a turn that queued nothing makes none.
    if (any) s->AddZrsUdpRecvPacketsEnd();
  }

  void GetPeerId(uint8_t out[20]) override { std::memcpy(out, peerId, 20); }
  int GetNatType() override { return nat.load(); }
  ZrsAddr GetExternalAddr() override {
    std::lock_guard<std::mutex> g(mu);
    return external;
  }
  ZrsAddr GetLocalAddr() override { return local; }
  // With setPort false only the ip changes and the port learned earlier stays.
  void SetExternalAddr(uint32_t ip, uint16_t port, bool setPort) override {
    std::lock_guard<std::mutex> g(mu);
    external.ip = ip;
    if (setPort) external.port = port;
  }
  uint16_t GetInstallDays() override { return 12; }
  uint32_t GetOperChap() override { return 7; }
  uint32_t GetSubOperChap() override { return 9; }
  bool IsHeaderCryptOn() override { return headerCrypt.load(); }
  void GetPacketHeader(uint8_t out[10]) override { std::memcpy(out, header, 10); }
  const CZrIdea& GetDefaultCipher() override { return defaultCipher; }
  int GetRelayMode() override { return relayMode.load(); }
  bool HasTrackerList() override {
    std::lock_guard<std::mutex> g(mu);
    return !trackers.empty();
  }
  bool GetLogonTrackerAddr(const uint8_t*, std::string& out) override {
    std::lock_guard<std::mutex> g(mu);
    if (trackers.empty()) return false;
    out = trackers[0];
    return true;
  }
  // Picks by the first hash byte, so one hash keeps its tracker while the list is unchanged: with
  // two trackers, 0x81 is 129, 129 % 2 is 1, the second entry. The test for an empty list has to
  // come first, or the modulo would divide by zero.
  bool GetAnnounceTrackerAddr(const uint8_t* hash, std::string& out) override {
    std::lock_guard<std::mutex> g(mu);
    if (trackers.empty()) return false;
    out = trackers[hash[0] % trackers.size()];
    return true;
  }
  bool IsTrackerAddr(uint32_t) override { return false; }
  std::string GetStatServer(uint16_t& port) override {
    std::lock_guard<std::mutex> g(mu);
    port = statPort;
    return statHost;
  }
  // The count rises before sendto, so failed sends are counted too. The result is stored before
  // afterSend runs and goes back unchanged, -1 on failure.
  int SendUdp(const uint8_t* data, int len, const sockaddr_in& to) override {
    ++udpSent;
    const auto n = static_cast<int>(
        sendto(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    if (afterSend) afterSend();
    return n;
  }
  void ReturnRecvRecord(stZRS_UDP_PACKET* rec) override { delete rec; }
  void GetFlowFigures(ZrsKeepAliveBody& b) override {
    b.avgBpsIn = 4;
    b.connCount = 2;
  }
  bool GetKeepAliveDetails(ZrsKeepAliveDetails&) override { return false; }
  // Both vectors grow under one lock, so entry i of logonViaTcp belongs to entry i of
  // logonReplies.
  void OnLogonReply(const ZrsLogonReply& r, bool viaTcp) override {
    std::lock_guard<std::mutex> g(mu);
    logonReplies.push_back(r);
    logonViaTcp.push_back(viaTcp);
  }
  void OnExternalIpChanged(uint32_t, uint16_t) override { ++natRestarts; }
  bool HasAppSink() override { return true; }
  bool OnPopSysMsgReceive(uint16_t id) override {
    std::lock_guard<std::mutex> g(mu);
    popIds.push_back(id);
    return true;
  }
  void ShowPopSysMsg(const ZrsPopRecord& r) override {
    std::lock_guard<std::mutex> g(mu);
    shownPops.push_back(r);
  }
  // Returning true tells the session that the host has taken the record, so it is deleted here,
  // after its bytes are copied.
  bool DeliverFilmReply(const uint8_t*, stZRS_UDP_PACKET* rec) override {
    std::lock_guard<std::mutex> g(mu);
    filmReplies.emplace_back(rec->pData, rec->pData + rec->nLen);
    delete rec;  // kept, and given back as the film thread would
    return true;
  }
  // Notes the channel a live reply names (the caller keeps the record).
  bool DeliverLiveReply(stZRS_UDP_PACKET* rec) override {
    std::lock_guard<std::mutex> g(mu);
    liveReplyHashes.emplace_back(rec->hash, rec->hash + 20);
    return false;
  }
  void DeliverFilmTcpReply(const uint8_t*, const uint8_t* data, int len) override {
    std::lock_guard<std::mutex> g(mu);
    filmTcpReplies.emplace_back(data, data + len);
  }
  void DeliverLiveTcpReply(const uint8_t*, const uint8_t*, int) override {}
  void OnPeerMessage(const uint8_t* body, int len, const sockaddr_in&) override {
    std::lock_guard<std::mutex> g(mu);
    peerMessages.emplace_back(body, body + len);
  }
  void OnTcpRelayFrame(const uint8_t* frame, int len) override {
    std::lock_guard<std::mutex> g(mu);
    tcpRelays.emplace_back(frame, frame + len);
  }
  void SendProbe(uint32_t, uint16_t) override { ++probes; }

  // Takes the member by reference so that the copy is made while the lock is held. Calling it with
  // mu already locked would deadlock, as std::mutex is not recursive.
  template <typename T>
  T Get(const T& member) {
    std::lock_guard<std::mutex> g(mu);
    return member;
  }

  // Guards external, trackers, the statistics server and the recording vectors, which the
  // session's thread and the test share. The peer id, header, cipher and local address are filled
  // in the constructor and read without it.
  std::mutex mu;
  int fd = -1;
  uint8_t peerId[20];
  uint8_t header[10];
  CZrIdea defaultCipher;
  std::atomic<int> nat{6};
  std::atomic<bool> headerCrypt{true};
  std::atomic<int> relayMode{1};
  ZrsAddr external{};
  ZrsAddr local{};
  std::vector<std::string> trackers;
  std::string statHost;
  uint16_t statPort = 0;
  std::atomic<int> udpSent{0};
  // Runs after each datagram leaves, on the sending thread; set before the session sends.
  std::function<void()> afterSend;
  std::atomic<int> natRestarts{0};
  std::atomic<int> probes{0};
  std::vector<ZrsLogonReply> logonReplies;
  std::vector<bool> logonViaTcp;
  std::vector<uint16_t> popIds;
  std::vector<ZrsPopRecord> shownPops;
  std::vector<std::vector<uint8_t>> filmReplies, filmTcpReplies, peerMessages, tcpRelays;
  std::vector<std::vector<uint8_t>> liveReplyHashes;
};

// Turns a tracker session on its own CPortThread, like the work thread: receive, tick, messages,
// one socket pass. Call runs a function on that thread and waits for it.
class CTrackerTestThread : public CPortThread {
 public:
  static constexpr int32_t kMsgCall = 7001;

  // Waits until init has built the session, so Session() is already set when the constructor
  // returns. CreateThread is called in the body, after the members the new thread uses have been
  // constructed.
  CTrackerTestThread(CFakeTrackerHost* host, unsigned short fallbackPort) : m_pHost(host), m_wFallback(fallbackPort) {
    CreateThread();
    m_ready.get_future().wait();
  }
  ~CTrackerTestThread() override = default;

  void Stop() { quitnotify(true); }

  // The future is taken before posting, because the thread deletes the job once it has run. Since
  // the caller waits, fn may capture locals by reference. Called on the session's own thread it
  // would wait for itself forever.
  void Call(const std::function<void()>& fn) {
    auto* job = new Job{fn, {}};
    auto done = job->done.get_future();
    PostThreadMsg(kMsgCall, reinterpret_cast<intptr_t>(job), 0, 0);
    done.wait();
  }
  template <typename T>
  T Read(const std::function<T(CTrackerSession*)>& fn) {
    T out{};
    Call([&] { out = fn(m_pSession); });
    return out;
  }
  CTrackerSession* Session() { return m_pSession; }

  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortThread::OnThreadMsg(msg);
    if (r < 0) return r;
    if (msg.nMsgID == kMsgCall) {
      auto* job = reinterpret_cast<Job*>(msg.wParam);
      // The promise is fulfilled only after fn returns, so Call's caller sees its effects; the job
      // goes last because it holds that promise.
      job->fn();
      job->done.set_value();
      delete job;
    }
    return 0;
  }

 protected:
  int init() override {
    if (CPortThread::init()) return -1;
    m_pSession = new CTrackerSession(m_pHost);
    // The port is set before m_ready releases the constructor, so no caller meets a session
    // without it.
    m_pSession->SetFallbackPort(m_wFallback);
    m_ready.set_value();
    return 0;
  }
  // Packets and the tick come before the messages, so a job posted by Call sees the session after
  // this turn's datagrams were handed over.
  int run() override {
    while (!IsQuitting()) {
      m_pHost->Pump(m_pSession);
      m_pSession->RunCallBack(EngineNow());
      ProcessThreadMsg(kAllMessages);
      ProcessSocketEventCallBack(5);
    }
    return 0;
  }
  // The session is deleted on the thread that created and turned it, and before the base class
  // closes down.
  int deinit() override {
    delete m_pSession;
    m_pSession = nullptr;
    return CPortThread::deinit();
  }

 private:
  struct Job {
    std::function<void()> fn;
    std::promise<void> done;
  };
  CFakeTrackerHost* m_pHost;
  unsigned short m_wFallback;
  CTrackerSession* m_pSession = nullptr;
  std::promise<void> m_ready;
};
