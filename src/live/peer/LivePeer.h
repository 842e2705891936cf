// CLivePeer: one remote peer of a live channel: its connection set-up (TCP, reliable UDP or
// the tracker's negotiation relay), the 80-byte live handshake and the live peer messages.
#pragma once

#include <cstdint>
#include <deque>

#include "live/LivePeerRecords.h"
#include "port/RefBase.h"

class CLiveSocket;
class CPortLock;
class ILiveEngineServices;
class ILivePeerChannel;
struct _stREQ_BLOCK_INFO;
class IZrUdxConnect;

// Connection states.
enum : uint8_t {
  kLivePeerIdle = 0,
  kLivePeerNegotiating = 1,  // negotiation request sent
  kLivePeerReconnectAsked = 2,
  kLivePeerConnecting = 3,
  kLivePeerConnected = 4,
  kLivePeerDestroyPending = 5,
  kLivePeerDestroyed = 6,
  kLivePeerDroppedWithChannel = 8,
};

// Roles a handshake announces.
enum : uint8_t { kLiveRoleSource = 1, kLiveRoleRelay = 2, kLiveRoleClient = 3 };

// Everything runs on the channel's live thread; the reference count starts at 1, held by the
// channel's peer list. Posted messages (1648, 1754-1757, 2084) carry a reference of their own.
class CLivePeer : public CRefBase {
 public:
  // pPacketLock, pSecondLock: the live thread's two locks, handed to the socket. The peer and
  // its socket serve the channel's engine (its services are taken here).
  CLivePeer(ILivePeerChannel* pChannel, CPortLock* pPacketLock, CPortLock* pSecondLock);
  // Brings the channel's clock up to now before a socket event is handled.
  void RefreshChannelClock();

  // ---- Identity and addresses ----
  // What is set before this side first starts a connection (MakeConnection2Peer) is taken as
  // the tracker's record: a handshake cannot change those addresses or capability bits, must
  // name the same UID, and may claim a source or relay role. Values set for an accepted
  // connection are its own; its handshake is checked against the connection's real source.
  void SetPeerId(const uint8_t peerId20[20]);
  void SetIpPortInfo(int nNatType, uint32_t dwExternalIP, uint16_t wExternalPort, uint32_t dwLocalIP,
                     uint16_t wLocalPort);
  const uint8_t* GetPeerId() const;
  uint32_t GetUID() const;
  uint32_t GetVersion() const;
  uint8_t GetRole() const;
  int GetNatType() const;
  uint32_t GetExternalIP() const;
  uint32_t GetLocalIP() const;
  uint16_t GetExternalPort() const;
  uint16_t GetLocalPort() const;
  bool IsResServer() const;  // capability bit 6
  // Connection-setup flags the channel sets from an accepted connection or a negotiation.
  void SetMayNegotiate(bool b);
  void SetReconnectAllowed(bool b);
  void SetNegotiationBarred(bool b);
  void SetUdxMode(bool bUdx);  // the next attempt uses reliable UDP (and the peer supports it)
  void SetUdxEncrypted(bool b);

  // ---- State ----
  uint8_t GetState() const;
  void SetState(uint8_t nState);
  // The tick (ms) when the current connection attempt started.
  uint64_t GetAttemptTick() const;

  // ---- Connection set-up ----
  // pTransport: null, "udx", "tcp" or "udp". 1 when an attempt or a negotiation is under way.
  int MakeConnection2Peer(const char* pTransport, bool bCheckThrottle);
  void AttachMainSocket(int fd);
  void AttachUdxConn(IZrUdxConnect* pConn);
  void AttachInitData(const uint8_t* pData, int nLen);

  // ---- Socket events (the socket calls them on the live thread) ----
  void OnConnect(CLiveSocket* pSocket, int nError);
  // 1 when a message was handled and more may follow.
  int OnReceive(CLiveSocket* pSocket);
  // 1 when the peer added data to send.
  int OnSend(CLiveSocket* pSocket);
  void OnClose(CLiveSocket* pSocket);

  // ---- Reliable-UDP events as live-thread messages 1754-1757 ----
  // Each drops the reference the posting took (on the peer, and on the socket where given).
  void UdxOnConnectCallback(int nError);
  void UdxOnReceiveCallback(CLiveSocket* pSocket);
  void UdxOnSendCallback(CLiveSocket* pSocket);
  void UdxOnCloseCallback(CLiveSocket* pSocket);
  // Takes a reference, posts to the channel's thread, drops it when the post fails; 1 or 0.
  int PostLiveSessionThreadMessage(uint32_t nMsgId, intptr_t wParam, intptr_t lParam);

