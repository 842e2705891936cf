// CPerson: one remote peer of a film session: its connection, identity and capabilities,
// its block map, the peer messages, piece requests and serving, and its rates and budgets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/peer/Connection.h"
#include "engine/peer/IPeerSession.h"
#include "engine/peer/PeerControlGuard.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/tracker/TrackerPacket.h"
#include "port/RefBase.h"

class CEngineContext;
class CPeerSet;
class CPortLock;
class CMSEHandshake;
struct HTTP_SOURCE_STATE;
struct MSE_CIPHERS;
struct PeerPieceView;

// One request: ours to the peer (block, piece, time sent) or the peer's to us.
struct REQ_CACHE {
  uint32_t nBlock = 0;
  uint32_t nPiece = 0;
  uint32_t nOffset = 0;
  uint32_t nLength = 0;
  uint64_t u64Tick = 0;
  uint8_t bEmergency = 0;
};

class CPerson : public CRefBase, public IConnectionOwner {
 public:
  enum {
    kStateIdle = 0,
    kStateRendezvousSent = 1,
    kStateRetrySent = 3,
    kStateConnecting = 4,
    kStateMse = 5,
    kStateConnected = 6,
    kStateDropPending = 7,
    kStateStopped = 8,
  };
  enum { kModePeer = 1, kModeHttp = 3 };
  // Map entries.
  enum : uint8_t { kMapNone = 0, kMapWithdrawn = 1, kMapHave = 4 };
  static constexpr int32_t kUnlimited = 2147483647;
  // Block numbers from here up name the film's block-hash list, not a film block.
  static constexpr uint32_t kHashBlockNumberBase = 0xFFFFFFF0u;
  // Capability bit of the peer id: the peer speaks the reliable-UDP transport.
  static constexpr int kCapUdx = 7;
  // Requests of one peer waiting to be served at most.
  static constexpr size_t kMaxUploadQueue = 512;
  // Requests waiting that no honest peer keeps: its pipelining depth is a few requests (at
  // most 32 for a fast HTTP-mode peer).
  static constexpr size_t kHonestUploadQueue = 128;

  CPerson(CEngineContext& ctx, CPeerSet* pSet, CPortLock* pLock1, CPortLock* pLock2);
  CEngineContext& Context() const { return m_ctx; }

  // ---- Identity ----
  void SetPeerId(const uint8_t* peerId20);
  void CheckPeerId();
  static int CheckPeerId(const CEngineContext& ctx, const uint8_t* peerId20, uint32_t& uid, uint32_t& version,
                         bool bits[8]) {
    return CheckPeerIdBits(ctx, peerId20, uid, version, bits);
  }
  void SetIpPortInfo(uint16_t natType, uint32_t extIP, uint16_t extPort, uint32_t localIP, uint16_t localPort);
  void FillPeerAddr(ZRS_PEER_ADDR_INFO& out) const;
  const uint8_t* GetPeerId() const { return m_PeerId; }
  uint32_t GetUID() const { return m_nUID; }
  const std::string& GetClientName() const { return m_strClientName; }

  // ---- Connecting and attaching ----
  // Chooses how to reach the peer (a reliable-UDP stream, a TCP connect, or a request relayed
  // through the tracker) from both sides' NAT types and addresses. pTransport: null, "udx",
  // "tcp" or "udp". 1 when a reliable-UDP attempt or a relayed request was started, else the
  // result of the TCP connect (1 also while it waits for a throttle slot) or 0.
  int MakeConnection2Peer(const char* pTransport, bool bThrottle);
  // There is no relayed transport: nothing is done.
  void MakeConnection2Relay(int) {}
  // Whether a reliable-UDP link may be tried with this peer at all (NAT types, HTTP mode).
  bool CanMakeUdpConnection() const;
  // An accepted TCP link (the listener's descriptor) with the bytes read so far.
  int AttachMainSocket(int fd);

