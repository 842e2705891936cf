// Doubles and helpers for the live peer tests: the engine services (registered with
// SetLiveEngineServices), a channel over a real CRtmpBuffers on a live test thread, and a
// scripted remote end that speaks the live wire from the test's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ILiveEngineServices.h"
#include "live/ILiveStoreOwner.h"
#include "live/RtmpBuffers.h"
#include "live/peer/ILivePeerChannel.h"
#include "live/peer/LivePeer.h"
#include "port/PortLock.h"
#include "port/PortThread.h"

class IZrUdxMgr;

namespace livepeertest {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- engine services

// Peer ids of the test family: "-VX" then UID (bytes 3-6), version (7-10), bits (byte 15).
void MakeTestPeerId(uint32_t uid, uint32_t version, uint8_t bits, uint8_t out20[20]);

class ServicesDouble : public ILiveEngineServices {
 public:
  struct Call {
    std::string what;  // "req" or "retry"
    uint32_t uid;
    std::string text, transport;
  };
  ServicesDouble();
  ~ServicesDouble();

  uint32_t GetUID() override { return uid; }
  void GetPeerID(uint8_t out20[20]) override;
  int GetNatType() override { return natType; }
  uint32_t GetExternalIP() override { return externalIP; }
  uint32_t GetLocalIP() override { return localIP; }
  uint16_t GetExternalPort() override { return externalPort; }
  uint16_t GetLocalPort() override { return localPort; }
  bool IsServerMode() override { return false; }
  bool IsUdxEncryptOn() override { return false; }
  bool IsUdxUseOn() override { return udxOn; }
  bool IsTcpFirstOn() override { return false; }
  bool IsSlowPeerCheckOn() override { return slowPeerCheck; }
  bool IsConnectResServersAtOnceOn() override { return false; }
  int GetUdxSendWindow() override { return 64; }
  int GetUdxControlMethod() override { return 0; }
  int GetAnnounceIntervalSeconds() override { return 1200; }
  bool IsHaveTrackerList() override { return true; }
  IZrUdxConnect* CreateUdxConnect(IZrUdxConnectSink* pSink, bool bEncrypted) override;
  void AddUdxPacketPool(std::vector<IUdxPacket*>& packets) override;
  void AddDelayDestroyUdxConn(IZrUdxConnect* pConn) override;
  void AddZrsUdpMemBuf(stZRS_UDP_PACKET*) override {}
  int DownloadFileReq(const uint8_t*, uint32_t nUID, int, uint32_t, uint16_t, const char* pText,
                      const char* pTransport) override;
  int DownloadFileRsp(const LIVE_DOWNLOAD_REQ&, uint32_t) override { return 0; }
  int DownloadFileRsp2(const LIVE_DOWNLOAD_REQ&, uint32_t, const uint8_t*, int) override { return 0; }
  int RetryConnect(const uint8_t*, uint32_t nUID, int, uint32_t, uint16_t, const char* pHashText,
                   const char* pTransport) override;
  int SendAnnounce2Tracker(const uint8_t*, uint64_t, uint64_t, uint64_t, int, int, const bool*) override { return 0; }
  bool CheckPeerId(const uint8_t peerId20[20], uint32_t& nUID, uint32_t& nVersion, bool bits[8]) override;
  void MakePeerId(uint32_t nUID, uint32_t nVersion, const bool bits[8], uint8_t out20[20]) override;
  void AddResServer(const uint8_t*, uint32_t, int, uint32_t, uint32_t, uint16_t, uint16_t, const bool*,
                    uint32_t) override {}
  bool IsResServerUID(uint32_t) override { return false; }
  bool IsCanMakeTCPConnPeerNAT(int a, int b) override { return a == 1 || a == 2 || b == 1 || b == 2; }
  bool IsCanMakeUDPConnPeerNAT(int, int) override { return true; }
  bool IsCanMakeTcpConnection(const void* pKey, std::function<void()> fnGrant) override;
  void TcpConnectionFinish(const void* pKey) override;
  std::atomic<int32_t>& MaxLimInBytes() override { return in; }
  std::atomic<int32_t>& MaxLimInBytesPreCount() override { return inPre; }
  std::atomic<int32_t>& MaxLimOutBytes() override { return out; }
  std::atomic<int32_t>& InBytesStat() override { return inStat; }
  std::atomic<int32_t>& InBytesResStat() override { return inResStat; }
  std::atomic<int32_t>& OutBytesStat() override { return outStat; }
  void NoteUdxRtt(int, uint32_t) override {}

