// CLiveSession: one live channel: its stream store, its peers and their fetch tasks, its RTMP
// source client and local player connection, its tracker announces and its lifecycle.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/IFileSessionBase.h"
#include "live/ILivePlayerChannel.h"
#include "live/ILiveSourceChannel.h"
#include "live/ILiveStoreOwner.h"
#include "live/RtmpBuffers.h"
#include "live/peer/ILivePeerChannel.h"
#include "port/PortLock.h"
#include "port/RefBase.h"

class CLiveManager;
class CLivePeer;
class CLiveThread;
class CRtmpClient;
class CRtmpSerClient;
class IFileSessionSink;
struct LIVE_DOWNLOAD_REQ;
struct LiveTrackerPeerRecord;
struct _tagACCEPT_CONN_INFO;

// A candidate peer from a tracker reply that did not fit in the peer list (addresses in host
// order). The engine keeps a record of the same name with another layout: this one lives in a
// namespace of its own, so the two never meet at link time (one program links both, and the
// vector code of one would otherwise serve the other).
namespace live_records {
struct RES_PEER_INFO {
  uint32_t nUID = 0;
  int nNatType = 0;
  uint32_t dwExternalIP = 0, dwLocalIP = 0;
  uint16_t wExternalPort = 0, wLocalPort = 0;
  bool bits[8] = {};  // capability bits of the peer id's byte 15 (bit 6: resource server)
  uint8_t peerIdHead[4] = {};
  uint32_t nVersion = 0;
};
}  // namespace live_records
using live_records::RES_PEER_INFO;

// Key of the retry map: a closed fast peer that may be connected again.
struct tagANNOUNCE_PEER_INFO {
  uint8_t peerId[20];
  int nNatType;
  uint32_t dwExternalIP, dwLocalIP;
  uint16_t wExternalPort, wLocalPort;
  bool operator<(const tagANNOUNCE_PEER_INFO& o) const;
};

// Channel states.
enum : uint8_t {
  kLiveSessionMade = 0,
  kLiveSessionRunning = 2,
  kLiveSessionDestroying = 3,
  kLiveSessionDestroyConfirmed = 4,
};