  // ---- Reliable-UDP links (PersonUdx.cpp) ----
  // Opens a reliable-UDP stream to ip:port (host order): enciphered when the peer advertises it
  // and this engine uses it. 1 when the attempt started (state 4), 0 when it could not.
  int StartUdxConnect(uint32_t ip, uint16_t port);
  // An accepted stream (its connection made by peer admission, data the bytes received so far):
  // it replaces the peer's connection, and the link proceeds as an accepted TCP link does.
  int AttachUdxConn(CConnection* pConn, const uint8_t* pData, uint32_t len, bool bEnciphered);
  // Messages 1754 to 1757 on the session thread (the payload holds the peer and the connection).
  void OnUdxEvent(int32_t nMsgID, CConnection* pConn, intptr_t param);
  // Posts a stream event to the film's thread with references on this peer and on pConn (taken
  // first; dropped at once when the post fails). Transport threads.
  int PostFileSessionThreadMessage(int32_t nMsgID, CConnection* pConn, intptr_t param);
  int PostConnEvent(CConnection* pConn, int32_t nMsgID, intptr_t param) override {
    return PostFileSessionThreadMessage(nMsgID, pConn, param);
  }
  bool IsUdxLink() const { return m_bUdxLink; }
  bool IsUdxEnciphered() const { return m_bUdxEncrypted; }
  // A status reply (message 26) through a connection that holds an open stream.
  static void Send_StatusInfo2(uint32_t nCode, CConnection* pConn, const std::vector<ZRS_PEER_ADDR_INFO>& recs);
  void AttachInitData(const uint8_t* pData, uint32_t len);
  void CloseSockets();
  void ApartConnection();
  void DelConnStat();

  // ---- IConnectionOwner ----
  int OnConnReceive(CConnection* pConn) override { return OnReceive(pConn); }
  int OnConnSend(CConnection* pConn) override { return OnSend(pConn); }
  void OnConnConnect(CConnection* pConn, int nError) override { OnConnect(pConn, nError); }
  void OnConnClose(CConnection* pConn) override { OnClose(pConn); }
  void AddFileSessionInFlow(uint32_t nBytes) override;
  bool IsResServerOwner() const override { return m_bResServer; }

  int OnReceive(CConnection* pConn);
  int OnSend(CConnection* pConn);
  void OnConnect(CConnection* pConn, int nError);
  void OnClose(CConnection* pConn);
  // The failure rules after a connect that did not succeed (state back to 0 first).
  void OnConnectFailed();

  // ---- Senders ----
  int Send_Handshake(bool bFlush);
  void Send_KeepAlive();
  void Send_Choke();
  void Send_UnChoke();
  void Send_Interested();
  void Send_NotInterested();
  void Send_Have(uint32_t nBlock);
  void Send_UnHave(uint32_t nBlock);
  void Send_BitField();
  void Send_PeerInfo();
  void Send_BadBlockNotify(uint32_t nBlock);
  void Send_LimitSendSpeed(uint32_t nKBps);
  void Send_PeerListReq2(bool bSeedsOnly);
  int Send_Request(uint32_t nBlock, uint32_t nPiece, bool bFlush);
  // The id a request for nBlock goes out with: the emergency request for a block the film
  // calls emergent when the link and the peer speak reliable UDP, else the plain request.
  uint8_t RequestMsgId(uint32_t nBlock) const;
  int Send_Cancel(uint32_t nBlock, uint32_t nPiece, bool bUnused, bool bFlush);
  void Send_Cancel_Force(uint32_t nBlock, uint32_t nPiece);
  // A status reply (message 26) written straight to a descriptor; recs may be empty. With an
  // encryptor (the link ran a stream-encryption exchange) the reply is enciphered with it.
  static void Send_StatusInfo2(uint32_t nCode, int fd, const std::vector<ZRS_PEER_ADDR_INFO>& recs,
                               ARC4Encryptor* pEncryptor = nullptr);
  int SendDataWrapper(const uint8_t* pData, uint32_t len);

  // ---- Transfer ----
  bool RequestPiecesWrapper(uint32_t n);
  int RequestPiece(uint32_t& nBlock, uint32_t& nPiece);
  int RequestAppointedBlockPiece(uint32_t nBlock, uint32_t& nPiece, uint32_t nStartPiece, bool bAllowRepeat);
  bool IsPiecesRequested(uint32_t nBlock, uint32_t nPiece) const;
  // How long (ms) this peer is expected to take to deliver the piece at place nPosition of its
  // requests (nPosition == GetOutstandingCount(): one asked now): a piece's time at its
  // smoothed rate, or how long it has owed a piece without sending one when that is longer,
  // times the pieces up to that place. kNeverMs for a peer measured at rate 0.
  uint64_t PieceWaitMs(size_t nPosition, uint64_t now) const;
  static constexpr uint64_t kNeverMs = 3600000;
  void CancelRequestingPieces();
  void ResetPiecesState();
  void CheckInterest();
  int Send_Piece();
  int CheckAndSendEmergencyPiece();
  void OnSelectOnsend();
  void UpdateFlow();
  uint32_t GetAvgBpsIn();
  uint32_t GetAvgBpsOut();
  void ReSetFileSize(uint32_t nBlocks, bool bKeep);
  void RemoveIncomingLimit() {
    m_nLimitPeerKBps = 0;
    m_nInBudget = kUnlimited;
  }