  std::vector<Call> Calls();
  // Grants the connects the throttle holds back (runs their grant functions).
  void GrantWaiting();

  // Settings (set before the peers run).
  uint32_t uid = 1000;
  int natType = 1;
  uint32_t externalIP = 0, localIP = 0;
  uint16_t externalPort = 0, localPort = 0;
  bool udxOn = false;
  std::atomic<bool> slowPeerCheck{false};
  bool throttleHolds = false;
  IZrUdxMgr* udxMgr = nullptr;
  std::atomic<int32_t> in{1 << 30}, inPre{1 << 30}, out{1 << 30};
  std::atomic<int32_t> inStat{0}, inResStat{0}, outStat{0};
  std::atomic<int> throttleFinished{0};
  std::atomic<int> pooled{0};  // packets given back to the transport

 private:
  std::mutex m_lock;
  std::vector<Call> m_calls;
  std::vector<std::pair<const void*, std::function<void()>>> m_waiting;
};

// ---------------------------------------------------------------- live thread

class PeerChannelDouble;

// A live thread: its messages (closures, and messages whose target is a channel double) and
// a 10 ms socket wait per turn.
class LiveTestThread : public CPortThread {
 public:
  static constexpr int32_t kMsgRunClosure = 9001;
  LiveTestThread();
  ~LiveTestThread() override;
  void Stop();
  // Runs f on the thread and waits for it (a default value after 10 s).
  template <typename F>
  auto Run(F f) -> decltype(f()) {
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> fut = task->get_future();
    auto* fn = new std::function<void()>([task] { (*task)(); });
    PostThreadMsg(kMsgRunClosure, reinterpret_cast<intptr_t>(fn), 0, 0);
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
    return fut.get();
  }
  CPortLock packetLock, secondLock;
  // The channels whose per-second work the thread runs (thread only).
  std::vector<PeerChannelDouble*> channels;

 protected:
  int run() override;
  int OnThreadMsg(tagPortThreadMsg& msg) override;

 private:
  bool m_bStopped = false;
};

// ---------------------------------------------------------------- channel

// A channel of one role over a real store: source (cuts blocks itself) or relay (fetches).
// Every call runs on its live thread.
class PeerChannelDouble : public ILivePeerChannel, public ILiveStoreOwner {
 public:
  PeerChannelDouble(LiveTestThread* thread, bool bSource);
  ~PeerChannelDouble();

  // ILivePeerChannel
  const uint8_t* GetHash() const override { return hash; }
  const char* GetHashText() const override { return "CHANNELHASHTEXTFORLIVEPEERTESTS2"; }
  bool IsMyHashID(const uint8_t* pHash20) const override;
  uint8_t GetOwnRole() const override { return m_bSource ? kLiveRoleSource : kLiveRoleClient; }
  bool IsSourceChannel() const override { return m_bSource; }
  bool IsRelayChannel() const override { return !m_bSource; }
  uint64_t GetDataID() const override { return dataID; }
  void UpdateDataID(uint64_t id) override;
  CRtmpBuffers& GetRtmpBuffers() override { return store; }
  uint32_t GetFirstChunkSize() const override { return 4096; }
  uint32_t GetChunkSize() const override { return 4096; }
  void GetReqBlockTask() override;
  LiveReqBlockMap& GetReqBlockTasks() override { return tasks; }
  void ReleaseMyRequestRef(uint64_t id, uint16_t nPiece) override;
  int WritePieceData(uint64_t id, uint16_t nPiece, const uint8_t* pData, uint32_t nLen) override;
  bool IsFullConnections(int) const override { return full; }
  void DestroyPeerDelay(CLivePeer* pPeer) override;
  void AddRetryPeer(const uint8_t*, int, uint32_t, uint32_t, uint16_t, uint16_t) override { ++retries; }
  void OnResServerPeerGone() override {}
  void AddBytesUploaded(uint32_t nBytes, bool) override { uploaded += nBytes; }
  bool PostLiveSessionThreadMessage(uint32_t nMsgId, intptr_t wParam, intptr_t lParam) override;
  uint64_t GetLiveTick() const override;
  uint32_t GetLiveTime() const override;
  bool IsRunning() const override { return true; }

  // ILiveStoreOwner
  void BroadcastHave(uint64_t id, uint32_t nLen, bool bKeyFrame) override;
  void BroadcastBitField() override {}
  void CheckRtmpSerClient() override {}