// Made by the live manager and run by one live thread, which holds the first reference. Every
// operation runs on that thread except DestroyRequest, OnDestroyConfirmed,
// PostLiveSessionThreadMessage, ChangeSourceURL, SetLiveSessionInfo, SetMaxConnNum and the
// read-only figures (GetDataID, GetFlowRpt, IsActive, IsMyHashStringID, the counts the manager
// reads), which post a message, take a lock or read atomics.
class CLiveSession : public IFileSessionBase,
                     public CRefBase,
                     public ILivePlayerChannel,
                     public ILiveStoreOwner,
                     public ILivePeerChannel {
 public:
  static constexpr uint16_t kDefaultMaxConn = 50;
  static constexpr int kMaxReqBlockTasks = 5;
  static constexpr uint32_t kSourceReconnectMs = 20000;
  static constexpr uint32_t kChangeSourceDelayMs = 3000;
  static constexpr uint32_t kIdleDestroySeconds = 120;
  static constexpr uint32_t kAnnounceRepeatMs = 60000;
  static constexpr int kLanTrackerAllowance = 5;
  static constexpr int kLanAcceptAllowance = 15;
  static constexpr int kWanAcceptAllowance = 10;
  static constexpr int kMaxPeerListRecords = 20;
  // Candidates kept at most (each list is fed by peers and trackers).
  static constexpr size_t kMaxSparePeers = 256;
  static constexpr size_t kMaxRetryPeers = 256;
  static constexpr uint32_t kConnectAttemptMs = 30000;
  static constexpr uint32_t kSlowPeerSeconds = 120;
  static constexpr uint32_t kSlowPeerBps = 20;
  static constexpr uint32_t kWatchdogBytes = 5120;
  static constexpr uint32_t kWatchdogStallSeconds = 10;
  static constexpr uint32_t kBaseIndexSeconds = 10;
  static constexpr uint32_t kResServerHoldMs = 10000;
  static constexpr int kStartRtt = 2000;
  static constexpr size_t kHandshakeLen = 80;
  static constexpr size_t kHandshakePeerIdOffset = 60;

  // pName may be null; pSourceUrl null or empty makes a relay (server mode) or client channel.
  // The channel serves pMgr's engine.
  CLiveSession(CLiveManager* pMgr, const char* pName, const char* pHashText, uint64_t llSize, IFileSessionSink* pSink,
               const char* pSourceUrl, bool bServerMode);

  // ---- IFileSessionBase ----
  int Pause() override { return 0; }
  int Resume() override { return 0; }
  void SetBufferingPointer(uint64_t, int) override {}
  int GetBufferingPercent() override { return 0; }
  int SetFilePointer(uint64_t) override { return 0; }
  int ReadFile(unsigned char*, int) override { return 0; }
  int DestroyRequest(bool bFlag) override;
  void OnDestroyConfirmed() override;
  bool IsFileHeaderComplete(int&) override { return false; }
  void GetFlowRpt(uint64_t& u64Have, uint64_t& u64Uploaded, uint32_t& dwDownRate, uint32_t& dwUpRate,
                  uint32_t& dwPercent, int& nTcp, int& nUdx, int& nRelay, int& n4) override;
  int GetAllConnInfo(char*, int&) override { return 0; }
  bool IsMemFile() override { return true; }
  void SetMaxConnNum(int nMax) override;
  int64_t GetDataID() override { return static_cast<int64_t>(m_llDataID.load(std::memory_order_acquire)); }
  void ChangeSourceURL(const char* pUrl) override;
  void SetLiveSessionInfo(int n1, int n2, int n3, int n4, bool b1, bool b2) override;

  // ---- CRefBase / ILivePlayerChannel ----
  int AddRef() override { return CRefBase::AddRef(); }
  int Release() override { return CRefBase::Release(); }
  int IsSelfThread() const override;
  bool PostLiveSessionThreadMessage(uint32_t nMsgId, intptr_t wParam, intptr_t lParam) override;
  bool IsHeaderReady() const override { return m_store.IsHeaderReady(); }
  uint32_t GetFirstChunkSize() const override;
  uint32_t GetChunkSize() const override;
  int ReadMetaData(const uint8_t*& pData, uint32_t& nLen) override { return m_store.ReadMetaData(pData, nLen); }
  int ReadMetaData(_stMetaData* pMetaData) override { return m_store.ReadMetaData(pMetaData); }
  int ReadHeaderData(const uint8_t*& pData, uint32_t& nLen) override { return m_store.ReadHeaderData(pData, nLen); }
  int ReadBlockData(uint64_t& id, const uint8_t*& pData, uint32_t& nLen) override {
    return m_store.ReadBlockData(id, pData, nLen);
  }
  int ReadFillingBlock(uint64_t id, const uint8_t*& pData, uint32_t& nLen) override {
    return m_store.ReadFillingBlock(id, pData, nLen);
  }

  // ---- ILiveStoreOwner ----
  void BroadcastHave(uint64_t id, uint32_t nLen, bool bKeyFrame) override;
  void BroadcastBitField() override;
  void CheckRtmpSerClient() override;
  uint32_t GetLiveTime() const override { return m_nTime; }
  void OnStoreDataReady() override { m_bPlayerPumpDue = true; }

  // ---- ILivePeerChannel ----
  const uint8_t* GetHash() const override { return m_hash; }
  const char* GetHashText() const override { return m_strHashText.c_str(); }
  bool IsMyHashID(const uint8_t* pHash20) const override;
  uint8_t GetOwnRole() const override;
  bool IsSourceChannel() const override { return m_bSource; }
  bool IsRelayChannel() const override { return !m_bSource; }
  uint64_t GetDataID() const override { return m_llDataID.load(std::memory_order_acquire); }
  void UpdateDataID(uint64_t llDataID) override;
  CRtmpBuffers& GetRtmpBuffers() override { return m_store; }
  void GetReqBlockTask() override;
  LiveReqBlockMap& GetReqBlockTasks() override { return m_mapReqBlocks; }
  void ReleaseMyRequestRef(uint64_t id, uint16_t nPiece) override;
  int WritePieceData(uint64_t id, uint16_t nPiece, const uint8_t* pData, uint32_t nLen) override;
  bool IsFullConnections(int nExtra) const override;
  void DestroyPeerDelay(CLivePeer* pPeer) override;
  void AddRetryPeer(const uint8_t peerId20[20], int nNatType, uint32_t dwExternalIP, uint32_t dwLocalIP,
                    uint16_t wExternalPort, uint16_t wLocalPort) override;
  void OnResServerPeerGone() override;
  void AddBytesUploaded(uint32_t nBytes, bool bLan) override;
  uint64_t GetLiveTick() const override { return m_u64Tick; }
  void RefreshLiveClock() override;
  bool IsRunning() const override { return m_nState.load(std::memory_order_acquire) == kLiveSessionRunning; }
  // Its manager's engine services (the default engine's for a channel made without a manager).
  ILiveEngineServices* GetEngineServices() const override;

  // ---- Thread and lifecycle ----
  void SetThread(CLiveThread* pThread);
  CLiveThread* GetThread() const;
  // Message 2324: starts the channel.
  void init();
  // Final teardown (messages 2326, 2424): source and player connections, peers, registry.
  void deinit();
  void RunCallBack(uint32_t nTime, uint64_t u64Tick);
  // On the live thread, after a turn: the tick at which the channel next has work of its own
  // (a timer, the source's reconnect; 0 when its player is to be served at once), so the
  // thread can wait until then or until a socket or a message wakes it. UINT64_MAX: none.
  uint64_t GetNextDueTick() const;
  bool IsActive() const;
  bool IsMyHashStringID(const char* pText) const;
  const std::string& GetName() const { return m_strName; }
  uint8_t GetState() const { return m_nState.load(std::memory_order_acquire); }
  IFileSessionSink* GetSink() const { return m_pSink.load(std::memory_order_acquire); }
  void SetSink(IFileSessionSink* pSink) { m_pSink.store(pSink, std::memory_order_release); }
  bool HasPlayer() const { return m_pSerClient != nullptr; }
  void DoDestroyLiveSessionRequest(IFileSessionSink* pSink);
  // Client mode: a channel without a player gives way to a new one on its thread.
  void DestroyIdleSession();

  // ---- Store wrappers ----
  int ReadPieceData(const uint8_t*& pData, uint64_t id, uint16_t nPiece) const {
    return static_cast<int>(m_store.ReadPieceData(pData, id, nPiece));
  }
  uint32_t GetPieceSize() const { return m_store.GetPieceSize(); }
  uint32_t GetAvgBlockKBSize() const { return m_store.GetAvgBlockKBSize(); }
  uint32_t GetPieceKBSize() const { return m_store.GetPieceKBSize(); }
  uint32_t GetAvgBitRateKBSize() const { return m_store.GetAvgBitRateKBSize(); }
  uint32_t GetMaxBufSeconds() const { return m_store.GetMaxBufSeconds(); }
  uint32_t GetBSBlockNum() const { return m_store.GetBSBlockNum(); }

  // ---- Broadcasts ----
  void BroadcastDataID();
  void BroadcastBaseIndex();
  void BroadcastCancelMyReqyest(uint64_t id, uint16_t nPiece);

  // ---- Player and source connections ----
  // Message 2425: the connection (with the reference it carries) becomes the player's.
  void AcceptRtmpSerClient(CRtmpSerClient* pClient);
  void DestroyRtmpSerClient(CRtmpSerClient* pClient);
  void DestroyRtmpClient(CRtmpClient* pClient);
  CRtmpSerClient* GetRtmpSerClient() const { return m_pSerClient; }
  CRtmpClient* GetRtmpClient() const { return m_pRtmpClient; }

  // ---- Tracker, connections, negotiation ----
  void AddTrackerAnnounceTask(bool bForced, bool bStart);
  void OnTrackerReply(const uint8_t* pData, int nLen, bool bByTcp);
  // Message 1824: takes or refuses (closes) the connection; the record stays the caller's.
  void DoAcceptConn(_tagACCEPT_CONN_INFO& info);
  void OnDownloadFileReq(const LIVE_DOWNLOAD_REQ& req);
  void OnDownloadFileRsp(uint32_t nUID, uint32_t nResult);
  void OnTcpSynConnect(CLivePeer* pPeer, intptr_t nFlag);

  // ---- Peer set ----
  void DoConnect2Peer(CLivePeer* pPeer, bool bAdd, const char* pTransport);
  // The peer with that UID in a state up to nMaxState, or null.
  CLivePeer* FindPeer(uint32_t nUID, uint8_t nMaxState = 0xFF) const;
  void DoDestroyPeer(CLivePeer* pPeer);
  void KillPeer(CLivePeer* pPeer);
  void RemovePeerObj(CLivePeer* pPeer);
  void DestroyAllPeers();
  void CheckRetryPeers();
  int FillZrsPeerList(uint8_t* pBuffer, uint32_t nRequesterUID, const std::vector<uint32_t>& excluded,
                      int nRequesterNat, int nMax) const;
  size_t GetPeerCount() const { return m_vecPeers.size(); }
  const std::vector<CLivePeer*>& GetPeers() const { return m_vecPeers; }
  const std::vector<RES_PEER_INFO>& GetSparePeers() const { return m_vecSpare; }
  const std::map<tagANNOUNCE_PEER_INFO, uint32_t>& GetRetryPeers() const { return m_mapRetry; }

  // ---- Fetch tasks and generations ----
  void DiscardOldReqBlockTask(uint64_t llLimit);
  void CheckReqBlockTask();
  void GenerateDataID();
  uint64_t GetLastAnnouncedDataID() const { return m_llLastDataID; }

  // ---- Figures the live manager reads (any thread) ----
  int GetMinRtt() const { return m_nMinRtt.load(std::memory_order_relaxed); }
  int GetConnectedCount() const { return m_nConnected.load(std::memory_order_relaxed); }
  int GetRelayPeerCount() const { return m_nRelayPeers.load(std::memory_order_relaxed); }
  int GetResServerCount() const { return m_nResServers.load(std::memory_order_relaxed); }
  uint32_t GetAnnounceIntervalSeconds() const { return m_nAnnounceIntervalS; }

 protected:
  ~CLiveSession() override;

 private:
  // The source client's view of the channel (its store and its thread).
  class CSourceLink : public ILiveSourceChannel {
   public:
    explicit CSourceLink(CLiveSession* pSession) : m_pSession(pSession) {}
    ILiveSourceStore* GetRtmpBuffers() override;
    bool PostLiveSessionThreadMessage(uint32_t nMsgId, intptr_t wParam, intptr_t lParam) override;

   private:
    CLiveSession* m_pSession;
  };

  void UpdateForSecond();
  void UpdateFlow();
  void Connect2RtmpSource();
  void AddFreePeerInfo(const RES_PEER_INFO& info);
  void TakeSparePeer();
  CLivePeer* NewPeer();
  void ApplyPendingSettings();
  void ReleaseAllReqBlocks();
  _stREQ_BLOCK_INFO* FindTask(uint64_t id);

  CLiveManager* m_pMgr;
  // Identity.
  std::string m_strName;
  std::string m_strHashText;
  uint8_t m_hash[20] = {};
  const bool m_bServerMode;
  const bool m_bSource;

  // Stream generation.
  std::atomic<uint64_t> m_llDataID{0};
  uint64_t m_llLastDataID;
  uint16_t m_wDataIDCounter = 0;

  std::atomic<IFileSessionSink*> m_pSink;
  mutable CPortLock m_csThread;  // guards m_pThread
  CLiveThread* m_pThread = nullptr;
  std::atomic<uint8_t> m_nState{kLiveSessionMade};
  std::atomic<int> m_nMaxConn{kDefaultMaxConn};

  // Source.
  CPortLock m_csSource;  // guards m_strSourceURL
  std::string m_strSourceURL;
  std::atomic<uint64_t> m_u64ReconnectTick{0};  // 0: none
  CRtmpClient* m_pRtmpClient = nullptr;
  CSourceLink m_sourceLink;

  // Player.
  CRtmpSerClient* m_pSerClient = nullptr;
  // The store has something new for the player, or the player just came: served next turn.
  bool m_bPlayerPumpDue = false;
  uint64_t m_u64NoPlayerSinceTick = 0;

  // Settings handed over from other threads.
  CPortLock m_csSettings;
  bool m_bSettingsPending = false;
  int m_settings[4] = {};
  bool m_settingsFlags[2] = {};

  CRtmpBuffers m_store;

  // Peers.
  std::vector<CLivePeer*> m_vecPeers;
  std::vector<RES_PEER_INFO> m_vecSpare;
  std::map<tagANNOUNCE_PEER_INFO, uint32_t> m_mapRetry;
  std::unordered_map<const CLivePeer*, uint32_t> m_mapSlowSeconds;

  LiveReqBlockMap m_mapReqBlocks;

  // Tracker.
  uint64_t m_u64FirstTrackerReplyTick = 0;
  int m_nLastAnnounceEvent = 0;
  uint64_t m_u64LastAnnounceTick = 0;
  bool m_bAnnounced = false;
  uint32_t m_nAnnounceIntervalS = 0;
  uint64_t m_u64AnnounceDue = 0;
  uint64_t m_u64SecondDue = 0;

  // Clock of this turn.
  uint32_t m_nTime = 0;
  uint64_t m_u64Tick = 0;

  // Flow.
  uint32_t m_nSecondRecvBytes = 0;
  uint32_t m_nLastBaseIndexTime = 0;
  std::atomic<uint64_t> m_u64Uploaded{0};
  std::atomic<uint64_t> m_u64UploadedLan{0};
  std::atomic<uint32_t> m_nDownRate{0};
  std::atomic<uint32_t> m_nUpRate{0};
  std::atomic<int> m_nTcpPeers{0};
  std::atomic<int> m_nUdxPeers{0};
  std::atomic<int> m_nRelayPeers{0};
  std::atomic<int> m_nConnected{0};
  std::atomic<int> m_nMinRtt{kStartRtt};
  std::atomic<int> m_nResServers{0};
};