  // ---- State ----
  uint32_t GetState() const { return m_nState; }
  void SetState(uint32_t n) { m_nState = n; }
  uint8_t GetBlockState(uint32_t nBlock) const { return nBlock < m_vecBlockMap.size() ? m_vecBlockMap[nBlock] : 0; }
  bool IsHandshaken() const { return m_bHandshaken; }
  bool IsSeed() const { return m_bSeed; }
  bool IsResServer() const { return m_bResServer; }
  bool IsInterested() const { return m_bInterested; }  // we are interested in it
  bool IsPeerInterested() const { return m_bPeerInterested; }
  // The peer said it was interested at least once on this link.
  bool HasShownInterest() const { return m_bShownInterest; }
  // Its control traffic went past honest use lately (this window or the one before), or it
  // keeps more requests waiting than any honest peer does.
  bool IsPastHonestUse() const;
  // When its block map (bitfield) arrived on this link; 0 before.
  uint64_t GetBlockMapTick() const { return m_u64BlockMapTick; }
  // The peer asks unbidden: it asked for pieces before our first unchoke could have reached it
  // (the request was here, read or not, when we unchoked it, or came while we had never
  // unchoked it), or it said it was interested before our block map could have reached it (it
  // was here when our answer went). An honest peer says it is interested once it has seen our
  // map, and asks once it has heard our unchoke.
  bool IsUnbiddenAsker() const { return m_bAskedBeforeUnchoke || m_bInterestBeforeAnswer; }
  // The peer asked for pieces and has never sent its block map: it has done nothing but ask (an
  // honest peer sends its map with its handshake).
  bool HasAskedWithoutMap() const { return m_bAsked && m_u64BlockMapTick == 0; }
  // A message other than its address record came on this link before its block map: a peer
  // that opens a link sends its handshake, its address record and its map before anything else,
  // so this one did not open as a fetcher does (it said it was interested, unchoked us or asked
  // with no map shown).
  bool HasSpokenBeforeMap() const { return m_bSpokeBeforeMap; }
  bool IsChokedByPeer() const { return m_bPeerChoking; }
  bool IsChokingPeer() const { return m_bChoking; }
  bool IsSameFirewall() const { return m_bSameFirewall; }
  bool IsHoldHashList() const { return m_bHasHashList; }
  // Whether the peer is asked for the block-hash list (the film keeps a peer off it).
  void SetHoldHashList(bool b) { m_bHasHashList = b; }
  bool IsStartedByUs() const { return m_bStartedByUs; }
  void SetStartedByUs(bool b) { m_bStartedByUs = b; }
  // Negotiation marks: the link runs (or is to run) over reliable UDP; this side opens it; a
  // rendezvous request went out; the peer asked us to connect back; we asked it to.
  void SetUdxLink(bool b) { m_bUdxLink = b; }
  bool IsInitiator() const { return m_bInitiator; }
  bool IsRendezvousSent() const { return m_bRendezvousSent; }
  void SetRendezvousSent(bool b) { m_bRendezvousSent = b; }
  bool IsRetryAsked() const { return m_bRetryAsked; }
  void SetRetryAsked(bool b) { m_bRetryAsked = b; }
  bool IsRetrySent() const { return m_bRetrySent; }
  void SetSameFirewall(bool b) { m_bSameFirewall = b; }
  // A channel counted for this peer with the engine (types 1 to 4); given back once.
  void SetChannelType(int type) { m_nChannelType = type; }
  int GetChannelType() const { return m_nChannelType; }
  void ReleaseChannel();
  bool IsFast() const { return m_bFast; }
  void SetFast(bool b) { m_bFast = b; }
  bool IsCounted() const { return m_bCounted; }
  bool IsHttpPeer() const { return m_nMode == kModeHttp; }
  uint32_t GetSmoothRecvRate() const { return m_dwSmoothRecv; }
  uint32_t GetHighestAvg() const { return m_dwHighestAvgIn > m_dwHighestAvgOut ? m_dwHighestAvgIn : m_dwHighestAvgOut; }
  uint32_t GetHighestAvgIn() const { return m_dwHighestAvgIn; }
  uint32_t GetHighestAvgOut() const { return m_dwHighestAvgOut; }
  bool IsMemberChannel() const { return m_bMemberChannel; }
  uint16_t GetNatType() const { return m_nNatType; }
  uint32_t GetExternalIP() const { return m_dwExternalIP; }
  uint32_t GetLocalIP() const { return m_dwLocalIP; }
  uint16_t GetExternalPort() const { return m_wExternalPort; }
  uint16_t GetLocalPort() const { return m_wLocalPort; }
  uint32_t GetConnectStart() const { return m_dwConnectStart; }
  uint16_t GetDepth() const { return m_nDepth; }
  int32_t GetBadBlock() const { return m_nBadBlock; }
  void SetBadBlock(int32_t n) { m_nBadBlock = n; }
  size_t GetOutstandingCount() const { return m_vecRequests.size(); }
  const std::vector<REQ_CACHE>& GetOutstanding() const { return m_vecRequests; }
  size_t GetUploadQueueCount() const { return m_vecUploads.size(); }
  const std::vector<REQ_CACHE>& GetUploadQueue() const { return m_vecUploads; }
  int32_t GetInBudget() const { return m_nInBudget; }
  int32_t GetOutBudget() const { return m_nOutBudget; }
  uint32_t GetPeerLimitKBps() const { return m_nPeerLimitKBps; }
  uint64_t GetBytesSent() const { return m_u64BytesSent; }
  uint64_t GetBytesReceived() const { return m_u64BytesRecv; }
  bool IsTcpConnect() const { return !m_bUdxLink; }
  int GetUdxConnRTT(int& a, int& b) const {
    a = b = 0;
    return m_pConn ? m_pConn->GetUdxConnRTT(a, b) : 0;
  }
  CConnection* GetConnection() const { return m_pConn; }
  CPeerSet* GetPeerSet() const { return m_pSet; }
  void ClearPeerSet() { m_pSet = nullptr; }
  bool IsBehindOwnFirewall() const;
  bool HasMse() const { return m_pMse != nullptr; }