  // A new peer in the list (count 1 held by the list).
  CLivePeer* NewPeer();
  // The thread's handler of a message whose target is this channel.
  void OnMessage(const tagPortThreadMsg& msg);
  // Per-second work: the peers' flow (the thread runs it each second while perSecond is on).
  void OnSecond();
  // Drops every peer (channel teardown).
  void DropAll();
  // Feeds a source store: metadata, header and n data blocks of the configured size.
  void FeedSource(int nBlocks);
  // A source store's blocks cut so far (ids from the first data block).
  std::vector<uint64_t> CompleteDataBlocks() const;

  uint8_t hash[20];
  uint64_t dataID = 0;
  CRtmpBuffers store;
  LiveReqBlockMap tasks;
  std::vector<CLivePeer*> peers;
  bool full = false;
  bool perSecond = true;
  int destroyed = 0;  // peers that went through DestroyPeerDelay
  int retries = 0;
  uint64_t uploaded = 0;
  // Posts are counted by message id; with holdPosts they are kept in held and not posted.
  std::atomic<int> posts[4] = {};  // 1754..1757
  std::atomic<bool> holdPosts{false};
  std::mutex heldLock;
  std::vector<tagPortThreadMsg> held;

 private:
  LiveTestThread* m_thread;
  bool m_bSource;
};

// ---------------------------------------------------------------- wire helpers

Bytes Handshake(const uint8_t hash[20], const uint8_t peerId[20], uint8_t role, uint32_t extIP = 0x01020304,
                uint16_t extPort = 7000);
Bytes Msg(uint8_t type, const Bytes& payload);
Bytes DataIDMsg(uint64_t id, uint16_t blockKB = 8, uint16_t pieceKB = 1);
// BitField with entries (len, key, have); the list's count is entries.size() unless given.
constexpr int32_t kAutoCount = INT32_MIN;
struct Entry {
  uint32_t len;
  bool key, have;
};
Bytes BitFieldMsg(uint64_t start, const std::vector<Entry>& entries, int32_t count = kAutoCount);
Bytes IdPieceMsg(uint8_t type, uint64_t id, uint16_t piece);
Bytes HaveMsg(uint64_t id, uint32_t len, bool key);
Bytes BaseIndexMsg(uint64_t id, uint16_t excess, uint16_t keep);
Bytes PieceMsg(uint64_t id, uint32_t offset, const Bytes& data);

// The relay channel's peer connects by TCP to a listener on 127.0.0.1 and the source channel
// adopts the accepted connection, as the tracker and the engine's listener would have it. The
// relay's peer (the connecting one); null when the connection could not be made.
CLivePeer* ConnectOverTcp(LiveTestThread& relayThread, PeerChannelDouble& relay, LiveTestThread& srcThread,
                          PeerChannelDouble& src);
// True when, within ms, the channel holds every block of ids, its header and metadata.
bool WaitHoldsBlocks(LiveTestThread& t, PeerChannelDouble& ch, const std::vector<uint64_t>& ids, int ms = 20000);

// One message read from the wire.
struct WireMsg {
  uint32_t len = 0;
  uint8_t type = 0;
  Bytes payload;
};

// A TCP connection on loopback: accepted end (for the peer) and the client end bound to
// clientIP (for the test). Both -1 when it cannot be made.
struct TcpPair {
  int accepted = -1, client = -1;
};
TcpPair MakeTcpPair(const char* clientIP);
// A listener on ip (any port): fd and port.
int Listen(const char* ip, uint16_t& port);

// The test's end of a live connection: blocking reads with a time-out.
class ScriptedRemote {
 public:
  explicit ScriptedRemote(int fd);
  ~ScriptedRemote();
  bool Write(const Bytes& b);
  // Reads exactly n bytes (false on time-out or end of stream).
  bool ReadExact(size_t n, Bytes& out, int timeoutMs = 5000);
  bool ReadHandshake(Bytes& out) { return ReadExact(80, out); }
  bool ReadMsg(WireMsg& m, int timeoutMs = 5000);
  // Reads messages until one of the type arrives (false on time-out).
  bool WaitFor(uint8_t type, WireMsg& m, int timeoutMs = 5000);
  // True when the peer ended the connection within timeoutMs.
  bool WaitClosed(int timeoutMs = 5000);
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace livepeertest