  // ---- Messages ----
  int Send_Handshake(bool bFlush);
  int Send_DataID(bool bForce, bool bFlush);
  int Send_BitField();
  int Send_Have(uint64_t id, uint32_t nLen, bool bKeyFrame);
  int Send_BaseIndex(uint64_t id, uint16_t nExcess, uint16_t nKeep);
  int RequestPiecesWrapper(int nCount);
  // nPiece 0xFFFF: every piece of the block.
  void CancelMyRequest(uint64_t id, uint16_t nPiece, bool bSendCancel, bool bRelease);
  void CancelPeerRequest(uint64_t id, uint16_t nPiece, bool bSendPeerCancel);
  void DiscardMyRequest(uint64_t llLimit, bool bSendCancel);

  // ---- Teardown ----
  void ClearRequestingPieces();
  void ResetIndex();  // a new stream generation
  void CloseSockets();
  void ApartConnection();

  // ---- Per-second work and figures ----
  void UpdateFlow();
  uint32_t GetAvgBpsIn();
  uint32_t GetAvgBpsOut();
  uint32_t GetLastBpsIn() const;
  uint32_t GetLastBpsOut() const;
  // The 36-byte peer address record: peer id, external IP, local IP, external port, local
  // port, NAT type, 3 zero bytes.
  void FillPeerAddr(uint8_t out36[36]) const;
  int IsAuthenticated() const;
  int IsTcpConnect() const;
  int IsSourceOrSuperNodePeerType() const;
  int GetUdxConnRTT(int& nRtt1, int& nRtt2) const;
  int HasBlock(uint64_t id) const;
  uint64_t GetPeerBaseIndex() const;  // m_llPeerBaseIndex
  uint64_t GetPeerDataID() const;
  // The same-firewall flag (set when an accepted peer's external IP equals the engine's).
  bool IsSameFirewall() const;

  // ---- Further operations ----
  int Send_Request(uint64_t id, uint16_t nPiece);
  int Send_Cancel(uint64_t id, uint16_t nPiece);
  int Send_Peer_Cancel(uint64_t id, uint16_t nPiece);
  // Serves the first request the peer queued: 1 when a Piece or a Peer_Cancel was written.
  int Send_Piece();
  // Per-second examination of my requests (run by UpdateFlow); 1 when any was cancelled.
  int CheckMyRequests();
  CLiveSocket* GetSocket() const { return m_pSocket; }
  // The availability window the peer announced: entry count, highest id, list received.
  uint32_t GetPeerEntryCount() const { return m_nPeerEntries; }
  uint64_t GetPeerMaxIndex() const { return m_llPeerMaxIndex; }
  bool IsBitFieldReceived() const { return m_bBitFieldRecv; }
  bool PeerHasMetaData() const { return m_bPeerHasMeta; }
  bool PeerHasHeader() const { return m_bPeerHasHeader; }
  int GetRequestDepth() const { return m_nReqDepth; }
  uint32_t GetSmoothedDownBps() const { return m_nSmoothDown; }
  size_t GetMyRequestCount() const { return m_myReqs.size(); }
  size_t GetPeerRequestCount() const { return m_peerReqs.size(); }
  uint64_t GetBytesSent() const { return m_llBytesSent; }
  bool IsHandshakeRead() const { return m_bHandshakeRead; }

  // Longest message (length field) a peer may announce for each type; a longer one drops
  // the peer before its bytes are buffered.
  static uint32_t MaxMessageLength(uint8_t nType, uint32_t nBlockSize);
  // How many of my requests may be out to a peer at a smoothed download rate (bytes/s).
  static int RequestDepthFor(uint32_t nSmoothedBps, bool bResServer);
  static constexpr uint32_t kHandshakeLen = 80;
  static constexpr uint32_t kHandshakeMagic = 0xa973f984u;
  static constexpr uint32_t kHandshakeTag = 0xd258u;
  // Requests a peer may queue with me; honest peers keep at most their request depth (6) out.
  static constexpr size_t kMaxPeerRequests = 1024;
  // Connection attempts to one peer (each retry restarts the attempt clock).
  static constexpr int kMaxConnectAttempts = 4;

 protected:
  ~CLivePeer() override;

 private:
  // One request: mine to the peer, or the peer's to me.
  struct LIVE_REQ_CACHE {
    uint64_t id;
    uint16_t nPiece;
    uint8_t nFlag;  // always 0 on receipt
    uint64_t llTick;
  };