  // ---- Stream encryption (PersonMse.cpp) ----
  // An accepted link whose exchange ran: its ciphers go to the connection, whose buffers
  // start empty (call before the link's bytes are attached).
  void AttachMseCiphers(MSE_CIPHERS& ciphers);

  // ---- HTTP mode (PersonHttp.cpp) ----
  // Makes the peer an HTTP source of url ("http://" optional; a path alone keeps the host);
  // userAgent may be null; bAlternative stores it as the alternative host. False when the
  // host cannot be resolved.
  bool SetSPURL(const char* pUrl, const char* pUserAgent, bool bAlternative);
  // Sends the merged byte ranges asked for (or the block-hash list request first) when no
  // answer is outstanding.
  void Send_HTTP_Request();
  bool IsHttpSource() const;
  // A closed HTTP source whose reconnect time has come connects again (dropped when it
  // cannot); the film session's flow pass calls it for such peers while they are idle.
  void ReconnectHttpSourceIfDue();
  const HTTP_SOURCE_STATE* GetHttpState() const { return m_pHttp.get(); }

  // Test and tuning hooks.
  void SetSmoothRecvRateForTest(uint32_t r) {
    m_dwSmoothRecv = r;
    m_bRateMeasured = true;
  }
  void SetPeerLimitKBps(uint32_t k) { m_nPeerLimitKBps = k; }

 protected:
  ~CPerson() override;

 private:
  IPeerSession* Session() const;
  // Adds a reference unless the count already reached 0 (the peer is being destroyed).
  bool TryAddRef();
  // The common end of attaching an accepted link (TCP or stream) to this peer.
  void FinishAttach();
  // A failed stream attempt: false when the caller goes on with its failure rules.
  int OnReceiveBeforeHandshake(CConnection* pConn);
  void DispatchMessage(const uint8_t* p, uint32_t total);
  // How far the peer's stream after its handshake has come: read, and buffered unread.
  uint64_t HeardSoFar() const;
  void ProtocolError();
  // Counts one control message with the guard; false when the peer was dropped as abusive.
  bool CountControl();
  // Unchokes an interested peer, chokes one that lost interest, within the guard's answers;
  // bOwed: only an answer the guard held back from an earlier window.
  void AnswerInterest(bool bOwed);
  void OnHandshakeSentTrio();
  void Read_Choke();
  void Read_UnChoke();
  void Read_Have(uint32_t nBlock);
  void Read_BitField(const uint8_t* p, uint32_t total);
  void Read_Request(const uint8_t* p, uint32_t total, bool bEmergency);
  void Read_Piece(const uint8_t* p, uint32_t total);
  void Read_Cancel(const uint8_t* p, uint32_t total);
  void Read_UnHave(uint32_t nBlock);
  void Read_PeerInfo(const uint8_t* p, uint32_t total);
  void Read_BadBlockNotify(uint32_t nBlock);
  void Read_PeerListReq2(const uint8_t* p, uint32_t total);
  void Read_PeerListRsp2(const uint8_t* p, uint32_t total);
  void Read_StatusInfo2(const uint8_t* p, uint32_t total);
  // Pieces served to this peer, counted up to twice (two bits a piece, made on first use).
  void NoteServed(uint32_t nBlock, uint32_t nPiece);
  bool IsServedTwice(uint32_t nBlock, uint32_t nPiece) const;
  void AskForMore(bool bAtLeastOne);
  // The window's blocks [nStart, nEnd) hold nothing new for this peer: a piece there that one
  // other peer holds, is expected from it after its due tick and would come from this peer in
  // less than half the time, is cancelled there and asked of this peer. 1 when one was.
  int TakeOverPiece(uint64_t nStart, uint64_t nEnd, uint32_t& nBlock, uint32_t& nPiece);
  // Whether a block may not be asked of this peer at all (its bad block, complete, not held,
  // or a playing block kept from peers outside the fastest).
  bool IsBlockRefused(uint32_t nBlock) const;
  void RequestBatch();
  void RunRequestTimeouts();
  void MarkFirstRequested();
  void ReleasePreReadBuffers();
  void RecheckSeed();
  uint32_t RequestTimeoutLimit() const;
  void SendMsg(const std::vector<uint8_t>& msg, bool bFlush);
  bool CanSendControl() const;
  // Stream encryption as the side that opened the link.
  bool ShouldStartMse() const;
  void StartMse();
  int OnMseReceive(CConnection* pConn);
  // HTTP mode.
  void EnterHttpMode();
  void OnHttpConnect();
  int OnHttpReceive(CConnection* pConn);
  // 1 when an answer header was taken, 0 to wait, -1 when the peer was dropped or redirected.
  int ReadHttpHead(CConnection* pConn);
  // Keeps an answer's "Last-Modified" time as the film's modification time (text in GMT).
  void TakeLastModified(const std::string& text);
  void OnHttpRedirect(const std::string& location);
  // Sends the block-hash list request when one is due, else the ranges asked for; false when
  // there was nothing to send or the link went.
  bool SendOneHttpRequest();
  // Whether a request of ours for a piece of the film's last block (or the block-hash list's
  // final piece) is outstanding with this peer.
  bool AskedForFinalPiece() const;
  // Closes the link and forgets its answers; open requests stay for the next link.
  void ResetHttpLink();
  void AddHttpRange(uint32_t nBlock, uint32_t nPiece);
  // One piece's bytes, from a peer message or an HTTP answer.
  void TakePiece(const PeerPieceView& v);
  // The branches of MakeConnection2Peer.
  int MakeUdxConnection();
  int ConnectTcpTo(uint32_t ip, uint16_t port, bool bThrottle);
  int SendRendezvous(const char* pTransport, bool bOnlyRetry);
  void SendDownloadReq(const char* pTransport);
  void SendRetryConnect(const char* pTransport);