  void DecodePeerId(const uint8_t peerId20[20]);
  // The first connection this side starts: what the channel set so far is the tracker's.
  void NoteTrackerRecord();
  void Destroy();
  bool IsGenerationMatch() const;
  bool IsReady() const;  // connected, handshake read, generations equal
  int ReadHandshake();
  void DispatchMessage(uint8_t nType, const uint8_t* p, uint32_t n);
  void OnDataID(const uint8_t* p);
  void OnBitField(const uint8_t* p, uint32_t n);
  void OnHave(const uint8_t* p);
  void OnUnHave();
  void OnRequest(const uint8_t* p);
  void OnCancel(const uint8_t* p);
  void OnPeerCancel(const uint8_t* p);
  void OnPiece(const uint8_t* p, uint32_t n);
  void OnBaseIndex(const uint8_t* p);
  void SetBlock(uint64_t id, bool bHave);
  void DiscardBlocks(uint64_t d);
  void ResetWindow();
  void WithdrawBlocks();
  int SendSmall(uint8_t nType, const uint8_t* p, uint32_t n, bool bFlush);
  int RequestPiece();
  int RequestIncompleteBlockPiece(uint64_t id, _stREQ_BLOCK_INFO& task);
  int RequestAppointedBlockPiece(uint64_t id, _stREQ_BLOCK_INFO& task);
  bool IsRequestedByMe(uint64_t id, uint16_t nPiece) const;
  void ReleaseAllMyRequests();
  bool CanMakeUdpConnection() const;
  bool IsSameLan() const;
  int StartTcpConnect(uint32_t dwIP, uint16_t wPort, bool bCheckThrottle);
  int StartUdxConnect(uint32_t dwIP, uint16_t wPort);
  void SendNegotiation(const char* pTransport, int nNatArg);
  void AskReconnect(const char* pTransport);
  void LeaveThrottle();
  void DetachSocket();
  bool IsSocketEventLive(CLiveSocket* pSocket);

  ILivePeerChannel* m_pChannel;
  ILiveEngineServices* m_pSvc;  // the channel's engine
  CLiveSocket* m_pSocket;
  CPortLock* m_pPacketLock;
  CPortLock* m_pSecondLock;

  // Identity.
  uint8_t m_peerId[20] = {};
  uint32_t m_nUID = 0;
  uint32_t m_nVersion = 0;
  uint8_t m_nRole = kLiveRoleClient;
  bool m_caps[8] = {};
  // What the channel set before this side first started a connection (the tracker's record):
  // a handshake's declarations are checked against it. Values set for an accepted connection
  // are the connection's own and vouch for nothing.
  struct TrackerRecord {
    bool bListed = false;  // this side started a connection to the record's address
    bool bPeerId = false;  // the record has a peer id
    uint8_t peerId[20] = {};
    int nNatType = 0;
    uint32_t dwExternalIP = 0, dwLocalIP = 0;
    uint16_t wExternalPort = 0, wLocalPort = 0;
  } m_tracker;
  bool m_bPeerIdSet = false;
  bool m_bAccepted = false;  // the connection was accepted, not opened by us
  bool m_bResServerCounted = false;

  // Addresses (host order).
  int m_nNatType = 0;
  uint32_t m_dwExternalIP = 0, m_dwLocalIP = 0;
  uint16_t m_wExternalPort = 0, m_wLocalPort = 0;
  bool m_bSameFirewall = false;

  // Connection state and set-up flags.
  uint8_t m_nState = kLivePeerIdle;
  bool m_bUdxMode = false, m_bUdxEncrypted = false, m_bMayNegotiate = true, m_bFirstReqPending = true;
  bool m_bTcpTried = false, m_bTryAltPorts = true, m_bNegotiationBarred = false;
  bool m_bReconnectAllowed = false, m_bReconnectAsked = false;
  bool m_bAttemptUdx = false;      // the attempt under way is a reliable-UDP one
  bool m_bAltPortAttempt = false;  // the TCP attempt under way uses an alternative port
  bool m_bInThrottle = false;      // the TCP connect throttle holds a place or a wait for me
  int m_nConnectAttempts = 0;

  // Protocol flags and the peer's window.
  bool m_bHandshakeRead = false, m_bBitFieldSent = false, m_bBitFieldRecv = false;
  bool m_bPeerHasMeta = false, m_bPeerHasHeader = false;
  uint64_t m_llPeerDataID = 0;
  uint64_t m_llPeerBaseIndex = 0, m_llPeerMaxIndex = 0;
  uint32_t m_nPeerEntries = 0;
  LiveBitSet m_bits;
  std::deque<LIVE_REQ_CACHE> m_myReqs, m_peerReqs;
  int m_nReqDepth = 2;

  // Flow.
  uint32_t m_dwBpsIn = 0, m_dwBpsOut = 0;
  uint32_t m_ringIn[5] = {}, m_ringOut[5] = {};
  uint32_t m_nSeconds = 0;
  uint32_t m_nAvgIn = 0, m_nAvgOut = 0, m_nPeakAvg = 0;
  uint32_t m_nSmoothDown = 0;
  uint32_t m_nQuietSeconds = 0;
  uint64_t m_llBytesSent = 0;
  uint64_t m_llGraceTick = 0;
  uint64_t m_llAttemptTick = 0;
};