  CEngineContext& m_ctx;
  CConnection* m_pConn;
  CPeerSet* m_pSet;
  // Interest and choking.
  bool m_bInterested = false;      // we are interested in the peer
  bool m_bChoking = true;          // we choke the peer
  bool m_bPeerInterested = false;  // the peer is interested in us
  bool m_bPeerChoking = true;      // the peer chokes us
  bool m_bShownInterest = false;
  bool m_bSeed = false;
  bool m_bHandshaken = false;
  bool m_bMemberChannel = false;
  bool m_bStartedByUs = true;
  bool m_bPeerLimitsUs = false;
  bool m_bStdProtocol = false;
  bool m_bHasHashList = false;
  bool m_bResServer = false;
  bool m_bIdeaHandshake = false;
  bool m_bCaps[8] = {};
  bool m_bUdxLink = false;
  bool m_bUdxEncrypted = false;
  bool m_bMd5Trailer = false;
  bool m_bCrcTrailer = false;
  bool m_bCounted = false;
  bool m_bFast = true;
  bool m_bSameFirewall = false;
  bool m_bLanTried = false;
  bool m_bInitiator = false;
  bool m_bRendezvousSent = false;
  bool m_bRetryAsked = false;
  bool m_bRetrySent = false;
  int m_nChannelType = 0;
  bool m_bInterestSent = false;
  int32_t m_nTracedBlock = -1;
  uint32_t m_nVersion = 0;
  int32_t m_nHavesSent = 0;
  uint16_t m_nNatType = 0;
  uint32_t m_nUID = 0;
  uint32_t m_dwExternalIP = 0, m_dwLocalIP = 0;
  uint16_t m_wExternalPort = 0, m_wLocalPort = 0;
  uint32_t m_dwConnectStart = 0;
  // Where a TCP link we opened reached the peer (0: none did).
  uint32_t m_dwDirectIP = 0;
  uint16_t m_wDirectPort = 0;
  uint64_t m_u64RateAvgTime = 0;
  int32_t m_nBadBlock = -1;
  int32_t m_nLastRequestedBlock = -1;
  int32_t m_nReadCacheBlock = -1;
  uint32_t m_nState = kStateIdle;
  std::vector<uint8_t> m_vecBlockMap;
  // Rates and budgets.
  uint32_t m_dwLastRecv = 0, m_dwLastSent = 0;
  uint32_t m_dwAvgIn = 0, m_dwAvgOut = 0, m_dwHighestAvgIn = 0, m_dwHighestAvgOut = 0;
  uint32_t m_dwRecvHist[5] = {}, m_dwSendHist[5] = {};
  uint32_t m_dwSmoothRecv = 0;
  uint32_t m_nHistIndex = 0;
  uint64_t m_u64UnchokeTick = 0;
  uint64_t m_u64BlockMapTick = 0;
  // The peer's message bytes read after its handshake, and how far its stream had come (read
  // and buffered) when we first unchoked it.
  uint64_t m_u64MsgBytesRead = 0;
  uint64_t m_u64HeardAtFirstUnchoke = 0;
  uint64_t m_u64HeardAtAnswer = 0;  // when our handshake answer (with our map) went
  bool m_bAnswered = false;
  bool m_bInterestBeforeAnswer = false;
  bool m_bUnchokedOnce = false;
  bool m_bAskedBeforeUnchoke = false;  // a request was sent before our first unchoke reached it
  bool m_bAsked = false;               // it sent a request on this link
  bool m_bSpokeBeforeMap = false;      // HasSpokenBeforeMap
  uint32_t m_nPeerLimitKBps = 0;  // the peer's limit of our sending
  int32_t m_nOutBudget = kUnlimited;
  uint32_t m_nLimitPeerKBps = 0;  // our limit of the peer's sending
  int32_t m_nInBudget = kUnlimited;
  uint64_t m_u64BytesSent = 0, m_u64BytesRecv = 0;
  uint64_t m_u64BytesRecvAtTick = 0;  // m_u64BytesRecv at the last flow tick
  bool m_bRateMeasured = false;       // the smoothed rate was taken over a period with requests
  // When the peer began to owe us a piece: its last piece message while requests stayed, or
  // the first request after it had none. Requests others answered or took over do not end
  // the wait; 0 while it owes nothing.
  uint64_t m_u64WaitingSince = 0;
  uint8_t m_PeerId[20] = {};
  std::string m_strClientName = "VEXO";
  uint16_t m_nBatch = 1;
  uint16_t m_nDepth = 3;
  std::vector<REQ_CACHE> m_vecRequests;
  std::vector<REQ_CACHE> m_vecUploads;
  std::vector<uint8_t> m_vecServed;
  int m_nMode = kModePeer;
  int32_t m_nFlowTicks = 0;
  std::unique_ptr<CMSEHandshake> m_pMse;       // the initiator exchange while state 5
  std::unique_ptr<HTTP_SOURCE_STATE> m_pHttp;  // set in HTTP mode
  CPeerControlGuard m_ctlGuard;                // the peer's control messages and our answers to them
};
